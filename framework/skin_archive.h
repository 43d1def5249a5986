#pragma once
// The skin archive: a 7z file held in memory, decoded once into (name, bytes) entries.
// Lookup turns "\" into "/" and compares whole names without regard to case, so
// "MainWnd.xml" finds "mainWnd.xml" and "res\MAINWND\bg1.png" finds "res/mainWnd/bg1.png".
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace framework {

class SkinArchive {
public:
    // Caps against damaged or hostile archives; past either the archive is refused whole.
    static constexpr size_t kMaxEntryBytes = 64u << 20;
    static constexpr size_t kMaxTotalBytes = 256u << 20;
    static constexpr size_t kMaxEntries = 4096;

    // Decodes every file entry. False (and no entries) when the bytes are not a readable 7z
    // archive, are truncated or corrupt, or exceed the caps: an archive is used whole or not at all.
    bool Open(std::span<const uint8_t> bytes);
    bool IsOpen() const { return open_; }

    // nullptr when absent. The bytes live as long as the archive. Entries with the same content
    // share one copy: their names find the same bytes.
    const std::string* Find(std::wstring_view name) const;
    size_t EntryCount() const { return entries_.size(); }

    // The key used for lookups: "\" to "/", ASCII and Unicode letters lowered.
    static std::string NormalizeName(std::wstring_view name);

    // The process's archive, opened on first use from resource ("SKINRES", id) and kept for the
    // life of the process. nullptr when the resource is missing or empty; an archive that does
    // not open is returned empty (IsOpen() false), so every skin lookup in it fails.
    static const SkinArchive* ForResource(int id);
    // Starts opening that archive on a thread of its own, so its decoding overlaps the rest of
    // the start-up; ForResource(id) then waits for it. Nothing happens when it is open or
    // being opened already.
    static void PreloadResource(int id);

private:
    bool open_ = false;
    std::map<std::string, std::shared_ptr<const std::string>> entries_;
};

}  // namespace framework
