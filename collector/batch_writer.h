#pragma once
// The one thread that writes to the store. Requests hand it their rows; it gathers what has
// queued up meanwhile into one transaction, so many requests share one commit, and tells each
// request its outcome once that commit is done.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "collector/event_row.h"
#include "collector/event_store.h"

namespace collector {

struct WriterLimits {
    std::size_t maxRowsPerTransaction = 4096;  // a transaction takes whole requests up to this
    std::size_t maxQueuedRows = 65536;         // beyond this new requests are turned away (busy)
    // A transaction that would hold fewer rows waits up to gatherWait for more: each commit
    // writes the pages it changed once, so fewer, larger commits write far less per record.
    // The wait is short: each sender waits for its answer before it sends again, so while the
    // writer waits, the requests it waits for are mostly the answers it holds back.
    std::size_t gatherRows = 1024;
    std::chrono::microseconds gatherWait{1000};
};

enum class WriteResult {
    kStored,       // committed (inserted counts the rows that were new)
    kStoreFailed,  // the store refused or could not be reached: nothing of it was stored
    kBusy,         // the queue is full
    kStopping,     // the writer is shutting down and takes nothing new
};

struct WriteOutcome {
    WriteResult result = WriteResult::kStoreFailed;
    std::size_t inserted = 0;
    std::string error;
};

class BatchWriter {
public:
    BatchWriter(std::unique_ptr<EventStore> store, const WriterLimits& limits);
    // Stops (see Stop) and closes the store.
    ~BatchWriter();
    BatchWriter(const BatchWriter&) = delete;
    BatchWriter& operator=(const BatchWriter&) = delete;

    using Done = std::function<void(const WriteOutcome&)>;
    // Queues the rows; `done` is called once with the outcome: on the writer's thread after the
    // commit, or at once on the caller's thread when the writer is busy or stopping. An empty
    // set of rows asks the store whether it answers (the health check).
    void Submit(std::vector<EventRow> rows, Done done);

    // Takes nothing new, writes everything queued, then ends the thread.
    void Stop();

    // Requests queued and not yet taken into a transaction.
    std::size_t Pending();

private:
    struct Job;
    void Run();
    void Commit(const std::vector<std::shared_ptr<Job>>& jobs);
    bool TryCommit(const std::vector<std::shared_ptr<Job>>& jobs, std::string& error);

    std::unique_ptr<EventStore> store_;
    WriterLimits limits_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::size_t queuedRows_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace collector
