// collector-load: posts distinct installer batches (30 records each, built and compressed
// before the clock starts) from many keep-alive senders at once, and prints
//   requests=N ok=N seconds=S rps=R events_per_s=E p50_ms=X p99_ms=Y
//   collector-load --url http://127.0.0.1:PORT [--senders 64] [--events 1000000] [--seed N]
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "analytics/sdk/batch_codec.h"

namespace {

// Each record gets its own track id: 100000000 + (batch*30+i) mod 900000000, which always has nine
// digits. The device id is shared by six consecutive records because of i/6, so a batch spans five
// devices. With seed 1 and batch 0, records 0 to 5 all get device 1000003.
std::string Batch(long long batch, long long seed) {
    static const char* kSteps[] = {"下载器启动", "开始下载大包", "大包下载完毕", "安装成功", "下载失败原因"};
    std::vector<std::string> records;
    for (int i = 0; i < 30; ++i) {
        const long long device = (seed * 1000003 + batch * 7 + i / 6) % 100000000;
        // Timestamps rise by 1000 per batch plus the record index, so within one seed no two
        // records share a time until the batch index reaches huge values.
        const long long time = 1765500000000LL + batch * 1000 + i;
        // Steps cycle through the five names. Only the third one (i % 5 == 2) carries a nonzero
        // elapsed time, batch % 120 + 0.5.
        const char* step = kSteps[i % 5];
        records.push_back(
            "{\"_track_id\":" + std::to_string(100000000 + (batch * 30 + i) % 900000000) +
            ",\"distinct_id\":\"dev-" + std::to_string(device) + "-" + std::to_string(seed) +
            "\",\"event\":\"OvEventTask\",\"lib\":{\"$lib\":\"cpp\",\"$lib_method\":\"code\",\"$lib_"
            "version\":\"0.9\"},"
            "\"properties\":{\"$app_id\":\"Scrivex.downloader\",\"$app_version\":\"1.7.9\",\"$is_first_"
            "time\":true,"
            "\"$lib\":\"cpp\",\"$lib_version\":\"0.9\",\"$os\":\"Linux\",\"$os_version\":\"Debian GNU/Linux "
            "12\","
            "\"$screen_height\":800,\"$screen_width\":1280,\"ov_app_id\":\"Scrivex.downloader\",\"ov_app_"
            "platform\":"
            "\"Windows\",\"ov_app_store\":\"scrivex-installer\",\"ov_dlapp_id\":\"Scrivex\",\"ov_edition\":"
            "\"china\","
            "\"ov_l10n_country\":\"CN\",\"ov_l10n_language\":\"zh\",\"ov_l10n_locale\":\"zh_CN\",\"ov_sdk\":"
            "\"WindowsCPP\","
            "\"ov_sdk_version\":\"3.3.8\",\"ov_task_elapsed\":" +
            std::to_string(i % 5 == 2 ? (batch % 120) + 0.5 : 0.0) + ",\"ov_task_name\":\"" + step +
            "\",\"ov_task_result\":\"Success\",\"ov_track_type\":\"Client\",\"ovc_ab\":\"IN\"},\"time\":" +
            std::to_string(time) + ",\"type\":\"track\"}");
    }
    // The records are joined and encoded into the request body here, once per batch, so none of
    // this work is inside the timed section.
    std::string body;
    usage_analytics::BuildBatchBody(usage_analytics::JoinBatch(records), body);
    return body;
}

}  // namespace

int main(int argc, char** argv) {
    std::string url;
    int senders = 64;
    long long events = 1000000, seed = 1;
    // Options are read in name/value pairs. An unknown name is skipped together with its value,
    // and a last name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--url") url = argv[i + 1];
        if (name == "--senders") senders = std::atoi(argv[i + 1]);
        if (name == "--events") events = std::atoll(argv[i + 1]);
        if (name == "--seed") seed = std::atoll(argv[i + 1]);
    }
    if (url.rfind("http://", 0) != 0) {
        std::fprintf(stderr,
                     "usage: collector-load --url http://HOST:PORT [--senders N] [--events N] [--seed N]\n");
        return 2;
    }
    // Rounds up to whole batches. The default 1000000 events gives 33334 requests, and since the
    // last batch is also full, 1000020 records are sent.
    const long long requests = (events + 29) / 30;
    std::vector<std::string> bodies(static_cast<std::size_t>(requests));
    for (long long b = 0; b < requests; ++b) bodies[static_cast<std::size_t>(b)] = Batch(b, seed);
    std::atomic<long long> next{0}, ok{0}, failures{0};
    // One latency vector per sender, written only by its own thread, so recording needs no lock.
    // The vectors are merged after the joins.
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(senders));
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < senders; ++t)
        threads.emplace_back([&, t] {
            httplib::Client client(url);
            client.set_keep_alive(true);
            // As libcurl does for the installers: without it the body's write waits for the
            // acknowledgement of the headers' (Nagle), which the receiver delays by up to 40 ms.
            client.set_tcp_nodelay(true);
            client.set_read_timeout(60);
            // The atomic post-increment hands each batch index to exactly one sender. A sender
            // stops once the counter passes the last batch.
            for (long long b; (b = next++) < requests;) {
                const auto sent = std::chrono::steady_clock::now();
                auto res = client.Post("/sa?project=pc", bodies[static_cast<std::size_t>(b)],
                                       "application/x-www-form-urlencoded");
                // Failed requests are timed as well, so the percentiles include errors and
                // timeouts.
                latencies[static_cast<std::size_t>(t)].push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
                        .count());
                if (res && res->status == 200)
                    ++ok;
                else if (failures++ < 5)
                    std::fprintf(stderr, "collector-load: request %lld: %s\n", b,
                                 res ? ("status " + std::to_string(res->status) + " " + res->body).c_str()
                                     : httplib::to_string(res.error()).c_str());
            }
        });
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    // Takes the element at the truncated index q*(n-1). For n = 33334, p99 is element 32999 of the
    // sorted list. An empty list reports 0.
    auto at = [&](double q) { return all.empty() ? 0 : all[static_cast<std::size_t>(q * (all.size() - 1))]; };
    std::printf("requests=%lld ok=%lld seconds=%.3f rps=%.0f events_per_s=%.0f p50_ms=%.2f p99_ms=%.2f\n",
                requests, ok.load(), seconds, requests / seconds, requests * 30 / seconds, at(0.5), at(0.99));
    // Exits 0 only when every request returned status 200.
    return ok == requests ? 0 : 1;
}
