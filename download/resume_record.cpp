/*
 * Ties part files to a package through a small text record holding the package's MD5 and the
 * server's validator, and names and deletes those part files. Parsing is strict: every line must
 * end in a newline and start with "md5 " or "validator ", each at most once, and the MD5 must be
 * 32 lowercase hex digits; anything else reads as no record. Saving formats the record, reparses
 * it, then replaces the file atomically. DeleteParts always removes the record along with the part
 * files.
 */
#include "download/resume_record.h"

#include <curl/curl.h>
#include <stdio.h>

#include <algorithm>

#include "platform/atomic_file.h"

namespace {

// Longer values fail IsHeaderSafe, so ResponseValidator yields empty and a record carrying one is
// refused.
constexpr std::size_t kMaxValidatorLength = 512;
// DeleteParts removes the range part files with indices 0 and 1.
constexpr std::size_t kRangeParts = 2;  // the multi-part downloader fetches at most two ranges

bool IsLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Printable ASCII and blanks only: the value goes back into a request header.
bool IsHeaderSafe(const std::string& value) {
    // Rejecting control characters, CR and LF among them, keeps a value from splitting a record
    // line or adding a header line.
    return value.size() <= kMaxValidatorLength &&
           std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

std::string HeaderValue(CURL* handle, const char* name) {
    struct curl_header* header = nullptr;
    // Index 0 and request -1 ask libcurl for the first instance of the header in the last
    // request's answer, the one after any redirects; a missing header gives an empty string.
    if (curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header ||
        !header->value)
        return {};
    return header->value;
}

}  // namespace

std::string ResumeRecordPath(const std::string& narrowDestination) {
    return narrowDestination + ".resume";
}

std::string FormatResumeRecord(const ResumeRecord& record) {
    std::string text = "md5 " + record.md5 + "\n";
    if (!record.validator.empty()) text += "validator " + record.validator + "\n";
    return text;
}

std::optional<ResumeRecord> ParseResumeRecord(const std::string& text) {
    ResumeRecord record;
    bool haveMd5 = false, haveValidator = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        // Text such as "md5 abc" with no final newline is refused; FormatResumeRecord ends every
        // line with one.
        if (end == std::string::npos) return std::nullopt;  // cut short: not a whole record
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        // A repeated "md5 " line falls through to the else branch, so the whole record is
        // rejected.
        if (line.rfind("md5 ", 0) == 0 && !haveMd5) {
            record.md5 = line.substr(4);
            haveMd5 = true;
        } else if (line.rfind("validator ", 0) == 0 && !haveValidator) {
            record.validator = line.substr(10);
            haveValidator = true;
        } else {
            return std::nullopt;
        }
    }
    if (!haveMd5 || record.md5.size() != 32 || !std::all_of(record.md5.begin(), record.md5.end(), IsLowerHex))
        return std::nullopt;
    // "validator " with nothing after it is refused, because an empty validator is written by
    // leaving the line out.
    if (haveValidator && (record.validator.empty() || !IsHeaderSafe(record.validator))) return std::nullopt;
    return record;
}

std::optional<ResumeRecord> LoadResumeRecord(const std::string& path) {
    std::string text;
    if (platform::ReadWholeFile(path, text) != platform::ReadResult::kOk) return std::nullopt;
    return ParseResumeRecord(text);
}

bool SaveResumeRecord(const std::string& path, const ResumeRecord& record) {
    const std::string text = FormatResumeRecord(record);
    // A validator holding a newline, or an MD5 that is not 32 lowercase hex digits, is refused
    // here instead of being written.
    if (!ParseResumeRecord(text)) return false;  // nothing that would read back as another record
    // The callback ignores the file's current state and content and always supplies the new text.
    return platform::UpdateFileAtomically(
        path,
        [&text](platform::ReadResult, const std::string&) -> std::optional<std::string> { return text; });
}

void DeleteResumeRecord(const std::string& path) {
    remove(path.c_str());
}

std::string StreamPartPath(const std::string& narrowDestination) {
    return narrowDestination + ".part";
}

std::string RangePartPath(const std::string& narrowDestination, size_t index) {
    return narrowDestination + "_" + std::to_string(index);
}

void DeleteParts(const std::string& narrowDestination, PartLayout layout) {
    if (layout == PartLayout::kSingleStream) {
        remove(StreamPartPath(narrowDestination).c_str());
    } else {
        for (size_t index = 0; index < kRangeParts; ++index)
            remove(RangePartPath(narrowDestination, index).c_str());
    }
    DeleteResumeRecord(ResumeRecordPath(narrowDestination));
}

void DropUntiedParts(const std::string& narrowDestination, PartLayout layout) {
    // The record is loaded only to see whether it is well formed; its MD5 is compared later, in
    // SettleKeptParts.
    if (!LoadResumeRecord(ResumeRecordPath(narrowDestination))) DeleteParts(narrowDestination, layout);
}

KeptParts SettleKeptParts(const std::string& narrowDestination, PartLayout layout,
                          const std::string& packageMd5) {
    const std::optional<ResumeRecord> record = LoadResumeRecord(ResumeRecordPath(narrowDestination));
    // A loaded record's MD5 is always well formed, so a malformed package MD5 matches none.
    if (record && record->md5 == packageMd5) return {KeptPartsOutcome::kResumed, record->validator};
    // Bytes of another package, or of one nothing vouches for: the download starts over.
    DeleteParts(narrowDestination, layout);
    // With kNoRecord, DeleteParts has also removed any malformed record file.
    return {record ? KeptPartsOutcome::kOtherPackage : KeptPartsOutcome::kNoRecord, {}};
}

void DeleteKeptDownload(const std::string& narrowDestination) {
    DeleteParts(narrowDestination, PartLayout::kSingleStream);
    DeleteParts(narrowDestination, PartLayout::kRanges);
}

std::string ResponseValidator(void* curlHandle) {
    CURL* const handle = static_cast<CURL*>(curlHandle);
    std::string validator = HeaderValue(handle, "ETag");
    // A weak ETag such as W/"abc" cannot be used in If-Range, so Last-Modified is tried instead.
    if (validator.empty() || validator.rfind("W/", 0) == 0) validator = HeaderValue(handle, "Last-Modified");
    // An overlong or non-printable value gives empty, so the resumed request sends no If-Range.
    return IsHeaderSafe(validator) ? validator : std::string();
}

std::string IfRangeHeader(const std::string& validator) {
    return "If-Range: " + validator;
}
