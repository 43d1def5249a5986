#pragma once
// The multi-part downloader's parts brought together: the package's digest fed while the parts
// are written (the first part's worker adds what it writes; once it has ended, the monitor follows
// the second part's file as it grows, so the hash overlaps the transfer), and the join of the
// complete part files into the destination.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "download/range_part.h"
#include "download/streaming_digest.h"

// The operation name the monitor's log lines carry, the join's included: a fixed name that log
// readers search for.
inline constexpr const char* kLogRangeMonitor = "CMTCurlDownloader::waitForFinishThreadFun";

// The digest of a package's parts, in order.
class RangeDigest {
public:
    // Fed directly by the first part's worker with the bytes it writes (and restarted by it when
    // its part is written again); then by the monitor.
    StreamingDigest& Stream() { return digest_; }

    // A part's worker: the second part's file grew, or the worker ended.
    void PartChanged();
    // Set-up: the second part's file holds `bytes` now; a position followed beyond them is gone.
    void SecondPartHolds(int64_t bytes) {
        if (bytes < streamedSecondPart_) streamedSecondPart_ = -1;
    }
    // The parts start over: nothing is held or followed.
    void Restart() {
        digest_.Restart();
        streamedSecondPart_ = -1;
    }

    // Monitor, once the first part's worker has ended: makes the digest hold the first part and
    // then the second part's bytes as they reach its file, until its worker ends. True when the
    // digest then holds exactly the bytes of every part file, in order. `stopped`: the
    // downloader is going away.
    bool Follow(const RangeParts& parts, const std::function<bool()>& stopped);
    // Monitor, once the parts are joined: the package's MD5 when `whole` (Follow's result) and
    // the digest holds exactly `packageLength` bytes; else empty. The digest begins anew.
    std::string Take(bool whole, int64_t packageLength);

private:
    // Feeds the digest the part's bytes from `from` on while its worker writes them; returns the
    // bytes of the part the digest holds, kPartEmptied when the part file was emptied (to be
    // written again) meanwhile, kFollowFailed when it could not be read.
    int64_t FollowPart(RangePart& node, int64_t from);

    StreamingDigest digest_;
    // Bytes of the second part the digest holds after the whole first part (-1: unknown); lets a
    // restart go on following where the last monitor stopped. Set-up worker and monitor only.
    int64_t streamedSecondPart_ = -1;
    // The second part's worker signals each write and its end to the monitor following its file.
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t signal_ = 0;
};

// Joiner: waits for every part's worker; when every part is complete and `stopped` says no,
// appends the other parts' files to the first part's file `firstPath`. False when they were not
// appended (a part incomplete, the downloader going away, a file that cannot be opened, read or
// written).
bool AwaitAndAppendParts(const RangeParts& parts, const std::string& firstPath,
                         const std::function<bool()>& stopped);

// Moves the first part's file `firstPath`, the others appended to it (`appended`), to the
// destination when it holds `packageLength` bytes. False when it did not.
bool PlaceJoinedPackage(const std::string& firstPath, const std::string& narrowDestination,
                        int64_t packageLength, bool appended);
