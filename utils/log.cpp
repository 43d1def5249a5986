#include "utils/log.h"

#include <locale.h>
#include <time.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string_view>

#include "platform/system_info.h"
#include "platform/utf8.h"

namespace Utils {
namespace {

// The longest line rendered, in bytes; a longer one is dropped like one whose allocation failed.
constexpr size_t kMaxLineBytes = 1u << 22;

// The line is rendered with the "C" locale's numbers (a '.' decimal point) and a UTF-8
// character type, whatever the process locale is.
locale_t LogLocale() {
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    }();
    return loc;
}

// Makes the log locale current on this thread for the lifetime of the object.
class ScopedLogLocale {
public:
    ScopedLogLocale() : previous_(LogLocale() ? uselocale(LogLocale()) : static_cast<locale_t>(0)) {}
    ~ScopedLogLocale() {
        if (previous_) uselocale(previous_);
    }

private:
    locale_t previous_;
};

}  // namespace

void DebugLog(const char* format, ...) {
    if (!format) return;
    ScopedLogLocale locale;
    // A counting pass, then one buffer of exactly that size.
    va_list args;
    va_start(args, format);
    va_list render;
    va_copy(render, args);
    const int needed = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (needed < 0 || static_cast<size_t>(needed) > kMaxLineBytes) {
        va_end(render);
        return;
    }
    std::string line;
    try {
        line.resize(static_cast<size_t>(needed));
    } catch (const std::bad_alloc&) {
        va_end(render);
        return;
    }
    // The string keeps room for the terminating zero that vsnprintf writes.
    const int n = vsnprintf(line.data(), line.size() + 1, format, render);
    va_end(render);
    if (n != needed) return;
    platform::OutputDebugText(line);
}

std::string LogText(const std::wstring& text) {
    return platform::WideToUtf8(text);
}

LogStamp LogStamp::Now() {
    LogStamp s{};
    s.pid = platform::CurrentProcessId();
    s.tid = platform::CurrentThreadId();
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm local;
    localtime_r(&ts.tv_sec, &local);
    s.year = local.tm_year + 1900;
    s.month = local.tm_mon + 1;
    s.day = local.tm_mday;
    s.hour = local.tm_hour;
    s.minute = local.tm_min;
    s.second = local.tm_sec;
    s.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    return s;
}

namespace {

bool IsIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Another compiler's lambda, "(anonymous class)::operator()(int) const", spelt "<lambda(int)>".
void SpellLambdasOneWay(std::string& s) {
    constexpr std::string_view kLambda = "(anonymous class)::operator()";
    for (size_t at; (at = s.find(kLambda)) != std::string::npos;) {
        const size_t params = at + kLambda.size();
        size_t end = std::string::npos;
        for (size_t i = params, depth = 0; i < s.size(); ++i) {
            if (s[i] == '(') {
                ++depth;
            } else if (s[i] == ')' && depth > 0 && --depth == 0) {
                end = i;
                break;
            }
        }
        if (end == std::string::npos) break;
        size_t rest = end + 1;
        if (s.compare(rest, 6, " const") == 0) rest += 6;
        s = s.substr(0, at) + "<lambda" + s.substr(params, end + 1 - params) + ">" + s.substr(rest);
    }
}

// One spelling for what compilers write differently: no template argument list after the
// signature, "{anonymous}" for the anonymous namespace, "<lambda(args)>" for a lambda.
void NormalizeSpelling(std::string& s) {
    // Template arguments are listed after the signature: drop them.
    if (auto with = s.find(" [with "); with != std::string::npos) s.resize(with);
    // Another compiler's spelling of the anonymous namespace holds parentheses.
    for (size_t at; (at = s.find("(anonymous namespace)")) != std::string::npos;)
        s.replace(at, 21, "{anonymous}");
    SpellLambdasOneWay(s);
}

// The function's parameter list: the first "(" outside template brackets that is not part of
// an operator's name; npos when there is none.
size_t ParameterListStart(const std::string& s) {
    int angle = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 8, "operator") == 0 && (i == 0 || !IsIdentChar(s[i - 1])) &&
            (i + 8 >= s.size() || !IsIdentChar(s[i + 8]))) {
            i += 8;
            while (i < s.size() && s[i] == ' ') ++i;
            if (s.compare(i, 2, "()") == 0) {
                i += 1;
                continue;
            }
            while (i + 1 < s.size() && s[i + 1] != '(') ++i;  // the operator's symbol
            continue;
        }
        char c = s[i];
        if (c == '<')
            ++angle;
        else if (c == '>' && angle > 0)
            --angle;
        else if (c == '(' && angle == 0)
            return i;
    }
    return std::string::npos;
}

// Where the name before `open` starts: after the last blank outside template brackets (what
// precedes it is the return type).
size_t NameStart(const std::string& s, size_t open) {
    int angle = 0;
    for (size_t i = open; i-- > 0;) {
        char c = s[i];
        if (c == '>')
            ++angle;
        else if (c == '<' && angle > 0)
            --angle;
        else if (c == ' ' && angle == 0)
            return i + 1;
    }
    return 0;
}

// What follows the parameter list that opens at `open` when it names a function-local entity
// ("::<lambda(int)>"), else empty.
std::string LocalPart(const std::string& s, size_t open) {
    int depth = 0;
    for (size_t i = open; i < s.size(); ++i) {
        if (s[i] == '(') {
            ++depth;
        } else if (s[i] == ')' && --depth == 0) {
            return s.compare(i + 1, 2, "::") == 0 ? s.substr(i + 1) : std::string();
        }
    }
    return {};
}

}  // namespace

std::string QualifiedFunctionName(const char* prettyFunction) {
    if (!prettyFunction) return {};
    std::string s = prettyFunction;
    NormalizeSpelling(s);
    const size_t open = ParameterListStart(s);
    if (open == std::string::npos) return s;
    const size_t start = NameStart(s, open);
    // A function-local entity (a lambda): "Outer::Op(args)::<lambda(int)>" keeps the outer
    // name and appends the compiler's name for the local part.
    return s.substr(start, open - start) + LocalPart(s, open);
}

}  // namespace Utils
