#pragma once
// What the collector tests share: records and batch bodies as the installer's SDK writes them,
// posting to a collector on 127.0.0.1, reading a SQLite store back, and a private PostgreSQL
// cluster started in a scratch folder.
#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/demo_server_process.h"

namespace collectortest {

namespace fs = std::filesystem;

// One "track" record as the SDK serialises it: keys in byte order, the given properties (JSON
// texts of their values, by key) merged over a few super properties.
std::string Record(const std::string& device, int64_t trackId, int64_t timeMs, const std::string& event,
                   std::map<std::string, std::string> properties);
// A task record ("OvEventTask" with "ov_task_name" and "ov_task_elapsed").
std::string TaskRecord(const std::string& device, int64_t trackId, int64_t timeMs, const std::string& step,
                       double elapsed = 0, const std::string& reason = "");
std::string Batch(const std::vector<std::string>& records);  // "[r1,r2,...]"
std::string GzipBody(const std::string& batchJson);          // data_list=...&gzip=1

struct Reply {
    int status = -1;  // -1: no answer (connection failed or cut)
    std::string body;
};
// POSTs the body to base + "/sa?project=pc".
Reply Post(const std::string& baseUrl, const std::string& body);
Reply Get(const std::string& baseUrl, const std::string& path);

// The build's bin folder (the programs lie beside the test binary).
fs::path BinFolder();

// scrivex-collector as a child process on 127.0.0.1 with a port of its choosing.
class CollectorProcess {
public:
    CollectorProcess(const std::string& database, const fs::path& log,
                     std::vector<std::string> extraArgs = {});
    const std::string& Url() const { return process_->BaseUrl(); }
    bool Started() const { return process_->Started(); }
    // SIGTERM; the exit status, or -1 when it does not end in time.
    int Stop() { return process_->Stop(); }
    pid_t Pid() const { return process_->Pid(); }
    // SIGKILL, then reaps it; 128 + 9 when it died of it.
    int Kill() {
        kill(process_->Pid(), SIGKILL);
        return process_->Stop();
    }

private:
    std::unique_ptr<testsupport::DemoServerProcess> process_;
};

// Runs scrivex-funnel with the arguments; its exit code (output in `out` when given).
int RunFunnel(const std::vector<std::string>& args, std::string* out = nullptr);

// The number of rows of a query's single integer result over a SQLite file (-1 on error).
int64_t SqliteCount(const fs::path& file, const std::string& sql);

// What the sqlite3 shell prints for the SQL over a SQLite file, without the last
// line end ("" on error).
std::string SqliteShell(const fs::path& file, const std::string& sql);

// A query's single integer result over a PostgreSQL database (-1 on error).
int64_t PgCount(const std::string& uri, const std::string& sql);

// A PostgreSQL cluster of its own: initdb in a scratch folder, the server on a free port of
// 127.0.0.1, trust authentication. As root the cluster belongs to a throwaway system user.
class PgCluster {
public:
    PgCluster();
    ~PgCluster();  // stops the server, removes the folder (and the user)
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    bool Running() const { return !uri_.empty(); }
    const std::string& Why() const { return why_; }  // why it is not running
    const std::string& Uri() const { return uri_; }  // postgresql://scrivex@127.0.0.1:PORT/postgres
    // A URI of a new, empty database of the cluster.
    std::string NewDatabase();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string uri_, why_;
};

}  // namespace collectortest
