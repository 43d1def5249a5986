// The multi-part downloader: part split, ranges, resumption across its one restart and across
// downloader lives, the digest computed while the parts are written, join, integrity, and the
// faults a server can throw at it.
#include "download/mt_curl_downloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "download/resume_record.h"
#include "tests/downloaders/downloader_fixture.h"

namespace fs = std::filesystem;
using testsupport::GeneratedBytes;
using testsupport::HttpTestServer;
using testsupport::ServedFile;

namespace {

constexpr int64_t kTwoParts = 20971520;  // the smallest package fetched in two parts

// The digests a downloader hands to the integrity rule, in order.
class DigestLog {
public:
    std::function<void(const std::string&)> Observer() {
        return [this](const std::string& digest) {
            std::lock_guard<std::mutex> lock(mutex_);
            digests_.push_back(digest);
        };
    }
    std::vector<std::string> Digests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return digests_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> digests_;
};

TEST(MultiPartSplit, PartCountsAndSizes) {
    struct Case {
        int64_t length;
        std::vector<int64_t> sizes;
    };
    const Case cases[] = {
        {256, {256}},
        {10485759, {10485759}},
        {10485760, {10485760}},
        {20971519, {20971519}},
        {20971520, {10485760, 10485760}},
        {104857601, {52428800, 52428801}},
        {2147483647, {1073741823, 1073741824}},
        {(4LL << 30) + 5 * 1048576, {(2LL << 30) + 2621440, (2LL << 30) + 2621440}},  // beyond 32 bits
        {(4LL << 30) + 5 * 1048576 + 1, {(2LL << 30) + 2621440, (2LL << 30) + 2621441}},
    };
    for (const auto& c : cases) EXPECT_EQ(CMTCurlDownloader::PartSizes(c.length), c.sizes) << c.length;
}

class MultiPartDownloader : public DownloaderTest {
protected:
    MultiPartDownloader() : DownloaderTest("mt") {}

    fs::path part0 = dir / "__Package_Scrivex.exe_0";
    fs::path part1 = dir / "__Package_Scrivex.exe_1";
    fs::path record = dir / "__Package_Scrivex.exe.resume";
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
    std::vector<std::string> PackageRanges() { return PackageRangesOf(server); }
    static std::vector<std::string> PackageRangesOf(const HttpTestServer& from) {
        std::vector<std::string> ranges;
        for (auto& r : PackageGetsOf(from)) ranges.push_back(r.range);
        std::sort(ranges.begin(), ranges.end());
        return ranges;
    }
    // The two ranges of a package of `size` bytes once its parts hold `kept0` and `kept1` bytes.
    static std::vector<std::string> TwoRanges(int64_t size, int64_t kept0, int64_t kept1) {
        const int64_t half = size / 2;
        std::vector<std::string> ranges{
            "bytes=" + std::to_string(kept0) + "-" + std::to_string(half - 1),
            "bytes=" + std::to_string(half + kept1) + "-" + std::to_string(size - 1)};
        std::sort(ranges.begin(), ranges.end());
        return ranges;
    }
    // The If-Range header of every package request ("" when absent).
    static std::vector<std::string> PackageIfRangesOf(const HttpTestServer& from) {
        std::vector<std::string> values;
        for (auto& r : PackageGetsOf(from)) {
            auto it = r.headers.find("If-Range");
            values.push_back(it == r.headers.end() ? "" : it->second);
        }
        return values;
    }
    // A finished download leaves the package alone: byte-identical, no part file, no record.
    void ExpectOnlyThePackage(int64_t size) {
        EXPECT_TRUE(TargetHoldsPackage(size));
        EXPECT_FALSE(fs::exists(part0));
        EXPECT_FALSE(fs::exists(part1));
        EXPECT_FALSE(fs::exists(record));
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
    auto downloader = Make(ServePackage(server, size), target.wstring());
    downloader->Start();
    ASSERT_TRUE(events.WaitForEnd());
    downloader.reset();
    EXPECT_EQ(events.Outcomes(), (std::vector<DownloadEvent>{kStart, kSuccess}));
    std::vector<std::string> ranges = PackageRanges();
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

// Resolution failures end at once with DL_CODE_FAIL (0.0): no restart, no transfer, no files;
// the reason says what the server answered.
TEST_F(MultiPartDownloader, ResolutionFailures) {
    struct Case {
        const char* name;
        ServedFile file;
        std::string reason;
    };
    const Case cases[] = {
        {"255 bytes", ServedFile{.body = {}, .announcedSize = 255}, "the package at http://"},
        {"status 404", ServedFile{.body = {}, .status = 404}, "HTTP 404 from http://"},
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
        EXPECT_EQ(caseEvents.FailureReason().rfind(c.reason, 0), 0u) << caseEvents.FailureReason();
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

// The digest the integrity rule receives is computed while the parts are written; whatever
// path the bytes took to the part files, it must be the package's MD5 (never empty, which would
// mean a second read of the package).
TEST_F(MultiPartDownloader, StreamedDigestIsThePackageMd5) {
    struct Case {
        const char* name;
        int64_t size;
        ServedFile knobs;
        bool wrongReference;  // the address names another MD5: mismatch, restart, mismatch
        // Run before Start() (sets what happens at the restart) and after it (changes the server
        // while the parts run); either may be empty.
        using Hook = std::function<void(HttpTestServer&, EventRecorder&, const std::string& packagePath)>;
        Hook beforeStart;
        Hook afterStart;
    };
    const Case cases[] = {
        {"one part", 3 * kMiB, {}, false, {}, {}},
        {"two parts", kTwoParts + 5, {}, false, {}, {}},
        {"both parts resumed within the attempt",
         kTwoParts + 1001,
         ServedFile{.body = {}, .dropAfter = 3 * kMiB},
         false,
         {},
         {}},
        {"parts resumed across the restart",
         kTwoParts + 1001,
         ServedFile{.body = {}, .dropAfter = 512 * 1024},
         false,
         [](HttpTestServer& caseServer, EventRecorder& caseEvents, const std::string& packagePath) {
             caseEvents.beforeRestart = [&caseServer, packagePath] {
                 caseServer.UpdateFile(packagePath, [](ServedFile& f) { f.dropAfter = -1; });
             };
         },
         {}},
        {"range ignored", kTwoParts + 77, ServedFile{.body = {}, .ignoreRange = true}, false, {}, {}},
        {"mismatch restart", kTwoParts + 3, {}, true, {}, {}},
        // Both parts stall; the file changes on the server; the conditional resumes get the whole
        // file and each part is written again from its first byte.
        {"conditional resume answered with the whole file",
         kTwoParts + 9,
         ServedFile{.body = {}, .stallAfter = 2 * kMiB, .etag = "\"v1\""},
         false,
         {},
         [](HttpTestServer& caseServer, EventRecorder&, const std::string& packagePath) {
             ASSERT_TRUE(caseServer.WaitForStall(10000, 2));
             caseServer.UpdateFile(packagePath, [](ServedFile& f) {
                 f.stallAfter = -1;
                 f.etag = "\"v2\"";
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer caseServer;
        EventRecorder caseEvents;
        const std::string md5 = Md5Hex(GeneratedBytes(0, static_cast<size_t>(c.size)));
        const std::string reference = c.wrongReference ? std::string(32, 'b') : md5;
        ServedFile knobs = c.knobs;
        knobs.generatedSize = c.size;
        const std::string packagePath = "/pkg/" + reference + "/pkg.exe";
        const std::wstring address = ServePackage(caseServer, c.size, knobs, reference);
        DigestLog digests;
        {
            auto downloader =
                std::make_unique<CMTCurlDownloader>(caseEvents.Callback(), address, target.wstring());
            downloader->SetSleepFunction(pauses.Function());
            downloader->SetClockFunction([this] { return ++clock; });
            downloader->SetStallTime(std::chrono::milliseconds(1000));
            downloader->SetDigestObserver(digests.Observer());
            caseEvents.downloader = downloader.get();
            if (c.beforeStart) c.beforeStart(caseServer, caseEvents, packagePath);
            downloader->Start();
            if (c.afterStart) c.afterStart(caseServer, caseEvents, packagePath);
            ASSERT_TRUE(caseEvents.WaitForEnd());
        }
        EXPECT_EQ(digests.Digests(), std::vector<std::string>(c.wrongReference ? 2 : 1, md5));
        EXPECT_EQ(caseEvents.Outcomes().back().code, c.wrongReference ? DL_CODE_FAIL : DL_CODE_SUCCESS);
        if (c.wrongReference) {
            EXPECT_FALSE(fs::exists(target));
            EXPECT_FALSE(fs::exists(part0) || fs::exists(part1) || fs::exists(record));
        } else {
            ExpectOnlyThePackage(c.size);
        }
    }
}

}  // namespace

namespace {

// A download killed part-way (here: its downloader destroyed while both answers stall) leaves its
// part files and the record; the next downloader for the same package asks only for the rest,
// conditionally, and installs the same bytes.
TEST_F(MultiPartDownloader, NextRunResumesWhatAKilledRunLeft) {
    const int64_t size = kTwoParts + 10;
    const std::string md5 = Md5Hex(GeneratedBytes(0, size));
    const std::string packagePath = "/pkg/" + md5 + "/pkg.exe";
    const std::wstring address =
        ServePackage(server, size, ServedFile{.body = {}, .stallAfter = 4 * kMiB, .etag = "\"v1\""});
    auto first = Make(address, target.wstring());
    first->Start();
    ASSERT_TRUE(server.WaitForStall(10000, 2));
    first.reset();
    server.UpdateFile(packagePath, [](ServedFile& f) { f.stallAfter = -1; });
    ASSERT_TRUE(fs::exists(part0) && fs::exists(part1));
    const int64_t kept0 = static_cast<int64_t>(fs::file_size(part0));
    const int64_t kept1 = static_cast<int64_t>(fs::file_size(part1));
    EXPECT_GT(kept0, 0);
    EXPECT_GT(kept1, 0);
    const std::optional<ResumeRecord> left = LoadResumeRecord(record.string());
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->md5, md5);
    EXPECT_EQ(left->validator, "\"v1\"");
    EXPECT_TRUE(events.Outcomes() == std::vector<DownloadEvent>{kStart});

    server.ClearRequests();
    EventRecorder second;
    events.downloader = nullptr;
    {
        CMTCurlDownloader downloader(second.Callback(), address, target.wstring());
        second.downloader = &downloader;
        downloader.Start();
        ASSERT_TRUE(second.WaitForEnd());
    }
    EXPECT_EQ(second.Outcomes(), (std::vector<DownloadEvent>{kStart, kSuccess}));
    EXPECT_EQ(PackageRanges(), TwoRanges(size, kept0, kept1));
    EXPECT_EQ(PackageIfRangesOf(server), (std::vector<std::string>{"\"v1\"", "\"v1\""}));
    EXPECT_EQ(server.BodyBytesSent(), size - kept0 - kept1);
    ExpectOnlyThePackage(size);
}

// A run that gives up over a failing network, and a run that cannot even resolve the package
// (offline), keep what arrived: the next run with the server back asks only for the rest.
TEST_F(MultiPartDownloader, GivingUpOverAFailingNetworkKeepsTheBytesForTheNextRun) {
    const int64_t size = kTwoParts + 4;
    const std::string packagePath = "/pkg/" + Md5Hex(GeneratedBytes(0, size)) + "/pkg.exe";
    const std::wstring address = ServePackage(server, size, ServedFile{.body = {}, .dropAfter = 64 * 1024});
    auto run = [&](const std::wstring& from) {
        EventRecorder recorder;
        CMTCurlDownloader downloader(recorder.Callback(), from, target.wstring());
        downloader.SetSleepFunction([](uint32_t) {});
        recorder.downloader = &downloader;
        downloader.Start();
        EXPECT_TRUE(recorder.WaitForEnd());
        return recorder.Outcomes().back();
    };
    EXPECT_EQ(run(address), (DownloadEvent{DL_CODE_FAIL, double(CURLE_PARTIAL_FILE), L"LibCurl"}));
    ASSERT_TRUE(fs::exists(part0) && fs::exists(part1) && fs::exists(record));
    const int64_t kept0 = static_cast<int64_t>(fs::file_size(part0));
    const int64_t kept1 = static_cast<int64_t>(fs::file_size(part1));
    EXPECT_GT(kept0, 0);
    EXPECT_GT(kept1, 0);

    EXPECT_EQ(run(L"http://127.0.0.1:1/offline").code, DL_CODE_FAIL);
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(part0)), kept0);
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(part1)), kept1);
    EXPECT_TRUE(fs::exists(record));

    server.UpdateFile(packagePath, [](ServedFile& f) { f.dropAfter = -1; });
    server.ClearRequests();
    EXPECT_EQ(run(address), kSuccess);
    EXPECT_EQ(PackageRanges(), TwoRanges(size, kept0, kept1));
    ExpectOnlyThePackage(size);
}

// What a new downloader does with the part files and record an earlier run left, as the
// server then answers.
TEST_F(MultiPartDownloader, PartsLeftByAnEarlierRun) {
    const int64_t size = kTwoParts + 6;
    const int64_t half = size / 2;
    const int64_t kept = 3 * kMiB;  // of each part
    const std::string md5 = Md5Hex(GeneratedBytes(0, size));
    const std::string date = "Tue, 01 Dec 2026 10:00:00 GMT";
    struct Case {
        const char* name;
        std::optional<std::string> recordText;  // nullopt: no record
        ServedFile knobs;
        bool garbageParts;    // the kept bytes are not the package's
        bool resumed;         // the ranges asked for start after the kept bytes
        std::string ifRange;  // sent with every range ("" = none)
        bool wholeSent;       // the server sends the whole package again (else only the rest)
    };
    const Case cases[] = {
        {"same package, ETag", "md5 " + md5 + "\nvalidator \"v1\"\n",
         ServedFile{.body = {}, .etag = "\"v1\""}, false, true, "\"v1\"", false},
        {"same package, Last-Modified", "md5 " + md5 + "\nvalidator " + date + "\n",
         ServedFile{.body = {}, .lastModified = date}, false, true, date, false},
        {"same package, server without validators", "md5 " + md5 + "\n", {}, false, true, "", false},
        // The file changed under the same address: the conditional ranges get the whole file
        // and the parts' old bytes are replaced.
        {"validator no longer matches", "md5 " + md5 + "\nvalidator \"v1\"\n",
         ServedFile{.body = {}, .etag = "\"v2\""}, true, true, "\"v1\"", true},
        {"another package", "md5 " + std::string(32, 'c') + "\nvalidator \"v1\"\n",
         ServedFile{.body = {}, .etag = "\"v1\""}, true, false, "", true},
        {"no record", std::nullopt, ServedFile{.body = {}, .etag = "\"v1\""}, true, false, "", true},
        {"malformed record", "md5 " + md5.substr(1) + "\nvalidator \"v1\"\n",
         ServedFile{.body = {}, .etag = "\"v1\""}, true, false, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer caseServer;
        EventRecorder caseEvents;
        const std::wstring address = ServePackage(caseServer, size, c.knobs);
        const std::string garbage(static_cast<size_t>(kept), 'x');
        testsupport::WriteFile(part0, c.garbageParts ? garbage : GeneratedBytes(0, kept));
        testsupport::WriteFile(part1, c.garbageParts ? garbage : GeneratedBytes(half, kept));
        fs::remove(record);
        if (c.recordText) testsupport::WriteFile(record, *c.recordText);
        DigestLog digests;
        {
            CMTCurlDownloader downloader(caseEvents.Callback(), address, target.wstring());
            downloader.SetDigestObserver(digests.Observer());
            caseEvents.downloader = &downloader;
            downloader.Start();
            ASSERT_TRUE(caseEvents.WaitForEnd());
        }
        EXPECT_EQ(caseEvents.Outcomes(), (std::vector<DownloadEvent>{kStart, kSuccess}));
        EXPECT_EQ(digests.Digests(), std::vector<std::string>{md5});
        EXPECT_EQ(PackageRangesOf(caseServer), TwoRanges(size, c.resumed ? kept : 0, c.resumed ? kept : 0));
        EXPECT_EQ(PackageIfRangesOf(caseServer), (std::vector<std::string>{c.ifRange, c.ifRange}));
        if (c.wholeSent) {
            EXPECT_GE(caseServer.BodyBytesSent(), size);
        } else {
            EXPECT_EQ(caseServer.BodyBytesSent(), size - 2 * kept);
        }
        ExpectOnlyThePackage(size);
    }
}

// The first part is whole, so the digest follows the second part's file from the start and
// hashes the old bytes there while the conditional range's answer holds back its body (until the
// stall rule retries it). When the body comes, the part is emptied and written again; the digest
// must then be rebuilt, not keep the old bytes.
TEST_F(MultiPartDownloader, SecondPartEmptiedWhileTheDigestFollowsIt) {
    const int64_t size = kTwoParts + 4;
    const int64_t half = size / 2;
    const std::string md5 = Md5Hex(GeneratedBytes(0, size));
    const std::string packagePath = "/pkg/" + md5 + "/pkg.exe";
    const std::wstring address =
        ServePackage(server, size, ServedFile{.body = {}, .stallAfter = 0, .etag = "\"v2\""});
    testsupport::WriteFile(part0, GeneratedBytes(0, half));
    testsupport::WriteFile(part1, std::string(4 * kMiB, 'x'));
    testsupport::WriteFile(record, "md5 " + md5 + "\nvalidator \"v1\"\n");
    DigestLog digests;
    {
        CMTCurlDownloader downloader(events.Callback(), address, target.wstring());
        downloader.SetDigestObserver(digests.Observer());
        downloader.SetSleepFunction(pauses.Function());
        downloader.SetStallTime(std::chrono::milliseconds(1000));
        events.downloader = &downloader;
        downloader.Start();
        ASSERT_TRUE(server.WaitForStall());
        server.UpdateFile(packagePath, [](ServedFile& f) { f.stallAfter = -1; });
        ASSERT_TRUE(events.WaitForEnd());
    }
    EXPECT_EQ(events.Outcomes(), (std::vector<DownloadEvent>{kStart, kSuccess}));
    EXPECT_EQ(digests.Digests(), std::vector<std::string>{md5});
    const std::string resumed = "bytes=" + std::to_string(half + 4 * kMiB) + "-" + std::to_string(size - 1);
    EXPECT_EQ(PackageRanges(), (std::vector<std::string>{resumed, resumed}));
    ExpectOnlyThePackage(size);
}

}  // namespace
