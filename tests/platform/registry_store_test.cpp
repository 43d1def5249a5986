// The per-user registry store: typed values that round-trip exactly, and writes that never
// lose or tear data.
#include "platform/registry_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "tests/platform/fork_helpers.h"
#include "tests/support/temp_home.h"

namespace {

// A key of its own per test, so tests do not see each other's values.
std::wstring FreshKey(const char* hint) {
    // The counter lives for the whole test binary, so every call gets a new suffix even across
    // tests. The hint is widened one byte per character, which keeps ASCII hints as they are.
    static int counter = 0;
    return L"Software\\Test\\" + std::wstring(hint, hint + strlen(hint)) + std::to_wstring(counter++);
}

TEST(RegistryStoreTest, ValuesRoundTripExactly) {
    const std::wstring key = FreshKey("roundtrip");
    // These cover the empty string, control characters, backslashes that look like escapes, an
    // embedded NUL (its length is given explicitly so the NUL is kept), non-ASCII text, a trailing
    // blank and a long value.
    const std::wstring texts[] = {
        L"",
        L"/opt/Scrivex",
        L"tab\there",
        L"line\nfeed\r\n",
        L"back\\slash\\t",
        std::wstring(L"nul\0inside", 10),
        L"中文路径",
        L"trailing blank ",
        std::wstring(5000, L'x'),
    };
    int i = 0;
    for (const auto& text : texts) {
        // Each value name holds a tab, which the stored form must carry without mistaking it for a
        // field separator.
        const std::wstring name = L"v" + std::to_wstring(i++) + L"\tname";
        ASSERT_TRUE(platform::RegistryWriteValue(key, name, 1, text));
    }
    ASSERT_TRUE(platform::RegistryWriteValue(key, L"typed", 4, L"7"));
    i = 0;
    for (const auto& text : texts) {
        uint32_t type = 0;
        std::wstring data;
        // The name is read back upper-cased, so lookups are expected to ignore case.
        ASSERT_TRUE(platform::RegistryReadValue(key, L"V" + std::to_wstring(i++) + L"\tNAME", type, data));
        EXPECT_EQ(type, 1u);
        EXPECT_EQ(data, text);
    }
    uint32_t type = 0;
    std::wstring data;
    ASSERT_TRUE(platform::RegistryReadValue(key, L"typed", type, data));
    EXPECT_EQ(type, 4u);

    // Overwriting keeps one value; a missing value or key is reported as missing.
    ASSERT_TRUE(platform::RegistryWriteValue(key, L"typed", 1, L"8"));
    ASSERT_TRUE(platform::RegistryReadValue(key, L"typed", type, data));
    EXPECT_EQ(data, L"8");
    EXPECT_FALSE(platform::RegistryReadValue(key, L"absent", type, data));
    // A key that was never written is missing as a whole, not merely empty.
    EXPECT_FALSE(platform::RegistryReadValue(FreshKey("absent"), L"typed", type, data));
}

TEST(RegistryStoreTest, KeysStayInsideTheStore) {
    const std::string root = platform::RegistryRoot();
    // The store lives under XDG_CONFIG_HOME with "/registry" appended.
    EXPECT_EQ(root, std::string(getenv("XDG_CONFIG_HOME")) + "/registry");
    // These are refused: an empty key, parent references, an empty component from a doubled
    // separator, a forward slash, and a "." component.
    for (const wchar_t* key : {L"", L"..\\..\\escape", L"Software\\\\Double", L"Soft/ware", L"Software\\."}) {
        EXPECT_FALSE(platform::RegistryWriteValue(key, L"n", 1, L"v")) << key;
    }
    ASSERT_TRUE(platform::RegistryWriteValue(L"Software\\OrvaneSoft\\Scrivex", L"InstallPath", 1, L"/opt/s"));
    // Each backslash-separated component becomes a folder, and the last one becomes a file with
    // ".reg" added.
    EXPECT_TRUE(std::filesystem::exists(root + "/Software/OrvaneSoft/Scrivex.reg"));
}

TEST(RegistryStoreTest, DamagedLinesAreSkippedAndTheRestIsKept) {
    const std::wstring key = L"Software\\Damaged";
    const std::string file = platform::RegistryRoot() + "/Software/Damaged.reg";
    // After the header, each line is name, type and data separated by tabs. The damaged lines are
    // one without tabs, one with a non-numeric type, one with an unknown escape, and a last line
    // with no newline, which counts as cut short.
    testsupport::WriteFile(
        file, "#scrivex-registry 1\ngood\t1\tyes\nno tabs here\nbad\tx\ty\nbadesc\t1\t\\q\ncut\t1\tpartial");
    uint32_t type;
    std::wstring data;
    EXPECT_TRUE(platform::RegistryReadValue(key, L"good", type, data));
    EXPECT_EQ(data, L"yes");
    for (const wchar_t* name : {L"bad", L"badesc", L"cut"})
        EXPECT_FALSE(platform::RegistryReadValue(key, name, type, data));
    // A write to a file holding damaged lines must still succeed and keep the good value.
    ASSERT_TRUE(platform::RegistryWriteValue(key, L"new", 1, L"v"));
    EXPECT_TRUE(platform::RegistryReadValue(key, L"good", type, data));
    EXPECT_TRUE(platform::RegistryReadValue(key, L"new", type, data));
}

TEST(RegistryStoreTest, TwoProcessesWritingAtOnceKeepEachOthersValues) {
    const std::wstring key = FreshKey("concurrent");
    constexpr int kValues = 40;
    // Each call yields a child body for Spawn. It writes 40 values named by the prefix and exits 1
    // on the first failed write.
    auto writer = [&](wchar_t prefix) {
        return [&, prefix] {
            for (int i = 0; i < kValues; ++i)
                if (!platform::RegistryWriteValue(key, prefix + std::to_wstring(i), 1, std::to_wstring(i)))
                    return 1;
            return 0;
        };
    };
    pid_t a = forktest::Spawn(writer(L'a'));
    pid_t b = forktest::Spawn(writer(L'b'));
    ASSERT_EQ(forktest::Wait(a), 0);
    ASSERT_EQ(forktest::Wait(b), 0);
    // All 80 values must be present. A write that replaced the file from a stale read would drop
    // the other process's values.
    for (wchar_t prefix : {L'a', L'b'}) {
        for (int i = 0; i < kValues; ++i) {
            uint32_t type;
            std::wstring data;
            ASSERT_TRUE(platform::RegistryReadValue(key, prefix + std::to_wstring(i), type, data))
                << static_cast<char>(prefix) << i;
            EXPECT_EQ(data, std::to_wstring(i));
        }
    }
}

// A crash mid-write (the writer killed by a file-size limit) and a full disk (the write
// failing on it) both leave every stored value as it was.
TEST(RegistryStoreTest, ACrashOrAFullDiskMidWriteLeavesTheOldValues) {
    // With crash true, SIGXFSZ keeps its default action and kills the child at the size limit;
    // RunInChild then reports -1. With crash false, the signal is ignored, the write fails
    // instead, and the child returns 0.
    for (bool crash : {true, false}) {
        const std::wstring key = FreshKey("crash");
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(platform::RegistryWriteValue(key, L"v" + std::to_wstring(i), 1, L"old"));
        int result = forktest::RunInChild([&] {
            if (!crash) signal(SIGXFSZ, SIG_IGN);
            // The limit is 4096 bytes, while the new value is 100000 characters, so the limit is
            // crossed whatever the encoding.
            struct rlimit limit = {4096, 4096};
            setrlimit(RLIMIT_FSIZE, &limit);
            return platform::RegistryWriteValue(key, L"v1", 1, std::wstring(100000, L'n')) ? 1 : 0;
        });
        EXPECT_EQ(result, crash ? -1 : 0);
        for (int i = 0; i < 3; ++i) {
            uint32_t type;
            std::wstring data;
            // v1 still reads "old", so the interrupted write changed nothing a reader sees.
            ASSERT_TRUE(platform::RegistryReadValue(key, L"v" + std::to_wstring(i), type, data));
            EXPECT_EQ(data, L"old");
        }
    }
}

}  // namespace
