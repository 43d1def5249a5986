#pragma once
// What the demo server and the tests' HTTP server share in serving a package: its generated
// bytes and the reading of a Range header.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

// The bytes of a generated package: deterministic, cheap for any offset, not periodic on small
// powers of two (so a body shifted by a wrong resume offset never matches). The demo server
// serves them for --size, the tests' HTTP server for its generated files, so a test can rebuild
// what either one served.
inline unsigned char GeneratedPackageByte(uint64_t offset) {
    uint64_t x = offset + 0x632BE59BD9B4E019ull;
    x ^= x >> 31;
    x *= 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    return static_cast<unsigned char>(x >> 56);
}

// One satisfiable "bytes=" range of a file of `size` bytes: [first, last]; false for anything
// else (several ranges, a number with trailing characters, a range that starts past the end).
// A suffix range longer than the file selects the whole file.
inline bool ParseByteRange(const std::string& header, int64_t size, int64_t& first, int64_t& last) {
    if (header.rfind("bytes=", 0) != 0 || header.find(',') != std::string::npos) return false;
    std::string spec = header.substr(6);
    size_t dash = spec.find('-');
    if (dash == std::string::npos) return false;
    std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
    char* end = nullptr;
    if (a.empty()) {
        if (b.empty()) return false;
        long long n = strtoll(b.c_str(), &end, 10);
        if (*end != '\0' || n <= 0 || size == 0) return false;
        first = std::max<int64_t>(0, size - n);
        last = size - 1;
        return true;
    }
    first = strtoll(a.c_str(), &end, 10);
    if (*end != '\0') return false;
    last = size - 1;
    if (!b.empty()) {
        long long l = strtoll(b.c_str(), &end, 10);
        if (*end != '\0') return false;
        last = std::min<int64_t>(l, size - 1);
    }
    return first >= 0 && first < size && first <= last;
}
