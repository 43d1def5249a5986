#pragma once
// Profile (.ini) files with the Windows semantics: section and key names compare without
// regard to case; a missing file, section or key gives the default; a write creates the file
// and the section when needed and keeps every other line; saves are atomic (temp file, fsync,
// rename) under an advisory lock, so a crash or a full disk leaves the old or the new file,
// never a torn one. Text is UTF-8 on disk (a UTF-8 byte-order mark is accepted on reading).
#include <string>
#include <utility>
#include <vector>

namespace platform {

// bufferChars > 0 applies the caller's buffer: the value is cut to bufferChars - 1 characters.
// Values are trimmed of surrounding blanks; one pair of surrounding double quotes is removed.
std::wstring GetProfileString(const std::wstring& section, const std::wstring& key,
                              const std::wstring& defaultValue, const std::wstring& path,
                              std::size_t bufferChars = 0);
// Decimal digits with an optional sign (longest prefix); non-numeric text gives 0; a missing
// key gives the default.
int GetProfileInt(const std::wstring& section, const std::wstring& key, int defaultValue,
                  const std::wstring& path);
// False when the file cannot be written (the old content stays).
bool WriteProfileString(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                        const std::wstring& path);
// Several keys of one section in one replacement of the file (one disk flush), applied in order
// as the same number of WriteProfileString calls would.
bool WriteProfileStrings(const std::wstring& section,
                         const std::vector<std::pair<std::wstring, std::wstring>>& entries,
                         const std::wstring& path);

}  // namespace platform
