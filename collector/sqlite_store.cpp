// The embedded store: one SQLite file in WAL mode. The collector's writer thread owns the one
// writing connection; the report opens its own connection and reads beside it.
#include <sqlite3.h>

#include <chrono>

#include "collector/event_store.h"

namespace collector {

namespace {

constexpr const char* kSchema =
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
    " raw TEXT NOT NULL,"
    " UNIQUE (distinct_id, track_id, time));";

constexpr const char* kInsert =
    "INSERT OR IGNORE INTO events (distinct_id, track_id, time, day, type, event, step, reason, elapsed,"
    " installer_name, installer_version, product_id, os, os_version, screen, download_type, project,"
    " received, raw) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17,"
    " ?18, ?19)";

constexpr const char* kScan =
    "SELECT distinct_id, time, day, event, step, reason, elapsed, installer_version, os, os_version,"
    " download_type FROM events WHERE (?1 = '' OR day >= ?1) AND (?2 = '' OR day <= ?2)"
    " AND (?3 = '' OR product_id = ?3)";

// How long a statement waits for another connection's lock before it gives up.
constexpr int kBusyTimeoutMs = 10000;

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void BindText(sqlite3_stmt* stmt, int index, const std::string& text) {
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

void ColumnText(sqlite3_stmt* stmt, int column, std::string& out) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    out.assign(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

class SqliteStore : public EventStore {
public:
    ~SqliteStore() override {
        sqlite3_finalize(insert_);
        sqlite3_finalize(scan_);
        sqlite3_close_v2(db_);
    }

    bool Open(const std::string& path, const StoreOptions& options, std::string& error) {
        const int flags =
            options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            return Fail(error, "cannot open " + path);
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        if (!options.readOnly) {
            const std::string setup = std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=") +
                                      (options.fullSync ? "FULL" : "NORMAL") + ";" + kSchema;
            if (!Exec(setup.c_str(), error)) return false;
            if (sqlite3_prepare_v3(db_, kInsert, -1, SQLITE_PREPARE_PERSISTENT, &insert_, nullptr) !=
                SQLITE_OK)
                return Fail(error, "cannot prepare the insert");
        }
        return true;
    }

    bool Insert(const std::vector<const EventRow*>& rows, std::vector<char>& inserted,
                std::string& error) override {
        inserted.assign(rows.size(), 0);
        if (!Exec("BEGIN IMMEDIATE", error)) return false;
        const int64_t now = NowMs();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!InsertRow(*rows[i], now, error)) {
                std::string ignored;
                Exec("ROLLBACK", ignored);
                inserted.assign(rows.size(), 0);
                return false;
            }
            inserted[i] = sqlite3_changes(db_) > 0;
        }
        if (Exec("COMMIT", error)) return true;
        std::string ignored;
        Exec("ROLLBACK", ignored);
        inserted.assign(rows.size(), 0);
        return false;
    }

    bool Ping(std::string& error) override { return Exec("SELECT count(*) FROM sqlite_master", error); }

    bool Scan(const ScanFilter& filter, const std::function<void(const ScanRow&)>& each,
              std::string& error) override {
        if (!scan_ && sqlite3_prepare_v2(db_, kScan, -1, &scan_, nullptr) != SQLITE_OK)
            return Fail(error, "cannot read the events");
        sqlite3_reset(scan_);
        BindText(scan_, 1, filter.fromDay);
        BindText(scan_, 2, filter.toDay);
        BindText(scan_, 3, filter.productId);
        ScanRow row;
        int rc;
        while ((rc = sqlite3_step(scan_)) == SQLITE_ROW) {
            ColumnText(scan_, 0, row.distinctId);
            row.timeMs = sqlite3_column_int64(scan_, 1);
            ColumnText(scan_, 2, row.day);
            ColumnText(scan_, 3, row.event);
            ColumnText(scan_, 4, row.step);
            ColumnText(scan_, 5, row.reason);
            row.hasElapsed = sqlite3_column_type(scan_, 6) != SQLITE_NULL;
            row.elapsed = row.hasElapsed ? sqlite3_column_double(scan_, 6) : 0;
            ColumnText(scan_, 7, row.installerVersion);
            ColumnText(scan_, 8, row.os);
            ColumnText(scan_, 9, row.osVersion);
            ColumnText(scan_, 10, row.downloadType);
            each(row);
        }
        sqlite3_reset(scan_);
        return rc == SQLITE_DONE || Fail(error, "reading the events failed");
    }

private:
    bool InsertRow(const EventRow& row, int64_t now, std::string& error) {
        sqlite3_stmt* s = insert_;
        sqlite3_reset(s);
        BindText(s, 1, row.distinctId);
        sqlite3_bind_int64(s, 2, row.trackId);
        sqlite3_bind_int64(s, 3, row.timeMs);
        BindText(s, 4, row.day);
        BindText(s, 5, row.type);
        BindText(s, 6, row.event);
        BindText(s, 7, row.step);
        BindText(s, 8, row.reason);
        if (row.hasElapsed)
            sqlite3_bind_double(s, 9, row.elapsed);
        else
            sqlite3_bind_null(s, 9);
        BindText(s, 10, row.installerName);
        BindText(s, 11, row.installerVersion);
        BindText(s, 12, row.productId);
        BindText(s, 13, row.os);
        BindText(s, 14, row.osVersion);
        BindText(s, 15, row.screen);
        BindText(s, 16, row.downloadType);
        BindText(s, 17, row.project);
        sqlite3_bind_int64(s, 18, now);
        BindText(s, 19, row.raw);
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        return rc == SQLITE_DONE || Fail(error, "storing a record failed");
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
    sqlite3_stmt* scan_ = nullptr;
};

}  // namespace

std::unique_ptr<EventStore> OpenSqliteStore(const std::string& path, const StoreOptions& options,
                                            std::string& error) {
    auto store = std::make_unique<SqliteStore>();
    if (!store->Open(path, options, error)) return nullptr;
    return store;
}

}  // namespace collector
