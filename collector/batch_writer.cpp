#include "collector/batch_writer.h"

namespace collector {

struct BatchWriter::Job {
    std::vector<EventRow> rows;
    WriteOutcome outcome;
    Done done;
};

BatchWriter::BatchWriter(std::unique_ptr<EventStore> store, const WriterLimits& limits)
    : store_(std::move(store)), limits_(limits), thread_([this] { Run(); }) {}

BatchWriter::~BatchWriter() {
    Stop();
    store_.reset();
}

void BatchWriter::Submit(std::vector<EventRow> rows, Done done) {
    auto job = std::make_shared<Job>();
    job->rows = std::move(rows);
    job->done = std::move(done);
    bool stopping;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping = stopping_;
        if (!stopping && (queuedRows_ + job->rows.size() <= limits_.maxQueuedRows || queue_.empty())) {
            queuedRows_ += job->rows.size();
            queue_.push_back(std::move(job));
            // The first job starts the writer's gathering; enough rows end it early.
            if (queue_.size() == 1 || queuedRows_ >= limits_.gatherRows) wake_.notify_one();
            return;
        }
    }
    // Told outside the lock: the caller may submit again from its callback.
    if (stopping)
        job->done({WriteResult::kStopping, 0, "the collector is shutting down"});
    else
        job->done({WriteResult::kBusy, 0, "too many records are waiting to be stored"});
}

void BatchWriter::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

std::size_t BatchWriter::Pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

void BatchWriter::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and everything is written
        const auto gatherEnd = std::chrono::steady_clock::now() + limits_.gatherWait;
        wake_.wait_until(lock, gatherEnd, [&] { return stopping_ || queuedRows_ >= limits_.gatherRows; });
        // Whole requests, oldest first, up to the transaction's size (at least one).
        std::vector<std::shared_ptr<Job>> jobs;
        std::size_t rows = 0;
        while (!queue_.empty() &&
               (jobs.empty() || rows + queue_.front()->rows.size() <= limits_.maxRowsPerTransaction)) {
            rows += queue_.front()->rows.size();
            jobs.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        queuedRows_ -= rows;
        lock.unlock();
        Commit(jobs);
        // Told without the lock, so that a request told may submit again at once.
        for (const auto& job : jobs) job->done(job->outcome);
        lock.lock();
    }
}

// One transaction for all the jobs; when it fails and holds several, each job is tried alone,
// so one request the store cannot take does not fail the others that shared its transaction.
void BatchWriter::Commit(const std::vector<std::shared_ptr<Job>>& jobs) {
    std::string error;
    if (TryCommit(jobs, error)) return;
    if (jobs.size() > 1) {
        for (const auto& job : jobs) {
            std::string own;
            if (!TryCommit({job}, own)) job->outcome = {WriteResult::kStoreFailed, 0, own};
        }
        return;
    }
    jobs.front()->outcome = {WriteResult::kStoreFailed, 0, error};
}

bool BatchWriter::TryCommit(const std::vector<std::shared_ptr<Job>>& jobs, std::string& error) {
    std::vector<const EventRow*> rows;
    for (const auto& job : jobs)
        for (const EventRow& row : job->rows) rows.push_back(&row);
    if (rows.empty()) {
        // Only health checks: ask the store itself.
        const bool ok = store_->Ping(error);
        for (const auto& job : jobs)
            job->outcome = {ok ? WriteResult::kStored : WriteResult::kStoreFailed, 0, error};
        return ok;
    }
    std::vector<char> inserted;
    if (!store_->Insert(rows, inserted, error)) return false;
    std::size_t at = 0;
    for (const auto& job : jobs) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < job->rows.size(); ++i) count += inserted[at + i] ? 1 : 0;
        at += job->rows.size();
        job->outcome = {WriteResult::kStored, count, ""};
    }
    return true;
}

}  // namespace collector
