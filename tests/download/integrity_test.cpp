// The reference MD5 in a package address, the MD5 of a file, and the integrity rule built on
// both.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "config/installer_config.h"
#include "download/package_resolution.h"
#include "tests/support/temp_home.h"
#include "utils/md5.h"

namespace {

// The MD5 of the three bytes "abc", which the IntegrityRule fixture writes into its package file.
constexpr const char* kAbcMd5 = "900150983cd24fb0d6963f7d28e17f72";

// The result is whatever lies between the last two slashes, with no length or hex check. A query
// holding a slash shifts it, an empty segment gives "", and fewer than two slashes give "".
TEST(Md5FromUrl, TakesTheSegmentBetweenTheLastTwoSlashes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://h/pkg/0123456789abcdef0123456789abcdef/Setup.exe", "0123456789abcdef0123456789abcdef"},
        {"http://dl.example/Setup.exe", "dl.example"},  // host only: not 32 characters
        {"http://h/0123456789abcdef0123456789abcdef/a.exe?x=1/2", "a.exe?x=1"},  // query moves it
        {"http://h/d/", "d"},
        {"http://h/d//x", ""},
        {"a/b", ""},
        {"/b", ""},
        {"Setup.exe", ""},
        {"", ""},
    };
    for (const auto& [url, md5] : cases) EXPECT_EQ(Utils::Md5FromUrl(url), md5) << url;
}

// The empty file digests with nothing read. The 1024- and 1025-byte files differ by one byte past
// a 1024-byte boundary.
TEST(FileMd5, DigestsWholeFilesAcrossReadBlocks) {
    const auto dir = testsupport::MakeTempDir("md5");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", kAbcMd5},
        {std::string(1024, 'a'), "c9a34cfc85d982698c6ac89f76071abd"},
        {std::string(1025, 'a'), "ae187e1febee2a150b64849c32d566ca"},
    };
    int i = 0;
    for (const auto& [bytes, md5] : cases) {
        const auto path = dir / ("f" + std::to_string(i++));
        testsupport::WriteFile(path, bytes);
        EXPECT_EQ(Utils::FileMd5(path.string()), md5) << bytes.size() << " bytes";
    }
}

TEST(FileMd5, IsEmptyWhenTheFileCannotBeRead) {
    const auto dir = testsupport::MakeTempDir("md5");
    EXPECT_EQ(Utils::FileMd5(""), "");
    EXPECT_EQ(Utils::FileMd5((dir / "missing").string()), "");
    EXPECT_EQ(Utils::FileMd5(dir.string()), "");  // a folder opens but cannot be read
}

// One recorded callback call. The defaulted == lets whole event lists be compared at once.
struct Event {
    int32_t code;
    double value;
    std::wstring text;
    bool operator==(const Event&) const = default;
};

// Each test gets a fresh folder whose package holds "abc", so its MD5 is kAbcMd5.
class IntegrityRule : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testsupport::MakeTempDir("integrity");
        package = (dir / "__Package_Scrivex.exe").wstring();
        testsupport::WriteFile(dir / "__Package_Scrivex.exe", "abc");
    }
    DownloadCallback Collect() {
        // Captures this, so the callback must not be kept past the fixture's lifetime.
        return [this](int32_t code, double value, const std::wstring& text) {
            events.push_back({code, value, text});
        };
    }
    std::filesystem::path dir;
    std::wstring package;
    std::vector<Event> events;
};

// The reference is the MD5 the final address carries. A file is accepted only when it matches
// it; with no reference, or no digest of the file, a publisher key (whose signature the
// downloaders check next) is the only thing that can vouch for it.
TEST_F(IntegrityRule, AcceptsOnlyAFileSomethingVouchesFor) {
    const std::string withAbc = std::string("http://h/pkg/") + kAbcMd5 + "/pkg.exe";
    struct Case {
        std::string address;
        bool fileExists;
        bool keySet;
        IntegrityResult result;
        std::vector<Event> events;
        DownloadFailureKind failure;
    };
    // These are the texts kCurlIntegrityTexts supplies. EachDownloaderSendsItsOwnTexts checks the
    // other set.
    const std::vector<Event> missing{{DL_CODE_REASON, 0.0, L"curl获取url-md5失败"}};
    const std::vector<Event> mismatch{{DL_CODE_REASON, 0.0, L"curl文件md5校验失败"}};
    const DownloadFailureKind none = DownloadFailureKind::kUnknown;
    // A key accepts a file whose address carries no MD5, though the reason event is still sent. A
    // key never overrides a wrong MD5, as the all-zero row shows. A 'g' makes the segment count as
    // no MD5 at all. A missing file with a key is accepted with no event.
    const std::vector<Case> cases = {
        {withAbc, true, false, IntegrityResult::Accepted, {}, none},
        // A sign-in gateway's page: its address carries no MD5.
        {"http://h/login", true, false, IntegrityResult::Unverified, missing, DownloadFailureKind::kNoDigest},
        {"http://dl.example/pkg.exe", true, true, IntegrityResult::Accepted, missing, none},
        {"http://h/pkg/0123456789abcdef0123456789abcdeg/p.exe", true, false, IntegrityResult::Unverified,
         missing, DownloadFailureKind::kNoDigest},
        // An upper-case reference never matches.
        {"http://h/pkg/900150983CD24FB0D6963F7D28E17F72/p.exe", true, false, IntegrityResult::Mismatch,
         mismatch, DownloadFailureKind::kMd5Mismatch},
        {"http://h/pkg/00000000000000000000000000000000/p.exe", true, true, IntegrityResult::Mismatch,
         mismatch, DownloadFailureKind::kMd5Mismatch},
        // A package whose MD5 cannot be computed is never accepted unchecked.
        {withAbc, false, false, IntegrityResult::Unverified, {}, DownloadFailureKind::kDigestUnreadable},
        {withAbc, false, true, IntegrityResult::Accepted, {}, none},
    };
    // Config() is shared by the whole process, so the key is saved and restored for the tests that
    // follow.
    const std::wstring savedKey = Config().PackagePublicKey;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address + (c.fileExists ? "" : " (no file)") + (c.keySet ? " (key)" : ""));
        Config().PackagePublicKey = c.keySet ? L"a2V5" : L"";
        events.clear();
        DownloadFailure failure;
        // The ".gone" path never exists, which gives a package whose MD5 can't be computed.
        const std::wstring path = c.fileExists ? package : package + L".gone";
        EXPECT_EQ(CheckPackageIntegrity(c.address, "", path, kCurlIntegrityTexts, Collect(), failure),
                  c.result);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(failure.kind, c.failure) << failure.text;
        // The reason names the address that carried no MD5, or what came instead of the package.
        if (c.failure == DownloadFailureKind::kNoDigest) {
            EXPECT_EQ(failure.text, "no package MD5 in the address " + c.address);
        }
        if (c.failure == DownloadFailureKind::kMd5Mismatch) {
            // The file holds "abc", so each mismatch text names kAbcMd5 as the computed MD5.
            EXPECT_EQ(failure.text, "MD5 mismatch: " + c.address + " sent a file whose MD5 is " + kAbcMd5);
        }
    }
    Config().PackagePublicKey = savedKey;
}

// When a streamed digest is given, the file isn't read: kAbcMd5 is accepted with no file at all,
// and "ff…" mismatches a file that would match. Only an empty digest makes the rule read the file.
TEST_F(IntegrityRule, TakesTheStreamedDigestAndReadsTheFileOnlyWithoutOne) {
    // The file holds "abc"; a streamed digest of other bytes decides, an empty one makes the
    // rule read the file.
    const std::string abc = std::string("http://h/") + kAbcMd5 + "/p.exe";
    const std::string other = "http://h/ffffffffffffffffffffffffffffffff/p.exe";
    DownloadFailure failure;
    EXPECT_EQ(
        CheckPackageIntegrity(abc, kAbcMd5, package + L".gone", kCurlIntegrityTexts, Collect(), failure),
        IntegrityResult::Accepted);
    EXPECT_EQ(CheckPackageIntegrity(abc, "ffffffffffffffffffffffffffffffff", package, kCurlIntegrityTexts,
                                    Collect(), failure),
              IntegrityResult::Mismatch);
    EXPECT_EQ(CheckPackageIntegrity(abc, "", package, kCurlIntegrityTexts, Collect(), failure),
              IntegrityResult::Accepted);
    EXPECT_EQ(CheckPackageIntegrity(other, "", package, kCurlIntegrityTexts, Collect(), failure),
              IntegrityResult::Mismatch);
}

// With the key cleared, "x" carries no MD5 and the "ff…" address mismatches "abc", giving one
// reason text from each case.
TEST_F(IntegrityRule, EachDownloaderSendsItsOwnTexts) {
    DownloadFailure failure;
    Config().PackagePublicKey = L"";
    CheckPackageIntegrity("x", "", package, kMtCurlIntegrityTexts, Collect(), failure);
    CheckPackageIntegrity("http://h/ffffffffffffffffffffffffffffffff/p", "", package, kMtCurlIntegrityTexts,
                          Collect(), failure);
    EXPECT_EQ(events, (std::vector<Event>{{DL_CODE_REASON, 0.0, L"mtcurl获取url-md5失败"},
                                          {DL_CODE_REASON, 0.0, L"mtcurl文件md5校验失败"}}));
}

// The first call spends the single retry: it sets retryUsed, sends DL_CODE_RETRY and returns true.
// The second sends the failure's kind as the value and its text, then DL_CODE_FAIL, and returns
// false.
TEST_F(IntegrityRule, GrantsOneRetryThenFailsWithItsReason) {
    bool retryUsed = false;
    const DownloadFailure failure{DownloadFailureKind::kMd5Mismatch, "MD5 mismatch: x"};
    EXPECT_TRUE(SendRetryOrFail(retryUsed, Collect(), failure));
    EXPECT_TRUE(retryUsed);
    EXPECT_FALSE(SendRetryOrFail(retryUsed, Collect(), failure));
    const Event why{DL_CODE_FAIL_REASON, double(DownloadFailureKind::kMd5Mismatch), L"MD5 mismatch: x"};
    EXPECT_EQ(events,
              (std::vector<Event>{{DL_CODE_RETRY, 0.0, L"LibCurl"}, why, {DL_CODE_FAIL, 0.0, L"LibCurl"}}));
}

// Each of the two characters becomes three UTF-8 bytes. The space and everything else pass through
// with no percent encoding.
TEST(NarrowDownloadAddress, IsUtf8ForNetworkAddresses) {
    EXPECT_EQ(NarrowDownloadAddress(L"http://h/软件 1"), "http://h/\xE8\xBD\xAF\xE4\xBB\xB6 1");
    EXPECT_EQ(NarrowDownloadAddress(L"file:///tmp/a.exe"), "file:///tmp/a.exe");
}

}  // namespace
