// The demo-server program, started as a real process: resolution and a download through it.
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "download/curl_client.h"
#include "download/package_resolution.h"
#include "tests/support/demo_server_process.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_home.h"
#include "utils/md5.h"

namespace {

namespace fs = std::filesystem;

// The demo-server built beside this test.
struct DemoServer : testsupport::DemoServerProcess {
    // Ties the process wrapper to the demo-server binary the build names. logFile is passed
    // through; an empty path is the default.
    explicit DemoServer(const std::vector<std::string>& args, const fs::path& logFile = {})
        : DemoServerProcess(SCRIVEX_DEMO_SERVER, args, logFile) {}
};

// The package is 1048576 + 4321 bytes and reached through three redirects. Resolution must end at
// "/pkg/<md5>/Setup.exe", with the file's own MD5 and byte length. The client download must end at
// that same address and write identical bytes.
TEST(DemoServer, ResolvesAndServesThePackage) {
    const fs::path dir = testsupport::MakeTempDir("demo");
    const fs::path packageFile = dir / "Setup.exe";
    const std::string package = testsupport::GeneratedBytes(7, 1048576 + 4321);
    testsupport::WriteFile(packageFile, package);
    const std::string md5 = Utils::FileMd5(packageFile.string());

    DemoServer server({"--package", packageFile.string(), "--redirects", "3"});
    // rfind with position 0 matches only at the start, so this is a prefix check: the server
    // listens on the loopback address.
    ASSERT_EQ(server.BaseUrl().rfind("http://127.0.0.1:", 0), 0u) << server.BaseUrl();

    ResolvedPackage resolved;
    ASSERT_TRUE(ResolveRealDownloadUrl(server.BaseUrl() + "/software/430", resolved));
    EXPECT_EQ(resolved.realUrl, server.BaseUrl() + "/pkg/" + md5 + "/Setup.exe");
    EXPECT_EQ(resolved.referenceMd5, md5);
    EXPECT_EQ(resolved.length, static_cast<int32_t>(package.size()));

    const std::string base = server.BaseUrl();
    // The base URL is plain ASCII, so widening each char gives the same text.
    const std::wstring address = std::wstring(base.begin(), base.end()) + L"/software/430";
    const fs::path destination = dir / "out" / "__Package_Scrivex.exe";
    fs::create_directories(destination.parent_path());
    {
        CurlClient client(address, destination.wstring(), nullptr, nullptr);
        ASSERT_EQ(client.Start(), 0);
        EXPECT_EQ(Utils::Md5FromUrl(client.RealUrl()), md5);
    }
    EXPECT_EQ(testsupport::ReadFile(destination), package);
    // Stop returns the server's exit status: 0 for a clean end, 2 for rejected arguments, as
    // RefusesBadArguments expects.
    EXPECT_EQ(server.Stop(), 0);
}

// --signature: the file's bytes answer at the package's final address followed by ".sig".
TEST(DemoServer, ServesTheSignatureBesideThePackage) {
    const fs::path dir = testsupport::MakeTempDir("demosig");
    const std::string signature = testsupport::GeneratedBytes(3, 64);
    testsupport::WriteFile(dir / "pkg.sig", signature);
    // With 0 and 2 redirects, the ".sig" must follow the final address, whether or not it differs
    // from the entry one.
    for (const char* redirects : {"0", "2"}) {
        SCOPED_TRACE(redirects);
        DemoServer server(
            {"--size", "300000", "--redirects", redirects, "--signature", (dir / "pkg.sig").string()});
        ResolvedPackage resolved;
        ASSERT_TRUE(ResolveRealDownloadUrl(server.BaseUrl() + "/software/430", resolved));
        httplib::Client client(server.BaseUrl());
        // realUrl is absolute, so cutting the base prefix leaves the path the httplib client
        // requests.
        const auto answer = client.Get(resolved.realUrl.substr(server.BaseUrl().size()) + ".sig");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, signature);
        EXPECT_EQ(server.Stop(), 0);
    }
}

// Every answer is cut after 600000 body bytes, and "feedface" becomes the MD5 segment of the
// address. Each Start resumes from the ".part" file: 600000 bytes, then 1200000, then the last
// 300000 fit under the cut and complete all 1500000.
TEST(DemoServer, DropsAndResumes) {
    const fs::path dir = testsupport::MakeTempDir("demo");
    DemoServer dropping({"--size", "1500000", "--drop-after", "600000", "--md5", "feedface"});
    ASSERT_FALSE(dropping.BaseUrl().empty());
    const std::string base = dropping.BaseUrl();
    const fs::path destination = dir / "__Package_Scrivex.exe";
    CurlClient client(std::wstring(base.begin(), base.end()) + L"/software/430", destination.wstring(),
                      nullptr, nullptr);
    EXPECT_EQ(client.Start(), CURLE_PARTIAL_FILE);
    EXPECT_EQ(client.RealUrl(), base + "/pkg/feedface/package.bin");
    EXPECT_EQ(fs::file_size(dir / "__Package_Scrivex.exe.part"), 600000u);
    EXPECT_EQ(client.Start(), CURLE_PARTIAL_FILE);  // each answer drops after 600000 more
    EXPECT_EQ(client.Start(), 0);
    EXPECT_EQ(testsupport::ReadFile(destination), testsupport::GeneratedBytes(0, 1500000));
    EXPECT_EQ(dropping.Stop(), 0);
}

// The package's answers carry a strong ETag and Last-Modified; a Range is served only while its
// If-Range names the package as it is; every GET leaves a line with the body bytes it sent.
TEST(DemoServer, ValidatorsDecideRangesAndEveryAnswerIsCounted) {
    const fs::path dir = testsupport::MakeTempDir("demoval");
    const int64_t size = 1000000;
    // The pace is 4000000 bytes per second, and each GET is logged to server.log.
    DemoServer server({"--size", std::to_string(size), "--rate", "4000000"}, dir / "server.log");
    ASSERT_TRUE(server.Started());
    ResolvedPackage resolved;
    ASSERT_TRUE(ResolveRealDownloadUrl(server.BaseUrl() + "/software/430", resolved));
    const std::string path = resolved.realUrl.substr(server.BaseUrl().size());
    httplib::Client client(server.BaseUrl());
    const auto head = client.Head(path);
    ASSERT_TRUE(head);
    const std::string etag = head->get_header_value("ETag");
    const std::string lastModified = head->get_header_value("Last-Modified");
    // The ETag is the reference MD5 in quotes, with no "W/", so it is a strong validator.
    EXPECT_EQ(etag, "\"" + resolved.referenceMd5 + "\"");
    EXPECT_FALSE(lastModified.empty());

    struct Case {
        std::string ifRange;
        int status;
        int64_t first;  // the body's first byte
    };
    // No If-Range, the matching ETag or the matching Last-Modified each give 206 from byte 600000.
    // A different tag, or the same tag marked weak, gives 200 with all 1000000 bytes.
    const Case cases[] = {{"", 206, 600000},
                          {etag, 206, 600000},
                          {lastModified, 206, 600000},
                          {"\"another\"", 200, 0},
                          {"W/" + etag, 200, 0}};
    std::string expectedLog;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ifRange);
        httplib::Headers headers{{"Range", "bytes=600000-"}};
        if (!c.ifRange.empty()) headers.emplace("If-Range", c.ifRange);
        const auto began = std::chrono::steady_clock::now();
        const auto answer = client.Get(path, headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        // Comparing inside EXPECT_TRUE keeps a failure from printing up to a megabyte of body.
        EXPECT_TRUE(answer->body == testsupport::GeneratedBytes(c.first, size - c.first));
        // --rate paces the body: at 4 MB/s, no answer of 400 kB comes sooner than 0.1 s.
        EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(90));
        // The byte count is the body length: 400000 for a 206, 1000000 for a 200. The whole log
        // must equal exactly these lines, so the HEAD request above adds none.
        expectedLog += "demo-server: sent " + std::to_string(size - c.first) + " status " +
                       std::to_string(c.status) + " range bytes=600000- path " + path + "\n";
    }
    EXPECT_EQ(server.Stop(), 0);
    // Read only after Stop, so every line has been written.
    EXPECT_EQ(testsupport::ReadFile(dir / "server.log"), expectedLog);
}

// --status 404 fails resolution even though a length is known, and lengthStored stays false.
// realUrl still holds the address reached through the one redirect. Its MD5 is computed here by
// writing the same 5000 generated bytes to a file.
TEST(DemoServer, StatusSwitchFailsResolutionDespiteTheLength) {
    DemoServer server({"--size", "5000", "--status", "404", "--redirects", "1"});
    ASSERT_FALSE(server.BaseUrl().empty());
    ResolvedPackage resolved;
    EXPECT_FALSE(ResolveRealDownloadUrl(server.BaseUrl() + "/software/430", resolved));
    const fs::path copy = testsupport::MakeTempDir("demo") / "package.bin";
    testsupport::WriteFile(copy, testsupport::GeneratedBytes(0, 5000));
    EXPECT_EQ(resolved.realUrl, server.BaseUrl() + "/pkg/" + Utils::FileMd5(copy.string()) + "/package.bin");
    EXPECT_FALSE(resolved.lengthStored);
    EXPECT_EQ(server.Stop(), 0);
}

TEST(DemoServer, RefusesBadArguments) {
    // No arguments, a negative size, a missing package, and --port without its value: each leaves
    // BaseUrl empty and ends with status 2.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"--size", "-1"}, {"--package", "/no/such/file"}, {"--size", "10", "--port"}}) {
        DemoServer server(args);
        EXPECT_EQ(server.BaseUrl(), "");
        EXPECT_EQ(server.Stop(), 2);
    }
}

// --help answers on standard output and exits 0; --collector-only serves "/sa" and nothing else.
TEST(DemoServer, HelpAndTheCollectorAlone) {
    // Standard error is merged in, and at most 4096 bytes are read. Only the usage prefix and one
    // option name are checked.
    FILE* help = popen((std::string(SCRIVEX_DEMO_SERVER) + " --help 2>&1").c_str(), "r");
    ASSERT_NE(help, nullptr);
    std::string text(4096, '\0');
    text.resize(fread(text.data(), 1, text.size(), help));
    const int status = pclose(help);
    // pclose returns a wait status, hence the WIFEXITED and WEXITSTATUS checks.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(text.rfind("usage: demo-server", 0), 0u) << text;
    EXPECT_NE(text.find("--collector-only"), std::string::npos);

    DemoServer collector({"--collector-only", "--collector-status", "503"});
    ASSERT_TRUE(collector.Started()) << collector.BaseUrl();
    httplib::Client client(collector.BaseUrl());
    const auto batch =
        client.Post("/sa?project=pc", "data_list=W3t9XQ%3D%3D&gzip=0", "application/x-www-form-urlencoded");
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->status, 503);  // the collector's own answer, as --collector-status asks
    const auto entry = client.Head("/software/430");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->status, 404);
    EXPECT_EQ(collector.Stop(), 0);

    // --collector-only together with a package option is refused: the server never starts and
    // exits with 2.
    DemoServer both({"--collector-only", "--size", "300000"});
    EXPECT_FALSE(both.Started());
    EXPECT_EQ(both.Stop(), 2);
}

}  // namespace
