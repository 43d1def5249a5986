// The reference MD5 in a package address, the MD5 of a file, and the integrity rule built on
// both.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "download/package_resolution.h"
#include "tests/support/temp_home.h"
#include "utils/md5.h"

namespace {

constexpr const char* kAbcMd5 = "900150983cd24fb0d6963f7d28e17f72";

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

struct Event {
    int32_t code;
    double value;
    std::wstring text;
    bool operator==(const Event&) const = default;
};

class IntegrityRule : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testsupport::MakeTempDir("integrity");
        package = (dir / "__Package_Scrivex.exe").wstring();
        testsupport::WriteFile(dir / "__Package_Scrivex.exe", "abc");
    }
    DownloadCallback Collect() {
        return [this](int32_t code, double value, const std::wstring& text) {
            events.push_back({code, value, text});
        };
    }
    std::filesystem::path dir;
    std::wstring package;
    std::vector<Event> events;
};

TEST_F(IntegrityRule, ComparesTheFileWithTheReference) {
    struct Case {
        std::string reference;
        bool fileExists;
        IntegrityResult result;
        std::vector<Event> events;
    };
    const std::vector<Case> cases = {
        {kAbcMd5, true, IntegrityResult::Accepted, {}},
        {"", true, IntegrityResult::Accepted, {{DL_CODE_REASON, 0.0, L"curl获取url-md5失败"}}},
        {"dl.example", true, IntegrityResult::Accepted, {{DL_CODE_REASON, 0.0, L"curl获取url-md5失败"}}},
        // An upper-case reference never matches.
        {"900150983CD24FB0D6963F7D28E17F72",
         true,
         IntegrityResult::Mismatch,
         {{DL_CODE_REASON, 0.0, L"curl文件md5校验失败"}}},
        {"00000000000000000000000000000000",
         true,
         IntegrityResult::Mismatch,
         {{DL_CODE_REASON, 0.0, L"curl文件md5校验失败"}}},
        // A package that cannot be read is accepted without comparing.
        {"00000000000000000000000000000000", false, IntegrityResult::Accepted, {}},
    };
    for (const auto& c : cases) {
        events.clear();
        const std::wstring path = c.fileExists ? package : package + L".gone";
        EXPECT_EQ(CheckPackageIntegrity(c.reference, path, kCurlIntegrityTexts, Collect()), c.result)
            << c.reference;
        EXPECT_EQ(events, c.events) << c.reference;
    }
}

TEST_F(IntegrityRule, TakesTheStreamedDigestAndReadsTheFileOnlyWithoutOne) {
    // The file holds "abc"; a streamed digest of other bytes decides, an empty one makes the
    // rule read the file, so a failed digest never lets a package through unchecked.
    EXPECT_EQ(CheckPackageIntegrity(kAbcMd5, kAbcMd5, package + L".gone", kCurlIntegrityTexts, Collect()),
              IntegrityResult::Accepted);
    EXPECT_EQ(CheckPackageIntegrity(kAbcMd5, "ffffffffffffffffffffffffffffffff", package, kCurlIntegrityTexts,
                                    Collect()),
              IntegrityResult::Mismatch);
    EXPECT_EQ(CheckPackageIntegrity(kAbcMd5, "", package, kCurlIntegrityTexts, Collect()),
              IntegrityResult::Accepted);
    EXPECT_EQ(CheckPackageIntegrity("ffffffffffffffffffffffffffffffff", "", package, kCurlIntegrityTexts,
                                    Collect()),
              IntegrityResult::Mismatch);
}

TEST_F(IntegrityRule, EachDownloaderSendsItsOwnTexts) {
    CheckPackageIntegrity("x", package, kMtCurlIntegrityTexts, Collect());
    CheckPackageIntegrity("ffffffffffffffffffffffffffffffff", package, kMtCurlIntegrityTexts, Collect());
    EXPECT_EQ(events, (std::vector<Event>{{DL_CODE_REASON, 0.0, L"mtcurl获取url-md5失败"},
                                          {DL_CODE_REASON, 0.0, L"mtcurl文件md5校验失败"}}));
}

TEST_F(IntegrityRule, GrantsOneRetryThenFails) {
    bool retryUsed = false;
    EXPECT_TRUE(SendRetryOrFail(retryUsed, Collect()));
    EXPECT_TRUE(retryUsed);
    EXPECT_FALSE(SendRetryOrFail(retryUsed, Collect()));
    EXPECT_FALSE(SendRetryOrFail(retryUsed, Collect()));
    EXPECT_EQ(events, (std::vector<Event>{{DL_CODE_RETRY, 0.0, L"LibCurl"},
                                          {DL_CODE_FAIL, 0.0, L"LibCurl"},
                                          {DL_CODE_FAIL, 0.0, L"LibCurl"}}));
}

TEST(NarrowDownloadAddress, IsUtf8ForNetworkAddresses) {
    EXPECT_EQ(NarrowDownloadAddress(L"http://h/软件 1"), "http://h/\xE8\xBD\xAF\xE4\xBB\xB6 1");
    EXPECT_EQ(NarrowDownloadAddress(L"file:///tmp/a.exe"), "file:///tmp/a.exe");
}

}  // namespace
