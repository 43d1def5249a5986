#pragma once
// The line protocol a package and an uninstaller write on standard output ("Key=value" lines),
// as helpers shared by the package runner and the uninstall runner.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace console_protocol {

constexpr std::size_t kReadBlockBytes = 1024;  // one read of the child's output
constexpr std::size_t kMaxValueChars = 771;    // a text value is cut to this many characters
// A line longer than this (line feed not counted) is no protocol line: it is dropped whole. Far
// past any line a package means (a value keeps 771 characters), so that a long "Error=" text
// still fails the run; it bounds what one line can hold in memory.
constexpr std::size_t kMaxLineBytes = 4 * 1024 * 1024;

// The child's output as a stream of lines, whatever the reads it arrives in: a line is
// handed on once its line feed has arrived (or at the end of the output), so a line cut by
// the end of one read is joined with the rest of it from the next. Zero bytes are skipped;
// they neither end a line nor the output. A line longer than the cap is dropped whole, with
// a log line, and reading goes on at the next line.
class LineReader {
public:
    explicit LineReader(std::size_t maxLineBytes = kMaxLineBytes) : maxLineBytes_(maxLineBytes) {}

    // Takes the next bytes of the output; the lines they finish are appended to lines, each
    // without its line feed.
    void Feed(const char* bytes, std::size_t count, std::vector<std::string>& lines);
    // At the end of the output: the unfinished last line, when there is one (false otherwise).
    bool Finish(std::string& line);

private:
    std::size_t maxLineBytes_;
    std::string pending_;
    bool dropping_ = false;  // the current line has passed the cap; its bytes are skipped
};

// Decodes the bytes up to the first zero byte in the code page (the runners hand it one line
// of the LineReader at a time). Each line is decoded separately, so a line that does not
// convert (binary bytes, a cut character) can never take good lines with it. Line feeds are
// kept.
std::wstring DecodeBlock(const char* bytes, std::size_t count, unsigned codePage);

// The text split at line feeds (a carriage return stays part of its line).
std::vector<std::wstring> SplitLines(const std::wstring& text);

// When the line starts with the key (case-sensitive), stores the rest of the line without a
// trailing carriage return (a CRLF line end), cut to kMaxValueChars, and returns true.
bool MatchKey(const std::wstring& line, const wchar_t* key, std::wstring& value);

// A decimal number as "%lf" reads it (leading blanks, sign, digits, fraction, exponent),
// independent of the process locale. Unreadable or not finite gives 0.
double ReadNumber(const std::wstring& value);

// A decimal integer as "%d" reads it, taken as unsigned 32-bit (-1 gives 4294967295).
// Unreadable gives 0; a number beyond 64 bits saturates before the cut.
uint32_t ReadUnsigned32(const std::wstring& value);

// Leading decimal integer ("%d"); false when there is none.
bool ReadInteger(const std::wstring& value, long long& number, std::size_t* consumed = nullptr);

// The code page an "Encode=" value (already trimmed) selects: "UTF8" 65001, "ACP" 0, a
// decimal number that names a code page this system can convert, else 0.
unsigned CodePageFromEncode(const std::wstring& value);

// True for the exit code of a child that ended by a fatal signal (128 + SIGILL, SIGABRT,
// SIGBUS, SIGFPE, SIGKILL, SIGSEGV or SIGTERM): it crashed or was killed before it finished.
bool EndedBySignal(uint32_t exitCode);

}  // namespace console_protocol
