// System queries: the version-name table, GUIDs, users, disk space, the stopwatch, registry strings.
#include "utils/system.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "platform/utf8.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"
#include "tests/utils/capture_stderr.h"
#include "utils/message_pump.h"
#include "utils/registry.h"
#include "utils/single_instance.h"

namespace {

struct VersionCase {
    uint32_t major, minor, build;
    bool r2;
    const wchar_t* name;
};

// Cases the table covers: anything below 5.0 gives "XP-"; a minor number past the last known one
// in a major gives that name plus "+" (5.3, 6.4, 10.1); majors with no entry give the dotted
// numbers, as for 11.0.22000 and 7.2.5; the R2 flag only changes 5.2.
TEST(SystemTest, WindowsVersionNames) {
    const VersionCase cases[] = {
        {0, 0, 0, false, L"XP-"},
        {4, 9, 1381, false, L"XP-"},
        {5, 0, 2195, false, L"2K"},
        {5, 1, 2600, false, L"XP"},
        {5, 2, 3790, false, L"Server 2003"},
        {5, 2, 3790, true, L"Server 2003 R2"},
        {5, 3, 0, false, L"XP+"},
        {6, 0, 6000, false, L"Vista"},
        {6, 1, 7601, false, L"7"},
        {6, 2, 9200, false, L"8"},
        {6, 3, 9600, false, L"8.1"},
        {6, 4, 0, false, L"8.1+"},
        {10, 0, 19045, false, L"10"},
        {10, 1, 0, false, L"10+"},
        {11, 0, 22000, false, L"11.0.22000"},
        {7, 2, 5, false, L"7.2.5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utils::WindowsVersionName(c.major, c.minor, c.build, c.r2), c.name)
            << c.major << "." << c.minor;
    // On this platform the family is "Linux" and the name is filled in.
    EXPECT_EQ(Utils::GetOsVersion().family, L"Linux");
    EXPECT_FALSE(Utils::GetOsVersion().name.empty());
}

TEST(SystemTest, GuidStringsHaveTheFixedFormat) {
    std::set<std::wstring> seen;
    // Thirty-two hex digits: twelve upper-case, four lower-case, then sixteen upper-case.
    const std::wregex format(L"[0-9A-F]{12}[0-9a-f]{4}[0-9A-F]{16}");
    for (int i = 0; i < 50; ++i) {
        const std::wstring guid = Utils::NewGuidString();
        EXPECT_TRUE(std::regex_match(guid, format)) << platform::WideToUtf8(guid);
        seen.insert(guid);
    }
    // None of the 50 strings repeats.
    EXPECT_EQ(seen.size(), 50u);
}

TEST(SystemTest, UsersAndRights) {
    // IsRunAsAdmin follows the effective user id being 0; IsUserAdmin is false for an unknown or
    // empty name.
    EXPECT_EQ(Utils::IsRunAsAdmin(), geteuid() == 0);
    EXPECT_TRUE(Utils::IsUserAdmin(L"root"));
    EXPECT_FALSE(Utils::IsUserAdmin(L"no-such-user-here"));
    EXPECT_FALSE(Utils::IsUserAdmin(L""));

    std::wstring name;
    {
        // With SUDO_USER set, its value is returned as the console user.
        testsupport::ScopedEnv sudo("SUDO_USER", "alice");
        ASSERT_TRUE(Utils::GetConsoleUserName(name));
        EXPECT_EQ(name, L"alice");
    }
    // SUDO_USER stays unset for the rest of the test so that the later cases do not depend on the
    // caller's environment.
    testsupport::ScopedEnv noSudo("SUDO_USER", nullptr);
    {
        // PKEXEC_UID is a user id, resolved to its account name: 0 gives "root".
        testsupport::ScopedEnv pkexec("PKEXEC_UID", "0");
        ASSERT_TRUE(Utils::GetConsoleUserName(name));
        EXPECT_EQ(name, L"root");
    }
    testsupport::ScopedEnv noPkexec("PKEXEC_UID", nullptr);
    // With neither variable set, the name of the real user id's account is returned.
    ASSERT_TRUE(Utils::GetConsoleUserName(name));
    EXPECT_EQ(name, platform::Utf8ToWide(getpwuid(getuid())->pw_name));
}

TEST(SystemTest, FreeSpaceAndItsFailure) {
    Utils::HardDiskManager disk;
    // The counters read zero until a check has filled them.
    EXPECT_EQ(disk.TotalBytes(), 0u);
    auto dir = testsupport::MakeTempDir("disk");
    // A path whose last two parts do not exist yet still succeeds.
    ASSERT_TRUE(disk.CheckFreeSpace(platform::Utf8ToWide((dir / "not" / "yet").string())));
    const uint64_t total = disk.TotalBytes();
    EXPECT_GT(total, 0u);
    EXPECT_LE(disk.FreeBytesAvailable(), disk.TotalFreeBytes());

    CaptureStderr capture;
    // A 300-character part makes the query fail with ENAMETOOLONG; the failure is logged with the
    // method's qualified name and the error number.
    EXPECT_FALSE(disk.CheckFreeSpace(platform::Utf8ToWide(dir.string() + "/" + std::string(300, 'n'))));
    EXPECT_EQ(disk.TotalBytes(), total);  // the counters keep their values
    const std::string text = capture.Text();
    EXPECT_NE(text.find("(Utils::HardDiskManager::CheckFreeSpace)"), std::string::npos) << text;
    EXPECT_NE(
        text.find(">: HardDiskManager::CheckFreeSpace FAIL code=" + std::to_string(ENAMETOOLONG) + "\r\n"),
        std::string::npos)
        << text;
}

TEST(SystemTest, NetworkCodeAndItsLog) {
    CaptureStderr capture;
    // The low 16 bits are always zero and the high 16 bits hold a state of 0, 1 or 2; only states
    // 1 and 2 log, each with its own text.
    const uint32_t code = Utils::CheckNetwork();
    const std::string text = capture.Text();
    EXPECT_EQ(code & 0xFFFF, 0u);
    switch (code >> 16) {
        case 0:
            EXPECT_EQ(text, "");
            break;
        case 1:
            EXPECT_NE(text.find(">: GetConnectivity 0"), std::string::npos) << text;
            break;
        case 2:
            EXPECT_NE(text.find(">: get_IsConnectedToInternet:0"), std::string::npos) << text;
            break;
        default:
            ADD_FAILURE() << "unexpected state " << (code >> 16);
    }
}

TEST(SystemTest, StopwatchIsZeroUntilStarted) {
    Utils::Stopwatch watch;
    // Elapsed reads 0 and IsRunning false until Start.
    EXPECT_EQ(watch.Elapsed(), 0.0f);
    EXPECT_FALSE(watch.IsRunning());
    watch.Start();
    EXPECT_TRUE(watch.IsRunning());
    EXPECT_GE(watch.Elapsed(), 0.0f);
}

TEST(SystemTest, RegistryStringsRoundTrip) {
    uint32_t type = 0;
    std::wstring text;
    // Reading a value that was never written fails.
    EXPECT_FALSE(Utils::ReadRegString(L"InstallPath", type, text));
    ASSERT_TRUE(Utils::WriteRegString(L"InstallPath", L"/opt/Scrivex 中文"));
    // The 19 characters include an embedded zero followed by "junk".
    ASSERT_TRUE(Utils::WriteRegString(L"UnInstallEp", std::wstring(L"/opt/uninst.ep\0junk", 19)));
    ASSERT_TRUE(Utils::ReadRegString(L"InstallPath", type, text));
    EXPECT_EQ(type, Utils::kRegTypeString);
    EXPECT_EQ(text, L"/opt/Scrivex 中文");
    ASSERT_TRUE(Utils::ReadRegString(L"UnInstallEp", type, text));
    EXPECT_EQ(text, L"/opt/uninst.ep");  // up to the first zero
}

}  // namespace

namespace {

// The process id in the name keeps concurrent test runs from sharing the lock.
TEST(SingleInstanceTest, OneHolderAtATime) {
    Utils::SingleInstance first(L"Installer_Test_" + std::to_wstring(getpid()));
    Utils::SingleInstance second(L"Installer_Test_" + std::to_wstring(getpid()));
    // FullName is the given name with a fixed tag and an underscore in front.
    EXPECT_EQ(first.FullName(), L"D1A547DB89C0BC61_Installer_Test_" + std::to_wstring(getpid()));
    first.Acquire();
    EXPECT_TRUE(first.IsHeld());
    // While the first object holds the name, a second Acquire fails; after Release the same call
    // succeeds.
    second.Acquire();
    EXPECT_FALSE(second.IsHeld());
    first.Release();
    second.Acquire();
    EXPECT_TRUE(second.IsHeld());
}

TEST(MessagePumpTest, RunsTheRegisteredPump) {
    // With no pump registered the call does nothing, even with a null window.
    Utils::PumpMessages(nullptr);  // none registered: nothing happens
    void* seen = nullptr;
    int window = 0;
    Utils::SetMessagePump([&](void* w) { seen = w; });
    Utils::PumpMessages(&window);
    // Clearing the pump leaves later tests with none registered.
    Utils::SetMessagePump(nullptr);
    EXPECT_EQ(seen, &window);
}

}  // namespace
