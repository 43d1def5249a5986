// The single-stream downloader across runs: what an earlier run left beside the destination (the
// part file and its record) decides whether the next run resumes it, and the server's answer to
// the resumed request decides whether the bytes on disk are kept.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "download/curl_downloader.h"
#include "download/resume_record.h"
#include "tests/downloaders/downloader_fixture.h"
#include "tests/downloaders/validated_package.h"
#include "tests/support/wait_until.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kSize = 3 * kMiB + 11;
constexpr int64_t kKept = kSize * 2 / 5;  // what the earlier run left in the part file
const std::string kDate = "Sat, 12 Dec 2026 10:00:00 GMT";

class ResumeAcrossRuns : public DownloaderTest {
protected:
    ResumeAcrossRuns() : DownloaderTest("resume") {}

    fs::path Part() const { return target.string() + ".part"; }
    fs::path Record() const { return target.string() + ".resume"; }

    std::unique_ptr<CCurlDownloader> Make(const std::wstring& address, EventRecorder& recorder) {
        auto downloader = std::make_unique<CCurlDownloader>(recorder.Callback(), address, target.wstring());
        downloader->SetSleepFunction(pauses.Function());
        downloader->Client().SetFailureReasonSink([](const std::wstring&) {});
        recorder.downloader = downloader.get();
        return downloader;
    }

    // Runs a downloader to its end; it must succeed with the package, leaving nothing to resume.
    void DownloadToTheEnd(const ValidatedPackage& package) {
        EventRecorder recorder;
        auto downloader = Make(package.Address(), recorder);
        downloader->Start();
        ASSERT_TRUE(recorder.WaitForEnd());
        downloader.reset();
        EXPECT_EQ(recorder.Outcomes(), (std::vector<DownloadEvent>{{DL_CODE_START, 1.0, L""},
                                                                   {DL_CODE_SUCCESS, 0.0, L"LibCurl"}}));
        EXPECT_TRUE(testsupport::ReadFile(target) == package.Bytes());
        EXPECT_FALSE(fs::exists(Part()));
        EXPECT_FALSE(fs::exists(Record()));
    }
};

TEST_F(ResumeAcrossRuns, TheRecordDecidesAndTheAnswerConfirms) {
    const std::string other(32, 'a');
    struct Case {
        const char* name;
        ValidatedPackage::Knobs served;  // how the server answers now
        std::string record;   // the record the earlier run left ("" none); "<md5>" is the package's
        bool resumed;         // the GET asks for the bytes after the part file's
        std::string ifRange;  // the If-Range it carries ("" none)
        int64_t sent;         // body bytes the server sent
    };
    const Case cases[] = {
        {"same package, ETag unchanged",
         {.etag = "\"v1\""},
         "md5 <md5>\nvalidator \"v1\"\n",
         true,
         "\"v1\"",
         kSize - kKept},
        {"same package, Last-Modified unchanged",
         {.lastModified = kDate},
         "md5 <md5>\nvalidator " + kDate + "\n",
         true,
         kDate,
         kSize - kKept},
        {"same package, server without validators", {}, "md5 <md5>\n", true, "", kSize - kKept},
        {"validator changed: the whole file, same attempt",
         {.etag = "\"v2\""},
         "md5 <md5>\nvalidator \"v1\"\n",
         true,
         "\"v1\"",
         kSize},
        {"server ignores ranges",
         {.etag = "\"v1\"", .ignoreRange = true},
         "md5 <md5>\nvalidator \"v1\"\n",
         true,
         "\"v1\"",
         kSize},
        {"another package", {.etag = "\"v1\""}, "md5 " + other + "\nvalidator \"v1\"\n", false, "", kSize},
        {"no record", {.etag = "\"v1\""}, "", false, "", kSize},
        {"malformed record", {.etag = "\"v1\""}, "md5 <md5>\nvalidator \"v1\"", false, "", kSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::HttpTestServer caseServer;
        ValidatedPackage package(caseServer, kSize, c.served);
        testsupport::WriteFile(Part(), package.Bytes().substr(0, kKept));
        if (!c.record.empty()) {
            std::string record = c.record;
            if (const size_t at = record.find("<md5>"); at != std::string::npos)
                record.replace(at, 5, package.Md5());
            testsupport::WriteFile(Record(), record);
        }

        DownloadToTheEnd(package);

        std::vector<testsupport::RecordedRequest> gets;
        for (auto& r : caseServer.RequestsFor(package.Path()))
            if (r.method == "GET") gets.push_back(r);
        ASSERT_EQ(gets.size(), 1u);
        EXPECT_EQ(gets[0].range, c.resumed ? "bytes=" + std::to_string(kKept) + "-" : "");
        const auto ifRange = gets[0].headers.find("If-Range");
        EXPECT_EQ(ifRange == gets[0].headers.end() ? "" : ifRange->second, c.ifRange);
        EXPECT_EQ(package.BodyBytesSent(), c.sent);
        fs::remove(target);
    }
}

// The whole road: a run closed mid-download leaves the part file and a record of the answer's
// validator; the next run asks for the rest only and ends with the package.
TEST_F(ResumeAcrossRuns, ARunClosedMidDownloadIsResumedByTheNext) {
    ValidatedPackage package(server, kSize, {.etag = "\"v1\"", .stallAfter = kKept});
    {
        EventRecorder first;
        auto downloader = Make(package.Address(), first);
        downloader->Start();
        ASSERT_TRUE(package.WaitForStall());
        // The record is saved as the first bytes arrive, before they are written.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return fs::exists(Record()); }, std::chrono::seconds(10)));
        downloader.reset();
        EXPECT_EQ(first.Outcomes(), (std::vector<DownloadEvent>{{DL_CODE_START, 1.0, L""}}));
    }
    const int64_t kept = static_cast<int64_t>(fs::file_size(Part()));
    EXPECT_GT(kept, 0);
    EXPECT_LE(kept, kKept);
    const auto record = LoadResumeRecord(Record().string());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->md5, package.Md5());
    EXPECT_EQ(record->validator, "\"v1\"");

    package.SetKnobs({.etag = "\"v1\""});
    package.Release();
    const int64_t sentBefore = package.BodyBytesSent();
    DownloadToTheEnd(package);
    EXPECT_EQ(package.BodyBytesSent() - sentBefore, kSize - kept);
    const auto gets = PackageGets();
    ASSERT_GE(gets.size(), 2u);
    EXPECT_EQ(gets.back().range, "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(gets.back().headers.at("If-Range"), "\"v1\"");
}

}  // namespace
