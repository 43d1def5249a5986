// The settings readers against paths that hold something other than a regular file: each
// reader takes it as no file, and none of them waits on it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "analytics/sdk/record_store.h"
#include "config/installer_config.h"
#include "platform/profile.h"
#include "platform/registry_store.h"
#include "platform/utf8.h"
#include "tests/platform/fork_helpers.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;

namespace {

std::wstring W(const fs::path& p) {
    return platform::Utf8ToWide(p.string());
}

struct Kind {
    const char* name;
    std::function<void(const fs::path&)> make;
};

const Kind kKinds[] = {
    {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
    {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    {"folder", [](const fs::path& p) { fs::create_directory(p); }},
    {"link to a FIFO",
     [](const fs::path& p) {
         const fs::path target = p.string() + ".fifo";
         ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
         fs::create_symlink(target, p);
     }},
};

// A reader: where its file lives in the folder, and whether it behaved as if there were no
// file there.
struct Reader {
    const char* name;
    std::function<fs::path(const fs::path& folder, const std::string& row)> place;
    std::function<bool(const fs::path& file)> readsNoFile;
};

bool ConfigAsWithoutFile(const fs::path& file) {
    InstallerConfig none, read;
    none.LoadDefaults();
    none.LoadFile(W(file.parent_path() / "missing.ini"));
    read.LoadDefaults();
    read.LoadFile(W(file));
    return read.DownloadUrl == none.DownloadUrl && read.DownloadType == none.DownloadType &&
           read.IsCheckNet == none.IsCheckNet && read.IsEnableAppTelemetry == none.IsEnableAppTelemetry &&
           read.DownloadScale == none.DownloadScale && read.InstCmd == none.InstCmd &&
           read.AnalyticsUrl == none.AnalyticsUrl;
}

// Reads give the defaults; a write leaves the thing in place and reports the failure.
bool ProfileAsWithoutFile(const fs::path& file) {
    const std::wstring path = W(file);
    return platform::GetProfileString(L"Install", L"DownloadUrl", L"fallback", path, 64) == L"fallback" &&
           platform::GetProfileInt(L"Install", L"DownloadType", 7, path) == 7 &&
           !platform::WriteProfileString(L"Install", L"DownloadType", L"2", path) &&
           !fs::is_regular_file(file);
}

std::wstring RegistryKey(const std::string& row) {
    return L"Software\\FileTypes\\" + platform::Utf8ToWide(row);
}

bool RegistryAsWithoutFile(const fs::path& file) {
    const std::wstring key = RegistryKey(file.stem().string());
    uint32_t type = 0;
    std::wstring data;
    return !platform::RegistryReadValue(key, L"InstallPath", type, data) &&
           !platform::RegistryWriteValue(key, L"InstallPath", 1, L"/opt/x") && !fs::is_regular_file(file);
}

// Nothing is taken from it: the first flush has nothing to send, and the close ends.
bool StagingAsWithoutFile(const fs::path& file) {
    int sends = 0;
    usage_analytics::Transport transport = [&](const std::string&, const std::string&, long) {
        ++sends;
        return usage_analytics::SendOutcome{200, ""};
    };
    {
        usage_analytics::RecordStore store(file.string(),
                                           usage_analytics::BatchSender("http://x/sa", transport));
        if (!store.FlushAll()) return false;
    }
    return sends == 0;
}

const Reader kReaders[] = {
    {"configuration", [](const fs::path& d, const std::string&) { return d / "OrvaneInstallerConfig.ini"; },
     ConfigAsWithoutFile},
    {"profile", [](const fs::path& d, const std::string&) { return d / "set.ini"; }, ProfileAsWithoutFile},
    {"registry",
     [](const fs::path&, const std::string& row) {
         return fs::path(platform::RegistryRoot()) / "Software" / "FileTypes" / (row + ".reg");
     },
     RegistryAsWithoutFile},
    {"staging", [](const fs::path& d, const std::string&) { return d / "app_OVSStaging.txt"; },
     StagingAsWithoutFile},
};

TEST(ReaderFileTypes, SomethingThatIsNotARegularFileCountsAsNoFile) {
    int row = 0;
    for (const Kind& kind : kKinds) {
        for (const Reader& reader : kReaders) {
            const fs::path folder = testsupport::MakeTempDir("kinds");
            const fs::path file = reader.place(folder, "row" + std::to_string(row++));
            fs::create_directories(file.parent_path());
            kind.make(file);
            // In a child with an alarm as the safety net, so a reader that blocks fails the
            // case instead of the whole run.
            const int outcome = forktest::RunInChild([&] {
                alarm(20);
                return reader.readsNoFile(file) ? 0 : 1;
            });
            const char* seen = outcome == 0   ? "no file"
                               : outcome == 1 ? "read as a file"
                                              : "blocked or crashed";
            EXPECT_EQ(outcome, 0) << reader.name << " on a " << kind.name << ": " << seen;
        }
    }
}

}  // namespace
