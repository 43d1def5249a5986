// The collector's request handling without sockets: what each kind of body is answered and
// what reaches the store, the one writer's shared transactions, and a failing store.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "analytics/sdk/batch_codec.h"
#include "collector/batch_parser.h"
#include "collector/batch_writer.h"
#include "collector/collector_service.h"
#include "collector/event_store.h"
#include "tests/collector/collector_fixture.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace collectortest {
namespace {

using collector::Answer;
using collector::BatchWriter;

// The answer the collector gives a posted batch, waited for as the HTTP loop would.
Answer Submit(const std::string& body, BatchWriter& writer, const collector::ServiceOptions& options) {
    auto answer = std::make_shared<std::promise<Answer>>();
    collector::SubmitBatch(body, "pc", writer, options, [answer](const Answer& a) { answer->set_value(a); });
    return answer->get_future().get();
}

Answer Health(BatchWriter& writer) {
    auto answer = std::make_shared<std::promise<Answer>>();
    collector::SubmitHealth(writer, [answer](const Answer& a) { answer->set_value(a); });
    return answer->get_future().get();
}

constexpr int64_t kTime = 1765540000000;  // 2025-12-12 11:46:40 UTC

struct SqliteWriter {
    fs::path file;
    std::unique_ptr<BatchWriter> writer;
    SqliteWriter() : file(testsupport::MakeTempDir("service") / "events.db") {
        std::string error;
        auto store = collector::OpenStore("sqlite:" + file.string(), {}, error);
        EXPECT_TRUE(store) << error;
        writer = std::make_unique<BatchWriter>(std::move(store), collector::WriterLimits());
    }
    int64_t Rows() const { return SqliteCount(file, "SELECT count(*) FROM events"); }
};

TEST(CollectorService, EachBodyGetsItsAnswerAndOnlyValidRecordsAreStored) {
    SqliteWriter store;
    collector::ServiceOptions options;
    options.maxBatchBytes = 64 * 1024;
    const std::string good = TaskRecord("dev-a", 1, kTime, "下载器启动");
    const std::string other = TaskRecord("dev-a", 2, kTime + 1, "开始下载大包");
    // A gzip stream of 1 MiB of blanks: a few kilobytes that inflate far past the cap.
    const std::string bomb = GzipBody("[" + std::string(1 << 20, ' ') + "]");
    const std::string noType =
        R"({"_track_id":3,"distinct_id":"dev-b","properties":{},"time":1765540000000})";
    const std::string stringTime =
        R"({"_track_id":4,"distinct_id":"dev-b","event":"E","properties":{},"time":"1765540000000","type":"track"})";
    const std::string longId = R"({"_track_id":5,"distinct_id":")" + std::string(256, 'x') +
                               R"(","event":"E","properties":{},"time":1765540000000,"type":"track"})";
    // A NUL character, which a text column of the shared store cannot hold: the record is kept,
    // the column left empty.
    const std::string plain = TaskRecord("dev-d", 7, kTime + 2, "大包下载完毕");
    const std::string nulStep = Record("dev-c", 6, kTime, "OvEventTask", {{"ov_task_name", R"("a\u0000b")"}});
    struct Case {
        const char* name;
        std::string body;
        int status;
        const char* answer;  // a part of the answer's JSON
        int64_t rowsAfter;
    };
    const std::vector<Case> cases = {
        {"no data_list", "gzip=1", 400, "no data_list", 0},
        {"bad URL escape", "data_list=%zz&gzip=1", 400, "Base64", 0},
        {"bad Base64", "data_list=%21%21%21%21&gzip=1", 400, "Base64", 0},
        {"not gzip",
         "data_list=" + usage_analytics::UrlEncode(usage_analytics::Base64Encode("[{}]")) + "&gzip=1", 400,
         "gzip", 0},
        {"truncated gzip", GzipBody(Batch({good})).substr(0, 60) + "&gzip=1", 400, "", 0},
        {"unknown gzip flag", usage_analytics::BuildPlainBatchBody(Batch({good})) + "2", 400, "gzip field",
         0},
        {"gzip bomb", bomb, 413, "larger", 0},
        {"plain batch over the cap", usage_analytics::BuildPlainBatchBody(std::string(70 * 1024, ' ')), 413,
         "", 0},
        {"not JSON", GzipBody("[" + good), 400, "not JSON", 0},
        {"not UTF-8", GzipBody("[{\"a\":\"\xff\"}]"), 400, "not JSON", 0},
        {"not an array", GzipBody(good), 400, "not a JSON array", 0},
        {"array of numbers", GzipBody("[1,2]"), 400, "no record", 0},
        {"only invalid records", GzipBody(Batch({noType, stringTime})), 400, "record 1", 0},
        {"empty batch", GzipBody("[]"), 200, "\"stored\":0", 0},
        {"valid batch, gzip=1", GzipBody(Batch({good})), 200, "\"stored\":1,\"duplicates\":0", 1},
        {"the same again, gzip=0", usage_analytics::BuildPlainBatchBody(Batch({good})), 200,
         "\"stored\":0,\"duplicates\":1", 1},
        {"mixed: the valid ones are kept", GzipBody(Batch({noType, other, stringTime, longId, nulStep})), 200,
         "\"stored\":2,\"duplicates\":0,\"refused\":3", 3},
        {"a new record, gzip=0", usage_analytics::BuildPlainBatchBody(Batch({plain})), 200, "\"stored\":1",
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = Submit(c.body, *store.writer, options);
        EXPECT_EQ(c.status, answer.status) << answer.body;
        EXPECT_NE(std::string::npos, answer.body.find(c.answer)) << answer.body;
        EXPECT_EQ(c.rowsAfter, store.Rows());
    }
    // The stored columns come from the record.
    EXPECT_EQ(1, SqliteCount(store.file,
                             "SELECT count(*) FROM events WHERE step = '开始下载大包' AND day = '2025-12-12'"
                             " AND installer_version = '1.7.9' AND product_id = 'Scrivex' AND project = 'pc'"
                             " AND os = 'Linux'"));
    // Each batch is kept once, and not at all when it brought nothing new; the sqlite3 shell
    // gives back each record's text exactly as sent, from a packed batch as from a plain one.
    EXPECT_EQ(3, SqliteCount(store.file, "SELECT count(*) FROM batches"));
    EXPECT_EQ(1, SqliteCount(store.file, "SELECT count(*) FROM batches WHERE length(body) = size"));
    EXPECT_EQ(
        good + "\n" + other + "\n" + plain,
        SqliteShell(store.file, "SELECT raw FROM records WHERE distinct_id <> 'dev-c' ORDER BY track_id;"));
    EXPECT_EQ(
        1, SqliteCount(store.file, "SELECT count(*) FROM events WHERE distinct_id = 'dev-c' AND step = ''"));
}

// The batch text must be well-formed UTF-8, wherever the bad bytes sit (after a run of ASCII
// longer than a word, at the very end); a bad one is not JSON.
TEST(CollectorService, OnlyWellFormedUtf8IsJson) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"two, three and four bytes", "\xc3\xa9 \xe4\xb8\x8b \xf0\x9f\x98\x80", true},
        {"the last code point, and the ones beside the surrogates",
         "\xf4\x8f\xbf\xbf \xed\x9f\xbf \xee\x80\x80", true},
        {"overlong two bytes", "\xc0\xaf", false},
        {"overlong three bytes", "\xe0\x80\xaf", false},
        {"overlong four bytes", "\xf0\x80\x80\xaf", false},
        {"a surrogate", "\xed\xa0\x80", false},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false},
        {"no such lead byte", "\xf5\x80\x80\x80", false},
        {"a lone continuation byte after ASCII", "abcdefghijk\x80", false},
        {"a sequence cut short by the quote", "abcdefghijk\xe4\xb8", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        collector::ParsedBatch batch;
        EXPECT_EQ(c.ok ? collector::BatchVerdict::kOk : collector::BatchVerdict::kNotJson,
                  collector::ParseBatch(Batch({TaskRecord("dev-a", 1, kTime, c.text)}), "pc", batch));
    }
    collector::ParsedBatch batch;
    EXPECT_EQ(collector::BatchVerdict::kNotJson, collector::ParseBatch("[]\xe4\xb8", "pc", batch));
}

// A store that records each transaction and can hold the first one back or fail all of them.
class FakeStore : public collector::EventStore {
public:
    std::mutex mutex;
    std::condition_variable changed;
    bool holdFirst = false, released = false, fail = false;
    std::vector<std::size_t> transactions;  // rows per committed transaction

    bool Insert(const std::vector<const collector::EventRow*>& rows, std::vector<char>& inserted,
                std::string& error) override {
        std::unique_lock<std::mutex> lock(mutex);
        if (holdFirst && transactions.empty()) {
            transactions.push_back(0);  // marks "entered"
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
            transactions.pop_back();
        }
        if (fail) {
            error = "disk full";
            return false;
        }
        transactions.push_back(rows.size());
        inserted.assign(rows.size(), 1);
        return true;
    }
    bool Ping(std::string& error) override {
        error = "the store is gone";
        return !fail;
    }
    bool Scan(const collector::ScanFilter&, const std::function<void(const collector::ScanRow&)>&,
              std::string&) override {
        return true;
    }
};

TEST(CollectorService, RequestsWaitingTogetherShareOneTransaction) {
    auto owned = std::make_unique<FakeStore>();
    FakeStore& store = *owned;
    store.holdFirst = true;
    BatchWriter writer(std::move(owned), collector::WriterLimits());
    collector::ServiceOptions options;
    std::vector<std::thread> senders;
    std::atomic<int> answered200{0};
    auto send = [&](int i) {
        const Answer a = Submit(GzipBody(Batch({TaskRecord("d" + std::to_string(i), i, kTime, "安装成功")})),
                                writer, options);
        if (a.status == 200) ++answered200;
    };
    senders.emplace_back(send, 0);
    {
        // While the first transaction is held, nine more requests queue up behind it.
        std::unique_lock<std::mutex> lock(store.mutex);
        ASSERT_TRUE(store.changed.wait_for(lock, std::chrono::seconds(30),
                                           [&] { return !store.transactions.empty(); }));
    }
    for (int i = 1; i < 10; ++i) senders.emplace_back(send, i);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return writer.Pending() == 9; }, std::chrono::seconds(30)));
    {
        std::unique_lock<std::mutex> lock(store.mutex);
        store.released = true;
        store.changed.notify_all();
    }
    for (auto& t : senders) t.join();
    EXPECT_EQ(10, answered200.load());
    std::size_t rows = 0;
    for (std::size_t n : store.transactions) rows += n;
    EXPECT_EQ(10u, rows);
    // The first alone, then the nine that waited behind it together.
    EXPECT_EQ((std::vector<std::size_t>{1, 9}), store.transactions);
}

TEST(CollectorService, AFailingStoreAnswers503AndTheHealthCheckSaysSo) {
    auto owned = std::make_unique<FakeStore>();
    owned->fail = true;
    BatchWriter writer(std::move(owned), collector::WriterLimits());
    collector::ServiceOptions options;
    const Answer batch = Submit(GzipBody(Batch({TaskRecord("d", 1, kTime, "安装成功")})), writer, options);
    EXPECT_EQ(503, batch.status);
    EXPECT_NE(std::string::npos, batch.body.find("disk full"));
    const Answer health = Health(writer);
    EXPECT_EQ(503, health.status);
    writer.Stop();
    EXPECT_EQ(503, Submit(GzipBody(Batch({TaskRecord("d", 1, kTime, "安装成功")})), writer, options).status);
}

// A file made by an earlier collector kept each record's text in its row: it is refused as it
// is, untouched, rather than given tables beside its own.
TEST(CollectorService, AFileThatKeepsTextsInRowsIsRefusedUntouched) {
    const fs::path file = testsupport::MakeTempDir("earlier") / "events.db";
    ASSERT_EQ("", SqliteShell(file, "CREATE TABLE events (distinct_id TEXT, raw TEXT NOT NULL);"));
    std::string error;
    EXPECT_FALSE(collector::OpenStore("sqlite:" + file.string(), {}, error));
    EXPECT_NE(std::string::npos, error.find("earlier collector")) << error;
    EXPECT_EQ(1, SqliteCount(file, "SELECT count(*) FROM sqlite_master"));
}

}  // namespace
}  // namespace collectortest
