#pragma once
// Whole-file replacement that never leaves a torn file, for the small settings files of the
// platform layer (profile files, the registry store).
//
// A save takes an exclusive advisory lock on the file's folder (flock on the directory, so the
// lock survives the rename that replaces the file), lets the caller read the current content
// under that lock and compute the new one, writes it to a temporary file in the same folder,
// fsyncs it, renames it over the target and fsyncs the folder. A failure at any step (a full
// disk, a crash) leaves the old file in place; readers see either the old or the new file.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// Files larger than this are not treated as settings files: reads report them as unreadable and
// updates refuse to rewrite them (their content is kept).
constexpr std::size_t kMaxSettingsFileBytes = 4u << 20;

// kNotRegular: something other than a regular file is there (a folder, a FIFO, a device, a
// socket, or a link to one); readers take it as no file, updates leave it alone.
enum class ReadResult { kOk, kMissing, kTooLarge, kError, kNotRegular };

// Reads the whole file (at most kMaxSettingsFileBytes). Never blocks: only a regular file is
// read, and the open itself does not wait for a FIFO's writer.
ReadResult ReadWholeFile(const std::string& path, std::string& bytes);

// Under the folder lock: reads the current content (empty when missing) and hands it to
// update, which returns the new content, or nothing to leave the file alone; content equal to
// what the file holds is not written again. Creates the folder's missing parents when
// createFolder is set. True when the new content was saved (or the file was left alone).
bool UpdateFileAtomically(
    const std::string& path,
    const std::function<std::optional<std::string>(ReadResult, const std::string&)>& update,
    bool createFolder = false);

// Creates every missing folder of path (mode 0700 for new folders when privateMode is set).
bool MakeFolders(const std::string& path, bool privateMode);

}  // namespace platform
