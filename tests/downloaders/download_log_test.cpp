// The diagnostic lines of real downloads: the operation names log readers search for, and the
// line end each message carries.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "download/curl_downloader.h"
#include "download/mt_curl_downloader.h"
#include "tests/downloaders/downloader_fixture.h"
#include "tests/utils/capture_stderr.h"

using testsupport::ServedFile;

namespace {

// One logged line: the operation name taken from the prefix's parentheses, and the text that
// follows it.
struct LogLine {
    std::string name;
    std::string message;  // everything after the prefix up to the next line's prefix
};

// Splits the captured output at each line prefix, so messages without a line end of their own
// keep what follows them until the next prefix.
std::vector<LogLine> ParseLog(const std::string& text) {
    // Matches the whole line prefix and captures only the text between the parentheses, so a
    // message's own text never counts as a prefix.
    static const std::regex prefix(R"(<P\d{5,}><T\d{5,}><[-0-9 :.]+>\(([^)]*)\)<\d{4,}>: )");
    std::vector<LogLine> lines;
    // Where the message of the most recently found prefix begins. Any text before the first prefix
    // belongs to no line and is dropped.
    size_t messageStart = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), prefix); it != std::sregex_iterator();
         ++it) {
        // A new prefix ends the previous message. For "<prefix A>hello<prefix B>bye", finding B
        // sets A's message to "hello".
        if (!lines.empty()) lines.back().message = text.substr(messageStart, it->position() - messageStart);
        lines.push_back({(*it)[1], ""});
        messageStart = it->position() + it->length();
    }
    // The last message runs to the end of the text; with no prefix at all, the result is empty.
    if (!lines.empty()) lines.back().message = text.substr(messageStart);
    return lines;
}

// A line expected in the log: the operation's name and the start of its message.
struct Expected {
    const char* name;
    const char* messageStart;
};

// One table row: the package to serve, how the server misbehaves, which downloader runs, and the
// lines its log must contain.
struct LogCase {
    const char* label;
    int64_t packageSize;
    ServedFile knobs;
    std::string md5;  // the address's digest; empty: the package's own
    // True picks CMTCurlDownloader, false picks CCurlDownloader.
    bool multiPart;
    std::vector<Expected> expected;
};

class DownloadLog : public DownloaderTest {
protected:
    DownloadLog() : DownloaderTest("log") {}

    // Runs one download to its end and returns what it logged.
    std::string Run(const LogCase& c) {
        // With an empty md5 the address names the package's own digest. Otherwise it names the
        // row's digest, so the check after download fails.
        const std::wstring address = ServePackage(server, c.packageSize, c.knobs, c.md5);
        EventRecorder recorder;
        // The capture starts before the downloader exists, so the lines from its constructor and
        // from Start are kept too.
        CaptureStderr capture;
        std::unique_ptr<CDownloader> downloader;
        if (c.multiPart) {
            auto mt = std::make_unique<CMTCurlDownloader>(recorder.Callback(), address, target.wstring());
            mt->SetSleepFunction(pauses.Function());
            // Each call returns one more than the last, starting at 1001, so every run sees the
            // same time sequence.
            mt->SetClockFunction([n = int64_t{1000}]() mutable { return ++n; });
            downloader = std::move(mt);
        } else {
            auto single = std::make_unique<CCurlDownloader>(recorder.Callback(), address, target.wstring());
            single->SetSleepFunction(pauses.Function());
            single->Client().SetFailureReasonSink([](const std::wstring&) {});
            downloader = std::move(single);
        }
        recorder.downloader = downloader.get();
        downloader->Start();
        EXPECT_TRUE(recorder.WaitForEnd());
        // Destroying the downloader first lets its threads finish logging before the text is read.
        downloader.reset();
        return capture.Text();
    }
};

// The downloaders' operations: every message of theirs ends in "\r\n", except the progress
// line, which ends in a line feed alone.
const std::set<std::string> kCrlfNames = {
    "CurlClient::Start",
    "CurlClient::Head",
    "CurlClient::GetDownloadFileLength",
    "CCurlDownloader::dlThreadFun",
    "CMTCurlDownloader::Start_Down",
    "CMTCurlDownloader::getRealDownloadUrl",
    "CMTCurlDownloader::downloadExe",
    "CMTCurlDownloader::downloadThreadFun",
    "CMTCurlDownloader::waitForFinishThreadFun",
};

// Each row's expected lines must appear in the log, and every line from a listed operation must
// carry the right line end. The 20 MiB row expects the length 20971520 (20 × 1048576).
TEST_F(DownloadLog, NamesAndLineEnds) {
    const LogCase cases[] = {
        {"single stream, resumed once",
         2 * kMiB,
         ServedFile{.body = {}, .dropAfter = kMiB + 7},
         "",
         false,
         {{"CurlClient::Start", "start download\r\n"},
          {"CurlClient::Head", "error:0:"},
          {"CurlClient::GetDownloadFileLength", "error:0:"},
          {"CurlClient::Start", "error:18:"},
          {"CCurlDownloader::dlThreadFun", "CurlDownLoader Code=18\r\n"},
          {"CurlClient::Start", "error:0:"},
          {"CurlClient::Start", "end download\r\n"}}},
        {"two parts, each resumed",
         20 * kMiB,
         ServedFile{.body = {}, .dropAfter = 4 * kMiB},
         "",
         true,
         {{"CMTCurlDownloader::Start_Down", "start download\r\n"},
          {"CMTCurlDownloader::getRealDownloadUrl", "Download File real url http://127.0.0.1:"},
          {"CMTCurlDownloader::getRealDownloadUrl", "Download File Length 20971520\r\n"},
          {"CMTCurlDownloader::downloadExe", "error:18:"},
          {"CMTCurlDownloader::downloadThreadFun", "CurlDownLoader Code=18\r\n"},
          {"CMTCurlDownloader::downloadExe", "curl_easy_cleanup\r\n"},
          {"CMTCurlDownloader::waitForFinishThreadFun", "partPath::"},
          {"CMTCurlDownloader::waitForFinishThreadFun", "finish recv\r\n"}}},
        {"one part, digest mismatch twice",
         kMiB,
         ServedFile{},
         std::string(32, '0'),
         true,
         {{"CMTCurlDownloader::waitForFinishThreadFun", "finish recv, md5 chaek failed retry once.\r\n"},
          {"CMTCurlDownloader::waitForFinishThreadFun",
           "finish recv, md5 chaek failed and retry failed.\r\n"}}},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<LogLine> lines = ParseLog(Run(c));
        for (const Expected& e : c.expected) {
            bool found = false;
            for (const LogLine& line : lines)
                found = found || (line.name == e.name && line.message.rfind(e.messageStart, 0) == 0);
            EXPECT_TRUE(found) << e.name << ": " << e.messageStart;
        }
        // Checks every parsed line, not just the expected ones, so no message from a listed
        // operation may lose its "\r\n".
        for (const LogLine& line : lines) {
            const auto endsWith = [&](const std::string& end) {
                return line.message.size() >= end.size() &&
                       line.message.compare(line.message.size() - end.size(), end.size(), end) == 0;
            };
            // Operations outside kCrlfNames and other than the progress line are not checked for
            // line ends.
            if (kCrlfNames.count(line.name)) {
                EXPECT_TRUE(endsWith("\r\n")) << line.name << ": " << line.message;
            } else if (line.name == "CurlClient::ProgressCallback") {
                // The progress line must end in a space and a bare line feed.
                EXPECT_TRUE(endsWith(" \n") && !endsWith("\r\n")) << line.message;
            }
        }
    }
}

}  // namespace
