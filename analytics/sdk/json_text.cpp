/*
 * Holds the text helpers shared by records: a replaceable diagnostic sink, JSON string quoting,
 * number and local-time formatting, and the UTF-8, name and identity checks. ReportError calls the
 * sink while holding the same mutex SetErrorSink takes, so lines from several threads never
 * interleave and a sink must not call either function itself.
 */
#include "analytics/sdk/json_text.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <locale>
#include <mutex>
#include <sstream>

#include "platform/utf8.h"

namespace usage_analytics {
namespace {

std::mutex g_sinkMutex;
ErrorSink g_sink;

}  // namespace

ErrorSink SetErrorSink(ErrorSink sink) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    // The old sink is moved out and returned, so a caller can put it back later.
    ErrorSink previous = std::move(g_sink);
    g_sink = std::move(sink);
    return previous;
}

void ReportError(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_sink) {
        g_sink(line);
        return;
    }
    // The line and its newline go out in one write and are flushed at once.
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void AppendQuoted(std::string& out, const std::string& text) {
    out.push_back('"');
    // Only these seven bytes are escaped; every other byte, multi-byte UTF-8 included, is copied
    // unchanged.
    for (char c : text) {
        switch (c) {
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out.push_back(c);
        }
    }
    out.push_back('"');
}

std::string FormatNumber(double value) {
    if (!std::isfinite(value)) return "null";
    std::ostringstream stream;
    // The classic locale keeps "." as the decimal point whatever the global locale is, e.g.
    // "12.5", never "12,5".
    stream.imbue(std::locale::classic());
    stream << value;
    return stream.str();
}

std::string FormatDateTime(int64_t seconds, int milliseconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    // On failure the zeroed tm prints as "1900-01-00 00:00:00.mmm".
    if (!localtime_r(&t, &local)) local = tm{};
    char buffer[64];
    // %03d pads the milliseconds to three digits, e.g. 7 becomes "007".
    std::snprintf(buffer, sizeof buffer, "\"%04d-%02d-%02d %02d:%02d:%02d.%03d\"", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
    return buffer;
}

bool IsAcceptedUtf8(const std::string& text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // C0 controls other than tab, LF and CR, and DEL, fail before the UTF-8 scan; e.g. "\x01"
        // is refused.
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
    }
    return platform::IsValidUtf8(text);
}

static bool IsNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_';
}

bool CheckName(const std::string& value, const char* what) {
    if (value.empty() || value.size() > kMaxNameBytes) {
        ReportError(std::string("The ") + what + " is empty or too long, max length is 100");
        return false;
    }
    // The first byte must be a letter, "$" or "_"; later bytes may also be digits, so "_a1" passes
    // and "1abc" fails.
    bool valid = IsNameStart(value[0]);
    for (std::size_t i = 1; valid && i < value.size(); ++i)
        valid = IsNameStart(value[i]) || (value[i] >= '0' && value[i] <= '9');
    if (!valid) {
        ReportError(std::string("The ") + what + " need to be a valid variable name.");
        return false;
    }
    return true;
}

bool CheckIdentity(const std::string& value, const char* what) {
    if (value.empty()) {
        ReportError(std::string("The ") + what + " is empty.");
        return false;
    }
    if (value.size() > kMaxIdentityBytes) {
        ReportError(std::string("The ") + what + " is too long, max length is 255.");
        return false;
    }
    return true;
}

}  // namespace usage_analytics
