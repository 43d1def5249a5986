#include "tests/support/temp_home.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {
static std::filesystem::path g_root;
static bool g_privateRuntime = false;

bool PrivateRuntimeFolder() {
    return g_privateRuntime;
}

// See PrivateRuntimeFolder(). Made before any thread starts (a new mount namespace needs a
// process that shares its file-system state with no other thread).
static bool MakePrivateRuntimeFolder() {
    if (geteuid() != 0) return false;
    if (unshare(CLONE_NEWNS) != 0) {
        fprintf(stderr, "no private mount namespace: %s\n", strerror(errno));
        return false;
    }
    // Nothing mounted here reaches the real system.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run/user", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=16m") != 0) {
        fprintf(stderr, "no private /run/user: %s\n", strerror(errno));
        return false;
    }
    const std::string runtime = "/run/user/" + std::to_string(getuid());
    return mkdir(runtime.c_str(), 0700) == 0 && chmod(runtime.c_str(), 0700) == 0;
}

// Removes the private root when the test binary ends (kept when SCRIVEX_KEEP_TEST_ROOT is set).
class IsolatedHome : public ::testing::Environment {
public:
    void SetUp() override { (void)TestRoot(); }
    void TearDown() override {
        if (!getenv("SCRIVEX_KEEP_TEST_ROOT")) {
            std::error_code ec;
            std::filesystem::remove_all(g_root, ec);
        }
    }
};

const std::filesystem::path& TestRoot() {
    if (!g_root.empty()) return g_root;
    // Below the scratch folder the process was started with, as every program of the system
    // uses it; TMPDIR is pointed into the root just after.
    const char* scratch = getenv("TMPDIR");
    const std::filesystem::path parent = scratch && *scratch ? scratch : "/tmp";
    std::string pattern = (parent / "scrivex-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create the test root " + pattern + ": " + strerror(errno));
    g_root = pattern;
    const char* names[][2] = {{"HOME", "home"},
                              {"XDG_CONFIG_HOME", "home/.config"},
                              {"XDG_DATA_HOME", "home/.local/share"},
                              {"XDG_CACHE_HOME", "home/.cache"},
                              {"XDG_RUNTIME_DIR", "run"},
                              {"APPDATA", "appdata"},
                              {"LOCALAPPDATA", "localappdata"},
                              {"TMPDIR", "tmp"}};
    for (auto& n : names) {
        auto dir = g_root / n[1];
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        setenv(n[0], dir.c_str(), 1);
    }
    // The real session's desktop (its name, its desktop folder) is not the test user's.
    unsetenv("XDG_CURRENT_DESKTOP");
    unsetenv("XDG_DESKTOP_DIR");
    return g_root;
}

std::filesystem::path MakeTempDir(const std::string& hint) {
    static std::atomic<int> counter{0};
    auto dir = TestRoot() / "work" / (hint + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir);
    return dir;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace testsupport

namespace {

// Tests that start a stand-in product or look for a running one see every process of the
// machine, including other test runs'. CTest names a lock file for them in
// SCRIVEX_TEST_PRODUCT_LOCK: the process waits until it holds the file's lock, and keeps it
// until it ends, so such tests never overlap, whichever run they belong to.
void TakeProductLock() {
    const char* path = getenv("SCRIVEX_TEST_PRODUCT_LOCK");
    if (!path || !*path) return;
    const int fd = open(path, O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        fprintf(stderr, "cannot open the product lock %s: %s\n", path, strerror(errno));
        return;
    }
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

}  // namespace

// The main of every test binary: isolate the environment first, then run the tests.
int main(int argc, char** argv) {
    testsupport::g_privateRuntime = testsupport::MakePrivateRuntimeFolder();
    ::testing::InitGoogleTest(&argc, argv);
    TakeProductLock();
    (void)testsupport::TestRoot();
    ::testing::AddGlobalTestEnvironment(new testsupport::IsolatedHome);
    return RUN_ALL_TESTS();
}
