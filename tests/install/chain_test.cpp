// The orchestrator end to end, without a window: download → uninstall → install, with the
// events collected in order. The downloads come from a stand-in that copies the demo package
// (fast, no network) and, in one test, from the real demo-server over loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "config/installer_config.h"
#include "download/curl_downloader.h"
#include "download/mt_curl_downloader.h"
#include "download/win_downloader.h"
#include "install/download_installer.h"
#include "tests/install/event_log.h"
#include "tests/install/package_fixture.h"
#include "tests/support/config_guard.h"
#include "tests/support/demo_server_process.h"
#include "tests/support/other_user.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "utils/folders.h"
#include "utils/process.h"
#include "utils/text.h"

namespace fs = std::filesystem;
using fixture::Wide;

namespace {

// Delivers the demo package to the package path the way a downloader does: 1001, the file
// written in a few pieces with 1002 after each, then 1003 (or 1004 when told to fail).
class CopyDownloader : public CDownloader {
public:
    CopyDownloader(DownloadCallback callback, std::wstring path, bool fail, std::atomic<int>& starts)
        : callback_(std::move(callback)), path_(std::move(path)), fail_(fail), starts_(starts) {}
    ~CopyDownloader() override {
        if (worker_.joinable()) worker_.join();
    }
    void Start() override {
        ++starts_;
        if (worker_.joinable()) worker_.join();
        worker_ = std::thread([this] { Run(); });
    }

private:
    void Run() {
        callback_(DL_CODE_START, 1.0, L"");
        const std::string bytes = testsupport::ReadFile(fixture::DemoPackage());
        std::ofstream out(fs::path(std::string(path_.begin(), path_.end())),
                          std::ios::binary | std::ios::trunc);
        const std::size_t piece = bytes.size() / 4 + 1;
        for (std::size_t done = 0; done < bytes.size();) {
            const std::size_t n = std::min(piece, bytes.size() - done);
            out.write(bytes.data() + done, static_cast<std::streamsize>(n));
            done += n;
            callback_(DL_CODE_PROGRESS, static_cast<double>(done) / bytes.size(), L"");
            if (fail_) break;
        }
        out.close();
        if (fail_) {
            callback_(DL_CODE_FAIL, 28, L"");
            return;
        }
        callback_(DL_CODE_SUCCESS, 0, L"");
    }

    DownloadCallback callback_;
    std::wstring path_;
    bool fail_;
    std::atomic<int>& starts_;
    std::thread worker_;
};

class Chain : public testing::Test {
protected:
    void SetUp() override {
        Config().InstCmd = L"-demo-delay=5";
        Config().InsNew = false;
        work_ = testsupport::MakeTempDir("chain");
        folder_ = work_ / "apps" / "Scrivex";
        oldFolder_ = work_ / "old" / "Scrivex";
        // The faces' folder check has made the folder's parent before any start.
        fs::create_directories(folder_.parent_path());
        // The folder must exist before the first progress report (or, for a download too fast
        // to report progress, before its success).
        log_.SetObserver([this](const Event& e) {
            if ((e.code == DL_CODE_PROGRESS || e.code == DL_CODE_SUCCESS) && !sawProgress_) {
                sawProgress_ = true;
                folderBeforeProgress_ = fs::is_directory(folder_);
            }
        });
    }

    std::unique_ptr<CDownloadInstaller> Make(const fs::path& oldUninstaller, bool failDownload = false) {
        auto orchestrator = std::make_unique<CDownloadInstaller>(log_.Callback());
        failDownload_ = failDownload;
        orchestrator->SetDownloaderFactory(
            [this](int32_t, DownloadCallback callback, const std::wstring&, const std::wstring& path) {
                downloadTargets_.push_back(path);
                return std::make_unique<CopyDownloader>(std::move(callback), path, failDownload_.load(),
                                                        downloadStarts_);
            });
        orchestrator->Set(L"http://127.0.0.1:9/software/430", {.installFolder = Wide(folder_),
                                                               .quickLaunch = false,
                                                               .installLanguage = L"zh-CN",
                                                               .oldUninstaller = Wide(oldUninstaller)});
        return orchestrator;
    }

    // An earlier installation with the demo uninstaller as its "uninst.ep".
    fs::path PlaceOldInstallation() {
        testsupport::WriteFile(oldFolder_ / "Scrivex.exe", "old product");
        fs::copy_file(fixture::DemoUninstaller(), oldFolder_ / "uninst.ep");
        return oldFolder_ / "uninst.ep";
    }

    // Where the package is downloaded: the staging folder beside the install folder.
    fs::path Staging() const { return folder_.parent_path() / ".Scrivex.download"; }
    fs::path PackageFile() const { return Staging() / "__Package_Scrivex.exe"; }

    testsupport::ConfigGuard config_;
    EventLog log_;
    std::atomic<int> downloadStarts_{0};
    std::atomic<bool> failDownload_{false};
    std::vector<std::wstring> downloadTargets_;  // one per downloader made
    bool sawProgress_ = false, folderBeforeProgress_ = false;
    fs::path work_, folder_, oldFolder_;
};

const std::vector<int32_t> kInstallTail = {DL_CODE_START,         DL_CODE_PROGRESS,   DL_CODE_SUCCESS,
                                           IST_CODE_START,        IST_CODE_PROGRESS,  IST_CODE_INSTPATH,
                                           IST_CODE_EXEPATH,      IST_CODE_UNINSTEXE, IST_CODE_UNINSTEP,
                                           IST_CODE_STARTUPSTYLE, IST_CODE_PROGRESS,  INSTALL_SUCCESS};

TEST_F(Chain, FreshInstallDownloadsThenRunsThePackage) {
    auto orchestrator = Make({});
    orchestrator->Start();
    ASSERT_TRUE(log_.WaitForAny({INSTALL_SUCCESS, IST_CODE_FAIL, DL_CODE_FAIL}));
    EXPECT_EQ(orchestrator->PackagePath(), Wide(PackageFile()));
    orchestrator.reset();
    EXPECT_EQ(log_.CodesWithoutRepeats(), kInstallTail);
    EXPECT_TRUE(sawProgress_ && folderBeforeProgress_);
    EXPECT_FALSE(fs::exists(PackageFile()));  // deleted after 2003, and its staging folder with it
    EXPECT_FALSE(fs::exists(Staging()));
    EXPECT_TRUE(fs::exists(folder_ / "Scrivex.exe"));
    // The options reached the package.
    const std::string received = testsupport::ReadFile(folder_ / "package-args.txt");
    EXPECT_NE(received.find("-dsc=true\n-ssc=false\n-inslang=zh-CN\n-demo-delay=5\n"), std::string::npos)
        << received;
}

// The package is downloaded and verified before the previous installation is removed, and it
// lies where the old uninstaller cannot reach it: here the old installation is the install
// folder itself, which the uninstaller removes whole.
TEST_F(Chain, PreviousInstallationIsRemovedAfterTheDownload) {
    oldFolder_ = folder_;
    const fs::path oldUninstaller = PlaceOldInstallation();
    auto orchestrator = Make(oldUninstaller);
    orchestrator->Start();
    ASSERT_TRUE(
        log_.WaitForAny({INSTALL_SUCCESS, IST_CODE_FAIL, DL_CODE_FAIL, UNIST_CODE_FAIL, UNIST_CODE_ERROR}));
    orchestrator.reset();
    std::vector<int32_t> expected = {DL_CODE_START, DL_CODE_PROGRESS, DL_CODE_SUCCESS, UNIST_CODE_PROGRESS,
                                     UNIST_CODE_SUCCESS};
    expected.insert(expected.end(), kInstallTail.begin() + 3, kInstallTail.end());
    EXPECT_EQ(log_.CodesWithoutRepeats(), expected);
    EXPECT_EQ(testsupport::ReadFile(folder_ / "Scrivex.exe"), testsupport::ReadFile(fixture::DemoPackage()));
    EXPECT_FALSE(fs::exists(Staging()));
    EXPECT_FALSE(fs::exists(CDownloadInstaller::TemporaryUninstallerPath()));  // gone after use
    EXPECT_NE(CDownloadInstaller::TemporaryUninstallerPath().find(
                  L"/~OrvaneTemp.92482B06FB471E17/Scrivex_un_asa.exe"),
              std::wstring::npos);
}

// A failed download leaves the previous installation as it was: its uninstaller never runs.
TEST_F(Chain, FailedDownloadLeavesThePreviousInstallationAlone) {
    oldFolder_ = folder_;
    const fs::path oldUninstaller = PlaceOldInstallation();
    auto orchestrator = Make(oldUninstaller, /*failDownload=*/true);
    orchestrator->Start();
    ASSERT_TRUE(log_.WaitFor(DL_CODE_FAIL));
    orchestrator.reset();
    EXPECT_EQ(log_.CodesWithoutRepeats(),
              (std::vector<int32_t>{DL_CODE_START, DL_CODE_PROGRESS, DL_CODE_FAIL}));
    EXPECT_EQ(testsupport::ReadFile(folder_ / "Scrivex.exe"), "old product");
    EXPECT_TRUE(fs::exists(oldUninstaller));
    EXPECT_FALSE(fs::exists(PackageFile()));
}

// The staging folder is the private temporary folder when the one beside the install folder
// would lie inside the old installation (its uninstaller may remove all of it), or is not ours.
TEST_F(Chain, StagingFolderOutsideTheOldInstallationAndOurOwn) {
    const std::wstring temporary = Utils::GetTempFolder();
    ASSERT_FALSE(temporary.empty());
    const fs::path inside = oldFolder_ / "sub" / "Scrivex";
    fs::create_directories(inside.parent_path());
    EXPECT_EQ(CDownloadInstaller::StagingFolderFor(Wide(inside), Wide(oldFolder_)), temporary);
    EXPECT_EQ(CDownloadInstaller::StagingFolderFor(Wide(inside), L""),
              Wide(inside.parent_path() / ".Scrivex.download"));
    EXPECT_EQ(fs::status(inside.parent_path() / ".Scrivex.download").permissions(), fs::perms::owner_all);
    // A link planted where the staging folder goes is not followed.
    fs::create_symlink(work_, folder_.parent_path() / ".Scrivex.download");
    EXPECT_EQ(CDownloadInstaller::StagingFolderFor(Wide(folder_), L""), temporary);
}

TEST_F(Chain, FailedUninstallStopsTheChain) {
    const fs::path oldUninstaller = PlaceOldInstallation();
    for (const char* switches : {"error=Scrivex 正在运行", "fail"}) {
        log_.Clear();
        testsupport::ScopedEnv env("SCRIVEX_DEMO_UNINSTALLER", switches);
        auto orchestrator = Make(oldUninstaller);
        orchestrator->Start();
        ASSERT_TRUE(log_.WaitFor(UNIST_CODE_ERROR));
        orchestrator.reset();  // the uninstall run has ended: nothing more can follow
        EXPECT_EQ(log_.CodesWithoutRepeats(),
                  (std::vector<int32_t>{DL_CODE_START, DL_CODE_PROGRESS, DL_CODE_SUCCESS, UNIST_CODE_PROGRESS,
                                        UNIST_CODE_ERROR}));
        EXPECT_FALSE(fs::exists(PackageFile()));
    }
    EXPECT_TRUE(fs::exists(oldFolder_ / "Scrivex.exe"));
}

// Without a fresh copy of the old uninstaller nothing runs: not a copy an earlier run left
// behind, not the package. The old installation stays as it was.
TEST_F(Chain, UninstallerThatCannotBeCopiedRunsNothing) {
    const fs::path oldUninstaller = PlaceOldInstallation();
    const auto leaveStaleCopyAndBlockTheCopy = [] {
        const fs::path aside(Utils::ToFsPath(CDownloadInstaller::TemporaryUninstallerPath()));
        fs::copy_file(fixture::DemoUninstaller(), aside, fs::copy_options::overwrite_existing);
        testsupport::WriteFile(fs::path(aside.string() + ".copy") / "in-the-way", "x");
        return aside;
    };
    struct Case {
        const char* what;
        bool noTemporaryFolder;
        std::wstring reason;
    } cases[] = {
        {"no private temporary folder", true,
         L"the old uninstaller could not be copied: no private temporary folder"},
        {"the copy cannot be written", false, L"the old uninstaller could not be copied: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_.Clear();
        fs::path aside;
        std::optional<testsupport::ScopedEnv> env;
        if (c.noTemporaryFolder) {
            testsupport::WriteFile(work_ / "not-a-folder", "x");
            env.emplace("TMPDIR", (work_ / "not-a-folder").string());
            ASSERT_EQ(CDownloadInstaller::TemporaryUninstallerPath(), L"");
        } else {
            aside = leaveStaleCopyAndBlockTheCopy();
        }
        auto orchestrator = Make(oldUninstaller);
        orchestrator->Start();
        ASSERT_TRUE(log_.WaitFor(UNIST_CODE_FAIL));
        orchestrator.reset();
        const Event failure = log_.Events().back();
        EXPECT_EQ(failure.code, UNIST_CODE_FAIL);
        EXPECT_EQ(failure.value, 1);
        EXPECT_EQ(failure.text.rfind(c.reason, 0), 0u) << Utils::ToNarrow(failure.text, Utils::kCodePageUtf8);
        EXPECT_EQ(log_.CodesWithoutRepeats(),
                  (std::vector<int32_t>{DL_CODE_START, DL_CODE_PROGRESS, DL_CODE_SUCCESS, UNIST_CODE_FAIL}));
        EXPECT_TRUE(fs::exists(oldFolder_ / "Scrivex.exe"));
        EXPECT_FALSE(fs::exists(PackageFile()));
        if (!aside.empty()) {
            EXPECT_FALSE(fs::exists(aside));  // the earlier run's copy is removed, never run
            fs::remove_all(aside.string() + ".copy");
        }
    }
}

TEST_F(Chain, MissingOldUninstallerGoesStraightToThePackage) {
    auto orchestrator = Make(oldFolder_ / "uninst.ep");
    orchestrator->Start();
    ASSERT_TRUE(log_.WaitForAny({INSTALL_SUCCESS, IST_CODE_FAIL, DL_CODE_FAIL}));
    orchestrator.reset();
    EXPECT_EQ(log_.CodesWithoutRepeats(), kInstallTail);
}

TEST_F(Chain, FailuresDeleteThePackageFilesIncludingTheRememberedOne) {
    // A failed download in one folder: its package file is deleted and remembered.
    const fs::path firstFolder = folder_;
    {
        auto orchestrator = Make({}, /*failDownload=*/true);
        orchestrator->Start();
        ASSERT_TRUE(log_.WaitFor(DL_CODE_FAIL));
    }
    EXPECT_FALSE(fs::exists(PackageFile()));
    const fs::path stale = PackageFile();
    testsupport::WriteFile(stale, "left behind");

    // A failed installation in another folder deletes its own package and the remembered one.
    log_.Clear();
    folder_ = work_ / "second" / "Scrivex";
    fs::create_directories(folder_.parent_path());
    Config().InstCmd = L"-demo-delay=5 -demo-error=空间不足";
    {
        auto orchestrator = Make({});
        orchestrator->Start();
        ASSERT_TRUE(log_.WaitFor(IST_CODE_FAIL));
    }
    EXPECT_EQ(log_.Events().back(), (Event{IST_CODE_FAIL, 1000, L"空间不足"}));
    EXPECT_FALSE(fs::exists(PackageFile()));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(stale.parent_path()));  // the emptied staging folder goes too
}

TEST_F(Chain, RetryReusesTheWorkersUnlessTheFolderChanged) {
    auto orchestrator = Make({}, /*failDownload=*/true);
    orchestrator->Start();
    ASSERT_TRUE(log_.WaitFor(DL_CODE_FAIL));
    log_.Clear();
    orchestrator->Start();  // the same folder: the same downloader again
    ASSERT_TRUE(log_.WaitFor(DL_CODE_FAIL));
    EXPECT_EQ(downloadTargets_.size(), 1u);

    // Another folder: new workers that fetch and run the package there, and what the first
    // folder's download kept for a later run goes.
    log_.Clear();
    failDownload_ = false;
    const fs::path first = Staging();
    const std::vector<std::string> kept = {"__Package_Scrivex.exe.part", "__Package_Scrivex.exe_0",
                                           "__Package_Scrivex.exe_1", "__Package_Scrivex.exe.resume"};
    for (const std::string& name : kept) testsupport::WriteFile(first / name, "kept");
    folder_ = work_ / "elsewhere" / "Scrivex";
    fs::create_directories(folder_.parent_path());
    orchestrator->Set(L"http://127.0.0.1:9/software/430",
                      {.installFolder = Wide(folder_), .quickLaunch = false});
    orchestrator->Start();
    ASSERT_TRUE(log_.WaitForAny({INSTALL_SUCCESS, IST_CODE_FAIL, DL_CODE_FAIL}));
    orchestrator.reset();
    EXPECT_EQ(log_.Codes().back(), INSTALL_SUCCESS);
    ASSERT_EQ(downloadTargets_.size(), 2u);
    EXPECT_EQ(downloadTargets_[1], Wide(PackageFile()));
    EXPECT_TRUE(fs::exists(folder_ / "Scrivex.exe"));
    EXPECT_FALSE(fs::exists(PackageFile()));
    EXPECT_FALSE(fs::exists(first / "__Package_Scrivex.exe"));
    for (const std::string& name : kept) EXPECT_FALSE(fs::exists(first / name)) << name;
    EXPECT_FALSE(fs::exists(first));
}

TEST_F(Chain, InsNewWaitsForTheRunningProductBeforeUninstalling) {
    const fs::path oldUninstaller = PlaceOldInstallation();
    // The old installation's product runs: the demo product, held running until the file
    // "let-go" appears.
    const fs::path product = oldFolder_ / "Scrivex.exe";
    const fs::path letGo = work_ / "let-go";
    fs::copy_file(fixture::DemoPackage(), product, fs::copy_options::overwrite_existing);
    Utils::ChildProcess running;
    running.CreatePipes();
    running.Launch(L"\"" + Wide(product) + L"\" -run-ms=120000 -run-until=\"" + Wide(letGo) + L"\"");
    // However the test ends, the product goes (it is reaped with `running`).
    struct LetGoAtExit {
        fs::path file;
        ~LetGoAtExit() { testsupport::WriteFile(file, ""); }
    } letGoAtExit{letGo};
    // It is running once it has noted its start.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return fs::exists(product.parent_path() / "product-runs.log"); },
                                       std::chrono::seconds(30)));
    ASSERT_NE(FindRunningProcess(L"Scrivex.exe", {Wide(oldFolder_)}), 0u);

    // The orchestrator copies the old uninstaller aside, after the download, just before it
    // looks for the product: once the copy is there the product is let go. The uninstaller may
    // start only after that.
    const std::wstring asideWide = CDownloadInstaller::TemporaryUninstallerPath();
    const fs::path aside(std::string(asideWide.begin(), asideWide.end()));
    fs::remove(aside);
    std::atomic<bool> letGone{false};
    std::thread releaser([&] {
        testsupport::WaitUntil([&] { return fs::exists(aside); }, std::chrono::seconds(60));
        letGone = true;
        testsupport::WriteFile(letGo, "");
    });
    bool productGoneAtUninstall = false;
    log_.SetObserver([&](const Event& e) {
        if (e.code != UNIST_CODE_PROGRESS || e.value != 0) return;
        std::error_code gone;
        (void)fs::read_symlink("/proc/" + std::to_string(running.Pid()) + "/exe", gone);
        productGoneAtUninstall = letGone && gone;
    });
    Config().InsNew = true;
    auto orchestrator = Make(oldUninstaller);
    orchestrator->Start();
    ASSERT_TRUE(log_.WaitForAny({INSTALL_SUCCESS, IST_CODE_FAIL, DL_CODE_FAIL, UNIST_CODE_ERROR}));
    releaser.join();
    orchestrator.reset();
    EXPECT_TRUE(productGoneAtUninstall) << "the uninstaller started while the product was running";
    EXPECT_EQ(log_.Codes().front(), DL_CODE_START);
    EXPECT_EQ(log_.Codes().back(), INSTALL_SUCCESS);
}

// A product that does not end is waited for only so long: the uninstall step then fails and
// nothing of the old installation is touched.
TEST_F(Chain, InsNewGivesUpOnAProductThatKeepsRunning) {
    const fs::path oldUninstaller = PlaceOldInstallation();
    const fs::path product = oldFolder_ / "Scrivex.exe";
    fs::copy_file(fixture::DemoPackage(), product, fs::copy_options::overwrite_existing);
    Utils::ChildProcess running;
    running.CreatePipes();
    running.Launch(L"\"" + Wide(product) + L"\" -run-ms=120000 -run-until=\"" + Wide(work_ / "let-go") +
                   L"\"");
    struct LetGoAtExit {
        fs::path file;
        ~LetGoAtExit() { testsupport::WriteFile(file, ""); }
    } letGoAtExit{work_ / "let-go"};
    ASSERT_TRUE(
        testsupport::WaitUntil([&] { return FindRunningProcess(L"Scrivex.exe", {Wide(oldFolder_)}) != 0; },
                               std::chrono::seconds(30)));
    Config().InsNew = true;
    auto orchestrator = Make(oldUninstaller);
    orchestrator->SetProductExitWaitLimit(std::chrono::milliseconds(300));
    orchestrator->Start();
    ASSERT_TRUE(
        log_.WaitForAny({INSTALL_SUCCESS, IST_CODE_FAIL, DL_CODE_FAIL, UNIST_CODE_FAIL, UNIST_CODE_ERROR}));
    orchestrator.reset();
    EXPECT_EQ(log_.Events().back(), (Event{UNIST_CODE_FAIL, 2, L"Scrivex.exe is still running"}));
    EXPECT_TRUE(fs::exists(oldUninstaller));
    EXPECT_FALSE(fs::exists(PackageFile()));
}

// Only the product decides: a program of that name run from the folders asked about, or, with
// no folder known, one of this user. A copy elsewhere, or another user's, decides nothing.
TEST(FindRunningProcess, OnlyTheProductInTheFoldersOrOursByName) {
    const fs::path base = testsupport::MakeTempDir("running");
    const fs::path folder = base / "Scrivex", elsewhere = base / "elsewhere";
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    const std::wstring name = L"scrivex-probe-" + std::to_wstring(getpid());
    const auto start = [&](const fs::path& where, const char* asUser) {
        const fs::path program = where / Utils::ToNarrow(name, Utils::kCodePageUtf8);
        fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
        const pid_t pid = fork();
        if (pid == 0) {
            if (asUser)
                execl("/usr/bin/setpriv", "setpriv", "--reuid", asUser, "--regid", asUser, "--clear-groups",
                      program.c_str(), "60", static_cast<char*>(nullptr));
            else
                execl(program.c_str(), "probe", "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    };
    const auto stop = [](pid_t pid) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    };
    EXPECT_EQ(FindRunningProcess(name), 0u);

    pid_t pid = start(folder, nullptr);
    ASSERT_TRUE(
        testsupport::WaitUntil([&] { return FindRunningProcess(name) != 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(FindRunningProcess(name, {L"", Wide(folder)}), static_cast<uint32_t>(pid));
    EXPECT_EQ(FindRunningProcess(name, {Wide(elsewhere)}), 0u);
    std::wstring upper = name;
    for (wchar_t& c : upper) c = towupper(c);
    EXPECT_EQ(FindRunningProcess(upper), 0u);  // the name is compared exactly
    stop(pid);

    pid = start(elsewhere, nullptr);
    ASSERT_TRUE(
        testsupport::WaitUntil([&] { return FindRunningProcess(name) != 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(FindRunningProcess(name, {Wide(folder)}), 0u);
    stop(pid);

    const testsupport::OtherUser other;
    if (!other.Exists()) GTEST_SKIP() << other.Why();
    // Their program lies where they can run it.
    const fs::path theirs = "/tmp/scrivex-probe-" + std::to_string(getpid());
    fs::create_directories(theirs);
    fs::permissions(theirs, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string uid = std::to_string(other.Uid());
    pid = start(theirs, uid.c_str());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return FindRunningProcess(name, {Wide(theirs)}) != 0; },
                                       std::chrono::seconds(10)));
    EXPECT_EQ(FindRunningProcess(name), 0u);  // their program with our product's name
    stop(pid);
    fs::remove_all(theirs);
}

TEST(CreateDownloader, TypeChoosesTheImplementation) {
    const std::wstring path = Wide(testsupport::MakeTempDir("types") / "__Package_Scrivex.exe");
    for (int32_t type : {0, 1, 4, -1}) {
        auto downloader = CreateDownloader(
            type, [](int32_t, double, const std::wstring&) {}, L"http://127.0.0.1:9/", path);
        EXPECT_NE(dynamic_cast<CCurlDownloader*>(downloader.get()), nullptr) << type;
    }
    auto system = CreateDownloader(
        2, [](int32_t, double, const std::wstring&) {}, L"http://127.0.0.1:9/", path);
    EXPECT_NE(dynamic_cast<CWinDownloader*>(system.get()), nullptr);
    auto multi = CreateDownloader(
        3, [](int32_t, double, const std::wstring&) {}, L"http://127.0.0.1:9/", path);
    EXPECT_NE(dynamic_cast<CMTCurlDownloader*>(multi.get()), nullptr);
}

// The real thing: the package resolved and fetched from demo-server over loopback by the
// single-stream downloader, then the old installation removed.
TEST_F(Chain, WholeChainAgainstDemoServer) {
    ASSERT_TRUE(fs::exists(SCRIVEX_DEMO_SERVER)) << "build the demo-server target";
    testsupport::DemoServerProcess server(SCRIVEX_DEMO_SERVER,
                                          {"--package", fixture::DemoPackage().string()});
    const std::string base = server.BaseUrl();
    ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << "demo-server did not start: " << base;

    const fs::path oldUninstaller = PlaceOldInstallation();
    Config().DownloadType = 1;
    {
        CDownloadInstaller orchestrator(log_.Callback());
        orchestrator.Set(Wide(base + "/software/430"), {.installFolder = Wide(folder_),
                                                        .consoleUserAdmin = false,
                                                        .oldUninstaller = Wide(oldUninstaller)});
        orchestrator.Start();
        ASSERT_TRUE(
            log_.WaitForAny({INSTALL_SUCCESS, IST_CODE_FAIL, DL_CODE_FAIL, UNIST_CODE_FAIL, UNIST_CODE_ERROR},
                            std::chrono::seconds(120)));
    }
    server.Stop();

    const std::vector<int32_t> codes = log_.CodesWithoutRepeats();
    ASSERT_GE(codes.size(), 4u);
    EXPECT_EQ(codes[0], DL_CODE_START);
    EXPECT_EQ(codes.back(), INSTALL_SUCCESS);
    const auto success = std::find(codes.begin(), codes.end(), DL_CODE_SUCCESS);
    const auto uninstall = std::find(codes.begin(), codes.end(), UNIST_CODE_PROGRESS);
    const auto uninstalled = std::find(codes.begin(), codes.end(), UNIST_CODE_SUCCESS);
    const auto installStart = std::find(codes.begin(), codes.end(), IST_CODE_START);
    EXPECT_TRUE(success < uninstall && uninstall < uninstalled && uninstalled < installStart);
    EXPECT_TRUE(sawProgress_ && folderBeforeProgress_);
    EXPECT_FALSE(fs::exists(PackageFile()));
    EXPECT_TRUE(fs::exists(folder_ / "Scrivex.exe"));
    EXPECT_FALSE(fs::exists(oldFolder_));
}

}  // namespace
