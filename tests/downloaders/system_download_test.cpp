// Address encoding, the system URL download service and the downloader built on it.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "download/win_downloader.h"
#include "platform/url_download.h"
#include "tests/downloaders/event_recorder.h"
#include "tests/downloaders/package_fixture.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_home.h"
#include "utils/url_encode.h"

namespace fs = std::filesystem;
using testsupport::GeneratedBytes;
using testsupport::HttpTestServer;
using testsupport::ServedFile;

namespace {

// Initializes libcurl's global state during static initialization, so it is done before any test
// body runs; the outcome is kept as a bool.
const bool g_curlReady = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;

// Printable ASCII from 33 to 126 passes through unchanged, including reserved characters and an
// existing "%41". Each space becomes '+', so "a b  c" gives "a+b++c". Anything else is encoded as
// UTF-8 bytes written "%XX" with upper-case hex digits.
TEST(UrlEncode, KeepsPrintableAsciiAndEncodesTheRest) {
    struct Case {
        std::wstring in, out;
    };
    const Case cases[] = {
        {L"", L""},
        {L"http://h:80/a/b?x=1&y=%41#f", L"http://h:80/a/b?x=1&y=%41#f"},  // reserved characters stay
        {L"a b  c", L"a+b++c"},
        {L"!~", L"!~"},                           // 33 and 126, the edges kept
        {L"\x1F\x7F\t", L"%1F%7F%09"},            // 31, 127 and a tab just outside
        {L"/中文/", L"/%E4%B8%AD%E6%96%87/"},     // UTF-8, upper-case digits
        {L"é\U0001F600", L"%C3%A9%F0%9F%98%80"},  // two- and four-byte sequences
    };
    // For the failure message, the wide input is narrowed one code unit at a time.
    for (const auto& c : cases)
        EXPECT_EQ(Utils::UrlEncode(c.in), c.out) << std::string(c.in.begin(), c.in.end());
}

// Records every OnProgress call; answers `answer` from the n-th call on.
class ProgressLog : public platform::UrlDownloadCallback {
public:
    // Records the call first, then answers -1 once the number of recorded calls has reached
    // abortAt. With abortAt 1 the very first call answers -1; with the SIZE_MAX default it answers
    // 0 throughout.
    int32_t OnProgress(uint64_t progress, uint64_t maximum) override {
        calls.push_back({progress, maximum});
        return calls.size() >= abortAt ? -1 : 0;
    }
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    // A one-based call count, not an index.
    size_t abortAt = SIZE_MAX;
};

// Each test gets its own server, its own temporary directory and a target path inside that
// directory.
class SystemDownloadService : public ::testing::Test {
protected:
    HttpTestServer server;
    fs::path dir = testsupport::MakeTempDir("service");
    // Kept as a narrow string, because DownloadUrlToFile takes std::string paths.
    std::string target = (dir / "pkg.bin").string();
};

TEST_F(SystemDownloadService, WritesTheWholeBodyAndReportsProgressToTheEnd) {
    // The size is 3 MiB + 7 = 3145735 bytes, so the final chunk is a partial one. The last
    // progress call must report (3145735, 3145735).
    server.ServeFile("/pkg.bin", ServedFile{.body = {}, .generatedSize = 3 * 1024 * 1024 + 7});
    ProgressLog log;
    ASSERT_EQ(platform::DownloadUrlToFile(server.Url("/pkg.bin"), target, &log), platform::kUrlDownloadOk);
    EXPECT_EQ(testsupport::ReadFile(target), GeneratedBytes(0, 3 * 1024 * 1024 + 7));
    ASSERT_FALSE(log.calls.empty());
    EXPECT_EQ(log.calls.back(), std::make_pair(uint64_t{3 * 1024 * 1024 + 7}, uint64_t{3 * 1024 * 1024 + 7}));
    // Progress values never go backwards from one call to the next.
    for (size_t i = 1; i < log.calls.size(); ++i) EXPECT_GE(log.calls[i].first, log.calls[i - 1].first);
    // The download goes through target + ".~dl", which must be gone after success.
    EXPECT_FALSE(fs::exists(target + ".~dl"));
}

TEST_F(SystemDownloadService, FailuresLeaveNoFileBehind) {
    // The pre-existing content lets each case prove that a failed download leaves the old file in
    // place.
    testsupport::WriteFile(target, "earlier");
    server.ServeFile("/cut.bin",
                     ServedFile{.body = {}, .generatedSize = 2 * 1024 * 1024, .dropAfter = 1024 * 1024});
    server.ServeFile("/big.bin", ServedFile{.body = {}, .generatedSize = 4 * 1024 * 1024});
    struct Case {
        std::string address;
        size_t abortAt;
        int32_t result;
    };
    // Each case maps to one result code. A 404 gives NoServer. A connection dropped after 1 MiB
    // gives Failure. An abort on the first progress call gives Aborted. An unknown scheme gives
    // BadAddress. An empty address gives InvalidArgument.
    const Case cases[] = {
        {server.Url("/missing.bin"), SIZE_MAX, platform::kUrlDownloadNoServer},
        {server.Url("/cut.bin"), SIZE_MAX, platform::kUrlDownloadFailure},
        {server.Url("/big.bin"), 1, platform::kUrlDownloadAborted},
        {"nosuchscheme://x/y", SIZE_MAX, platform::kUrlDownloadBadAddress},
        {"", SIZE_MAX, platform::kUrlDownloadInvalidArgument},
    };
    for (const auto& c : cases) {
        ProgressLog log;
        log.abortAt = c.abortAt;
        EXPECT_EQ(platform::DownloadUrlToFile(c.address, target, &log), c.result) << c.address;
        EXPECT_EQ(testsupport::ReadFile(target), "earlier") << c.address;  // untouched on failure
        EXPECT_FALSE(fs::exists(target + ".~dl")) << c.address;
    }
    // A destination inside a folder that does not exist gives AccessDenied. The callback may be
    // null.
    EXPECT_EQ(platform::DownloadUrlToFile(server.Url("/big.bin"), (dir / "no" / "folder").string(), nullptr),
              platform::kUrlDownloadAccessDenied);
}

// The file address is passed with its space left unencoded and is still read.
TEST_F(SystemDownloadService, ReadsFileAddressesWithSpaces) {
    const fs::path source = dir / "a folder" / "source.bin";
    testsupport::WriteFile(source, GeneratedBytes(0, 5000));
    ASSERT_EQ(platform::DownloadUrlToFile("file://" + source.string(), target, nullptr),
              platform::kUrlDownloadOk);
    EXPECT_EQ(testsupport::ReadFile(target), GeneratedBytes(0, 5000));
}

class SystemDownloader : public ::testing::Test {
protected:
    HttpTestServer server;
    fs::path dir = testsupport::MakeTempDir("win");
    std::wstring target = (dir / "__Package_Scrivex.exe").wstring();
    EventRecorder events;
    PauseLog pauses;
    std::vector<std::string> addresses;  // what the service was asked for

    std::wstring Url(const std::string& path) {
        const std::string url = server.Url(path);
        return std::wstring(url.begin(), url.end());
    }

    // Wraps the real download service so that each requested address is recorded before
    // delegating. Retry pauses go to PauseLog. Tests can then count attempts and see the exact
    // encoded address.
    std::unique_ptr<CWinDownloader> Make(const std::wstring& address, const std::wstring& destination) {
        auto downloader = std::make_unique<CWinDownloader>(events.Callback(), address, destination);
        downloader->SetSleepFunction(pauses.Function());
        downloader->SetDownloadFunction([this](const std::string& a, const std::string& p,
                                               platform::UrlDownloadCallback* cb,
                                               const platform::UrlDownloadOptions& options) {
            addresses.push_back(a);
            return platform::DownloadUrlToFile(a, p, cb, options);
        });
        return downloader;
    }
};

TEST_F(SystemDownloader, DownloadsOnceAndReportsProgress) {
    // The address carries the package's MD5, which the file is checked against.
    const std::string path = "/pkg/" + Md5Hex(GeneratedBytes(0, 2 * 1024 * 1024)) + "/pkg.exe";
    server.ServeFile(path, ServedFile{.body = {}, .generatedSize = 2 * 1024 * 1024});
    auto downloader = Make(Url(path), target);
    downloader->Start();
    ASSERT_TRUE(events.WaitForEnd());
    // A second Start after the download has ended must add no events and request no further
    // address.
    downloader->Start();  // runs once: no second worker
    downloader.reset();
    // START carries 1.0 with empty text. SUCCESS carries 0.0 with the service name as text.
    EXPECT_EQ(events.Outcomes(), (std::vector<DownloadEvent>{{DL_CODE_START, 1.0, L""},
                                                             {DL_CODE_SUCCESS, 0.0, L"URLDownloadToFile"}}));
    ASSERT_FALSE(events.Progress().empty());
    EXPECT_DOUBLE_EQ(events.Progress().back(), 1.0);
    EXPECT_EQ(testsupport::ReadFile(target), GeneratedBytes(0, 2 * 1024 * 1024));
    EXPECT_EQ(addresses.size(), 1u);
}

TEST_F(SystemDownloader, EncodesNetworkAddressesButPassesFileAddressesUnchanged) {
    const fs::path source = dir / "my source.bin";
    testsupport::WriteFile(source, "x");
    const std::wstring fileAddress = L"file://" + source.wstring();
    // Port 1 on loopback is used so the network attempts fail while the address is still recorded.
    const std::wstring httpAddress = L"http://127.0.0.1:1/a dir/包 1.exe?x=1&y=%20";
    int downloads = 0;
    for (const std::wstring& address : {fileAddress, httpAddress}) {
        auto downloader = Make(address, target);
        downloader->Start();
        // Both downloaders report to the same recorder, so the n-th end is awaited rather than the
        // first.
        ASSERT_TRUE(events.WaitForEnd(++downloads));
    }
    ASSERT_EQ(addresses.size(), 4u);  // one for the file, three failed attempts for the network
    EXPECT_EQ(addresses[0], "file://" + source.string());
    // Encoding example: each space becomes '+' and 包 becomes %E5%8C%85, while the existing "%20"
    // in the query is kept as it is.
    EXPECT_EQ(addresses[1], "http://127.0.0.1:1/a+dir/%E5%8C%85+1.exe?x=1&y=%20");
}

TEST_F(SystemDownloader, ThreeAttemptsOneSecondApartThenFailure) {
    auto downloader = Make(Url("/missing.exe"), target);
    downloader->Start();
    ASSERT_TRUE(events.WaitForEnd());
    downloader.reset();
    // A 404 is retried until three requests have been made in total.
    EXPECT_EQ(server.RequestsFor("/missing.exe").size(), 3u);
    // Every attempt is followed by a 1000 ms pause, including the last one, which gives three
    // pauses for three attempts.
    EXPECT_EQ(pauses.Pauses(), (std::vector<uint32_t>{1000, 1000, 1000}));
    EXPECT_EQ(events.Outcomes(),
              (std::vector<DownloadEvent>{
                  {DL_CODE_START, 1.0, L""},
                  {DL_CODE_FAIL, double(platform::kUrlDownloadNoServer), L"URLDownloadToFile"}}));
    EXPECT_LT(platform::kUrlDownloadNoServer, 0);
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(SystemDownloader, EmptyDestinationFailsAndTransfersNothing) {
    auto downloader = Make(L"http://127.0.0.1:1/pkg.exe", L"");
    downloader->Start();
    ASSERT_TRUE(events.WaitForEnd());
    downloader.reset();
    EXPECT_EQ(events.Outcomes(),
              (std::vector<DownloadEvent>{{DL_CODE_START, 1.0, L""}, {DL_CODE_FAIL, 1.0, L""}}));
    EXPECT_TRUE(addresses.empty());
}

TEST_F(SystemDownloader, DestroyedDuringAStalledTransferStopsIt) {
    server.ServeFile("/pkg.exe",
                     ServedFile{.body = {}, .generatedSize = 4 * 1024 * 1024, .stallAfter = 1024 * 1024});
    auto downloader = Make(Url("/pkg.exe"), target);
    downloader->Start();
    ASSERT_TRUE(server.WaitForStall());
    const size_t before = events.Count();
    // Destruction must stop the stalled transfer, emit no further events, and remove both the
    // target and its ".~dl" temporary file.
    downloader.reset();  // returns once the transfer has stopped: the worker is gone
    EXPECT_EQ(events.Count(), before);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(dir / "__Package_Scrivex.exe.~dl"));
    EXPECT_EQ(addresses.size(), 1u);  // no further attempt after the stop
}

// Destroying a downloader whose Start was never called produces no events at all.
TEST_F(SystemDownloader, NeverStartedIsReleasedQuietly) {
    { auto downloader = Make(L"http://127.0.0.1:1/pkg.exe", target); }
    EXPECT_EQ(events.Count(), 0u);
}

}  // namespace
