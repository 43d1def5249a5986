#pragma once
// What a download leaves beside its part files so that a later run of the installer can resume
// them: the MD5 of the package the parts belong to (the one its final address names) and the
// validator the server gave for those bytes (a strong ETag, else Last-Modified). A resumed
// request sends the validator as If-Range, so a server whose file changed under the same
// address answers with the whole file instead of the rest of another one.
//
// The record is a small text file "<destination>.resume":
//     md5 <32 lowercase hexadecimal digits>
//     validator <the header value, printable ASCII; the line may be absent>
#include <cstddef>
#include <optional>
#include <string>

struct ResumeRecord {
    std::string md5;
    std::string validator;  // empty: the server gave none; the resumed request sends no If-Range
};

// "<narrow destination>.resume".
std::string ResumeRecordPath(const std::string& narrowDestination);

// The record's text, and back; anything malformed reads as no record.
std::string FormatResumeRecord(const ResumeRecord& record);
std::optional<ResumeRecord> ParseResumeRecord(const std::string& text);

// A missing, unreadable or malformed file (or something that is not a regular file) is no record.
std::optional<ResumeRecord> LoadResumeRecord(const std::string& path);
// Replaces the file atomically. False when it could not be written (the download goes on; the
// next run then starts over).
bool SaveResumeRecord(const std::string& path, const ResumeRecord& record);
void DeleteResumeRecord(const std::string& path);

// The part files a download keeps beside its destination: the single stream's one, and each
// byte range's own (index 0 and 1).
std::string StreamPartPath(const std::string& narrowDestination);               // "<destination>.part"
std::string RangePartPath(const std::string& narrowDestination, size_t index);  // "<destination>_<index>"

// Which part files a downloader keeps: the single stream's, or the two ranges'.
enum class PartLayout { kSingleStream, kRanges };

// Deletes the layout's part files and the record.
void DeleteParts(const std::string& narrowDestination, PartLayout layout);

// The resume rule, before the package is known: part files with a well-formed record beside them
// stay (whether the record names this package is settled once it is resolved); otherwise the
// layout's part files and the malformed record, if any, are deleted.
void DropUntiedParts(const std::string& narrowDestination, PartLayout layout);

// What the resume rule made of the part files and record an earlier attempt or run left.
enum class KeptPartsOutcome {
    kResumed,       // the record names the package: the parts are resumed
    kNoRecord,      // no well-formed record: the parts and any malformed record were deleted
    kOtherPackage,  // the record names another package: the parts and the record were deleted
};
struct KeptParts {
    KeptPartsOutcome outcome = KeptPartsOutcome::kNoRecord;
    std::string validator;  // kResumed: the record's validator, sent as If-Range (empty: none)
};

// The resume rule, once the package's MD5 is known: the layout's part files are resumed when the
// record beside them names `packageMd5`; otherwise they and the record are deleted.
KeptParts SettleKeptParts(const std::string& narrowDestination, PartLayout layout,
                          const std::string& packageMd5);

// Deletes every file a download may keep beside its destination for a later run: the single
// stream's part file, the two ranges' part files, and the record. For a destination the
// installation has turned away from (the user chose another folder).
void DeleteKeptDownload(const std::string& narrowDestination);

// The validator of the last answer on a libcurl easy handle: its ETag unless that is weak
// ("W/..."), else its Last-Modified; empty when it has neither or the value is not printable ASCII.
std::string ResponseValidator(void* curlHandle);

// The request header that makes a resumed range conditional on the validator: "If-Range: <v>".
std::string IfRangeHeader(const std::string& validator);
