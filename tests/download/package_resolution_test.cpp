// The multi-part downloader's resolution of the configured address against a loopback server.
#include "download/package_resolution.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "config/installer_config.h"
#include "tests/support/config_guard.h"
#include "tests/support/http_test_server.h"

namespace {

using testsupport::HttpTestServer;
using testsupport::ServedFile;

constexpr const char* kPackagePath = "/pkg/0123456789abcdef0123456789abcdef/Setup.exe";

// The package's MD5 is read from the final address after the redirects, not from the body: the
// 32-character segment of kPackagePath comes back as referenceMd5.
TEST(ResolveRealDownloadUrl, FollowsRedirectsToTheAddressCarryingTheMd5) {
    HttpTestServer server;
    server.ServeFile(kPackagePath, ServedFile{std::string(300, 'x')});
    // Three redirect hops from /software/430 before kPackagePath; with the final answer that makes
    // the four HEAD requests counted below.
    server.RedirectChain("/software/430", 3, kPackagePath);

    ResolvedPackage out;
    ASSERT_TRUE(ResolveRealDownloadUrl(server.Url("/software/430"), out));
    EXPECT_EQ(out.realUrl, server.Url(kPackagePath));
    EXPECT_EQ(out.referenceMd5, "0123456789abcdef0123456789abcdef");
    // The 300 comes from the final HEAD answer's length for the 300-byte body served above, and
    // lengthStored marks that it was taken.
    EXPECT_EQ(out.length, 300);
    EXPECT_TRUE(out.lengthStored);

    // HEAD requests only, with the keep-alive header, one per hop.
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "HEAD");
        EXPECT_EQ(r.headers.at("Connection"), "keep-alive");
    }
}

// The size rule shown by the cases: 255 bytes is refused and 256 accepted, so more than 255 is
// needed. A missing Content-Length is stored as -1 and refused for size too. An error status is
// refused before any length is stored.
TEST(ResolveRealDownloadUrl, NeedsAGoodStatusAndMoreThan255Bytes) {
    struct Case {
        const char* name;
        ServedFile file;
        bool resolved;
        int64_t length;
        bool lengthStored;
        DownloadFailureKind failure;  // why resolution failed
    };
    ServedFile notFound{std::string(5000, 'x')};
    notFound.status = 404;
    ServedFile serverError{std::string(5000, 'x')};
    serverError.status = 500;
    ServedFile noLength{std::string(5000, 'x')};
    noLength.noContentLength = true;
    ServedFile huge;
    // 4294967296 + 5242880 = 4300210176 bytes, which only a 64-bit length holds; it must resolve
    // with the exact value.
    huge.generatedSize = (4LL << 30) + 5 * 1048576;  // beyond 32 bits
    ServedFile justBelow2GiB;
    justBelow2GiB.generatedSize = INT32_MAX;
    // kUnknown is the failure kind left in place when resolution succeeds.
    const DownloadFailureKind none = DownloadFailureKind::kUnknown, size = DownloadFailureKind::kSizeRefused;
    const std::vector<Case> cases = {
        {"255 bytes", ServedFile{std::string(255, 'x')}, false, 255, true, size},
        {"256 bytes", ServedFile{std::string(256, 'x')}, true, 256, true, none},
        {"404 with a length", notFound, false, 0, false, DownloadFailureKind::kHttpStatus},
        {"500", serverError, false, 0, false, DownloadFailureKind::kHttpStatus},
        {"no Content-Length", noLength, false, -1, true, size},
        {"4 GiB + 5 MiB", huge, true, (4LL << 30) + 5 * 1048576, true, none},
        {"2 GiB - 1", justBelow2GiB, true, INT32_MAX, true, none},
    };
    HttpTestServer server;
    // One server and redirect chain serve every case; only the file at kPackagePath is swapped per
    // case.
    server.RedirectChain("/software/430", 2, kPackagePath);
    for (const auto& c : cases) {
        server.ServeFile(kPackagePath, c.file);
        ResolvedPackage out;
        EXPECT_EQ(ResolveRealDownloadUrl(server.Url("/software/430"), out), c.resolved) << c.name;
        // realUrl is the final address even when resolution fails.
        EXPECT_EQ(out.realUrl, server.Url(kPackagePath)) << c.name;
        // On a status failure no length is stored, so the 404's 5000-byte body must leave length
        // at 0.
        EXPECT_EQ(out.length, c.lengthStored ? c.length : 0) << c.name;
        EXPECT_EQ(out.lengthStored, c.lengthStored) << c.name;
        EXPECT_EQ(out.failure.kind, c.failure) << c.name << ": " << out.failure.text;
    }
    ServedFile missing{std::string(5000, 'x')};
    missing.status = 404;
    server.ServeFile(kPackagePath, missing);
    ResolvedPackage out;
    ResolveRealDownloadUrl(server.Url("/software/430"), out);
    // Status failures are described as "HTTP <status> from <final address>".
    EXPECT_EQ(out.failure.text, "HTTP 404 from " + server.Url(kPackagePath));
}

TEST(ResolveRealDownloadUrl, FailsWithoutAnAnswerAndClearsEarlierResults) {
    int closedPort;
    {
        HttpTestServer gone;
        // The server is destroyed at the end of this scope, so nothing listens on its port and the
        // connection is refused.
        closedPort = gone.Port();
    }
    // Every field starts with stale values; a failed call must reset them, not leave them behind.
    ResolvedPackage out{"http://old/x/y", "x", 1000, true, "old", {DownloadFailureKind::kNetwork, "old"}};
    EXPECT_FALSE(
        ResolveRealDownloadUrl("http://127.0.0.1:" + std::to_string(closedPort) + "/software/430", out));
    EXPECT_EQ(out.realUrl, "");
    EXPECT_EQ(out.referenceMd5, "");
    EXPECT_EQ(out.length, 0);
    // Why, in words: what libcurl says, and where.
    EXPECT_EQ(out.failure.kind, DownloadFailureKind::kNetwork);
    // The text is libcurl's error message followed by the requested address in parentheses.
    EXPECT_EQ(out.failure.text, "Couldn't connect to server (http://127.0.0.1:" + std::to_string(closedPort) +
                                    "/software/430)");
}

TEST(ResolveRealDownloadUrl, EndlessRedirectsEndAtLibcurlsLimit) {
    HttpTestServer server;
    // The path redirects to itself, so following never ends on its own.
    server.Redirect("/software/430", "/software/430");
    ResolvedPackage out;
    EXPECT_FALSE(ResolveRealDownloadUrl(server.Url("/software/430"), out));
    // At most 31 requests, the first plus up to 30 followed redirects: resolution fails instead of
    // looping forever.
    EXPECT_LE(server.Requests().size(), 31u);
}

TEST(ResolveRealDownloadUrl, RefusesAtOnceWhenLibcurlIsNotReady) {
    HttpTestServer server;
    server.ServeFile(kPackagePath, ServedFile{std::string(300, 'x')});
    // The guard is created before Config() is changed, so the CurlReady override stays within this
    // test.
    testsupport::ConfigGuard config;
    Config().CurlReady = false;
    ResolvedPackage out;
    EXPECT_FALSE(ResolveRealDownloadUrl(server.Url(kPackagePath), out));
    // Not even one request reaches the server: readiness is checked before any network traffic.
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
