// The embedded store: one SQLite file in WAL mode. The collector's writer thread owns the one
// writing connection; the report opens its own connection and reads beside it.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "collector/batch_text.h"
#include "collector/event_store.h"

namespace collector {

namespace {

// Each batch is kept once, in `batches`, as the zlib stream it arrived as (gzip rewrapped, not
// compressed again) or as its plain text, the way an SQLite archive keeps its files: `size` is
// the text's length, and a body of that very length is the text itself. Each record is a row of
// `events` with the columns the funnel reads and where its text lies in its batch's text. The
// `records` view puts the text back (sqlar_uncompress is the sqlite3 shell's own function; the
// store defines the same on its connections).
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS batches ("
    " id INTEGER PRIMARY KEY,"
    " received INTEGER NOT NULL,"
    " size INTEGER NOT NULL,"
    " body BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS events ("
    " distinct_id TEXT NOT NULL,"
    " track_id INTEGER NOT NULL,"
    " time INTEGER NOT NULL,"
    " day TEXT NOT NULL,"
    " type TEXT NOT NULL,"
    " event TEXT NOT NULL,"
    " step TEXT NOT NULL,"
    " reason TEXT NOT NULL,"
    " elapsed REAL,"
    " installer_name TEXT NOT NULL,"
    " installer_version TEXT NOT NULL,"
    " product_id TEXT NOT NULL,"
    " os TEXT NOT NULL,"
    " os_version TEXT NOT NULL,"
    " screen TEXT NOT NULL,"
    " download_type TEXT NOT NULL,"
    " project TEXT NOT NULL,"
    " received INTEGER NOT NULL,"
    " batch INTEGER NOT NULL REFERENCES batches (id),"
    " raw_at INTEGER NOT NULL,"
    " raw_length INTEGER NOT NULL,"
    " UNIQUE (distinct_id, track_id, time));"
    "CREATE VIEW IF NOT EXISTS records AS SELECT e.*,"
    " CAST(substr(sqlar_uncompress(b.body, b.size), e.raw_at + 1, e.raw_length) AS TEXT) AS raw"
    " FROM events AS e JOIN batches AS b ON b.id = e.batch;";

constexpr const char* kInsert =
    "INSERT OR IGNORE INTO events (distinct_id, track_id, time, day, type, event, step, reason, elapsed,"
    " installer_name, installer_version, product_id, os, os_version, screen, download_type, project,"
    " received, batch, raw_at, raw_length) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12,"
    " ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21)";
constexpr const char* kInsertBatch = "INSERT INTO batches (received, size, body) VALUES (?1, ?2, ?3)";
constexpr const char* kDeleteBatch = "DELETE FROM batches WHERE id = ?1";

constexpr const char* kScan =
    "SELECT distinct_id, time, day, event, step, reason, elapsed, installer_version, os, os_version,"
    " download_type FROM events WHERE (?1 = '' OR day >= ?1) AND (?2 = '' OR day <= ?2)"
    " AND (?3 = '' OR product_id = ?3)";

// The checkpointer's thread copies the log back into the database file each time this many
// pages have been added to it since its last copy (SQLite's own default size). Once the log
// holds the second number of pages and the checkpointer is at most the third behind, the
// writer copies that rest itself between two transactions, so that the next transaction starts
// the log anew and the log file stays bounded under a load that never pauses.
constexpr int kCheckpointPages = 1000;
constexpr int kLogRestartPages = 4096;
constexpr int kWriterCopiesAtMostPages = 64;

// A new file gets pages of 16 KiB (SQLite's default is 4 KiB): a record with its raw text is
// about 1 KiB, and each page costs a write to the log and one more to the file, so larger pages
// mean a quarter of the writes for the same bytes. A file made before keeps its page size.
constexpr const char* kNewFilePageSize = "PRAGMA page_size=16384;";

// How long a statement waits for another connection's lock before it gives up.
constexpr int kBusyTimeoutMs = 10000;

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Statement parameters bound in order (?1, ?2, ...) by their C++ type: text, integer, or a
// real that may be NULL. Texts are bound without a copy: they must outlive the step.
struct Nullable {
    double value;
    bool present;
};

void BindOne(sqlite3_stmt* stmt, int index, std::string_view text) {
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}
void BindOne(sqlite3_stmt* stmt, int index, int64_t number) {
    sqlite3_bind_int64(stmt, index, number);
}
// A blob, bound without a copy.
struct Blob {
    std::string_view bytes;
};
void BindOne(sqlite3_stmt* stmt, int index, Blob blob) {
    sqlite3_bind_blob(stmt, index, blob.bytes.data(), static_cast<int>(blob.bytes.size()), SQLITE_STATIC);
}
void BindOne(sqlite3_stmt* stmt, int index, Nullable real) {
    if (real.present)
        sqlite3_bind_double(stmt, index, real.value);
    else
        sqlite3_bind_null(stmt, index);
}

template <typename... Values>
void Bind(sqlite3_stmt* stmt, const Values&... values) {
    sqlite3_reset(stmt);
    int index = 0;
    (BindOne(stmt, ++index, values), ...);
}

// The columns of the current result row, read in order into the C++ values given.
struct NullableOut {
    double& value;
    bool& present;
};

void ColumnOne(sqlite3_stmt* stmt, int column, std::string& out) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    out.assign(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}
void ColumnOne(sqlite3_stmt* stmt, int column, int64_t& out) {
    out = sqlite3_column_int64(stmt, column);
}
void ColumnOne(sqlite3_stmt* stmt, int column, NullableOut out) {
    out.present = sqlite3_column_type(stmt, column) != SQLITE_NULL;
    out.value = out.present ? sqlite3_column_double(stmt, column) : 0;
}

template <typename... Values>
void Columns(sqlite3_stmt* stmt, Values&&... out) {
    int column = 0;
    (ColumnOne(stmt, column++, std::forward<Values>(out)), ...);
}

// sqlar_uncompress(BODY, SIZE), as the sqlite3 shell defines it: BODY itself when SIZE is its
// length (or not positive), else BODY inflated into SIZE bytes.
constexpr int64_t kLargestBatchText = 1 << 30;
void SqlarUncompress(sqlite3_context* context, int, sqlite3_value** argv) {
    const int64_t size = sqlite3_value_int64(argv[1]);
    const int length = sqlite3_value_bytes(argv[0]);
    if (size <= 0 || size == length) return sqlite3_result_value(context, argv[0]);
    const auto* body = static_cast<const char*>(sqlite3_value_blob(argv[0]));
    std::string text;
    if (size > kLargestBatchText ||
        !InflateZlib(std::string_view(body ? body : "", static_cast<std::size_t>(length)),
                     static_cast<std::size_t>(size), text))
        return sqlite3_result_error(context, "error in uncompress()", -1);
    sqlite3_result_blob64(context, text.data(), text.size(), SQLITE_TRANSIENT);
}

// Copies the write-ahead log back into the database file on its own connection and thread.
// The copy (page writes and their fsync) used to run inside the writer's commit every 1000
// pages and held every waiting request meanwhile; here the writer only wakes this thread and
// goes on committing. A passive checkpoint never blocks the writer and is as safe against a
// crash as SQLite's own.
class Checkpointer {
public:
    ~Checkpointer() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
        sqlite3_close_v2(db_);
    }

    bool Open(const std::string& path, bool fullSync) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK)
            return false;
        const std::string sync = std::string("PRAGMA synchronous=") + (fullSync ? "FULL" : "NORMAL");
        if (sqlite3_exec(db_, sync.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    // The writer's side. The log's pages copied into the file by the last pass, counted from
    // the log's start; 0 when that pass may have read an earlier log than the current one.
    int Copied() const {
        const uint64_t last = copied_.load(std::memory_order_acquire);
        return (last >> 32) == generation_.load(std::memory_order_relaxed)
                   ? static_cast<int>(last & 0xffffffff)
                   : 0;
    }
    // The writer saw the log start anew: what was copied of the earlier one no longer counts.
    void LogStartedAnew() { generation_.fetch_add(1, std::memory_order_acq_rel); }

    void Wake() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            wanted_ = true;
        }
        wake_.notify_one();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return stopping_ || wanted_; });
            if (stopping_) return;
            wanted_ = false;
            lock.unlock();
            // A failure (a reader holding old pages, a full disk) leaves the pages in the log,
            // where they stay valid; the next wake tries again.
            // The count is tagged with the log generation the pass began in.
            const uint64_t generation = generation_.load(std::memory_order_acquire);
            int copied = 0;
            if (sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, &copied) ==
                    SQLITE_OK &&
                copied >= 0)
                copied_.store(generation << 32 | static_cast<uint32_t>(copied), std::memory_order_release);
            lock.lock();
        }
    }

    sqlite3* db_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool wanted_ = false;
    bool stopping_ = false;
    std::atomic<uint32_t> generation_{0};  // written by the writer only
    std::atomic<uint64_t> copied_{0};      // generation << 32 | pages copied
    std::thread thread_;
};

class SqliteStore : public EventStore {
public:
    ~SqliteStore() override {
        checkpointer_.reset();  // before the last connection closes (which empties the log)
        sqlite3_finalize(insert_);
        sqlite3_finalize(insertBatch_);
        sqlite3_finalize(deleteBatch_);
        sqlite3_finalize(scan_);
        sqlite3_close_v2(db_);
    }

    bool Open(const std::string& path, const StoreOptions& options, std::string& error) {
        const int flags =
            options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            return Fail(error, "cannot open " + path);
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        sqlite3_create_function_v2(db_, "sqlar_uncompress", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                   &SqlarUncompress, nullptr, nullptr, nullptr);
        if (!options.readOnly) {
            if (KeepsTextsInRows()) {
                error = path +
                        " was made by an earlier collector, which kept each record's text in its row; "
                        "start a new file";
                return false;
            }
            const std::string setup =
                std::string(kNewFilePageSize) +
                "PRAGMA journal_mode=WAL; PRAGMA synchronous=" + (options.fullSync ? "FULL" : "NORMAL") +
                ";" + kSchema;
            if (!Exec(setup.c_str(), error)) return false;
            for (auto [sql, statement] :
                 {std::pair{kInsert, &insert_}, std::pair{kInsertBatch, &insertBatch_},
                  std::pair{kDeleteBatch, &deleteBatch_}})
                if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, statement, nullptr) !=
                    SQLITE_OK)
                    return Fail(error, "cannot prepare the store's statements");
            checkpointer_ = std::make_unique<Checkpointer>();
            if (!checkpointer_->Open(path, options.fullSync)) {
                checkpointer_.reset();
                return Fail(error, "cannot open " + path + " a second time for its checkpoints");
            }
            sqlite3_wal_hook(db_, &SqliteStore::OnCommit, this);  // replaces SQLite's own checkpoints
        }
        return true;
    }

    bool Insert(const std::vector<const EventRow*>& rows, std::vector<char>& inserted,
                std::string& error) override {
        inserted.assign(rows.size(), 0);
        if (!Exec("BEGIN IMMEDIATE", error)) return false;
        const int64_t now = NowMs();
        batches_.clear();
        bool stored = true;
        for (std::size_t i = 0; stored && i < rows.size(); ++i) {
            KeptBatch* batch = BatchOf(*rows[i], now, error);
            stored = batch && InsertRow(*rows[i], *batch, now, error);
            if (stored && sqlite3_changes(db_) > 0) {
                inserted[i] = 1;
                ++batch->rows;
            }
        }
        // A batch all of whose records were stored before (a batch sent again) is not kept twice.
        for (const KeptBatch& batch : batches_) {
            if (!stored || batch.rows > 0) continue;
            Bind(deleteBatch_, batch.id);
            stored = sqlite3_step(deleteBatch_) == SQLITE_DONE || Fail(error, "storing a batch failed");
            sqlite3_reset(deleteBatch_);
        }
        if (stored && Exec("COMMIT", error)) return true;
        std::string ignored;
        Exec("ROLLBACK", ignored);
        inserted.assign(rows.size(), 0);
        return false;
    }

    bool KeepsPackedBatches() const override { return true; }

    bool Ping(std::string& error) override { return Exec("SELECT count(*) FROM sqlite_master", error); }

    bool Scan(const ScanFilter& filter, const std::function<void(const ScanRow&)>& each,
              std::string& error) override {
        if (!scan_ && sqlite3_prepare_v2(db_, kScan, -1, &scan_, nullptr) != SQLITE_OK)
            return Fail(error, "cannot read the events");
        Bind(scan_, filter.fromDay, filter.toDay, filter.productId);
        ScanRow row;
        int rc;
        while ((rc = sqlite3_step(scan_)) == SQLITE_ROW) {
            Columns(scan_, row.distinctId, row.timeMs, row.day, row.event, row.step, row.reason,
                    NullableOut{row.elapsed, row.hasElapsed}, row.installerVersion, row.os, row.osVersion,
                    row.downloadType);
            each(row);
        }
        sqlite3_reset(scan_);
        return rc == SQLITE_DONE || Fail(error, "reading the events failed");
    }

private:
    // Runs on the writer's thread after each commit, with the log's size in pages.
    static int OnCommit(void* self, sqlite3* db, const char* schema, int pages) {
        SqliteStore& store = *static_cast<SqliteStore*>(self);
        Checkpointer& checkpointer = *store.checkpointer_;
        if (pages < store.logPages_) checkpointer.LogStartedAnew();
        store.logPages_ = pages;
        int copied = checkpointer.Copied();
        if (copied > pages) copied = 0;
        const int behind = pages - copied;
        if (behind >= kCheckpointPages || (pages >= kLogRestartPages && behind > 0)) checkpointer.Wake();
        // Busy (the checkpointer is copying) is fine: the next commit tries again.
        if (pages >= kLogRestartPages && behind <= kWriterCopiesAtMostPages)
            sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }

    // A batch kept by the current transaction, and how many of its records were stored.
    struct KeptBatch {
        const BatchText* text;
        int64_t id;
        std::size_t rows;
    };

    // The kept batch the row's record came in, keeping it first when it is the first of its rows.
    KeptBatch* BatchOf(const EventRow& row, int64_t now, std::string& error) {
        const BatchText* text = row.source.get();
        // A request's rows are handed over together: its batch is nearly always the last one.
        for (auto it = batches_.rbegin(); it != batches_.rend(); ++it)
            if (it->text == text) return &*it;
        const std::string_view body = text->packed.empty() ? text->json : text->packed;
        Bind(insertBatch_, now, static_cast<int64_t>(text->json.size()), Blob{body});
        const int rc = sqlite3_step(insertBatch_);
        sqlite3_reset(insertBatch_);
        if (rc != SQLITE_DONE) {
            Fail(error, "storing a batch failed");
            return nullptr;
        }
        batches_.push_back({text, sqlite3_last_insert_rowid(db_), 0});
        return &batches_.back();
    }

    bool InsertRow(const EventRow& row, const KeptBatch& batch, int64_t now, std::string& error) {
        sqlite3_stmt* s = insert_;
        const auto rawAt = static_cast<int64_t>(row.raw.data() - batch.text->json.data());
        Bind(s, row.distinctId, row.trackId, row.timeMs, row.day, row.type, row.event, row.step, row.reason,
             Nullable{row.elapsed, row.hasElapsed}, row.installerName, row.installerVersion, row.productId,
             row.os, row.osVersion, row.screen, row.downloadType, row.project, now, batch.id, rawAt,
             static_cast<int64_t>(row.raw.size()));
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        return rc == SQLITE_DONE || Fail(error, "storing a record failed");
    }

    // Whether the file's events table has the column "raw" of an earlier collector.
    bool KeepsTextsInRows() {
        sqlite3_stmt* query = nullptr;
        const bool found =
            sqlite3_prepare_v2(db_, "SELECT 1 FROM pragma_table_info('events') WHERE name = 'raw'", -1,
                               &query, nullptr) == SQLITE_OK &&
            sqlite3_step(query) == SQLITE_ROW;
        sqlite3_finalize(query);
        return found;
    }

    bool Exec(const char* sql, std::string& error) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
        error = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        return false;
    }

    bool Fail(std::string& error, const std::string& what) {
        error = what + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
        return false;
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* insertBatch_ = nullptr;
    sqlite3_stmt* deleteBatch_ = nullptr;
    std::vector<KeptBatch> batches_;  // of the current transaction
    sqlite3_stmt* scan_ = nullptr;
    std::unique_ptr<Checkpointer> checkpointer_;
    int logPages_ = 0;  // the log's size after the last commit
};

}  // namespace

std::unique_ptr<EventStore> OpenSqliteStore(const std::string& path, const StoreOptions& options,
                                            std::string& error) {
    auto store = std::make_unique<SqliteStore>();
    if (!store->Open(path, options, error)) return nullptr;
    return store;
}

}  // namespace collector
