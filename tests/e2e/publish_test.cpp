// A publisher's release from start to finish, with nginx as the web server: scrivex-publish lays
// out and signs a release and switches its route, its check says yes, and the real installer
// installs it; a second release is checked and upgrades the installation. The check says no to
// what the installer would refuse: a sign-in gateway's page, a missing signature, an upper-case
// digest and a package answered without Content-Length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_home.h"
#include "utils/md5.h"

namespace e2e {
namespace {

constexpr const char* kName = "Scrivex-setup.exe";

class Publishing : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::NginxServer::Installed()) GTEST_SKIP() << "nginx is not installed";
        dir_ = testsupport::MakeTempDir("publishing");
        www_ = dir_ / "www";
        ASSERT_EQ(Tool({"keygen", Key()}), 0) << output_;
        ASSERT_EQ(Tool({"pubkey", Key()}), 0) << output_;
        publicKey_ = output_.substr(0, output_.find('\n'));
    }

    std::string Key() const { return (dir_ / "publisher.pem").string(); }

    // scrivex-publish with the arguments: its exit code; its output in output_.
    int Tool(const std::vector<std::string>& args) {
        std::vector<std::string> argv{(BinFolder() / "scrivex-publish").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const fs::path out = dir_ / ("tool" + std::to_string(runs_++) + ".out");
        const int code = RunToEnd(argv, {}, out);
        output_ = ReadText(out) + ReadText(fs::path(out.string() + ".err"));
        return code;
    }

    // A package: demo-package with `extra` bytes after it (it runs the same; its MD5 differs).
    fs::path MakePackage(const std::string& folder, const std::string& extra) {
        const fs::path path = dir_ / folder / kName;
        fs::create_directories(path.parent_path());
        testsupport::WriteFile(path, ReadText(BinFolder() / "demo-package") + extra);
        return path;
    }

    int Install(const UserEnvironment& user, const fs::path& target) {
        const fs::path out = dir_ / ("install" + std::to_string(runs_++) + ".out");
        const int code = RunToEnd({installer_.string(), "-silent=true", "-installdir=" + target.string()},
                                  user.Variables(), out);
        output_ = ReadText(out) + ReadText(fs::path(out.string() + ".err")).substr(0, 20000);
        return code;
    }

    fs::path dir_, www_, installer_;
    std::string publicKey_, output_;
    int runs_ = 0;
};

TEST_F(Publishing, ReleaseCheckInstallThenUpgrade) {
    const fs::path first = MakePackage("v1", "");
    const std::string md5 = Utils::FileMd5(first.string());
    ASSERT_EQ(Tool({"release", first.string(), "--root", www_.string(), "--route", "/software/430", "--key",
                    Key()}),
              0)
        << output_;
    EXPECT_NE(output_.find("DownloadUrl path: /software/430"), std::string::npos) << output_;

    // The worked example of docs/publishing.md: the release folder as the server's root, the
    // route file included in its server block.
    std::string upper = md5;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return static_cast<char>(toupper(c)); });
    fs::create_directory_symlink(md5, www_ / upper);
    const std::string w = www_.string();
    testsupport::NginxServer nginx(
        dir_ / "nginx",
        {.serverDirectives =
             "    root " + w + ";\n    include " + w + "/.redirects/nginx.conf;\n" +
             // A sign-in gateway in front of the files.
             "    location = /gateway { return 302 /login; }\n"
             "    location = /login { default_type text/html; return 200 '<html>sign in</html>'; }\n"
             // The release's folder named in upper case.
             "    location = /upper { return 302 /" +
             upper + "/" + kName +
             "; }\n"
             // The package answered without Content-Length (server-side includes).
             "    location = /nolength { return 302 /nolen/" +
             md5 + "/" + kName +
             "; }\n"
             "    location /nolen/ { alias " +
             w + "/; ssi on; ssi_types *; }\n"});
    ASSERT_TRUE(nginx.Start()) << ReadText(dir_ / "nginx/error.log");
    const std::string address = nginx.Url("/software/430");

    ASSERT_EQ(Tool({"check", address, "--public-key", publicKey_}), 0) << output_;
    EXPECT_NE(output_.find("ok    digest: " + md5), std::string::npos) << output_;
    EXPECT_NE(output_.find("signature verified"), std::string::npos) << output_;

    const UserEnvironment user(dir_ / "user");
    installer_ = PrepareInstaller(dir_ / "installer", "[Install]\nDownloadUrl=" + address +
                                                          "\nPackagePublicKey=" + publicKey_ +
                                                          "\nIsCheckNet=false\nIsEnableAppTelemetry=false\n");
    const fs::path target = dir_ / "Acme";
    ASSERT_EQ(Install(user, target), 0) << output_;
    EXPECT_TRUE(fs::exists(target / "Scrivex.exe"));

    // The next version: released, the server told, checked, installed over the first.
    const fs::path second = MakePackage("v2", "version 2");
    const std::string md5b = Utils::FileMd5(second.string());
    ASSERT_EQ(Tool({"release", second.string(), "--root", www_.string(), "--route", "/software/430", "--key",
                    Key()}),
              0)
        << output_;
    ASSERT_TRUE(nginx.Reload());
    // The old workers may still answer for a moment: the check is repeated until the new route is live.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Tool({"check", address, "--public-key", publicKey_}) == 0 &&
                   output_.find("ok    digest: " + md5b) != std::string::npos;
        },
        std::chrono::seconds(30)))
        << output_;
    ASSERT_EQ(Install(user, target), 0) << output_;
    EXPECT_NE(output_.find("removing the previous installation"), std::string::npos) << output_;
    EXPECT_NE(ReadText(nginx.AccessLog()).find("GET /" + md5b + "/" + kName + " 200"), std::string::npos);

    // What the installer would refuse, the check refuses, each with its finding.
    const fs::path unsigned_ = MakePackage("nosig", "not signed");
    ASSERT_EQ(Tool({"release", unsigned_.string(), "--root", www_.string(), "--route", "/nosig"}), 0)
        << output_;
    ASSERT_TRUE(nginx.Reload());
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Tool({"check", nginx.Url("/nosig")}) == 0;
        },
        std::chrono::seconds(30)))
        << output_;
    const struct {
        const char* path;
        bool withKey;
        const char* finding;
    } refusals[] = {
        {"/gateway", false, "FAIL  digest: no package MD5"},
        {"/nosig", true, "FAIL  signature: "},
        {"/upper", true, "FAIL  digest: "},
        {"/nolength", true, "FAIL  length: no Content-Length"},
    };
    for (const auto& r : refusals) {
        std::vector<std::string> args{"check", nginx.Url(r.path)};
        if (r.withKey) args.insert(args.end(), {"--public-key", publicKey_});
        EXPECT_EQ(Tool(args), 1) << r.path << "\n" << output_;
        EXPECT_NE(output_.find(r.finding), std::string::npos) << r.path << "\n" << output_;
        EXPECT_NE(output_.find("FAIL  verdict: the installer refuses the package"), std::string::npos)
            << output_;
    }
    // The installer itself agrees about the unsigned release.
    installer_ =
        PrepareInstaller(dir_ / "installer-nosig", "[Install]\nDownloadUrl=" + nginx.Url("/nosig") +
                                                       "\nPackagePublicKey=" + publicKey_ +
                                                       "\nIsCheckNet=false\nIsEnableAppTelemetry=false\n");
    EXPECT_EQ(Install(user, dir_ / "Acme-nosig"), 1) << output_;
    EXPECT_NE(output_.find("package signature missing"), std::string::npos) << output_;
}

}  // namespace
}  // namespace e2e
