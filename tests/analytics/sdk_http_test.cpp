// Batches over real HTTP: an in-process server on 127.0.0.1 that decodes what it receives,
// answers with a chosen status, drops the connection, or stalls past the time-out.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "analytics/sdk/batch_sender.h"
#include "analytics/sdk/record_store.h"
#include "analytics/telemetry_tracker_impl.h"
#include "platform/curl_easy.h"
#include "tests/analytics/analytics_test_util.h"
#include "tests/support/http_test_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_certificates.h"

using namespace usage_analytics;
using analytics_test::ErrorLines;

namespace {

// A collector on a loopback server: records what each request carried and answers with the
// chosen status, or holds the answer until the test releases it.
class LoopbackCollector {
public:
    LoopbackCollector() {
        server_.Handle("/sa", [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock<std::mutex> lock(mutex_);
            bodies_.push_back(req.body);
            userAgents_.push_back(req.get_header_value("User-Agent"));
            contentTypes_.push_back(req.get_header_value("Content-Type"));
            queries_.push_back(req.get_param_value("project"));
            if ((stall_ || stallFirst_) && !released_) {
                stallFirst_ = false;
                stalling_ = true;
                changed_.notify_all();
                changed_.wait(lock, [this] { return released_; });
                stalling_ = false;
            }
            res.status = status_;
            res.set_content(status_ == 200 ? "ok" : "collector says no", "text/plain");
        });
    }
    ~LoopbackCollector() { Release(); }
    std::string Url() const { return server_.Url("/sa?project=pc"); }
    void SetStatus(int status) {
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = status;
    }
    void Stall() {
        std::lock_guard<std::mutex> lock(mutex_);
        stall_ = true;
    }
    // Only the first request is held; later ones are answered at once.
    void StallFirst() {
        std::lock_guard<std::mutex> lock(mutex_);
        stallFirst_ = true;
    }
    // Answers the request held, and every later one at once.
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        stall_ = false;
        released_ = true;
        changed_.notify_all();
    }
    // A request is being held right now.
    bool Stalling() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stalling_;
    }
    // Waits (bounded) until a request is held.
    bool WaitForStall() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return stalling_; });
    }
    std::vector<std::string> Bodies() {
        std::lock_guard<std::mutex> lock(mutex_);
        return bodies_;
    }
    std::string UserAgent(std::size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        return userAgents_.at(i);
    }
    std::string ContentType(std::size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        return contentTypes_.at(i);
    }
    std::string Project(std::size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        return queries_.at(i);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int status_ = 200;
    bool stall_ = false, stallFirst_ = false, stalling_ = false, released_ = false;
    std::vector<std::string> bodies_, userAgents_, contentTypes_, queries_;
    // Last, so it stops (and its handlers end) before the state above goes.
    testsupport::HttpTestServer server_;
};

// Accepts connections on 127.0.0.1, reads what arrives and closes without an answer.
class HangUpServer {
public:
    HangUpServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        listen(fd_, 4);
        thread_ = std::thread([this] {
            const int client = accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            char buffer[4096];
            (void)recv(client, buffer, sizeof buffer, 0);
            close(client);
        });
    }
    ~HangUpServer() {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

class SdkHttp : public analytics_test::SdkTest {};

TEST_F(SdkHttp, PostedBatchDecodesToTheQueuedRecords) {
    LoopbackCollector collector;
    ASSERT_TRUE(Sdk::Init("", collector.Url(), "D1", false));
    for (int i = 0; i < 3; ++i) {
        PropertiesNode p;
        p.SetInt("i", i);
        p.SetString("text", "\xE4\xB8\xAD\"\n");
        Sdk::Track("Ev", p);
    }
    const auto queued = Sdk::QueuedRecords();
    EXPECT_FALSE(LastSendSucceeded());
    EXPECT_TRUE(Sdk::FlushAll());
    EXPECT_TRUE(LastSendSucceeded());
    const auto bodies = collector.Bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(analytics_test::SplitRecords(analytics_test::DecodeBody(bodies[0])), queued);
    EXPECT_EQ(collector.UserAgent(0), "UsageAnalytics CPP SDK 0.9");
    EXPECT_EQ(collector.ContentType(0), "application/x-www-form-urlencoded");
    EXPECT_EQ(collector.Project(0), "pc");
}

TEST_F(SdkHttp, EveryKindOfFailureKeepsTheRecords) {
    // A port nothing listens on: bind one, note it, close it again.
    int deadPort;
    {
        httplib::Server probe;
        deadPort = probe.bind_to_any_port("127.0.0.1");
    }
    struct Case {
        const char* name;
        int status;           // what the collector answers
        bool stall;           // the collector holds the answer past the time-out
        bool down;            // nothing listens
        std::string error;    // the start of the diagnostic line
        bool hangUp = false;  // the connection is closed without an answer
    };
    const std::vector<Case> cases = {
        {"status 500", 500, false, false, "UsageAnalytics SDK send failed: collector says no"},
        {"status 204 is not success", 204, false, false, "UsageAnalytics SDK send failed: "},
        {"redirect not followed", 302, false, false, "UsageAnalytics SDK send failed: "},
        {"collector down", 200, false, true, "UsageAnalytics SDK send failed: "},
        {"collector too slow", 200, true, false, "UsageAnalytics SDK send failed: "},
        {"connection closed", 200, false, false, "UsageAnalytics SDK send failed: ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackCollector collector;
        collector.SetStatus(c.status);
        if (c.stall) collector.Stall();
        SdkOptions options;
        options.timeoutMs = 300;  // the 3-second limit, shortened so the test does not wait
        std::unique_ptr<HangUpServer> hangUp;
        if (c.hangUp) hangUp = std::make_unique<HangUpServer>();
        const std::string url = c.down     ? "http://127.0.0.1:" + std::to_string(deadPort) + "/sa"
                                : c.hangUp ? "http://127.0.0.1:" + std::to_string(hangUp->port()) + "/sa"
                                           : collector.Url();
        ASSERT_TRUE(Sdk::Init("", url, "D1", false, options));
        SetLastSendSucceeded(true);
        Sdk::Track("Ev");
        const auto queued = Sdk::QueuedRecords();
        ErrorLines errors;
        EXPECT_FALSE(Sdk::FlushAll());
        collector.Release();
        EXPECT_FALSE(LastSendSucceeded());
        EXPECT_EQ(Sdk::QueuedRecords(), queued);
        ASSERT_EQ(errors.Lines().size(), 1u);
        EXPECT_EQ(errors.Lines()[0].rfind(c.error, 0), 0u) << errors.Lines()[0];
        Sdk::Shutdown();
    }
}

// A tracker going away does not wait for a collector that holds its answer: the transfer in
// flight is cut, and the final flush stops after one attempt that cannot get through.
TEST_F(SdkHttp, DestructionCutsATransferInFlight) {
    LoopbackCollector collector;
    collector.StallFirst();
    collector.SetStatus(500);
    const auto base = testsupport::MakeTempDir("abort");
    orvane::telemetry::TrackerParams params;
    params.appName = "App";
    params.appVersion = "1";
    params.appStore = "store";
    params.serverUrl = collector.Url();
    orvane::telemetry::TrackerEnvironment env;
    env.baseFolder = env.executableFolder = base.string();
    env.sendTimeoutMs = 30000;  // the transfer would wait this long for the held answer
    std::mutex mutex;
    std::condition_variable changed;
    bool destroyed = false, gaveUp = false;
    // Should destruction wait for the answer, the collector gives it after a while, so the
    // test fails instead of passing once the transfer has timed out.
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return destroyed; })) {
            gaveUp = true;
            collector.Release();
        }
    });
    {
        orvane::telemetry::TelemetryTrackerImpl tracker(params, env);
        tracker.init();
        tracker.trackCrash("x");  // sent at once, on a thread of its own
        EXPECT_TRUE(collector.WaitForStall());
        EXPECT_TRUE(collector.Stalling());
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        destroyed = true;
    }
    changed.notify_all();
    watchdog.join();
    EXPECT_FALSE(gaveUp) << "destruction waited for the held answer";
    // Had destruction waited for the answer, the collector would have given it.
    EXPECT_TRUE(collector.Stalling());
    collector.Release();
    // The cut transfer, then the final flush: three refusals, all answered at once.
    EXPECT_EQ(collector.Bodies().size(), 4u);
    // Nothing lost: the record waits in the staging file.
    const std::string staged = testsupport::ReadFile(base / "OVLocal/App/App_OVSStaging.txt");
    EXPECT_NE(staged.find("\"event\":\"AppCrashed\""), std::string::npos);
}

// The POST checks the collector's certificate like every other request: only a certificate
// from a trusted authority that names the host gets the batch through.
TEST(SdkHttps, PostReachesOnlyACollectorWithATrustedCertificate) {
    const testsupport::TestCertificates& certificates = testsupport::Certificates();
    testsupport::ScopedEnv trust(platform::kCaFileVariable, certificates.authority.string());
    struct Case {
        const char* name;
        const testsupport::TlsIdentity* identity;
        long status;
        std::string reason;  // the start of the failure text; empty when the POST got through
    };
    const Case cases[] = {
        {"trusted", &certificates.loopback, 200, ""},
        {"self-signed", &certificates.selfSigned, -1,
         "certificate of 127.0.0.1 refused: self-signed certificate"},
        {"wrong host", &certificates.wrongHost, -1,
         "certificate of 127.0.0.1 refused: the certificate does not name this host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::HttpTestServer collector(*c.identity);
        int posts = 0;
        collector.Handle("/sa", [&posts](const httplib::Request&, httplib::Response& res) {
            ++posts;
            res.set_content("ok", "text/plain");
        });
        const SendOutcome outcome = CurlPost(collector.Url("/sa"), "batch", 5000);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(posts, c.status == 200 ? 1 : 0);
        if (!c.reason.empty()) {
            EXPECT_EQ(outcome.body.rfind(c.reason, 0), 0u) << outcome.body;
        }
    }
}

}  // namespace
