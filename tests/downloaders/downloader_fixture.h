#pragma once
// The fixture the curl-based downloader tests share: a loopback server, a private folder with
// the package's target path in it, the event and pause recorders, and a downloader wired to
// them.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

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
