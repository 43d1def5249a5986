// The bounded queue, batches and the put-back rule, and the staging file across instances.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "analytics/sdk/record_store.h"
#include "tests/analytics/analytics_test_util.h"
#include "tests/support/temp_home.h"

using namespace usage_analytics;
using analytics_test::RecordingTransport;
using analytics_test::SplitRecords;

namespace {

// Each record carries its own number, so comparing vectors of records checks both which records
// survived and their order.
std::string Rec(int i) {
    return "{\"n\":" + std::to_string(i) + "}";
}

// The range is half-open, so Recs(0, 30) yields the thirty records 0 through 29.
std::vector<std::string> Recs(int from, int to) {  // [from, to)
    std::vector<std::string> v;
    for (int i = from; i < to; ++i) v.push_back(Rec(i));
    return v;
}

// The first vector is taken by value so it can be appended to and returned without touching the
// caller's copy.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The queue holds 1024 records. The 1025th Add pushes out the oldest, Rec(0), so the snapshot runs
// from Rec(1) to Rec(1024).
TEST(RecordStore, OverflowDropsTheOldest) {
    RecordingTransport net;
    RecordStore store("", BatchSender("http://x/sa", net.AsTransport()));
    for (int i = 0; i < 1025; ++i) store.Add(Rec(i));
    const auto queued = store.Snapshot();
    ASSERT_EQ(queued.size(), 1024u);
    EXPECT_EQ(queued.front(), Rec(1));
    EXPECT_EQ(queued.back(), Rec(1024));
}

// Flushing an empty store counts as success and sends nothing. With 45 records, FlushAll sends a
// batch of 30 and then one of 15, in the order the records were added, and empties the store.
TEST(RecordStore, FlushSendsBatchesOfThirtyInOrder) {
    RecordingTransport net;
    RecordStore store("", BatchSender("http://x/sa", net.AsTransport()));
    EXPECT_TRUE(store.FlushAll());  // empty: no traffic
    EXPECT_TRUE(net.Batches().empty());
    for (int i = 0; i < 45; ++i) store.Add(Rec(i));
    EXPECT_TRUE(store.FlushAll());
    const auto batches = net.Batches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(SplitRecords(batches[0]), Recs(0, 30));
    EXPECT_EQ(SplitRecords(batches[1]), Recs(30, 45));
    EXPECT_EQ(store.Size(), 0u);
}

// The transport refuses every send with status 500. Only the first batch (0..29) is tried. It goes
// back in front of 30..44, so the queue keeps its original order, and the global last-send flag
// turns false.
TEST(RecordStore, FailedBatchGoesBackInFrontAndFlushAllStops) {
    RecordingTransport net(500);
    RecordStore store("", BatchSender("http://x/sa", net.AsTransport()));
    for (int i = 0; i < 45; ++i) store.Add(Rec(i));
    EXPECT_FALSE(store.FlushAll());
    EXPECT_EQ(net.Batches().size(), 1u);  // stopped at the first failure
    EXPECT_EQ(store.Snapshot(), Recs(0, 45));
    EXPECT_FALSE(LastSendSucceeded());
}

// The batch leaves the queue while it is being sent. In the first case 1020 records arrive
// meanwhile, leaving 1024 - 1020 = 4 places, so only the newest four of the refused batch (26..29)
// go back in front. In the second case 1024 arrive, no place is left, and the batch is dropped.
TEST(RecordStore, PutBackKeepsOnlyTheNewestOfTheBatchThatFit) {
    struct Case {
        int arrivingDuringSend;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        // 1020 records arrive while the batch is out: room for 4, the newest 4 of the batch.
        {1020, Concat(Recs(26, 30), Recs(1000, 2020))},
        // The queue filled up meanwhile: the batch is given up.
        {1024, Recs(1000, 2024)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arrivingDuringSend);
        RecordingTransport net(500);
        RecordStore store("", BatchSender("http://x/sa", net.AsTransport()));
        for (int i = 0; i < 30; ++i) store.Add(Rec(i));
        // The hook runs inside the send, while the batch is out of the queue, which is the only
        // window in which the put-back must compete for room.
        net.OnSend([&] {
            for (int i = 0; i < c.arrivingDuringSend; ++i) store.Add(Rec(1000 + i));
        });
        EXPECT_FALSE(store.FlushBatch());
        EXPECT_EQ(store.Snapshot(), c.expected);
    }
}

// The transport throws instead of returning an outcome. FlushBatch turns this into a failure,
// keeps all three records in order and writes exactly one diagnostic line with the message in
// parentheses.
TEST(RecordStore, ExceptionDuringASendKeepsTheBatch) {
    analytics_test::ErrorLines errors;
    RecordStore store(
        "", BatchSender("http://x/sa", [](const std::string&, const std::string&, long) -> SendOutcome {
            throw std::runtime_error("boom");
        }));
    for (int i = 0; i < 3; ++i) store.Add(Rec(i));
    EXPECT_FALSE(store.FlushBatch());
    EXPECT_EQ(store.Snapshot(), Recs(0, 3));
    EXPECT_EQ(errors.Lines(), std::vector<std::string>{"Exception when flush failed: (boom) "});
}

// The first instance cannot send. When it is destroyed at the end of the scope, its three records
// are written to the staging file, one per line.
TEST(RecordStore, StagingCarriesUnsentRecordsToTheNextInstance) {
    const auto dir = testsupport::MakeTempDir("staging");
    const std::string staging = (dir / "app_OVSStaging.txt").string();
    RecordingTransport net(500);
    {
        RecordStore first(staging, BatchSender("http://x/sa", net.AsTransport()));
        for (int i = 0; i < 3; ++i) first.Add(Rec(i));
        EXPECT_FALSE(first.FlushAll());
    }  // close writes the three back
    EXPECT_EQ(testsupport::ReadFile(staging), Rec(0) + "\n" + Rec(1) + "\n" + Rec(2) + "\n");

    // The second instance loads the staged records ahead of its own new one. All four go out in
    // one batch, and the file is emptied as soon as that batch is accepted.
    net.SetStatus(200);
    RecordStore second(staging, BatchSender("http://x/sa", net.AsTransport()));
    second.Add(Rec(3));
    EXPECT_TRUE(second.FlushAll());
    EXPECT_EQ(SplitRecords(net.Batches().back()), Recs(0, 4));  // staged ones first
    EXPECT_EQ(testsupport::ReadFile(staging), "");              // emptied once accepted
    second.Close();
    EXPECT_EQ(testsupport::ReadFile(staging), "");
}

// Forty records are staged and one more is added in memory. A refused send leaves the file byte
// for byte unchanged. The accepted first batch (0..29) leaves 30..40 in the file, Rec(40)
// included, and the second accepted batch empties it.
TEST(RecordStore, StagedRecordsLeaveTheFileOnlyWhenASendOfThemIsAccepted) {
    const auto staging = testsupport::MakeTempDir("staging") / "s.txt";
    std::string staged;
    for (const std::string& record : Recs(0, 40)) staged += record + "\n";
    testsupport::WriteFile(staging, staged);
    RecordingTransport net(500);
    RecordStore store(staging.string(), BatchSender("http://x/sa", net.AsTransport()));
    store.Add(Rec(40));
    // Refused: loaded into the queue, and still all in the file.
    EXPECT_FALSE(store.FlushBatch());
    EXPECT_EQ(testsupport::ReadFile(staging), staged);
    // Accepted: the file now holds what is not accepted yet, the record added here included.
    net.SetStatus(200);
    EXPECT_TRUE(store.FlushBatch());
    std::string rest;
    for (const std::string& record : Recs(30, 41)) rest += record + "\n";
    EXPECT_EQ(testsupport::ReadFile(staging), rest);
    EXPECT_TRUE(store.FlushBatch());
    EXPECT_EQ(testsupport::ReadFile(staging), "");
}

// A collector on 127.0.0.1 that takes the connection and the request and never answers.
class SilentCollector {
public:
    // The address has port 0, so the kernel picks a free port, and getsockname reads it back for
    // the URL. A failing step is reported without stopping the test, so the later wait simply
    // times out.
    SilentCollector() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no listening socket";
        url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/sa?project=pc";
    }
    ~SilentCollector() {
        if (connection_ >= 0) close(connection_);
        close(listener_);
    }
    const std::string& Url() const { return url_; }
    // Waits (a minute at most, as a safety net) until a request's headers have arrived.
    bool WaitForRequest() {
        pollfd ready{listener_, POLLIN, 0};
        if (poll(&ready, 1, 60000) != 1) return false;
        connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd in{connection_, POLLIN, 0};
            if (poll(&in, 1, 60000) != 1) return false;
            const ssize_t got = read(connection_, buffer, sizeof buffer);
            // A read of zero means the peer closed before the headers were complete.
            if (got <= 0) return false;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        return request.rfind("POST ", 0) == 0;
    }

private:
    int listener_ = -1, connection_ = -1;
    std::string url_;
};

// A child process holds 35 staged records and one added in memory. It is killed by SIGTERM while
// its FlushAll waits on a collector that never answers, so Close never runs. The file must still
// hold the 35 staged lines, and a fresh store sends exactly those. Rec(35) lived only in the
// child's memory and is not expected.
TEST(RecordStore, StopDuringTheFinalSendLosesNoStagedRecord) {
    const auto staging = testsupport::MakeTempDir("staging") / "s.txt";
    std::string staged;
    for (const std::string& record : Recs(0, 35)) staged += record + "\n";
    testsupport::WriteFile(staging, staged);
    SilentCollector collector;
    // The last act of an instance: send everything, then close. The send waits far longer
    // than the test, so only the stop ends it.
    const pid_t child = fork();
    if (child == 0) {
        // 600000 ms is ten minutes, far beyond the parent's wait, so the child can only end by the
        // signal.
        RecordStore store(staging.string(), BatchSender(collector.Url(), {}, 600000));
        store.Add(Rec(35));
        store.FlushAll();
        store.Close();
        // _exit skips atexit handlers and static destructors, so the child never runs the test
        // framework's teardown.
        _exit(0);
    }
    ASSERT_GT(child, 0);
    const bool requested = collector.WaitForRequest();
    // The child is killed before the ASSERT on requested, so it is stopped even when the request
    // never arrived and the test returns early.
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(requested) << "the batch never reached the collector";
    // Death by SIGTERM proves the send was still in flight when stopped, not finished.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);

    // Every staged record is still there, and the next instance sends them.
    EXPECT_EQ(testsupport::ReadFile(staging), staged);
    RecordingTransport net(200);
    RecordStore next(staging.string(), BatchSender("http://x/sa", net.AsTransport()));
    EXPECT_TRUE(next.FlushAll());
    std::vector<std::string> sent;
    for (const std::string& batch : net.Batches()) sent = Concat(sent, SplitRecords(batch));
    EXPECT_EQ(sent, Recs(0, 35));
}

// Only well-formed one-object lines are loaded. That covers the empty CRLF line, the 2 MiB line,
// the run-together records, the trailing comma, the stray brace, the NUL and the truncated tail.
// Had any of the damaged lines after Rec(1029) been taken, it would count as newer and appear in
// the expected file.
TEST(RecordStore, StagingSkipsDamagedLinesAndKeepsTheNewestThatFit) {
    const auto dir = testsupport::MakeTempDir("staging");
    const auto staging = dir / "s.txt";
    std::string content = Rec(0) + "\n" + "{\"torn\":\n" + "not json at all\n" + "{\"a\":}\n" + "\r\n" +
                          std::string(2 * 1024 * 1024, '{') + "}\n" + Rec(1) + "\r\n";
    for (int i = 2; i < 1030; ++i) content += Rec(i) + "\n";
    // Damage a lenient reader would take: records run together, a trailing comma, a stray
    // brace after the object, a zero byte after the object (where the JSON reader stops).
    content += Rec(7777) + Rec(7778) + "\n" + "{\"n\":7779,}\n" + Rec(7780) + " }\n";
    // The length 10 is given so that the embedded NUL and what follows it reach the file. Built
    // from the literal alone, the string would stop at the NUL.
    content += Rec(7781) + std::string("\0,{\"x\":1}\n", 10);
    content += "{\"n\":9999";  // truncated mid-line at the end
    testsupport::WriteFile(staging, content);

    RecordingTransport net(500);
    RecordStore store(staging.string(), BatchSender("http://x/sa", net.AsTransport()));
    store.Add(Rec(5000));
    store.Close();
    // 1023 free places: the newest 1023 staged records, then the one in memory.
    std::string expected;
    // 1030 - 1023 = 7, so the kept staged records are Rec(7) to Rec(1029). Every older line is
    // dropped, valid or not.
    for (int i = 1030 - 1023; i < 1030; ++i) expected += Rec(i) + "\n";
    expected += Rec(5000) + "\n";
    EXPECT_EQ(testsupport::ReadFile(staging), expected);
}

// When the staging path is an existing folder, records are still queued and sent, and the folder
// is left as it was.
TEST(RecordStore, StagingPathThatIsAFolderKeepsRecordsInMemoryOnly) {
    const auto dir = testsupport::MakeTempDir("staging-dir");
    RecordingTransport net(200);
    {
        RecordStore store(dir.string(), BatchSender("http://x/sa", net.AsTransport()));
        store.Add(Rec(1));
        EXPECT_TRUE(store.FlushAll());
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_EQ(SplitRecords(net.Batches().at(0)), Recs(1, 2));
}

// Creating the store for a path that does not exist leaves an empty file there. A flush with
// nothing queued sends no batch.
TEST(RecordStore, MissingStagingFileIsCreatedEmpty) {
    const auto staging = testsupport::MakeTempDir("staging") / "new.txt";
    RecordingTransport net(200);
    RecordStore store(staging.string(), BatchSender("http://x/sa", net.AsTransport()));
    EXPECT_TRUE(store.FlushAll());
    EXPECT_TRUE(net.Batches().empty());
    EXPECT_TRUE(std::filesystem::exists(staging));
    EXPECT_EQ(std::filesystem::file_size(staging), 0u);
}

// The body is "data_list=" (10 bytes), the encoded payload, then "&gzip=1" (7 bytes), so the
// payload is the middle size - 17 bytes. The payload must contain none of + / = &, which would
// clash with form encoding.
TEST(BatchCodec, RoundTripsAndRefusesDamage) {
    std::string body;
    const std::string batch = "[{\"a\":\"\xE4\xB8\xAD\"},{\"b\":2}]";
    ASSERT_TRUE(BuildBatchBody(batch, body));
    EXPECT_EQ(body.rfind("data_list=", 0), 0u);
    const std::string encoded = body.substr(10, body.size() - 10 - 7);
    EXPECT_EQ(encoded.find_first_of("+/=&"), std::string::npos);
    EXPECT_EQ(body.substr(body.size() - 7), "&gzip=1");
    EXPECT_EQ(analytics_test::DecodeBody(body), batch);
    // gzip header with deflate, maximum compression flag.
    std::string gz;
    ASSERT_TRUE(GzipCompress(batch, gz));
    // 0x1f 0x8b are the fixed gzip magic bytes that open every gzip stream.
    EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
    EXPECT_EQ(static_cast<unsigned char>(gz[8]), 2);  // XFL: slowest, best compression

    // The four short inputs cover padding with two, one and zero '=' characters. The last pair
    // produces both non-alphanumeric characters of the alphabet.
    const std::vector<std::pair<std::string, std::string>> base64 = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xFB\xFF", "+/8="}};
    for (const auto& [plain, encoded] : base64) {
        EXPECT_EQ(Base64Encode(plain), encoded);
        std::string back;
        EXPECT_TRUE(Base64Decode(encoded, back));
        EXPECT_EQ(back, plain);
    }
    // Letters, digits and - . _ ~ stay as they are. Everything else is percent-escaped byte by
    // byte: space becomes %20, not '+', and each UTF-8 byte gets its own escape.
    EXPECT_EQ(UrlEncode("a+b/c=d-._~ \xC3\xA9"), "a%2Bb%2Fc%3Dd-._~%20%C3%A9");
    std::string out;
    // A length that is not a multiple of four and a character outside the alphabet are both
    // refused.
    EXPECT_FALSE(Base64Decode("Zm9", out));
    EXPECT_FALSE(Base64Decode("Zm9*", out));
    // A truncated escape and an escape with non-hex digits are both refused.
    EXPECT_FALSE(UrlDecode("%2", out));
    EXPECT_FALSE(UrlDecode("%zz", out));
    // The third argument caps the decompressed size. A cap of 4 bytes is below the batch's length,
    // so the whole stream is refused rather than cut short.
    EXPECT_FALSE(GzipDecompress(gz.substr(0, gz.size() / 2), out, 1 << 20));  // truncated stream
    EXPECT_FALSE(GzipDecompress(gz, out, 4));                                 // over the cap
}

}  // namespace
