#include "install/package_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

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

// The child's output as lines: each finished line, decoded in the parser's current code page
// (so an "Encode=" line applies from the next line on), goes to the parser until a line
// settles the outcome; the lines after it are drained and dropped.
class LineFeed {
public:
    LineFeed(OutputParser& parser, const LineTap& tap) : parser_(parser), tap_(tap) {}
    void Take(const char* bytes, std::size_t count) {
        lines_.clear();
        reader_.Feed(bytes, count, lines_);
        for (const std::string& line : lines_) Hand(line);
    }
    // At the end of the output: a last line written without a line feed still counts.
    void Finish() {
        std::string line;
        if (reader_.Finish(line)) Hand(line);
    }
    bool Settled() const { return settled_; }

private:
    void Hand(const std::string& line) {
        if (tap_) tap_(line, settled_);
        if (settled_) return;
        const std::wstring text = console_protocol::DecodeBlock(line.data(), line.size(), parser_.CodePage());
        settled_ = parser_.Parse(text) != 0;
    }

    OutputParser& parser_;
    const LineTap& tap_;
    console_protocol::LineReader reader_;
    std::vector<std::string> lines_;
    bool settled_ = false;
};

// Reads the child's output in blocks of at most kReadBlockBytes into the line feed. Reading
// ends at the end of the output, or once the child's exit has been seen and what it wrote
// before is read. Returns true when a line settled the outcome.
bool ReadOutput(Utils::ChildProcess& child, OutputParser& parser, const Plan& plan) {
    LineFeed feed(parser, plan.tap);
    char buffer[kReadBlockBytes];
    // Reads one block, waiting at most wait, into the feed.
    auto readBlock = [&](std::size_t size, Milliseconds wait) {
        const long count = child.ReadOutput(buffer, size, wait);
        if (count > 0) feed.Take(buffer, static_cast<std::size_t>(count));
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
            break;
        }
        const long count = readBlock(kReadBlockBytes, plan.pollInterval);
        if (count == 0) break;  // every writer has closed the pipe: nothing more comes
        // A broken read while the child runs: wait for its exit without spinning.
        if (count == -1) std::this_thread::sleep_for(plan.pollInterval);
    }
    feed.Finish();
    return feed.Settled();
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
    const bool settled = ReadOutput(*child, parser, plan);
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
