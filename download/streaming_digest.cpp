/*
 * Queues bytes in a fixed ring for a hasher thread, which runs md5_ updates outside the lock. Add
 * copies in at head_ and advances it, HashLoop hashes from tail_ and advances it, and each wakes
 * the other through changed_. head_ and tail_ only grow until a reset, so their difference is the
 * number of queued bytes and each one modulo kRingBytes is a ring offset. AddFile, Restart and
 * Finish wait until md5_ is idle before touching it themselves; AddFile and Finish also wait for
 * the queue to drain.
 */
#include "download/streaming_digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {
// Caps one update, so the lock is retaken, tail_ advanced and the writer woken at least once per
// mebibyte, even with a full ring queued.
constexpr std::size_t kHashChunkBytes = 1u << 20;  // hashed per turn of the hasher
constexpr std::size_t kFileReadBytes = 256u << 10;
}  // namespace

// HashLoop starts at once, so every member it uses is declared before hasher_.
StreamingDigest::StreamingDigest() : hasher_([this] { HashLoop(); }) {}

StreamingDigest::~StreamingDigest() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // A chunk in flight is finished first; queued bytes stay unhashed because HashLoop returns as
    // soon as it sees stopping_.
    hasher_.join();
}

void StreamingDigest::HashLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || head_ > tail_; });
        if (stopping_) return;
        // Worked example in a 4 MiB ring: tail_ = 7.5 MiB gives at = 3.5 MiB; with 3 MiB queued,
        // count = min(3, 0.5, 1) = 0.5 MiB, so one update never wraps past the ring's end.
        const std::size_t at = static_cast<std::size_t>(tail_ % static_cast<int64_t>(kRingBytes));
        const std::size_t count =
            std::min({static_cast<std::size_t>(head_ - tail_), kRingBytes - at, kHashChunkBytes});
        // hashing_ tells Restart, AddFile and Finish that md5_ is in use without the lock.
        hashing_ = true;
        lock.unlock();
        const bool hashed = md5_.Update(ring_.data() + at, count);
        lock.lock();
        hashing_ = false;
        // A failed update is remembered until the next reset, and Finish then answers empty.
        if (!hashed) failed_ = true;
        tail_ += static_cast<int64_t>(count);
        changed_.notify_all();
    }
}

void StreamingDigest::Add(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::unique_lock<std::mutex> lock(mutex_);
    if (ring_.empty()) ring_.resize(kRingBytes);
    while (size > 0) {
        // Waits while kRingBytes unhashed bytes are queued; the hasher's notify after each chunk
        // releases it.
        changed_.wait(lock, [this] { return head_ - tail_ < static_cast<int64_t>(kRingBytes); });
        const std::size_t at = static_cast<std::size_t>(head_ % static_cast<int64_t>(kRingBytes));
        const std::size_t room = kRingBytes - static_cast<std::size_t>(head_ - tail_);
        // A 6 MiB Add into an empty ring goes in as 4 MiB, waits for the hasher, then goes in as
        // the remaining 2 MiB.
        const std::size_t count = std::min({size, room, kRingBytes - at});
        // The hasher reads only [tail_, head_): the bytes past head_ are the writer's alone.
        lock.unlock();
        std::copy(bytes, bytes + count, ring_.data() + at);
        lock.lock();
        // head_ moves only after the copy, so the hasher never reads bytes that are not yet
        // written.
        head_ += static_cast<int64_t>(count);
        // Counted when queued, so Bytes() includes bytes that are not hashed yet.
        added_ += static_cast<int64_t>(count);
        bytes += count;
        size -= count;
        changed_.notify_all();
    }
}

void StreamingDigest::Restart() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits only for a chunk in flight; queued bytes are dropped by resetting head_ and tail_.
    changed_.wait(lock, [this] { return !hashing_; });
    head_ = tail_ = 0;
    failed_ = false;
    added_ = 0;
    md5_.Restart();
}

bool StreamingDigest::AddFile(const std::string& path, int64_t length) {
    // A negative length fails without marking the stream failed; zero succeeds and adds nothing.
    if (length <= 0) return length == 0;
    // The file's bytes are hashed here, straight from the read block: once the queue is empty the
    // hasher does not touch the digest until the next Add, which only this thread makes.
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return head_ == tail_ && !hashing_; });
    }
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool complete = file >= 0;
    std::vector<unsigned char> block(
        complete ? static_cast<std::size_t>(std::min<int64_t>(length, kFileReadBytes)) : 0);
    for (int64_t done = 0; complete && done < length;) {
        const ssize_t got =
            pread(file, block.data(),
                  static_cast<std::size_t>(std::min<int64_t>(length - done, block.size())), done);
        // A read that a signal interrupts is retried at the same offset.
        if (got < 0 && errno == EINTR) continue;
        // got == 0 is an end of file before length bytes and fails like a read error.
        if (got <= 0 || !md5_.Update(block.data(), static_cast<std::size_t>(got))) {
            complete = false;
            break;
        }
        done += got;
        added_ += got;
    }
    if (file >= 0) close(file);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!complete) failed_ = true;
    return complete;
}

bool StreamingDigest::MatchFile(const std::string& path, int64_t length) {
    // Equal counts mean the stream already holds the bytes written to the file, e.g. a resume at
    // 10 MiB after 10 MiB were added; any other count rehashes the file from the start.
    if (Bytes() == length) return true;
    Restart();
    return AddFile(path, length);
}

std::string StreamingDigest::Finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Unlike Restart, waits until every queued byte has been hashed.
    changed_.wait(lock, [this] { return head_ == tail_ && !hashing_; });
    std::string hex = failed_ ? std::string() : md5_.Hex();
    head_ = tail_ = 0;
    failed_ = false;
    added_ = 0;
    md5_.Restart();
    return hex;
}
