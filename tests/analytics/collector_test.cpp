// The demo server's "/sa" collector: decoding batches into a JSON-lines file, refusing
// malformed ones, and the whole road from the tracker to the records file.
#include "tools/demo-server/collector.h"

#include <httplib.h>

#include <filesystem>

#include "analytics/funnel_reports.h"
#include "analytics/sdk/batch_codec.h"
#include "analytics/telemetry_tracker_impl.h"
#include "config/installer_config.h"
#include "tests/analytics/analytics_test_util.h"
#include "tests/support/config_guard.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_home.h"

namespace {

// The collector on a loopback server of its own.
class CollectorServer {
public:
    explicit CollectorServer(const CollectorOptions& options)
        : server_([&](httplib::Server& server) { MountCollector(server, options); }) {}
    std::string Url() const { return server_.Url("/sa?project=pc"); }

private:
    testsupport::HttpTestServer server_;
};

std::vector<std::string> Lines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::string text = testsupport::ReadFile(file), line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    EXPECT_TRUE(line.empty()) << "last line without a line end";
    return lines;
}

TEST(Collector, RefusesMalformedBatchesAndRecordsNothing) {
    const auto records = testsupport::MakeTempDir("collector") / "records.jsonl";
    CollectorServer server({records.string(), 0});
    auto packed = [](const std::string& json) {
        std::string body;
        EXPECT_TRUE(usage_analytics::BuildBatchBody(json, body));
        return body;
    };
    std::string notGzip =
        "data_list=" + usage_analytics::UrlEncode(usage_analytics::Base64Encode("[{}]")) + "&gzip=1";
    struct Case {
        const char* name;
        std::string body;
        int status;
    };
    const std::vector<Case> cases = {
        {"no field", "gzip=1", 400},
        {"bad escape", "data_list=%zz&gzip=1", 400},
        {"not Base64", "data_list=%21%21%21%21&gzip=1", 400},
        {"not gzip", notGzip, 400},
        {"not JSON", packed("[{\"a\":1"), 400},
        {"not an array", packed("{\"a\":1}"), 400},
        {"array of numbers", packed("[1,2]"), 400},
        {"empty batch", packed("[]"), 200},
        {"two records", packed("[{\"a\":\"x,}]\\\"\"},{\"b\":[1,{\"c\":2}]}]"), 200},
    };
    const std::string url = server.Url();
    httplib::Client client("127.0.0.1", std::stoi(url.substr(17, url.find('/', 17) - 17)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = client.Post("/sa?project=pc", c.body, "application/x-www-form-urlencoded");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
    }
    EXPECT_EQ(Lines(records), (std::vector<std::string>{"{\"a\":\"x,}]\\\"\"}", "{\"b\":[1,{\"c\":2}]}"}));
}

// Tracker -> collector -> records file: what the tracker queued arrives line for line.
TEST(Collector, EndToEndFromReportsToTheRecordsFile) {
    usage_analytics::Sdk::Shutdown();
    usage_analytics::SetLastSendSucceeded(false);
    const auto dir = testsupport::MakeTempDir("e2e");
    const auto records = dir / "records.jsonl";
    testsupport::ConfigGuard config;

    // The tracker of one run of the installer, sending to the collector at url.
    auto setUpTrackerFor = [&dir](const std::string& url) {
        Config().AnalyticsUrl = std::wstring(url.begin(), url.end());
        orvane::telemetry::TrackerEnvironment env;
        env.executableFolder = dir.string();
        env.baseFolder = dir.string();
        env.sleep = [](int) {};
        SetUpTracker(env);
    };
    auto waitForSends = [] {
        std::dynamic_pointer_cast<orvane::telemetry::TelemetryTrackerWrapper>(TrackerHolder())
            ->impl()
            ->WaitForSendSteps();
    };

    // First a collector that refuses: nothing is written, the records wait in the staging file.
    std::vector<std::string> queued;
    {
        CollectorServer refusing({records.string(), 500});
        Config().IsEnableAppTelemetry = true;
        Config().ExeName = L"scrivex-installer";
        setUpTrackerFor(refusing.Url());
        ReportClick(L"立即安装", {{L"AB", L"IN"}});
        ReportInstalling({{L"AB", L"IN"}});
        ReportTask(L"安装成功", 0, L"", {{L"AB", L"IN"}});
        waitForSends();
        queued = usage_analytics::Sdk::QueuedRecords();
        ReleaseTracker();
    }
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(records));

    // The next run, with the same collector URL answering: the staged records go first.
    CollectorServer accepting({records.string(), 0});
    setUpTrackerFor(accepting.Url());
    ReportCrash();
    waitForSends();
    ReleaseTracker();

    const auto lines = Lines(records);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), queued);
    EXPECT_NE(lines[3].find("\"event\":\"AppCrashed\""), std::string::npos);
}

}  // namespace
