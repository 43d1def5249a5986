// The real installer in its unattended mode against demo-server and demo-package: an
// installation from start to finish, and every way the run can end, told by its exit code.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>

#include "platform/profile.h"
#include "platform/registry_store.h"
#include "platform/utf8.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/http_test_server.h"
#include "tests/support/other_user.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_certificates.h"

namespace e2e {
namespace {

// Reads one value of the product's registry key in the given user's store.
std::wstring RegistryValue(const UserEnvironment& user, const std::wstring& name) {
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", (user.root / "home/.config").string());
    uint32_t type = 0;
    std::wstring data;
    if (!platform::RegistryReadValue(L"Software\\OrvaneSoft\\Scrivex", name, type, data)) data = L"<missing>";
    return data;
}

void WriteRegistryValue(const UserEnvironment& user, const std::wstring& name, const std::wstring& value) {
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", (user.root / "home/.config").string());
    ASSERT_TRUE(platform::RegistryWriteValue(L"Software\\OrvaneSoft\\Scrivex", name, 1, value));
}

std::wstring Profile(const fs::path& file, const wchar_t* section, const wchar_t* key) {
    return platform::GetProfileString(section, key, L"<missing>", file.wstring());
}

// Positions of the texts in the collector's records, in order of appearance (npos if absent).
std::vector<std::size_t> Positions(const std::string& records, const std::vector<std::string>& texts) {
    std::vector<std::size_t> positions;
    for (const std::string& text : texts) positions.push_back(records.find(text));
    return positions;
}

class Unattended : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::MakeTempDir("unattended");
        user_ = std::make_unique<UserEnvironment>(dir_ / "user");
    }

    void StartServer(const std::vector<std::string>& extraArgs = {}) {
        server_ = std::make_unique<DemoServer>(dir_ / "server", extraArgs);
        ASSERT_TRUE(server_->Started()) << ReadText(dir_ / "server/demo-server.log");
        WriteInstaller(server_->Url() + "/software/430");
    }

    void WriteInstaller(const std::string& downloadUrl, const std::string& extra = "",
                        const std::string& folder = "installer") {
        installer_ = PrepareInstaller(dir_ / folder, "[Install]\nDownloadUrl=" + downloadUrl +
                                                         "\nAnalyticsUrl=" + (server_ ? server_->Url() : "") +
                                                         "/sa?project=pc\nIsCheckNet=false\n" + extra);
    }

    // Runs the installer with -silent=true and the arguments; returns its exit code.
    int Install(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {installer_.string(), "-silent=true"});
        const fs::path out = dir_ / ("run" + std::to_string(runs_++) + ".out");
        int code = RunToEnd(args, user_->Variables(), out);
        output_ = ReadText(out);
        errors_ = ReadText(fs::path(out.string() + ".err"));
        return code;
    }

    // The last line the run printed.
    std::string LastLine() const {
        std::string text = output_;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    }

    std::string Records() {
        // The collector appends what the installer sent at its exit; the file is written before
        // the collector answers, so it is complete once the installer has ended.
        return server_ ? ReadText(server_->RecordsFile()) : "";
    }

    fs::path dir_;
    std::unique_ptr<UserEnvironment> user_;
    std::unique_ptr<DemoServer> server_;
    fs::path installer_;
    std::string output_, errors_;
    int runs_ = 0;
};

TEST_F(Unattended, InstallsWritesRecordsAndSettingsAndReports) {
    StartServer();
    const fs::path target = dir_ / "target folder";
    ASSERT_EQ(0, Install({"-installdir=" + target.string()})) << output_ << errors_;

    EXPECT_NE(std::string::npos, output_.find("downloading")) << output_;
    EXPECT_NE(std::string::npos, output_.find("installing 100%")) << output_;
    EXPECT_NE(std::string::npos, output_.find("installed into " + target.string())) << output_;

    // The product, as the package installed it, and no package file left behind.
    EXPECT_TRUE(fs::exists(target / "Scrivex.exe"));
    EXPECT_TRUE(fs::exists(target / "uninst.ep"));
    EXPECT_FALSE(fs::exists(dir_ / ".target folder.download"));  // the staging folder, package and all

    EXPECT_EQ(target.wstring(), RegistryValue(*user_, L"InstallPath"));
    EXPECT_EQ((target / "uninst.ep").wstring(), RegistryValue(*user_, L"UnInstallEp"));

    const fs::path setIni = target / "set.ini";
    EXPECT_EQ(L"scrivex-installer", Profile(setIni, L"Install", L"APPStore"));
    EXPECT_EQ(L"Scrivex", Profile(setIni, L"Install", L"AppName"));
    EXPECT_TRUE(std::regex_match(Profile(setIni, L"Install", L"DeviceID"), std::wregex(L"[0-9A-Fa-f]{32}")));
    const fs::path telemetryIni = user_->AppData() / "OrvaneData/Scrivex/OVTelemetry.ini";
    EXPECT_EQ(telemetryIni.lexically_normal().wstring(),
              fs::path(Profile(setIni, L"Install", L"OVTelemetryIni")).lexically_normal().wstring());
    EXPECT_TRUE(std::regex_match(Profile(telemetryIni, L"Init", L"UpdateTime"),
                                 std::wregex(L"\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}")));

    // The funnel in the order it happened; no click, since nobody clicked.
    const std::string records = Records();
    auto at = Positions(records, {"安装中", "下载器启动", "开始下载大包", "大包下载完毕", "安装成功"});
    for (std::size_t i = 0; i < at.size(); ++i) ASSERT_NE(std::string::npos, at[i]) << i << "\n" << records;
    for (std::size_t i = 1; i < at.size(); ++i) EXPECT_LT(at[i - 1], at[i]) << records;
    EXPECT_EQ(std::string::npos, records.find("立即安装"));
}

TEST_F(Unattended, ReinstallsOverAPreviousInstallationAfterItsUninstaller) {
    StartServer();
    const fs::path target = dir_ / "target";
    ASSERT_EQ(0, Install({"-installdir=" + target.string()})) << output_ << errors_;
    // The second run finds the first one in the registry and removes it before installing.
    ASSERT_EQ(0, Install({"-installdir=" + target.string()})) << output_ << errors_;
    EXPECT_NE(std::string::npos, output_.find("previous installation: " + target.string())) << output_;
    EXPECT_NE(std::string::npos, output_.find("removing the previous installation")) << output_;
    EXPECT_TRUE(fs::exists(target / "Scrivex.exe"));
}

TEST_F(Unattended, DefaultFolderWithoutInstallDir) {
    StartServer();
    ASSERT_EQ(0, Install()) << output_ << errors_;
    const std::wstring folder = RegistryValue(*user_, L"InstallPath");
    ASSERT_NE(L"<missing>", folder);
    EXPECT_TRUE(fs::exists(fs::path(folder) / "Scrivex.exe"));
    EXPECT_EQ(L"Scrivex", fs::path(folder).filename().wstring());
}

TEST_F(Unattended, FailedInstallationExitsWith2) {
    StartServer();
    const fs::path target = dir_ / "target";
    EXPECT_EQ(2, Install({"-installdir=" + target.string(), "-instcmd=-demo-fail=0.8"}))
        << output_ << errors_;
    EXPECT_NE(std::string::npos, output_.find("failed:")) << output_;
    EXPECT_EQ(L"<missing>", RegistryValue(*user_, L"InstallPath"));
    EXPECT_FALSE(fs::exists(dir_ / ".target.download"));
    EXPECT_NE(std::string::npos, Records().find("安装失败原因"));
}

TEST_F(Unattended, FailedDownloadExitsWith1) {
    StartServer();
    WriteInstaller(server_->Url() + "/no-such-software");
    const fs::path target = dir_ / "target";
    EXPECT_EQ(1, Install({"-installdir=" + target.string()})) << output_ << errors_;
    EXPECT_EQ(0u, LastLine().rfind("failed: the download failed: ", 0)) << output_;
    EXPECT_NE(std::string::npos, LastLine().find(server_->Url() + "/no-such-software")) << output_;
    EXPECT_FALSE(fs::exists(target / "Scrivex.exe"));
    EXPECT_NE(std::string::npos, Records().find("下载失败原因"));
}

// The system-style download checks the package against the MD5 of its final address too: a
// server that sends other bytes gets nothing run.
TEST_F(Unattended, SystemDownloadOfOtherBytesThanTheDigestSaysExitsWith1) {
    StartServer({"--md5", std::string(32, '0')});
    const fs::path target = dir_ / "target";
    EXPECT_EQ(1, Install({"-installdir=" + target.string(), "-downloadtype=2"})) << output_ << errors_;
    EXPECT_EQ(0u, LastLine().rfind("failed: the download failed: MD5 mismatch: ", 0)) << output_;
    EXPECT_FALSE(fs::exists(target / "Scrivex.exe"));
    EXPECT_FALSE(fs::exists(dir_ / ".target.download"));
}

// Under a file-size limit the package cannot be written: the run fails as on a full disk
// instead of being killed by the limit's signal, and leaves nothing behind.
TEST_F(Unattended, FileSizeLimitFailsTheDownloadLikeAFullDisk) {
    StartServer();
    const fs::path target = dir_ / "target";
    // 2048 blocks: 1 MiB in the shell's 512-byte blocks (2 MiB where blocks are 1 KiB), below
    // the demo package's size.
    const std::string script = "ulimit -f 2048 || exit 99; exec '" + installer_.string() +
                               "' -silent=true '-installdir=" + target.string() + "'";
    const fs::path out = dir_ / "fsize.out";
    const int code = RunToEnd({"/bin/sh", "-c", script}, user_->Variables(), out);
    ASSERT_NE(99, code) << "the shell cannot set a file-size limit";
    EXPECT_EQ(1, code) << ReadText(out);
    EXPECT_NE(std::string::npos, ReadText(out).find("failed: the download failed: disk full ("))
        << ReadText(out);
    std::vector<std::string> left;
    if (fs::exists(target))
        for (const auto& entry : fs::directory_iterator(target))
            left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_F(Unattended, FailingUninstallerExitsWith3) {
    StartServer();
    // A previous installation whose uninstaller reports failure.
    const fs::path old = dir_ / "old";
    fs::create_directories(old);
    {
        std::ofstream script(old / "uninst.ep");
        script << "#!/bin/sh\necho 'Progress=0.5'\necho 'State=Fail'\n";
    }
    fs::permissions(old / "uninst.ep", fs::perms::owner_all);
    WriteRegistryValue(*user_, L"InstallPath", old.wstring());
    WriteRegistryValue(*user_, L"UnInstallEp", (old / "uninst.ep").wstring());

    EXPECT_EQ(3, Install({"-installdir=" + old.string()})) << output_ << errors_;
    EXPECT_EQ(LastLine(), "failed: the previous installation could not be removed: 安装包卸载失败")
        << output_;
    EXPECT_FALSE(fs::exists(old / "Scrivex.exe"));
}

TEST_F(Unattended, RefusalsExitWith4) {
    StartServer();
    // A file where a folder should be created.
    std::ofstream(dir_ / "plain-file") << "x";
    EXPECT_EQ(4, Install({"-installdir=" + (dir_ / "plain-file/sub").string()})) << output_;
    EXPECT_NE(std::string::npos, output_.find("refused: invalid folder")) << output_;

    // The product running from the folder the install would go to.
    const fs::path productDir = dir_ / "t1";
    fs::create_directories(productDir);
    fs::copy_file(BinFolder() / "demo-package", productDir / "Scrivex.exe");
    Child product({(productDir / "Scrivex.exe").string(), "-run-ms=120000"}, user_->Variables(),
                  dir_ / "product.out", dir_ / "product.err");
    ASSERT_TRUE(
        WaitUntil([&] { return fs::exists(productDir / "product-runs.log"); }, std::chrono::seconds(10)));
    EXPECT_EQ(4, Install({"-installdir=" + (dir_ / "t1").string()})) << output_;
    EXPECT_NE(std::string::npos, output_.find("refused: Scrivex is running")) << output_;
    // The new-install mode does not look for running copies.
    EXPECT_EQ(0, Install({"-installdir=" + (dir_ / "t2").string(), "-insnew=true"})) << output_ << errors_;
    product.Kill();
}

TEST_F(Unattended, LowDiskSpaceExitsWith4) {
    StartServer();
    // A 1 MiB file system of our own, in a private mount namespace.
    const fs::path small = dir_ / "small";
    fs::create_directories(small);
    const std::string script = "mount -t tmpfs -o size=1m none '" + small.string() + "' || exit 99; exec '" +
                               installer_.string() +
                               "' -silent=true '-installdir=" + (small / "target").string() + "'";
    const fs::path out = dir_ / "lowdisk.out";
    int code = RunToEnd({"/usr/bin/unshare", "-r", "-m", "/bin/sh", "-c", script}, user_->Variables(), out);
    if (code == 99 || code == 127 || code == 1) {
        if (ReadText(out).find("refused") == std::string::npos) GTEST_SKIP() << "no private mounts here";
    }
    // Without root the namespace maps no one else: the system's folders above the test folder
    // then belong to an unknown owner, and the folder is refused before its space is measured.
    if (geteuid() != 0 && ReadText(out).find("refused: invalid folder") != std::string::npos)
        GTEST_SKIP() << "not root: folders above the test folder have no mapped owner in the namespace";
    EXPECT_EQ(4, code) << ReadText(out);
    EXPECT_NE(std::string::npos, ReadText(out).find("GiB free")) << ReadText(out);
}

TEST_F(Unattended, SettingsPathsHoldingAFifoOrADeviceDoNotHoldTheRun) {
    StartServer();
    const fs::path staging =
        user_->root / "localappdata/OVLocal/Scrivex.downloader/Scrivex.downloader_OVSStaging.txt";
    const fs::path trackLog = staging.parent_path() / "Scrivex.downloader_OVSLog.txt";
    const fs::path config = installer_.parent_path() / "OrvaneInstallerConfig.ini";
    struct Case {
        const char* name;
        std::function<void()> place;
        std::vector<std::string> args;  // what the configuration file would have said
    };
    const std::vector<Case> cases = {
        {"staging file as a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", staging); }, {}},
        {"staging file as a FIFO", [&] { ASSERT_EQ(0, mkfifo(staging.c_str(), 0600)); }, {}},
        {"tracker log as a FIFO", [&] { ASSERT_EQ(0, mkfifo(trackLog.c_str(), 0600)); }, {}},
        {"configuration file as a FIFO",
         [&] {
             fs::remove(config);
             ASSERT_EQ(0, mkfifo(config.c_str(), 0600));
         },
         {"-downloadurl=" + server_->Url() + "/software/430", "-ischecknet=false",
          "-isenableapptelemetry=false"}},
    };
    for (const Case& c : cases) {
        fs::create_directories(staging.parent_path());
        fs::remove(staging);
        fs::remove(trackLog);
        c.place();
        std::vector<std::string> args = c.args;
        // The new-install mode: a copy of the product that another run left going does not
        // refuse the install, which is not what these cases are about.
        args.push_back("-insnew=true");
        args.push_back("-installdir=" + (dir_ / "target").string());
        EXPECT_EQ(0, Install(args)) << c.name << "\n" << output_ << errors_;
        EXPECT_NE(std::string::npos, output_.find("installed into")) << c.name << "\n" << output_;
    }
}

TEST_F(Unattended, SecondInstanceExitsWithMinusOneAndDoesNothing) {
    StartServer();
    // The first installer stays busy in the package's slow steps.
    const fs::path first = dir_ / "first";
    Child running({installer_.string(), "-silent=true", "-installdir=" + first.string(),
                   "-instcmd=-demo-delay=400 -demo-steps=50"},
                  user_->Variables(), dir_ / "first.out", dir_ / "first.err");
    ASSERT_TRUE(
        WaitUntil([&] { return ReadText(dir_ / "first.out").find("installing") != std::string::npos; },
                  std::chrono::seconds(60)))
        << ReadText(dir_ / "first.out");
    const fs::path second = dir_ / "second";
    EXPECT_EQ(-1, Install({"-installdir=" + second.string()}));
    EXPECT_EQ("", output_);
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(running.Running());
}

TEST_F(Unattended, FoldersWithNonAsciiNamesAndBlanksEverywhere) {
    StartServer();
    struct Case {
        const char* what;
        std::string user;         // the root of HOME, XDG_*, APPDATA, LOCALAPPDATA and TMPDIR
        std::string installer;    // the installer's own folder
        std::string installDir;   // -installdir=, empty for the default folder
        std::string startIn;      // the folder the installer is started in
        std::string expectedDir;  // where it installs, below the test folder
    } cases[] = {
        {"é in -installdir", "u1", "installer", "é/Scrivex", "", "é/Scrivex"},
        {"安装 in -installdir", "u2", "installer", "安装/Scrivex", "", "安装/Scrivex"},
        {"a bare relative é", "u3", "installer", "é", "cwd3", "cwd3/é"},
        {"blanks and non-ASCII in every folder of the user and the installer's", "用户 é/my tmp",
         "安装 程序/my installer", "用户 é/安装 目录/Scrivex", "", "用户 é/安装 目录/Scrivex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        user_ = std::make_unique<UserEnvironment>(dir_ / c.user);
        WriteInstaller(server_->Url() + "/software/430", "", c.installer);
        std::vector<std::string> args;
        if (!c.installDir.empty()) {
            const bool relative = !c.startIn.empty();
            args.push_back("-installdir=" + (relative ? c.installDir : (dir_ / c.installDir).string()));
        }
        const fs::path expected = dir_ / c.expectedDir;
        // Twice: the second run finds the first in the records and starts its uninstaller
        // from a copy in TMPDIR.
        for (int run = 0; run < 2; ++run) {
            if (c.startIn.empty()) {
                ASSERT_EQ(0, Install(args)) << output_ << errors_;
            } else {
                fs::create_directories(dir_ / c.startIn);
                std::vector<std::string> shell = {"/bin/sh",
                                                  "-c",
                                                  "cd \"$0\" && exec \"$@\"",
                                                  (dir_ / c.startIn).string(),
                                                  installer_.string(),
                                                  "-silent=true"};
                shell.insert(shell.end(), args.begin(), args.end());
                const fs::path out = dir_ / ("relative" + std::to_string(run) + ".out");
                ASSERT_EQ(0, RunToEnd(shell, user_->Variables(), out)) << ReadText(out);
                output_ = ReadText(out);
            }
            EXPECT_NE(std::string::npos, output_.find("installed into " + expected.string())) << output_;
            EXPECT_TRUE(fs::exists(expected / "Scrivex.exe"));
            EXPECT_EQ(platform::Utf8ToWide(expected.string()), RegistryValue(*user_, L"InstallPath"));
        }
        EXPECT_NE(std::string::npos, output_.find("removing the previous installation")) << output_;
    }
}

TEST_F(Unattended, FolderWithAQuoteOrAControlCharacterIsRefusedBeforeAnyDownload) {
    StartServer();
    for (const std::string name : {"say \"hi\"", "line\nbreak", "tab\tbed", "bell\a"}) {
        SCOPED_TRACE(name);
        const fs::path target = dir_ / name / "Scrivex";
        EXPECT_EQ(4, Install({"-installdir=" + target.string()})) << output_ << errors_;
        // One line per message: the refusal is the last line, whole, its control character
        // written out.
        const std::string last = output_.substr(output_.rfind('\n', output_.size() - 2) + 1);
        EXPECT_EQ(0u, last.rfind("refused: invalid folder " + dir_.string(), 0)) << output_;
        EXPECT_FALSE(fs::exists(dir_ / name));
    }
    EXPECT_EQ(std::string::npos, Records().find("开始下载大包"));
}

// Run as root into a folder another user can change: that user could swap the checked package
// for a program of theirs before it starts, or plant a link where a part file is written. Such
// a folder is refused before anything is downloaded; a folder below a sticky one (as /tmp is)
// that holds our own entry is not.
TEST_F(Unattended, FoldersAnotherUserCouldChangeAreRefusedWhenRunAsRoot) {
    const testsupport::OtherUser other;
    if (!other.Exists()) GTEST_SKIP() << other.Why();
    StartServer();
    WriteInstaller(server_->Url() + "/software/430", "DownloadType=2\n");
    // A file only root may write, which a planted link points at.
    const fs::path rootOnly = dir_ / "root-only";
    testsupport::WriteFile(rootOnly, "root's own");
    fs::permissions(rootOnly, fs::perms::owner_read | fs::perms::owner_write);

    auto makeShared = [&](const fs::path& shared, mode_t mode, bool theirs) {
        fs::create_directories(shared);
        ASSERT_EQ(0, chmod(shared.c_str(), mode));
        if (theirs) {
            ASSERT_EQ(0, chown(shared.c_str(), other.Uid(), other.Gid()));
        }
    };
    auto plantTheirs = [&](const fs::path& target) {
        // Their program where the package will lie, and a link where its part file will.
        fs::create_directories(target);
        testsupport::WriteFile(target / "__Package_Scrivex.exe", "#!/bin/sh\ntouch \"$0.ran\"\n");
        fs::create_symlink(rootOnly, target / "__Package_Scrivex.exe.~dl");
        for (const fs::path& p :
             {target, target / "__Package_Scrivex.exe", target / "__Package_Scrivex.exe.~dl"})
            ASSERT_EQ(0, lchown(p.c_str(), other.Uid(), other.Gid()));
        ASSERT_EQ(0, chmod((target / "__Package_Scrivex.exe").c_str(), 0777));
    };
    struct Case {
        const char* what;
        mode_t sharedMode;
        bool sharedTheirs, plant;
        int exitCode;
    } cases[] = {
        {"their folder open to all", 0777, true, false, 4},
        {"their folder, closed to others", 0755, true, false, 4},
        {"root's folder open to all", 0777, false, false, 4},
        {"root's folder open to all, their files planted", 0777, false, true, 4},
        {"a sticky folder holding their Scrivex", 01777, false, true, 4},
        {"a sticky folder holding ours", 01777, false, false, 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path shared = dir_ / ("shared" + std::to_string(index++));
        makeShared(shared, c.sharedMode, c.sharedTheirs);
        const fs::path target = shared / "Scrivex";
        if (c.plant) plantTheirs(target);
        EXPECT_EQ(c.exitCode, Install({"-installdir=" + target.string()})) << output_ << errors_;
        if (c.exitCode == 4) {
            EXPECT_NE(std::string::npos, output_.find("refused: invalid folder")) << output_;
            EXPECT_EQ(std::string::npos, output_.find("downloading")) << output_;
        } else {
            EXPECT_TRUE(fs::exists(target / "Scrivex.exe"));
        }
        EXPECT_FALSE(fs::exists(target / "__Package_Scrivex.exe.ran"));
        EXPECT_TRUE(ReadText(rootOnly) == "root's own")
            << "the root-only file was written through their link";
    }

    // Their folder where the staging folder would go, in a sticky folder: it is not used (the
    // private temporary folder is instead), and nothing of theirs runs.
    const fs::path shared = dir_ / "shared-staging";
    makeShared(shared, 01777, false);
    const fs::path staging = shared / ".Scrivex.download";
    testsupport::WriteFile(staging / "__Package_Scrivex.exe", "#!/bin/sh\ntouch \"$0.ran\"\n");
    for (const fs::path& p : {staging, staging / "__Package_Scrivex.exe"}) {
        ASSERT_EQ(0, chmod(p.c_str(), 0777));
        ASSERT_EQ(0, lchown(p.c_str(), other.Uid(), other.Gid()));
    }
    EXPECT_EQ(0, Install({"-installdir=" + (shared / "Scrivex").string()})) << output_ << errors_;
    EXPECT_TRUE(fs::exists(shared / "Scrivex" / "Scrivex.exe"));
    EXPECT_FALSE(fs::exists(staging / "__Package_Scrivex.exe.ran"));
}

// What demo-server's log says it sent for the package over all answers so far: the body bytes,
// and the number of answers that ended.
struct Sent {
    int64_t bytes = 0;
    size_t answers = 0;
};
Sent BodyBytesSent(const fs::path& log) {
    static const std::regex line(R"(demo-server: sent (\d+) status)");
    const std::string text = ReadText(log);
    Sent sent;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
        sent.bytes += std::stoll((*it)[1]);
        ++sent.answers;
    }
    return sent;
}

int64_t SizeOr0(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return error ? 0 : static_cast<int64_t>(size);
}

// An installer killed (SIGKILL) half-way through the download leaves its part files; the next
// run fetches only the rest and installs the package's own bytes.
TEST_F(Unattended, ARunKilledMidDownloadIsResumedByTheNext) {
    // The demo package made large enough to be caught mid-way: trailing bytes do not change
    // what the program does, and the product it installs is a copy of the package.
    const fs::path packageFile = dir_ / "package" / "Setup.bin";
    fs::create_directories(packageFile.parent_path());
    const std::string package =
        ReadText(BinFolder() / "demo-package") + testsupport::GeneratedBytes(0, 40 << 20);
    std::ofstream(packageFile, std::ios::binary) << package;
    const int64_t size = static_cast<int64_t>(package.size());

    struct Case {
        const char* name;
        int downloadType;
        std::vector<std::string> partFiles;  // beside the package path while it downloads
    };
    const Case cases[] = {
        {"single stream", 1, {"__Package_Scrivex.exe.part"}},
        {"two ranges", 3, {"__Package_Scrivex.exe_0", "__Package_Scrivex.exe_1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path caseDir = dir_ / ("type" + std::to_string(c.downloadType));
        user_ = std::make_unique<UserEnvironment>(caseDir / "user");
        // 16 MB a second: the package takes about three seconds to arrive.
        server_ = std::make_unique<DemoServer>(
            caseDir / "server",
            std::vector<std::string>{"--package", packageFile.string(), "--rate", "16000000"});
        ASSERT_TRUE(server_->Started()) << ReadText(caseDir / "server/demo-server.log");
        WriteInstaller(server_->Url() + "/software/430", "", "installer-" + std::to_string(c.downloadType));
        const fs::path target = caseDir / "target";
        const std::vector<std::string> args = {installer_.string(), "-silent=true",
                                               "-installdir=" + target.string(),
                                               "-downloadtype=" + std::to_string(c.downloadType)};
        const fs::path log = caseDir / "server/demo-server.log";

        // The package and its part files lie in the staging folder beside the install folder.
        const fs::path staging = caseDir / ".target.download";
        const auto partBytes = [&] {
            int64_t total = 0;
            for (const std::string& name : c.partFiles) total += SizeOr0(staging / name);
            return total;
        };
        {
            Child first(args, user_->Variables(), caseDir / "first.out", caseDir / "first.err");
            ASSERT_TRUE(WaitUntil([&] { return partBytes() >= size / 2; }, std::chrono::seconds(60)))
                << ReadText(caseDir / "first.out") << ReadText(caseDir / "first.err");
            first.Kill();
        }
        const int64_t kept = partBytes();
        ASSERT_LT(kept, size) << "the first run was not caught mid-download";
        // The first run's answers (one per part file) are logged once their connections have broken.
        ASSERT_TRUE(WaitUntil([&] { return BodyBytesSent(log).answers >= c.partFiles.size(); },
                              std::chrono::seconds(10)));
        const int64_t sentBefore = BodyBytesSent(log).bytes;

        ASSERT_EQ(
            0, Install({"-installdir=" + target.string(), "-downloadtype=" + std::to_string(c.downloadType)}))
            << output_ << errors_;
        const int64_t sent = BodyBytesSent(log).bytes - sentBefore;
        EXPECT_LE(sent, size * 55 / 100) << "kept " << kept << " of " << size;
        EXPECT_TRUE(ReadText(target / "Scrivex.exe") == package);
        EXPECT_FALSE(fs::exists(staging)) << "the staging folder is left";
        EXPECT_FALSE(fs::exists(target / "__Package_Scrivex.exe"));
    }
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// Behind a hotel-style sign-in gateway every request is answered 302 -> /login, 200 text/html.
// With each download type the run fails the download (exit 1), nothing is started (the page is a
// script that would leave a mark) and nothing of it is left, and the diagnostics name the address
// that carried no MD5.
TEST_F(Unattended, SignInGatewayPageIsNeitherStartedNorKept) {
    const fs::path mark = dir_ / "page-ran";
    const std::string page = "#!/bin/sh\ntouch '" + mark.string() + "'\n<html>" + std::string(3000, 'x');
    testsupport::HttpTestServer gateway;
    gateway.Handle("/login", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(page, "text/html");
    });
    gateway.Handle("/software/430", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", gateway.Url("/login"));
    });
    for (const char* type : {"1", "2", "3"}) {
        SCOPED_TRACE(std::string("DownloadType=") + type);
        WriteInstaller(gateway.Url("/software/430"), std::string("DownloadType=") + type + "\n",
                       std::string("installer") + type);
        const fs::path target = dir_ / (std::string("target") + type);
        EXPECT_EQ(1, Install({"-installdir=" + target.string()})) << output_ << errors_;
        EXPECT_FALSE(fs::exists(mark));
        if (fs::exists(target)) {
            EXPECT_TRUE(fs::is_empty(target)) << fs::directory_iterator(target)->path();
        }
        EXPECT_NE(std::string::npos, errors_.find("no package MD5 in the address " + gateway.Url("/login")))
            << errors_;
    }
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The last line of a failed run names the phase and says why, in the words of the download's
// reason, the package's exit or its own error text.
TEST_F(Unattended, FailureLineNamesThePhaseAndTheReason) {
    StartServer();
    const std::string url = server_->Url() + "/software/430";
    // A publisher key of this test, and a detached signature that verifies nothing under it.
    const fs::path keyFile = dir_ / "publisher.key";
    ASSERT_EQ(0,
              RunToEnd({"/bin/sh", "-c",
                        "openssl genpkey -algorithm ed25519 -out \"$0.pem\" && openssl pkey -in \"$0.pem\" "
                        "-pubout -outform DER | tail -c 32 | base64 > \"$0\"",
                        keyFile.string()},
                       user_->Variables(), dir_ / "openssl.out"));
    std::string key = ReadText(keyFile);
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    const fs::path badSignature = dir_ / "bad.sig";
    std::ofstream(badSignature, std::ios::binary) << std::string(64, '\0');
    DemoServer signedServer(dir_ / "signed-server", {"--signature", badSignature.string()});
    ASSERT_TRUE(signedServer.Started());
    // An https server whose certificate nobody vouches for.
    testsupport::HttpTestServer selfSigned(testsupport::Certificates().selfSigned);
    selfSigned.Handle("/software/430", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("never read", "application/octet-stream");
    });
    // The package's address answered 404.
    DemoServer missing(dir_ / "missing-server", {"--status", "404"});
    ASSERT_TRUE(missing.Started());
    struct Case {
        const char* what;
        std::string downloadUrl;
        std::vector<std::string> args;
        int exitCode;
        std::string line;  // what the last line starts with
    } cases[] = {
        {"HTTP status",
         missing.Url() + "/software/430",
         {},
         1,
         "failed: the download failed: HTTP 404 from " + missing.Url() + "/pkg/"},
        {"signature refused",
         signedServer.Url() + "/software/430",
         {"-packagepublickey=" + key},
         1,
         "failed: the download failed: package signature refused"},
        {"certificate refused",
         selfSigned.BaseUrl() + "/software/430",
         {"-downloadtype=3"},
         1,
         "failed: the download failed: certificate of 127.0.0.1 refused: "},
        {"package exit status",
         url,
         {"-instcmd=-demo-nostate -demo-exit=37"},
         2,
         "failed: the installation failed: package exited with status 37"},
        {"package killed",
         url,
         {"-instcmd=-demo-crash"},
         2,
         "failed: the installation failed: package killed by signal 6 (SIGABRT)"},
        {"package's own error",
         url,
         {"-instcmd=-demo-error=磁盘空间不足"},
         2,
         "failed: the installation failed: 磁盘空间不足"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteInstaller(c.downloadUrl);
        const fs::path target = dir_ / ("target" + std::to_string(index++));
        std::vector<std::string> args = c.args;
        args.push_back("-installdir=" + target.string());
        EXPECT_EQ(c.exitCode, Install(args)) << output_ << errors_;
        EXPECT_EQ(0u, LastLine().rfind(c.line, 0)) << output_;
        // Nothing is recorded for a failed run.
        EXPECT_EQ(L"<missing>", RegistryValue(*user_, L"InstallPath"));
    }
    // The funnel hears why the package's installation failed.
    EXPECT_NE(std::string::npos, Records().find("1.code=3；2.msg=package exited with status 37"))
        << Records();
}

// Release 1 is installed; release 2 is announced but its package cannot be fetched: the run
// fails before anything of release 1 is touched (its files, its record, its uninstaller), so
// the user can still open it. The next run, with release 2 reachable, replaces it.
TEST_F(Unattended, FailedUpgradeKeepsThePreviousReleaseAndTheNextOneReplacesIt) {
    const std::string release1 = ReadText(BinFolder() / "demo-package");
    const fs::path release2File = dir_ / "release2" / "Setup.bin";
    fs::create_directories(release2File.parent_path());
    const std::string release2 = release1 + testsupport::GeneratedBytes(0, 1 << 20);
    std::ofstream(release2File, std::ios::binary) << release2;

    for (const int type : {1, 3}) {
        SCOPED_TRACE("DownloadType=" + std::to_string(type));
        const fs::path caseDir = dir_ / ("type" + std::to_string(type));
        user_ = std::make_unique<UserEnvironment>(caseDir / "user");
        const fs::path target = caseDir / "Scrivex";
        const std::vector<std::string> args = {"-installdir=" + target.string(),
                                               "-downloadtype=" + std::to_string(type)};
        DemoServer first(caseDir / "server1");
        ASSERT_TRUE(first.Started());
        WriteInstaller(first.Url() + "/software/430", "", "installer" + std::to_string(type));
        ASSERT_EQ(0, Install(args)) << output_ << errors_;
        const std::wstring record = RegistryValue(*user_, L"InstallPath");
        const std::wstring uninstallerRecord = RegistryValue(*user_, L"UnInstallEp");
        ASSERT_EQ(target.wstring(), record);

        // Release 2 announced, its package answered 404.
        DemoServer unreachable(caseDir / "server2", {"--package", release2File.string(), "--status", "404"});
        ASSERT_TRUE(unreachable.Started());
        WriteInstaller(unreachable.Url() + "/software/430", "", "installer" + std::to_string(type));
        EXPECT_EQ(1, Install(args)) << output_ << errors_;
        EXPECT_EQ(std::string::npos, output_.find("removing the previous installation")) << output_;
        EXPECT_TRUE(ReadText(target / "Scrivex.exe") == release1);
        EXPECT_TRUE(fs::exists(target / "uninst.ep"));
        EXPECT_EQ(record, RegistryValue(*user_, L"InstallPath"));
        EXPECT_EQ(uninstallerRecord, RegistryValue(*user_, L"UnInstallEp"));

        // Release 2 reachable: downloaded first, then release 1 removed, then installed.
        DemoServer good(caseDir / "server3", {"--package", release2File.string()});
        ASSERT_TRUE(good.Started());
        WriteInstaller(good.Url() + "/software/430", "", "installer" + std::to_string(type));
        ASSERT_EQ(0, Install(args)) << output_ << errors_;
        const std::size_t downloaded = output_.find("download complete");
        const std::size_t removing = output_.find("removing the previous installation");
        ASSERT_NE(std::string::npos, removing) << output_;
        EXPECT_LT(downloaded, removing) << output_;
        EXPECT_TRUE(ReadText(target / "Scrivex.exe") == release2);
        EXPECT_EQ(target.wstring(), RegistryValue(*user_, L"InstallPath"));
        EXPECT_FALSE(fs::exists(caseDir / ".Scrivex.download"));
    }
}

}  // namespace
}  // namespace e2e
