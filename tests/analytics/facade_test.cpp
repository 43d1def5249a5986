// The tracker facade: super properties, every operation's properties and rejections, the send
// steps, and the destruction sequence.
#include <json/json.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "analytics/ov_exception.h"
#include "analytics/telemetry_tracker_impl.h"
#include "platform/profile.h"
#include "tests/analytics/analytics_test_util.h"
#include "tests/support/temp_home.h"
#include "utils/text.h"

using namespace orvane::telemetry;
using analytics_test::ParseJson;
using analytics_test::RecordingTransport;
using usage_analytics::Sdk;

namespace {

// A fixed clock in milliseconds, returned by Env().nowMs, so every record's time and any
// time-derived property, such as the first visit time checked in
// ActivityAndPaymentUpdateTheProfile, come out the same on each run.
constexpr int64_t kNow = 1700000000123;

// Cuts the raw "properties" object text out of a record so its key order can be compared byte for
// byte. It relies on "properties" coming before ",\"time\":" in the record. For
// {"properties":{"a":1},"time":5}, at is 1, the text starts at 1 + 13 = 14 (the length of
// "properties": with its quotes and colon), end is 21, and the 21 - 1 - 13 = 7 characters {"a":1}
// are returned.
std::string PropertiesText(const std::string& record) {
    const std::size_t at = record.find("\"properties\":");
    const std::size_t end = record.find(",\"time\":", at);
    return record.substr(at + 13, end - at - 13);
}

// Builds a tracker implementation straight on a scratch folder, with every outside dependency
// replaced through TrackerEnvironment. SdkTest leaves no SDK instance behind between tests.
class Facade : public analytics_test::SdkTest {
protected:
    // Each test gets a fresh folder, so identity, log and staging files from an earlier test
    // cannot leak in. Tests may change params_ before calling Start(), as
    // FailedInitialisationRecordsNothing does.
    void SetUp() override {
        SdkTest::SetUp();
        base_ = testsupport::MakeTempDir("facade");
        params_.appName = "App";
        params_.appVersion = "1.0";
        params_.appStore = "store.exe";
        params_.dlAppId = "Scrivex";
        params_.dlAppVersion = "2.0";
        params_.serverUrl = "http://127.0.0.1:9/sa?project=pc";
    }

    // Time is fixed, and sleeps return at once, so retry pauses cost nothing. Sends go to net_.
    // Distinct ids count up from "ID-1" per fixture, and the OS and locale are fixed. The
    // zh_CN.UTF-8 locale is what yields the ov_l10n_* and ov_edition values checked below.
    TrackerEnvironment Env() {
        TrackerEnvironment env;
        env.executableFolder = base_.string();
        env.baseFolder = base_.string();
        env.nowMs = [] { return kNow; };
        env.sleep = [](int) {};
        env.transport = net_.AsTransport();
        env.newDistinctId = [this] { return "ID-" + std::to_string(++ids_); };
        env.os = [] { return OsIdentity{"Linux", "TestOS", true}; };
        env.systemLocale = "zh_CN.UTF-8";
        return env;
    }

    // Runs init() before handing the tracker out. init throws OvException for rejected parameters,
    // so callers that expect failure build the object themselves.
    std::unique_ptr<TelemetryTrackerImpl> Start() {
        auto impl = std::make_unique<TelemetryTrackerImpl>(params_, Env());
        impl->init();
        return impl;
    }

    // The queued "track" records' properties, once every send step has run.
    std::vector<Json::Value> Queued(TelemetryTrackerImpl& impl) {
        // Waits for the send steps first. Otherwise a step still running could add or remove
        // records after the snapshot is taken. Each record is parsed, and a record that is not
        // JSON fails the test inside ParseJson.
        impl.WaitForSendSteps();
        std::vector<Json::Value> out;
        for (const std::string& r : Sdk::QueuedRecords()) out.push_back(ParseJson(r));
        return out;
    }

    std::filesystem::path base_;
    TrackerParams params_;
    // Refuses by default, so records stay in the SDK queue where Sdk::QueuedRecords() can see
    // them. Tests that need delivery call SetStatus(200) before they track.
    RecordingTransport net_{500};
    // Counter behind newDistinctId; it lives in the fixture, so ids restart at 1 for each test.
    int ids_ = 0;
};

TEST_F(Facade, EveryEventCarriesTheSuperProperties) {
    auto impl = Start();
    OvContextProperties ctx;
    // The unary plus turns the enum value into the int the type list holds. This one context
    // property shows up on the record as "ovc_ab":"IN".
    ctx.setProperty("IN", {+OvEventType::Task});
    OvEventTask task;
    task.name = "T";
    task.elapsed = std::make_shared<float>(2.5f);
    task.result = std::make_shared<int>(OvSuccess);
    // No WaitForSendSteps call happens between init and this event, so the exact-count check below
    // also proves that init queues no record of its own.
    impl->trackTask(task, ctx);
    impl->WaitForSendSteps();
    const auto records = Sdk::QueuedRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(
        PropertiesText(records[0]),
        "{\"$app_id\":\"App\",\"$app_version\":\"1.0\",\"$is_first_time\":true,\"$lib\":\"cpp\","
        "\"$lib_version\":\"0.9\",\"$os\":\"Linux\",\"$os_version\":\"TestOS\",\"$screen_height\":0,"
        "\"$screen_width\":0,\"ov_app_id\":\"App\",\"ov_app_platform\":\"Windows\",\"ov_app_store\":"
        "\"store.exe\",\"ov_dlapp_id\":\"Scrivex\",\"ov_dlapp_version\":\"2.0\",\"ov_edition\":\"china\","
        "\"ov_l10n_country\":\"CN\",\"ov_l10n_language\":\"zh\",\"ov_l10n_locale\":\"zh_CN\",\"ov_sdk\":"
        "\"WindowsCPP\",\"ov_sdk_version\":\"3.3.8\",\"ov_task_elapsed\":2.5,\"ov_task_name\":\"T\","
        "\"ov_task_result\":\"Success\",\"ov_track_type\":\"Client\",\"ovc_ab\":\"IN\"}");
    // The distinct id is the second one the counter produced, so identity setup has asked
    // newDistinctId twice by now.
    EXPECT_NE(records[0].find("\"distinct_id\":\"ID-2\""), std::string::npos);
    // The identity ini path is UTF-8; it is widened because the profile functions take wide paths.
    const std::wstring ini = Utils::ToWide(impl->identity().identityIni, Utils::kCodePageUtf8);
    EXPECT_EQ(platform::GetProfileString(L"UninstallInfo", L"AppStore", L"", ini), L"store.exe");
    EXPECT_EQ(platform::GetProfileString(L"UninstallInfo", L"AppName", L"", ini), L"App");
    EXPECT_EQ(platform::GetProfileString(L"UninstallInfo", L"AppVersion", L"", ini), L"1.0");
    EXPECT_TRUE(std::filesystem::exists(impl->identity().dataDir + "App_OVSLog.txt"));

    // Locale and screen size are read again for each event, so a change after init shows on the
    // next record.
    impl->setLocale("en_US");
    SetScreenSize(1920, 1080);
    impl->trackTask(task, ctx);
    const auto after = Queued(*impl).back()["properties"];
    EXPECT_EQ(after["ov_l10n_locale"].asString(), "en_US");
    EXPECT_EQ(after["$screen_width"].asInt(), 1920);
    EXPECT_EQ(after["$screen_height"].asInt(), 1080);
    // Screen size is global state outside the fixture; restoring 0 x 0 keeps later tests' expected
    // super properties valid.
    SetScreenSize(0, 0);
}

// One row of the table test. present keys must equal the given JSON value exactly (type included),
// and absent keys must not be members of properties at all.
struct EventCase {
    const char* name;
    std::function<void(TelemetryTracker&, const OvContextProperties&)> call;
    const char* event;
    std::vector<std::pair<std::string, Json::Value>> present;
    std::vector<std::string> absent;
};

// Optional event fields are shared pointers, where null means "not given"; this wraps a value so
// table rows stay short.
template <typename T>
std::shared_ptr<T> Opt(T value) {
    return std::make_shared<T>(value);
}

// Each row is one operation. Together the rows show which zero or unknown values are dropped and
// which are kept. An unknown task result is dropped, but a zero task elapsed is kept. A zero file
// size and an unknown file result are both dropped.
TEST_F(Facade, OperationsSetTheirProperties) {
    const std::vector<EventCase> cases = {
        {"task without result or elapsed",
         [](TelemetryTracker& t, const OvContextProperties& c) {
             OvEventTask e;
             e.name = "step";
             e.result = Opt(int{OvUnknown});
             t.trackTask(e, c);
         },
         "OvEventTask",
         {{"ov_task_name", "step"}, {"$is_first_time", true}},
         {"ov_task_result", "ov_task_elapsed", "ov_reason", "ov_aname"}},
        {"task with reason and zero elapsed",
         [](TelemetryTracker& t, const OvContextProperties& c) {
             OvEventTask e;
             e.name = "step";
             e.reason = "why";
             e.aname = "a";
             e.elapsed = Opt(0.0f);
             e.result = Opt(int{OvFail});
             t.trackTask(e, c);
         },
         "OvEventTask",
         {{"ov_reason", "why"}, {"ov_aname", "a"}, {"ov_task_elapsed", 0}, {"ov_task_result", "Fail"}},
         {}},
        {"click with indexes",
         [](TelemetryTracker& t, const OvContextProperties& c) {
             OvEventClick e;
             e.name = "btn";
             e.clickType = OvClickBanner;
             e.tabIndex = Opt(2);
             e.bannerName = "b";
             t.trackClick(e, c);
         },
         "OvEventClick",
         {{"ov_name", "btn"}, {"ov_click_type", "Banner"}, {"ov_tab_index", 2}, {"ov_banner_name", "b"}},
         {"ov_banner_index", "ov_title", "ov_module"}},
        {"click name in another encoding: read as the system code page (UTF-8 here, so replaced)",
         [](TelemetryTracker& t, const OvContextProperties& c) {
             OvEventClick e;
             e.name = "\xFF\xFE";
             t.trackClick(e, c);
         },
         "OvEventClick",
         {{"ov_name", "\xEF\xBF\xBD\xEF\xBF\xBD"}},
         {}},
        {"click name with a control byte: the name is left out, the event kept",
         [](TelemetryTracker& t, const OvContextProperties& c) {
             OvEventClick e;
             e.name = "a\x01";
             t.trackClick(e, c);
         },
         "OvEventClick",
         {{"ov_click_type", "Button"}},
         {"ov_name"}},
        {"view",
         [](TelemetryTracker& t, const OvContextProperties& c) {
             OvEventView e;
             e.name = "page";
             e.title = "T";
             t.trackView(e, c);
         },
         "OvEventView",
         {{"ov_name", "page"}, {"ov_title", "T"}, {"$is_first_time", true}},
         {"ov_position"}},
        {"cashier",
         [](TelemetryTracker& t, const OvContextProperties& c) {
             t.trackCashier({"cash", "", "sub"}, c);
         },
         "OvEventCashier",
         {{"ov_cashier_name", "cash"}, {"ov_subitem", "sub"}},
         {"ov_cashier_title"}},
        {"share",
         [](TelemetryTracker& t, const OvContextProperties& c) {
             OvEventShare e;
             e.channel = "mail";
             e.result = Opt(int{OvCancelled});
             t.trackShare(e, c);
         },
         "OvEventShare",
         {{"ov_channel", "mail"}, {"ov_result", "Cancelled"}},
         {"ov_aname"}},
        {"file with size 0 and output",
         [](TelemetryTracker& t, const OvContextProperties& c) {
             OvEventFile e;
             e.aname = "doc";
             e.io = Opt(int{OvIoOutput});
             e.size = Opt(0.0f);
             e.width = Opt(640);
             e.result = Opt(int{OvUnknown});
             t.trackFile(e, c);
         },
         "OvEventFile",
         {{"ov_aname", "doc"}, {"ov_io", "Output"}, {"ov_width", 640}},
         {"ov_size", "ov_result", "ov_height"}},
        {"order",
         [](TelemetryTracker& t, const OvContextProperties& c) {
             OvEventOrder e;
             e.suitId = "s1";
             e.currency = Opt(int{USD});
             e.originalAmount = 10;
             e.paidAmount = 8;
             e.campaignCode = Opt(7);
             t.trackOrder(e, c);
         },
         "OvEventOrder",
         {{"ov_suit_id", "s1"}, {"ov_currency", "USD"}, {"ov_paid_amount", 8}, {"ov_campaign_code", 7}},
         {"ov_cur_paid_amount", "$is_first_time"}},
        {"uninstall",
         [](TelemetryTracker& t, const OvContextProperties& c) { t.trackUninstall("slow", c); },
         "OvEventUninstall",
         {{"ov_uninstall_reason", "slow"}},
         {}},
        {"crash has no context",
         [](TelemetryTracker& t, const OvContextProperties&) { t.trackCrash("boom"); },
         "AppCrashed",
         {{"app_crashed_reason", "boom"}},
         {"ovc_ab"}},
        {"update check without result",
         [](TelemetryTracker& t, const OvContextProperties& c) {
             t.trackUpdate({UpdateCheck, nullptr, nullptr}, c);
         },
         "OvEventUpdate",
         {{"ov_update_op", "UpdateCheck"}, {"ov_update_result", ""}},
         {"ov_elapsed"}},
        {"upgrade end",
         [](TelemetryTracker& t, const OvContextProperties& c) {
             t.trackUpdate({UpgrateEnd, Opt(int{UpdateLatest}), Opt(1.5f)}, c);
         },
         "OvEventUpdate",
         {{"ov_update_result", "Latest"}, {"ov_elapsed", 1.5}, {"$is_first_time", true}},
         {}},
        {"open notification",
         [](TelemetryTracker& t, const OvContextProperties& c) {
             AppOpenNotification n;
             n.msgTitle = "hi";
             n.planId = "p";
             n.planType = "t";
             n.linkUrl = "u";
             t.trackAppOpenNotification(&n, c);
         },
         "AppOpenNotification",
         {{"$sf_msg_title", "hi"}, {"$sf_plan_id", "p"}, {"$sf_link_url", "u"}},
         {"$sf_msg_content"}},
    };
    // The wrapper takes ownership of the raw pointer, so the calls go through the TelemetryTracker
    // interface the program uses. impl() still gives back the implementation for waiting and
    // inspection.
    auto impl = Start();
    TelemetryTrackerWrapper wrapper(impl.release());
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        OvContextProperties ctx;
        // The context property applies to every event type in this list. 13 is left out, and the
        // test still expects ovc_ab on each record except AppCrashed.
        ctx.setProperty("IN", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14});
        // Records pile up across rows, because the 500 collector keeps them queued. Each row
        // therefore checks growth by exactly one and reads only the last record.
        const std::size_t before = Queued(*wrapper.impl()).size();
        c.call(wrapper, ctx);
        const auto records = Queued(*wrapper.impl());
        ASSERT_EQ(records.size(), before + 1);
        const Json::Value& r = records.back();
        EXPECT_EQ(r["event"].asString(), c.event);
        for (const auto& [key, value] : c.present) EXPECT_EQ(r["properties"][key], value) << key;
        for (const std::string& key : c.absent) EXPECT_FALSE(r["properties"].isMember(key)) << key;
        // trackCrash takes no context, so the crash record is the one row without the context
        // property.
        if (std::string(c.event) != "AppCrashed") {
            EXPECT_EQ(r["properties"]["ovc_ab"].asString(), "IN");
        }
    }
}

// operation is the name the wrapper prints in "Failed to <operation>". message is the OvException
// text the implementation throws for that argument.
struct RejectCase {
    const char* operation;
    std::function<void(TelemetryTracker&, const OvContextProperties&)> call;
    const char* message;
};

// Every call is made twice. Direct on the implementation it must throw the exact message. Through
// the wrapper it must not throw, only print one line to stdout. Either way it must leave the queue
// and the pending count as they were.
TEST_F(Facade, RejectedArgumentsRecordNothing) {
    const std::vector<RejectCase> cases = {
        {"trackClick", [](TelemetryTracker& t, auto& c) { t.trackClick({}, c); },
         "ovEventClick.name is empty"},
        {"trackClick",
         [](TelemetryTracker& t, auto& c) {
             OvEventClick e;
             e.name = "n";
             e.clickType = 9;
             t.trackClick(e, c);
         },
         "Unknown ClickType [9]!"},
        {"trackView", [](TelemetryTracker& t, auto& c) { t.trackView({}, c); }, "ovEventView.name is empty"},
        {"trackCashier", [](TelemetryTracker& t, auto& c) { t.trackCashier({}, c); },
         "ovEventCashier.ov_cashier_name is empty"},
        {"trackTask", [](TelemetryTracker& t, auto& c) { t.trackTask({}, c); }, "ovEventTask.name is empty"},
        {"trackTask",
         [](TelemetryTracker& t, auto& c) {
             OvEventTask e;
             e.name = "n";
             e.result = Opt(4);
             t.trackTask(e, c);
         },
         "Unknown task result [4]!"},
        {"trackFile", [](TelemetryTracker& t, auto& c) { t.trackFile({}, c); }, "ovEventFile.aname is empty"},
        {"trackFile",
         [](TelemetryTracker& t, auto& c) {
             OvEventFile e;
             e.aname = "a";
             e.io = Opt(2);
             t.trackFile(e, c);
         },
         "the io type is invalid"},
        {"trackOrder", [](TelemetryTracker& t, auto& c) { t.trackOrder({}, c); },
         "ovEventOrder.ovSuitId is empty"},
        {"trackOrder",
         [](TelemetryTracker& t, auto& c) {
             OvEventOrder e;
             e.suitId = "s";
             t.trackOrder(e, c);
         },
         "ovEventOrder.ovCurrency is nullptr"},
        {"trackOrder",
         [](TelemetryTracker& t, auto& c) {
             OvEventOrder e;
             e.suitId = "s";
             e.currency = Opt(0);
             e.originalAmount = 5;
             e.paidAmount = 0;
             t.trackOrder(e, c);
         },
         "ovEventOrder.originalAmount is less than zero"},
        {"trackOrder",
         [](TelemetryTracker& t, auto& c) {
             OvEventOrder e;
             e.suitId = "s";
             e.currency = Opt(11);
             e.originalAmount = 5;
             e.paidAmount = 5;
             t.trackOrder(e, c);
         },
         "Unknown currency [11]!"},
        {"trackPayment", [](TelemetryTracker& t, auto& c) { t.trackPayment({}, c); },
         "ovEventPayment.ovOrderId is empty"},
        {"trackPayment",
         [](TelemetryTracker& t, auto& c) {
             OvEventPayment e;
             e.orderId = "o";
             e.paidAmount = -1.5f;
             t.trackPayment(e, c);
         },
         "paidAmount = -1.500000 is invalid"},
        {"trackPayment",
         [](TelemetryTracker& t, auto& c) {
             OvEventPayment e;
             e.orderId = "o";
             e.originalAmount = -2;
             t.trackPayment(e, c);
         },
         "originalAmount = -2.000000 is invalid"},
        {"trackPayment",
         [](TelemetryTracker& t, auto& c) {
             OvEventPayment e;
             e.orderId = "o";
             e.result = Opt(int{OvCancelled});
             t.trackPayment(e, c);
         },
         "ovEventPayment.result is invalid"},
        {"trackPayment",
         [](TelemetryTracker& t, auto& c) {
             OvEventPayment e;
             e.orderId = "o";
             e.result = Opt(int{OvSuccess});
             t.trackPayment(e, c);
         },
         "ovEventPayment.paidPlatform is nullptr"},
        {"trackUpdate",
         [](TelemetryTracker& t, auto& c) {
             t.trackUpdate({5, nullptr, nullptr}, c);
         },
         "Unknown OvUpdateOp [5]!"},
        {"trackUpdate",
         [](TelemetryTracker& t, auto& c) {
             t.trackUpdate({DownloadEnd, nullptr, Opt(1.0f)}, c);
         },
         "Unknown updateResultInfo info"},
        {"trackUpdate",
         [](TelemetryTracker& t, auto& c) {
             t.trackUpdate({DownloadEnd, Opt(int{UpdateFail}), nullptr}, c);
         },
         "invalid elapsed info"},
        {"trackAppOpenNotification",
         [](TelemetryTracker& t, auto& c) { t.trackAppOpenNotification(nullptr, c); },
         "&appOpenNotification is nullptr"},
        {"trackAppOpenNotification",
         [](TelemetryTracker& t, auto& c) {
             AppOpenNotification n;
             n.planId = "p";
             t.trackAppOpenNotification(&n, c);
         },
         "planType is emptry"},
        {"trackLogin",
         [](TelemetryTracker& t, auto& c) {
             OvUserInfo u;
             u.userType = 12;
             t.trackLogin(u, true, "", c);
         },
         "Unknown user type [12]!"},
    };
    // A reference to the implementation is kept before ownership moves to the wrapper. Both paths
    // then act on the same object, and its queue and pending count can be checked after each
    // wrapped call.
    auto owned = Start();
    TelemetryTrackerImpl& impl = *owned;
    TelemetryTrackerWrapper wrapper(owned.release());
    OvContextProperties ctx;
    for (const RejectCase& c : cases) {
        SCOPED_TRACE(c.message);
        // Read before the calls, so the check after them catches any partial work a rejected call
        // might leave behind.
        const int pending = impl.pendingCount();
        try {
            c.call(impl, ctx);
            ADD_FAILURE() << "accepted";
        } catch (const OvException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        ::testing::internal::CaptureStdout();
        // Only stdout is captured here. The line must be exactly "Failed to " plus the operation
        // and a newline; any other output on stdout fails the check.
        c.call(wrapper, ctx);  // the wrapper swallows it and names the operation
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string("Failed to ") + c.operation + "\n");
        // Holds for every row only because no case is accepted. A single accepted row would leave
        // a record queued and break every later row's check.
        EXPECT_TRUE(Queued(impl).empty());
        EXPECT_EQ(impl.pendingCount(), pending);
    }
}

// The collector accepts from the start. The test pins down which thread performs each send while
// no send has yet succeeded, and which after one has.
TEST_F(Facade, FirstSendIsAsynchronousLaterOnesRunInTheCaller) {
    net_.SetStatus(200);
    auto impl = Start();
    OvContextProperties ctx;
    OvEventView view;
    view.name = "v";
    // A view alone only adds to the pending count; the send steps that follow still put no batch
    // on the transport.
    impl->trackView(view, ctx);  // deferred: nothing goes out
    impl->WaitForSendSteps();
    EXPECT_TRUE(net_.Batches().empty());
    EXPECT_GT(impl->pendingCount(), 0);

    ::testing::internal::CaptureStderr();
    // An uninstall forces a send. Being the first send, it runs on a separate thread and announces
    // this on stderr. Its batch carries both the waiting view and the uninstall, hence two
    // records.
    impl->trackUninstall("", ctx);  // send now: on a thread of its own, the first time
    impl->WaitForSendSteps();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("[Telemetry] Sending messages asynchronously"),
              std::string::npos);
    ASSERT_EQ(net_.Threads().size(), 1u);
    EXPECT_NE(net_.Threads()[0], std::this_thread::get_id());
    EXPECT_EQ(net_.Records().size(), 2u);
    EXPECT_EQ(impl->pendingCount(), 0);

    // No WaitForSendSteps call comes before the thread check. The second batch is already recorded
    // when trackCrash returns, which shows that after a success the send runs in the calling
    // thread.
    impl->trackCrash("c");  // after a success: in the calling thread
    ASSERT_EQ(net_.Threads().size(), 2u);
    EXPECT_EQ(net_.Threads()[1], std::this_thread::get_id());
}

// First run: the collector refuses, so destroying the tracker makes three attempts, each carrying
// all three clicks, and then stages the records. Second run: the collector accepts, and the staged
// records are sent before the new one.
TEST_F(Facade, DestructionFlushesAndUnsentRecordsWaitForTheNextRun) {
    {
        auto impl = Start();
        OvContextProperties ctx;
        for (int i = 0; i < 3; ++i) {
            OvEventClick click;
            click.name = "c" + std::to_string(i);
            impl->trackClick(click, ctx);
        }
    }  // collector refuses: three attempts, then the records go to the staging file
    EXPECT_EQ(net_.Batches().size(), 3u);
    // The staging file sits under OVLocal in a folder named after appName, with appName as the
    // file's prefix too.
    const std::string staging = (base_ / "OVLocal/App/App_OVSStaging.txt").string();
    std::istringstream lines(testsupport::ReadFile(staging));
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(analytics_test::ParseJson(line).isObject()) << line;  // one record per line
    std::string text = testsupport::ReadFile(staging);
    // Exactly three line ends, one per staged click. Together with the parse loop above, this
    // shows the file holds one JSON object per line and nothing else.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);

    net_.SetStatus(200);
    {
        auto impl = Start();
        OvContextProperties ctx;
        OvEventView view;
        view.name = "later";
        impl->trackView(view, ctx);
    }
    const auto sent = net_.Records();
    // Nine records come from the first run's three refused batches of three. The four after them
    // are the second run's single delivery, staged clicks first, in their original order.
    ASSERT_EQ(sent.size(), 9u + 4u);  // three failed tries of three, then all four
    std::vector<std::string> names;
    for (std::size_t i = 9; i < sent.size(); ++i)
        names.push_back(ParseJson(sent[i])["properties"]["ov_name"].asString());
    EXPECT_EQ(names, (std::vector<std::string>{"c0", "c1", "c2", "later"}));
    // After a successful delivery the staging file is left empty, so the same records are not sent
    // again on a third run.
    EXPECT_EQ(testsupport::ReadFile(staging), "");
}

// A status of -1 stands for a transport failure rather than an HTTP answer. The final flush at
// destruction then makes one attempt instead of three, and the unsent crash record stays in the
// staging file.
TEST_F(Facade, FinalFlushTriesOnceWhenTheCollectorCannotBeReached) {
    net_.SetStatus(-1);  // refused, reset or timed out
    {
        auto impl = Start();
        OvContextProperties ctx;
        // A crash is sent at once. The send step makes its three attempts, all failing, before
        // WaitForSendSteps returns.
        impl->trackCrash("c");
        impl->WaitForSendSteps();
        EXPECT_EQ(net_.Batches().size(), 3u);  // the send step's own three attempts
    }
    EXPECT_EQ(net_.Batches().size(), 4u);  // one at destruction, not three
    EXPECT_NE(testsupport::ReadFile(base_ / "OVLocal/App/App_OVSStaging.txt").find("AppCrashed"),
              std::string::npos);
}

// Logging in with the sign-up flag queues the login event and then one track_signup record. That
// record ties the previous anonymous id to the user id. The new identity is written to the ini and
// used by every later event.
TEST_F(Facade, LoginSignsUpOnceAndPersists) {
    auto impl = Start();
    OvContextProperties ctx;
    OvUserInfo user;
    user.userId = "U1";
    user.userType = OvUserEmail;
    user.vipLevel = 2;
    impl->trackLogin(user, true, "", ctx);
    impl->WaitForSendSteps();
    const auto records = Queued(*impl);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["event"].asString(), "OvEventLogin");
    EXPECT_EQ(records[0]["properties"]["ov_type"].asString(), "email");
    EXPECT_EQ(records[0]["properties"]["ov_login_id"].asString(), "U1");
    EXPECT_EQ(records[1]["type"].asString(), "track_signup");
    // ID-2 is the anonymous distinct id the tracker carried before login, the same value
    // EveryEventCarriesTheSuperProperties sees.
    EXPECT_EQ(records[1]["original_id"].asString(), "ID-2");
    EXPECT_EQ(records[1]["distinct_id"].asString(), "U1");
    EXPECT_TRUE(impl->identity().loggedIn);
    const std::wstring ini = Utils::ToWide(impl->identity().identityIni, Utils::kCodePageUtf8);
    EXPECT_EQ(platform::GetProfileString(L"Base", L"UserId", L"", ini), L"U1");
    EXPECT_EQ(platform::GetProfileString(L"Base", L"isLogined", L"", ini), L"OK");
    EXPECT_EQ(platform::GetProfileString(L"Base", L"UserVipLevel", L"", ini), L"2");

    OvEventView view;
    view.name = "v";
    impl->trackView(view, ctx);
    const auto after = Queued(*impl).back();
    EXPECT_EQ(after["distinct_id"].asString(), "U1");
    EXPECT_EQ(after["properties"]["ov_user_id"].asString(), "U1");
    // Events after login carry the user id both as distinct_id and as ov_user_id, and are marked
    // as login ids.
    EXPECT_TRUE(after["properties"]["$is_login_id"].asBool());
}

TEST_F(Facade, ActivityAndPaymentUpdateTheProfile) {
    auto impl = Start();
    OvContextProperties ctx;
    // One activity call queues eleven records: the activity event followed by profile records.
    // Only the first, second, fourth and last are checked here.
    impl->trackActivity(ctx);
    auto records = Queued(*impl);
    ASSERT_EQ(records.size(), 11u);
    EXPECT_EQ(records[0]["event"].asString(), "OvEventActivity");
    EXPECT_EQ(records[0]["properties"]["$user_agent"].asString(), "Mozilla/5.0(Linux TestOS; Win64;)");
    EXPECT_EQ(records[0]["properties"]["$ios_install_source"].asString(),
              "android_id=123##imei=1234##mac=123");
    EXPECT_EQ(records[1]["type"].asString(), "profile_set_once");
    // Built from kNow. SdkTest sets TZ to UTC, so the formatted wall-clock text does not depend on
    // the machine's time zone.
    EXPECT_EQ(records[1]["properties"]["$first_visit_time"].asString(), "2023-11-14 22:13:20.123");
    EXPECT_EQ(records[3]["type"].asString(), "profile_set");
    EXPECT_EQ(records[10]["type"].asString(), "profile_set_once");

    OvEventPayment pay;
    pay.orderId = "o";
    pay.paidAmount = 9.5f;
    pay.currency = Opt(int{CNY});
    pay.paidPlatform = Opt(int{Alipay});
    pay.result = Opt(int{OvSuccess});
    // A successful payment queues five records after the eleven: the payment event, then profile
    // updates that count the payment and add its amount. The stored VIP level is also updated.
    impl->trackPayment(pay, ctx);
    records = Queued(*impl);
    ASSERT_EQ(records.size(), 16u);
    EXPECT_EQ(records[11]["properties"]["ov_paid_platform"].asString(), "Alipay");
    EXPECT_EQ(records[12]["type"].asString(), "profile_increment");
    EXPECT_EQ(records[12]["properties"]["ov_paid_count"].asInt(), 1);
    EXPECT_DOUBLE_EQ(records[13]["properties"]["ov_consumption"].asDouble(), 9.5);
    EXPECT_EQ(impl->identity().vipLevel, 1);
}

// Initialisation refuses an empty appStore and an edition of 2. The factory then hands back a
// tracker whose calls do nothing: no SDK instance is created and nothing reaches the transport.
TEST_F(Facade, FailedInitialisationRecordsNothing) {
    params_.appStore.clear();
    auto tracker = CreateTracker(params_, Env());
    OvContextProperties ctx;
    // Must not throw even though initialisation failed inside CreateTracker.
    tracker->trackCrash("x");
    EXPECT_FALSE(Sdk::HasInstance());
    EXPECT_TRUE(net_.Batches().empty());
    auto impl = std::make_unique<TelemetryTrackerImpl>(params_, Env());
    try {
        impl->init();
        ADD_FAILURE();
    } catch (const OvException& e) {
        EXPECT_STREQ(e.what(), "appStore is empty");
        // OvException records the function that raised it, besides the message.
        EXPECT_EQ(e.function(), "init");
    }
    params_.appStore = "store.exe";
    // appStore is valid again, so this run checks that edition 2 alone is enough to make init
    // throw.
    params_.edition = 2;
    impl = std::make_unique<TelemetryTrackerImpl>(params_, Env());
    EXPECT_THROW(impl->init(), OvException);
    EXPECT_FALSE(Sdk::HasInstance());
}

}  // namespace
