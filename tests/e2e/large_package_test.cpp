// A package of 4 GiB + 5 MiB, beyond any 32-bit length or offset, installed unattended with each
// download type from nginx. The package is sparse on the server's side (a small script, a hole,
// then 5 MiB of other bytes), so only the installer's copy takes real space; the test needs
// 15 GiB free and skips below that.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_home.h"

namespace e2e {
namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kPackageSize = (4LL << 30) + 5 * kMiB;

// A package that installs by writing its mark into the /D= folder and speaking the console
// protocol; the shell stops reading at "exit", before the hole and the tail.
const char* const kScript =
    "#!/bin/sh\n"
    "for a; do case \"$a\" in /D=*) dir=\"${a#/D=}\";; esac; done\n"
    "mkdir -p \"$dir\" && echo installed > \"$dir/large-package-ran\" || exit 3\n"
    "echo Progress=1\n"
    "echo State=Success\n"
    "exit 0\n";

uint64_t FreeBytes(const fs::path& folder) {
    struct statvfs fs;
    if (statvfs(folder.c_str(), &fs) != 0) return 0;
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

// Writes the sparse package: the script, a hole up to 4 GiB, 5 MiB of varied bytes.
void WriteSparsePackage(const fs::path& path) {
    {
        std::ofstream out(path, std::ios::binary);
        out << kScript;
    }
    ASSERT_EQ(truncate(path.c_str(), 4LL << 30), 0);
    std::ofstream out(path, std::ios::binary | std::ios::app);
    std::string tail(5 * kMiB, '\0');
    for (size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<char>((i * 2654435761u) >> 13);
    out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
}

std::string Md5Of(const fs::path& path, const fs::path& scratch) {
    RunToEnd({"/usr/bin/md5sum", path.string()}, {}, scratch, std::chrono::minutes(5));
    return ReadText(scratch).substr(0, 32);
}

TEST(LargePackage, InstallsWithEachDownloadType) {
    const fs::path dir = testsupport::MakeTempDir("large");
#if defined(__SANITIZE_ADDRESS__)
    // Gigabytes through instrumented copies add time and nothing the plain build does not show.
    GTEST_SKIP() << "the 4 GiB package runs in the build without sanitizers";
#endif
    if (FreeBytes(dir) < (15ULL << 30)) GTEST_SKIP() << "needs 15 GiB free in " << dir;
    if (!testsupport::NginxServer::Installed()) GTEST_SKIP() << "nginx is not installed";
    const fs::path package = dir / "served.exe";
    WriteSparsePackage(package);
    ASSERT_EQ(static_cast<int64_t>(fs::file_size(package)), kPackageSize);
    const std::string md5 = Md5Of(package, dir / "md5.out");
    ASSERT_EQ(md5.size(), 32u);

    testsupport::NginxServer nginx(dir / "nginx", {});
    const std::string address = nginx.PublishPackage(package, md5);
    ASSERT_TRUE(nginx.Start()) << ReadText(dir / "nginx" / "error.log");
    const UserEnvironment user(dir / "user");
    for (const char* type : {"1", "2", "3"}) {
        SCOPED_TRACE(std::string("DownloadType=") + type);
        const fs::path installer = PrepareInstaller(
            dir / (std::string("installer") + type),
            "[Install]\nDownloadUrl=" + address + "\nAnalyticsUrl=" + nginx.Url("/sa") +
                "\nIsCheckNet=false\nIsEnableAppTelemetry=false\nDownloadType=" + type + "\n");
        const fs::path target = dir / (std::string("target") + type);
        const fs::path out = dir / (std::string("run") + type + ".out");
        const int code = RunToEnd({installer.string(), "-silent=true", "-installdir=" + target.string()},
                                  user.Variables(), out, std::chrono::minutes(20));
        EXPECT_EQ(code, 0) << ReadText(out) << ReadText(fs::path(out.string() + ".err")).substr(0, 20000);
        EXPECT_TRUE(fs::exists(target / "large-package-ran"));
        // The package is deleted after its run; nothing of the download is left.
        EXPECT_FALSE(fs::exists(target / "__Package_Scrivex.exe"));
        fs::remove_all(target);
    }
}

}  // namespace
}  // namespace e2e
