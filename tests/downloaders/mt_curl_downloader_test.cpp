// The multi-part downloader: part split, ranges, resumption across its one restart, join,
// integrity, and the faults a server can throw at it.
#include "download/mt_curl_downloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>

#include "tests/downloaders/downloader_fixture.h"

namespace fs = std::filesystem;
using testsupport::GeneratedBytes;
using testsupport::HttpTestServer;
using testsupport::ServedFile;

namespace {

constexpr int64_t kTwoParts = 20971520;  // the smallest package fetched in two parts

TEST(MultiPartSplit, PartCountsAndSizes) {
    struct Case {
        int32_t length;
        std::vector<int32_t> sizes;
    };
    const Case cases[] = {
        {256, {256}},
        {10485759, {10485759}},
        {10485760, {10485760}},
        {20971519, {20971519}},
        {20971520, {10485760, 10485760}},
        {104857601, {52428800, 52428801}},
        {2147483647, {1073741823, 1073741824}},
    };
    for (const auto& c : cases) EXPECT_EQ(CMTCurlDownloader::PartSizes(c.length), c.sizes) << c.length;
}

class MultiPartDownloader : public DownloaderTest {
protected:
    MultiPartDownloader() : DownloaderTest("mt") {}

    fs::path part0 = dir / "__Package_Scrivex.exe_0";
    fs::path part1 = dir / "__Package_Scrivex.exe_1";
    std::atomic<int64_t> clock{1000};

    // Every progress evaluation sees a new second, so progress is never held back by time.
    std::unique_ptr<CMTCurlDownloader> Make(const std::wstring& address, const std::wstring& destination,
                                            bool advancingClock = true) {
        auto downloader = Wire(std::make_unique<CMTCurlDownloader>(events.Callback(), address, destination));
        if (advancingClock)
            downloader->SetClockFunction([this] { return ++clock; });
        else
            downloader->SetClockFunction([] { return int64_t{1000}; });
        return downloader;
    }
    // The ranges of the package requests, sorted (the parts run in parallel).
    std::vector<std::string> PackageRanges() {
        std::vector<std::string> ranges;
        for (auto& r : PackageGets()) ranges.push_back(r.range);
        std::sort(ranges.begin(), ranges.end());
        return ranges;
    }
    bool TargetHoldsPackage(int64_t size) {
        return fs::exists(target) && fs::file_size(target) == static_cast<uintmax_t>(size) &&
               testsupport::ReadFile(target) == GeneratedBytes(0, static_cast<size_t>(size));
    }
};

const DownloadEvent kStart{DL_CODE_START, 1.0, L""};
const DownloadEvent kSuccess{DL_CODE_SUCCESS, 0.0, L"LibCurl"};

TEST_F(MultiPartDownloader, LargePackageInTwoExactRanges) {
    const int64_t size = 104857601;
    server.ServeFile("/big/pkg.exe",
                     ServedFile{.body = {}, .generatedSize = size});  // no digest: notice, then success
    auto downloader = Make(Wide(server.Url("/big/pkg.exe")), target.wstring());
    downloader->Start();
    ASSERT_TRUE(events.WaitForEnd());
    downloader.reset();
    EXPECT_EQ(events.Outcomes(), (std::vector<DownloadEvent>{
                                     kStart, {DL_CODE_REASON, 0.0, L"mtcurl获取url-md5失败"}, kSuccess}));
    EXPECT_EQ(PackageRanges().size(), 0u);  // not under /pkg/
    std::vector<std::string> ranges;
    for (auto& r : server.RequestsFor("/big/pkg.exe"))
        if (r.method == "GET") ranges.push_back(r.range);
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-52428799", "bytes=52428800-104857600"}));
    EXPECT_TRUE(TargetHoldsPackage(size));
    EXPECT_FALSE(fs::exists(part0));
    EXPECT_FALSE(fs::exists(part1));
    const auto progress = events.Progress();
    ASSERT_FALSE(progress.empty());
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i] - progress[i - 1], 0.01 - 1e-12);
}

// An attempt that fails after progress keeps both part files; the restart asks only for the
// missing bytes and the joined package is byte-identical.
TEST_F(MultiPartDownloader, FailureAfterProgressResumesBothPartsOnRestart) {
    const int64_t size = kTwoParts + 1001;
    const std::wstring address = ServePackage(server, size, ServedFile{.body = {}, .dropAfter = 512 * 1024});
    const std::string packagePath = "/pkg/" + Md5Hex(GeneratedBytes(0, size)) + "/pkg.exe";
    int64_t kept0 = -1, kept1 = -1;
    events.beforeRestart = [&] {
        kept0 = fs::exists(part0) ? static_cast<int64_t>(fs::file_size(part0)) : -1;
        kept1 = fs::exists(part1) ? static_cast<int64_t>(fs::file_size(part1)) : -1;
        server.ClearRequests();
        server.UpdateFile(packagePath, [](ServedFile& f) { f.dropAfter = -1; });
    };
    auto downloader = Make(address, target.wstring());
    downloader->Start();
    ASSERT_TRUE(events.WaitForEnd());
    downloader.reset();
    const auto outcomes = events.Outcomes();
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_EQ(outcomes[0], kStart);
    EXPECT_EQ(outcomes[1], (DownloadEvent{DL_CODE_RETRY, double(CURLE_PARTIAL_FILE), L"LibCurl"}));
    EXPECT_EQ(outcomes[2], kStart);
    EXPECT_EQ(outcomes[3], kSuccess);
    // 13 attempts of 512 KiB per part (partial results cost 1 of the budget of 12).
    EXPECT_EQ(kept0, 13 * 512 * 1024);
    EXPECT_EQ(kept1, 13 * 512 * 1024);
    const int64_t half = size / 2;
    std::vector<std::string> expected{
        "bytes=" + std::to_string(kept0) + "-" + std::to_string(half - 1),
        "bytes=" + std::to_string(half + kept1) + "-" + std::to_string(size - 1)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(PackageRanges(), expected);
    EXPECT_TRUE(TargetHoldsPackage(size));
    EXPECT_FALSE(fs::exists(part0));
    EXPECT_FALSE(fs::exists(part1));
}

// Without a progress event the failed attempt's part files are worthless: deleted, and the
// restart starts both ranges from their first byte.
TEST_F(MultiPartDownloader, FailureBeforeProgressDeletesThePartFiles) {
    const int64_t size = kTwoParts;
    const std::wstring address = ServePackage(server, size, ServedFile{.body = {}, .dropAfter = 0});
    bool partsLeft = true;
    events.beforeRestart = [&] {
        partsLeft = fs::exists(part0) || fs::exists(part1);
        server.ClearRequests();
        server.UpdateFile("/pkg/" + Md5Hex(GeneratedBytes(0, size)) + "/pkg.exe",
                          [](ServedFile& f) { f.dropAfter = -1; });
    };
    auto downloader = Make(address, target.wstring(), /*advancingClock=*/false);
    downloader->Start();
    ASSERT_TRUE(events.WaitForEnd());
    downloader.reset();
    EXPECT_FALSE(partsLeft);
    EXPECT_EQ(events.Outcomes().back(), kSuccess);
    EXPECT_EQ(PackageRanges(), (std::vector<std::string>{"bytes=0-10485759", "bytes=10485760-20971519"}));
    EXPECT_TRUE(TargetHoldsPackage(size));
}

// Both part files already whole when the restart sets up: no transfer, the monitor joins at once.
TEST_F(MultiPartDownloader, PartsAlreadyCompleteAtSetUpAreJoinedWithoutTransfer) {
    const int64_t size = kTwoParts + 2;
    const std::wstring address = ServePackage(server, size, ServedFile{.body = {}, .dropAfter = 512 * 1024});
    events.beforeRestart = [&] {
        server.ClearRequests();
        testsupport::WriteFile(part0, GeneratedBytes(0, size / 2));
        testsupport::WriteFile(part1, GeneratedBytes(size / 2, size - size / 2));
    };
    auto downloader = Make(address, target.wstring());
    downloader->Start();
    ASSERT_TRUE(events.WaitForEnd());
    downloader.reset();
    EXPECT_EQ(events.Outcomes(),
              (std::vector<DownloadEvent>{
                  kStart, {DL_CODE_RETRY, double(CURLE_PARTIAL_FILE), L"LibCurl"}, kStart, kSuccess}));
    EXPECT_TRUE(server.Requests().empty());  // no resolution and no range requested again
    EXPECT_TRUE(TargetHoldsPackage(size));
}

// A part file longer than its range is not part of this package: it is fetched again from the
// range's first byte, while the whole part beside it is kept.
TEST_F(MultiPartDownloader, PartFileLongerThanItsRangeIsFetchedAgain) {
    const int64_t size = kTwoParts + 2;
    const std::wstring address = ServePackage(server, size, ServedFile{.body = {}, .dropAfter = 512 * 1024});
    const std::string packagePath = "/pkg/" + Md5Hex(GeneratedBytes(0, size)) + "/pkg.exe";
    events.beforeRestart = [&] {
        server.ClearRequests();
        server.UpdateFile(packagePath, [](ServedFile& f) { f.dropAfter = -1; });
        testsupport::WriteFile(part0, GeneratedBytes(0, size / 2));
        testsupport::WriteFile(part1, GeneratedBytes(size / 2, size - size / 2) + "extra");
    };
    auto downloader = Make(address, target.wstring());
    downloader->Start();
    ASSERT_TRUE(events.WaitForEnd());
    downloader.reset();
    EXPECT_EQ(events.Outcomes().back(), kSuccess);
    EXPECT_EQ(PackageRanges(), (std::vector<std::string>{"bytes=10485761-20971521"}));
    EXPECT_TRUE(TargetHoldsPackage(size));
}

TEST_F(MultiPartDownloader, MismatchRestartsOnceThenFailsLeavingNoFiles) {
    const std::wstring address = ServePackage(server, 300 * 1024, {}, std::string(32, 'a'));
    auto downloader = Make(address, target.wstring());
    downloader->Start();
    ASSERT_TRUE(events.WaitForEnd());
    downloader.reset();
    const DownloadEvent mismatch{DL_CODE_REASON, 0.0, L"mtcurl文件md5校验失败"};
    EXPECT_EQ(events.Outcomes(), (std::vector<DownloadEvent>{kStart,
                                                             mismatch,
                                                             {DL_CODE_RETRY, 0.0, L"LibCurl"},
                                                             kStart,
                                                             mismatch,
                                                             {DL_CODE_FAIL, 0.0, L"LibCurl"}}));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(part0));
    EXPECT_FALSE(fs::exists(part1));
}

// A server that ignores Range answers 200 with the whole package: each part keeps only its own
// bytes (the second skips what precedes its range) and the package is still right.
TEST_F(MultiPartDownloader, RangeAnsweredWithTheWholeFile) {
    const int64_t size = kTwoParts + 77;
    const std::wstring address = ServePackage(server, size, ServedFile{.body = {}, .ignoreRange = true});
    auto downloader = Make(address, target.wstring());
    downloader->Start();
    ASSERT_TRUE(events.WaitForEnd());
    downloader.reset();
    EXPECT_EQ(events.Outcomes(), (std::vector<DownloadEvent>{kStart, kSuccess}));
    EXPECT_EQ(PackageRanges().size(), 2u);  // one request per part, no retries
    EXPECT_TRUE(TargetHoldsPackage(size));
}

// Resolution failures end at once with DL_CODE_FAIL (0.0): no restart, no transfer, no files.
TEST_F(MultiPartDownloader, ResolutionFailures) {
    struct Case {
        const char* name;
        ServedFile file;
    };
    const Case cases[] = {
        {"2 GiB or more", ServedFile{.body = {}, .announcedSize = 2147483648LL}},
        {"255 bytes", ServedFile{.body = {}, .announcedSize = 255}},
        {"status 404", ServedFile{.body = {}, .status = 404}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer caseServer;
        EventRecorder caseEvents;
        const std::wstring address = ServePackage(caseServer, 1000, c.file);
        CMTCurlDownloader downloader(caseEvents.Callback(), address, target.wstring());
        downloader.Start();
        ASSERT_TRUE(caseEvents.WaitForEnd());
        EXPECT_EQ(caseEvents.Outcomes(),
                  (std::vector<DownloadEvent>{kStart, {DL_CODE_FAIL, 0.0, L"LibCurl"}}));
        for (auto& r : caseServer.Requests()) EXPECT_EQ(r.method, "HEAD");
        EXPECT_FALSE(fs::exists(part0));
        EXPECT_FALSE(fs::exists(target));
    }
}

// A stalled connection is dropped by the stall rule and the part's next attempt resumes.
TEST_F(MultiPartDownloader, StalledConnectionBecomesAPartRetry) {
    const int64_t size = 3 * kMiB;
    const std::string md5 = Md5Hex(GeneratedBytes(0, size));
    const std::wstring address = ServePackage(server, size, ServedFile{.body = {}, .stallAfter = kMiB}, md5);
    auto downloader = Make(address, target.wstring());
    downloader->SetStallTime(std::chrono::milliseconds(1000));
    downloader->Start();
    ASSERT_TRUE(server.WaitForStall());
    server.UpdateFile("/pkg/" + md5 + "/pkg.exe", [](ServedFile& f) { f.stallAfter = -1; });
    ASSERT_TRUE(events.WaitForEnd());
    downloader.reset();
    EXPECT_EQ(events.Outcomes(), (std::vector<DownloadEvent>{kStart, kSuccess}));
    EXPECT_EQ(PackageRanges(), (std::vector<std::string>{"bytes=0-3145727", "bytes=1048576-3145727"}));
    EXPECT_EQ(pauses.Pauses(),
              (std::vector<uint32_t>{100, 400}));  // the stagger after the part started, one retry
    EXPECT_TRUE(TargetHoldsPackage(size));
}

TEST_F(MultiPartDownloader, EmptyDestinationFailsAndTransfersNothing) {
    const std::wstring address = ServePackage(server, kMiB);
    auto downloader = Make(address, L"");
    downloader->Start();
    ASSERT_TRUE(events.WaitForEnd());
    downloader.reset();
    EXPECT_EQ(events.Outcomes(), (std::vector<DownloadEvent>{kStart, {DL_CODE_FAIL, 1.0, L""}}));
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(MultiPartDownloader, DestroyedWhilePartsRunStopsAndJoinsThem) {
    const int64_t size = kTwoParts;
    const std::wstring address = ServePackage(server, size, ServedFile{.body = {}, .stallAfter = kMiB});
    auto downloader = Make(address, target.wstring());
    downloader->Start();
    ASSERT_TRUE(server.WaitForStall());
    // The other part may still be moving, so progress may arrive until the stop is seen; what
    // must not come is an outcome: destruction is neither a failure nor a retry.
    const std::vector<DownloadEvent> before = events.Outcomes();
    downloader.reset();  // returns once the set-up worker, both parts and the monitor have ended
    EXPECT_EQ(events.Outcomes(), before);
    EXPECT_FALSE(fs::exists(target));
}

}  // namespace
