#pragma once
// MD5 of downloaded packages and the reference MD5 carried in a package address.
#include <string>

namespace Utils {

// The RFC 1321 MD5 of the whole file as 32 lowercase hexadecimal digits; empty when the path is
// empty or the file cannot be opened or read. The path is narrow (the locale's codeset).
std::string FileMd5(const std::string& path);

// The segment between the last two "/" of the address ("http://h/<md5>/pkg.exe" -> "<md5>");
// empty when the address has fewer than two "/". Nothing else is parsed: a query string or
// fragment stays part of the address and the segment is not checked for hex digits.
std::string Md5FromUrl(const std::string& address);

}  // namespace Utils
