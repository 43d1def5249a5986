// All three downloaders against a server that goes quiet or crawls, and the system download
// against bodies it cannot vouch for.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "download/curl_downloader.h"
#include "download/mt_curl_downloader.h"
#include "download/win_downloader.h"
#include "tests/downloaders/downloader_fixture.h"

namespace fs = std::filesystem;
using testsupport::GeneratedBytes;
using testsupport::ServedFile;

namespace {

constexpr std::chrono::milliseconds kShortStall{1500};
constexpr int64_t kSize = 2 * kMiB;
constexpr int64_t kFortyPercent = kSize * 2 / 5;

class FaultServer : public DownloaderTest {
protected:
    FaultServer() : DownloaderTest("faults") {}

    // A downloader of the kind with the short stall time, reporting to the case's recorders.
    std::unique_ptr<CDownloader> Make(Kind kind, const std::wstring& address, EventRecorder& caseEvents,
                                      PauseLog& casePauses) {
        return MakeDownloader(kind, address, target, caseEvents, casePauses, kShortStall,
                              [](const std::wstring&) {});
    }

    static const wchar_t* Tag(Kind kind) { return kind == Kind::System ? L"URLDownloadToFile" : L"LibCurl"; }
};

// One rule for all three: no byte for the stall time fails the attempt and the retry goes on
// from what is on disk; a body that keeps moving, however slowly, is never cut.
TEST_F(FaultServer, QuietServerIsCutButACrawlingOneIsNot) {
    struct Case {
        const char* name;
        Kind kind;
        bool quiet;               // true: silent after 40 %; false: crawls at the end
        std::string secondRange;  // the Range of the second package GET
        std::vector<uint32_t> pauses;
    };
    const std::string resume = "bytes=" + std::to_string(kFortyPercent) + "-";
    const Case cases[] = {
        {"single-stream, silent", Kind::SingleStream, true, resume, {500}},
        {"multi-part, silent", Kind::MultiPart, true, resume + std::to_string(kSize - 1), {100, 400}},
        {"system, silent", Kind::System, true, "", {1000}},
        {"single-stream, crawling", Kind::SingleStream, false, "", {}},
        {"multi-part, crawling", Kind::MultiPart, false, "", {100}},
        {"system, crawling", Kind::System, false, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::HttpTestServer caseServer;
        EventRecorder caseEvents;
        PauseLog casePauses;
        ServedFile knobs;
        if (c.quiet) {
            knobs.stallAfter = kFortyPercent;
        } else {
            // Eight pieces 300 ms apart: the body takes longer than the stall time to arrive.
            knobs.trickleAfter = kSize - 8 * 1024;
            knobs.trickleGapMs = 300;
        }
        const std::string md5 = Md5Hex(GeneratedBytes(0, kSize));
        const std::wstring address = ServePackage(caseServer, kSize, knobs, md5);
        const auto began = std::chrono::steady_clock::now();
        auto downloader = Make(c.kind, address, caseEvents, casePauses);
        downloader->Start();
        if (c.quiet) {
            ASSERT_TRUE(caseServer.WaitForStall());
            // The next answer is whole; the stalled one is never released while the case runs.
            caseServer.UpdateFile("/pkg/" + md5 + "/pkg.exe", [](ServedFile& f) { f.stallAfter = -1; });
        }
        ASSERT_TRUE(caseEvents.WaitForEnd());
        downloader.reset();
        EXPECT_EQ(caseEvents.Outcomes(), (std::vector<DownloadEvent>{{DL_CODE_START, 1.0, L""},
                                                                     {DL_CODE_SUCCESS, 0.0, Tag(c.kind)}}));
        EXPECT_TRUE(testsupport::ReadFile(target) == GeneratedBytes(0, kSize));
        EXPECT_EQ(casePauses.Pauses(), c.pauses);
        const auto gets = PackageGetsOf(caseServer);
        ASSERT_EQ(gets.size(), c.quiet ? 2u : 1u);
        if (c.quiet) {
            EXPECT_EQ(gets[1].range, c.secondRange);
            EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
        }
        fs::remove(target);
    }
}

// The system download runs nothing it cannot vouch for: the final address's MD5 is checked as
// the other downloaders check theirs, and a body shorter than it announced fails.
TEST_F(FaultServer, SystemDownloadChecksTheFinalAddressDigest) {
    const DownloadEvent start{DL_CODE_START, 1.0, L""};
    const DownloadEvent mismatch{DL_CODE_REASON, 0.0, L"win文件md5校验失败"};
    const DownloadEvent rejected{DL_CODE_FAIL, double(CWinDownloader::kMismatchFailure),
                                 L"URLDownloadToFile"};
    const DownloadEvent cut{DL_CODE_FAIL, double(platform::kUrlDownloadFailure), L"URLDownloadToFile"};
    struct Case {
        const char* name;
        ServedFile knobs;
        std::string md5;  // the digest in the address; the package's own when empty
        bool withoutDigest;
        std::vector<DownloadEvent> outcomes;
        size_t gets;
        bool kept;
    };
    const Case cases[] = {
        {"whole package", {}, "", false, {start, {DL_CODE_SUCCESS, 0.0, L"URLDownloadToFile"}}, 1, true},
        {"connection closed at 40 %, no length",
         ServedFile{.body = {}, .dropAfter = kFortyPercent, .closeDelimited = true},
         "",
         false,
         {start, mismatch, mismatch, rejected},
         2,
         false},
        {"other bytes than the digest says",
         {},
         std::string(32, '0'),
         false,
         {start, mismatch, mismatch, rejected},
         2,
         false},
        {"connection closed at 40 % of its Content-Length",
         ServedFile{.body = {}, .dropAfter = kFortyPercent},
         "",
         false,
         {start, cut},
         3,
         false},
        {"chunked body cut at 40 %",
         ServedFile{.body = {}, .noContentLength = true, .dropAfter = kFortyPercent},
         "",
         false,
         {start, cut},
         3,
         false},
        {"address without a digest",
         {},
         "",
         true,
         // nothing vouches for it: deleted, and no further attempt fetches the same answer
         {start, {DL_CODE_REASON, 0.0, L"win获取url-md5失败"}, {DL_CODE_FAIL, -999, L"URLDownloadToFile"}},
         1,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::HttpTestServer caseServer;
        EventRecorder caseEvents;
        PauseLog casePauses;
        std::wstring address;
        if (c.withoutDigest) {
            ServedFile knobs = c.knobs;
            knobs.generatedSize = kSize;
            caseServer.ServeFile("/pkg/plain/pkg.exe", knobs);
            address = Wide(caseServer.Url("/pkg/plain/pkg.exe"));
        } else {
            address = ServePackage(caseServer, kSize, c.knobs, c.md5);
        }
        CWinDownloader downloader(caseEvents.Callback(), address, target.wstring());
        downloader.SetSleepFunction(casePauses.Function());
        downloader.Start();
        ASSERT_TRUE(caseEvents.WaitForEnd());
        EXPECT_EQ(caseEvents.Outcomes(), c.outcomes);
        EXPECT_EQ(PackageGetsOf(caseServer).size(), c.gets);
        EXPECT_EQ(fs::exists(target), c.kept);
        if (c.kept) {
            EXPECT_TRUE(testsupport::ReadFile(target) == GeneratedBytes(0, kSize));
        }
        EXPECT_FALSE(fs::exists(target.string() + ".~dl"));
        fs::remove(target);
    }
}

}  // namespace
