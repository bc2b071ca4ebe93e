// The pairing protocol on a real socket on 127.0.0.1: exact reply bytes, routing, the authorize
// rules, the bound on wrong codes, and a server that a huge or stalled request cannot hold up.
#include <gtest/gtest.h>

#include <thread>

#include "pairing/http_server.h"
#include "pairing/protocol.h"
#include "unit/pairing/log_lines.h"
#include "unit/pairing/pairing_support.h"

namespace corvessa {
namespace {

using namespace pairing_testing;
using namespace std::chrono_literals;

// Each fixture test runs a pairing server on its own thread over a session cell that the test can
// also read, and talks to it through loopback sockets. SetUp fills the cell before the thread
// starts, so the first request already finds a session whose age follows a hand-moved clock.
// Requests pass through handle_request, and replies are compared whole with strings from
// json_reply and text_reply. TearDown stops the server before it joins the thread. The CORS block
// below belongs to the JSON and preflight replies; the plain-text ones go without it.
const std::string kCors =
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Content-Type\r\n";

// Header order counts, because whole replies are compared. The length is in bytes, not characters:
// {"paired":false,"remainingSeconds":300} gives 39, and each Chinese character in a message adds
// 3.
std::string json_reply(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\n" + kCors +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
std::string text_reply(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}
// The arguments are pasted in unescaped, so a quote or backslash in one would change the JSON. The
// defaults name one fixed account, which lets a test repeat the same delivery by passing the code
// alone.
std::string authorize_json(const std::string& code, const std::string& token = "tok-1",
                           const std::string& email = "a@example.com") {
    return R"({"code":")" + code + R"(","token":")" + token + R"(","email":")" + email + R"("})";
}

namespace http = pairing::http;

class PairingServer : public ::testing::Test {
protected:
    void SetUp() override {
        pairing::PairingSession s;
        s.code = "482915";
        // This is session data only; the server listens on a port the kernel picks, kept in the
        // port member.
        s.port = 38888;
        s.addresses = {"192.168.1.20"};
        s.created_at = clock.now();
        cell->session = s;
        http::Limits limits;
        // Short enough for a test to wait out a stalled request, yet above the 300 ms within which
        // another connection must be answered meanwhile.
        limits.read_timeout = 400ms;
        auto started = pairing::http::Server::start("127.0.0.1", 0, limits);
        ASSERT_TRUE(started.ok());
        server = std::move(*started);
        port = server->port();
        // The handler uses the fixture's cell and clock through this, so the thread must end
        // before the fixture does.
        thread = std::thread([this] {
            server->serve([this](const pairing::http::Request& r) {
                return pairing::handle_request(r, *cell, clock.fn());
            });
        });
    }
    void TearDown() override {
        // Stop comes first: serve occupies the thread, and a join without it would wait for a loop
        // that nobody ends.
        server->stop();
        thread.join();
    }
    // Valid only while the cell holds a session. A test that spends the session checks
    // cell->session.has_value() instead.
    const pairing::PairingSession& session() { return *cell->session; }

    ManualClock clock;
    std::shared_ptr<pairing::SessionCell> cell = std::make_shared<pairing::SessionCell>();
    std::unique_ptr<pairing::http::Server> server;
    std::uint16_t port = 0;
    std::thread thread;
};
TEST_F(PairingServer, RepliesByteForByte) {
    struct Case {
        std::string request;
        std::string reply;
    };
    const std::string info = "GET /pairing/info HTTP/1.1\r\nHost: tv\r\n\r\n";
    // The cases share one session and one clock. Paths match exactly, so a query, a trailing slash
    // or another letter case gives 404, as does a known path with the wrong method, while OPTIONS
    // gets 204 even for an unknown path. A numeric code, a missing or repeated member and trailing
    // text are all the same format error; invalid UTF-8 has its own message. "482915 " is well
    // formed but is not trimmed, so it counts as a wrong code.
    const std::vector<Case> cases = {
        {info, json_reply("200 OK", R"({"paired":false,"remainingSeconds":300})")},
        {"GET /pairing/info?x=1 HTTP/1.1\r\n\r\n", text_reply("404 Not Found", "Not Found")},
        {"GET /pairing/info/ HTTP/1.1\r\n\r\n", text_reply("404 Not Found", "Not Found")},
        {"GET /Pairing/info HTTP/1.1\r\n\r\n", text_reply("404 Not Found", "Not Found")},
        {"HEAD /pairing/info HTTP/1.1\r\n\r\n", text_reply("404 Not Found", "Not Found")},
        {"POST /pairing/info HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
         text_reply("404 Not Found", "Not Found")},
        {"GET /pairing/authorize HTTP/1.1\r\n\r\n", text_reply("404 Not Found", "Not Found")},
        {"OPTIONS /no/such/path HTTP/1.1\r\nOrigin: http://phone\r\n\r\n",
         "HTTP/1.1 204 No Content\r\n" + kCors + "\r\n"},
        {post("/pairing/authorize", R"({"code":482915,"token":"t","email":"e"})"),
         text_reply("400 Bad Request", "无效的请求格式")},
        {post("/pairing/authorize", ""), text_reply("400 Bad Request", "无效的请求格式")},
        {post("/pairing/authorize", R"({"code":"482915","token":"t"})"),
         text_reply("400 Bad Request", "无效的请求格式")},
        {post("/pairing/authorize", R"({"code":"482915","token":"t","email":"e","code":"482915"})"),
         text_reply("400 Bad Request", "无效的请求格式")},
        {post("/pairing/authorize", authorize_json("482915") + " x"),
         text_reply("400 Bad Request", "无效的请求格式")},
        {post("/pairing/authorize", "{\"code\":\"\xff\"}"), text_reply("400 Bad Request", "读取请求体失败")},
        {post("/pairing/authorize", authorize_json("482915 ")),
         json_reply("401 Unauthorized", R"({"success":false,"message":"配对码错误"})")},
        {"BREW /pairing/info\r\n\r\n", text_reply("400 Bad Request", "Bad Request")},
    };
    for (const auto& c : cases) EXPECT_EQ(round_trip(port, c.request), c.reply) << c.request;
    // Several of the refused bodies carried the right code; none of them may have paired the
    // session.
    EXPECT_FALSE(session().paired);
}

TEST_F(PairingServer, InfoFitsTheScannersSingleShortRead) {
    // Elapsed time counts in whole seconds: 10.4 s becomes 10, and 300 - 10 leaves 290.
    clock.advance(10400ms);
    const int fd = connect_loopback(port);
    send_text(fd, "GET /pairing/info HTTP/1.1\r\nHost: 127.0.0.1:38888\r\nConnection: close\r\n\r\n");
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 3000), 1);
    // The full reply is 236 bytes here, so 20 are to spare. Longer headers would push the end of
    // the body out of the first read.
    char buf[256];
    // One recv on purpose: a server that sent head and body separately could deliver just the head
    // here, and the comparison would fail.
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ::close(fd);
    const std::string first(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(first, json_reply("200 OK", R"({"paired":false,"remainingSeconds":290})"));
    // A missing key fails as well, since npos is far above 256.
    EXPECT_LT(first.find("remainingSeconds"), 256u);
}

TEST_F(PairingServer, AuthorizeExtraMemberPairsAndTheFirstPairingStands) {
    LogLines logs;
    const auto ok = json_reply("200 OK", R"({"success":true,"message":"配对成功"})");
    EXPECT_EQ(
        round_trip(port, post("/pairing/authorize",
                              R"({"extra":[1],"code":"482915","token":"tok-1","email":"a@example.com"})")),
        ok);
    EXPECT_TRUE(session().paired);
    // The same delivery again (a phone retrying) is answered alike; another account is refused.
    EXPECT_EQ(round_trip(port, post("/pairing/authorize", authorize_json("482915"))), ok);
    EXPECT_EQ(
        round_trip(port, post("/pairing/authorize", authorize_json("482915", "tok-2", "b@example.com"))),
        json_reply("409 Conflict", R"({"success":false,"message":"该电视已完成配对"})"));
    // The refused delivery had the right code but another account, and must not have replaced the
    // stored one.
    EXPECT_EQ(session().token, "tok-1");
    EXPECT_EQ(session().email, "a@example.com");
    EXPECT_EQ(round_trip(port, "GET /pairing/info HTTP/1.1\r\n\r\n"),
              json_reply("200 OK", R"({"paired":true,"remainingSeconds":300})"));
    const auto lines = logs.summary();
    // The retry and the refusal add no line of their own.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "INFO corvessa_lib::pairing::protocol: 配对授权成功");
    // The whole record is searched, not just its summary text, so a token in any extra field would
    // be found too.
    for (const auto& j : logs.all()) EXPECT_EQ(j.dump().find("tok-1"), std::string::npos);
}

TEST_F(PairingServer, WrongCodesAreBoundedThenTheSessionIsSpent) {
    const auto wrong = json_reply("401 Unauthorized", R"({"success":false,"message":"配对码错误"})");
    // Every wrong code up to the bound, the last included, is still answered 401; the change shows
    // on the request after it.
    for (unsigned i = 0; i < pairing::kMaxFailedAttempts; ++i)
        EXPECT_EQ(round_trip(port, post("/pairing/authorize", authorize_json(std::to_string(100000 + i)))),
                  wrong);
    // Even the right code is too late now: the session is gone and the TV must start a new one.
    EXPECT_EQ(round_trip(port, post("/pairing/authorize", authorize_json("482915"))),
              text_reply("410 Gone", "会话已过期"));
    // The 410 is given once. Later requests find no session at all.
    EXPECT_EQ(round_trip(port, "GET /pairing/info HTTP/1.1\r\n\r\n"),
              text_reply("404 Not Found", "无活动会话"));
    EXPECT_FALSE(cell->session.has_value());
}

TEST_F(PairingServer, ExpiryAfterThreeHundredSeconds) {
    LogLines logs;
    // Exactly 300 s is still inside the lifetime, with 0 seconds remaining; half a second more is
    // past it.
    clock.advance(300000ms);
    EXPECT_EQ(round_trip(port, "GET /pairing/info HTTP/1.1\r\n\r\n"),
              json_reply("200 OK", R"({"paired":false,"remainingSeconds":0})"));
    clock.advance(500ms);
    // Answered before routing, preflights included: no CORS set.
    EXPECT_EQ(round_trip(port, "OPTIONS /pairing/authorize HTTP/1.1\r\n\r\n"),
              text_reply("410 Gone", "会话已过期"));
    // The first late request used up the session, so this one gets 404, again ahead of the
    // preflight answer.
    EXPECT_EQ(round_trip(port, "OPTIONS /pairing/authorize HTTP/1.1\r\n\r\n"),
              text_reply("404 Not Found", "无活动会话"));
    EXPECT_EQ(logs.summary(),
              std::vector<std::string>{"INFO corvessa_lib::pairing::protocol: 配对会话已过期"});
}

TEST_F(PairingServer, HugeAndStalledRequestsHoldNothingUp) {
    // Half a request that never ends: the info request on another connection is answered at once,
    // and the session lock is free for the pairing screen meanwhile.
    const int stalled = connect_loopback(port);
    // The head promises 60 bytes and 8 follow, so the server keeps waiting for the rest.
    send_text(stalled, "POST /pairing/authorize HTTP/1.1\r\nContent-Length: 60\r\n\r\n{\"code\":");
    // Gives the server time to take up the stalled request before the second connection arrives.
    std::this_thread::sleep_for(50ms);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(round_trip(port, "GET /pairing/info HTTP/1.1\r\n\r\n"),
              json_reply("200 OK", R"({"paired":false,"remainingSeconds":300})"));
    {
        // try_to_lock returns at once, so a mutex held during the stalled read shows as a failure
        // and not as a delay.
        std::unique_lock lock(cell->mutex, std::try_to_lock);
        EXPECT_TRUE(lock.owns_lock());
    }
    // The stalled read has about 350 ms left at t0 (400 less the 50 slept), so a server that
    // waited for it would miss this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 300ms);
    // The stalled connection is closed after the read time-out, unanswered.
    EXPECT_EQ(read_reply(stalled, 2000ms), "");
    ::close(stalled);

    // A 1 MB body is refused as soon as its declared length passes the cap, before any of it is
    // read (the client here sends only the head, so that the reply is not lost to a reset).
    const int big = connect_loopback(port);
    const std::string body(1 << 20, 'a');
    send_text(big, "POST /pairing/authorize HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n");
    const std::string reply = read_reply(big, 2000ms);
    ::close(big);
    EXPECT_EQ(reply, text_reply("413 Payload Too Large", "Payload Too Large"));
    // Headers alone past the cap are refused too.
    EXPECT_EQ(
        round_trip(port, "GET /pairing/info HTTP/1.1\r\nX-Pad: " + std::string(20000, 'p') + "\r\n\r\n"),
        text_reply("413 Payload Too Large", "Payload Too Large"));
    // The refusals must leave the server answering and the session as it was.
    EXPECT_EQ(round_trip(port, "GET /pairing/info HTTP/1.1\r\n\r\n"),
              json_reply("200 OK", R"({"paired":false,"remainingSeconds":300})"));
    EXPECT_FALSE(session().paired);
}

TEST_F(PairingServer, KeepAliveAndPipelinedRequests) {
    const int fd = connect_loopback(port);
    // Both requests go out in one write, so the bytes after the first request's end must be kept
    // and read as the second.
    send_text(fd, "OPTIONS /pairing/authorize HTTP/1.1\r\n\r\n" +
                      post("/pairing/authorize", authorize_json("482915")));
    const std::string both = read_reply(fd, 1000ms);
    ::close(fd);
    // Replies come in request order, and the 204 has no body, so the JSON reply starts right after
    // its blank line.
    EXPECT_EQ(both, "HTTP/1.1 204 No Content\r\n" + kCors + "\r\n" +
                        json_reply("200 OK", R"({"success":true,"message":"配对成功"})"));
    EXPECT_TRUE(session().paired);
}

}  // namespace
}  // namespace corvessa
