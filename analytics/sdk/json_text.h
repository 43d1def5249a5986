#pragma once
// The text rules of analytics records: string escaping, number and date formats, the UTF-8
// acceptance rule and the name and identity checks. Diagnostics go to one error sink
// (standard error unless a test swaps it).
#include <cstdint>
#include <functional>
#include <string>

namespace usage_analytics {

// Every diagnostic line of the SDK passes through here; the default writes it to stderr.
using ErrorSink = std::function<void(const std::string& line)>;
// Replaces the sink (an empty function restores stderr); returns the previous one.
ErrorSink SetErrorSink(ErrorSink sink);
void ReportError(const std::string& line);

// Appends the string in double quotes with \b \t \n \f \r \" \\ escaped; other bytes as they are.
void AppendQuoted(std::string& out, const std::string& text);
// Standard stream formatting, precision 6 ("12.5", "1.23457e+06"). NaN and infinities have no
// JSON form and are written as null.
std::string FormatNumber(double value);
// "\"YYYY-MM-DD hh:mm:ss.mmm\"" in local time, quotes included.
std::string FormatDateTime(int64_t seconds, int milliseconds);

// Tab, LF, CR, printable ASCII and well-formed UTF-8 sequences of U+0080..U+10FFFF without
// surrogates; nothing else.
bool IsAcceptedUtf8(const std::string& text);

constexpr std::size_t kMaxStringValueBytes = 8192;
constexpr std::size_t kMaxNameBytes = 100;
constexpr std::size_t kMaxIdentityBytes = 255;

// "Property Key" / "Event Name": 1..100 bytes, [A-Za-z$_][A-Za-z0-9$_]*. Reports and returns false.
bool CheckName(const std::string& value, const char* what);
// "Distinct ID" / "Original ID": 1..255 bytes. Reports and returns false.
bool CheckIdentity(const std::string& value, const char* what);

}  // namespace usage_analytics
