// The private root every test binary makes for itself before its first test (tests/support):
// a fresh folder in the scratch folder the binary was started with, never a fixed /tmp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"

namespace fs = std::filesystem;

namespace {

TEST(TestRoot, IsMadeInTheScratchFolderTheBinaryWasStartedWith) {
    const fs::path scratch = testsupport::MakeTempDir("scratch") / "given tmp";
    fs::create_directories(scratch);
    // This binary again, running no test, its root kept so that it can be found. It takes no
    // product lock: this process may hold it.
    const std::string command = "env -u SCRIVEX_TEST_PRODUCT_LOCK TMPDIR='" + scratch.string() +
                                "' SCRIVEX_KEEP_TEST_ROOT=1 '" + fs::read_symlink("/proc/self/exe").string() +
                                "' --gtest_filter=-* >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<fs::path> made;
    for (const auto& entry : fs::directory_iterator(scratch)) made.push_back(entry.path());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].filename().string().rfind("scrivex-test-", 0), 0u) << made[0];
    EXPECT_TRUE(fs::is_directory(made[0] / "home"));
    EXPECT_TRUE(fs::is_directory(made[0] / "tmp"));
}

}  // namespace
