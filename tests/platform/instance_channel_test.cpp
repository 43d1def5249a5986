// One installer at a time, and messages from a second process to the first.
#include "platform/instance_channel.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "tests/platform/fork_helpers.h"

namespace {

TEST(InstanceChannelTest, TheLockIsHeldByOneProcessUntilReleased) {
    const std::string name = "D1A547DB89C0BC61_Test_" + std::to_string(getpid());
    int fd = platform::AcquireInstanceLock(name);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(forktest::RunInChild([&] { return platform::AcquireInstanceLock(name) < 0 ? 0 : 1; }), 0);
    platform::ReleaseInstanceLock(fd);
    EXPECT_EQ(forktest::RunInChild([&] { return platform::AcquireInstanceLock(name) >= 0 ? 0 : 1; }), 0);
    // A holder that dies releases the lock with it.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = forktest::Spawn([&] {
        bool held = platform::AcquireInstanceLock(name) >= 0;
        (void)!write(ready[1], held ? "y" : "n", 1);
        pause();
        return 0;
    });
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_LT(platform::AcquireInstanceLock(name), 0);
    kill(holder, SIGKILL);
    forktest::Wait(holder);
    fd = platform::AcquireInstanceLock(name);
    EXPECT_GE(fd, 0);
    platform::ReleaseInstanceLock(fd);
    close(ready[0]);
    close(ready[1]);
}

TEST(InstanceChannelTest, MessagesReachTheListener) {
    const std::string name = "D1A547DB89C0BC61_Chan_" + std::to_string(getpid());
    EXPECT_FALSE(platform::SendInstanceMessage(name, 1224)) << "nobody listens yet";
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint32_t> received;
    {
        platform::InstanceMessageListener listener(name, [&](uint32_t message) {
            std::lock_guard<std::mutex> lock(m);
            received.push_back(message);
            cv.notify_all();
        });
        ASSERT_TRUE(listener.IsListening());
        platform::InstanceMessageListener second(name, [](uint32_t) {});
        EXPECT_FALSE(second.IsListening()) << "the name is taken";
        EXPECT_EQ(forktest::RunInChild([&] { return platform::SendInstanceMessage(name, 1224) ? 0 : 1; }), 0);
        EXPECT_TRUE(platform::SendInstanceMessage(name, 7));
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return received.size() == 2; }));
    }
    EXPECT_EQ(received, (std::vector<uint32_t>{1224, 7}));
    EXPECT_FALSE(platform::SendInstanceMessage(name, 1)) << "the listener is gone";
}

}  // namespace
