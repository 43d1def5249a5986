#pragma once
// The process's last word when it crashes: a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) or an exception that reaches std::terminate runs the reporter once, on the failing
// thread, then the signal's default action ends the process as it would have without us
// (core dump and exit status unchanged).
//
// The reporter runs in a signal context: it is best effort. A reporter that does not return
// within the watchdog's limit (a lock held by the crashed code, a stalled network) is cut short
// and the process still dies of its original signal.
namespace platform {

using CrashReporter = void (*)();

// Installs the handlers (main thread, once). Later calls only replace the reporter.
void InstallCrashHandler(CrashReporter reporter, unsigned watchdogSeconds = 5);

// A write past the file-size limit (ulimit -f) fails with EFBIG instead of killing the process
// with SIGXFSZ, so it is handled like a full disk: the transfer ends with a write error and
// its files are cleaned up. Programs the installer starts get the default action back.
void IgnoreFileSizeLimitSignal();

}  // namespace platform
