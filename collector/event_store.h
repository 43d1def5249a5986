#pragma once
// Where the collector keeps records and where the funnel reads them: an embedded SQLite file or
// a shared PostgreSQL database, chosen by a URL. A store object is used by one thread at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collector/event_row.h"

namespace collector {

// What the funnel reads of each record.
struct ScanRow {
    std::string distinctId;
    int64_t timeMs = 0;
    std::string day;
    std::string event;
    std::string step;
    std::string reason;
    double elapsed = 0;
    bool hasElapsed = false;
    std::string installerVersion;
    std::string os;
    std::string osVersion;
    std::string downloadType;
};

// The records a report covers: days "YYYY-MM-DD" inclusive (empty: open), and one product id
// (empty: all).
struct ScanFilter {
    std::string fromDay;
    std::string toDay;
    std::string productId;
};

class EventStore {
public:
    virtual ~EventStore() = default;

    // Stores the rows in one transaction: true once it is committed. A row already stored
    // (the same distinct id, track id and time) is left as it is; inserted[i] says whether
    // rows[i] was new. On false nothing of the rows is stored and error says why.
    virtual bool Insert(const std::vector<const EventRow*>& rows, std::vector<char>& inserted,
                        std::string& error) = 0;

    // True when the store answers a trivial query.
    virtual bool Ping(std::string& error) = 0;

    // Calls back once per record in the filter's range, in no particular order.
    virtual bool Scan(const ScanFilter& filter, const std::function<void(const ScanRow&)>& each,
                      std::string& error) = 0;

    // Whether the store keeps each batch whole in its packed form (BatchText::packed), which is
    // then worth making; otherwise it keeps each record's text in its row.
    virtual bool KeepsPackedBatches() const { return false; }
};

struct StoreOptions {
    bool fullSync = true;   // SQLite: every commit reaches the disk (synchronous=FULL)
    bool readOnly = false;  // open for reading only (the report)
};

// "sqlite:PATH" (a file; created with its schema when missing) or "postgresql://..." /
// "postgres://..." (a libpq connection URI; tables created when missing). Null with an error
// text when the URL names neither or the store cannot be opened.
std::unique_ptr<EventStore> OpenStore(const std::string& url, const StoreOptions& options,
                                      std::string& error);

std::unique_ptr<EventStore> OpenSqliteStore(const std::string& path, const StoreOptions& options,
                                            std::string& error);
std::unique_ptr<EventStore> OpenPostgresStore(const std::string& uri, const StoreOptions& options,
                                              std::string& error);

}  // namespace collector
