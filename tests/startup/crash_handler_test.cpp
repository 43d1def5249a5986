// The crash handler in a child process: every fatal path runs the reporter exactly once and the
// process still dies of the signal it would have died of without the handler.
#include "platform/crash_handler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

int g_reportFd = -1;

void WriteReport() {
    // Two writes, as the installer makes two reports.
    (void)!write(g_reportFd, "T", 1);
    (void)!write(g_reportFd, "C", 1);
}

void HangingReport() {
    (void)!write(g_reportFd, "H", 1);
    for (;;) pause();
}

struct ChildOutcome {
    std::string reports;
    int termSignal = 0;  // 0 when the child exited normally
};

// Runs crash() in a child with the handler installed; returns what it reported and how it died.
ChildOutcome RunCrashingChild(void (*crash)(), platform::CrashReporter reporter) {
    int fds[2];
    EXPECT_EQ(0, pipe(fds));
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        g_reportFd = fds[1];
        platform::InstallCrashHandler(reporter, 1);
        crash();
        _exit(0);
    }
    close(fds[1]);
    ChildOutcome outcome;
    char buffer[64];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        outcome.reports.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    EXPECT_EQ(pid, waitpid(pid, &status, 0));
    if (WIFSIGNALED(status)) outcome.termSignal = WTERMSIG(status);
    return outcome;
}

void RaiseSegv() {
    raise(SIGSEGV);
}
void RaiseBus() {
    raise(SIGBUS);
}
void RaiseFpe() {
    raise(SIGFPE);
}
void RaiseIll() {
    raise(SIGILL);
}
void CallAbort() {
    std::abort();
}
[[noreturn]] void ThrowUncaught() {
    throw std::runtime_error("nobody catches this");
}
void Terminate() {
    // An exception escaping a noexcept function ends in std::terminate.
    [&]() noexcept { ThrowUncaught(); }();
}
void ExitNormally() {}

TEST(CrashHandler, EachFatalPathReportsOnceAndDiesOfItsSignal) {
    struct Case {
        const char* name;
        void (*crash)();
        int signal;
    } cases[] = {
        {"SIGSEGV", RaiseSegv, SIGSEGV}, {"SIGBUS", RaiseBus, SIGBUS},  {"SIGFPE", RaiseFpe, SIGFPE},
        {"SIGILL", RaiseIll, SIGILL},    {"abort", CallAbort, SIGABRT}, {"terminate", Terminate, SIGABRT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildOutcome outcome = RunCrashingChild(c.crash, WriteReport);
        EXPECT_EQ("TC", outcome.reports);
        EXPECT_EQ(c.signal, outcome.termSignal);
    }
}

TEST(CrashHandler, NormalExitReportsNothing) {
    ChildOutcome outcome = RunCrashingChild(ExitNormally, WriteReport);
    EXPECT_EQ("", outcome.reports);
    EXPECT_EQ(0, outcome.termSignal);
}

TEST(CrashHandler, HangingReporterIsCutShortAndTheCrashStillHappens) {
    ChildOutcome outcome = RunCrashingChild(RaiseSegv, HangingReport);
    EXPECT_EQ("H", outcome.reports);
    EXPECT_EQ(SIGSEGV, outcome.termSignal);
}

}  // namespace
