#pragma once
// One stored analytics record: the columns the funnel reads, taken out of the record once when
// it arrives, and the record's own text as the installer sent it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "collector/batch_text.h"

namespace collector {

struct EventRow {
    std::string distinctId;  // "distinct_id": the device (or the signed-in user)
    int64_t trackId = 0;     // "_track_id"
    int64_t timeMs = 0;      // "time": milliseconds since 1970-01-01 UTC
    std::string day;         // the UTC date of "time", "YYYY-MM-DD" (the partition key)
    std::string type;        // "track", "profile_set", ...
    std::string event;       // "event" ("OvEventTask", "OvEventClick", "AppCrashed", ...)
    std::string step;        // the step or button text: "ov_task_name", "ov_name", "app_crashed_reason"
    std::string reason;      // "ov_reason"
    double elapsed = 0;      // "ov_task_elapsed" (seconds), when hasElapsed
    bool hasElapsed = false;
    std::string installerName;     // "$app_id"
    std::string installerVersion;  // "ov_dlapp_version", else "$app_version"
    std::string productId;         // "ov_dlapp_id"
    std::string os;                // "$os"
    std::string osVersion;         // "$os_version"
    std::string screen;            // "<$screen_width>x<$screen_height>"
    std::string downloadType;      // "ov_download_type" when a sender reports it
    std::string project;           // the record's "project", else the request's "project" query
    // The record's JSON text exactly as received: a view into the text of the batch it came in,
    // `source`, which the row keeps alive (records are not copied one by one).
    std::string_view raw;
    std::shared_ptr<const BatchText> source;
};

// "YYYY-MM-DD" of a UTC time in milliseconds since 1970 (proleptic Gregorian calendar).
std::string UtcDay(int64_t timeMs);
// Milliseconds since 1970 of 00:00 UTC of a "YYYY-MM-DD" day; false when the text is not one.
bool ParseDay(const std::string& day, int64_t& timeMs);

}  // namespace collector
