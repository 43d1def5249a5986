// Both runners read the child's output as a stream of lines, whatever writes and reads it
// comes in: a package that writes everything in one block (buffered output at its exit), with
// CRLF line ends, with zero bytes, or with a line past the cap, still has its failure seen.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "install/console_protocol.h"
#include "install/installer.h"
#include "install/uninstaller.h"
#include "tests/install/event_log.h"
#include "tests/install/package_fixture.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;
using fixture::Wide;
using namespace std::string_literals;

namespace {

struct Case {
    const char* name;
    std::string output;  // written by the child with one write, then it exits with 0
    Event package;       // the package runner's last event
    Event uninstaller;   // the uninstall runner's last event
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const Event kPackageFail{2004, 0, L"安装包安装失败"};
const Event kUninstallFail{5005, 0, L"安装包卸载失败"};

// A line of filler that puts the next line across the 1024-byte read.
std::string FillerTo(std::size_t cutAt) {
    return std::string(cutAt - 6, 'x') + "\n";
}

std::vector<Case> Cases() {
    const std::string overlong = "Error=" + std::string(console_protocol::kMaxLineBytes, 'e') + "\n";
    return {
        {"FailAcrossTwoReads", FillerTo(1024) + "State=Fail\n", kPackageFail, kUninstallFail},
        {"ErrorAcrossTwoReads",
         FillerTo(1024) + "Error=disk full\nState=Success\n",
         {2004, 1000, L"disk full"},
         {5005, 0, L"disk full"}},
        {"OneBlockOfManyReads",
         std::string(300, '\n') + FillerTo(1024) + FillerTo(1024) + "Progress=0.5\nState=Fail\n",
         kPackageFail, kUninstallFail},
        {"CrlfLineEnds",
         "Progress=0.5\r\nError=disk full\r\nState=Fail\r\n",
         {2004, 1000, L"disk full"},
         {5005, 0, L"disk full"}},
        {"ZeroBytesHideNothing",
         "Progress=0.5\n\0\0x\0\nError=disk\0 full\n"s,
         {2004, 1000, L"disk full"},
         {5005, 0, L"disk full"}},
        {"LastLineWithoutLineFeed", "Progress=0.5\nState=Fail", kPackageFail, kUninstallFail},
        {"OverlongLineDroppedWhole", overlong + "State=Fail\n", kPackageFail, kUninstallFail},
        {"SuccessAfterOverlongLine", overlong + "State=Success\n", {2003, 0, L""}, {5003, 0, L""}},
    };
}

class OutputStream : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        work_ = testsupport::MakeTempDir("stream");
        testsupport::WriteFile(work_ / "output", GetParam().output);
    }
    fs::path Script(const char* name) {
        const fs::path script = work_ / name;
        testsupport::WriteFile(script, "#!/bin/sh\ncat '" + (work_ / "output").string() + "'\n");
        fs::permissions(script, fs::perms(0755));
        return script;
    }
    // No success follows the outcome the output gave, and nothing but it.
    static void ExpectOutcome(const std::vector<Event>& events, const Event& last, int32_t success,
                              int32_t failure) {
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), last);
        std::size_t outcomes = 0;
        for (const Event& e : events) outcomes += e.code == success || e.code == failure;
        EXPECT_EQ(outcomes, 1u);
    }
    fs::path work_;
};

TEST_P(OutputStream, PackageRunner) {
    EventLog log;
    {
        CInstaller installer(log.Callback(), L"\"" + Wide(Script("package")) + L"\"",
                             {.installFolder = Wide(work_ / "Scrivex")});
        installer.Start();
    }
    ExpectOutcome(log.Events(), GetParam().package, INSTALL_SUCCESS, IST_CODE_FAIL);
}

TEST_P(OutputStream, UninstallRunner) {
    EventLog log;
    {
        UnInstaller run(log.Callback(), Wide(Script("Scrivex_un_asa.exe")), Wide(work_ / "old"));
        run.Start();
    }
    ExpectOutcome(log.Events(), GetParam().uninstaller, UNIST_CODE_SUCCESS, UNIST_CODE_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputStream, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
