// One installer at a time, and messages from a second process to the first.
#include "platform/instance_channel.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

#include "tests/platform/fork_helpers.h"
#include "tests/support/other_user.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"

namespace {

// Without root the lock folder is the user's real one: the tests' own lock files leave it.
void RemoveLockFile(const std::string& name) {
    // The lock file is the lock folder plus the name with ".lock"; a failed unlink is ignored.
    unlink((platform::InstanceLockFolder() + "/" + name + ".lock").c_str());
}

// A busy lock is fine here, only an unusable place fails the test; callers treat a negative fd as
// not held and one of zero or more as held.
int Acquire(const std::string& name) {
    const platform::InstanceLock lock = platform::AcquireInstanceLock(name);
    EXPECT_NE(lock.outcome, platform::InstanceLock::kUnavailable) << lock.why;
    return lock.fd;
}

TEST(InstanceChannelTest, TheLockIsHeldByOneProcessUntilReleased) {
    // The process id in the name keeps concurrent test runs from meeting on one lock.
    const std::string name = "D1A547DB89C0BC61_Test_" + std::to_string(getpid());
    int fd = Acquire(name);
    ASSERT_GE(fd, 0);
    // The child exits 0 only when it cannot take the lock, so 0 shows the parent's lock excludes
    // another process.
    EXPECT_EQ(forktest::RunInChild([&] { return Acquire(name) < 0 ? 0 : 1; }), 0);
    platform::ReleaseInstanceLock(fd);
    // After the release a child gets the lock; it exits without releasing, and the later acquire
    // shows the lock did not outlive it.
    EXPECT_EQ(forktest::RunInChild([&] { return Acquire(name) >= 0 ? 0 : 1; }), 0);
    // A holder that dies releases the lock with it.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // After reporting, the holder sleeps in pause and keeps the lock until it is killed.
    pid_t holder = forktest::Spawn([&] {
        bool held = Acquire(name) >= 0;
        (void)!write(ready[1], held ? "y" : "n", 1);
        pause();
        return 0;
    });
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_LT(Acquire(name), 0);
    // SIGKILL gives the holder no chance to release anything; Wait reaps it before the parent
    // tries again.
    kill(holder, SIGKILL);
    forktest::Wait(holder);
    fd = Acquire(name);
    EXPECT_GE(fd, 0);
    platform::ReleaseInstanceLock(fd);
    close(ready[0]);
    close(ready[1]);
    RemoveLockFile(name);
}

TEST(InstanceChannelTest, TheEnvironmentDoesNotMoveTheLock) {
    // One process holds the lock with a runtime folder and a home of its environment's; another
    // of the same user, without XDG_RUNTIME_DIR and with another HOME, finds it held.
    const std::string name = "D1A547DB89C0BC61_Env_" + std::to_string(getpid());
    const auto elsewhere = testsupport::MakeTempDir("env");
    // Sets XDG_RUNTIME_DIR for this scope, so the parent takes the lock with a runtime folder of
    // its environment's.
    testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", (elsewhere / "run").string());
    const int fd = Acquire(name);
    ASSERT_GE(fd, 0);
    const std::string folder = platform::InstanceLockFolder();
    EXPECT_EQ(forktest::RunInChild([&] {
                  // The child drops the runtime variable and points HOME elsewhere; it must still
                  // find the lock busy in the same folder, so neither variable decides where the
                  // lock lives.
                  unsetenv("XDG_RUNTIME_DIR");
                  setenv("HOME", (elsewhere / "home").c_str(), 1);
                  const platform::InstanceLock lock = platform::AcquireInstanceLock(name);
                  return lock.outcome == platform::InstanceLock::kBusy &&
                                 platform::InstanceLockFolder() == folder
                             ? 0
                             : 1;
              }),
              0);
    platform::ReleaseInstanceLock(fd);
    RemoveLockFile(name);
    // The folder must be the per-user place under /run/user or one containing .scrivex-installer.
    EXPECT_EQ(folder.rfind("/run/user/", 0) == 0 || folder.find("/.scrivex-installer") != std::string::npos,
              true)
        << folder;
}

// What another user (or anything else) leaves where the lock goes makes the lock unavailable,
// never "held by another installer"; what it leaves at the old shared place is not looked at.
TEST(InstanceChannelTest, APlantedPlaceIsNoLock) {
    if (!testsupport::PrivateRuntimeFolder()) GTEST_SKIP() << "needs root for a private /run/user";
    testsupport::OtherUser other;
    if (!other.Exists()) GTEST_SKIP() << other.Why();
    namespace fs = std::filesystem;
    const std::string name = "D1A547DB89C0BC61_Plant_" + std::to_string(getpid());
    const fs::path folder = platform::InstanceLockFolder();
    // With a private runtime folder the lock goes into a scrivex-installer folder under
    // /run/user/<uid>.
    ASSERT_EQ(folder, fs::path("/run/user/" + std::to_string(getuid())) / "scrivex-installer");
    const fs::path file = folder / (name + ".lock");
    const fs::path ours = testsupport::MakeTempDir("ours");
    struct Case {
        const char* what;
        std::function<void()> plant;
        platform::InstanceLock::Outcome outcome;
    };
    // Each case plants something where the folder or file goes and names the outcome expected from
    // the next acquire.
    const std::vector<Case> cases = {
        {"nothing there", [] {}, platform::InstanceLock::kHeld},
        {"the folder a link to a folder of ours", [&] { fs::create_directory_symlink(ours, folder); },
         platform::InstanceLock::kUnavailable},
        {"the folder another user's",
         [&] {
             fs::create_directory(folder);
             // Handing the folder to another user needs root, which the skip above already
             // requires.
             ASSERT_EQ(chown(folder.c_str(), other.Uid(), other.Gid()), 0);
         },
         platform::InstanceLock::kUnavailable},
        {"the folder a file", [&] { testsupport::WriteFile(folder, ""); },
         platform::InstanceLock::kUnavailable},
        {"the folder ours but open to all",
         [&] { fs::create_directory(folder), fs::permissions(folder, fs::perms::all); },
         platform::InstanceLock::kHeld},
        {"the file a link", [&] { fs::create_directory(folder), fs::create_symlink(ours / "x", file); },
         platform::InstanceLock::kUnavailable},
        {"the file another user's",
         [&] {
             fs::create_directory(folder);
             testsupport::WriteFile(file, "");
             ASSERT_EQ(chown(file.c_str(), other.Uid(), other.Gid()), 0);
         },
         platform::InstanceLock::kUnavailable},
        {"the file a FIFO", [&] { fs::create_directory(folder), mkfifo(file.c_str(), 0600); },
         platform::InstanceLock::kUnavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no folder; the error code keeps a missing folder from throwing.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        c.plant();
        const platform::InstanceLock lock = platform::AcquireInstanceLock(name);
        EXPECT_EQ(lock.outcome, c.outcome) << lock.why;
        // A reason is given exactly when the outcome is kUnavailable.
        EXPECT_EQ(lock.why.empty(), c.outcome != platform::InstanceLock::kUnavailable) << lock.why;
        if (lock.outcome == platform::InstanceLock::kHeld) {
            EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
            platform::ReleaseInstanceLock(lock.fd);
        }
    }
    fs::remove_all(folder);

    // The old shared place in /tmp (a private one here), planted with a link and a lock held by
    // the other user, is not where the lock is.
    EXPECT_EQ(forktest::RunInChild([&] {
                  // A new mount namespace with a fresh tmpfs over /tmp keeps the planted link out
                  // of the real /tmp; 2 and 3 mark setup failures apart from a wrong outcome.
                  if (unshare(CLONE_NEWNS) != 0 || mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
                      return 2;
                  // A link at the old name in /tmp, leading nowhere, must not stop the lock from
                  // being held.
                  const std::string old = "/tmp/" + name + "-" + std::to_string(getuid()) + ".lock";
                  if (symlink("/nonexistent", old.c_str()) != 0) return 3;
                  const platform::InstanceLock lock = platform::AcquireInstanceLock(name);
                  return lock.outcome == platform::InstanceLock::kHeld ? 0 : 1;
              }),
              0);
}

// Without a runtime folder of the user's own, the lock goes to the home folder the password
// database names, not the one HOME names.
TEST(InstanceChannelTest, WithoutARuntimeFolderTheLockIsInTheUsersHome) {
    if (!testsupport::PrivateRuntimeFolder()) GTEST_SKIP() << "needs root for a private /run/user";
    EXPECT_EQ(forktest::RunInChild([] {
                  // An empty tmpfs over /run/user hides the user's runtime folder, so the lookup
                  // has to fall back to home.
                  if (unshare(CLONE_NEWNS) != 0 || mount("tmpfs", "/run/user", "tmpfs", 0, "mode=0755") != 0)
                      return 2;
                  const struct passwd* entry = getpwuid(getuid());
                  if (!entry) return 3;
                  // The home comes from the password database, not HOME; a home of "/" maps to
                  // empty so the expected path has one slash.
                  const std::string home = std::string(entry->pw_dir) == "/" ? "" : entry->pw_dir;
                  return platform::InstanceLockFolder() == home + "/.scrivex-installer" ? 0 : 1;
              }),
              0);
}

TEST(InstanceChannelTest, MessagesReachTheListener) {
    const std::string name = "D1A547DB89C0BC61_Chan_" + std::to_string(getpid());
    // Sending fails while no listener holds the name.
    EXPECT_FALSE(platform::SendInstanceMessage(name, 1224)) << "nobody listens yet";
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint32_t> received;
    {
        // The callback may run on another thread, so received is guarded by m and each arrival
        // wakes the waiter.
        platform::InstanceMessageListener listener(name, [&](uint32_t message) {
            std::lock_guard<std::mutex> lock(m);
            received.push_back(message);
            cv.notify_all();
        });
        ASSERT_TRUE(listener.IsListening());
        // A second listener on a taken name does not listen.
        platform::InstanceMessageListener second(name, [](uint32_t) {});
        EXPECT_FALSE(second.IsListening()) << "the name is taken";
        // 1224 comes from a separate process and finishes before 7 is sent from this one, which
        // fixes the order checked below.
        EXPECT_EQ(forktest::RunInChild([&] { return platform::SendInstanceMessage(name, 1224) ? 0 : 1; }), 0);
        EXPECT_TRUE(platform::SendInstanceMessage(name, 7));
        std::unique_lock<std::mutex> lock(m);
        // The predicate covers messages that arrived before the wait; after 20 seconds without
        // both, the test fails.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return received.size() == 2; }));
    }
    // The listener is destroyed at the end of the block above, before received is read without the
    // lock.
    EXPECT_EQ(received, (std::vector<uint32_t>{1224, 7}));
    // Once the listener is gone, sending fails again.
    EXPECT_FALSE(platform::SendInstanceMessage(name, 1)) << "the listener is gone";
}

}  // namespace
