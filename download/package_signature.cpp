/*
 * Checks a package against its publisher's Ed25519 signature. The signature is fetched from the
 * package's final address with ".sig" put before any query. The configured base64 key is decoded
 * to 32 raw bytes, and the package file is mapped read-only and verified in one OpenSSL call.
 * CheckPackageSignature runs these steps in order, checking the key first so a bad key fails
 * before any network request, and reports a SignatureCheck with a detail text.
 * CheckPublisherSignature turns that into an IntegrityResult for the downloaders, deletes a
 * refused package and sends the reason through the callback.
 */
#include "download/package_signature.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "config/installer_config.h"
#include "platform/curl_easy.h"
#include "utils/log.h"
#include "utils/text.h"

namespace {

// Ed25519 signatures are 64 bytes and raw public keys are 32. An answer or key of any other size
// is refused.
constexpr size_t kSignatureBytes = 64;
constexpr size_t kKeyBytes = 32;
// The write callback aborts a signature fetch whose answer grows past this many bytes.
constexpr size_t kSignatureAnswerLimit = 1024;
constexpr long kSignatureConnectSeconds = 60;

// Standard base64 (padding required, surrounding blanks ignored); false when malformed.
bool DecodeBase64(std::string text, std::string& bytes) {
    while (!text.empty() && isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    size_t start = 0;
    while (start < text.size() && isspace(static_cast<unsigned char>(text[start]))) ++start;
    text.erase(0, start);
    // Padding is required, so the trimmed length must be a multiple of four. A 44-character key
    // passes this test, but a 43-character one does not.
    if (text.empty() || text.size() % 4 != 0) return false;
    // EVP_DecodeBlock writes 3 bytes for each group of 4 characters.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
    const int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    // EVP_DecodeBlock returns -1 for input outside the base64 alphabet.
    if (written < 0) return false;
    // EVP_DecodeBlock counts the positions padding fills as output bytes, so each trailing '=' is
    // subtracted. A 32-byte key is 44 characters ending in one '=': 33 decoded bytes less 1 gives
    // 32.
    size_t padding = 0;
    if (text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    bytes.assign(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(written) - padding);
    return true;
}

// One block serves both libcurl callbacks, which share a single pointer: the bytes received so
// far, and the caller's stop.
struct SignatureAnswer {
    std::string bytes;
    const std::function<bool()>* stop;
};

size_t KeepSignatureBytes(char* data, size_t size, size_t count, void* answer) {
    auto* into = static_cast<SignatureAnswer*>(answer);
    // Returning 0 makes libcurl end the fetch with a write error, so the answer never grows past
    // the limit.
    if (into->bytes.size() + size * count > kSignatureAnswerLimit) return 0;  // no signature is this long
    into->bytes.append(data, size * count);
    return size * count;
}

// A non-zero return aborts the fetch once the caller's stop answers true. An empty stop never
// aborts it.
int StopFetching(void* answer, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const std::function<bool()>& stop = *static_cast<SignatureAnswer*>(answer)->stop;
    return (stop && stop()) ? 1 : 0;
}

// The signature's bytes; false with `detail` set when none could be fetched.
bool FetchSignature(const std::string& address, std::string& signature, std::string& detail,
                    const std::function<bool()>& stop) {
    const platform::CurlEasy easy = platform::NewCurlEasy();
    if (!easy) {
        detail = "no transfer handle";
        return false;
    }
    CURL* const handle = easy.get();
    SignatureAnswer answer{{}, &stop};
    int refused = 0;
    refused |= curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
    refused |= curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    refused |= curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    refused |= curl_easy_setopt(handle, CURLOPT_MAXREDIRS, platform::kMaxRedirects);
    // FAILONERROR makes an answer of 400 or more fail the transfer, so an error page is never
    // taken for signature bytes.
    refused |= curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    refused |= curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kSignatureConnectSeconds);
    // A few bytes: a server that has not sent them within the stall time never will.
    refused |=
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(platform::kTransferStallTime.count()));
    refused |= platform::RequireVerifiedPeer(handle, address);
    refused |= curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, KeepSignatureBytes);
    refused |= curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<void*>(&answer));
    refused |= curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    refused |= curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, StopFetching);
    refused |= curl_easy_setopt(handle, CURLOPT_XFERINFODATA, static_cast<void*>(&answer));
    if (refused != 0) {
        detail = "the request could not be set up";
        return false;
    }
    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) {
        long status = 0;
        // The status is read even after a failure. The detail names a certificate refusal first,
        // then an HTTP status of 400 or more, then libcurl's own error text.
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        const std::string certificate = platform::CertificateFailureText(handle, result);
        detail = !certificate.empty() ? certificate
                 : status >= 400      ? "answered " + std::to_string(status)
                                      : curl_easy_strerror(result);
        return false;
    }
    // Only exactly 64 bytes are accepted. For any other count, the detail reports the size that
    // came.
    if (answer.bytes.size() != kSignatureBytes) {
        detail = "answered " + std::to_string(answer.bytes.size()) + " bytes, not " +
                 std::to_string(kSignatureBytes);
        return false;
    }
    signature = std::move(answer.bytes);
    return true;
}

// The file's bytes, mapped read-only for the verification (Ed25519 reads them in one pass).
class MappedFile {
public:
    // Only a regular file is mapped. An empty file counts as readable without a mapping, since
    // mmap refuses a length of zero. When open, fstat or mmap fails, Readable() stays false.
    explicit MappedFile(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat info {};
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            size_ = static_cast<size_t>(info.st_size);
            if (size_ == 0) {
                readable_ = true;
            } else {
                void* data = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
                if (data != MAP_FAILED) {
                    data_ = data;
                    readable_ = true;
                }
            }
        }
        // The descriptor is closed at once, because a mapping stays valid after its descriptor is
        // closed.
        close(fd);
    }
    ~MappedFile() {
        if (data_) munmap(data_, size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool Readable() const { return readable_; }
    // With no mapping, as for an empty file, a non-null pointer to an empty literal is returned
    // and Size() is 0.
    const void* Data() const { return data_ ? data_ : ""; }
    size_t Size() const { return size_; }

private:
    void* data_ = nullptr;
    size_t size_ = 0;
    bool readable_ = false;
};

}  // namespace

// "a/b.pkg?x=1" gives "a/b.pkg.sig?x=1". An address with no "?" or "#" just gets ".sig" on its
// end.
std::string SignatureAddress(const std::string& finalAddress) {
    const size_t query = finalAddress.find_first_of("?#");
    if (query == std::string::npos) return finalAddress + ".sig";
    return finalAddress.substr(0, query) + ".sig" + finalAddress.substr(query);
}

// A key that fails to decode returns BadKey before the signature is looked at. A signature of the
// wrong size returns Missing without reaching OpenSSL. Ed25519 uses no separate digest, so the
// init gets null for it and the whole message goes through one EVP_DigestVerify call.
SignatureCheck VerifyPackageBytes(const std::string& publicKeyBase64, const void* data, size_t size,
                                  const std::string& signature) {
    std::string key;
    if (!DecodeBase64(publicKeyBase64, key) || key.size() != kKeyBytes) return SignatureCheck::BadKey;
    if (signature.size() != kSignatureBytes) return SignatureCheck::Missing;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(key.data()), key.size()),
        &EVP_PKEY_free);
    if (!publicKey) return SignatureCheck::BadKey;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1)
        return SignatureCheck::Invalid;
    const int verified =
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), static_cast<const unsigned char*>(data), size);
    // EVP_DigestVerify returns 1 only for a good signature. Both 0 and negative errors count as
    // Invalid.
    return verified == 1 ? SignatureCheck::Verified : SignatureCheck::Invalid;
}

SignatureCheck CheckPackageSignature(const std::string& publicKeyBase64, const std::string& finalAddress,
                                     const std::string& packagePath, std::string& detail,
                                     const std::function<bool()>& stop) {
    // Cleared so that a Verified result carries no earlier text.
    detail.clear();
    std::string key;
    // The key is checked before anything is fetched, so a misconfigured key fails without network
    // traffic.
    if (!DecodeBase64(publicKeyBase64, key) || key.size() != kKeyBytes) {
        detail = "the publisher key is not base64 of 32 bytes";
        return SignatureCheck::BadKey;
    }
    std::string signature;
    // FetchSignature has already set the detail, whatever the reason the fetch failed.
    if (!FetchSignature(SignatureAddress(finalAddress), signature, detail, stop))
        return SignatureCheck::Missing;
    const MappedFile package(packagePath);
    if (!package.Readable()) {
        detail = "the package file cannot be read";
        return SignatureCheck::Unreadable;
    }
    const SignatureCheck check =
        VerifyPackageBytes(publicKeyBase64, package.Data(), package.Size(), signature);
    if (check == SignatureCheck::Invalid) detail = "it does not match the publisher key";
    return check;
}

IntegrityResult CheckPublisherSignature(const std::string& finalAddress, const std::wstring& destinationPath,
                                        const DownloadCallback& callback, const std::function<bool()>& stop,
                                        DownloadFailure* failure) {
    const std::wstring& key = Config().PackagePublicKey;
    // With no publisher key the signature rule does not apply, and the MD5 rule's result stands.
    if (key.empty()) return IntegrityResult::Accepted;
    const std::string path = Utils::ToNarrow(destinationPath, Utils::kCodePageAnsi);
    std::string detail;
    const SignatureCheck check =
        CheckPackageSignature(Utils::ToNarrow(key, Utils::kCodePageUtf8), finalAddress, path, detail, stop);
    if (check == SignatureCheck::Verified) {
        UTILS_LOG("package signature verified: %s\n", SignatureAddress(finalAddress).c_str());
        return IntegrityResult::Accepted;
    }
    UTILS_LOG("package signature %s: %s\n", check == SignatureCheck::Missing ? "missing" : "refused",
              detail.c_str());
    // A package its publisher did not sign must never be run: it goes now.
    remove(path.c_str());
    const char* what =
        check == SignatureCheck::Missing ? "package signature missing: " : "package signature refused: ";
    if (failure) *failure = {DownloadFailureKind::kSignature, what + detail};
    callback(DL_CODE_REASON, 0.0, Utils::ToWide(what + detail, Utils::kCodePageUtf8));
    // Every refusal, including a missing signature or an unreadable file, returns Mismatch. The
    // caller then takes the retry-or-fail path rather than the permanent Unverified one.
    return IntegrityResult::Mismatch;
}
