/*
 * Builds records and gzip batch bodies in the SDK's shape, posts them over httplib to a collector
 * on loopback, runs the sibling programs and the sqlite3 shell, and reads results back from SQLite
 * or PostgreSQL. PgCluster's constructor runs initdb and then postgres as children through
 * Impl::Spawn, as another user when root, and polls PQping until the server answers. It sets uri_
 * only on full success, so Running and the destructor's folder removal both depend on it.
 * NewDatabase and PgCount each open and close their own connection.
 */
#include "tests/collector/collector_fixture.h"

#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <httplib.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "analytics/sdk/batch_codec.h"
#include "tests/support/free_port.h"
#include "tests/support/other_user.h"
#include "tests/support/wait_until.h"

namespace collectortest {

namespace {

// Escapes only '"' and '\\', so a"b becomes "a\"b" with its quotes; every other byte passes
// through as is.
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// host and port of "http://127.0.0.1:PORT".
httplib::Client Client(const std::string& baseUrl) {
    const std::size_t colon = baseUrl.rfind(':');
    httplib::Client client("127.0.0.1", std::atoi(baseUrl.c_str() + colon + 1));
    client.set_connection_timeout(10);
    client.set_read_timeout(60);
    return client;
}

Reply FromResult(const httplib::Result& result) {
    // No result (refused, timed out or cut) yields the default Reply, whose status is -1.
    if (!result) return {};
    return {result->status, result->body};
}

}  // namespace

std::string Record(const std::string& device, int64_t trackId, int64_t timeMs, const std::string& event,
                   std::map<std::string, std::string> properties) {
    const std::map<std::string, std::string> super = {{"$app_id", Quote("Scrivex.downloader")},
                                                      {"$app_version", Quote("1.7.9")},
                                                      {"$lib", Quote("cpp")},
                                                      {"$lib_version", Quote("0.9")},
                                                      {"$os", Quote("Linux")},
                                                      {"$os_version", Quote("Debian 12")},
                                                      {"ov_dlapp_id", Quote("Scrivex")}};
    // emplace leaves existing keys alone, so a caller's property overrides the super property of
    // the same key.
    for (const auto& [key, value] : super) properties.emplace(key, value);
    std::string props = "{";
    // std::map iterates in byte order of the keys, which is the SDK's key order; a comma goes
    // before every entry after the first, once props is longer than "{".
    for (const auto& [key, value] : properties)
        props += (props.size() > 1 ? "," : "") + Quote(key) + ":" + value;
    props += "}";
    return "{\"_track_id\":" + std::to_string(trackId) + ",\"distinct_id\":" + Quote(device) +
           ",\"event\":" + Quote(event) +
           ",\"lib\":{\"$lib\":\"cpp\",\"$lib_method\":\"code\",\"$lib_version\":\"0.9\"},\"properties\":" +
           props + ",\"time\":" + std::to_string(timeMs) + ",\"type\":\"track\"}";
}

std::string TaskRecord(const std::string& device, int64_t trackId, int64_t timeMs, const std::string& step,
                       double elapsed, const std::string& reason) {
    // std::to_string writes six decimals, so 1.5 becomes the unquoted JSON number 1.500000.
    std::map<std::string, std::string> properties = {{"ov_task_name", Quote(step)},
                                                     {"ov_task_elapsed", std::to_string(elapsed)},
                                                     {"ov_task_result", Quote("Success")}};
    // ov_reason is present only for a non-empty reason.
    if (!reason.empty()) properties["ov_reason"] = Quote(reason);
    return Record(device, trackId, timeMs, "OvEventTask", properties);
}

std::string Batch(const std::vector<std::string>& records) {
    return usage_analytics::JoinBatch(records);
}

std::string GzipBody(const std::string& batchJson) {
    std::string body;
    usage_analytics::BuildBatchBody(batchJson, body);
    return body;
}

Reply Post(const std::string& baseUrl, const std::string& body) {
    auto client = Client(baseUrl);
    return FromResult(client.Post("/sa?project=pc", body, "application/x-www-form-urlencoded"));
}

Reply Get(const std::string& baseUrl, const std::string& path) {
    auto client = Client(baseUrl);
    return FromResult(client.Get(path.c_str()));
}

fs::path BinFolder() {
    return fs::canonical("/proc/self/exe").parent_path();
}

CollectorProcess::CollectorProcess(const std::string& database, const fs::path& log,
                                   std::vector<std::string> extraArgs) {
    // Port 0 lets the collector pick its own port; extra arguments follow the defaults.
    std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--database", database, "--sync", "normal"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    process_ = std::make_unique<testsupport::DemoServerProcess>(BinFolder() / "scrivex-collector", args, log);
}

// Runs a shell command: its exit code (-1 when it did not exit), its output in `out` when given.
static int RunCommand(const std::string& command, std::string* out) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    std::size_t n;
    // Draining the pipe to EOF before pclose keeps a child with a lot of output from blocking on a
    // full pipe.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        if (out) out->append(buffer, n);
    const int status = pclose(pipe);
    // A child ended by a signal yields -1 rather than an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunFunnel(const std::vector<std::string>& args, std::string* out) {
    std::string command = (BinFolder() / "scrivex-funnel").string();
    // Each argument is wrapped in single quotes so spaces and shell characters reach the program
    // literally.
    for (const std::string& arg : args) command += " '" + arg + "'";
    return RunCommand(command, out);
}

int64_t SqliteCount(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    int64_t count = -1;
    sqlite3_stmt* stmt = nullptr;
    // The && chain stops at the first failing step; the finalize and close below run either way
    // and accept the null handles left by an early failure.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        count = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return count;
}

std::string SqliteShell(const fs::path& file, const std::string& sql) {
    const fs::path script = file.string() + ".sql";
    { std::ofstream(script) << sql << "\n"; }
    const std::string command = "sqlite3 -batch '" + file.string() + "' < '" + script.string() + "'";
    std::string out;
    // A nonzero exit empties the output, which is how "" signals an error.
    if (RunCommand(command, &out) != 0) out.clear();
    fs::remove(script);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// --- PgCluster ---

struct PgCluster::Impl {
    std::unique_ptr<testsupport::OtherUser> user;
    fs::path dir;
    pid_t server = -1;

    // Runs the program as the cluster's owner with output into the log; the child's pid.
    pid_t Spawn(const std::vector<std::string>& argv, const fs::path& log) {
        const pid_t pid = fork();
        if (pid != 0) return pid;
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        // Groups, then gid, then uid: once the uid is dropped, the process can no longer change
        // its groups. Exit code 126 marks that failure.
        if (user && (setgroups(0, nullptr) != 0 || setgid(user->Gid()) != 0 || setuid(user->Uid()) != 0))
            _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execv does no PATH search, so argv[0] must be a full path; 127 means the exec itself
        // failed.
        execv(args[0], args.data());
        _exit(127);
    }
};

namespace {

fs::path PostgresBin() {
    glob_t found;
    fs::path bin;
    // glob returns its matches sorted, and the lexically last installed version is taken.
    if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        bin = fs::path(found.gl_pathv[found.gl_pathc - 1]).parent_path();
    globfree(&found);
    return bin;
}

}  // namespace

PgCluster::PgCluster() : impl_(std::make_unique<Impl>()) {
    const fs::path bin = PostgresBin();
    if (bin.empty()) {
        why_ = "PostgreSQL's server programs are not installed (make deps)";
        return;
    }
    // PostgreSQL refuses to run as root, so the cluster runs as another user.
    if (geteuid() == 0) {
        impl_->user = std::make_unique<testsupport::OtherUser>();
        if (!impl_->user->Exists()) {
            why_ = "running as root and no unprivileged user for the server: " + impl_->user->Why();
            return;
        }
    }
    char pattern[] = "/tmp/scrivex-pg-XXXXXX";
    if (!mkdtemp(pattern)) {
        why_ = "no scratch folder";
        return;
    }
    impl_->dir = pattern;
    // Without this the server's user could not create the data folder inside the scratch folder.
    if (impl_->user && chown(pattern, impl_->user->Uid(), impl_->user->Gid()) != 0) {
        why_ = "cannot hand the scratch folder to the server's user";
        return;
    }
    const fs::path data = impl_->dir / "data", log = impl_->dir / "server.log";
    int status = 0;
    // The server log gets initdb's output first; the server appends to the same file.
    const pid_t init = impl_->Spawn({(bin / "initdb").string(), "-D", data.string(), "-U", "scrivex",
                                     "--auth=trust", "-E", "UTF8", "--locale=C", "--no-sync"},
                                    log);
    if (init < 0 || waitpid(init, &status, 0) != init || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why_ = "initdb failed (see " + log.string() + ")";
        return;
    }
    const int port = testsupport::FreePort();
    impl_->server =
        impl_->Spawn({(bin / "postgres").string(), "-D", data.string(), "-k", impl_->dir.string(), "-h",
                      "127.0.0.1", "-p", std::to_string(port), "-F", "-c", "max_connections=40"},
                     log);
    const std::string uri = "postgresql://scrivex@127.0.0.1:" + std::to_string(port) + "/postgres";
    bool died = false;
    auto ready = [&] {
        // Reaping here makes a server that died end the wait at once instead of pinging for the
        // full 60 seconds.
        died = waitpid(impl_->server, &status, WNOHANG) == impl_->server;
        return died || PQping(uri.c_str()) == PQPING_OK;
    };
    if (!testsupport::WaitUntil(ready, std::chrono::seconds(60), std::chrono::milliseconds(50)) || died) {
        // The pid was already reaped, so -1 keeps the destructor from signalling it.
        if (died) impl_->server = -1;
        why_ = "the server did not start (see " + log.string() + ")";
        return;
    }
    uri_ = uri;
}

PgCluster::~PgCluster() {
    if (impl_->server > 0) {
        // SIGTERM with up to 30 seconds to exit, then SIGKILL and a blocking reap.
        kill(impl_->server, SIGTERM);
        int status = 0;
        const bool ended =
            testsupport::WaitUntil([&] { return waitpid(impl_->server, &status, WNOHANG) == impl_->server; },
                                   std::chrono::seconds(30));
        if (!ended) {
            kill(impl_->server, SIGKILL);
            waitpid(impl_->server, &status, 0);
        }
    }
    std::error_code ignored;
    // The folder is kept when the cluster never started, so the log named in why_ is still there
    // to read.
    if (!impl_->dir.empty() && uri_.size()) fs::remove_all(impl_->dir, ignored);
}

std::string PgCluster::NewDatabase() {
    // The pid and a per-process counter make names unique, e.g. pid 4242 on its third call gives
    // db4242_3.
    static int serial = 0;
    const std::string name = "db" + std::to_string(getpid()) + "_" + std::to_string(++serial);
    PGconn* conn = PQconnectdb(uri_.c_str());
    // The CREATE DATABASE result is discarded; a failure surfaces only when the returned URI is
    // used.
    PQclear(PQexec(conn, ("CREATE DATABASE " + name).c_str()));
    PQfinish(conn);
    // Replaces everything after the last '/', so ".../postgres" becomes ".../db4242_3".
    return uri_.substr(0, uri_.rfind('/') + 1) + name;
}

int64_t PgCount(const std::string& uri, const std::string& sql) {
    PGconn* conn = PQconnectdb(uri.c_str());
    int64_t count = -1;
    if (PQstatus(conn) == CONNECTION_OK) {
        PGresult* r = PQexec(conn, sql.c_str());
        // Exactly one row is required, and its first column is parsed with atoll.
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1)
            count = std::atoll(PQgetvalue(r, 0, 0));
        PQclear(r);
    }
    PQfinish(conn);
    return count;
}

}  // namespace collectortest
