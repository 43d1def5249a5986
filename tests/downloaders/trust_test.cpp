// All three downloaders against https servers: a certificate the installer cannot trust fails
// the download with a reason naming the host, and a trusted one downloads as over http.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "download/curl_downloader.h"
#include "download/mt_curl_downloader.h"
#include "download/win_downloader.h"
#include "platform/curl_easy.h"
#include "tests/downloaders/downloader_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_certificates.h"

namespace fs = std::filesystem;
using testsupport::GeneratedBytes;
using testsupport::HttpTestServer;
using testsupport::TlsIdentity;

namespace {

constexpr int64_t kSize = 2 * kMiB;

enum class Kind { SingleStream, MultiPart, System };

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::SingleStream: return "single-stream";
        case Kind::MultiPart: return "multi-part";
        case Kind::System: return "system";
    }
    return "?";
}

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
        auto wire = [&](auto downloader) -> std::unique_ptr<CDownloader> {
            downloader->SetSleepFunction(pauses.Function());
            caseEvents.downloader = downloader.get();
            return downloader;
        };
        switch (kind) {
            case Kind::SingleStream: {
                auto d = std::make_unique<CCurlDownloader>(caseEvents.Callback(), address, target.wstring());
                d->Client().SetFailureReasonSink([&reasons](const std::wstring& r) { reasons.push_back(r); });
                return wire(std::move(d));
            }
            case Kind::MultiPart:
                return wire(std::make_unique<CMTCurlDownloader>(caseEvents.Callback(), address, target.wstring()));
            case Kind::System:
                return wire(std::make_unique<CWinDownloader>(caseEvents.Callback(), address, target.wstring()));
        }
        return nullptr;
    }

    // Every reason the download gave: DL_CODE_REASON texts and the client's reasons.
    static std::vector<std::wstring> Reasons(const EventRecorder& caseEvents, std::vector<std::wstring> reasons) {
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
        {"self-signed", &certificates.selfSigned, L"certificate of 127.0.0.1 refused: self-signed certificate"},
        {"wrong host", &certificates.wrongHost,
         L"certificate of 127.0.0.1 refused: the certificate does not name this host"},
    };
    for (const Kind kind : {Kind::SingleStream, Kind::MultiPart, Kind::System}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(KindName(kind)) + ", " + c.name);
            HttpTestServer tls(*c.identity);
            EventRecorder caseEvents;
            std::vector<std::wstring> reasons;
            auto downloader = Make(kind, ServePackage(tls, kSize), caseEvents, reasons);
            downloader->Start();
            ASSERT_TRUE(caseEvents.WaitForEnd());
            downloader.reset();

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

TEST_F(Trust, TrustedCertificateDownloadsEveryType) {
    for (const Kind kind : {Kind::SingleStream, Kind::MultiPart, Kind::System}) {
        SCOPED_TRACE(KindName(kind));
        HttpTestServer tls(testsupport::Certificates().loopback);
        EventRecorder caseEvents;
        std::vector<std::wstring> reasons;
        auto downloader = Make(kind, ServePackage(tls, kSize), caseEvents, reasons);
        downloader->Start();
        ASSERT_TRUE(caseEvents.WaitForEnd());
        downloader.reset();
        ASSERT_FALSE(caseEvents.Outcomes().empty());
        EXPECT_EQ(caseEvents.Outcomes().back().code, DL_CODE_SUCCESS);
        EXPECT_EQ(testsupport::ReadFile(target), GeneratedBytes(0, kSize));
        fs::remove(target);
    }
}

}  // namespace
