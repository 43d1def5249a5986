// The console protocol and the package command line, without processes.
#include <gtest/gtest.h>

#include "config/installer_config.h"
#include "install/console_protocol.h"
#include "install/installer.h"
#include "install/uninstaller.h"
#include "platform/processes.h"
#include "tests/install/event_log.h"
#include "tests/support/config_guard.h"

namespace {

// One table row: the text handed to Parse (one line or several joined by line feeds), the events
// it must report in order, and Parse's return value. The rows below use 0 for no outcome, 1 for a
// success state and 1000 for a failure.
struct ParseCase {
    std::wstring text;
    std::vector<Event> events;
    int result;
};

// Longer than the 771 characters an event's text keeps, so the InstPath row shows the value cut to
// its first 771 characters.
const std::wstring kLong(1000, L'p');

// Keys match only at the very start of the line and with their exact case. State values are
// trimmed of blanks and a trailing CR, but text values lose only one trailing CR. A Progress value
// that does not read as a number gives 0, as does "nan". Negative detention values wrap as 32-bit
// unsigned numbers: -1 gives 4294967296 - 1 = 4294967295, and -2 gives 4294967294. InstallVersion
// and Encode are taken but report no event.
TEST(InstallerParse, EachKeyGivesItsEventAndResult) {
    const std::vector<ParseCase> cases = {
        {L"Progress=0.5", {{2002, 0.5, L""}}, 0},
        {L"Progress=abc", {{2002, 0, L""}}, 0},
        {L"Progress= -3", {{2002, -3, L""}}, 0},
        {L"Progress=1e3\r", {{2002, 1000, L""}}, 0},
        {L"Progress=nan", {{2002, 0, L""}}, 0},
        {L" Progress=0.5", {}, 0},
        {L"progress=0.5", {}, 0},
        {L"InstPath=/opt/a b\r", {{3000, 0, L"/opt/a b"}}, 0},
        {L"InstPath=/opt/a b\r\r", {{3000, 0, L"/opt/a b\r"}}, 0},  // one CRLF line end only
        {L"InstPath=", {{3000, 0, L""}}, 0},
        {L"InstPath=" + kLong, {{3000, 0, kLong.substr(0, 771)}}, 0},
        {L"State=Success", {{2003, 0, L""}}, 1},
        {L"State=  Success \r", {{2003, 0, L""}}, 1},
        {L"state=Success", {}, 0},
        {L"State=success", {}, 0},
        {L"State=Fail", {{2004, 0, L"安装包安装失败"}}, 1000},
        {L"State=Running", {}, 0},
        {L"ExePath=/x/Scrivex.exe", {{3001, 0, L"/x/Scrivex.exe"}}, 0},
        {L"StartExe=/y/Scrivex.exe", {{3001, 0, L"/y/Scrivex.exe"}}, 0},
        {L"UninstExePath=/u/a", {{3002, 0, L"/u/a"}}, 0},
        {L"UninstExe=/u/b", {{3002, 0, L"/u/b"}}, 0},
        {L"UninstEp=/u/uninst.ep", {{3003, 0, L"/u/uninst.ep"}}, 0},
        {L"Error=磁盘已满 ", {{2004, 1000, L"磁盘已满 "}}, 1000},
        {L"TopShowDetention=-1", {{3007, 4294967295.0, L""}}, 0},
        {L"TopShowDetention=2500", {{3007, 2500, L""}}, 0},
        {L"TopShowDetention=x", {{3007, 0, L""}}, 0},
        {L"FinsihCloseDetention=0", {{3008, 0, L""}}, 0},
        {L"FinsihCloseDetention=-2", {{3008, 4294967294.0, L""}}, 0},
        {L"StartUrl=http://a.example/", {{3004, 0, L"http://a.example/"}}, 0},
        {L"StartupStyle=NonStartup", {{3005, 0, L""}}, 0},
        {L"StartupStyle= AutoStartup \r", {{3005, 1, L""}}, 0},
        {L"StartupStyle=UserStartup", {{3005, 2, L""}}, 0},
        {L"StartupStyle=Sometimes", {{3005, 0, L""}}, 0},
        {L"Message=请先关闭程序", {{3009, 0, L"请先关闭程序"}}, 0},
        {L"InstallVersion=1.7.9", {}, 0},
        {L"Encode=UTF8", {}, 0},
        {L"Whatever=1", {}, 0},
        {L"", {}, 0},
        // Several lines: every line is handled, the last result-setting line decides.
        {L"Progress=0.2\nState=Success\nError=late",
         {{2002, 0.2, L""}, {2003, 0, L""}, {2004, 1000, L"late"}},
         1000},
        {L"State=Fail\nState=Success\nProgress=0.9",
         {{2004, 0, L"安装包安装失败"}, {2003, 0, L""}, {2002, 0.9, L""}},
         1},
        {L"\n\nProgress=0.3\n", {{2002, 0.3, L""}}, 0},
    };
    // Each row gets a fresh installer and log, so neither events nor an earlier result carry into
    // the next row; the quoted "/p" package is never started.
    for (const ParseCase& c : cases) {
        EventLog log;
        CInstaller installer(log.Callback(), L"\"/p\"", InstallChoices{});
        // A failing row is named by its length rather than its text, which holds wide characters.
        EXPECT_EQ(installer.Parse(c.text), c.result) << "case of " << c.text.size() << " chars";
        EXPECT_EQ(log.Events(), c.events) << "case of " << c.text.size() << " chars";
    }
}

// Every row first selects UTF8 (65001), so a 0 result shows that an unknown, lowercase or
// out-of-range value resets the code page to 0 instead of keeping the earlier one.
TEST(InstallerParse, EncodeSelectsTheCodePageOfLaterReads) {
    const std::vector<std::pair<const wchar_t*, unsigned>> cases = {
        {L"Encode=UTF8", 65001}, {L"Encode= UTF8 \r", 65001}, {L"Encode=ACP", 0},
        {L"Encode=936", 936},    {L"Encode=utf8", 0},         {L"Encode=abc", 0},
        {L"Encode=-5", 0},       {L"Encode=99999", 0},        {L"Encode=12345", 0},  // no such code page
    };
    for (const auto& [line, codePage] : cases) {
        // No callback is needed here: Encode lines report no event.
        CInstaller installer(nullptr, L"\"/p\"", InstallChoices{});
        installer.Parse(L"Encode=UTF8");
        installer.Parse(line);
        EXPECT_EQ(installer.CodePage(), codePage) << std::wstring(line).size();
    }
}

// A version line is read number by number. "2.x" sets the major number to 2, stops at "x", and
// leaves minor and build at the 7 and 9 read before.
TEST(InstallerParse, InstallVersionKeepsTheNumbersRead) {
    CInstaller installer(nullptr, L"\"/p\"", InstallChoices{});
    // Left uninitialised; PackageVersion is expected to write all three.
    int32_t major, minor, build;
    installer.Parse(L"InstallVersion=1.7.9");
    installer.PackageVersion(major, minor, build);
    EXPECT_EQ((std::vector<int32_t>{major, minor, build}), (std::vector<int32_t>{1, 7, 9}));
    installer.Parse(L"InstallVersion=2.x");
    installer.PackageVersion(major, minor, build);
    EXPECT_EQ((std::vector<int32_t>{major, minor, build}), (std::vector<int32_t>{2, 7, 9}));
}

// Compared with the installer, an Error here reports value 0 rather than 1000. InstPath, Message
// and StartupStyle give no event, and a later Error still turns a success result into 1000.
TEST(UninstallerParse, SmallerTable) {
    const std::vector<ParseCase> cases = {
        {L"Progress=0.3", {{5002, 0.3, L""}}, 0},
        {L"Error=Scrivex is running", {{5005, 0, L"Scrivex is running"}}, 1000},
        {L"State= Success\r", {{5003, 0, L""}}, 1},
        {L"State=Fail", {{5005, 0, L"安装包卸载失败"}}, 1000},
        {L"State=Other", {}, 0},
        {L"InstPath=/x\nMessage=m\nStartupStyle=AutoStartup", {}, 0},
        {L"State=Success\nError=after all", {{5003, 0, L""}, {5005, 0, L"after all"}}, 1000},
    };
    for (const ParseCase& c : cases) {
        EventLog log;
        UnInstaller uninstaller(log.Callback(), L"/u", L"/old");
        EXPECT_EQ(uninstaller.Parse(c.text), c.result);
        EXPECT_EQ(log.Events(), c.events);
    }
    UnInstaller uninstaller(nullptr, L"/u", L"/old");
    uninstaller.Parse(L"Encode=UTF8");
    EXPECT_EQ(uninstaller.CodePage(), 65001u);
    uninstaller.Parse(L"Encode=936");  // the uninstaller knows only UTF8 and ANSI
    EXPECT_EQ(uninstaller.CodePage(), 0u);
}

// DecodeBlock turns one read into wide text using the given code page, and SplitLines cuts it at
// line feeds.
TEST(ConsoleProtocol, EachReadIsDecodedLineByLine) {
    using console_protocol::DecodeBlock;
    const std::string utf8 = "Message=\xe4\xbd\xa0\xe5\xa5\xbd";  // 你好
    EXPECT_EQ(DecodeBlock(utf8.data(), utf8.size(), 65001), L"Message=你好");
    // Binary bytes and a character cut by the end of the read do not take the good lines of
    // the same read with them.
    const std::string mixed = "Progress=0.5\n\xff\xfe\x01\nState=Fail\nMessage=\xe4\xbd";
    const std::vector<std::wstring> lines =
        console_protocol::SplitLines(DecodeBlock(mixed.data(), mixed.size(), 65001));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], L"Progress=0.5");
    EXPECT_EQ(lines[2], L"State=Fail");
    // The last line's character is cut after two of its bytes, so it must not come out as a whole
    // character, while its "Message=" prefix is kept.
    EXPECT_TRUE(lines[3].rfind(L"Message=", 0) == 0 && lines[3] != L"Message=你");
    // The text ends at the first zero byte.
    const std::string zero("Progress=0.1\nx\0State=Success\n", 29);
    EXPECT_EQ(DecodeBlock(zero.data(), zero.size(), 65001), L"Progress=0.1\nx");
    // Code page 936.
    const std::string gbk = "Message=\xc4\xe3\xba\xc3";
    EXPECT_EQ(DecodeBlock(gbk.data(), gbk.size(), 936), L"Message=你好");
}

// The output as a stream of lines, cut into reads at every possible place: the lines are the
// same wherever the cuts fall.
TEST(ConsoleProtocol, LineReaderJoinsReadsSkipsZerosAndDropsOverlongLines) {
    // The expected lines are the same for every way of cutting the output into reads.
    struct Case {
        const char* name;
        std::string output;
        std::vector<std::string> lines;  // with the unfinished last one, when kept
    };
    using namespace std::string_literals;
    // With the cap of 10 used below, zero bytes are skipped and do not count toward it. So 20
    // zeros make an empty line rather than an overlong one, and an unfinished tail of 30 bytes is
    // dropped, with Finish reporting nothing.
    const std::vector<Case> cases = {
        {"plain", "a=1\nb=2\n", {"a=1", "b=2"}},
        {"unfinished last line", "a=1\nState=Fail", {"a=1", "State=Fail"}},
        {"empty lines", "\n\nx\n", {"", "", "x"}},
        {"CRLF kept for the parser", "a\r\nb\r\n", {"a\r", "b\r"}},
        {"zero bytes skipped", "\0a\0=1\n\0\0\nState=Fa\0il\n"s, {"a=1", "", "State=Fail"}},
        {"cap exactly", "1234567890\nx\n", {"1234567890", "x"}},
        {"one past the cap dropped whole", "12345678901\nState=Fail\n", {"State=Fail"}},
        {"long line of zeros is no line", std::string(20, '\0') + "\nx\n", {"", "x"}},
        {"overlong unfinished last line", "x\n" + std::string(30, 'y'), {"x"}},
    };
    for (const Case& c : cases) {
        // Every read size from one byte up to the whole output, so each line end and each zero
        // byte falls on a read boundary in some run.
        for (std::size_t cut = 1; cut <= c.output.size(); ++cut) {
            console_protocol::LineReader reader(10);
            std::vector<std::string> lines;
            // The last read takes what is left. For a 9-byte output read 4 at a time, that is
            // reads of 4, 4 and 1.
            for (std::size_t at = 0; at < c.output.size(); at += cut)
                reader.Feed(c.output.data() + at, std::min(cut, c.output.size() - at), lines);
            std::string last;
            // Finish hands back an unfinished last line only when one is kept; Feed alone never
            // emits it.
            if (reader.Finish(last)) lines.push_back(last);
            EXPECT_EQ(lines, c.lines) << c.name << ", reads of " << cut;
        }
    }
}

class CommandLineTest : public testing::Test {
protected:
    // Held for the whole test, since these tests write Config().InstCmd.
    testsupport::ConfigGuard config_;
};

// The pieces follow a fixed order: the base, adminact from consoleUserAdmin, authorizationact from
// processRights, dsc, ssc, a quoted inslang when a language is set, the raw InstCmd, then a quoted
// -instdir and an unquoted /D= only when a folder is set. SetChoices replaces the constructor's
// choices, so "/ignored" never appears, and the old uninstaller is left out of the line.
TEST_F(CommandLineTest, PiecesInOrder) {
    struct Case {
        bool dsc, ssc, consoleUser, rights;
        std::wstring language, instCmd, folder, expected;
    };
    const std::wstring base = L"\"/t/__Package_Scrivex.exe\" /S -console=show -version=1.0.0";
    const std::vector<Case> cases = {
        {true, false, true, true, L"", L"", L"",
         base + L" -adminact=true -authorizationact=true -dsc=true -ssc=false"},
        {false, true, false, false, L"", L"", L"",
         base + L" -adminact=false -authorizationact=false -dsc=false -ssc=true"},
        {true, true, true, false, L"zh-CN", L"", L"",
         base + L" -adminact=true -authorizationact=false -dsc=true -ssc=true -inslang=\"zh-CN\""},
        {true, true, true, true, L"", L"-channel=7 -quiet", L"/opt/a b/Scrivex",
         base + L" -adminact=true -authorizationact=true -dsc=true -ssc=true -channel=7 -quiet"
                L" -instdir=\"/opt/a b/Scrivex\" /D=/opt/a b/Scrivex"},
        {false, false, false, true, L"en-US", L"-x", L"/i",
         base + L" -adminact=false -authorizationact=true -dsc=false -ssc=false -inslang=\"en-US\" -x"
                L" -instdir=\"/i\" /D=/i"},
    };
    for (const Case& c : cases) {
        Config().InstCmd = c.instCmd;
        CInstaller installer(nullptr, L"\"/t/__Package_Scrivex.exe\"",
                             InstallChoices{.installFolder = L"/ignored"});
        installer.SetChoices({.installFolder = c.folder,
                              .desktopShortcut = c.dsc,
                              .quickLaunch = c.ssc,
                              .consoleUserAdmin = c.consoleUser,
                              .processRights = c.rights,
                              .installLanguage = c.language,
                              .oldUninstaller = L"/old/uninst.ep"});  // not the package's business
        EXPECT_EQ(installer.BuildCommandLine(), c.expected);
    }
}

// /D= is passed unquoted, so splitting the line breaks the folder at its blank into two arguments,
// while -instdir stays one.
TEST_F(CommandLineTest, PackageSeesTheFolderWholeInInstdirAndLastInSlashD) {
    Config().InstCmd = L"";
    const std::wstring folder = L"/home/u/my apps/Scrivex";
    CInstaller installer(nullptr, L"\"/t/dir with space/__Package_Scrivex.exe\"", {.installFolder = folder});
    const std::vector<std::wstring> argv = platform::SplitCommandLine(installer.BuildCommandLine());
    ASSERT_GE(argv.size(), 9u);
    EXPECT_EQ(argv[0], L"/t/dir with space/__Package_Scrivex.exe");
    EXPECT_EQ(argv[argv.size() - 3], L"-instdir=" + folder);
    EXPECT_EQ(argv[argv.size() - 2], L"/D=/home/u/my");
    EXPECT_EQ(argv.back(), L"apps/Scrivex");
}

// The folder is 1501 characters and appears twice (in -instdir and /D=), giving 3002 characters
// before anything else, so the line must not be cut at a fixed length.
TEST_F(CommandLineTest, LongLineIsPassedWhole) {
    Config().InstCmd = L"";
    const std::wstring folder = L"/" + std::wstring(1500, L'd');
    CInstaller installer(nullptr, L"\"/p\"", {.installFolder = folder});
    const std::wstring line = installer.BuildCommandLine();
    EXPECT_GT(line.size(), 3000u);
    EXPECT_EQ(line.substr(line.size() - folder.size() - 4), L" /D=" + folder);
}

// The line is the uninstaller path followed by BuildArguments. The first flag of the rights pair
// drives adminact and the second drives authorizationact.
TEST(UninstallerCommandLine, RightsAndTheFolderAsOneArgument) {
    UnInstaller uninstaller(nullptr, L"/tmp/t/Scrivex_un_asa.exe", L"/opt/old/Scrivex");
    EXPECT_EQ(uninstaller.BuildCommandLine({true, false}),
              L"/tmp/t/Scrivex_un_asa.exe /S -adminact=true -authorizationact=false -console=show "
              L"_?=/opt/old/Scrivex");
    EXPECT_EQ(uninstaller.BuildCommandLine({false, true}),
              L"/tmp/t/Scrivex_un_asa.exe /S -adminact=false -authorizationact=true -console=show "
              L"_?=/opt/old/Scrivex");
    // A folder with blanks is quoted whole, so it is one argument, not several.
    UnInstaller blanks(nullptr, L"/tmp/t/Scrivex_un_asa.exe", L"/opt/My  Apps/Scrivex");
    // The quotes enclose the "_?=" prefix as well, and the double blank inside the folder is kept.
    EXPECT_EQ(blanks.BuildArguments({false, false}),
              L"/S -adminact=false -authorizationact=false -console=show \"_?=/opt/My  Apps/Scrivex\"");
}

TEST(ConsoleProtocol, SignalDeathsAreTold) {
    EXPECT_TRUE(console_protocol::EndedBySignal(134));  // abort
    EXPECT_TRUE(console_protocol::EndedBySignal(139));  // segmentation fault
    EXPECT_TRUE(console_protocol::EndedBySignal(137));  // killed
    EXPECT_FALSE(console_protocol::EndedBySignal(0));
    EXPECT_FALSE(console_protocol::EndedBySignal(1));
    // Also above 128, yet expected to count as an ordinary exit.
    EXPECT_FALSE(console_protocol::EndedBySignal(130));
}

}  // namespace
