// The main window's page flow on the offscreen backend, with the real skin. The engine's
// downloader is replaced by one that does nothing, so the test drives the window with the
// engine's notices; the dialogs are answered by the test, and the funnel reports are captured
// from the real tracker.
#include "ui/main_wnd.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "analytics/funnel_reports.h"
#include "analytics/sdk/batch_codec.h"
#include "analytics/telemetry_tracker_impl.h"
#include "config/installer_config.h"
#include "framework/backend.h"
#include "framework/controls.h"
#include "framework/offscreen.h"
#include "framework/text_table.h"
#include "install/download_installer.h"
#include "install/install_records.h"
#include "platform/profile.h"
#include "platform/registry_store.h"
#include "platform/utf8.h"
#include "tests/support/config_guard.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "ui/main_wnd_browse.h"
#include "ui/message_box_wnd.h"
#include "ui/sequence_controls.h"
#include "utils/folders.h"

namespace {

namespace fs = std::filesystem;

// A downloader that only counts its starts: the test plays its events.
class IdleDownloader : public CDownloader {
public:
    explicit IdleDownloader(int* starts) : starts_(starts) {}
    void Start() override { ++*starts_; }

private:
    int* starts_;
};

struct Dialog {
    std::wstring skin, text, caption;
};

// The funnel reports as the collector would receive them: the real tracker with its network leg
// replaced by a decoder.
class ReportCapture {
public:
    // A test that stops early (a failed assertion) never reaches Finish: the tracker must not
    // outlive the capture its transport writes into.
    ~ReportCapture() { ReleaseTracker(); }

    void Start() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            batches_.clear();
        }
        orvane::telemetry::TrackerEnvironment env;
        env.transport = [this](const std::string&, const std::string& body, long) {
            std::string encoded = body.substr(body.find('=') + 1);
            encoded = encoded.substr(0, encoded.find('&'));
            std::string base64, gz, json;
            if (usage_analytics::UrlDecode(encoded, base64) && usage_analytics::Base64Decode(base64, gz) &&
                usage_analytics::GzipDecompress(gz, json, 1 << 24)) {
                std::lock_guard<std::mutex> lock(mutex_);
                batches_.push_back(json);
            }
            return usage_analytics::SendOutcome{200, ""};
        };
        env.sleep = [](int) {};
        SetUpTracker(env);
    }
    // Ends the tracker (its final flush) and returns every record sent, in order.
    std::string Finish() {
        ReleaseTracker();
        std::lock_guard<std::mutex> lock(mutex_);
        std::string all;
        for (const std::string& b : batches_) all += b;
        return all;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> batches_;
};

// True when the texts appear in the records in this order.
::testing::AssertionResult InOrder(const std::string& records, const std::vector<std::string>& texts) {
    std::size_t from = 0;
    for (const std::string& text : texts) {
        const std::size_t at = records.find(text, from);
        if (at == std::string::npos)
            return ::testing::AssertionFailure() << "\"" << text << "\" missing after " << from;
        from = at + text.size();
    }
    return ::testing::AssertionSuccess();
}

std::size_t Count(const std::string& records, const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = records.find(text); at != std::string::npos; at = records.find(text, at + 1)) ++n;
    return n;
}

class MainWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(framework::InitializeFramework(framework::BackendKind::Offscreen));
    }

    void SetUp() override {
        Config().DownloadUrl = L"http://127.0.0.1:9/software/430";
        Config().IsCheckNet = false;
        Config().InsNew = false;
        // A fresh user: no registry records, a private APPDATA.
        user_ = testsupport::MakeTempDir("user");
        configHome_.emplace("XDG_CONFIG_HOME", (user_ / "config").string());
        appData_.emplace("APPDATA", (user_ / "appdata").string());
        fs::create_directories(user_ / "appdata");
    }

    void TearDown() override {
        window_.reset();
        framework::RunPending();
        appData_.reset();
        configHome_.reset();
    }

    // Creates the window with the dialogs answered from `answers` (1 when none is left).
    void Open() {
        window_ = std::make_unique<CMainWnd>();
        window_->SetMessageBoxRunner([this](SkinWindowBase*, const std::wstring& skin,
                                            const std::wstring* text, const std::wstring* caption) {
            dialogs_.push_back({skin, text ? *text : L"<none>", caption ? *caption : L"<none>"});
            if (answers_.empty()) return 1;
            int answer = answers_.front();
            answers_.pop_front();
            return answer;
        });
        window_->SetShellOpener(
            [this](const std::wstring& target, const std::wstring&) { opened_.push_back(target); });
        window_->SetFolderBrowser(
            [this](SkinWindowBase*, const std::wstring&, const std::wstring&) { return browsed_; });
        // The engine exists once the window is created; its downloader is created at the
        // first start, so the idle one is in place before any download begins.
        ASSERT_TRUE(window_->Create(nullptr, L"Scrivex"));
        if (window_->Engine()) {
            window_->Engine()->SetDownloaderFactory(
                [this](int32_t, DownloadCallback, const std::wstring&, const std::wstring&) {
                    return std::make_unique<IdleDownloader>(&downloaderStarts_);
                });
        }
        Pump();
    }

    void Pump() { framework::RunPending(); }

    // Pumps the window's loop until the condition holds (bounded: 10 s).
    template <typename Condition>
    bool PumpUntil(Condition condition) {
        return testsupport::WaitUntil(
            [&] {
                Pump();
                return condition();
            },
            std::chrono::seconds(10));
    }

    void Notice(int32_t code, double value = 0.0, const std::wstring& text = L"") {
        window_->PostInstallNotice(code, value, text);
        Pump();
    }

    SkinControl* Control(const wchar_t* name) { return window_->FindControl(name); }
    std::wstring TextOf(const wchar_t* name) { return Control(name)->GetText(); }
    int Bar() { return static_cast<SkinProgress*>(Control(L"installPrg"))->GetValue(); }
    bool Alive() { return window_->IsWindowAlive(); }

    void Click(const wchar_t* name) {
        ASSERT_TRUE(framework::offscreen::ClickControl(window_.get(), name)) << "cannot click";
        Pump();
    }

    // One-click installation started and the download begun.
    void StartOneClick() {
        Click(L"defaultInstallBtn");
        ASSERT_EQ(2, window_->CurrentPage());
        Notice(DL_CODE_START, 1.0);
    }

    std::wstring DefaultFolder() { return DefaultInstallFolder(ReadInstallRecords()); }

    std::wstring Registry(const std::wstring& name) {
        uint32_t type = 0;
        std::wstring data;
        return platform::RegistryReadValue(L"Software\\OrvaneSoft\\Scrivex", name, type, data) ? data
                                                                                               : L"<missing>";
    }

    testsupport::ConfigGuard config_;
    fs::path user_;
    std::optional<testsupport::ScopedEnv> configHome_, appData_;
    std::unique_ptr<CMainWnd> window_;
    std::deque<int> answers_;
    std::vector<Dialog> dialogs_;
    std::vector<std::wstring> opened_;
    std::wstring browsed_;
    int downloaderStarts_ = 0;
};

TEST_F(MainWindow, StartsOnTheOneClickPageWithTheDefaultFolder) {
    Open();
    EXPECT_EQ(0, window_->CurrentPage());
    EXPECT_EQ(DefaultFolder(), TextOf(L"installDirEdit"));
    EXPECT_FALSE(window_->HasPreviousInstallation());
    EXPECT_TRUE(dialogs_.empty());
    EXPECT_TRUE(Control(L"titleGrpCtn")->IsVisible());
}

TEST_F(MainWindow, CustomPageAndBack) {
    Open();
    Click(L"customeBtn");
    EXPECT_EQ(1, window_->CurrentPage());
    EXPECT_TRUE(Control(L"backBtn")->IsVisible());
    EXPECT_TRUE(Control(L"customeInstallBtn")->IsFocused());
    // The folder browser: nothing chosen keeps the folder, a choice replaces it.
    const std::wstring before = TextOf(L"installDirEdit");
    Click(L"chDirBtn");
    EXPECT_EQ(before, TextOf(L"installDirEdit"));
    browsed_ = (user_ / "chosen").wstring();
    Click(L"chDirBtn");
    EXPECT_EQ(browsed_, TextOf(L"installDirEdit"));
    Click(L"backBtn");
    EXPECT_EQ(0, window_->CurrentPage());
    EXPECT_FALSE(Control(L"backBtn")->IsVisible());
}

TEST_F(MainWindow, TheFolderBrowserIsTheFrameworksChooser) {
    Open();
    window_->SetFolderBrowser(&BrowseForFolder);
    Click(L"customeBtn");
    const std::wstring before = TextOf(L"installDirEdit");
    framework::offscreen::SetFolderChoice("");  // cancelled
    Click(L"chDirBtn");
    EXPECT_EQ("选择一个文件夹", framework::offscreen::LastFolderChooserTitle());
    EXPECT_EQ(before, TextOf(L"installDirEdit"));
    framework::offscreen::SetFolderChoice((user_ / "目标 folder").string());
    Click(L"chDirBtn");
    framework::offscreen::SetFolderChoice("");
    EXPECT_EQ(platform::Utf8ToWide((user_ / "目标 folder").string()), TextOf(L"installDirEdit"));
}

// The chooser opens at the folder in the box, or at its nearest existing parent.
TEST_F(MainWindow, TheFolderChooserOpensAtTheFolderInTheBox) {
    Open();
    window_->SetFolderBrowser(&BrowseForFolder);
    Click(L"customeBtn");
    fs::create_directories(user_ / "已有 folder");
    const struct {
        fs::path box;
        std::string start;
    } cases[] = {
        {user_ / "已有 folder", (user_ / "已有 folder").string()},
        {user_ / "已有 folder/new/Scrivex", (user_ / "已有 folder").string()},
        {user_ / "file.txt/Scrivex", user_.string()},  // a file is no folder to open at
        {"relative/Scrivex", ""},
        {"", ""},
    };
    std::ofstream(user_ / "file.txt") << "x";
    framework::offscreen::SetFolderChoice("");
    for (const auto& c : cases) {
        window_->FindControl(L"installDirEdit")->SetText(platform::Utf8ToWide(c.box.string()));
        Click(L"chDirBtn");
        EXPECT_EQ(c.start, framework::offscreen::LastFolderChooserStart()) << c.box;
    }
}

TEST_F(MainWindow, AgreementNotAcceptedShowsTheReminderInsteadOfInstalling) {
    Open();
    auto* treaty = static_cast<SkinOption*>(Control(L"treatyCb"));
    treaty->Selected(false, true);
    Pump();
    EXPECT_FALSE(Control(L"customeBtn")->IsEnabled());
    // The link follows the box and cannot be toggled alone.
    EXPECT_FALSE(static_cast<SkinOption*>(Control(L"treatyBtn"))->IsSelected());
    static_cast<SkinOption*>(Control(L"treatyBtn"))->Selected(true, true);
    Pump();
    EXPECT_FALSE(static_cast<SkinOption*>(Control(L"treatyBtn"))->IsSelected());

    Click(L"defaultInstallBtn");
    EXPECT_EQ(0, window_->CurrentPage());
    EXPECT_TRUE(Control(L"tipLbl")->IsVisible());
    EXPECT_EQ(0, downloaderStarts_);

    treaty->Selected(true, true);
    Pump();
    EXPECT_FALSE(Control(L"tipLbl")->IsVisible());
    EXPECT_TRUE(Control(L"customeBtn")->IsEnabled());
}

TEST_F(MainWindow, OneClickRunToTheFinishedPageWithRecordsSettingsAndReports) {
    ReportCapture reports;
    reports.Start();
    Open();
    StartOneClick();
    EXPECT_EQ(1, downloaderStarts_);
    EXPECT_EQ(DefaultFolder(), window_->InstallFolder());
    // The title bar's buttons are gone while the installation runs.
    EXPECT_FALSE(Control(L"titleGrpCtn")->IsVisible());

    // Percent display: the download fills 70 percent, the installation creeps over the rest.
    struct Step {
        int32_t code;
        double value;
        int bar;
        const wchar_t* text;
    } steps[] = {
        {DL_CODE_PROGRESS, 0.4, 28, L"正在安装中:28%，请稍候..."},
        {DL_CODE_PROGRESS, 1.0, 70, L"正在安装中:70%，请稍候..."},
        {DL_CODE_SUCCESS, 1.0, 70, L"正在安装中:70%，请稍候..."},
        {IST_CODE_START, 0.0, 70, L"正在安装中:70%，请稍候..."},
        {IST_CODE_PROGRESS, 0.0, 74, L"正在安装中:74%，请稍候..."},
        {IST_CODE_PROGRESS, 0.0, 79, L"正在安装中:79%，请稍候..."},
        {IST_CODE_PROGRESS, 0.9, 97, L"正在安装中:97%，请稍候..."},
    };
    for (const Step& s : steps) {
        Notice(s.code, s.value);
        EXPECT_EQ(s.bar, Bar()) << s.code << " " << s.value;
        EXPECT_EQ(s.text, TextOf(L"progressLb")) << s.code << " " << s.value;
    }
    // The package's settings are written when it starts.
    EXPECT_FALSE(
        platform::GetProfileString(L"Install", L"DeviceID", L"", window_->InstallFolder() + L"/set.ini")
            .empty());

    // The package reports a folder inside the chosen one: the records and settings follow it.
    const std::wstring installed = window_->InstallFolder() + L"/app";
    fs::create_directories(installed);
    testsupport::WriteFile(fs::path(installed) / "uninst.ep", "x");
    Notice(IST_CODE_INSTPATH, 0, installed);
    Notice(IST_CODE_STARTUPSTYLE, 0);
    Notice(INSTALL_SUCCESS, 0);

    EXPECT_EQ(3, window_->CurrentPage());
    EXPECT_EQ(100, Bar());
    EXPECT_EQ(installed, Registry(L"InstallPath"));
    EXPECT_EQ(installed + L"/uninst.ep", Registry(L"UnInstallEp"));
    EXPECT_EQ(L"Scrivex", platform::GetProfileString(L"Install", L"AppName", L"", installed + L"/set.ini"));
    // Timers: to the front after 3 s; the close timer at the longest interval there is.
    EXPECT_EQ(3000u, window_->GetManager().TimerInterval(window_->GetRoot(), kTimerTopShow).value_or(0));
    EXPECT_EQ(0x7FFFFFFFu,
              window_->GetManager().TimerInterval(window_->GetRoot(), kTimerFinishClose).value_or(0));
    ASSERT_TRUE(framework::offscreen::FireTimer(window_.get(), window_->GetRoot(), kTimerTopShow));
    Pump();
    EXPECT_FALSE(window_->GetManager().HasTimer(window_->GetRoot(), kTimerTopShow));
    EXPECT_TRUE(Alive());

    // Style 0: the finish button only closes the window.
    Click(L"openProduceBtn");
    EXPECT_FALSE(Alive());
    EXPECT_TRUE(opened_.empty());
    EXPECT_TRUE(dialogs_.empty());

    window_.reset();
    const std::string records = reports.Finish();
    EXPECT_TRUE(InOrder(records, {"立即安装", "安装中", "下载器启动", "开始下载大包", "大包下载完毕",
                                  "安装成功", "立即体验"}))
        << records;
}

TEST_F(MainWindow, KeyboardAloneInstallsFromTheFirstPageAndFinishes) {
    namespace os = framework::offscreen;
    Open();
    // Return on the first page, nothing pressed with the mouse: the one-click installation.
    os::KeyDown(window_.get(), framework::Key::Return);
    Pump();
    ASSERT_EQ(2, window_->CurrentPage());
    EXPECT_EQ(DefaultFolder(), window_->InstallFolder());
    // Keys do nothing on the progress page.
    os::KeyDown(window_.get(), framework::Key::Return);
    Notice(DL_CODE_START, 1.0);
    Notice(DL_CODE_SUCCESS, 1.0);
    Notice(IST_CODE_START, 0.0);
    Notice(INSTALL_SUCCESS, 0);
    ASSERT_EQ(3, window_->CurrentPage());
    // The finished page's button answers Return.
    os::KeyDown(window_.get(), framework::Key::Return);
    Pump();
    EXPECT_FALSE(Alive());
}

TEST_F(MainWindow, TabWalksTheCustomPageAndReturnInTheFolderBoxInstalls) {
    namespace os = framework::offscreen;
    Open();
    Click(L"customeBtn");
    ASSERT_EQ(1, window_->CurrentPage());
    std::vector<std::wstring> order;
    for (SkinControl* c : window_->GetManager().FocusOrder()) order.push_back(c->GetName());
    // Reading order: the title bar, then the page top to bottom.
    const std::vector<std::wstring> expected = {
        L"minbtn",     L"closebtn",   L"installDirEdit",    L"chDirBtn",
        L"createDSCb", L"createQSCb", L"customeInstallBtn", L"backBtn"};
    for (const std::wstring& name : expected)
        EXPECT_NE(std::find(order.begin(), order.end(), name), order.end()) << name;
    EXPECT_LT(std::find(order.begin(), order.end(), L"installDirEdit"),
              std::find(order.begin(), order.end(), L"customeInstallBtn"));

    // Tab to the folder box, select everything, type a new folder, Return.
    while (window_->GetManager().GetFocus() != Control(L"installDirEdit"))
        ASSERT_TRUE(os::KeyDown(window_.get(), framework::Key::Tab));
    const std::wstring chosen = (user_ / "typed").wstring();
    os::KeyDown(window_.get(), framework::Key::A, framework::kModControl);
    os::TypeText(window_.get(), chosen);
    os::KeyDown(window_.get(), framework::Key::Return);
    Pump();
    EXPECT_EQ(2, window_->CurrentPage());
    EXPECT_EQ(chosen + L"/Scrivex", window_->InstallFolder());
}

TEST(LowDiskTip, SaysWhyWhenTheLanguageDataHasNoText) {
    framework::TextTable::ClearForTesting();
    const struct {
        double freeGiB;
        const wchar_t* text104;  // nullptr: no entry
        std::wstring shown;
    } cases[] = {
        {0.4234, nullptr, L"安装目录所在磁盘仅剩 0.42 GB 可用空间，\r\n至少需要 1 GB，请更换安装目录"},
        {0.0, L"", L"安装目录所在磁盘仅剩 0.00 GB 可用空间，\r\n至少需要 1 GB，请更换安装目录"},
        {0.999, L"Not enough disk space", L"Not enough disk space"},
    };
    for (const auto& c : cases) {
        framework::TextTable::ClearForTesting();
        if (c.text104) framework::TextTable::Add(104, c.text104);
        EXPECT_EQ(LowDiskSpaceText(c.freeGiB), c.shown) << c.freeGiB;
    }
    framework::TextTable::ClearForTesting();
}

TEST_F(MainWindow, DownloadFailingAt40PercentAndItsRetry) {
    Open();
    StartOneClick();
    Notice(DL_CODE_PROGRESS, 0.4);
    ASSERT_EQ(28, Bar());

    // "重新安装": the checks run again and the download starts over on the progress page.
    answers_ = {0};
    Notice(DL_CODE_FAIL, 6, L"LibCurl");
    ASSERT_EQ(1u, dialogs_.size());
    EXPECT_EQ(kNetworkTipSkin, dialogs_[0].skin);
    EXPECT_EQ(L"<none>", dialogs_[0].text);
    EXPECT_EQ(28, Bar());  // the bar and its text stay as they were
    EXPECT_EQ(L"正在安装中:28%，请稍候...", TextOf(L"progressLb"));
    EXPECT_EQ(2, window_->CurrentPage());
    EXPECT_EQ(2, downloaderStarts_);
    // The first progress of the new download shows that download's own fraction.
    Notice(DL_CODE_START, 1.0);
    Notice(DL_CODE_PROGRESS, 0.1);
    EXPECT_EQ(7, Bar());

    // "稍后再试" without a previous installation: back to the first page, the window stays.
    answers_ = {1};
    Notice(DL_CODE_FAIL, 6, L"LibCurl");
    EXPECT_EQ(0, window_->CurrentPage());
    EXPECT_TRUE(Alive());
    EXPECT_EQ(2, downloaderStarts_);
}

TEST_F(MainWindow, RetryFromTheCustomPageUsesItsChoices) {
    Open();
    Click(L"customeBtn");
    const fs::path chosen = user_ / "apps";
    window_->FindControl(L"installDirEdit")->SetText(chosen.wstring());
    static_cast<SkinOption*>(Control(L"createDSCb"))->Selected(false, true);
    Click(L"customeInstallBtn");
    ASSERT_EQ(2, window_->CurrentPage());
    EXPECT_EQ((chosen / "Scrivex").wstring(), window_->InstallFolder());

    answers_ = {0};
    Notice(DL_CODE_FAIL, 6, L"LibCurl");
    EXPECT_EQ(2, window_->CurrentPage());
    EXPECT_EQ((chosen / "Scrivex").wstring(), window_->InstallFolder());
    // And the page it falls back to is the one it was started from.
    answers_ = {2};
    Notice(DL_CODE_FAIL, 6, L"LibCurl");
    EXPECT_EQ(1, window_->CurrentPage());
}

TEST_F(MainWindow, TypingTheDefaultFolderInstallsIntoIt) {
    Open();
    Click(L"customeBtn");
    window_->FindControl(L"installDirEdit")->SetText(DefaultFolder() + L"/");
    Click(L"customeInstallBtn");
    EXPECT_EQ(DefaultFolder(), window_->InstallFolder());
}

TEST_F(MainWindow, InstallationFailingAt80PercentKeepsTheCreepingFraction) {
    ReportCapture reports;
    reports.Start();
    Open();
    StartOneClick();
    Notice(DL_CODE_SUCCESS, 1.0);
    Notice(IST_CODE_PROGRESS, 0.0);  // 74
    Notice(IST_CODE_PROGRESS, 0.0);  // 79
    Notice(IST_CODE_PROGRESS, 0.0);  // 83
    ASSERT_EQ(83, Bar());
    Notice(IST_CODE_FAIL, 1000, L"磁盘写入失败");
    ASSERT_EQ(1u, dialogs_.size());
    EXPECT_EQ(kMessageBox2Skin, dialogs_[0].skin);
    EXPECT_EQ(L"磁盘写入失败", dialogs_[0].text);
    EXPECT_EQ(L"温馨提示", dialogs_[0].caption);
    EXPECT_EQ(0, Bar());
    EXPECT_EQ(L"正在安装中:0%，请稍候...", TextOf(L"progressLb"));
    EXPECT_EQ(0, window_->CurrentPage());

    // A failure without a text says "安装失败"; the next attempt's first line shows more than 74.
    StartOneClick();
    Notice(IST_CODE_PROGRESS, 0.0);
    EXPECT_EQ(88, Bar());
    Notice(IST_CODE_FAIL, 0, L"");
    EXPECT_EQ(L"安装失败", dialogs_.back().text);

    // A package that ended abnormally: the dialog keeps the window's own words, and the reason
    // (its exit status) goes to the failure report.
    StartOneClick();
    Notice(IST_CODE_FAIL, RUN_ENDED_ABNORMALLY, L"package exited with status 37");
    EXPECT_EQ(L"安装包安装失败", dialogs_.back().text);
    EXPECT_EQ(0, window_->CurrentPage());
    EXPECT_NE(std::string::npos, reports.Finish().find("1.code=3；2.msg=package exited with status 37"));
}

TEST_F(MainWindow, CloseIsIgnoredWhileInstallingAndAskedBeforeOtherwise) {
    Open();
    // Before the installation: the close button asks; "否" keeps the window, "是" closes it.
    answers_ = {1};
    Click(L"closebtn");
    EXPECT_TRUE(Alive());
    ASSERT_EQ(1u, dialogs_.size());
    EXPECT_EQ(kExitTipSkin, dialogs_[0].skin);

    StartOneClick();
    framework::offscreen::RequestClose(window_.get());
    Pump();
    EXPECT_TRUE(Alive());
    EXPECT_EQ(2, window_->CurrentPage());

    Notice(IST_CODE_FAIL, 0, L"x");
    answers_ = {0};
    Click(L"closebtn");
    EXPECT_FALSE(Alive());
}

// Alt+F4 and the window manager's close do what the close button does, on every page: the exit
// question (answered "否", so the window stays) on the first two pages, nothing while installing
// (the button is disabled), and the finished page closes at once.
TEST_F(MainWindow, AltF4AndTheWindowManagersCloseAreTheCloseButtonOnEveryPage) {
    namespace os = framework::offscreen;
    const char* ways[] = {"close button", "Alt+F4", "window manager"};
    for (int page = 0; page < 4; ++page) {
        for (int way = 0; way < 3; ++way) {
            SCOPED_TRACE(std::string(ways[way]) + " on page " + std::to_string(page));
            window_.reset();
            fs::remove_all(user_ / "config");  // a fresh user again: no installation recorded
            Open();
            if (page == 1) Click(L"customeBtn");
            if (page >= 2) StartOneClick();
            if (page == 3) {
                Notice(DL_CODE_SUCCESS, 1.0);
                Notice(IST_CODE_START, 0.0);
                Notice(INSTALL_SUCCESS, 0);
            }
            ASSERT_EQ(page, window_->CurrentPage());
            dialogs_.clear();
            if (way == 0) os::ClickControl(window_.get(), L"closebtn");
            if (way == 1) os::KeyDown(window_.get(), framework::Key::F4, framework::kModAlt);
            if (way == 2) os::RequestClose(window_.get());
            Pump();
            EXPECT_EQ(page < 2 ? 1u : 0u, dialogs_.size());
            if (!dialogs_.empty()) {
                EXPECT_EQ(kExitTipSkin, dialogs_[0].skin);
            }
            EXPECT_EQ(page != 3, Alive());
        }
    }
}

TEST_F(MainWindow, DownloaderStartIsReportedOnceWhicheverComesFirst) {
    ReportCapture reports;
    reports.Start();
    Open();
    StartOneClick();  // "下载器启动" with the first download start
    window_->PostMessage(kMsgDownloaderStart);
    Pump();
    Notice(DL_CODE_START, 1.0);  // a second download start reports only "开始下载大包"
    window_.reset();
    std::string records = reports.Finish();
    EXPECT_EQ(1u, Count(records, "下载器启动")) << records;
    EXPECT_EQ(2u, Count(records, "开始下载大包")) << records;

    // The message first: it makes the one report, the download start none.
    reports.Start();
    Open();
    window_->PostMessage(kMsgDownloaderStart);
    Pump();
    StartOneClick();
    window_.reset();
    records = reports.Finish();
    EXPECT_EQ(1u, Count(records, "下载器启动")) << records;
    EXPECT_TRUE(InOrder(records, {"下载器启动", "立即安装"})) << records;
}

TEST_F(MainWindow, PackageMessageAndFailedUninstaller) {
    Open();
    StartOneClick();
    Notice(IST_CODE_MESSAGE, 0, L"请先关闭浏览器");
    ASSERT_EQ(1u, dialogs_.size());
    EXPECT_EQ(kMessageBox1Skin, dialogs_[0].skin);
    EXPECT_EQ(L"请先关闭浏览器", dialogs_[0].text);
    EXPECT_EQ(L"消息", dialogs_[0].caption);

    Notice(UNIST_CODE_ERROR, 0, L"安装包卸载失败");
    EXPECT_EQ(kMessageBox1Skin, dialogs_[1].skin);
    EXPECT_EQ(L"安装程序检测到Scrivex\r\n正在运行，请退出程序后再安装", dialogs_[1].text);
    EXPECT_EQ(0, window_->CurrentPage());
    EXPECT_TRUE(Alive());  // no previous installation recorded: the window stays
}

TEST_F(MainWindow, InvalidFolderIsRefusedAndTheButtonComesBack) {
    Open();
    Click(L"customeBtn");
    testsupport::WriteFile(user_ / "plain", "x");
    window_->FindControl(L"installDirEdit")->SetText((user_ / "plain").wstring());
    Click(L"customeInstallBtn");
    ASSERT_EQ(1u, dialogs_.size());
    EXPECT_EQ(kMessageBox2Skin, dialogs_[0].skin);
    EXPECT_EQ(L"无效路径", dialogs_[0].text);
    EXPECT_EQ(1, window_->CurrentPage());
    EXPECT_TRUE(Control(L"customeInstallBtn")->IsEnabled());
    EXPECT_EQ(0, downloaderStarts_);
}

// The folder box must name an absolute folder: an empty or relative text would install below
// whatever folder the installer was started from. It is 无效路径 before anything is created.
TEST_F(MainWindow, EmptyOrRelativeFolderBoxIsAnInvalidPath) {
    const fs::path cwd = fs::current_path();
    const fs::path startedIn = user_ / "started-in";
    fs::create_directories(startedIn);
    fs::current_path(startedIn);
    Open();
    Click(L"customeBtn");
    for (const std::wstring typed : {L"", L"relative", L"./here/too"}) {
        dialogs_.clear();
        window_->FindControl(L"installDirEdit")->SetText(typed);
        Click(L"customeInstallBtn");
        ASSERT_EQ(1u, dialogs_.size());
        EXPECT_EQ(L"无效路径", dialogs_[0].text);
        EXPECT_EQ(1, window_->CurrentPage());
        EXPECT_TRUE(Control(L"customeInstallBtn")->IsEnabled());
    }
    fs::current_path(cwd);
    EXPECT_TRUE(fs::is_empty(startedIn));
    EXPECT_EQ(0, downloaderStarts_);
}

TEST_F(MainWindow, FoldersWithNonAsciiNamesAndBlanksInstallAndQuotesOrControlCharactersAreRefused) {
    struct Case {
        const char* what;
        const char* appData;      // below the user's folder; the fixture's when null
        const char* folder;       // typed or chosen below the user's folder; one click when null
        bool chosen;              // through the framework's folder chooser rather than typed
        const char* installedIn;  // below the user's folder; refused as 无效路径 when null
    } cases[] = {
        {"one click, APPDATA with 应用, é and a blank", "应用 é/app data", nullptr, false,
         "应用 é/app data/kelmora/Scrivex"},
        {"typed é", nullptr, "é", false, "é/Scrivex"},
        {"chosen 安装 目录", nullptr, "安装 目录", true, "安装 目录/Scrivex"},
        {"typed with a quote", nullptr, "say \"hi\"", false, nullptr},
        // (The edit box keeps no line break: a typed or chosen one never reaches the check.)
        {"typed with an escape character", nullptr, "esc\x1b[0m", false, nullptr},
        {"chosen with a tab", nullptr, "tab\tbed", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window_.reset();
        Pump();
        dialogs_.clear();
        downloaderStarts_ = 0;
        const fs::path appData = c.appData ? user_ / c.appData : user_ / "appdata";
        fs::create_directories(appData);
        setenv("APPDATA", appData.c_str(), 1);
        Open();
        if (c.folder) {
            Click(L"customeBtn");
            const fs::path folder = user_ / c.folder;
            if (c.chosen) {
                window_->SetFolderBrowser(&BrowseForFolder);
                framework::offscreen::SetFolderChoice(folder.string());
                Click(L"chDirBtn");
                framework::offscreen::SetFolderChoice("");
            } else {
                window_->FindControl(L"installDirEdit")->SetText(platform::Utf8ToWide(folder.string()));
            }
            Click(L"customeInstallBtn");
        } else {
            Click(L"defaultInstallBtn");
        }
        if (c.installedIn) {
            const fs::path installed = user_ / c.installedIn;
            EXPECT_TRUE(dialogs_.empty());
            EXPECT_EQ(2, window_->CurrentPage());
            EXPECT_EQ(platform::Utf8ToWide(installed.string()), window_->InstallFolder());
            EXPECT_TRUE(fs::is_directory(installed));
            EXPECT_EQ(1, downloaderStarts_);
        } else {
            ASSERT_EQ(1u, dialogs_.size());
            EXPECT_EQ(L"无效路径", dialogs_[0].text);
            EXPECT_EQ(1, window_->CurrentPage());
            EXPECT_FALSE(fs::exists(user_ / c.folder));
            EXPECT_EQ(0, downloaderStarts_);
        }
    }
}

TEST_F(MainWindow, NetworkCheckDecidesBeforeTheInstallationStarts) {
    Config().IsCheckNet = true;
    Open();
    std::atomic<int> checks{0};
    // No internet: refused with the network text; the page stays and the button comes back.
    window_->SetNetworkCheck([&] {
        ++checks;
        return 0x10000u;
    });
    Click(L"defaultInstallBtn");
    ASSERT_TRUE(PumpUntil([&] { return !dialogs_.empty(); }));
    EXPECT_EQ(kMessageBox2Skin, dialogs_[0].skin);
    EXPECT_EQ(L"当前网络环境较差，请在网络通畅时进行安装", dialogs_[0].text);
    EXPECT_EQ(0, window_->CurrentPage());
    EXPECT_TRUE(Control(L"customeInstallBtn")->IsEnabled());
    EXPECT_EQ(0, downloaderStarts_);

    // Connected: the installation starts once the check has answered.
    window_->SetNetworkCheck([&] {
        ++checks;
        return 0u;
    });
    Click(L"defaultInstallBtn");
    ASSERT_TRUE(PumpUntil([&] { return window_->CurrentPage() == 2; }));
    EXPECT_EQ(1, downloaderStarts_);
    EXPECT_EQ(2, checks.load());
    EXPECT_EQ(1u, dialogs_.size());
}

TEST_F(MainWindow, RunningProductRefusesAndClosesTheWindow) {
    // A process whose program file is the product in the folder the install would go to.
    const fs::path fake = Utils::ToFsPath(DefaultFolder()) / "Scrivex.exe";
    fs::create_directories(fake.parent_path());
    fs::copy_file("/bin/sleep", fake);
    const pid_t product = fork();
    if (product == 0) {
        execl(fake.c_str(), "Scrivex.exe", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_TRUE(PumpUntil([&] { return FindRunningProcess(L"Scrivex.exe", {DefaultFolder()}) != 0; }));

    Open();
    Click(L"defaultInstallBtn");
    ASSERT_EQ(1u, dialogs_.size());
    EXPECT_EQ(kMessageBox1Skin, dialogs_[0].skin);
    EXPECT_EQ(L"安装程序检测到Scrivex\r\n正在运行，请退出程序后再安装", dialogs_[0].text);
    EXPECT_EQ(L"温馨提示", dialogs_[0].caption);
    EXPECT_FALSE(Alive());
    EXPECT_EQ(0, downloaderStarts_);

    // The new-install mode does not look for it.
    Config().InsNew = true;
    Open();
    Click(L"defaultInstallBtn");
    EXPECT_EQ(2, window_->CurrentPage());

    kill(product, SIGKILL);
    waitpid(product, nullptr, 0);
}

class PreviousInstallation : public MainWindow {
protected:
    // Records of an earlier installation, with or without its uninstaller file.
    fs::path Record(bool withUninstaller) {
        const fs::path folder = user_ / "old" / "Scrivex";
        fs::create_directories(folder);
        if (withUninstaller) {
            testsupport::WriteFile(folder / "uninst.ep", "#!/bin/sh\necho State=Success\n");
            fs::permissions(folder / "uninst.ep", fs::perms::owner_all);
        }
        EXPECT_TRUE(platform::RegistryWriteValue(L"Software\\OrvaneSoft\\Scrivex", L"InstallPath", 1,
                                                 folder.wstring()));
        return folder;
    }
};

TEST_F(PreviousInstallation, OfferedWithItsFolderAndClosedByTheThirdAnswer) {
    const fs::path folder = Record(true);
    answers_ = {2};
    Open();
    EXPECT_TRUE(window_->HasPreviousInstallation());
    EXPECT_EQ(folder.wstring(), TextOf(L"installDirEdit"));
    ASSERT_EQ(1u, dialogs_.size());
    EXPECT_EQ(kInstalledPathTipSkin, dialogs_[0].skin);
    EXPECT_FALSE(Alive());
}

TEST_F(PreviousInstallation, WithoutItsUninstallerTheDefaultFolderIsComputedButStillOffered) {
    const fs::path folder = Record(false);
    answers_ = {1};  // "打开软件"
    Open();
    EXPECT_NE(folder.wstring(), TextOf(L"installDirEdit"));
    EXPECT_TRUE(window_->HasPreviousInstallation());
    ASSERT_EQ(1u, dialogs_.size());
    EXPECT_EQ(kInstalledPathTipSkin, dialogs_[0].skin);
    ASSERT_EQ(1u, opened_.size());
    EXPECT_EQ((folder / "Scrivex.exe").wstring(), opened_[0]);
    EXPECT_FALSE(Alive());
}

TEST_F(PreviousInstallation, InstallLatestGoesOverIt) {
    const fs::path folder = Record(true);
    answers_ = {0};  // "安装最新版本"
    Open();
    ASSERT_EQ(1u, dialogs_.size()) << testing::PrintToString(dialogs_.back().skin);
    EXPECT_EQ(folder.wstring(), window_->InstallFolder());
    EXPECT_EQ(2, window_->CurrentPage());
}

TEST_F(PreviousInstallation, NewInstallModeReinstallsAtOnceWithoutAsking) {
    const fs::path folder = Record(false);
    Config().InsNew = true;
    Open();
    EXPECT_TRUE(dialogs_.empty());
    EXPECT_EQ(folder.wstring(), window_->InstallFolder());
    EXPECT_EQ(2, window_->CurrentPage());
}

}  // namespace

namespace {

// Each page sets the window's background and title area on entry; the progress animation runs
// only on the progress page; the package's own finishing delays replace the defaults.
TEST_F(MainWindow, PageEntryEffectsAndThePackagesFinishingDelays) {
    Open();
    SkinControl* background = Control(L"winCtn");
    auto* title = static_cast<SkinTabLayout*>(Control(L"titleTabLt"));
    auto* animation = static_cast<CSequenceLabelUI*>(Control(L"progressAnLb"));
    Click(L"customeBtn");
    EXPECT_EQ(L"res\\mainWnd\\bg2.png", background->GetBkImage());
    EXPECT_EQ(1, title->GetCurSel());
    Click(L"backBtn");
    EXPECT_EQ(L"res\\mainWnd\\bg1.png", background->GetBkImage());
    EXPECT_EQ(1, title->GetCurSel());

    StartOneClick();
    EXPECT_EQ(L"res\\mainWnd\\bg3.png", background->GetBkImage());
    EXPECT_TRUE(animation->IsRunning());

    Notice(IST_CODE_TOPSHOW, 0);
    Notice(IST_CODE_FINISHCLOSE, 5000);
    Notice(INSTALL_SUCCESS, 0);
    EXPECT_EQ(L"res\\mainWnd\\bg4.png", background->GetBkImage());
    EXPECT_EQ(2, title->GetCurSel());
    EXPECT_FALSE(animation->IsRunning());
    EXPECT_TRUE(Control(L"titleGrpCtn")->IsVisible());
    // A top-show delay of 0 starts no timer; the close timer takes the package's delay.
    EXPECT_FALSE(window_->GetManager().HasTimer(window_->GetRoot(), kTimerTopShow));
    EXPECT_EQ(5000u, window_->GetManager().TimerInterval(window_->GetRoot(), kTimerFinishClose).value_or(0));
    ASSERT_TRUE(framework::offscreen::FireTimer(window_.get(), window_->GetRoot(), kTimerFinishClose));
    Pump();
    EXPECT_FALSE(Alive());
}

}  // namespace
