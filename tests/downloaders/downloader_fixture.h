#pragma once
// The fixture the curl-based downloader tests share: a loopback server, a private folder with
// the package's target path in it, the event and pause recorders, and a downloader wired to
// them.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "download/curl_downloader.h"
#include "download/mt_curl_downloader.h"
#include "download/win_downloader.h"
#include "tests/downloaders/event_recorder.h"
#include "tests/downloaders/package_fixture.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_home.h"

inline const bool g_curlReady = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
inline constexpr int64_t kMiB = 1024 * 1024;

class DownloaderTest : public ::testing::Test {
protected:
    explicit DownloaderTest(const char* folder) : dir(testsupport::MakeTempDir(folder)) {}

    testsupport::HttpTestServer server;
    std::filesystem::path dir;
    std::filesystem::path target = dir / "__Package_Scrivex.exe";
    EventRecorder events;
    PauseLog pauses;

    // Logs the downloader's pauses instead of waiting them out, and lets the recorder restart
    // it on DL_CODE_RETRY.
    template <typename Downloader>
    std::unique_ptr<Downloader> Wire(std::unique_ptr<Downloader> downloader) {
        downloader->SetSleepFunction(pauses.Function());
        events.downloader = downloader.get();
        return downloader;
    }

    // The GET requests for the package itself, in the order the server saw them.
    static std::vector<testsupport::RecordedRequest> PackageGetsOf(const testsupport::HttpTestServer& from) {
        std::vector<testsupport::RecordedRequest> gets;
        for (auto& r : from.Requests())
            if (r.method == "GET" && r.path.rfind(kPackagePathPrefix, 0) == 0) gets.push_back(r);
        return gets;
    }
    std::vector<testsupport::RecordedRequest> PackageGets() { return PackageGetsOf(server); }
};

// The three download types, for tables that run each case with every type.
enum class Kind { SingleStream, MultiPart, System };
inline constexpr Kind kKinds[] = {Kind::SingleStream, Kind::MultiPart, Kind::System};

inline const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::SingleStream:
            return "type 1";
        case Kind::MultiPart:
            return "type 3";
        case Kind::System:
            return "type 2";
    }
    return "?";
}

// A downloader of the type into the target, reporting to `caseEvents` (which restarts it on
// DL_CODE_RETRY) and pausing through `casePauses`; with the stall time when one is given; the
// single-stream client's own failure reasons go to `reasonSink` when one is given.
inline std::unique_ptr<CDownloader> MakeDownloader(
    Kind kind, const std::wstring& address, const std::filesystem::path& target, EventRecorder& caseEvents,
    PauseLog& casePauses, std::chrono::milliseconds stall = std::chrono::milliseconds(0),
    std::function<void(const std::wstring&)> reasonSink = nullptr) {
    auto wire = [&](auto downloader) -> std::unique_ptr<CDownloader> {
        downloader->SetSleepFunction(casePauses.Function());
        if (stall.count() > 0) downloader->SetStallTime(stall);
        caseEvents.downloader = downloader.get();
        return downloader;
    };
    switch (kind) {
        case Kind::SingleStream: {
            auto single = std::make_unique<CCurlDownloader>(caseEvents.Callback(), address, target.wstring());
            if (reasonSink) single->Client().SetFailureReasonSink(std::move(reasonSink));
            return wire(std::move(single));
        }
        case Kind::MultiPart:
            return wire(
                std::make_unique<CMTCurlDownloader>(caseEvents.Callback(), address, target.wstring()));
        case Kind::System:
            return wire(std::make_unique<CWinDownloader>(caseEvents.Callback(), address, target.wstring()));
    }
    return nullptr;
}
