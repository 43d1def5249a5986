// The collector's HTTP loop on a real socket, with a handler that echoes what it was given:
// requests split, pipelined and announced with "Expect: 100-continue", the heads and bodies it
// refuses, keep-alive and HTTP/1.0, a handler that never answers, and stopping with a request
// in flight.
#include "collector/http_loop.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/wait_until.h"

namespace collectortest {
namespace {

using collector::HttpLoop;
using collector::HttpLoopOptions;
using collector::HttpReply;
using collector::HttpRequest;

// A loop on 127.0.0.1 whose handler answers 200 with "METHOD PATH project BODY", except for the
// path /hold, whose replies are kept for the test to send (or not).
struct EchoLoop {
    std::mutex mutex;
    std::vector<HttpReply> held;
    std::unique_ptr<HttpLoop> loop;
    int port = -1;

    explicit EchoLoop(HttpLoopOptions options = {}) {
        loop = std::make_unique<HttpLoop>(options, [this](HttpRequest& request, HttpReply reply) {
            if (request.path == "/hold") {
                std::lock_guard<std::mutex> lock(mutex);
                held.push_back(std::move(reply));
                return;
            }
            reply.Send(200, request.method + " " + request.path + " " + request.Param("project") + " " +
                                request.body);
        });
        std::string error;
        port = loop->Listen("127.0.0.1", 0, error);
        EXPECT_GT(port, 0) << error;
    }
    std::size_t Held() {
        std::lock_guard<std::mutex> lock(mutex);
        return held.size();
    }
};

// A client socket with a read limit as a safety net against a hang.
class Client {
public:
    explicit Client(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval limit{30, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~Client() { close(fd_); }
    bool Connected() const { return connected_; }
    void Send(const std::string& bytes) {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(fd_, bytes.data(), bytes.size()));
    }
    // Reads until `text` has arrived (true) or the connection closed or went silent (false).
    bool ReadUntil(const std::string& text) {
        while (received_.find(text) == std::string::npos)
            if (!ReadSome()) return false;
        return true;
    }
    // Reads until the server closes the connection (true) or goes silent (false).
    bool ReadToClose() {
        for (;;) {
            char buffer[4096];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n == 0) return true;
            if (n < 0) return false;
            received_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    const std::string& Received() const { return received_; }

private:
    bool ReadSome() {
        char buffer[4096];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n <= 0) return false;
        received_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    int fd_;
    bool connected_ = false;
    std::string received_;
};

std::string Post(const std::string& target, const std::string& body, const std::string& extra = "") {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(HttpLoop, SplitAndPipelinedRequestsAreAnsweredInOrderOnOneConnection) {
    EchoLoop echo;
    Client client(echo.port);
    ASSERT_TRUE(client.Connected());
    // One request in three pieces (head cut mid-line, body cut), then two in one write.
    const std::string first = Post("/sa?project=a%20b+c", "first");
    client.Send(first.substr(0, 10));
    client.Send(first.substr(10, first.size() - 13));
    client.Send(first.substr(first.size() - 3));
    ASSERT_TRUE(client.ReadUntil("POST /sa a b c first"));
    client.Send(Post("/sa", "second") + Post("/other?project=p", "third"));
    ASSERT_TRUE(client.ReadUntil("POST /other p third")) << client.Received();
    const std::string& all = client.Received();
    EXPECT_LT(all.find("second"), all.find("third"));
    EXPECT_EQ(3u, Count(all, "HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(0u, Count(all, "Connection: close"));
}

TEST(HttpLoop, ExpectContinueGetsTheGoAheadBeforeTheBody) {
    EchoLoop echo;
    Client client(echo.port);
    const std::string request = Post("/sa", "the body", "Expect: 100-continue\r\n");
    client.Send(request.substr(0, request.find("\r\n\r\n") + 4));
    ASSERT_TRUE(client.ReadUntil("HTTP/1.1 100 Continue\r\n\r\n"));
    client.Send("the body");
    ASSERT_TRUE(client.ReadUntil("POST /sa  the body"));
}

TEST(HttpLoop, RequestsItCannotReadAreRefusedAndTheConnectionClosed) {
    HttpLoopOptions options;
    options.maxBodyBytes = 1000;
    EchoLoop echo(options);
    struct Case {
        const char* name;
        std::string bytes;
        const char* status;
    } cases[] = {
        {"not HTTP", "HELLO\r\n\r\n", "400 Bad Request"},
        {"a header without a colon", "GET / HTTP/1.1\r\nHost 1\r\n\r\n", "400 Bad Request"},
        {"an unknown version", "GET / HTTP/2.0\r\n\r\n", "400 Bad Request"},
        {"a length that is not a number", "POST /sa HTTP/1.1\r\nContent-Length: 1x\r\n\r\n",
         "400 Bad Request"},
        {"two lengths", "POST /sa HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\na",
         "400 Bad Request"},
        {"a chunked body", "POST /sa HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         "411 Length Required"},
        {"a body over the cap", "POST /sa HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", "413 Payload Too Large"},
        {"a head over 16 KiB", "GET / HTTP/1.1\r\nX-Long: " + std::string(20000, 'x'),
         "431 Request Header Fields Too Large"},
    };
    for (const Case& c : cases) {
        Client client(echo.port);
        client.Send(c.bytes);
        EXPECT_TRUE(client.ReadToClose()) << c.name;
        EXPECT_EQ(0u, client.Received().find(std::string("HTTP/1.1 ") + c.status))
            << c.name << ": " << client.Received();
        EXPECT_NE(std::string::npos, client.Received().find("Connection: close")) << c.name;
    }
}

TEST(HttpLoop, Http10AndConnectionCloseEndTheConnectionAfterTheAnswer) {
    EchoLoop echo;
    for (const std::string& request : {std::string("GET /one HTTP/1.0\r\n\r\n"),
                                       std::string("GET /two HTTP/1.1\r\nConnection: close\r\n\r\n")}) {
        Client client(echo.port);
        client.Send(request);
        EXPECT_TRUE(client.ReadToClose()) << request;
        EXPECT_NE(std::string::npos, client.Received().find("200 OK")) << request;
        EXPECT_NE(std::string::npos, client.Received().find("Connection: close")) << request;
    }
    // HTTP/1.0 that asks to be kept gets a second answer on the same connection.
    Client kept(echo.port);
    kept.Send(
        "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /b HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_TRUE(kept.ReadUntil("GET /b"));
}

TEST(HttpLoop, SilentSendersAndIdleConnectionsAreCutOffAndAnUnansweredRequestGets503) {
    HttpLoopOptions options;
    options.readTimeout = std::chrono::milliseconds(300);
    options.keepAliveTimeout = std::chrono::milliseconds(300);
    options.replyWait = std::chrono::milliseconds(300);
    EchoLoop echo(options);
    Client idle(echo.port), partial(echo.port), unanswered(echo.port);
    partial.Send("POST /sa HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
    unanswered.Send("GET /hold HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(idle.ReadToClose());
    EXPECT_EQ("", idle.Received());
    EXPECT_TRUE(partial.ReadToClose());
    EXPECT_EQ("", partial.Received());
    ASSERT_TRUE(unanswered.ReadUntil("\"the store did not commit in time\"")) << unanswered.Received();
    EXPECT_EQ(0u, unanswered.Received().find("HTTP/1.1 503 Service Unavailable"));
    // The handler's own late answer is not taken for the next request's.
    ASSERT_EQ(1u, echo.Held());
    echo.held.front().Send(200, "late");
    unanswered.Send("GET /next HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(unanswered.ReadUntil("GET /next"));
    EXPECT_EQ(std::string::npos, unanswered.Received().find("late"));
}

TEST(HttpLoop, StopAnswersTheRequestsInFlightThenCloses) {
    // One loop: once it has closed the idle connection it is stopping, so the answer given after
    // that must close its connection. (With two, the other loop may not have seen the stop yet.)
    HttpLoopOptions options;
    options.threads = 1;
    EchoLoop echo(options);
    Client waiting(echo.port), idle(echo.port);
    waiting.Send("GET /hold HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return echo.Held() == 1; }, std::chrono::seconds(30)));
    std::thread stopper([&] { echo.loop->Stop(); });
    EXPECT_TRUE(idle.ReadToClose());  // an idle connection is closed at once
    echo.held.front().Send(200, "finished");
    EXPECT_TRUE(waiting.ReadToClose());
    stopper.join();
    EXPECT_NE(std::string::npos, waiting.Received().find("finished"));
    EXPECT_NE(std::string::npos, waiting.Received().find("Connection: close"));
    Client late(echo.port);
    EXPECT_FALSE(late.Connected());
}

}  // namespace
}  // namespace collectortest
