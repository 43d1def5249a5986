#pragma once
// The MD5 of a package computed from its bytes as they are written, on a thread of its own: the
// transfer hands each block over and goes on, and no second read of the package is needed once it
// is complete. Blocks are copied into a bounded ring; the writer waits only when the hasher has
// fallen a whole ring behind, which bounds the memory whatever the package size.
//
// One thread at a time feeds a stream (Add, AddFile, MatchFile, Restart, Finish): a download's
// worker, then the thread that completes it. Bytes() may be read from any thread.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "utils/md5.h"

class StreamingDigest {
public:
    static constexpr std::size_t kRingBytes = 4u << 20;

    StreamingDigest();
    // Drops what is queued and joins the hasher.
    ~StreamingDigest();
    StreamingDigest(const StreamingDigest&) = delete;
    StreamingDigest& operator=(const StreamingDigest&) = delete;

    // Begins a new, empty stream; bytes queued for the old one are dropped.
    void Restart();
    // Appends the bytes to the stream; waits while the ring is full.
    void Add(const void* data, std::size_t size);
    // Appends the first `length` bytes of the file at `path`. False when the file cannot be read
    // or holds fewer bytes; the stream is then failed and Finish answers empty.
    bool AddFile(const std::string& path, int64_t length);
    // Makes the stream hold the first `length` bytes of the file at `path`, as a transfer that
    // resumes the file needs: nothing is read when exactly that many bytes were added (they are
    // the ones written there); otherwise the stream restarts from the file's bytes.
    bool MatchFile(const std::string& path, int64_t length);
    // Bytes appended since the stream began.
    int64_t Bytes() const { return added_.load(); }
    // Waits until every byte appended is hashed and returns the digest as 32 lowercase hexadecimal
    // digits, empty when the stream failed. A new, empty stream begins.
    std::string Finish();

private:
    void HashLoop();

    std::vector<unsigned char> ring_;  // allocated at the first Add
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t head_ = 0;      // ring position after the last byte appended
    int64_t tail_ = 0;      // ring position after the last byte hashed
    bool hashing_ = false;  // the hasher works on [tail_, tail_ + n) outside the lock
    bool failed_ = false;
    bool stopping_ = false;
    std::atomic<int64_t> added_{0};
    Utils::Md5Stream md5_;  // used by the hasher, or under the lock while it is idle
    std::thread hasher_;
};
