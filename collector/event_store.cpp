/*
 * Chooses the store by the URL's prefix: "sqlite:" hands the rest to OpenSqliteStore as a file
 * path, and either PostgreSQL scheme passes the whole URL to OpenPostgresStore.
 */
#include "collector/event_store.h"

namespace collector {

std::unique_ptr<EventStore> OpenStore(const std::string& url, const StoreOptions& options,
                                      std::string& error) {
    if (url.rfind("sqlite:", 0) == 0) {
        const std::string path = url.substr(7);
        // Refuses a bare "sqlite:", which leaves no path.
        if (path.empty()) {
            error = "the sqlite: URL names no file";
            return nullptr;
        }
        return OpenSqliteStore(path, options, error);
    }
    if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0)
        return OpenPostgresStore(url, options, error);
    error = "the database URL is neither sqlite:PATH nor postgresql://...";
    return nullptr;
}

}  // namespace collector
