/*
 * Decodes a 7z skin archive from memory into a map from normalised names to shared byte strings,
 * and keeps one decoded archive per resource id for the process. Open reads every regular entry
 * within the caps, and Find normalises the requested name the same way. ForResource and
 * PreloadResource share a registry of shared futures, so whichever call comes first starts the one
 * decoding, and later callers wait on the same result.
 */
#include "framework/skin_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <cwctype>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>

#include "framework/parse.h"
#include "framework/resources.h"

namespace framework {

std::string SkinArchive::NormalizeName(std::wstring_view name) {
    std::wstring key(name);
    for (auto& c : key) {
        if (c == L'\\') c = L'/';
        // Lowered by towlower and again for A-Z, so ASCII letters are lowered whatever towlower
        // does in the current locale.
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
    }
    return ToUtf8(key);
}

bool SkinArchive::Open(std::span<const uint8_t> bytes) {
    // Cleared first, so every failing return below leaves the archive empty and not open.
    entries_.clear();
    open_ = false;
    if (bytes.empty()) return false;
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), &archive_read_free);
    if (!a) return false;
    archive_read_support_format_7zip(a.get());
    archive_read_support_filter_all(a.get());
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return false;

    std::map<std::string, std::shared_ptr<const std::string>> entries;
    // Each key views the content of the shared string it maps to, which lives as long as the map
    // holds it.
    std::map<std::string_view, std::shared_ptr<const std::string>> byContent;  // one copy per content
    size_t total = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return false;
        // Entries other than regular files are skipped and do not count against kMaxEntries.
        if (archive_entry_filetype(entry) != AE_IFREG) continue;
        if (entries.size() >= kMaxEntries) return false;
        const char* path = archive_entry_pathname_utf8(entry);
        if (!path) path = archive_entry_pathname(entry);
        if (!path) return false;
        std::string data;
        if (archive_entry_size_is_set(entry)) {
            la_int64_t declared = archive_entry_size(entry);
            if (declared < 0 || static_cast<uint64_t>(declared) > kMaxEntryBytes) return false;
            // A declared size only reserves memory; the checks in the read loop still apply to
            // what is actually read.
            data.reserve(static_cast<size_t>(declared));
        }
        char buffer[65536];
        for (;;) {
            la_ssize_t n = archive_read_data(a.get(), buffer, sizeof buffer);
            if (n < 0) return false;
            if (n == 0) break;
            data.append(buffer, static_cast<size_t>(n));
            total += static_cast<size_t>(n);
            // total counts the bytes of all entries so far. Ten 30 MiB files each pass the entry
            // cap, but the ninth takes total to 270 MiB and the archive is refused.
            if (data.size() > kMaxEntryBytes || total > kMaxTotalBytes) return false;
        }
        auto shared = std::make_shared<const std::string>(std::move(data));
        // When equal content was seen before, emplace keeps the earlier copy and this name maps to
        // it. Two paths that normalise alike keep the later one's bytes.
        auto [same, added] = byContent.emplace(*shared, shared);
        entries[NormalizeName(FromUtf8(path))] = same->second;
    }
    entries_ = std::move(entries);
    open_ = true;
    return true;
}

const std::string* SkinArchive::Find(std::wstring_view name) const {
    auto it = entries_.find(NormalizeName(name));
    return it == entries_.end() ? nullptr : it->second.get();
}

namespace {

// The process's archives by resource id, each opened once: on the first ForResource, or on a
// thread of its own after PreloadResource. A missing resource is not remembered, so a later
// registration is still found.
class ArchiveRegistry {
public:
    using Opening = std::shared_future<std::shared_ptr<const SkinArchive>>;

    Opening Get(int id, std::launch policy) {
        std::lock_guard<std::mutex> g(lock_);
        auto it = opening_.find(id);
        if (it == opening_.end()) it = opening_.emplace(id, Start(id, policy)).first;
        return it->second;
    }
    void ForgetMissing(int id) {
        std::lock_guard<std::mutex> g(lock_);
        auto it = opening_.find(id);
        // Erases only an entry whose result is null, so a later ForResource looks the resource up
        // again. Opened archives stay, which keeps the pointers ForResource returned valid.
        if (it != opening_.end() && !it->second.get()) opening_.erase(it);
    }

private:
    static Opening Start(int id, std::launch policy) {
        try {
            return std::async(policy, Open, id).share();
        } catch (const std::system_error&) {  // no thread to be had: the first caller opens it
            return std::async(std::launch::deferred, Open, id).share();
        }
    }
    static std::shared_ptr<const SkinArchive> Open(int id) {
        auto bytes = FindResource(kSkinResourceType, id);
        if (bytes.empty()) return nullptr;
        auto archive = std::make_shared<SkinArchive>();
        // Open's result is not checked, so an archive that fails to decode is still returned and
        // kept, empty.
        archive->Open(bytes);
        return archive;
    }

    std::mutex lock_;
    // A preload still running when the process ends is waited for by the destruction of its
    // future, before the archive it fills goes.
    std::map<int, Opening> opening_;
};

ArchiveRegistry& Registry() {
    static ArchiveRegistry registry;
    return registry;
}

}  // namespace

const SkinArchive* SkinArchive::ForResource(int id) {
    // Deferred: the first caller decodes, callers meanwhile wait for it.
    const SkinArchive* archive = Registry().Get(id, std::launch::deferred).get().get();
    if (!archive) Registry().ForgetMissing(id);
    return archive;
}

void SkinArchive::PreloadResource(int id) {
    // The returned future is discarded; the registry keeps its own copy of it.
    Registry().Get(id, std::launch::async);
}

}  // namespace framework
