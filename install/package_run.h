#pragma once
// The run both package runners share (the installation package and the old uninstaller):
// start the child with its standard handles on pipes, read its standard output as a stream of
// lines (console_protocol::LineReader) and hand each decoded line to the runner's parser, wait for the exit,
// and say how the run ended. This is the one place where a child's output is read; each runner keeps only its
// command line, its protocol and the events it sends for each ending.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace package_run {

// The runner's side of the console protocol.
class OutputParser {
public:
    virtual ~OutputParser() = default;
    // The code page the next line is decoded with ("Encode=" changes it).
    virtual unsigned CodePage() const = 0;
    // Decoded text (the runner hands one line at a time), parsed line by line with its events
    // sent; nonzero when it settled the outcome ("State=", "Error=").
    virtual int Parse(const std::wstring& text) = 0;
};

// Sees each line of the child's output as it is read, before it is decoded: afterOutcome is
// true for a line that follows the one that settled the outcome (dropped unparsed). Called on
// the run's thread, before the line goes to the parser. For the publisher's package tester.
using LineTap = std::function<void(const std::string& line, bool afterOutcome)>;

struct Plan {
    const char* child = "";  // what the log calls the child: "package", "uninstaller"
    const char* logAs = "";  // the operation the run's log lines are written under
    // What the log shows; started whole (split into arguments by the Windows rules) when
    // program is empty.
    std::wstring commandLine;
    // When set, the file at this path is started as named, whatever the path holds, with the
    // arguments split from argumentLine.
    std::wstring program;
    std::wstring argumentLine;
    // The longest wait for output before the child's exit is checked again.
    std::chrono::milliseconds pollInterval{100};
    LineTap tap;  // none when empty
};

enum class Ending {
    kNotStarted,  // the child could not be started; the reason is logged
    kSettled,     // a line settled the outcome and the parser has sent its event
    // ended before any line settled the outcome, by a fatal signal (crashed, killed) or with an
    // exit status other than 0: it has not done its work
    kAbnormal,
    kExited,  // ended with exit status 0 without any read that settled the outcome
};

// Runs the child to its end on the calling thread. Parsing stops at the first line that
// settles the outcome; what follows is drained and dropped, so a child that goes on writing
// never blocks on a full pipe. Otherwise reading goes on until the output is drained, so lines
// written just before the exit are not lost. A program the child left running with the pipe
// open is not waited for. The child's exit code (128 + signal for a killed child) goes to
// exitCode when given.
Ending Run(const Plan& plan, OutputParser& parser, uint32_t* exitCode = nullptr);

// How a child that ended abnormally ended, in words: "<child> exited with status 37", or
// "<child> killed by signal 6 (SIGABRT)" for an exit code that stands for a fatal signal.
std::wstring AbnormalEndingText(const char* child, uint32_t exitCode);

}  // namespace package_run
