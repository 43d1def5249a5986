/*
 * Creates, reads and uses the publisher's Ed25519 key through OpenSSL, and writes files in one
 * step. GenerateKey writes a fresh key to a new PEM file that only its owner can read.
 * PublicKeyBase64 and SignFile each read the key again through ReadPrivateKey, and SignFile maps
 * the whole package with MappedInput because Ed25519 signs all the bytes in a single call.
 * WriteSignatureFile chains SignFile with ReplaceFile, which puts the finished file in place by
 * rename. Each function reports failure as false with a message in `error`.
 */
#include "tools/scrivex-publish/publish_keys.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace publish {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Takes the earliest queued OpenSSL error and clears the rest, so a later failure does not report
// a stale one; with an empty queue the caller's message stands alone.
std::string OpenSslError(const std::string& what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return what;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return what + " (" + text + ")";
}

// The Ed25519 private key in the PEM file; null with `error` set otherwise.
Key ReadPrivateKey(const std::string& keyPath, std::string& error) {
    Key key(nullptr, &EVP_PKEY_free);
    // The "e" mode flag sets close-on-exec (a glibc extension), like O_CLOEXEC on the other opens.
    FILE* file = fopen(keyPath.c_str(), "re");
    if (!file) {
        error = "cannot open " + keyPath + ": " + strerror(errno);
        return key;
    }
    key.reset(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
    fclose(file);
    if (!key) {
        error = OpenSslError(keyPath + " holds no private key in PEM form");
    } else if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        error = keyPath + " is not an Ed25519 key";
        key.reset();
    }
    return key;
}

// A file's bytes mapped read-only (a package is signed in one pass over its bytes).
class MappedInput {
public:
    explicit MappedInput(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error_ = "cannot open " + path + ": " + strerror(errno);
            return;
        }
        struct stat info {};
        // Directories, pipes and devices are refused because the mapping below needs a fixed size
        // from st_size.
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            error_ = path + " is not a regular file";
        } else if (info.st_size > 0) {
            size_ = static_cast<size_t>(info.st_size);
            void* data = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (data == MAP_FAILED)
                error_ = "cannot read " + path + ": " + strerror(errno);
            else
                data_ = data;
        }
        // The mapping stays valid after its descriptor is closed.
        close(fd);
    }
    ~MappedInput() {
        if (data_) munmap(data_, size_);
    }
    MappedInput(const MappedInput&) = delete;
    MappedInput& operator=(const MappedInput&) = delete;

    const std::string& Error() const { return error_; }
    const unsigned char* Data() const {
        // For an empty file a pointer to an empty literal is returned, so the signer gets a
        // non-null pointer with size 0.
        return data_ ? static_cast<const unsigned char*>(data_) : reinterpret_cast<const unsigned char*>("");
    }
    size_t Size() const { return size_; }

private:
    void* data_ = nullptr;
    size_t size_ = 0;
    std::string error_;
};

}  // namespace

bool GenerateKey(const std::string& path, std::string& error) {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    if (!key) {
        error = OpenSslError("no key could be generated");
        return false;
    }
    // O_EXCL makes creation fail when anything, even a dangling link, is at the path; 0600 leaves
    // the key readable by its owner only.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno == EEXIST ? path + " exists; a key is never overwritten"
                                : "cannot create " + path + ": " + strerror(errno);
        return false;
    }
    FILE* file = fdopen(fd, "w");
    if (!file) {
        close(fd);
        // The file was created empty by this call, so removing it leaves nothing behind.
        unlink(path.c_str());
        error = "cannot write " + path;
        return false;
    }
    // The null cipher arguments write the key unencrypted.
    const bool written = PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose is checked too, because buffered PEM text reaches the file only when it is flushed.
    const bool closed = fclose(file) == 0;
    if (!written || !closed) {
        unlink(path.c_str());
        error = OpenSslError("cannot write " + path);
        return false;
    }
    return true;
}

bool PublicKeyBase64(const std::string& keyPath, std::string& base64, std::string& error) {
    const Key key = ReadPrivateKey(keyPath, error);
    if (!key) return false;
    // An Ed25519 public key is 32 bytes; any other length is treated as a failure.
    unsigned char raw[32];
    size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key.get(), raw, &length) != 1 || length != sizeof raw) {
        error = OpenSslError("no public key in " + keyPath);
        return false;
    }
    // 32 raw bytes encode to 44 base64 characters (11 groups of 4) plus a terminating NUL, which
    // fits in 64.
    unsigned char text[64];
    const int written = EVP_EncodeBlock(text, raw, static_cast<int>(length));
    base64.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(written));
    return true;
}

bool SignFile(const std::string& keyPath, const std::string& path, std::string& signature,
              std::string& error) {
    const Key key = ReadPrivateKey(keyPath, error);
    if (!key) return false;
    const MappedInput input(path);
    if (!input.Error().empty()) {
        error = input.Error();
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char bytes[kSignatureBytes];
    size_t length = sizeof bytes;
    // No digest is given: Ed25519 signs the message itself in one EVP_DigestSign call, so the
    // whole file must be at hand rather than streamed.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), bytes, &length, input.Data(), input.Size()) != 1 ||
        length != kSignatureBytes) {
        error = OpenSslError("cannot sign " + path);
        return false;
    }
    signature.assign(reinterpret_cast<const char*>(bytes), length);
    return true;
}

bool WriteSignatureFile(const std::string& keyPath, const std::string& path, std::string& error) {
    std::string signature;
    // The signature file is touched only after signing has succeeded.
    return SignFile(keyPath, path, signature, error) && ReplaceFile(path + ".sig", signature, error);
}

bool ReplaceFile(const std::string& path, const std::string& bytes, std::string& error) {
    const std::string temporary = path + ".new";
    // O_TRUNC reuses a ".new" file left behind by an earlier failed run.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot create " + temporary + ": " + strerror(errno);
        return false;
    }
    size_t done = 0;
    // write may store fewer bytes than asked, so the loop resumes at `done`; EINTR retries, and an
    // error or a zero-byte write ends the loop and fails the check below.
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // fsync before rename puts the bytes on disk before the name points at them.
    const bool synced = done == bytes.size() && fsync(fd) == 0;
    // errno is saved before close, which may change it; a failed write or fsync reports the saved
    // value, a failed rename its own errno.
    const int saved = errno;
    close(fd);
    if (!synced || rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + strerror(synced ? errno : saved);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace publish
