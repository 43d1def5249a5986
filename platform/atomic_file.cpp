/*
 * Saves a settings file so that readers only ever see the old or the new content, and reads such
 * files with a size cap. UpdateFileAtomically takes an flock on an open descriptor of the file's
 * folder, reads the current content through ReadWholeFile and passes it to the caller's update. It
 * then writes the result to a TempName file beside the target, fsyncs and renames it over the
 * target. Every descriptor is held in an Fd, so the folder lock lasts until the function returns
 * on any path.
 */
#include "platform/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <random>

namespace platform {
namespace {

// Owns one descriptor, -1 meaning none, and closes it once when it leaves scope; copying is
// deleted so no second close can happen.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Examples: "a/b/c" gives "a/b", "file" gives "." and "/file" gives "/", so the result can always
// be opened as a folder.
std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// write may take fewer bytes than asked, so the loop resumes at the first unwritten byte; EINTR is
// retried and any other error gives false; empty content returns true at once.
bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The pid keeps names apart across processes, the counter across calls in this process, and 24
// random bits across pid reuse. The name sits in the target's folder, so the rename never crosses
// a file system.
std::string TempName(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    return path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++) + "." +
           std::to_string(rd() & 0xFFFFFF);
}

}  // namespace

bool MakeFolders(const std::string& path, bool privateMode) {
    if (path.empty()) return false;
    // Stops at each '/' and at the end: "/a/b" checks "/a" and then "/a/b"; "/" itself is never
    // checked.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string prefix = path.substr(0, pos);
        struct stat st;
        if (stat(prefix.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
            continue;
        }
        // EEXIST is accepted because another process may create the folder between the stat and
        // the mkdir.
        if (mkdir(prefix.c_str(), privateMode ? 0700 : 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

ReadResult ReadWholeFile(const std::string& path, std::string& bytes) {
    bytes.clear();
    Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return errno == ENOENT || errno == ENOTDIR ? ReadResult::kMissing : ReadResult::kError;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return ReadResult::kError;
    if (!S_ISREG(st.st_mode)) return ReadResult::kNotRegular;
    // A size known to be too large is refused before any byte is read.
    if (st.st_size > static_cast<off_t>(kMaxSettingsFileBytes)) return ReadResult::kTooLarge;
    char chunk[16384];
    for (;;) {
        ssize_t n = read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ReadResult::kError;
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
        // The file may grow while it is read (someone appends).
        if (bytes.size() > kMaxSettingsFileBytes) {
            // Cleared so that the caller never gets a partial content with kTooLarge.
            bytes.clear();
            return ReadResult::kTooLarge;
        }
    }
    return ReadResult::kOk;
}

bool UpdateFileAtomically(
    const std::string& path,
    const std::function<std::optional<std::string>(ReadResult, const std::string&)>& update,
    bool createFolder) {
    const std::string folder = FolderOf(path);
    if (createFolder && !MakeFolders(folder, false)) return false;
    Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return false;
    // The lock is on the folder, not on the file, because the rename replaces the file's inode
    // while the folder stays the same.
    while (flock(dir.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return false;
    }
    // Re-read under the lock, so a writer that finished just before is not overwritten.
    std::string current;
    ReadResult state = ReadWholeFile(path, current);
    std::optional<std::string> next = update(state, current);
    // The file already holds exactly this: nothing to replace (and no disk flush to wait for).
    if (!next || (state == ReadResult::kOk && *next == current)) return true;

    // Keep the mode of the file being replaced; new files get 0666 minus the umask.
    mode_t mode = 0666;
    struct stat st;
    // If stat fails (no file yet), mode stays 0666; stat follows a link, so the mode is that of
    // the file the link names.
    if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

    const std::string temp = TempName(path);
    // O_EXCL fails rather than reuse an existing entry of that name, including a link planted
    // there.
    int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (out < 0) return false;
    // Reapplies the mode that the umask may have cut from the open; new files skip this and keep
    // 0666 minus the umask.
    if (mode != 0666) (void)fchmod(out, mode);
    // fsync before the rename, so the name never points at content that is not yet on disk.
    bool ok = WriteAll(out, *next) && fsync(out) == 0;
    // A failing close reports a delayed write-back error: the save failed.
    if (close(out) != 0) ok = false;
    if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        // On any failure the temporary file is removed and the target is untouched.
        unlink(temp.c_str());
        return false;
    }
    (void)fsync(dir.get());  // make the rename itself durable
    return true;
}

}  // namespace platform
