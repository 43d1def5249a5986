#include "download/range_join.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "utils/folders.h"
#include "utils/log.h"

namespace {

constexpr size_t kJoinBlockBytes = 256 * 1024;
constexpr size_t kFollowBlockBytes = 256 * 1024;
// What following the second part's file gives instead of a byte count.
constexpr int64_t kPartEmptied = -1;   // the part was emptied to be written again
constexpr int64_t kFollowFailed = -2;  // its file could not be read

// Copies the rest of `from` to `to` at its current offset: in the kernel where the file system
// allows it, else through a buffer. False on any read or write error.
bool AppendFile(int from, int to) {
    bool kernelCopy = true;
    std::vector<char> block;
    for (;;) {
        if (kernelCopy) {
            const ssize_t copied = copy_file_range(from, nullptr, to, nullptr, kJoinBlockBytes * 16, 0);
            if (copied > 0) continue;
            if (copied == 0) return true;
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
            kernelCopy = false;  // not here: copy through a buffer from where the kernel stopped
            block.resize(kJoinBlockBytes);
        }
        const ssize_t got = read(from, block.data(), block.size());
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(to, block.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += put;
        }
    }
}

// Appends the other parts' files to the first part's file; false when a file cannot be opened,
// read or written.
bool AppendParts(const RangeParts& parts, const std::string& firstPath) {
    // Appended at the end of part "_0", created when missing; a plain descriptor (not O_APPEND)
    // so the kernel can copy the other parts without passing them through this process.
    const int first = open(firstPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (first < 0 || lseek(first, 0, SEEK_END) < 0) {
        UTILS_LOG_AS(kLogRangeMonitor, "partPath::%s cannot be opened\r\n", firstPath.c_str());
        if (first >= 0) close(first);
        return false;
    }
    bool joined = true;
    for (size_t index = 1; index < parts.size() && joined; ++index) {
        const std::string& path = parts[index]->partPath;
        const int part = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        joined = part >= 0 && AppendFile(part, first);
        if (part >= 0) close(part);
        UTILS_LOG_AS(kLogRangeMonitor, "partPath::%s\r\n", path.c_str());
    }
    if (close(first) != 0) joined = false;
    return joined;
}

}  // namespace

void RangeDigest::PartChanged() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++signal_;
    changed_.notify_all();
}

bool RangeDigest::Follow(const RangeParts& parts, const std::function<bool()>& stopped) {
    RangePart& first = *parts[0];
    int64_t followed = 0;
    if (parts.size() > 1 && streamedSecondPart_ > 0 &&
        digest_.Bytes() == first.Size() + streamedSecondPart_) {
        followed = streamedSecondPart_;  // an earlier attempt's monitor stopped there
    } else if (!digest_.MatchFile(first.partPath, first.Size())) {
        return false;
    }
    streamedSecondPart_ = -1;
    if (parts.size() == 1) return true;
    RangePart& second = *parts[1];
    for (;;) {
        followed = FollowPart(second, followed);
        if (followed >= 0) break;
        if (followed != kPartEmptied) return false;
        // The second part was emptied and is written again: so is the digest after the first part.
        digest_.Restart();
        if (!digest_.AddFile(first.partPath, first.Size()) || stopped()) return false;
        followed = 0;
    }
    streamedSecondPart_ = followed;
    return followed == second.Size();
}

int64_t RangeDigest::FollowPart(RangePart& node, int64_t from) {
    const int emptied = node.emptied.load();
    const int file = open(node.partPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return kFollowFailed;
    std::vector<unsigned char> block(kFollowBlockBytes);
    int64_t followed = from;
    for (;;) {
        uint64_t signal;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            signal = signal_;
        }
        // Read after the worker's end is seen: its last bytes are then in the file.
        const bool ended = !node.running.load();
        const int64_t wanted = std::min<int64_t>(static_cast<int64_t>(block.size()), node.Size() - followed);
        const ssize_t got = wanted > 0 ? pread(file, block.data(), static_cast<size_t>(wanted), followed) : 0;
        // Emptied before or while this read: what it and the digest hold may be the old file's.
        const bool failed = got < 0 && errno != EINTR;
        if (failed || node.emptied.load() != emptied) {
            close(file);
            return failed ? kFollowFailed : kPartEmptied;
        }
        if (got > 0) {
            digest_.Add(block.data(), static_cast<size_t>(got));
            followed += got;
            continue;
        }
        if (got < 0) continue;  // interrupted
        if (ended) break;
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return signal_ != signal; });
    }
    close(file);
    return followed;
}

std::string RangeDigest::Take(bool whole, int64_t packageLength) {
    std::string streamed;
    if (whole && digest_.Bytes() == packageLength) {
        streamed = digest_.Finish();
    } else {
        digest_.Restart();  // the integrity rule reads the package instead
    }
    streamedSecondPart_ = -1;
    return streamed;
}

bool AwaitAndAppendParts(const RangeParts& parts, const std::string& firstPath,
                         const std::function<bool()>& stopped) {
    bool complete = true;
    for (const std::unique_ptr<RangePart>& node : parts) {
        node->Join();
        complete = complete && node->Complete();
    }
    return complete && !stopped() && AppendParts(parts, firstPath);
}

bool PlaceJoinedPackage(const std::string& firstPath, const std::string& narrowDestination,
                        int64_t packageLength, bool appended) {
    // Every part was complete, so anything but the package length means a part went missing.
    return appended && Utils::FileSize(firstPath) == packageLength &&
           rename(firstPath.c_str(), narrowDestination.c_str()) == 0;
}
