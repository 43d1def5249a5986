#include "platform/crash_handler.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>

namespace platform {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::atomic<CrashReporter> g_reporter{nullptr};
std::atomic<bool> g_reported{false};
std::atomic<int> g_crashSignal{0};
unsigned g_watchdogSeconds = 5;
// A private stack for the handler, so a stack overflow on the main thread still reports.
alignas(16) char g_altStack[64 * 1024];

// Ends the process with the given signal's default action.
[[noreturn]] void DieWith(int sig) {
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    // A signal the failing code ignores or blocks elsewhere: make sure the process still ends.
    signal(SIGABRT, SIG_DFL);
    abort();
}

// The watchdog: the reporter took too long, so finish the crash it was reporting.
void OnWatchdog(int) {
    DieWith(g_crashSignal.load() ? g_crashSignal.load() : SIGABRT);
}

// Runs the reporter once per process, whichever thread or path gets here first.
void ReportOnce(int sig) {
    if (g_reported.exchange(true)) return;
    g_crashSignal = sig;
    CrashReporter reporter = g_reporter.load();
    if (!reporter) return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnWatchdog;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    alarm(g_watchdogSeconds);
    reporter();
    alarm(0);
}

void OnFatalSignal(int sig) {
    ReportOnce(sig);
    DieWith(sig);
}

void OnTerminate() {
    ReportOnce(SIGABRT);
    DieWith(SIGABRT);
}

}  // namespace

void InstallCrashHandler(CrashReporter reporter, unsigned watchdogSeconds) {
    g_reporter = reporter;
    g_watchdogSeconds = watchdogSeconds == 0 ? 1 : watchdogSeconds;
    static bool installed = false;
    if (installed) return;
    installed = true;

    stack_t stack;
    std::memset(&stack, 0, sizeof stack);
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof g_altStack;
    sigaltstack(&stack, nullptr);

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnFatalSignal;
    sa.sa_flags = SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
    std::set_terminate(OnTerminate);
}

void IgnoreFileSizeLimitSignal() {
    signal(SIGXFSZ, SIG_IGN);
}

}  // namespace platform
