#include "collector/batch_parser.h"

#include <rapidjson/reader.h>

#include <cstdint>
#include <cstring>

namespace collector {

namespace {

constexpr std::size_t kMaxProblemsReported = 5;
// The room a thread keeps for copies of batch texts between batches (the SDK's are about 25 KiB).
constexpr std::size_t kKeptScratchBytes = 256 * 1024;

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

// Where a string value stands against a column: absent, fit (a string of at most its cap, without
// NUL, which a text column of the shared store cannot hold), or there but unfit.
enum class Field { kMissing, kOk, kBad };

// The members of a record and of its "properties" that the columns come from. Only the first
// occurrence of a name counts.
enum class Member {
    kNone,
    kType,
    kDistinctId,
    kTrackId,
    kTime,
    kProperties,
    kEvent,
    kProject,  // the record's own
    kTaskName,
    kName,
    kCrashReason,
    kReason,
    kElapsed,
    kAppId,
    kDlappVersion,
    kAppVersion,
    kDlappId,
    kOs,
    kOsVersion,
    kDownloadType,
    kScreenWidth,
    kScreenHeight,  // in "properties"
    kCount
};

// The member of the names that is the key. Most keys of a record are none of the names, so the
// first and last bytes are compared before the whole name (a call to memcmp each time cost more
// than reading the rest of the record).
template <std::size_t N>
Member FindMember(const std::pair<std::string_view, Member> (&names)[N], std::string_view key) {
    if (key.empty()) return Member::kNone;
    for (const auto& [name, member] : names)
        if (name.size() == key.size() && name.front() == key.front() && name.back() == key.back() &&
            name == key)
            return member;
    return Member::kNone;
}

Member RecordMember(std::string_view key) {
    static const std::pair<std::string_view, Member> kNames[] = {
        {"type", Member::kType},      {"distinct_id", Member::kDistinctId}, {"_track_id", Member::kTrackId},
        {"time", Member::kTime},      {"properties", Member::kProperties},  {"event", Member::kEvent},
        {"project", Member::kProject}};
    return FindMember(kNames, key);
}

Member PropertyMember(std::string_view key) {
    static const std::pair<std::string_view, Member> kNames[] = {{"ov_task_name", Member::kTaskName},
                                                                 {"ov_name", Member::kName},
                                                                 {"app_crashed_reason", Member::kCrashReason},
                                                                 {"ov_reason", Member::kReason},
                                                                 {"ov_task_elapsed", Member::kElapsed},
                                                                 {"$app_id", Member::kAppId},
                                                                 {"ov_dlapp_version", Member::kDlappVersion},
                                                                 {"$app_version", Member::kAppVersion},
                                                                 {"ov_dlapp_id", Member::kDlappId},
                                                                 {"$os", Member::kOs},
                                                                 {"$os_version", Member::kOsVersion},
                                                                 {"ov_download_type", Member::kDownloadType},
                                                                 {"$screen_width", Member::kScreenWidth},
                                                                 {"$screen_height", Member::kScreenHeight}};
    return FindMember(kNames, key);
}

// One member's value as the checks need it.
struct Seen {
    bool present = false;
    bool isString = false, isInteger = false, isNumber = false, isObject = false;
    std::string text;  // a string value (kept only when it fits the largest cap)
    bool textFits = false;
    int64_t integer = 0;
    double number = 0;

    Field String(std::size_t cap) const {
        if (!present) return Field::kMissing;
        return isString && textFits && text.size() <= cap ? Field::kOk : Field::kBad;
    }
    // An optional string property: absent or mistyped values leave the column empty.
    std::string OptionalString() const {
        return String(kMaxStringBytes) == Field::kOk ? text : std::string();
    }
    std::string IntegerText() const { return present && isInteger ? std::to_string(integer) : std::string(); }
    // Ready for the next record; the text keeps its room, so a batch's records reuse it.
    void Reset() {
        present = isString = isInteger = isNumber = isObject = textFits = false;
        text.clear();
    }
};

// Reads the batch in one pass, without building a document: each value of a record's members
// (and of its "properties") that a column needs is noted as it arrives; at the record's end the
// record is checked and becomes a row or a refusal. The record's raw text is the span of the
// input between its braces. The reader works in place on a copy of the text (strings are
// unescaped where they stand rather than copied out one by one), whose positions are the text's.
class RecordReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RecordReader> {
public:
    using Stream = rapidjson::InsituStringStream;
    RecordReader(const std::shared_ptr<const BatchText>& batch, Stream& is, std::string_view project,
                 ParsedBatch& out)
        : source_(batch), json_(batch->json), is_(is), project_(project), out_(out) {}

    bool notArray = false;     // the text's root is not an array
    std::size_t elements = 0;  // of the root array

    bool Null() {
        return Scalar([](Seen&) {});
    }
    bool Bool(bool) {
        return Scalar([](Seen&) {});
    }
    bool Int(int i) { return Integer(i); }
    bool Uint(unsigned u) { return Integer(u); }
    bool Int64(int64_t i) { return Integer(i); }
    bool Uint64(uint64_t u) {
        if (u <= static_cast<uint64_t>(INT64_MAX)) return Integer(static_cast<int64_t>(u));
        return Double(static_cast<double>(u));
    }
    bool Double(double d) {
        return Scalar([d](Seen& seen) {
            seen.isNumber = true;
            seen.number = d;
        });
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        // A NUL can only come from a \u0000 escape (the text holds none as such), and any escape
        // leaves the string shorter than the span it was read from (up to before the closing quote).
        const bool escaped = length != is_.Tell() - 1 - static_cast<std::size_t>(text - is_.head_);
        return Scalar([text, length, escaped](Seen& seen) {
            seen.isString = true;
            seen.textFits = length <= kMaxStringBytes && !(escaped && std::memchr(text, 0, length));
            if (seen.textFits) seen.text.assign(text, length);
        });
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        const std::string_view key(text, length);
        if (depth_ == 2)
            member_ = RecordMember(key);
        else if (depth_ == 3 && inProperties_)
            member_ = PropertyMember(key);
        else
            member_ = Member::kNone;
        return true;
    }
    bool StartObject() {
        if (depth_ == 0) notArray = true;
        if (depth_ == 1) BeginRecord();
        if (depth_ == 2 && member_ == Member::kProperties && Take()) {
            seen_[static_cast<int>(Member::kProperties)].isObject = true;
            inProperties_ = true;
        } else if (depth_ >= 2) {
            Take();  // an object where a column's value was expected: there but unfit
        }
        ++depth_;
        member_ = Member::kNone;
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        --depth_;
        if (depth_ == 2) inProperties_ = false;
        if (depth_ == 1) EndRecord(is_.Tell());  // past the '}' just taken
        return true;
    }
    bool StartArray() {
        if (depth_ == 1) Element("not an object");
        if (depth_ >= 2) Take();
        ++depth_;
        member_ = Member::kNone;
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        --depth_;
        return true;
    }

private:
    bool Integer(int64_t value) {
        return Scalar([value](Seen& seen) {
            seen.isInteger = seen.isNumber = true;
            seen.integer = value;
            seen.number = static_cast<double>(value);
        });
    }
    // A scalar: an element of the root array (not a record), or the value of the current member.
    template <typename Note>
    bool Scalar(Note note) {
        if (depth_ == 0) notArray = true;
        if (depth_ == 1) Element("not an object");
        if (depth_ >= 2 && Take()) note(seen_[static_cast<int>(member_)]);
        return true;
    }
    // Marks the current member as present; false when it is not one the columns need or it was
    // seen before (the first occurrence counts).
    bool Take() {
        if (member_ == Member::kNone) return false;
        Seen& seen = seen_[static_cast<int>(member_)];
        if (seen.present) return false;
        seen.present = true;
        return true;
    }
    void BeginRecord() {
        for (Seen& seen : seen_) seen.Reset();
        recordBegin_ = is_.Tell() - 1;  // the '{' just taken
    }
    void EndRecord(std::size_t end) {
        ++elements;
        if (elements > kMaxRecordsPerBatch) return;  // the batch is refused whole
        EventRow row;
        std::string problem = Check(json_.substr(recordBegin_, end - recordBegin_), row);
        if (problem.empty()) {
            out_.rows.push_back(std::move(row));
            return;
        }
        Refuse(problem);
    }
    // An element that is not a record.
    void Element(const char* problem) {
        ++elements;
        if (elements <= kMaxRecordsPerBatch) Refuse(problem);
    }
    void Refuse(const std::string& problem) {
        ++out_.refused;
        if (out_.problems.size() < kMaxProblemsReported)
            out_.problems.push_back("record " + std::to_string(elements) + ": " + problem);
    }
    const Seen& Get(Member member) const { return seen_[static_cast<int>(member)]; }
    // Empty when the record is valid (`row` then holds it); otherwise what is wrong with it.
    std::string Check(std::string_view raw, EventRow& row) const;
    void TakeProperties(EventRow& row) const;

    const std::shared_ptr<const BatchText>& source_;
    std::string_view json_;
    Stream& is_;
    std::string_view project_;
    ParsedBatch& out_;
    int depth_ = 0;  // 1: in the root array, 2: in a record, 3: in a member's object or array
    bool inProperties_ = false;
    Member member_ = Member::kNone;
    std::size_t recordBegin_ = 0;
    Seen seen_[static_cast<int>(Member::kCount)];
};

std::string RecordReader::Check(std::string_view raw, EventRow& row) const {
    if (raw.size() > kMaxRecordBytes) return "larger than " + std::to_string(kMaxRecordBytes) + " bytes";
    if (Get(Member::kType).String(32) != Field::kOk) return "\"type\" is missing or not a string";
    row.type = Get(Member::kType).text;
    bool known = false;
    for (const char* type : kRecordTypes) known = known || row.type == type;
    if (!known) return "\"type\" is not a record type";
    if (Get(Member::kDistinctId).String(kMaxIdentityBytes) != Field::kOk ||
        Get(Member::kDistinctId).text.empty())
        return "\"distinct_id\" is missing, not a string or not 1 to 255 bytes";
    row.distinctId = Get(Member::kDistinctId).text;
    if (!Get(Member::kTrackId).isInteger) return "\"_track_id\" is missing or not an integer";
    row.trackId = Get(Member::kTrackId).integer;
    if (!Get(Member::kTime).isInteger) return "\"time\" is missing or not an integer";
    row.timeMs = Get(Member::kTime).integer;
    if (row.timeMs < kEarliestTimeMs || row.timeMs >= kLatestTimeMs) return "\"time\" is out of range";
    if (!Get(Member::kProperties).isObject) return "\"properties\" is missing or not an object";
    const Field event = Get(Member::kEvent).String(100);
    if (event == Field::kOk) row.event = Get(Member::kEvent).text;
    if (event == Field::kBad || (IsTrackType(row.type) && (event == Field::kMissing || row.event.empty())))
        return "\"event\" is missing or not a string of 1 to 100 bytes";
    const Field project = Get(Member::kProject).String(kMaxStringBytes);
    if (project == Field::kBad) return "\"project\" is not a string";
    if (project == Field::kOk) row.project = Get(Member::kProject).text;
    if (row.project.empty()) row.project.assign(project_);
    TakeProperties(row);
    row.day = UtcDay(row.timeMs);
    row.raw = raw;
    row.source = source_;
    return "";
}

// The columns that come from "properties"; a wrong type there only leaves a column empty, so a
// sender with fewer properties is still counted.
void RecordReader::TakeProperties(EventRow& row) const {
    row.step = Get(Member::kTaskName).OptionalString();
    if (row.step.empty()) row.step = Get(Member::kName).OptionalString();
    if (row.step.empty()) row.step = Get(Member::kCrashReason).OptionalString();
    row.reason = Get(Member::kReason).OptionalString();
    if (Get(Member::kElapsed).isNumber) {
        row.elapsed = Get(Member::kElapsed).number;
        row.hasElapsed = true;
    }
    row.installerName = Get(Member::kAppId).OptionalString();
    row.installerVersion = Get(Member::kDlappVersion).OptionalString();
    if (row.installerVersion.empty()) row.installerVersion = Get(Member::kAppVersion).OptionalString();
    row.productId = Get(Member::kDlappId).OptionalString();
    row.os = Get(Member::kOs).OptionalString();
    row.osVersion = Get(Member::kOsVersion).OptionalString();
    row.downloadType = Get(Member::kDownloadType).OptionalString();
    if (row.downloadType.empty()) row.downloadType = Get(Member::kDownloadType).IntegerText();
    const std::string width = Get(Member::kScreenWidth).IntegerText();
    const std::string height = Get(Member::kScreenHeight).IntegerText();
    if (!width.empty() && !height.empty()) row.screen = width + "x" + height;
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

BatchVerdict ParseBatch(std::shared_ptr<const BatchText> source, std::string_view project, ParsedBatch& out) {
    const std::string& json = source->json;
    out = ParsedBatch();
    // The reader takes text that ends at its first NUL, which JSON text never holds.
    if (!IsUtf8(json) || json.find('\0') != std::string::npos) return BatchVerdict::kNotJson;
    // The copy the reader may write into; its room is kept for the thread's next batch.
    thread_local std::string scratch;
    scratch.assign(json);
    RecordReader::Stream is(scratch.data());
    RecordReader reader(source, is, project, out);
    out.rows.reserve(kSdkBatchRecords);
    rapidjson::Reader parser;
    const bool parsed = !parser.Parse<rapidjson::kParseInsituFlag>(is, reader).IsError();
    // The rows hold nothing of the copy. Room for an unusually large batch is given back, or
    // every loop thread would keep its largest batch for good.
    if (scratch.capacity() > kKeptScratchBytes) std::string().swap(scratch);
    if (!parsed) {
        out = ParsedBatch();
        return BatchVerdict::kNotJson;
    }
    if (reader.notArray) {
        out = ParsedBatch();
        return BatchVerdict::kNotArray;
    }
    if (reader.elements > kMaxRecordsPerBatch) {
        out = ParsedBatch();
        return BatchVerdict::kTooManyRecords;
    }
    if (out.rows.empty() && out.refused > 0) return BatchVerdict::kNoValidRecord;
    return BatchVerdict::kOk;
}

}  // namespace collector
