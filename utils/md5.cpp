#include "utils/md5.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

namespace Utils {

namespace {
// Large reads keep the digest close to the speed of the hash itself on big packages.
constexpr size_t kReadBlock = 256 * 1024;

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
}  // namespace

std::string FileMd5(const std::string& path) {
    if (path.empty()) return {};
    std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "rb"));
    if (!file) return {};
    std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return {};

    setvbuf(file.get(), nullptr, _IONBF, 0);  // reads go straight into the block
    std::unique_ptr<unsigned char[]> block(new unsigned char[kReadBlock]);
    for (;;) {
        size_t n = fread(block.get(), 1, kReadBlock, file.get());
        if (n > 0 && EVP_DigestUpdate(ctx.get(), block.get(), n) != 1) return {};
        if (n < kReadBlock) break;
    }
    // A read error (a folder opened as a file, an I/O error) must not pass off the digest of
    // the bytes read so far as the file's.
    if (ferror(file.get())) return {};

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != 16) return {};
    std::string hex;
    hex.reserve(32);
    for (unsigned int i = 0; i < length; ++i) {
        char two[3];
        snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::string Md5FromUrl(const std::string& address) {
    size_t last = address.rfind('/');
    if (last == std::string::npos || last == 0) return {};
    size_t previous = address.rfind('/', last - 1);
    if (previous == std::string::npos) return {};
    return address.substr(previous + 1, last - previous - 1);
}

}  // namespace Utils
