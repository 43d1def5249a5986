// The demo-server program, started as a real process: resolution and a download through it.
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "download/curl_client.h"
#include "download/package_resolution.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_home.h"
#include "utils/md5.h"

namespace {

namespace fs = std::filesystem;

// A demo-server child: started with the given arguments, its first stdout line read (bounded),
// stopped with SIGTERM.
class DemoServer {
public:
    explicit DemoServer(const std::vector<std::string>& args) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            std::vector<char*> argv;
            std::string program = SCRIVEX_DEMO_SERVER;
            argv.push_back(program.data());
            for (auto& a : const_cast<std::vector<std::string>&>(args)) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        readFd_ = out[0];
        // The base address, one line, once it accepts connections.
        std::string line;
        char c;
        while (line.size() < 200) {
            struct pollfd p {
                readFd_, POLLIN, 0
            };
            if (poll(&p, 1, 15000) <= 0 || read(readFd_, &c, 1) != 1) break;
            if (c == '\n') {
                baseUrl_ = line;
                break;
            }
            line += c;
        }
    }
    ~DemoServer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (readFd_ >= 0) close(readFd_);
    }
    const std::string& BaseUrl() const { return baseUrl_; }

    // SIGTERM, then the exit status (bounded wait; -1 when it does not end).
    int Stop() {
        kill(pid_, SIGTERM);
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int readFd_ = -1;
    std::string baseUrl_;
};

TEST(DemoServer, ResolvesAndServesThePackage) {
    const fs::path dir = testsupport::MakeTempDir("demo");
    const fs::path packageFile = dir / "Setup.exe";
    const std::string package = testsupport::GeneratedBytes(7, 1048576 + 4321);
    testsupport::WriteFile(packageFile, package);
    const std::string md5 = Utils::FileMd5(packageFile.string());

    DemoServer server({"--package", packageFile.string(), "--redirects", "3"});
    ASSERT_EQ(server.BaseUrl().rfind("http://127.0.0.1:", 0), 0u) << server.BaseUrl();

    ResolvedPackage resolved;
    ASSERT_TRUE(ResolveRealDownloadUrl(server.BaseUrl() + "/software/430", resolved));
    EXPECT_EQ(resolved.realUrl, server.BaseUrl() + "/pkg/" + md5 + "/Setup.exe");
    EXPECT_EQ(resolved.referenceMd5, md5);
    EXPECT_EQ(resolved.length, static_cast<int32_t>(package.size()));

    const std::string base = server.BaseUrl();
    const std::wstring address = std::wstring(base.begin(), base.end()) + L"/software/430";
    const fs::path destination = dir / "out" / "__Package_Scrivex.exe";
    fs::create_directories(destination.parent_path());
    {
        CurlClient client(address, destination.wstring(), nullptr, nullptr);
        ASSERT_EQ(client.Start(), 0);
        EXPECT_EQ(Utils::Md5FromUrl(client.RealUrl()), md5);
    }
    EXPECT_EQ(testsupport::ReadFile(destination), package);
    EXPECT_EQ(server.Stop(), 0);
}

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
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"--size", "-1"}, {"--package", "/no/such/file"}, {"--size", "10", "--port"}}) {
        DemoServer server(args);
        EXPECT_EQ(server.BaseUrl(), "");
        EXPECT_EQ(server.Stop(), 2);
    }
}

}  // namespace
