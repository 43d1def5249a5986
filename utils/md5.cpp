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

struct Md5Stream::Context {
    std::unique_ptr<EVP_MD_CTX, DigestFree> ctx{EVP_MD_CTX_new()};
};

Md5Stream::Md5Stream() : context_(std::make_unique<Context>()) {
    Restart();
}

Md5Stream::~Md5Stream() = default;

void Md5Stream::Restart() {
    failed_ = !context_->ctx || EVP_DigestInit_ex(context_->ctx.get(), EVP_md5(), nullptr) != 1;
}

bool Md5Stream::Update(const void* data, std::size_t size) {
    if (!failed_ && size > 0 && EVP_DigestUpdate(context_->ctx.get(), data, size) != 1) failed_ = true;
    return !failed_;
}

std::string Md5Stream::Hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (failed_ || EVP_DigestFinal_ex(context_->ctx.get(), digest, &length) != 1 || length != 16) {
        failed_ = true;
        return {};
    }
    failed_ = true;  // finished: a further Update needs a Restart
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(32);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

std::string FileMd5(const std::string& path) {
    if (path.empty()) return {};
    std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "rb"));
    if (!file) return {};
    Md5Stream digest;
    setvbuf(file.get(), nullptr, _IONBF, 0);  // reads go straight into the block
    std::unique_ptr<unsigned char[]> block(new unsigned char[kReadBlock]);
    for (;;) {
        size_t n = fread(block.get(), 1, kReadBlock, file.get());
        if (n > 0 && !digest.Update(block.get(), n)) return {};
        if (n < kReadBlock) break;
    }
    // A read error (a folder opened as a file, an I/O error) must not pass off the digest of
    // the bytes read so far as the file's.
    if (ferror(file.get())) return {};
    return digest.Hex();
}

std::string Md5FromUrl(const std::string& address) {
    size_t last = address.rfind('/');
    if (last == std::string::npos || last == 0) return {};
    size_t previous = address.rfind('/', last - 1);
    if (previous == std::string::npos) return {};
    return address.substr(previous + 1, last - previous - 1);
}

}  // namespace Utils
