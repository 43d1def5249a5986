// The log line: its prefix, the calling function's name, and one write per line.
#include "utils/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "platform/system_info.h"
#include "tests/utils/capture_stderr.h"

namespace Probe {
// The Probe namespace and struct give the logged function a qualified name that the prefix must
// reproduce.
struct Downloader {
    // Holds the number of the line just below, the one with Start's UTILS_LOG, so the test can
    // compare it with the logged line field; the two lines must stay adjacent.
    static constexpr int kStartLine = __LINE__ + 1;
    void Start() { UTILS_LOG("DL_TYPE=%d\r\n", 3); }
    void Handler() {
        // A lambda inside Handler, so its log line shows the enclosing method's name followed by
        // the lambda.
        auto onEvent = [](int code) { UTILS_LOG("%s %s\r\n", "code", std::to_string(code).c_str()); };
        onEvent(1003);
    }
};
}  // namespace Probe

namespace {

TEST(LogTest, LineCarriesTheFixedPrefix) {
    CaptureStderr capture;
    Probe::Downloader().Start();
    const std::string text = capture.Text();
    std::smatch m;
    // Process and thread ids have at least five digits, the time has milliseconds, the function
    // name is in parentheses and the line has at least four digits; groups 1, 2, 10 and 11 are
    // checked below.
    const std::regex prefix(
        R"(^<P(\d{5,})><T(\d{5,})><(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3})>\(([^)]*)\)<(\d{4,})>: DL_TYPE=3\r\n$)");
    ASSERT_TRUE(std::regex_match(text, m, prefix)) << text;
    EXPECT_EQ(std::stoul(m[1]), static_cast<unsigned long>(getpid()));
    EXPECT_EQ(std::stoul(m[2]), platform::CurrentThreadId());
    EXPECT_EQ(m[10], "Probe::Downloader::Start");
    char line[16];
    // The line field is zero-padded to four digits, so a line such as 130 appears as "0130".
    snprintf(line, sizeof line, "%04d", Probe::Downloader::kStartLine);
    EXPECT_EQ(m[11], line);
}

TEST(LogTest, LocalHandlersKeepTheEnclosingNameAndNarrowTextIsUtf8) {
    CaptureStderr capture;
    Probe::Downloader().Handler();
    // Narrow text is written as UTF-8 bytes unchanged, and this message has no line end.
    UTILS_LOG("ExePath: %s", "/opt/中文/Scrivex.exe");
    const std::string text = capture.Text();
    EXPECT_NE(text.find("(Probe::Downloader::Handler::<lambda"), std::string::npos) << text;
    // The lambda's own "\r\n" ends its line and the next entry begins straight after it.
    EXPECT_NE(text.find(">: code 1003\r\n<P"), std::string::npos) << text;
    // No line end of its own: the next line would run on.
    const std::string last = ">: ExePath: /opt/中文/Scrivex.exe";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

TEST(LogTest, WidthsAreMinimaAndLongLinesAreWhole) {
    CaptureStderr capture;
    // Widths are minima: 1234567 under %05d stays whole and 123456 under %04d too, while 42
    // becomes "00042".
    Utils::DebugLog("<P%05d><T%05d>(%s)<%04d>: x\n", 1234567, 42, "F", 123456);
    const std::wstring longText(100000, L'y');
    // LogText gives the wide text in narrow form for %s; all 100000 characters must come out, not
    // cut.
    Utils::DebugLog("%s\n", Utils::LogText(longText).c_str());
    // A null format writes nothing, since the expected text ends with the long line.
    Utils::DebugLog(nullptr);
    const std::string text = capture.Text();
    EXPECT_EQ(text, "<P1234567><T00042>(F)<123456>: x\n" + std::string(100000, 'y') + "\n");
}

struct NameCase {
    const char* pretty;
    const char* expected;
};

// From function-signature text, QualifiedFunctionName drops the return type, "static", "virtual",
// the parameters, "const" and the "[with ...]" note; it keeps template arguments of the class and
// operator names such as "operator()" and "operator<", turns "(anonymous namespace)" into
// "{anonymous}", and for a lambda drops the enclosing function's "()" but keeps the lambda's
// parameter list.
TEST(LogTest, QualifiedFunctionNames) {
    const NameCase cases[] = {
        {"void CDownloadInstaller::Start()", "CDownloadInstaller::Start"},
        {"bool Utils::HardDiskManager::CheckFreeSpace(const std::wstring&)",
         "Utils::HardDiskManager::CheckFreeSpace"},
        {"static int Utils::H::s()", "Utils::H::s"},
        {"virtual void ns::C::M(int) const", "ns::C::M"},
        {"std::pair<int, T> Utils::H::tp(T) [with T = double]", "Utils::H::tp"},
        {"std::map<int, std::basic_string<char> > A<B>::f(int)", "A<B>::f"},
        {"bool Utils::H::operator()(int)", "Utils::H::operator()"},
        {"bool Utils::H::operator<(int)", "Utils::H::operator<"},
        {"void {anonymous}::A::f(int) const", "{anonymous}::A::f"},
        {"void (anonymous namespace)::A::f()", "{anonymous}::A::f"},
        {"CDownloadInstaller::Start()::<lambda(int, double, const wchar_t*)>",
         "CDownloadInstaller::Start::<lambda(int, double, const wchar_t*)>"},
        {"int main()", "main"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utils::QualifiedFunctionName(c.pretty), c.expected) << c.pretty;
}

}  // namespace
