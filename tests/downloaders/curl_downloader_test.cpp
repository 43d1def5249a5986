// The single-stream downloader against a loopback server that misbehaves on command.
#include "download/curl_downloader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "tests/downloaders/downloader_fixture.h"
#include "tests/support/wait_until.h"

namespace fs = std::filesystem;
using testsupport::GeneratedBytes;
using testsupport::HttpTestServer;
using testsupport::ServedFile;

namespace {

class SingleStreamDownloader : public DownloaderTest {
protected:
    SingleStreamDownloader() : DownloaderTest("curl") {}

    std::unique_ptr<CCurlDownloader> Make(const std::wstring& address, const std::wstring& destination) {
        auto downloader = Wire(std::make_unique<CCurlDownloader>(events.Callback(), address, destination));
        downloader->Client().SetFailureReasonSink([](const std::wstring&) {});
        return downloader;
    }
};

TEST_F(SingleStreamDownloader, DownloadsThroughRedirectsAndVerifies) {
    testsupport::WriteFile(fs::path(target.string() + ".part"), "stale bytes of an earlier run");
    const std::wstring address = ServePackage(server, 3 * kMiB + 5);
    auto downloader = Make(address, target.wstring());
    EXPECT_FALSE(fs::exists(target.string() + ".part"));  // removed at construction
    downloader->Start();
    ASSERT_TRUE(events.WaitForEnd());
    downloader.reset();
    EXPECT_EQ(events.Outcomes(),
              (std::vector<DownloadEvent>{{DL_CODE_START, 1.0, L""}, {DL_CODE_SUCCESS, 0.0, L"LibCurl"}}));
    for (double p : events.Progress()) EXPECT_TRUE(p > 0 && p <= 1.0) << p;
    EXPECT_TRUE(testsupport::ReadFile(target) == GeneratedBytes(0, 3 * kMiB + 5));
    EXPECT_FALSE(fs::exists(target.string() + ".part"));
}

// Without a publisher key nothing could vouch for such a package: it is not even fetched.
TEST_F(SingleStreamDownloader, AddressWithoutDigestFailsAtOnceWithoutATransfer) {
    server.ServeFile("/pkg.exe", ServedFile{.body = {}, .generatedSize = 2 * kMiB});
    auto downloader = Make(Wide(server.Url("/pkg.exe")), target.wstring());
    downloader->Start();
    ASSERT_TRUE(events.WaitForEnd());
    EXPECT_EQ(events.Outcomes(),
              (std::vector<DownloadEvent>{{DL_CODE_START, 1.0, L""}, {DL_CODE_FAIL, -999, L"LibCurl"}}));
    EXPECT_EQ(events.FailureReason(), "no package MD5 in the address " + server.Url("/pkg.exe"));
    for (const auto& r : server.Requests()) EXPECT_EQ(r.method, "HEAD");
    EXPECT_TRUE(pauses.Pauses().empty());  // no second attempt
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(target.string() + ".part"));
}

// The restart after the first mismatch is asked for from the worker's own event: it must not
// wait for itself, and the second mismatch ends the download.
TEST_F(SingleStreamDownloader, MismatchRestartsOnceFromItsOwnWorkerThenFails) {
    const std::wstring address = ServePackage(server, 2 * kMiB, {}, std::string(32, '0'));
    auto downloader = Make(address, target.wstring());
    downloader->Start();
    ASSERT_TRUE(events.WaitForEnd());
    downloader.reset();
    const DownloadEvent mismatch{DL_CODE_REASON, 0.0, L"curl文件md5校验失败"};
    EXPECT_EQ(events.Outcomes(), (std::vector<DownloadEvent>{{DL_CODE_START, 1.0, L""},
                                                             mismatch,
                                                             {DL_CODE_RETRY, 0.0, L"LibCurl"},
                                                             {DL_CODE_START, 1.0, L""},
                                                             mismatch,
                                                             {DL_CODE_FAIL, 0.0, L"LibCurl"}}));
    EXPECT_EQ(PackageGets().size(), 2u);  // the restart downloaded the package again
    EXPECT_TRUE(fs::exists(target));      // the owner deletes it on DL_CODE_FAIL
}

// The restart after a mismatch digests only the bytes it fetches: here the first transfer brings
// other bytes than the address's MD5 names, the restart the right ones.
TEST_F(SingleStreamDownloader, RestartAfterAMismatchDigestsOnlyItsOwnBytes) {
    const int64_t size = 2 * kMiB;
    const std::wstring address = ServePackage(server, size);
    const std::string packagePath = "/pkg/" + Md5Hex(GeneratedBytes(0, size)) + "/pkg.exe";
    server.UpdateFile(packagePath, [&](ServedFile& f) {
        f.generatedSize = -1;
        f.body = GeneratedBytes(1, size);
    });
    events.beforeRestart = [&] {
        server.UpdateFile(packagePath, [&](ServedFile& f) {
            f.body.clear();
            f.generatedSize = size;
        });
    };
    auto downloader = Make(address, target.wstring());
    downloader->Start();
    ASSERT_TRUE(events.WaitForEnd());
    downloader.reset();
    EXPECT_EQ(events.Outcomes(), (std::vector<DownloadEvent>{{DL_CODE_START, 1.0, L""},
                                                             {DL_CODE_REASON, 0.0, L"curl文件md5校验失败"},
                                                             {DL_CODE_RETRY, 0.0, L"LibCurl"},
                                                             {DL_CODE_START, 1.0, L""},
                                                             {DL_CODE_SUCCESS, 0.0, L"LibCurl"}}));
    EXPECT_TRUE(testsupport::ReadFile(target) == GeneratedBytes(0, size));
}

// The budget of 12: a partial-file result costs 1, any other failure 2; 500 ms between attempts.
TEST_F(SingleStreamDownloader, RetryBudgetEndsInFailureWithTheLastResult) {
    struct Case {
        const char* name;
        int64_t size;
        int64_t dropAfter;
        size_t attempts;
        int result;
        bool bytesKept;  // what arrived stays, tied to its package, for the next run to resume
    };
    const Case cases[] = {
        {"connection dropped every time", 2 * kMiB, 0, 12, CURLE_PARTIAL_FILE, false},
        {"connection dropped after 64 KiB every time", 20 * kMiB, 64 * 1024, 12, CURLE_PARTIAL_FILE, true},
        {"package below 1 MiB", kMiB - 1, -1, 6, -998, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer caseServer;
        EventRecorder caseEvents;
        PauseLog casePauses;
        const std::wstring address =
            ServePackage(caseServer, c.size, ServedFile{.body = {}, .dropAfter = c.dropAfter});
        CCurlDownloader downloader(caseEvents.Callback(), address, target.wstring());
        downloader.SetSleepFunction(casePauses.Function());
        downloader.Client().SetFailureReasonSink([](const std::wstring&) {});
        downloader.Start();
        ASSERT_TRUE(caseEvents.WaitForEnd());
        EXPECT_EQ(casePauses.Pauses(), std::vector<uint32_t>(c.attempts - 1, 500));
        EXPECT_EQ(caseEvents.Outcomes(),
                  (std::vector<DownloadEvent>{{DL_CODE_START, 1.0, L""},
                                              {DL_CODE_FAIL, double(c.result), L"LibCurl"}}));
        EXPECT_FALSE(fs::exists(target));
        // A failed transfer leaves sound bytes: they stay for the next start or run, with the
        // record that ties them to the package. An empty part file is not worth keeping.
        const std::string part = target.string() + ".part";
        EXPECT_EQ(fs::exists(part) ? testsupport::ReadFile(part).size() : 0u,
                  c.bytesKept ? 12 * 64 * 1024u : 0u);
        EXPECT_EQ(fs::exists(target.string() + ".resume"), c.bytesKept);
        fs::remove(part);
        fs::remove(target.string() + ".resume");
    }
}

TEST_F(SingleStreamDownloader, DroppedAttemptsResumeToAnIdenticalPackage) {
    const std::wstring address =
        ServePackage(server, 2 * kMiB + 100, ServedFile{.body = {}, .dropAfter = 512 * 1024});
    auto downloader = Make(address, target.wstring());
    downloader->Start();
    ASSERT_TRUE(events.WaitForEnd());
    EXPECT_EQ(events.Outcomes().back(), (DownloadEvent{DL_CODE_SUCCESS, 0.0, L"LibCurl"}));
    const auto gets = PackageGets();
    ASSERT_EQ(gets.size(), 5u);
    EXPECT_EQ(gets[0].range, "");
    EXPECT_EQ(gets[1].range, "bytes=524288-");
    EXPECT_EQ(gets[4].range, "bytes=2097152-");
    EXPECT_EQ(pauses.Pauses().size(), 4u);
    EXPECT_TRUE(testsupport::ReadFile(target) == GeneratedBytes(0, 2 * kMiB + 100));
}

TEST_F(SingleStreamDownloader, EmptyDestinationFailsAndTransfersNothing) {
    const std::wstring address = ServePackage(server, 2 * kMiB);
    auto downloader = Make(address, L"");
    downloader->Start();
    ASSERT_TRUE(events.WaitForEnd());
    downloader.reset();
    EXPECT_EQ(events.Outcomes(),
              (std::vector<DownloadEvent>{{DL_CODE_START, 1.0, L""}, {DL_CODE_FAIL, 1.0, L""}}));
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(SingleStreamDownloader, DestroyedDuringAStalledTransferStopsItsWorker) {
    const std::wstring address = ServePackage(server, 4 * kMiB, ServedFile{.body = {}, .stallAfter = kMiB});
    auto downloader = Make(address, target.wstring());
    downloader->Start();
    ASSERT_TRUE(server.WaitForStall());
    // The record is saved as the first bytes arrive, before they are written.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return fs::exists(target.string() + ".resume"); },
                                       std::chrono::seconds(10)));
    const size_t before = events.Count();
    downloader.reset();  // returns once the worker has ended
    EXPECT_EQ(events.Count(), before);
    EXPECT_EQ(PackageGets().size(), 1u);
    EXPECT_FALSE(fs::exists(target));
    // Closed, not given up: what arrived stays for the next run to resume.
    const std::string part = testsupport::ReadFile(target.string() + ".part");
    EXPECT_GT(part.size(), 0u);
    EXPECT_TRUE(part == GeneratedBytes(0, part.size()));
    EXPECT_TRUE(fs::exists(target.string() + ".resume"));
}

}  // namespace
