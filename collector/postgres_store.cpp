// The shared store: PostgreSQL through libpq. Several collectors may write to one database:
// each record is stored once (the primary key holds the device id, track id and time, and
// inserts skip what is there). The events table is partitioned by day; a day's partition is
// made by whichever collector first meets a record of that day.
#include <libpq-fe.h>

#include <chrono>
#include <map>
#include <set>
#include <tuple>

#include "collector/event_store.h"

namespace collector {

namespace {

// The primary key includes day because a primary key on a partitioned table must contain the
// partition column.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS events ("
    " distinct_id text NOT NULL, track_id bigint NOT NULL, time bigint NOT NULL, day date NOT NULL,"
    " type text NOT NULL, event text NOT NULL, step text NOT NULL, reason text NOT NULL,"
    " elapsed double precision, installer_name text NOT NULL, installer_version text NOT NULL,"
    " product_id text NOT NULL, os text NOT NULL, os_version text NOT NULL, screen text NOT NULL,"
    " download_type text NOT NULL, project text NOT NULL, received bigint NOT NULL, raw text NOT NULL,"
    " PRIMARY KEY (distinct_id, track_id, time, day)) PARTITION BY RANGE (day)";

// Serialises the collectors' table and partition creation (CREATE ... IF NOT EXISTS alone
// still races on the catalogue).
constexpr const char* kDdlLock = "SELECT pg_advisory_xact_lock(582217001)";

// Must match the nineteen columns listed in InsertChunk and the nineteen values pushed per row. At
// 1000 rows a statement, that is 19000 parameters.
constexpr int kColumns = 19;
// Rows per INSERT statement (PostgreSQL takes at most 65535 parameters).
constexpr std::size_t kRowsPerStatement = 1000;

// An empty parameter turns its filter off. Day bounds are compared as dates and are inclusive at
// both ends.
constexpr const char* kScan =
    "SELECT distinct_id, time, to_char(day, 'YYYY-MM-DD'), event, step, reason, elapsed,"
    " installer_version, os, os_version, download_type FROM events"
    " WHERE ($1 = '' OR day >= to_date($1, 'YYYY-MM-DD')) AND ($2 = '' OR day <= to_date($2, 'YYYY-MM-DD'))"
    " AND ($3 = '' OR product_id = $3)";

using Key = std::tuple<std::string, int64_t, int64_t>;

// Wall-clock milliseconds, stored as each row's received time.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A libpq result freed when it goes out of scope.
struct Result {
    PGresult* r;
    explicit Result(PGresult* r) : r(r) {}
    ~Result() { PQclear(r); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
};

// Holds one connection, used without locking, so calls must come from one thread at a time. known_
// spares a DDL transaction for days already seen.
class PostgresStore : public EventStore {
public:
    ~PostgresStore() override { PQfinish(conn_); }

    // PQconnectdb returns a connection object even when connecting fails, and the destructor frees
    // it. A read-only store skips schema creation. Otherwise the schema is made inside a
    // transaction that holds the advisory lock, so concurrent collectors create it one at a time.
    bool Open(const std::string& uri, const StoreOptions& options, std::string& error) {
        conn_ = PQconnectdb(uri.c_str());
        if (PQstatus(conn_) != CONNECTION_OK) return Fail(error, "cannot connect");
        if (options.readOnly) return true;
        return Exec("BEGIN", error) && Exec(kDdlLock, error) && Exec(kSchema, error) && Exec("COMMIT", error);
    }

    // On return, inserted[i] is 1 only for rows this call newly stored. Rows already in the table
    // stay 0.
    bool Insert(const std::vector<const EventRow*>& rows, std::vector<char>& inserted,
                std::string& error) override {
        inserted.assign(rows.size(), 0);
        if (!Connected(error)) return false;
        bool ok = EnsurePartitions(rows, error) && InsertAll(rows, inserted, error);
        // missingPartition_ is set by InsertChunk on SQLSTATE 23514, the error PostgreSQL raises
        // when no partition accepts a row. Clearing known_ forces every day's partition to be
        // created again.
        if (!ok && missingPartition_) {
            // A partition dropped behind our back (retention): make it again and try once more.
            known_.clear();
            inserted.assign(rows.size(), 0);
            ok = EnsurePartitions(rows, error) && InsertAll(rows, inserted, error);
        }
        // Every failure path ends in a rollback, so nothing from this call is stored and no row
        // may stay marked.
        if (!ok) inserted.assign(rows.size(), 0);
        return ok;
    }

    bool Ping(std::string& error) override { return Connected(error) && Exec("SELECT 1", error); }

    bool Scan(const ScanFilter& filter, const std::function<void(const ScanRow&)>& each,
              std::string& error) override {
        if (!Connected(error)) return false;
        const char* params[3] = {filter.fromDay.c_str(), filter.toDay.c_str(), filter.productId.c_str()};
        // Single-row mode delivers each row as its own result, so a large scan is never held in
        // memory all at once. A final PGRES_TUPLES_OK with no rows closes the stream.
        if (!PQsendQueryParams(conn_, kScan, 3, nullptr, params, nullptr, nullptr, 0) ||
            !PQsetSingleRowMode(conn_))
            return Fail(error, "reading the events failed");
        ScanRow row;
        bool ok = true;
        while (PGresult* raw = PQgetResult(conn_)) {
            Result r(raw);
            const ExecStatusType status = PQresultStatus(r.r);
            if (status == PGRES_TUPLES_OK) continue;
            // The loop keeps draining until PQgetResult returns null, because the connection takes
            // no new query before then. Only the first error's message is kept, since ok && stops
            // later Fail calls.
            if (status != PGRES_SINGLE_TUPLE) {
                ok = ok && Fail(error, "reading the events failed");
                continue;
            }
            // One ScanRow is reused, and each field is overwritten before every callback.
            row.distinctId = PQgetvalue(r.r, 0, 0);
            row.timeMs = std::stoll(PQgetvalue(r.r, 0, 1));
            row.day = PQgetvalue(r.r, 0, 2);
            row.event = PQgetvalue(r.r, 0, 3);
            row.step = PQgetvalue(r.r, 0, 4);
            row.reason = PQgetvalue(r.r, 0, 5);
            // elapsed is the one nullable column. When it is null, hasElapsed is false and elapsed
            // reads 0.
            row.hasElapsed = !PQgetisnull(r.r, 0, 6);
            row.elapsed = row.hasElapsed ? std::stod(PQgetvalue(r.r, 0, 6)) : 0;
            row.installerVersion = PQgetvalue(r.r, 0, 7);
            row.os = PQgetvalue(r.r, 0, 8);
            row.osVersion = PQgetvalue(r.r, 0, 9);
            row.downloadType = PQgetvalue(r.r, 0, 10);
            each(row);
        }
        return ok;
    }

private:
    // A connection lost since the last statement is made again once here.
    bool Connected(std::string& error) {
        // PQreset reconnects with the same parameters. known_ survives the reconnect because
        // partitions live in the database, not the session.
        if (PQstatus(conn_) == CONNECTION_OK) return true;
        PQreset(conn_);
        return PQstatus(conn_) == CONNECTION_OK || Fail(error, "the database connection is lost");
    }

    bool EnsurePartitions(const std::vector<const EventRow*>& rows, std::string& error) {
        // A std::set removes duplicate days, so a batch that spans two new days runs two CREATE
        // statements whatever its row count.
        std::set<std::string> days;
        for (const EventRow* row : rows)
            if (!known_.count(row->day)) days.insert(row->day);
        if (days.empty()) return true;
        if (!Exec("BEGIN", error) || !Exec(kDdlLock, error)) return Rollback();
        for (const std::string& day : days) {
            // Assumes day is "YYYY-MM-DD" text and drops the dashes, giving a table name of the
            // form events_YYYYMMDD.
            std::string name = "events_" + day.substr(0, 4) + day.substr(5, 2) + day.substr(8, 2);
            // A range partition's upper bound is exclusive, so FROM day TO day + 1 covers exactly
            // that one day.
            const std::string sql = "CREATE TABLE IF NOT EXISTS " + name +
                                    " PARTITION OF events FOR VALUES FROM ('" + day + "') TO ('" + day +
                                    "'::date + 1)";
            // Rolling back also releases the transaction-scoped advisory lock.
            if (!Exec(sql.c_str(), error)) return Rollback();
        }
        if (!Exec("COMMIT", error)) return Rollback();
        // known_ grows only after the commit, so a failed pass retries all of its days on the next
        // call.
        known_.insert(days.begin(), days.end());
        return true;
    }

    bool InsertAll(const std::vector<const EventRow*>& rows, std::vector<char>& inserted,
                   std::string& error) {
        // Cleared first, so only a failure in this attempt can trigger the retry in Insert.
        missingPartition_ = false;
        if (!Exec("BEGIN", error)) return Rollback();
        // Every row of the call shares one received time.
        const std::string now = std::to_string(NowMs());
        // For example, 2500 rows go in chunks of 1000, 1000 and 500. All chunks share one
        // transaction, so the commit is all or nothing.
        for (std::size_t first = 0; first < rows.size(); first += kRowsPerStatement) {
            const std::size_t count = std::min(kRowsPerStatement, rows.size() - first);
            if (!InsertChunk(rows, first, count, now, inserted, error)) return Rollback();
        }
        return Exec("COMMIT", error) || Rollback();
    }

    bool InsertChunk(const std::vector<const EventRow*>& rows, std::size_t first, std::size_t count,
                     const std::string& now, std::vector<char>& inserted, std::string& error) {
        std::string sql =
            "INSERT INTO events (distinct_id, track_id, time, day, type, event, step, reason, elapsed,"
            " installer_name, installer_version, product_id, os, os_version, screen, download_type, project,"
            " received, raw) VALUES ";
        // Reserving up front stops push_back from reallocating. Reallocation would move the
        // strings and invalidate the c_str pointers already placed in values, including short
        // strings held inline. Each row pushes three numbers, within the four reserved.
        std::vector<std::string> numbers;  // owned texts of the numeric parameters
        numbers.reserve(count * 4);
        std::vector<std::string> raws;  // the raw texts, ended with the NUL the parameters need
        raws.reserve(count);
        std::vector<const char*> values;
        values.reserve(count * kColumns);
        // emplace keeps the first index for a key, so when a chunk repeats a record, only its
        // first row can be marked.
        std::map<Key, std::size_t> index;  // first row of each key, to mark what was new
        for (std::size_t i = 0; i < count; ++i) {
            const EventRow& r = *rows[first + i];
            // Row i takes placeholders $(19i+1) to $(19i+19). For example, row 1 uses $20 to $38.
            sql += i ? ",(" : "(";
            for (int c = 1; c <= kColumns; ++c)
                sql += "$" + std::to_string(i * kColumns + c) + (c < kColumns ? "," : ")");
            numbers.push_back(std::to_string(r.trackId));
            const char* trackId = numbers.back().c_str();
            numbers.push_back(std::to_string(r.timeMs));
            const char* time = numbers.back().c_str();
            // An empty string is still pushed when elapsed is absent, so each row adds exactly
            // three numbers. The null pointer sends SQL NULL.
            numbers.push_back(r.hasElapsed ? std::to_string(r.elapsed) : "");
            const char* elapsed = r.hasElapsed ? numbers.back().c_str() : nullptr;
            raws.emplace_back(r.raw);
            values.insert(values.end(),
                          {r.distinctId.c_str(), trackId, time, r.day.c_str(), r.type.c_str(),
                           r.event.c_str(), r.step.c_str(), r.reason.c_str(), elapsed,
                           r.installerName.c_str(), r.installerVersion.c_str(), r.productId.c_str(),
                           r.os.c_str(), r.osVersion.c_str(), r.screen.c_str(), r.downloadType.c_str(),
                           r.project.c_str(), now.c_str(), raws.back().c_str()});
            index.emplace(Key(r.distinctId, r.trackId, r.timeMs), first + i);
        }
        // ON CONFLICT DO NOTHING skips records already stored, including a repeat later in the
        // same statement. RETURNING lists only the rows actually inserted, and that list drives
        // the inserted flags.
        sql += " ON CONFLICT DO NOTHING RETURNING distinct_id, track_id, time";
        Result r(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                              nullptr, nullptr, 0));
        if (PQresultStatus(r.r) != PGRES_TUPLES_OK) {
            const char* state = PQresultErrorField(r.r, PG_DIAG_SQLSTATE);
            missingPartition_ = state && std::string(state) == "23514";
            return Fail(error, "storing the records failed");
        }
        // Each returned key is matched back to its row through index. The texts returned are the
        // decimal forms the rows were sent with.
        for (int t = 0; t < PQntuples(r.r); ++t) {
            const auto it = index.find(Key(PQgetvalue(r.r, t, 0), std::stoll(PQgetvalue(r.r, t, 1)),
                                           std::stoll(PQgetvalue(r.r, t, 2))));
            if (it != index.end()) inserted[it->second] = 1;
        }
        return true;
    }

    // On failure, error begins with the SQL text itself.
    bool Exec(const char* sql, std::string& error) {
        Result r(PQexec(conn_, sql));
        const ExecStatusType status = PQresultStatus(r.r);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || Fail(error, sql);
    }

    // Always returns false, so failure paths can end with return Rollback().
    bool Rollback() {
        if (PQstatus(conn_) == CONNECTION_OK) Result(PQexec(conn_, "ROLLBACK"));
        return false;
    }

    bool Fail(std::string& error, const std::string& what) {
        // libpq messages end in newlines, which are trimmed so the error fits on one line.
        error = what + ": " + (conn_ ? PQerrorMessage(conn_) : "out of memory");
        while (!error.empty() && error.back() == '\n') error.pop_back();
        return false;
    }

    PGconn* conn_ = nullptr;
    std::set<std::string> known_;  // days whose partition exists
    bool missingPartition_ = false;
};

}  // namespace

// Returns null with error set when connecting or creating the schema fails. The half-opened store
// is destroyed, which frees its connection.
std::unique_ptr<EventStore> OpenPostgresStore(const std::string& uri, const StoreOptions& options,
                                              std::string& error) {
    auto store = std::make_unique<PostgresStore>();
    if (!store->Open(uri, options, error)) return nullptr;
    return store;
}

}  // namespace collector
