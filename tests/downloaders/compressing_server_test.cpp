// Against nginx with "gzip on" for application/octet-stream: whatever a server would compress,
// every download type writes and hashes the package itself, counts its progress in package
// bytes, and a part file left by an earlier run is resumed with a plain range.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "download/curl_downloader.h"
#include "download/mt_curl_downloader.h"
#include "download/resume_record.h"
#include "download/win_downloader.h"
#include "tests/downloaders/downloader_fixture.h"
#include "tests/support/nginx_server.h"

namespace fs = std::filesystem;

namespace {

// Text compresses to a small fraction of its size: counted in compressed bytes, the progress and
// the file would both be far off.
std::string CompressiblePackage(size_t size) {
    std::string bytes;
    char line[64];
    for (unsigned n = 0; bytes.size() < size; ++n) {
        snprintf(line, sizeof line, "line %08u of the stand-in package\n", n);
        bytes += line;
    }
    bytes.resize(size);
    return bytes;
}

class CompressingServer : public DownloaderTest {
protected:
    CompressingServer() : DownloaderTest("gzip") {}

    // The GET answers nginx logged for the package: {Range, Content-Encoding, body bytes}.
    struct Answer {
        std::string range, encoding;
        int64_t bytes;
    };
    std::vector<Answer> PackageAnswers(const testsupport::NginxServer& nginx) const {
        std::vector<Answer> answers;
        std::istringstream log(testsupport::ReadFile(nginx.AccessLog()));
        std::string line;
        while (std::getline(log, line)) {
            std::istringstream fields(line);
            std::string method, uri, status, bytes;
            fields >> method >> uri >> status >> bytes;
            if (method != "GET" || uri.rfind("/pkg/", 0) != 0) continue;
            std::vector<std::string> quoted;
            for (size_t at = line.find('"'); at != std::string::npos; at = line.find('"', at + 1)) {
                const size_t end = line.find('"', at + 1);
                quoted.push_back(line.substr(at + 1, end - at - 1));
                at = end;
            }
            answers.push_back({quoted.at(0), quoted.at(2), std::stoll(bytes)});
        }
        return answers;
    }
};

TEST_F(CompressingServer, EveryTypeWritesThePackageItselfAndResumes) {
    if (!testsupport::NginxServer::Installed()) GTEST_SKIP() << "nginx is not installed";
    constexpr int64_t kSize = 6 * kMiB, kKept = kMiB;
    const std::string package = CompressiblePackage(kSize);
    const std::string md5 = Md5Hex(package);
    testsupport::WriteFile(dir / "served.exe", package);
    const std::string narrowTarget = target.string();

    struct Case {
        const char* name;
        Kind kind;
        bool kept;  // a part file holding the first kKept bytes, tied to the package by its record
        std::string range;
    };
    const std::string whole = "bytes=0-" + std::to_string(kSize - 1);
    const Case cases[] = {
        {"type 1", Kind::SingleStream, false, ""},
        {"type 1 resumed", Kind::SingleStream, true, "bytes=" + std::to_string(kKept) + "-"},
        {"type 3", Kind::MultiPart, false, whole},
        {"type 3 resumed", Kind::MultiPart, true,
         "bytes=" + std::to_string(kKept) + "-" + std::to_string(kSize - 1)},
        {"type 2", Kind::System, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::NginxServer nginx(dir / ("nginx-" + std::to_string(&c - cases)), {.gzip = true});
        const std::string address = nginx.PublishPackage(dir / "served.exe", md5);
        ASSERT_TRUE(nginx.Start()) << testsupport::ReadFile(dir / "nginx" / "error.log");
        if (c.kept) {
            const std::string part =
                c.kind == Kind::SingleStream ? StreamPartPath(narrowTarget) : RangePartPath(narrowTarget, 0);
            testsupport::WriteFile(part, package.substr(0, kKept));
            ASSERT_TRUE(SaveResumeRecord(ResumeRecordPath(narrowTarget), ResumeRecord{md5, ""}));
        }
        EventRecorder caseEvents;
        std::unique_ptr<CDownloader> downloader;
        if (c.kind == Kind::SingleStream)
            downloader =
                std::make_unique<CCurlDownloader>(caseEvents.Callback(), Wide(address), target.wstring());
        if (c.kind == Kind::MultiPart)
            downloader =
                std::make_unique<CMTCurlDownloader>(caseEvents.Callback(), Wide(address), target.wstring());
        if (c.kind == Kind::System)
            downloader =
                std::make_unique<CWinDownloader>(caseEvents.Callback(), Wide(address), target.wstring());
        downloader->Start();
        ASSERT_TRUE(caseEvents.WaitForEnd());
        downloader.reset();

        EXPECT_EQ(caseEvents.Outcomes().back().code, DL_CODE_SUCCESS) << caseEvents.FailureReason();
        EXPECT_TRUE(testsupport::ReadFile(target) == package);
        const std::vector<double> progress = caseEvents.Progress();
        for (size_t i = 0; i < progress.size(); ++i) {
            EXPECT_TRUE(progress[i] > 0 && progress[i] <= 1.0) << progress[i];
            if (i > 0) {
                EXPECT_GE(progress[i], progress[i - 1]);
            }
        }
        if (c.kind == Kind::System) {
            ASSERT_FALSE(progress.empty());
            EXPECT_DOUBLE_EQ(progress.back(), 1.0);
        }
        // One answer, for the bytes asked, as they are: nginx compressed nothing.
        const std::vector<Answer> answers = PackageAnswers(nginx);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].range, c.range.empty() ? "-" : c.range);
        EXPECT_EQ(answers[0].encoding, "-");
        EXPECT_EQ(answers[0].bytes, c.kept ? kSize - kKept : kSize);
        fs::remove(target);
    }
}

}  // namespace
