// Why a download failed, as every download type tells it: one DL_CODE_FAIL_REASON right before
// DL_CODE_FAIL whose words name what went wrong and where; and a sign-in gateway's page, which
// is never taken for the package.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download/curl_downloader.h"
#include "download/download_failure.h"
#include "download/mt_curl_downloader.h"
#include "download/win_downloader.h"
#include "platform/url_download.h"
#include "tests/downloaders/downloader_fixture.h"
#include "tests/support/config_guard.h"
#include "tests/support/test_certificates.h"

namespace fs = std::filesystem;
using testsupport::GeneratedBytes;
using testsupport::HttpTestServer;
using testsupport::ServedFile;

namespace {

constexpr auto kStall = std::chrono::milliseconds(300);

class FailureReasons : public DownloaderTest {
protected:
    FailureReasons() : DownloaderTest("reasons") {}

    testsupport::ConfigGuard config;

    std::unique_ptr<CDownloader> Make(Kind kind, const std::wstring& address, EventRecorder& caseEvents) {
        return MakeDownloader(kind, address, target, caseEvents, pauses, kStall);
    }

    // Nothing of a download lies in the folder: no package, part file, record or work file.
    std::vector<std::string> LeftInFolder() const {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir))
            left.push_back(entry.path().filename().string());
        return left;
    }
};

// Runs `body` with writes limited to `bytes` per file, as a nearly full disk refuses them.
void WithFileSizeLimit(rlim_t bytes, const std::function<void()>& body) {
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto savedHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    body();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedHandler);
}

TEST_F(FailureReasons, EachFailureSaysWhatWentWrongAndWhere) {
    constexpr int64_t kSize = 3 * kMiB;
    const std::string md5 = Md5Hex(GeneratedBytes(0, kSize));
    const std::string packagePath = "/pkg/" + md5 + "/pkg.exe";
    struct Case {
        const char* name;
        ServedFile knobs;
        std::string addressMd5;  // the MD5 the address names; the package's own when empty
        rlim_t fileSizeLimit;    // 0: none
        // The reason's expected start; "{package}" stands for the package's address.
        std::string reason;
    };
    const Case cases[] = {
        {"404", ServedFile{.body = {}, .status = 404}, "", 0, "HTTP 404 from {package}"},
        {"MD5 mismatch",
         {},
         std::string(32, '0'),
         0,
         "MD5 mismatch: {package} sent a file whose MD5 is " + md5},
        {"disk full", {}, "", 1 * kMiB, "disk full (File too large)"},
        {"no room for the announced size", ServedFile{.body = {}, .announcedSize = 1LL << 50}, "", 0,
         "disk full (1"},  // "... GiB more needed, ... free in <folder>)"
        {"stall", ServedFile{.body = {}, .stallAfter = 64 * 1024}, "", 0, "no byte for 0.3 s from http://"},
    };
    for (const Kind kind : kKinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(KindName(kind)) + ", " + c.name);
            HttpTestServer caseServer;
            EventRecorder caseEvents;
            const std::string servedPath = "/pkg/" + (c.addressMd5.empty() ? md5 : c.addressMd5) + "/pkg.exe";
            const std::wstring address = ServePackage(caseServer, kSize, c.knobs, c.addressMd5);
            auto downloader = Make(kind, address, caseEvents);
            auto run = [&] {
                downloader->Start();
                ASSERT_TRUE(caseEvents.WaitForEnd());
                downloader.reset();
            };
            if (c.fileSizeLimit > 0) {
                WithFileSizeLimit(c.fileSizeLimit, run);
            } else {
                run();
            }
            const std::vector<DownloadEvent> all = caseEvents.All();
            ASSERT_GE(all.size(), 2u);
            EXPECT_EQ(all.back().code, DL_CODE_FAIL);
            std::string expected = c.reason;
            const size_t slot = expected.find("{package}");
            if (slot != std::string::npos) expected.replace(slot, 9, caseServer.Url(servedPath));
            const std::string reason = caseEvents.FailureReason();
            EXPECT_EQ(reason.rfind(expected, 0), 0u) << reason;
            EXPECT_FALSE(fs::exists(target));
            for (const std::string& name : LeftInFolder()) fs::remove(dir / name);
        }
    }
}

// Behind a hotel-style sign-in gateway every request is answered 302 -> /login, 200 text/html.
// The page's address carries no MD5 and no publisher key is set: the download fails with a
// reason naming that address, no page is kept, and a page the size of a package is not fetched
// by the curl downloaders at all.
TEST_F(FailureReasons, SignInGatewayPageIsNeverTakenForThePackage) {
    Config().PackagePublicKey = L"";
    for (const size_t pageBytes : {size_t(3000), size_t(1536 * 1024)}) {
        const std::string page = "#!/bin/sh\n<html>" + std::string(pageBytes - 17, 'x');
        for (const Kind kind : kKinds) {
            SCOPED_TRACE(std::string(KindName(kind)) + ", " + std::to_string(pageBytes) + " bytes");
            HttpTestServer gateway;
            gateway.Handle("/login", [&](const httplib::Request&, httplib::Response& res) {
                res.set_content(page, "text/html");
            });
            gateway.Handle("/software/430", [&](const httplib::Request&, httplib::Response& res) {
                res.status = 302;
                res.set_header("Location", gateway.Url("/login"));
            });
            EventRecorder caseEvents;
            auto downloader = Make(kind, Wide(gateway.Url("/software/430")), caseEvents);
            downloader->Start();
            ASSERT_TRUE(caseEvents.WaitForEnd());
            downloader.reset();
            EXPECT_EQ(caseEvents.Outcomes().back(),
                      (DownloadEvent{DL_CODE_FAIL, -999,
                                     kind == Kind::System ? L"URLDownloadToFile" : L"LibCurl"}));
            EXPECT_EQ(caseEvents.FailureReason(), "no package MD5 in the address " + gateway.Url("/login"));
            EXPECT_TRUE(LeftInFolder().empty()) << LeftInFolder().front();
            if (kind != Kind::System) {
                for (const auto& r : gateway.Requests()) EXPECT_EQ(r.method, "HEAD") << r.path;
            }
        }
    }
}

// An address that cannot be resolved (an error status, no server) is said as what happened, not
// as a page without the package's MD5.
TEST_F(FailureReasons, UnresolvedAddressSaysWhyNotThatTheMd5IsMissing) {
    Config().PackagePublicKey = L"";
    HttpTestServer gone;
    gone.Handle("/software/430", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    const std::string refused = "http://127.0.0.1:9/software/430";  // the discard port: nothing listens
    HttpTestServer untrusted(testsupport::Certificates().selfSigned);
    const std::pair<std::string, std::string> cases[] = {
        {gone.Url("/software/430"), "HTTP 404 from " + gone.Url("/software/430")},
        {refused, ""},
        {untrusted.Url("/software/430"), "certificate of 127.0.0.1 refused: self-signed certificate"},
    };
    for (const Kind kind : kKinds) {
        for (const auto& [address, reason] : cases) {
            SCOPED_TRACE(std::string(KindName(kind)) + ", " + address);
            EventRecorder caseEvents;
            auto downloader = Make(kind, Wide(address), caseEvents);
            downloader->Start();
            ASSERT_TRUE(caseEvents.WaitForEnd());
            downloader.reset();
            const std::string said = caseEvents.FailureReason();
            EXPECT_EQ(said.find("no package MD5"), std::string::npos) << said;
            if (reason.empty()) {
                EXPECT_NE(said.find(address), std::string::npos) << said;  // libcurl's words, then where
            } else {
                EXPECT_EQ(said.rfind(reason, 0), 0u) << said;
            }
            EXPECT_TRUE(LeftInFolder().empty());
        }
    }
}

// The system download follows the redirects itself: the redirect's own body is not the package,
// and the progress of one download never goes back.
TEST_F(FailureReasons, SystemDownloadProgressNeverGoesBackOverARedirect) {
    constexpr int64_t kSize = 4 * kMiB;
    const std::string md5 = Md5Hex(GeneratedBytes(0, kSize));
    const std::string packagePath = "/pkg/" + md5 + "/pkg.exe";
    server.ServeFile(packagePath, ServedFile{.body = {}, .generatedSize = kSize});
    // A redirect with a body of its own, as gateways and some servers send.
    server.Handle("/software/430", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", server.Url(packagePath));
        res.set_content(std::string(300 * 1024, 'r'), "text/html");
    });

    // What the service reports: the package's bytes against the package's size, never the
    // redirect's body against its own length.
    struct Recorder : platform::UrlDownloadCallback {
        std::vector<std::pair<uint64_t, uint64_t>> calls;
        int32_t OnProgress(uint64_t progress, uint64_t maximum) override {
            calls.emplace_back(progress, maximum);
            return 0;
        }
    } recorder;
    ASSERT_EQ(platform::DownloadUrlToFile(server.Url("/software/430"), (dir / "direct").string(), &recorder),
              platform::kUrlDownloadOk);
    ASSERT_FALSE(recorder.calls.empty());
    for (const auto& [progress, maximum] : recorder.calls) {
        EXPECT_TRUE(maximum == 0 || maximum == uint64_t(kSize)) << progress << " of " << maximum;
        EXPECT_LE(progress, uint64_t(kSize));
    }

    CWinDownloader downloader(events.Callback(), Wide(server.Url("/software/430")), target.wstring());
    downloader.SetSleepFunction(pauses.Function());
    downloader.Start();
    ASSERT_TRUE(events.WaitForEnd());
    EXPECT_EQ(events.Outcomes().back().code, DL_CODE_SUCCESS);
    const std::vector<double> progress = events.Progress();
    ASSERT_FALSE(progress.empty());
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]) << i;
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

}  // namespace
