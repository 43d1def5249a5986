#include "analytics/sdk/json_text.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <locale>
#include <mutex>
#include <sstream>

namespace usage_analytics {
namespace {

std::mutex g_sinkMutex;
ErrorSink g_sink;

}  // namespace

ErrorSink SetErrorSink(ErrorSink sink) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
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
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void AppendQuoted(std::string& out, const std::string& text) {
    out.push_back('"');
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
    stream.imbue(std::locale::classic());
    stream << value;
    return stream.str();
}

std::string FormatDateTime(int64_t seconds, int milliseconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    if (!localtime_r(&t, &local)) local = tm{};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "\"%04d-%02d-%02d %02d:%02d:%02d.%03d\"", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
    return buffer;
}

bool IsAcceptedUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i < n && p[i] >= lo && p[i] <= hi;
    };
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E)) {
            i += 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            if (!cont(i + 1)) return false;
            i += 2;
        } else if (c == 0xE0) {
            if (!cont(i + 1, 0xA0, 0xBF) || !cont(i + 2)) return false;
            i += 3;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            if (!cont(i + 1) || !cont(i + 2)) return false;
            i += 3;
        } else if (c == 0xED) {
            if (!cont(i + 1, 0x80, 0x9F) || !cont(i + 2)) return false;
            i += 3;
        } else if (c == 0xF0) {
            if (!cont(i + 1, 0x90, 0xBF) || !cont(i + 2) || !cont(i + 3)) return false;
            i += 4;
        } else if (c >= 0xF1 && c <= 0xF3) {
            if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return false;
            i += 4;
        } else if (c == 0xF4) {
            if (!cont(i + 1, 0x80, 0x8F) || !cont(i + 2) || !cont(i + 3)) return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

static bool IsNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_';
}

bool CheckName(const std::string& value, const char* what) {
    if (value.empty() || value.size() > kMaxNameBytes) {
        ReportError(std::string("The ") + what + " is empty or too long, max length is 100");
        return false;
    }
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
