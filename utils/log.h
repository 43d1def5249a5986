#pragma once
// The one logging call. Every line goes to the debug output (stderr, one write per line) with
// the prefix "<P%05d><T%05d><YYYY-MM-DD hh:mm:ss.mmm>(Class::Method)<%04d>: ".
//
// Formats are narrow UTF-8 printf formats, checked by the compiler: a wide-string argument is
// passed as UTF-8 through Utils::LogText(x) and written %s. The message's own line end, if
// any, is part of the call site's format.
#include <cstdint>
#include <string>

namespace Utils {

// Renders format + arguments and sends the text to the debug output. A line whose rendering
// or allocation fails is dropped silently. Numbers are rendered as in the "C" locale.
void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A wide text as the UTF-8 a log argument carries (characters UTF-8 cannot carry become U+FFFD).
std::string LogText(const std::wstring& text);

// The fields of the prefix, read when the log call is made.
struct LogStamp {
    uint32_t pid, tid;
    int year, month, day, hour, minute, second, millisecond;
    static LogStamp Now();
};

// "Class::Method" from the compiler's pretty function name ("void Class::Method(int)");
// function-local handlers keep their enclosing operation's name as the leading part.
std::string QualifiedFunctionName(const char* prettyFunction);

}  // namespace Utils

// The log call under an explicit function name (a narrow C string): for lines whose prefix
// names a fixed operation rather than the C++ function that writes them.
#define UTILS_LOG_AS(name, fmt, ...)                                                                      \
    do {                                                                                                  \
        const ::Utils::LogStamp utils_log_stamp_ = ::Utils::LogStamp::Now();                              \
        ::Utils::DebugLog("<P%05d><T%05d><%04d-%02d-%02d %02d:%02d:%02d.%03d>(%s)<%04d>: " fmt,           \
                          utils_log_stamp_.pid, utils_log_stamp_.tid, utils_log_stamp_.year,              \
                          utils_log_stamp_.month, utils_log_stamp_.day, utils_log_stamp_.hour,            \
                          utils_log_stamp_.minute, utils_log_stamp_.second, utils_log_stamp_.millisecond, \
                          (name), __LINE__ __VA_OPT__(, ) __VA_ARGS__);                                   \
    } while (0)

// The log call under the calling function's qualified name.
#define UTILS_LOG(fmt, ...) \
    UTILS_LOG_AS(::Utils::QualifiedFunctionName(__PRETTY_FUNCTION__).c_str(), fmt __VA_OPT__(, ) __VA_ARGS__)
