/*
 * Converts between a UTC time in milliseconds since 1970 and its "YYYY-MM-DD" day by counting days
 * in 400-year eras that begin on March 1. UtcDay floors the time to a day number and turns that
 * into a date. ParseDay goes the other way and accepts the text only when UtcDay gives it back
 * unchanged.
 */
#include "collector/event_row.h"

#include <cstdio>

namespace collector {

namespace {

constexpr int64_t kMsPerDay = 86400000;

// Days since 1970-01-01 of a civil date, and back (the usual era-based conversion).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Counts days from March 1 of the shifted year: March 1 gives 0, and January 1 (m + 9 = 10)
    // gives 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Worked check: 1970-01-01 gives era 4 and doe 135080, and 4 * 146097 + 135080 = 719468, so
    // the result is 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

}  // namespace

std::string UtcDay(int64_t timeMs) {
    int64_t days = timeMs / kMsPerDay;
    // Makes the division floor for times before 1970, so -1 ms gives day -1, which is 1969-12-31.
    if (timeMs % kMsPerDay < 0) --days;
    int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    if (y < 0 || y > 9999) {
        char text[32];
        std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
        return text;
    }
    // Written by hand: this runs for every stored record.
    const unsigned year = static_cast<unsigned>(y);
    const char text[10] = {static_cast<char>('0' + year / 1000),
                           static_cast<char>('0' + year / 100 % 10),
                           static_cast<char>('0' + year / 10 % 10),
                           static_cast<char>('0' + year % 10),
                           '-',
                           static_cast<char>('0' + m / 10),
                           static_cast<char>('0' + m % 10),
                           '-',
                           static_cast<char>('0' + d / 10),
                           static_cast<char>('0' + d % 10)};
    return std::string(text, sizeof text);
}

bool ParseDay(const std::string& day, int64_t& timeMs) {
    int y = 0;
    unsigned m = 0, d = 0;
    char rest = 0;
    // The trailing %c must stay unmatched, so "2026-1-011" (a fourth conversion) is refused; the
    // round trip below also refuses non-canonical forms such as a signed or unpadded year.
    if (day.size() != 10 || std::sscanf(day.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &rest) != 3) return false;
    if (m < 1 || m > 12 || d < 1 || d > 31) return false;
    timeMs = DaysFromCivil(y, m, d) * kMsPerDay;
    return UtcDay(timeMs) == day;  // refuses 2026-02-30 and the like
}

}  // namespace collector
