// The installer's funnel reports and failure-reason reports, through the process-wide holder.
#include <curl/curl.h>
#include <json/json.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "analytics/funnel_reports.h"
#include "analytics/telemetry_tracker_impl.h"
#include "config/installer_config.h"
#include "download/curl_downloader.h"
#include "install/download_installer.h"
#include "install/failure_diagnostics.h"
#include "tests/analytics/analytics_test_util.h"
#include "tests/support/config_guard.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_home.h"

using namespace orvane::telemetry;
using analytics_test::ParseJson;
using analytics_test::RecordingTransport;

namespace {

// Fixture for every tracker test. SetUp turns telemetry on, sets the executable name and collector
// URL, and makes a fresh temporary base folder. TearDown releases the tracker before the SDK base
// tears down, so records deferred to exit are flushed into net_ while the fixture still exists.
class Funnel : public analytics_test::SdkTest {
protected:
    void SetUp() override {
        SdkTest::SetUp();
        Config().IsEnableAppTelemetry = true;
        Config().ExeName = L"scrivex-installer";
        Config().AnalyticsUrl = L"http://127.0.0.1:9/sa?project=pc";
        base_ = testsupport::MakeTempDir("funnel");
    }
    void TearDown() override {
        ReleaseTracker();
        SdkTest::TearDown();
    }
    // Points both the executable and base folders at base_, so identity and staging files stay
    // inside the temporary folder. It swaps sleep for a no-op so retries cost no time, and hands
    // net_ over as the transport so sends land in net_.
    void SetUpWithTestEnvironment() {
        TrackerEnvironment env;
        env.executableFolder = base_.string();
        env.baseFolder = base_.string();
        env.sleep = [](int) {};
        env.transport = net_.AsTransport();
        SetUpTracker(env);
    }
    // The properties of every record sent, in order.
    std::vector<Json::Value> Sent() {
        std::vector<Json::Value> out;
        for (const std::string& r : net_.Records()) out.push_back(ParseJson(r)["properties"]);
        return out;
    }
    // An ASSERT in a void helper returns only from the helper, so a holder without a
    // TelemetryTrackerWrapper fails the test but lets the caller carry on. Otherwise this blocks
    // until the tracker's pending send steps have run.
    void WaitForSends() {
        auto wrapper = std::dynamic_pointer_cast<TelemetryTrackerWrapper>(TrackerHolder());
        ASSERT_TRUE(wrapper);
        wrapper->impl()->WaitForSendSteps();
    }

    // Declared first, so by language rules it is constructed before and destroyed after base_ and
    // net_.
    testsupport::ConfigGuard config_;
    std::filesystem::path base_;
    RecordingTransport net_{200};
};

TEST_F(Funnel, SwitchedOffMeansNoTrackerAndNoReports) {
    Config().IsEnableAppTelemetry = false;
    SetUpWithTestEnvironment();
    EXPECT_FALSE(TrackerHolder());
    ReportClick(L"立即安装", {{L"AB", L"IN"}});
    ReportCrash();
    EXPECT_TRUE(net_.Batches().empty());

    // Switched off after set-up: the reports still do nothing.
    Config().IsEnableAppTelemetry = true;
    SetUpWithTestEnvironment();
    Config().IsEnableAppTelemetry = false;
    ReportTask(L"安装成功", 0, L"", {{L"AB", L"IN"}});
    ReportInstalling({{L"AB", L"IN"}});
    // The switch is turned back on before ReleaseTracker, so the empty result shows nothing was
    // queued rather than that the flush was suppressed.
    Config().IsEnableAppTelemetry = true;
    ReleaseTracker();
    EXPECT_TRUE(net_.Batches().empty());
}

// Ordinary reports are held until the tracker is released, then go out as one batch in the order
// they were made.
TEST_F(Funnel, OrdinaryRunPostsOneBatchAtExitInOrder) {
    SetUpWithTestEnvironment();
    ReportTask(L"下载器启动", 0, L"", {{L"AB", L"IN"}});
    ReportClick(L"立即安装", {{L"AB", L"IN"}});
    ReportInstalling({{L"AB", L"IN"}});
    ReportTask(L"大包下载完毕", 12.5f, L"", {{L"AB", L"IN"}});
    ReportTask(L"安装成功", 0, L"", {{L"AB", L"in"}});  // a value the A/B rule refuses
    WaitForSends();
    EXPECT_TRUE(net_.Batches().empty());  // deferred until the tracker goes
    ReleaseTracker();
    ASSERT_EQ(net_.Batches().size(), 1u);
    const auto sent = Sent();
    // The refused A/B value on the fifth report drops only its ovc_ab property, not the record, so
    // all five arrive.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0]["ov_task_name"].asString(), "下载器启动");
    EXPECT_EQ(sent[0]["ov_task_elapsed"].asDouble(), 0.0);
    EXPECT_EQ(sent[0]["ov_task_result"].asString(), "Success");
    EXPECT_FALSE(sent[0].isMember("ov_reason"));
    EXPECT_EQ(sent[1]["ov_name"].asString(), "立即安装");
    EXPECT_EQ(sent[1]["ov_click_type"].asString(), "Button");
    EXPECT_EQ(sent[2]["ov_name"].asString(), "安装中");
    EXPECT_EQ(sent[3]["ov_task_elapsed"].asDouble(), 12.5);
    // Only the first four records are checked for ovc_ab, because the fifth record's value was
    // refused.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(sent[i]["ovc_ab"].asString(), "IN") << i;
        EXPECT_TRUE(sent[i]["$is_first_time"].asBool()) << i;
    }
    EXPECT_FALSE(sent[4].isMember("ovc_ab"));  // left out, the report still went
    EXPECT_EQ(sent[4]["ov_task_name"].asString(), "安装成功");
    EXPECT_EQ(sent[0]["ov_app_id"].asString(), "Scrivex.downloader");
    // ov_app_store echoes the ExeName set in SetUp.
    EXPECT_EQ(sent[0]["ov_app_store"].asString(), "scrivex-installer");
    EXPECT_EQ(sent[0]["ov_dlapp_id"].asString(), "Scrivex");
}

// Every record names the downloader DownloadType selects, so that a funnel can be split by it.
TEST_F(Funnel, EveryRecordNamesTheDownloader) {
    // DownloadType 0 is reported as single-stream, the same as 1.
    const std::pair<int32_t, const char*> cases[] = {
        {1, "single-stream"}, {2, "system"}, {3, "multi-part"}, {0, "single-stream"}};
    for (const auto& [type, text] : cases) {
        SCOPED_TRACE(type);
        // net_ keeps records across this loop's set-up and release cycles, so only records past
        // `before` belong to this iteration. Each ReleaseTracker adds exactly two.
        const std::size_t before = Sent().size();
        Config().DownloadType = type;
        SetUpWithTestEnvironment();
        ReportTask(L"下载器启动", 0, L"", {{L"AB", L"IN"}});
        ReportClick(L"立即安装", {{L"AB", L"IN"}});
        ReleaseTracker();
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), before + 2);
        for (std::size_t i = before; i < sent.size(); ++i)
            EXPECT_EQ(sent[i]["ov_download_type"].asString(), text);
    }
}

// A crash report is posted by the time WaitForSends returns, without waiting for release. The task
// reported just before it goes out too, and the crash record carries no ovc_ab.
TEST_F(Funnel, CrashIsSentAtOnce) {
    SetUpWithTestEnvironment();
    ReportTask(L"崩溃退出", 0, L"", {{L"AB", L"IN"}});
    ReportCrash();
    WaitForSends();
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["app_crashed_reason"].asString(), "崩溃");
    EXPECT_FALSE(sent[1].isMember("ovc_ab"));
}

TEST_F(Funnel, FailureReportsCarryTheirTexts) {
    SetUpWithTestEnvironment();
    const auto dir = testsupport::MakeTempDir("pkg");
    const std::wstring package = dir.wstring() + L"/__Package_Scrivex.exe";
    // This download failure gathers disk space, write permission and connection facts for the
    // package path. The write probe leaves nothing at that path, which the last check confirms.
    ReportDownloadFailure(6, L"LibCurl", package, L"IN");
    ReportFailureReason(0, L"mtcurl文件md5校验失败", true, L"IN");
    ReportFailureReason(1000, L"安装包返回错误", false, L"IN");
    ReleaseTracker();
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["ov_task_name"].asString(), "下载失败原因");
    // Free space differs between machines, so only the text before the capacity figure and the
    // text after its G unit are compared.
    EXPECT_EQ(sent[0]["ov_reason"].asString().rfind("1.code=6；2.msg=LibCurl；3.缓存磁盘容量=", 0), 0u);
    EXPECT_NE(sent[0]["ov_reason"].asString().find("G；4.缓存读写权限=可读；5.服务器连接状态code="),
              std::string::npos);
    EXPECT_EQ(sent[0]["ov_task_result"].asString(), "Success");
    EXPECT_EQ(sent[0]["ov_task_elapsed"].asDouble(), 0.0);
    EXPECT_EQ(sent[1]["ov_task_name"].asString(), "下载失败原因");
    // FormatFailureReason adds a leading colon and only two items. The bool picks the task name:
    // true gives the download-failure task and false the install-failure task.
    EXPECT_EQ(sent[1]["ov_reason"].asString(), ":1.code=0；2.msg=mtcurl文件md5校验失败");
    EXPECT_EQ(sent[2]["ov_task_name"].asString(), "安装失败原因");
    EXPECT_EQ(sent[2]["ov_reason"].asString(), ":1.code=1000；2.msg=安装包返回错误");
    EXPECT_FALSE(std::filesystem::exists(package));
}

// The orchestrator's single-stream downloader hands its client's own failure reasons (the size
// queries' statuses) to analytics.
TEST_F(Funnel, SingleStreamClientReasonsAreReported) {
    SetUpWithTestEnvironment();
    // curl's global state must be set up before the downloader makes any request.
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
    testsupport::HttpTestServer server;
    // The local server answers 404 for the package, so the size query fails.
    server.ServeFile("/pkg.exe", testsupport::ServedFile{.body = "gone", .status = 404});
    const auto dir = testsupport::MakeTempDir("client-reasons");
    std::mutex mutex;
    std::condition_variable changed;
    bool failed = false;
    const std::string url = server.Url("/pkg.exe");
    // Type 1 yields a CCurlDownloader, which is checked below. The callback reacts only to
    // DL_CODE_FAIL, setting the flag under the mutex so the waiting predicate sees it.
    auto downloader = CreateDownloader(
        1,
        [&](int32_t code, double, const std::wstring&) {
            if (code != DL_CODE_FAIL) return;
            std::lock_guard<std::mutex> lock(mutex);
            failed = true;
            changed.notify_all();
        },
        std::wstring(url.begin(), url.end()), (dir / "__Package_Scrivex.exe").wstring());
    auto* single = dynamic_cast<CCurlDownloader*>(downloader.get());
    ASSERT_NE(single, nullptr);
    // A no-op sleep lets the downloader's retries run back to back.
    single->SetSleepFunction([](uint32_t) {});
    downloader->Start();
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The wait gives up after 60 seconds. The predicate also covers a notify that arrived
        // before the wait began.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return failed; }));
    }
    // The downloader is reset before ReleaseTracker, so everything it reported is in the flushed
    // batch.
    downloader.reset();
    ReleaseTracker();
    const auto sent = Sent();
    ASSERT_FALSE(sent.empty());
    // However many size queries were retried, every record carries the 404 status text and the
    // value IN, although this test never passes an A/B value.
    for (const auto& record : sent) {
        EXPECT_EQ(record["ov_task_name"].asString(), "下载失败原因");
        EXPECT_EQ(record["ov_reason"].asString(), "1.获取文件大小的状态码为=404；");
        EXPECT_EQ(record["ovc_ab"].asString(), "IN");
    }
}

TEST(FailureTexts, FiveItemsAndTheCutAt199) {
    // The free space is printed with two decimals and a G, and the writable flag picks between two
    // permission texts.
    EXPECT_EQ(
        FormatDownloadFailure({6, L"LibCurl", 12.5, true, 65536}),
        L"1.code=6；2.msg=LibCurl；3.缓存磁盘容量=12.50G；4.缓存读写权限=可读；5.服务器连接状态code=65536");
    EXPECT_EQ(FormatDownloadFailure({-997, L"", 0, false, 0}),
              L"1.code=-997；2.msg=；3.缓存磁盘容量=0.00G；4.缓存读写权限=无权限；5.服务器连接状态code=0");
    // Three hundred wide characters overflow the limit. The result is cut to 199 wchar_t units,
    // keeping the start.
    const std::wstring longText(300, L'字');
    const std::wstring cut = FormatDownloadFailure({1, longText, 1, true, 0});
    EXPECT_EQ(cut.size(), 199u);
    EXPECT_EQ(cut, (L"1.code=1；2.msg=" + longText).substr(0, 199));
    const std::wstring reason = FormatFailureReason(2, longText);
    EXPECT_EQ(reason.size(), 199u);
    EXPECT_EQ(reason.rfind(L":1.code=2；2.msg=字字", 0), 0u);

    struct Case {
        double value;
        int32_t code;
    };
    // EventValueCode truncates toward zero (-997.9 gives -997, 0.99 gives 0). It clamps to the
    // int32 range (1e12 gives 2147483647, -1e12 gives -2147483648), and NaN gives 0.
    for (const Case& c : {Case{1000, 1000}, Case{-997.9, -997}, Case{0.99, 0}, Case{1e12, 2147483647},
                          Case{-1e12, -2147483647 - 1}, Case{std::nan(""), 0}})
        EXPECT_EQ(EventValueCode(c.value), c.code) << c.value;
}

TEST(FailureTexts, WriteProbeAndFreeSpace) {
    const auto dir = testsupport::MakeTempDir("probe");
    const auto package = dir / "__Package_Scrivex.exe";
    EXPECT_TRUE(ProbePackagePathWritable(package.wstring()));
    EXPECT_FALSE(std::filesystem::exists(package));  // the probe leaves nothing behind

    testsupport::WriteFile(package, "stale");  // a leftover that can be removed
    EXPECT_TRUE(ProbePackagePathWritable(package.wstring()));
    EXPECT_FALSE(std::filesystem::exists(package));

    // A non-empty folder at the package path cannot be removed, so the probe reports false and
    // leaves it in place.
    std::filesystem::create_directories(package / "busy");  // something that cannot be removed
    EXPECT_FALSE(ProbePackagePathWritable(package.wstring()));
    EXPECT_TRUE(std::filesystem::exists(package / "busy"));

    testsupport::WriteFile(dir / "file", "x");  // the folder is a file: nothing can be created
    EXPECT_FALSE(ProbePackagePathWritable((dir / "file" / "pkg.exe").wstring()));

    EXPECT_GT(FreeSpaceGiB(package.wstring()), 0.0);
    // The double code 6.7 is stored as 6, matching EventValueCode's truncation. The network code
    // is whatever the callback returns.
    const DownloadFailureFacts facts =
        GatherDownloadFailureFacts(6.7, L"LibCurl", (dir / "fresh.exe").wstring(), [] { return 65536u; });
    EXPECT_EQ(facts.code, 6);
    EXPECT_TRUE(facts.writable);
    EXPECT_EQ(facts.networkCode, 65536u);
    EXPECT_GT(facts.freeGiB, 0.0);
}

}  // namespace
