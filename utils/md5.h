#pragma once
// MD5 of downloaded packages and the reference MD5 carried in a package address.
#include <cstddef>
#include <memory>
#include <string>

namespace Utils {

// An MD5 computed piece by piece: Update with the bytes in order, then Hex.
class Md5Stream {
public:
    Md5Stream();
    ~Md5Stream();
    Md5Stream(const Md5Stream&) = delete;
    Md5Stream& operator=(const Md5Stream&) = delete;

    // False once the digest failed (it then stays failed until Restart).
    bool Update(const void* data, std::size_t size);
    // The digest of everything updated so far as 32 lowercase hexadecimal digits; empty when the
    // digest failed. The stream is finished: Restart before the next Update.
    std::string Hex();
    // Begins a new stream.
    void Restart();

private:
    struct Context;
    std::unique_ptr<Context> context_;
    bool failed_ = false;
};

// The RFC 1321 MD5 of the whole file as 32 lowercase hexadecimal digits; empty when the path is
// empty or the file cannot be opened or read. The path is narrow (the locale's codeset).
std::string FileMd5(const std::string& path);

// The segment between the last two "/" of the address ("http://h/<md5>/pkg.exe" -> "<md5>");
// empty when the address has fewer than two "/". Nothing else is parsed: a query string or
// fragment stays part of the address and the segment is not checked for hex digits.
std::string Md5FromUrl(const std::string& address);

}  // namespace Utils
