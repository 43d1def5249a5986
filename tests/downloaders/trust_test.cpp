// All three downloaders against https servers: a certificate the installer cannot trust fails
// the download with a reason naming the host, and a trusted one downloads as over http.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/installer_config.h"
#include "download/curl_downloader.h"
#include "download/mt_curl_downloader.h"
#include "download/package_signature.h"
#include "download/win_downloader.h"
#include "platform/curl_easy.h"
#include "tests/downloaders/downloader_fixture.h"
#include "tests/support/config_guard.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_certificates.h"

namespace fs = std::filesystem;
using testsupport::GeneratedBytes;
using testsupport::HttpTestServer;
using testsupport::TlsIdentity;

namespace {

constexpr int64_t kSize = 2 * kMiB;

class Trust : public DownloaderTest {
protected:
    Trust() : DownloaderTest("trust") {}

    // The test authority is what https requests trust, as the system store is in production.
    testsupport::ScopedEnv trustTestAuthority{platform::kCaFileVariable,
                                              testsupport::Certificates().authority.string()};

    // A downloader of the kind reporting to the case's recorder; the single-stream client's
    // failure reasons go to `reasons`, as the installer hands them to its failure report.
    std::unique_ptr<CDownloader> Make(Kind kind, const std::wstring& address, EventRecorder& caseEvents,
                                      std::vector<std::wstring>& reasons) {
        return MakeDownloader(kind, address, target, caseEvents, pauses, std::chrono::milliseconds(0),
                              [&reasons](const std::wstring& r) { reasons.push_back(r); });
    }

    // One download of the kind from the address, started and waited for until it ends; the
    // downloader is gone on return. False when it never ended.
    bool Download(Kind kind, const std::wstring& address, EventRecorder& caseEvents,
                  std::vector<std::wstring>& reasons) {
        auto downloader = Make(kind, address, caseEvents, reasons);
        downloader->Start();
        return caseEvents.WaitForEnd();
    }

    // Every reason the download gave: DL_CODE_REASON texts and the client's reasons.
    static std::vector<std::wstring> Reasons(const EventRecorder& caseEvents,
                                             std::vector<std::wstring> reasons) {
        for (const DownloadEvent& e : caseEvents.Outcomes())
            if (e.code == DL_CODE_REASON) reasons.push_back(e.text);
        return reasons;
    }
};

TEST_F(Trust, UntrustedCertificateFailsEveryDownloadTypeWithItsReason) {
    struct Case {
        const char* name;
        const TlsIdentity* identity;
        std::wstring reason;
    };
    const testsupport::TestCertificates& certificates = testsupport::Certificates();
    const Case cases[] = {
        {"self-signed", &certificates.selfSigned,
         L"certificate of 127.0.0.1 refused: self-signed certificate"},
        {"wrong host", &certificates.wrongHost,
         L"certificate of 127.0.0.1 refused: the certificate does not name this host"},
    };
    for (const Kind kind : {Kind::SingleStream, Kind::MultiPart, Kind::System}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(KindName(kind)) + ", " + c.name);
            HttpTestServer tls(*c.identity);
            EventRecorder caseEvents;
            std::vector<std::wstring> reasons;
            ASSERT_TRUE(Download(kind, ServePackage(tls, kSize), caseEvents, reasons));

            const std::vector<DownloadEvent> outcomes = caseEvents.Outcomes();
            ASSERT_FALSE(outcomes.empty());
            EXPECT_EQ(outcomes.back().code, DL_CODE_FAIL);
            EXPECT_FALSE(fs::exists(target));
            // Not one request got past the handshake: nothing was asked without the check.
            EXPECT_TRUE(tls.Requests().empty());
            const std::vector<std::wstring> all = Reasons(caseEvents, reasons);
            std::string seen;
            for (const std::wstring& r : all) seen += " [" + std::string(r.begin(), r.end()) + "]";
            EXPECT_NE(std::find(all.begin(), all.end(), c.reason), all.end()) << seen;
        }
    }
}

// An https address stays https: a redirect to plain http is not followed, by any download type.
TEST_F(Trust, HttpsRedirectToPlainHttpIsNotFollowed) {
    for (const Kind kind : {Kind::SingleStream, Kind::MultiPart, Kind::System}) {
        SCOPED_TRACE(KindName(kind));
        HttpTestServer tls(testsupport::Certificates().loopback);
        HttpTestServer plain;
        const std::wstring plainAddress = ServePackage(plain, kSize);
        tls.Redirect("/software/430", std::string(plainAddress.begin(), plainAddress.end()));
        EventRecorder caseEvents;
        std::vector<std::wstring> reasons;
        ASSERT_TRUE(Download(kind, Wide(tls.Url("/software/430")), caseEvents, reasons));
        ASSERT_FALSE(caseEvents.Outcomes().empty());
        EXPECT_EQ(caseEvents.Outcomes().back().code, DL_CODE_FAIL);
        EXPECT_FALSE(fs::exists(target));
        EXPECT_TRUE(plain.Requests().empty());
        EXPECT_FALSE(tls.Requests().empty());
    }
}

TEST_F(Trust, TrustedCertificateDownloadsEveryType) {
    for (const Kind kind : {Kind::SingleStream, Kind::MultiPart, Kind::System}) {
        SCOPED_TRACE(KindName(kind));
        HttpTestServer tls(testsupport::Certificates().loopback);
        EventRecorder caseEvents;
        std::vector<std::wstring> reasons;
        ASSERT_TRUE(Download(kind, ServePackage(tls, kSize), caseEvents, reasons));
        ASSERT_FALSE(caseEvents.Outcomes().empty());
        EXPECT_EQ(caseEvents.Outcomes().back().code, DL_CODE_SUCCESS);
        EXPECT_EQ(testsupport::ReadFile(target), GeneratedBytes(0, kSize));
        fs::remove(target);
    }
}

// A publisher's key pair made for the test: the public key as the installer is configured with
// it, and detached signatures made with the private key.
class TestPublisher {
public:
    TestPublisher() {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY* made = nullptr;
        if (context && EVP_PKEY_keygen_init(context) == 1) EVP_PKEY_keygen(context, &made);
        EVP_PKEY_CTX_free(context);
        key_.reset(made);
    }
    std::string PublicKeyBase64() const {
        unsigned char raw[32];
        size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_.get(), raw, &length);
        unsigned char text[64] = {};
        const int written = EVP_EncodeBlock(text, raw, static_cast<int>(length));
        return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(written));
    }
    std::string Sign(const std::string& bytes) const {
        std::string signature(64, '\0');
        size_t length = signature.size();
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_.get());
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        EVP_MD_CTX_free(context);
        signature.resize(length);
        return signature;
    }

private:
    struct Free {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };
    std::unique_ptr<EVP_PKEY, Free> key_;
};

TEST(PackageSignature, VerifiesOnlyTheSignedBytesWithAWellFormedKey) {
    const TestPublisher publisher, other;
    const std::string bytes = "the package";
    const std::string signature = publisher.Sign(bytes);
    struct Case {
        const char* name;
        std::string key;
        std::string data;
        std::string signature;
        SignatureCheck expected;
    };
    const Case cases[] = {
        {"signed bytes", publisher.PublicKeyBase64(), bytes, signature, SignatureCheck::Verified},
        {"key with blanks around", " " + publisher.PublicKeyBase64() + "\n", bytes, signature,
         SignatureCheck::Verified},
        {"one byte changed", publisher.PublicKeyBase64(), "the packagE", signature, SignatureCheck::Invalid},
        {"another publisher's key", other.PublicKeyBase64(), bytes, signature, SignatureCheck::Invalid},
        {"signature cut short", publisher.PublicKeyBase64(), bytes, signature.substr(0, 63),
         SignatureCheck::Missing},
        {"key not base64", "not a key!", bytes, signature, SignatureCheck::BadKey},
        {"key of 24 bytes", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", bytes, signature, SignatureCheck::BadKey},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VerifyPackageBytes(c.key, c.data.data(), c.data.size(), c.signature), c.expected) << c.name;
}

// The signature rule on all three downloaders, over https: a tampered package that carries its
// own correct MD5 in the address is refused and deleted when a key is set; a good signature
// downloads; without a key nothing is fetched and the package downloads as before.
TEST_F(Trust, PublisherSignatureDecidesWhetherThePackageIsKept) {
    const TestPublisher publisher;
    const std::string genuine = GeneratedBytes(0, kSize);
    std::string tampered = genuine;
    tampered[kSize / 2] ^= 0x5A;
    enum class Sig { Good, None, Wrong };
    struct Case {
        const char* name;
        bool keySet;
        const std::string* served;
        Sig sig;
        int32_t outcome;
        std::wstring reasonStart;  // of the last DL_CODE_REASON; empty: none expected
        bool noDigest = false;     // the package's address carries no MD5: only the signature vouches
    };
    const Case cases[] = {
        {"signed, key set", true, &genuine, Sig::Good, DL_CODE_SUCCESS, L""},
        {"tampered with its own MD5, key set", true, &tampered, Sig::Good, DL_CODE_FAIL,
         L"package signature refused: it does not match the publisher key"},
        {"signed by someone else, key set", true, &genuine, Sig::Wrong, DL_CODE_FAIL,
         L"package signature refused: it does not match the publisher key"},
        {"no signature, key set", true, &genuine, Sig::None, DL_CODE_FAIL,
         L"package signature missing: answered 404"},
        {"no signature, no key", false, &genuine, Sig::None, DL_CODE_SUCCESS, L""},
        // With a key, its verified signature suffices for an address without an MD5.
        {"signed, no MD5 in the address, key set", true, &genuine, Sig::Good, DL_CODE_SUCCESS, L"", true},
        {"signed by someone else, no MD5 in the address, key set", true, &genuine, Sig::Wrong, DL_CODE_FAIL,
         L"package signature refused: it does not match the publisher key", true},
    };
    testsupport::ConfigGuard config;
    for (const Kind kind : {Kind::SingleStream, Kind::MultiPart, Kind::System}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(KindName(kind)) + ", " + c.name);
            Config().PackagePublicKey = c.keySet ? Wide(publisher.PublicKeyBase64()) : L"";
            HttpTestServer tls(testsupport::Certificates().loopback);
            const std::string packagePath =
                c.noDigest ? std::string("/pkg/plain/pkg.exe") : "/pkg/" + Md5Hex(*c.served) + "/pkg.exe";
            tls.ServeFile(packagePath, testsupport::ServedFile{.body = *c.served});
            tls.RedirectChain("/software/430", 2, packagePath);
            if (c.sig == Sig::Good) tls.ServeFile(packagePath + ".sig", {.body = publisher.Sign(genuine)});
            if (c.sig == Sig::Wrong)
                tls.ServeFile(packagePath + ".sig", {.body = TestPublisher().Sign(genuine)});
            EventRecorder caseEvents;
            std::vector<std::wstring> reasons;
            ASSERT_TRUE(Download(kind, Wide(tls.Url("/software/430")), caseEvents, reasons));

            const std::vector<DownloadEvent> outcomes = caseEvents.Outcomes();
            ASSERT_FALSE(outcomes.empty());
            EXPECT_EQ(outcomes.back().code, c.outcome);
            std::wstring lastReason;
            for (const DownloadEvent& e : outcomes)
                if (e.code == DL_CODE_REASON) lastReason = e.text;
            if (c.outcome == DL_CODE_SUCCESS) {
                EXPECT_EQ(testsupport::ReadFile(target), genuine);
                // Without an MD5 in its address only the missing-reference notice is sent.
                EXPECT_EQ(lastReason.empty(), !c.noDigest);
            } else {
                EXPECT_FALSE(fs::exists(target));
                EXPECT_EQ(lastReason.rfind(c.reasonStart, 0), 0u)
                    << std::string(lastReason.begin(), lastReason.end());
                // The failure's own reason says the same.
                EXPECT_EQ(caseEvents.FailureReason(), std::string(lastReason.begin(), lastReason.end()));
            }
            EXPECT_EQ(tls.RequestsFor(packagePath + ".sig").empty(), !c.keySet);
            fs::remove(target);
        }
    }
}

// A signed object-storage or CDN link: the final address carries a query string, and its
// signature lies at the path followed by ".sig" with the same query (the storage checks it).
TEST(PackageSignature, SignatureAddressIsThePathWithSigAndTheQueryKept) {
    const struct {
        const char* address;
        const char* expected;
    } cases[] = {
        {"http://h/0123/pkg.exe", "http://h/0123/pkg.exe.sig"},
        {"https://h/0123/pkg.exe?expires=1&sig=ab%2F", "https://h/0123/pkg.exe.sig?expires=1&sig=ab%2F"},
        {"http://h/0123/pkg.exe?", "http://h/0123/pkg.exe.sig?"},
        {"http://h/0123/pkg.exe#part", "http://h/0123/pkg.exe.sig#part"},
        {"http://h/0123/pkg.exe?a=b#c?d", "http://h/0123/pkg.exe.sig?a=b#c?d"},
    };
    for (const auto& c : cases) EXPECT_EQ(SignatureAddress(c.address), c.expected) << c.address;
}

TEST_F(Trust, SignatureOfAnAddressWithAQueryIsFetchedWithTheQuery) {
    const TestPublisher publisher;
    const std::string genuine = GeneratedBytes(3, kSize);
    testsupport::ConfigGuard config;
    Config().PackagePublicKey = Wide(publisher.PublicKeyBase64());
    for (const Kind kind : {Kind::SingleStream, Kind::MultiPart, Kind::System}) {
        SCOPED_TRACE(KindName(kind));
        HttpTestServer tls(testsupport::Certificates().loopback);
        const std::string packagePath = "/pkg/" + Md5Hex(genuine) + "/pkg.exe";
        tls.ServeFile(packagePath, testsupport::ServedFile{.body = genuine});
        tls.RedirectChain("/software/430", 2, packagePath + "?expires=1&token=ab%2Fcd");
        // Like signed storage links: without the query's token the storage answers 403.
        const std::string signature = publisher.Sign(genuine);
        tls.Handle(packagePath + ".sig", [&](const httplib::Request& request, httplib::Response& response) {
            if (request.get_param_value("token") == "ab/cd" && request.get_param_value("expires") == "1")
                response.set_content(signature, "application/octet-stream");
            else
                response.status = 403;
        });
        EventRecorder caseEvents;
        std::vector<std::wstring> reasons;
        ASSERT_TRUE(Download(kind, Wide(tls.Url("/software/430")), caseEvents, reasons));
        ASSERT_FALSE(caseEvents.Outcomes().empty());
        EXPECT_EQ(caseEvents.Outcomes().back().code, DL_CODE_SUCCESS) << caseEvents.FailureReason();
        EXPECT_EQ(testsupport::ReadFile(target), genuine);
        EXPECT_EQ(tls.RequestsFor(packagePath + ".sig").size(), 1u);
        fs::remove(target);
    }
}

}  // namespace
