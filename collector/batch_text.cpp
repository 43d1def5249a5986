#include "collector/batch_text.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

namespace collector {

namespace {

// gzip header flags (RFC 1952, 2.3.1).
constexpr unsigned char kHeaderCrc = 0x02, kExtra = 0x04, kName = 0x08, kComment = 0x10;
constexpr std::size_t kFixedHeader = 10, kTrailer = 8;

// The length of a gzip member's header, or 0 when it is not one this reads.
std::size_t GzipHeaderLength(std::string_view gzip) {
    if (gzip.size() < kFixedHeader + kTrailer) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(gzip[i]); };
    if (byte(0) != 0x1f || byte(1) != 0x8b || byte(2) != 8 /* deflate */) return 0;
    const unsigned char flags = byte(3);
    if (flags & 0xe0) return 0;  // reserved bits
    std::size_t at = kFixedHeader;
    if (flags & kExtra) {
        if (at + 2 > gzip.size()) return 0;
        at += 2 + (byte(at) | std::size_t{byte(at + 1)} << 8);
    }
    for (const unsigned char text : {kName, kComment}) {
        if (!(flags & text)) continue;
        const std::size_t end = gzip.find('\0', at);
        if (end == std::string_view::npos) return 0;
        at = end + 1;
    }
    if (flags & kHeaderCrc) at += 2;
    return at + kTrailer <= gzip.size() ? at : 0;
}

}  // namespace

std::string ZlibFromGzip(std::string_view gzip, std::string_view json) {
    const std::size_t header = GzipHeaderLength(gzip);
    if (header == 0) return {};
    const std::string_view deflated = gzip.substr(header, gzip.size() - header - kTrailer);
    // 0x78: deflate with a 32 KiB window, the largest a deflate stream may use; 0x9c makes the
    // two header bytes a multiple of 31 (no preset dictionary).
    const std::size_t packedSize = 2 + deflated.size() + 4;
    if (packedSize >= json.size()) return {};
    std::string packed;
    packed.reserve(packedSize);
    packed += '\x78';
    packed += '\x9c';
    packed.append(deflated);
    uLong adler = adler32(0, nullptr, 0);
    for (std::size_t at = 0; at < json.size();) {  // adler32 takes a 32-bit length
        const uInt chunk = static_cast<uInt>(std::min<std::size_t>(json.size() - at, 1u << 30));
        adler = adler32(adler, reinterpret_cast<const Bytef*>(json.data() + at), chunk);
        at += chunk;
    }
    for (int shift = 24; shift >= 0; shift -= 8) packed += static_cast<char>((adler >> shift) & 0xff);
    return packed;
}

bool InflateZlib(std::string_view packed, std::size_t size, std::string& out) {
    out.resize(size);
    uLongf length = static_cast<uLongf>(size);
    uLong used = static_cast<uLong>(packed.size());
    // uncompress2 fails with Z_BUF_ERROR when the stream holds more than `size` bytes.
    const int result = uncompress2(reinterpret_cast<Bytef*>(out.data()), &length,
                                   reinterpret_cast<const Bytef*>(packed.data()), &used);
    if (result != Z_OK || length != size || used != packed.size()) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace collector
