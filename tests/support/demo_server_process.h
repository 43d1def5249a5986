#pragma once
// The demo-server program as a child process on 127.0.0.1, for tests that need the real
// server: started with the given options, ready once it has printed its base address.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class DemoServerProcess {
public:
    // Starts `program` with `args` and reads the base address from its first line of output
    // (bounded). Its standard error goes to `logFile`, or to the test's own when empty.
    DemoServerProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& logFile = {});
    // Kills a server still running.
    ~DemoServerProcess();
    DemoServerProcess(const DemoServerProcess&) = delete;
    DemoServerProcess& operator=(const DemoServerProcess&) = delete;

    // "http://127.0.0.1:PORT" once started; otherwise what the server printed instead.
    const std::string& BaseUrl() const { return baseUrl_; }
    bool Started() const { return baseUrl_.rfind("http://127.0.0.1:", 0) == 0; }

    // Asks the server to end (SIGTERM) and returns its exit status (128 + signal when killed),
    // or -1 when it does not end within the limit.
    int Stop();

    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int readFd_ = -1;
    std::string baseUrl_;
};

}  // namespace testsupport
