// Command lines are split into arguments by the Windows rules, so a package started here sees
// the same arguments it would see there.
#include <gtest/gtest.h>

#include "platform/processes.h"

namespace {

struct SplitCase {
    const wchar_t* line;
    std::vector<std::wstring> args;
};

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, SplitsLikeTheWindowsParser) {
    EXPECT_EQ(platform::SplitCommandLine(GetParam().line), GetParam().args) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitCommandLineTest,
    ::testing::Values(
        SplitCase{L"", {}}, SplitCase{L"prog", {L"prog"}}, SplitCase{L"prog   ", {L"prog"}},
        // The program name: quoted up to the next quote, backslashes mean nothing there.
        SplitCase{LR"("C:\Program Files\a.exe" /S)", {LR"(C:\Program Files\a.exe)", L"/S"}},
        SplitCase{LR"(C:\a\"b c)", {LR"(C:\a\"b)", L"c"}}, SplitCase{LR"("prog"next)", {L"prog", L"next"}},
        SplitCase{L" prog", {L"", L"prog"}},
        // The documented examples for the other arguments.
        SplitCase{LR"(p "abc" d e)", {L"p", L"abc", L"d", L"e"}},
        SplitCase{LR"(p a\\b d"e f"g h)", {L"p", LR"(a\\b)", L"de fg", L"h"}},
        SplitCase{LR"(p a\\\"b c d)", {L"p", LR"(a\"b)", L"c", L"d"}},
        SplitCase{LR"(p a\\\\"b c" d e)", {L"p", LR"(a\\b c)", L"d", L"e"}},
        // A doubled quote inside quotes gives a literal quote and closes the quoted part.
        SplitCase{LR"(p a"b"" c d)", {L"p", LR"(ab")", L"c", L"d"}},
        // Empty quoted arguments, tabs, trailing backslashes, quotes in a run.
        SplitCase{LR"(p "" x)", {L"p", L"", L"x"}}, SplitCase{L"p\ta\t\tb", {L"p", L"a", L"b"}},
        SplitCase{LR"(p "C:\dir\\" x)", {L"p", LR"(C:\dir\)", L"x"}},
        SplitCase{LR"(p """a""")", {L"p", LR"("a")"}},
        SplitCase{LR"(p "unterminated arg)", {L"p", L"unterminated arg"}},
        // The installer's own package command line.
        SplitCase{
            LR"("/opt/x/__Package_Scrivex.exe" /S -console=show -inslang="zh-CN" -instdir="/opt/my app" /D=/opt/my app)",
            {L"/opt/x/__Package_Scrivex.exe", L"/S", L"-console=show", L"-inslang=zh-CN",
             L"-instdir=/opt/my app", L"/D=/opt/my", L"app"}}));

}  // namespace

namespace {

// A quoted argument comes back whole, whatever it holds; plain text stays as it is.
TEST(QuoteArgument, SplitGivesTheArgumentBackWhole) {
    const std::vector<std::wstring> arguments = {
        L"_?=/opt/Scrivex",
        L"_?=/opt/My  Apps/Scrivex",
        L"_?= lead and trail ",
        L"",
        L"tab\there",
        LR"(a"b)",
        LR"(end\)",
        LR"(end\\)",
        LR"(a\"b)",
        LR"(a\\"b c)",
        LR"(""")",
        LR"(x""y)",
        LR"(\\server\share\)",
        L"\"",
        L"a\"",
        L"  ",
    };
    for (const std::wstring& argument : arguments) {
        const std::wstring line = L"prog " + platform::QuoteArgument(argument) + L" last";
        EXPECT_EQ(platform::SplitCommandLine(line), (std::vector<std::wstring>{L"prog", argument, L"last"}))
            << std::string(line.begin(), line.end());
    }
    EXPECT_EQ(platform::QuoteArgument(L"_?=/opt/Scrivex"), L"_?=/opt/Scrivex");
    EXPECT_EQ(platform::QuoteArgument(L"_?=/a b"), L"\"_?=/a b\"");
}

}  // namespace
