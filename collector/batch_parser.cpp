#include "collector/batch_parser.h"

#include <rapidjson/document.h>

#include <cstdint>
#include <cstring>

#include "analytics/sdk/batch_codec.h"

namespace collector {

namespace {

using Value = rapidjson::Value;

constexpr std::size_t kMaxProblemsReported = 5;

const char* const kRecordTypes[] = {
    "track", "track_signup", "profile_set", "profile_set_once", "profile_increment", "profile_append"};

// True when the text is well-formed UTF-8: no overlong forms, surrogates or code points past
// U+10FFFF, the same rule the JSON parser applies inside strings when asked to. Checked once
// over the whole text with eight ASCII bytes at a time, which costs a fraction of the parser's
// byte-by-byte check; outside strings a non-ASCII byte is a syntax error anyway, so the batch
// gets the same verdict either way.
bool IsUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        uint64_t eight;
        if (end - p >= 8 && (std::memcpy(&eight, p, 8), (eight & 0x8080808080808080ULL) == 0)) {
            p += 8;
            continue;
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // The lead byte gives the length and the range of the second byte.
        std::ptrdiff_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (end - p < length || p[1] < low || p[1] > high) return false;
        for (std::ptrdiff_t i = 2; i < length; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += length;
    }
    return true;
}

bool IsTrackType(const std::string& type) {
    return type == "track" || type == "track_signup";
}

// A string member that fits a column: present, a string, at most `cap` bytes and without NUL
// (which a text column of the shared store cannot hold).
enum class Field { kMissing, kOk, kBad };

Field StringMember(const Value& object, const char* name, std::size_t cap, std::string& out) {
    const auto it = object.FindMember(name);
    if (it == object.MemberEnd()) return Field::kMissing;
    const Value& v = it->value;
    if (!v.IsString() || v.GetStringLength() > cap) return Field::kBad;
    if (std::memchr(v.GetString(), 0, v.GetStringLength())) return Field::kBad;
    out.assign(v.GetString(), v.GetStringLength());
    return Field::kOk;
}

// An optional string property: absent or mistyped values leave the column empty, so a sender
// with fewer properties is still counted.
void OptionalString(const Value& properties, const char* name, std::string& out) {
    std::string value;
    if (StringMember(properties, name, kMaxStringBytes, value) == Field::kOk) out = std::move(value);
}

std::string IntegerText(const Value& properties, const char* name) {
    const auto it = properties.FindMember(name);
    if (it == properties.MemberEnd() || !it->value.IsInt64()) return "";
    return std::to_string(it->value.GetInt64());
}

// The columns that come from "properties"; a wrong type here only leaves a column empty.
void TakeProperties(const Value& p, EventRow& row) {
    OptionalString(p, "ov_task_name", row.step);
    if (row.step.empty()) OptionalString(p, "ov_name", row.step);
    if (row.step.empty()) OptionalString(p, "app_crashed_reason", row.step);
    OptionalString(p, "ov_reason", row.reason);
    const auto elapsed = p.FindMember("ov_task_elapsed");
    if (elapsed != p.MemberEnd() && elapsed->value.IsNumber()) {
        row.elapsed = elapsed->value.GetDouble();
        row.hasElapsed = true;
    }
    OptionalString(p, "$app_id", row.installerName);
    OptionalString(p, "ov_dlapp_version", row.installerVersion);
    if (row.installerVersion.empty()) OptionalString(p, "$app_version", row.installerVersion);
    OptionalString(p, "ov_dlapp_id", row.productId);
    OptionalString(p, "$os", row.os);
    OptionalString(p, "$os_version", row.osVersion);
    OptionalString(p, "ov_download_type", row.downloadType);
    if (row.downloadType.empty()) row.downloadType = IntegerText(p, "ov_download_type");
    const std::string width = IntegerText(p, "$screen_width"), height = IntegerText(p, "$screen_height");
    if (!width.empty() && !height.empty()) row.screen = width + "x" + height;
}

// Empty when the record is valid; otherwise what is wrong with it.
std::string CheckRecord(const Value& r, std::string_view raw, std::string_view project, EventRow& row) {
    if (!r.IsObject()) return "not an object";
    if (raw.size() > kMaxRecordBytes) return "larger than " + std::to_string(kMaxRecordBytes) + " bytes";
    if (StringMember(r, "type", 32, row.type) != Field::kOk) return "\"type\" is missing or not a string";
    bool known = false;
    for (const char* type : kRecordTypes) known = known || row.type == type;
    if (!known) return "\"type\" is not a record type";
    if (StringMember(r, "distinct_id", kMaxIdentityBytes, row.distinctId) != Field::kOk ||
        row.distinctId.empty())
        return "\"distinct_id\" is missing, not a string or not 1 to 255 bytes";
    const auto trackId = r.FindMember("_track_id");
    if (trackId == r.MemberEnd() || !trackId->value.IsInt64())
        return "\"_track_id\" is missing or not an integer";
    row.trackId = trackId->value.GetInt64();
    const auto time = r.FindMember("time");
    if (time == r.MemberEnd() || !time->value.IsInt64()) return "\"time\" is missing or not an integer";
    row.timeMs = time->value.GetInt64();
    if (row.timeMs < kEarliestTimeMs || row.timeMs >= kLatestTimeMs) return "\"time\" is out of range";
    const auto properties = r.FindMember("properties");
    if (properties == r.MemberEnd() || !properties->value.IsObject())
        return "\"properties\" is missing or not an object";
    const Field event = StringMember(r, "event", 100, row.event);
    if (event == Field::kBad || (IsTrackType(row.type) && (event == Field::kMissing || row.event.empty())))
        return "\"event\" is missing or not a string of 1 to 100 bytes";
    if (StringMember(r, "project", kMaxStringBytes, row.project) == Field::kBad)
        return "\"project\" is not a string";
    if (row.project.empty()) row.project.assign(project);
    TakeProperties(properties->value, row);
    row.day = UtcDay(row.timeMs);
    row.raw.assign(raw);
    return "";
}

}  // namespace

const char* BatchVerdictText(BatchVerdict verdict) {
    switch (verdict) {
        case BatchVerdict::kOk:
            return "ok";
        case BatchVerdict::kNotJson:
            return "the batch is not JSON";
        case BatchVerdict::kNotArray:
            return "the batch is not a JSON array";
        case BatchVerdict::kTooManyRecords:
            return "the batch holds too many records";
        case BatchVerdict::kNoValidRecord:
            return "no record of the batch is valid";
    }
    return "unknown";
}

BatchVerdict ParseBatch(std::string_view json, std::string_view project, ParsedBatch& out) {
    out = ParsedBatch();
    if (!IsUtf8(json)) return BatchVerdict::kNotJson;
    rapidjson::Document doc;
    doc.Parse(json.data(), json.size());
    if (doc.HasParseError()) return BatchVerdict::kNotJson;
    if (!doc.IsArray()) return BatchVerdict::kNotArray;
    if (doc.Size() > kMaxRecordsPerBatch) return BatchVerdict::kTooManyRecords;
    const std::vector<std::string_view> texts = usage_analytics::JsonArrayElements(json);
    if (texts.size() != doc.Size()) return BatchVerdict::kNotJson;
    out.rows.reserve(doc.Size());
    for (rapidjson::SizeType i = 0; i < doc.Size(); ++i) {
        EventRow row;
        std::string problem = CheckRecord(doc[i], texts[i], project, row);
        if (problem.empty()) {
            out.rows.push_back(std::move(row));
            continue;
        }
        ++out.refused;
        if (out.problems.size() < kMaxProblemsReported)
            out.problems.push_back("record " + std::to_string(i + 1) + ": " + problem);
    }
    if (out.rows.empty() && out.refused > 0) return BatchVerdict::kNoValidRecord;
    return BatchVerdict::kOk;
}

}  // namespace collector
