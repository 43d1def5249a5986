#pragma once
// The bounded queue of serialised records, its staging file and the batch flushes.
//
// The staging file carries records from one instance to the next: the first flush (or the
// close) of an instance merges its lines in front of the queue. The file keeps them until a
// send of them is answered: after every accepted batch, and at the close, it is rewritten
// with every record not yet accepted (queued or on the wire), one per line. So a process
// ended at any moment, a send in flight included, loses no staged record; at worst a batch
// accepted just before the end is sent once more by the next instance.
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/sdk/batch_sender.h"

namespace usage_analytics {

constexpr std::size_t kQueueCapacity = 1024;
constexpr std::size_t kBatchSize = 30;
// A staged line longer than this is not a record we wrote; it is skipped without being held.
constexpr std::size_t kMaxStagedLineBytes = 1024 * 1024;

class RecordStore {
public:
    RecordStore(std::string stagingPath, BatchSender sender);
    ~RecordStore();
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    // Appends at the back; past the capacity the oldest record is dropped.
    void Add(std::string record);

    // Sends the oldest min(queue, 30) records as one batch. True when there was nothing to
    // send or the batch was accepted. On failure the newest records of the batch go back to
    // the front as far as free room allows (the oldest of the batch are the ones given up).
    bool FlushBatch();
    // Batches until the queue is empty (true) or one fails (false).
    bool FlushAll();
    // Merges the staging file if not done yet, then writes every queued record to it.
    // Further calls do nothing.
    void Close();

    std::size_t Size() const;
    std::vector<std::string> Snapshot() const;

private:
    void LoadStaging();
    // Rewrites the staging file with the batch on the wire and the queue, in that order.
    void SaveStaging();
    // The staging file opened with the open flags, when it is a regular file (not a link).
    FILE* OpenStagingFile(int flags, const char* mode) const;

    mutable std::recursive_mutex queueMutex_;
    std::recursive_mutex flushMutex_;
    // Held from a save's snapshot to its rename, so saves reach the file in snapshot order.
    std::mutex saveMutex_;
    std::deque<std::string> queue_;
    std::vector<std::string> inFlight_;  // the batch being sent; under queueMutex_
    std::string stagingPath_;
    bool stagingLoadPending_ = true;
    bool closed_ = false;
    BatchSender sender_;
};

}  // namespace usage_analytics
