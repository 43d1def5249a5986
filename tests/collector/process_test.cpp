// scrivex-collector as a process, on SQLite and on a private PostgreSQL cluster alike: each
// record stored once however often and through whichever collector it arrives, no answered
// batch lost and no half batch left by kill -9, SIGTERM finishing what is in flight; and the
// body cap and the slow-sender time-out on the socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "tests/collector/collector_fixture.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace collectortest {
namespace {

constexpr int64_t kTime = 1765540000000;  // 2025-12-12

// The records of one batch: 30 tasks of one device named after the batch.
std::string NumberedBatch(const std::string& id) {
    std::vector<std::string> records;
    for (int i = 0; i < 30; ++i)
        records.push_back(TaskRecord(id, i, kTime + i * 1000, i % 2 ? "开始下载大包" : "下载器启动"));
    return GzipBody(Batch(records));
}

// Threads posting distinct batches until stopped, keeping the ids answered 200.
class Flood {
public:
    Flood(const std::string& url, int threads) {
        for (int t = 0; t < threads; ++t)
            threads_.emplace_back([this, url, t] {
                for (int n = 0; !stop_; ++n) {
                    const std::string id = "flood-" + std::to_string(t) + "-" + std::to_string(n);
                    const Reply reply = Post(url, NumberedBatch(id));
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (reply.status == 200) answered_.push_back(id);
                    if (reply.status != 200 && reply.status != -1 && reply.status != 503)
                        odd_.push_back(reply.status);
                    if (reply.status == -1) return;  // the collector is gone
                }
            });
    }
    ~Flood() { Stop(); }
    void Stop() {
        stop_ = true;
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    std::size_t Answered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return answered_.size();
    }
    std::vector<std::string> answered_;
    std::vector<int> odd_;  // statuses other than 200, 503 and no answer

private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

PgCluster* g_cluster = nullptr;

class CollectorProcessTest : public ::testing::TestWithParam<std::string> {
protected:
    // The cluster is started by the first PostgreSQL case and serves the suite's others.
    static void TearDownTestSuite() {
        delete g_cluster;
        g_cluster = nullptr;
    }

    void SetUp() override {
        dir_ = testsupport::MakeTempDir("collector");
        if (GetParam() == "sqlite") {
            database_ = "sqlite:" + (dir_ / "events.db").string();
            return;
        }
        if (!g_cluster) g_cluster = new PgCluster();
        if (!g_cluster->Running()) GTEST_SKIP() << "no private PostgreSQL cluster: " << g_cluster->Why();
        database_ = g_cluster->NewDatabase();
    }

    int64_t Count(const std::string& sql) {
        return GetParam() == "sqlite" ? SqliteCount(dir_ / "events.db", sql) : PgCount(database_, sql);
    }

    std::unique_ptr<CollectorProcess> Start(const std::vector<std::string>& extra = {}) {
        auto process = std::make_unique<CollectorProcess>(
            database_, dir_ / ("collector" + std::to_string(started_++) + ".log"), extra);
        EXPECT_TRUE(process->Started()) << process->Url();
        return process;
    }

    // Every answered batch is there whole, and no batch is there in part.
    void ExpectWholeBatches(const std::vector<std::string>& answered) {
        EXPECT_EQ(0, Count("SELECT count(*) FROM (SELECT distinct_id FROM events GROUP BY distinct_id"
                           " HAVING count(*) <> 30) AS partial"));
        for (const std::string& id : answered)
            ASSERT_EQ(30, Count("SELECT count(*) FROM events WHERE distinct_id = '" + id + "'")) << id;
    }

    fs::path dir_;
    std::string database_;
    int started_ = 0;
};

TEST_P(CollectorProcessTest, ARecordIsStoredOnceHoweverOftenAndThroughWhicheverCollectorItComes) {
    auto first = Start(), second = Start();
    ASSERT_TRUE(first->Started() && second->Started());
    EXPECT_EQ(200, Get(first->Url(), "/healthz").status);
    const std::string body = NumberedBatch("twice");
    const Reply a = Post(first->Url(), body), b = Post(first->Url(), body), c = Post(second->Url(), body);
    EXPECT_EQ(200, a.status);
    EXPECT_NE(std::string::npos, a.body.find("\"stored\":30,\"duplicates\":0")) << a.body;
    EXPECT_NE(std::string::npos, b.body.find("\"stored\":0,\"duplicates\":30")) << b.body;
    EXPECT_NE(std::string::npos, c.body.find("\"stored\":0,\"duplicates\":30")) << c.body;
    EXPECT_EQ(30, Count("SELECT count(*) FROM events"));
    // Both collectors at once, each sending the other's batches too.
    std::thread one([&] {
        for (int i = 0; i < 20; ++i) Post(first->Url(), NumberedBatch("both-" + std::to_string(i)));
    });
    for (int i = 19; i >= 0; --i) Post(second->Url(), NumberedBatch("both-" + std::to_string(i)));
    one.join();
    EXPECT_EQ(30 + 20 * 30, Count("SELECT count(*) FROM events"));
    std::string json;
    ASSERT_EQ(0, RunFunnel({"--database", database_, "--json", "-"}, &json));
    EXPECT_NE(std::string::npos, json.find("\"devices\":21,")) << json;
    EXPECT_NE(std::string::npos,
              json.find("{\"name\":\"download_started\",\"text\":\"开始下载大包\",\"devices\":21,"))
        << json;
}

TEST_P(CollectorProcessTest, KillNineMidIngestLosesNoAnsweredBatchAndLeavesNoHalfBatch) {
    auto collector = Start();
    ASSERT_TRUE(collector->Started());
    Flood flood(collector->Url(), 8);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return flood.Answered() >= 40; }, std::chrono::seconds(120)));
    EXPECT_EQ(128 + SIGKILL, collector->Kill());
    flood.Stop();
    EXPECT_TRUE(flood.odd_.empty());
    // A new collector on the same store takes up the work.
    auto again = Start();
    ASSERT_TRUE(again->Started());
    EXPECT_EQ(200, Get(again->Url(), "/healthz").status);
    EXPECT_EQ(200, Post(again->Url(), NumberedBatch("after-restart")).status);
    flood.answered_.push_back("after-restart");
    ExpectWholeBatches(flood.answered_);
}

TEST_P(CollectorProcessTest, SigtermFinishesTheRequestsInFlightAndExitsCleanly) {
    auto collector = Start();
    ASSERT_TRUE(collector->Started());
    Flood flood(collector->Url(), 8);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return flood.Answered() >= 20; }, std::chrono::seconds(120)));
    EXPECT_EQ(0, collector->Stop());
    flood.Stop();
    EXPECT_TRUE(flood.odd_.empty());
    ExpectWholeBatches(flood.answered_);
}

INSTANTIATE_TEST_SUITE_P(Stores, CollectorProcessTest, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// A connection to the collector's port.
int Connect(const std::string& url) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(CollectorSocket, OversizedBodiesAreRefusedAndSlowSendersCutOff) {
    const fs::path dir = testsupport::MakeTempDir("socket");
    CollectorProcess collector("sqlite:" + (dir / "events.db").string(), dir / "collector.log",
                               {"--max-body", "4096", "--read-timeout", "1"});
    ASSERT_TRUE(collector.Started());
    EXPECT_EQ(413, Post(collector.Url(), "data_list=" + std::string(5000, 'A') + "&gzip=0").status);
    // Headers that announce 100 bytes, then 10 of them and silence: the collector hangs up.
    const int fd = Connect(collector.Url());
    ASSERT_GE(fd, 0);
    const std::string head =
        "POST /sa?project=pc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
        "application/x-www-form-urlencoded\r\n"
        "Content-Length: 100\r\n\r\ndata_list=";
    ASSERT_EQ(static_cast<ssize_t>(head.size()), write(fd, head.data(), head.size()));
    timeval limit{60, 0};  // a safety net: the collector's own time-out is 1 s
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[512];
    ssize_t n;
    std::string reply;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(0, n) << "the connection was not closed";
    EXPECT_EQ(std::string::npos, reply.find("200 OK")) << reply;
    close(fd);
    EXPECT_EQ(0, SqliteCount(dir / "events.db", "SELECT count(*) FROM events"));
    EXPECT_EQ(0, collector.Stop());
}

}  // namespace
}  // namespace collectortest
