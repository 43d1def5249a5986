// download-bench: one measured run, printed as one line of key=value pairs.
//
//   download-bench download (single|multi|system) URL DESTINATION
//       Runs the downloader until its last event. e2e: Start() to DL_CODE_SUCCESS/FAIL;
//       transfer: Start() to the moment the package appears at the destination (every
//       downloader renames it into place once the transfer, or the join, is done), so
//       e2e - transfer is the verification; cpu and rss: this process at the end.
//   download-bench exec COMMAND [ARGS...]
//       Runs the command and prints its wall time, CPU time and peak memory.
#include <curl/curl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "download/curl_downloader.h"
#include "download/mt_curl_downloader.h"
#include "download/win_downloader.h"
#include "utils/md5.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}
double CpuSeconds(const rusage& usage) {
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
std::wstring Wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

int Download(const std::string& kind, const std::string& url, const std::string& destination) {
    std::mutex mutex;
    std::condition_variable ended;
    int32_t lastCode = 0;
    double lastValue = 0;
    CDownloader* self = nullptr;
    DownloadCallback callback = [&](int32_t code, double value, const std::wstring&) {
        if (code == DL_CODE_RETRY && self) {
            self->Start();
            return;
        }
        if (code != DL_CODE_SUCCESS && code != DL_CODE_FAIL) return;
        std::lock_guard<std::mutex> lock(mutex);
        lastCode = code;
        lastValue = value;
        ended.notify_all();
    };
    std::unique_ptr<CDownloader> downloader;
    if (kind == "single")
        downloader = std::make_unique<CCurlDownloader>(callback, Wide(url), Wide(destination));
    else if (kind == "multi")
        downloader = std::make_unique<CMTCurlDownloader>(callback, Wide(url), Wide(destination));
    else if (kind == "system")
        downloader = std::make_unique<CWinDownloader>(callback, Wide(url), Wide(destination));
    else
        return 2;
    self = downloader.get();

    const auto start = Clock::now();
    std::atomic<bool> done{false};
    double transfer = -1;
    std::thread watcher([&] {
        struct stat info;
        for (;;) {
            const bool last = done.load();  // one more look after the end: the rename may be the last step
            if (stat(destination.c_str(), &info) == 0) {
                transfer = Seconds(Clock::now() - start);
                return;
            }
            if (last) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    downloader->Start();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ended.wait(lock, [&] { return lastCode != 0; });
    }
    const double e2e = Seconds(Clock::now() - start);
    done.store(true);
    watcher.join();
    if (transfer > e2e) transfer = e2e;
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    downloader.reset();

    const std::string md5 = Utils::FileMd5(destination);
    printf("result=%d value=%g e2e=%.4f transfer=%.4f cpu=%.4f rss_kb=%ld md5sum=%s\n", lastCode, lastValue,
           e2e, transfer, CpuSeconds(usage), usage.ru_maxrss, md5.c_str());
    return lastCode == DL_CODE_SUCCESS ? 0 : 1;
}

int Exec(char** argv) {
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    rusage usage;
    if (wait4(child, &status, 0, &usage) != child) return 2;
    const double wall = Seconds(Clock::now() - start);
    const int rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    printf("rc=%d wall=%.4f cpu=%.4f rss_kb=%ld\n", rc, wall, CpuSeconds(usage), usage.ru_maxrss);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && strcmp(argv[1], "download") == 0) {
        curl_global_init(CURL_GLOBAL_ALL);
        const int rc = Download(argv[2], argv[3], argv[4]);
        curl_global_cleanup();
        return rc;
    }
    if (argc >= 3 && strcmp(argv[1], "exec") == 0) return Exec(argv + 2);
    fprintf(stderr,
            "usage: download-bench download (single|multi|system) URL DESTINATION\n"
            "       download-bench exec COMMAND [ARGS...]\n");
    return 2;
}
