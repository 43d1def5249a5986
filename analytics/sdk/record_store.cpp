#include "analytics/sdk/record_store.h"

#include <fcntl.h>
#include <json/json.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <list>
#include <memory>

#include "analytics/sdk/batch_codec.h"
#include "analytics/sdk/json_text.h"

namespace usage_analytics {
namespace {

// A staged line is taken back only when it is one JSON object, so a torn or edited file
// cannot put a batch on the wire that the collector would refuse again and again. The
// strict reader also refuses what a lenient one lets through: two records run together on
// one line, trailing commas, text after the object. A zero byte ends the text for the JSON
// reader, so a line holding one would pass as the object before it, and the batch it joins
// would be refused for good: such a line is never a record.
bool IsRecordLine(const std::string& line) {
    if (line.empty() || line.front() != '{' || line.back() != '}') return false;
    if (line.find('\0') != std::string::npos) return false;
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    return reader->parse(line.data(), line.data() + line.size(), &value, &errors) && value.isObject();
}

// Reads lines of at most kMaxStagedLineBytes; longer ones are skipped as they stream past.
template <typename OnLine>
void ReadLines(FILE* file, OnLine onLine) {
    std::string line;
    bool overlong = false;
    char buffer[8192];
    size_t got;
    auto finish = [&]() {
        if (!overlong) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            onLine(line);
        }
        line.clear();
        overlong = false;
    };
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
        for (size_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                finish();
            } else if (!overlong) {
                line.push_back(buffer[i]);
                if (line.size() > kMaxStagedLineBytes) {
                    overlong = true;
                    line.clear();
                    line.shrink_to_fit();
                }
            }
        }
    }
    if (!line.empty() || overlong) finish();
}

}  // namespace

RecordStore::RecordStore(std::string stagingPath, BatchSender sender)
    : stagingPath_(std::move(stagingPath)), sender_(std::move(sender)) {}

RecordStore::~RecordStore() {
    Close();
}

void RecordStore::Add(std::string record) {
    std::lock_guard<std::recursive_mutex> lock(queueMutex_);
    queue_.push_back(std::move(record));
    if (queue_.size() > kQueueCapacity) queue_.pop_front();
}

std::size_t RecordStore::Size() const {
    std::lock_guard<std::recursive_mutex> lock(queueMutex_);
    return queue_.size();
}

std::vector<std::string> RecordStore::Snapshot() const {
    std::lock_guard<std::recursive_mutex> lock(queueMutex_);
    return {queue_.begin(), queue_.end()};
}

void RecordStore::LoadStaging() {
    std::lock_guard<std::recursive_mutex> lock(queueMutex_);
    if (!stagingLoadPending_) return;
    stagingLoadPending_ = false;
    if (stagingPath_.empty()) return;
    const std::size_t free = kQueueCapacity - std::min(queue_.size(), kQueueCapacity);
    if (free != 0) {
        if (FILE* file = OpenStagingFile(O_RDONLY, "rb")) {
            std::list<std::string> lines;
            ReadLines(file, [&](std::string& line) {
                if (!IsRecordLine(line)) return;
                lines.push_back(std::move(line));
                if (lines.size() > free) lines.pop_front();
            });
            fclose(file);
            queue_.insert(queue_.begin(), std::make_move_iterator(lines.begin()),
                          std::make_move_iterator(lines.end()));
        }
    }
    // The file keeps its records until a send of them is accepted; a missing one is created
    // empty, so the next save has its place.
    if (FILE* file = OpenStagingFile(O_WRONLY | O_CREAT, "wb")) fclose(file);
}

FILE* RecordStore::OpenStagingFile(int flags, const char* mode) const {
    // The file is ours and always replaced by a rename, never a link: a link is not followed
    // (it could point at /dev/zero or at a file that is not ours), and nothing but a regular
    // file is used, so a FIFO or a device never blocks or feeds the store.
    const int fd = open(stagingPath_.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    struct stat st;
    FILE* file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, mode) : nullptr;
    if (!file) close(fd);
    return file;
}

void RecordStore::SaveStaging() {
    if (stagingPath_.empty()) return;
    std::lock_guard<std::mutex> saveLock(saveMutex_);
    std::vector<std::string> records;
    {
        std::lock_guard<std::recursive_mutex> lock(queueMutex_);
        records = inFlight_;
        records.insert(records.end(), queue_.begin(), queue_.end());
    }
    // Written beside the file and renamed over it, so a full disk or a stop half way leaves a
    // complete file. The temporary file is made afresh, so nothing left at its name (a link, a
    // FIFO) is written through or waited on.
    const std::string temp = stagingPath_ + ".tmp";
    unlink(temp.c_str());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        if (fd >= 0) close(fd);
        return;
    }
    bool ok = true;
    for (const std::string& record : records) {
        if (fwrite(record.data(), 1, record.size(), file) != record.size() || fputc('\n', file) == EOF) {
            ok = false;
            break;
        }
    }
    ok = fflush(file) == 0 && ok;
    ok = fsync(fileno(file)) == 0 && ok;
    ok = fclose(file) == 0 && ok;
    if (ok && rename(temp.c_str(), stagingPath_.c_str()) == 0) return;
    unlink(temp.c_str());
    ReportError("UsageAnalytics SDK could not save unsent records to " + stagingPath_);
}

bool RecordStore::FlushBatch() {
    LoadStaging();
    std::lock_guard<std::recursive_mutex> flushLock(flushMutex_);
    std::vector<std::string> batch;
    {
        std::lock_guard<std::recursive_mutex> lock(queueMutex_);
        const std::size_t n = std::min(queue_.size(), kBatchSize);
        if (n == 0) return true;
        batch.assign(queue_.begin(), queue_.begin() + n);
        queue_.erase(queue_.begin(), queue_.begin() + n);
        inFlight_ = batch;
    }
    bool sent = false;
    try {
        sent = sender_.Send(JoinBatch(batch));
    } catch (const std::exception& e) {
        ReportError(std::string("Exception when flush failed: (") + e.what() + ") ");
        sent = false;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(queueMutex_);
        inFlight_.clear();
        if (!sent) {
            const std::size_t free = kQueueCapacity - std::min(queue_.size(), kQueueCapacity);
            const std::size_t back = std::min(batch.size(), free);
            queue_.insert(queue_.begin(), std::make_move_iterator(batch.end() - back),
                          std::make_move_iterator(batch.end()));
        }
    }
    // The file still holds a batch that was not accepted; an accepted one leaves it now.
    if (sent) SaveStaging();
    return sent;
}

bool RecordStore::FlushAll() {
    LoadStaging();
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> lock(queueMutex_);
            if (queue_.empty()) return true;
        }
        if (!FlushBatch()) return false;
    }
}

void RecordStore::Close() {
    {
        std::lock_guard<std::recursive_mutex> lock(queueMutex_);
        if (closed_) return;
        closed_ = true;
    }
    LoadStaging();
    SaveStaging();
}

}  // namespace usage_analytics
