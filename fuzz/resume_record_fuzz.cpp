// The record a download leaves beside its part files, as a crash, a full disk or a user may
// leave it: whatever reads as a record must carry an MD5 of the address form and a validator
// that cannot split the request header it goes into, and must read back the same once saved.
#include <string>

#include "download/resume_record.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto record = ParseResumeRecord(text);
    if (!record) return 0;
    FUZZ_CHECK(record->md5.size() == 32);
    for (char c : IfRangeHeader(record->validator)) FUZZ_CHECK(c != '\r' && c != '\n' && c != '\0');
    const auto again = ParseResumeRecord(FormatResumeRecord(*record));
    FUZZ_CHECK(again && again->md5 == record->md5 && again->validator == record->validator);
    return 0;
}
