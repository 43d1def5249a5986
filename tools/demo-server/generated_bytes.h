#pragma once
// The bytes of a generated package: deterministic, cheap for any offset, not periodic on small
// powers of two (so a body shifted by a wrong resume offset never matches). The demo server
// serves them for --size, the tests' HTTP server for its generated files, so a test can rebuild
// what either one served.
#include <cstdint>

inline unsigned char GeneratedPackageByte(uint64_t offset) {
    uint64_t x = offset + 0x632BE59BD9B4E019ull;
    x ^= x >> 31;
    x *= 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    return static_cast<unsigned char>(x >> 56);
}
