#include "install/package_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "install/console_protocol.h"
#include "utils/log.h"
#include "utils/process.h"
#include "utils/text.h"

namespace package_run {
namespace {

using console_protocol::kReadBlockBytes;
using Milliseconds = std::chrono::milliseconds;

// The child started as the plan says, with its standard handles on pipes; nothing when it
// cannot be started, with the system's error number in error.
std::unique_ptr<Utils::ChildProcess> Start(const Plan& plan, int& error) {
    auto child = std::make_unique<Utils::ChildProcess>();
    try {
        child->CreatePipes();
        if (plan.program.empty()) {
            child->Launch(plan.commandLine);
        } else {
            child->LaunchProgram(plan.program, plan.argumentLine);
        }
    } catch (const Utils::Exception& failure) {
        error = failure.SystemError();
        return nullptr;
    }
    return child;
}

// The name of a fatal signal as EndedBySignal knows them.
const char* SignalName(int signal) {
    switch (signal) {
        case 4:
            return "SIGILL";
        case 6:
            return "SIGABRT";
        case 7:
            return "SIGBUS";
        case 8:
            return "SIGFPE";
        case 9:
            return "SIGKILL";
        case 11:
            return "SIGSEGV";
        case 15:
            return "SIGTERM";
        default:
            return "unknown signal";
    }
}

// The reason a start failed, as the system words it.
const char* Reason(int error) {
    return error != 0 ? std::strerror(error) : "unknown reason";
}

// Reads the child's output in blocks of at most kReadBlockBytes and hands each non-empty one,
// decoded in the parser's current code page, to the parser until a read settles the outcome;
// later reads are drained and dropped. Reading ends at the end of the output, or once the
// child's exit has been seen and what it wrote before is read. Returns true when a read
// settled the outcome.
bool ReadOutput(Utils::ChildProcess& child, OutputParser& parser, Milliseconds pollInterval) {
    bool settled = false;
    char buffer[kReadBlockBytes + 1];
    // Reads one block, waiting at most wait; hands it on until the outcome is settled.
    auto readBlock = [&](std::size_t size, Milliseconds wait) {
        std::memset(buffer, 0, sizeof buffer);
        const long count = child.ReadOutput(buffer, size, wait);
        if (count > 0 && !settled) {
            const std::wstring text =
                console_protocol::DecodeBlock(buffer, static_cast<std::size_t>(count), parser.CodePage());
            settled = parser.Parse(text) != 0;
        }
        return count;
    };
    for (;;) {
        if (child.ExitCode() != Utils::kStillActive) {
            // All the child wrote is in the pipe by now; only those bytes are read, so a
            // program it started that holds the pipe open and writes on cannot keep us here.
            for (std::size_t left = child.OutputReady(); left > 0;) {
                const long count = readBlock(std::min(left, kReadBlockBytes), Milliseconds(0));
                if (count <= 0) break;
                left -= std::min(left, static_cast<std::size_t>(count));
            }
            return settled;
        }
        const long count = readBlock(kReadBlockBytes, pollInterval);
        if (count == 0) return settled;  // every writer has closed the pipe: nothing more comes
        // A broken read while the child runs: wait for its exit without spinning.
        if (count == -1) std::this_thread::sleep_for(pollInterval);
    }
}

}  // namespace

Ending Run(const Plan& plan, OutputParser& parser, uint32_t* exitCodeOut) {
    int error = 0;
    std::unique_ptr<Utils::ChildProcess> child = Start(plan, error);
    if (!child) {
        UTILS_LOG_AS(plan.logAs, "%s could not be started: %s: %s\r\n", plan.child, Reason(error),
                     Utils::LogText(plan.commandLine).c_str());
        return Ending::kNotStarted;
    }
    const bool settled = ReadOutput(*child, parser, plan.pollInterval);
    const uint32_t exitCode = child->WaitForExit();
    child.reset();
    UTILS_LOG_AS(plan.logAs, "%s exited with %u\r\n", plan.child, exitCode);
    if (exitCodeOut) *exitCodeOut = exitCode;
    if (settled) return Ending::kSettled;
    // A child that crashed, was killed or exited with a failure status before it said how the
    // run went has not done its work: that is a failure, not the silent success of a normal
    // exit.
    return exitCode == 0 ? Ending::kExited : Ending::kAbnormal;
}

std::wstring AbnormalEndingText(const char* child, uint32_t exitCode) {
    char text[96];
    if (console_protocol::EndedBySignal(exitCode)) {
        const int signal = static_cast<int>(exitCode) - 128;
        std::snprintf(text, sizeof text, "%s killed by signal %d (%s)", child, signal, SignalName(signal));
    } else {
        std::snprintf(text, sizeof text, "%s exited with status %u", child, exitCode);
    }
    return Utils::ToWide(text, Utils::kCodePageUtf8);
}

}  // namespace package_run
