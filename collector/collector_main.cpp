// scrivex-collector: receives the installer's analytics batches (POST /sa) and stores every
// record once in SQLite or PostgreSQL. Prints its base address ("http://HOST:PORT") as the first
// line on standard output once it listens; runs until SIGTERM or SIGINT, then finishes the
// requests in flight, commits what they brought and exits 0.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "collector/batch_writer.h"
#include "collector/collector_service.h"
#include "collector/event_store.h"
#include "collector/http_loop.h"

namespace {

// Printed to standard output by --help, and to standard error after the problem by Usage; the
// defaults it names are the ones Options and ServiceOptions start with (1048576 is 1024 * 1024,
// 8388608 is 8 * 1024 * 1024).
constexpr const char* kUsage =
    "usage: scrivex-collector [--listen HOST:PORT] [--database URL] [options]\n"
    "\n"
    "Receives the installer's analytics batches (POST /sa?project=NAME, the form body\n"
    "data_list=...&gzip=1|0) and stores each record once. GET /healthz answers 200 while\n"
    "the store answers. The first line on standard output is the base address once listening.\n"
    "\n"
    "  --listen HOST:PORT     address to listen on (default 127.0.0.1:8106; port 0 picks one)\n"
    "  --database URL         sqlite:PATH (default sqlite:events.db) or postgresql://...\n"
    "  --max-body BYTES       largest request body taken (default 1048576; more: 413)\n"
    "  --max-batch BYTES      largest decoded batch text (default 8388608; more: 413)\n"
    "  --threads N            event-loop threads that read and check requests (default: one\n"
    "                         per processor)\n"
    "  --read-timeout SECONDS a sender silent this long is cut off (default 10)\n"
    "  --sync full|normal     SQLite: fsync every commit (full, default) or leave it to the\n"
    "                         system (normal: a power loss may lose the last commits)\n"
    "  --help, --version\n";

// Every field keeps its default unless a command-line option sets it; a later option of the same
// name overrides an earlier one.
struct Options {
    std::string host = "127.0.0.1";
    int port = 8106;
    std::string database = "sqlite:events.db";
    collector::ServiceOptions service;
    // hardware_concurrency may return 0 when it cannot tell, so the value is clamped to 1..64: 0
    // gives 1, 128 gives 64; --threads itself may still ask for up to 4096.
    int threads = static_cast<int>(std::max(1u, std::min(64u, std::thread::hardware_concurrency())));
    int readTimeout = 10;
    bool fullSync = true;
};

// Exit status 2 marks a bad command line, apart from the 1 that main returns when the store or the
// listening socket fails.
[[noreturn]] void Usage(const std::string& problem) {
    std::fprintf(stderr, "scrivex-collector: %s\n%s", problem.c_str(), kUsage);
    std::exit(2);
}

// errno is cleared first because strtoll only sets it on overflow; end == text catches text
// without digits, and *end catches trailing characters, so "10x" is refused, as is "70000" for a
// port (above 65535).
long long Number(const std::string& name, const char* text, long long low, long long high) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno || end == text || *end || value < low || value > high)
        Usage(name + " takes a number from " + std::to_string(low) + " to " + std::to_string(high));
    return value;
}

// rfind splits at the last colon, so "[::1]:8106" gives host "[::1]", then "::1" without brackets;
// colon == 0 refuses ":8106" with no host, while port 0 is allowed and lets the system pick one.
void ParseListen(const std::string& text, Options& o) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) Usage("--listen takes HOST:PORT");
    o.host = text.substr(0, colon);
    if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']')
        o.host = o.host.substr(1, o.host.size() - 2);
    o.port = static_cast<int>(Number("--listen's port", text.c_str() + colon + 1, 0, 65535));
}

// Every name other than --help and --version consumes the next argument as its value, even an
// unknown name; --help and --version exit at once wherever they appear.
Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (name == "--version") {
            std::printf("scrivex-collector %s\n", SCRIVEX_VERSION);
            std::exit(0);
        }
        if (i + 1 >= argc) Usage("missing value for " + name);
        const char* value = argv[++i];
        if (name == "--listen")
            ParseListen(value, o);
        else if (name == "--database")
            o.database = value;
        else if (name == "--max-body")
            o.service.maxBodyBytes = Number(name, value, 1024, 1LL << 30);
        else if (name == "--max-batch")
            o.service.maxBatchBytes = Number(name, value, 1024, 1LL << 31);
        else if (name == "--threads")
            o.threads = static_cast<int>(Number(name, value, 1, 4096));
        else if (name == "--read-timeout")
            o.readTimeout = static_cast<int>(Number(name, value, 1, 3600));
        else if (name == "--sync" && (std::strcmp(value, "full") == 0 || std::strcmp(value, "normal") == 0))
            o.fullSync = std::strcmp(value, "full") == 0;
        else
            Usage("unknown option " + name + " " + value);
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = ParseOptions(argc, argv);
    // SIGTERM and SIGINT are taken by sigwait below; every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // The mask is set before the writer's and the loop's threads exist, so they inherit it and the
    // two signals stay pending for sigwait instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A write to a peer that has closed its connection then fails with an error instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);

    std::string error;
    collector::StoreOptions storeOptions;
    storeOptions.fullSync = o.fullSync;
    auto store = collector::OpenStore(o.database, storeOptions, error);
    if (!store) {
        std::fprintf(stderr, "scrivex-collector: %s\n", error.c_str());
        return 1;
    }
    collector::ServiceOptions service = o.service;
    // Asked before the store is moved into the writer; the writer owns it from here and closes it
    // when destroyed.
    service.packBatches = store->KeepsPackedBatches();
    collector::BatchWriter writer(std::move(store), collector::WriterLimits());

    collector::HttpLoopOptions loopOptions;
    loopOptions.threads = o.threads;
    loopOptions.maxBodyBytes = o.service.maxBodyBytes;
    loopOptions.readTimeout = std::chrono::seconds(o.readTimeout);
    // The loop's own answer for a batch the writer has not committed in time.
    loopOptions.replyWait = o.service.commitWait;
    collector::HttpLoop loop(loopOptions, collector::ServiceHandler(writer, service));
    const int port = loop.Listen(o.host, o.port, error);
    if (port < 0) {
        std::fprintf(stderr, "scrivex-collector: %s\n", error.c_str());
        return 1;
    }
    const bool v6 = o.host.find(':') != std::string::npos;
    std::printf("http://%s%s%s:%d\n", v6 ? "[" : "", o.host.c_str(), v6 ? "]" : "", port);
    // Standard output may be a pipe and fully buffered; flushing makes the address line visible to
    // a reader waiting for it.
    std::fflush(stdout);

    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    std::fprintf(stderr, "scrivex-collector: signal %d: finishing the requests in flight\n", signalNumber);
    // The loop stops first so that requests finishing meanwhile still reach the writer; stopped
    // earlier, the writer would answer their Submit with kStopping (a 503), and its Stop commits
    // everything queued before returning.
    loop.Stop();
    writer.Stop();
    std::fprintf(stderr, "scrivex-collector: stopped\n");
    return 0;
}
