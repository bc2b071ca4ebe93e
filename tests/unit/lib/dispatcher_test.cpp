// The command table and its dispatcher: exact names, synchronous and task rows, argument
// decoding with its errors, answer forms and concurrency. No GTK: tasks run on the real pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "commands/command.h"
#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "platform/runtime.h"
#include "state/app_state.h"
#include "unit/lib/fake_app.h"

namespace corvessa {
namespace {

using commands::Json;
using commands::Reply;

// One call through a dispatcher, waited for (bounded).
struct Outcome {
    // What dispatch() returned. When it is false, call() returns at once and the other fields keep
    // their defaults, so check this or answered before reading reply.
    bool handled = false;
    // Stays false both for a refused name and for a handled call whose reply did not come within
    // the wait.
    bool answered = false;
    Reply reply;
    // The thread that ran the reply callback, not the one that made the call; comparing the two
    // tells an inline answer from one given on the pool.
    std::thread::id thread;
};

// Turns the callback style of dispatch() into a blocking call: the callback fills a promise and
// this thread waits on its future. A synchronous row has filled it before dispatch() returns, so
// the wait ends at once. Pass the same st to several calls to let them see one state; by default
// each call gets a fresh one.
Outcome call(const lib::Dispatcher& d, std::string_view name, Json payload = Json::object(),
             std::shared_ptr<state::AppState> st = std::make_shared<state::AppState>(), bool raw = false) {
    // Static, so the app is still there for a task that goes on running after the wait below has
    // given up and this function has returned.
    static testing::FakeApp app;
    // A promise can only be moved, so it is held through a shared pointer that the callback can
    // copy. The callback's own share also keeps the promise alive for a reply that arrives after
    // the wait has ended. A second reply to the same call would make set_value throw.
    auto promise = std::make_shared<std::promise<std::pair<Reply, std::thread::id>>>();
    auto fut = promise->get_future();
    Outcome o;
    o.handled = d.dispatch(name, std::move(payload), raw, st, app, [promise](Reply r) {
        promise->set_value({std::move(r), std::this_thread::get_id()});
    });
    if (!o.handled) return o;
    // A lost reply shows up as handled without answered after five seconds, instead of hanging the
    // whole test run.
    if (fut.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return o;
    auto [r, tid] = fut.get();
    o.answered = true;
    o.reply = std::move(r);
    o.thread = tid;
    return o;
}

// The real table on the process-wide pool, for tests of the shipped rows; tests that need bodies
// they can count or block build a dispatcher from TestRows instead.
lib::Dispatcher app_dispatcher() {
    return lib::Dispatcher(lib::command_table(), platform::runtime::spawn);
}

TEST(CommandTable, NamesAreUniqueSnakeCase) {
    auto rows = lib::command_table();
    std::set<std::string_view> seen;
    for (const auto& row : rows) {
        // insert() reports false in second when the name is already in the set, which is how a
        // duplicate row is caught.
        EXPECT_TRUE(seen.insert(row.name).second) << "duplicate " << row.name;
        for (char c : row.name)
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << row.name;
    }
    // A spot check that these rows exist; other rows may be added to the table without touching
    // this list.
    for (auto name : {"get_version", "get_auth_right_ui_variant", "get_event_names", "get_connection_status",
                      "get_traffic_stats"}) {
        EXPECT_TRUE(seen.count(name)) << name;
    }
}

TEST(CommandTable, OnlyTheThreeShellAnswersAreSynchronous) {
    std::set<std::string_view> sync;
    for (const auto& row : lib::command_table()) {
        if (row.mode == commands::Mode::Sync) sync.insert(row.name);
    }
    // Comparing whole sets fails in both directions: when one of the three becomes a task row, and
    // when any further row becomes synchronous. A deliberate change of mode has to be made here
    // too.
    EXPECT_EQ(sync,
              (std::set<std::string_view>{"get_version", "get_auth_right_ui_variant", "get_event_names"}));
}

TEST(Dispatcher, NamesMatchExactly) {
    auto d = app_dispatcher();
    for (auto name :
         {"Get_version", "get_version ", " get_version", "getVersion", "GET_VERSION", "get_versio",
          "get_version2", "plugin:get_version", "plugin:vpn|start_vpn", "plugin:vpn|get_vpn_status", ""}) {
        // Near misses must be refused outright, without trimming, case folding or prefix handling.
        // A refused name returns from call() before the wait, so the long list costs no time.
        auto o = call(d, name);
        EXPECT_FALSE(o.handled) << "'" << name << "'";
    }
    // The counter-check: without it, a dispatcher that refused everything would pass the loop
    // above.
    EXPECT_TRUE(call(d, "get_version").handled);
}

TEST(Dispatcher, SynchronousAnswersOnTheCallingThreadAndIgnoresArguments) {
    auto d = app_dispatcher();
    struct Case {
        const char* name;
        std::string json;
    };
    const Case cases[] = {
        {"get_version", R"("2.5.1")"},
        {"get_auth_right_ui_variant", "2"},
        {"get_event_names",
         R"({"connectionChange":"connection-change","coreStatusChange":"core-status-change",)"
         R"("errorOccurred":"error-occurred","logMessage":"log-message","trafficUpdate":"traffic-update"})"},
    };
    for (const auto& c : cases) {
        // An empty object, an object with unrelated keys and a non-object must all give the same
        // answer, since these bodies take no arguments.
        for (const Json& payload : {Json::object(), Json{{"x", 1}, {"timeoutMs", "bad"}}, Json::array()}) {
            auto o = call(d, c.name, payload);
            ASSERT_TRUE(o.answered) << c.name;
            EXPECT_TRUE(o.reply.ok);
            EXPECT_EQ(o.reply.value.dump(), c.json);
            // After dispatch() returns, this thread does nothing but wait on the future, so an
            // equal id means that the reply was delivered inside dispatch() itself.
            EXPECT_EQ(o.thread, std::this_thread::get_id());
        }
        // Raw bytes are not read either.
        auto raw = call(d, c.name, Json(), std::make_shared<state::AppState>(), true);
        EXPECT_TRUE(raw.reply.ok) << c.name;
    }
}

TEST(Dispatcher, SharedStateReadings) {
    auto d = app_dispatcher();
    auto st = std::make_shared<state::AppState>();
    auto o = call(d, "get_connection_status", Json::object(), st);
    ASSERT_TRUE(o.answered);
    EXPECT_EQ(o.reply.value.dump(), "false");
    // The counterpart of the synchronous rows: a task row has to answer from another thread, even
    // when its body merely reads a flag.
    EXPECT_NE(o.thread, std::this_thread::get_id());
    // Set between two calls on the same st, then set back, so an answer that was cached or taken
    // from another state object would be wrong in one of the two.
    st->is_connected.set(true);
    EXPECT_EQ(call(d, "get_connection_status", Json::object(), st).reply.value.dump(), "true");
    st->is_connected.set(false);
    EXPECT_EQ(call(d, "get_connection_status", Json{{"ignored", true}}, st).reply.value.dump(), "false");

    auto t = call(d, "get_traffic_stats", Json::object(), st);
    ASSERT_TRUE(t.answered);
    // The text is compared, so the order of the keys counts as well as their values: upload comes
    // before download, which is not alphabetical.
    EXPECT_EQ(t.reply.value.dump(), R"({"upload":0,"download":0,"upload_speed":0,"download_speed":0})");
}

// --- argument decoding ---

// Runs one getter against a payload; returns the decoded value as JSON or the error text.
struct Decoded {
    bool ok;
    std::string text;
};

// Builds an Args for a made-up command, runs one getter on it and reduces the result to text, so
// that getters with different return types fit one table. Only ArgumentError becomes a failed
// Decoded; any other exception leaves the function and fails the test.
template <class F>
Decoded decode(const Json& payload, F&& get, bool raw = false) {
    commands::Args args("some_command", payload, raw);
    try {
        Json out;
        auto v = get(args);
        // The optional types are listed one by one because they need the null mapping below. A
        // getter that returns another kind of optional has to be added here.
        if constexpr (std::is_same_v<decltype(v), std::optional<std::string>> ||
                      std::is_same_v<decltype(v), std::optional<bool>> ||
                      std::is_same_v<decltype(v), std::optional<std::uint32_t>> ||
                      std::is_same_v<decltype(v), std::optional<std::uint64_t>> ||
                      std::is_same_v<decltype(v), std::optional<std::vector<std::string>>>) {
            // An empty optional becomes the text null, so an absent key and an explicit null both
            // read as "null" in the table.
            out = v ? Json(*v) : Json(nullptr);
        } else {
            out = Json(v);
        }
        return {true, out.dump()};
    } catch (const commands::ArgumentError& e) {
        return {false, e.message};
    }
}

TEST(Args, DecodingTable) {
    using A = const commands::Args&;
    auto text = [](A a) { return a.text("k"); };
    auto opt_text = [](A a) { return a.opt_text("k"); };
    auto boolean = [](A a) { return a.boolean("k"); };
    auto u16 = [](A a) { return a.u16("k"); };
    auto i32 = [](A a) { return a.i32("k"); };
    auto opt_u32 = [](A a) { return a.opt_u32("k"); };
    auto opt_u64 = [](A a) { return a.opt_u64("k"); };
    auto texts = [](A a) { return a.texts("k"); };
    auto opt_texts = [](A a) { return a.opt_texts("k"); };

    struct Case {
        // Kept as text and parsed for each case, so the number types are those the JSON parser
        // picks: 3.0 and 1e3 arrive as floating-point values and are refused as integers although
        // they are whole.
        std::string payload;
        std::function<Decoded(const Json&)> run;
        bool ok;
        std::string expect;  // the value's JSON, or a fragment of the error
    };
    // Wraps a getter in a function from payload to Decoded. The getter is captured by value, and
    // its return type disappears behind the common signature of Case::run.
    auto R = [](auto f) { return [f](const Json& p) { return decode(p, f); }; };
    // The integer rows sit on the edges of each type: 65535 passes for u16, 2147483647 passes for
    // i32 and 2147483648 does not, 4294967295 passes for opt_u32 and 4294967296 does not. A
    // payload that is an array counts as lacking the key. For optional getters absent and null are
    // accepted, but a value of the wrong type is still an error.
    const Case cases[] = {
        {R"({"k":"a"})", R(text), true, R"("a")"},
        {R"({})", R(text), false, "misses the required key \"k\""},
        {R"({"k":null})", R(text), false, "got null"},
        {R"({"k":5})", R(text), false, "expected a string, got integer 5"},
        {R"([1,2])", R(text), false, "misses the required key"},
        {R"({})", R(opt_text), true, "null"},
        {R"({"k":null})", R(opt_text), true, "null"},
        {R"({"k":true})", R(opt_text), false, "expected a string, got boolean true"},
        {R"({"k":false})", R(boolean), true, "false"},
        {R"({"k":"true"})", R(boolean), false, "expected a boolean"},
        {R"({"k":0})", R(u16), true, "0"},
        {R"({"k":65535})", R(u16), true, "65535"},
        {R"({"k":70000})", R(u16), false, "got 70000 (out of range)"},
        {R"({"k":-1})", R(u16), false, "got -1 (negative)"},
        {R"({"k":2147483647})", R(i32), true, "2147483647"},
        {R"({"k":-2147483648})", R(i32), true, "-2147483648"},
        {R"({"k":2147483648})", R(i32), false, "out of range"},
        {R"({"k":-2147483649})", R(i32), false, "out of range"},
        {R"({"k":1.5})", R(i32), false, "not an integer"},
        {R"({"k":3.0})", R(i32), false, "not an integer"},
        {R"({"k":4294967295})", R(opt_u32), true, "4294967295"},
        {R"({"k":4294967296})", R(opt_u32), false, "out of range"},
        {R"({"k":null})", R(opt_u64), true, "null"},
        {R"({})", R(opt_u64), true, "null"},
        {R"({"k":18446744073709551615})", R(opt_u64), true, "18446744073709551615"},
        {R"({"k":"5000"})", R(opt_u64), false, "expected an unsigned 64-bit integer, got string \"5000\""},
        {R"({"k":-1})", R(opt_u64), false, "(negative)"},
        {R"({"k":1e3})", R(opt_u64), false, "not an integer"},
        {R"({"k":["a","b"]})", R(texts), true, R"(["a","b"])"},
        {R"({"k":["a",1]})", R(texts), false, "element 1 is integer 1"},
        {R"({"k":"a"})", R(texts), false, "expected an array of strings"},
        {R"({})", R(opt_texts), true, "null"},
    };
    for (const auto& c : cases) {
        auto got = c.run(Json::parse(c.payload));
        EXPECT_EQ(got.ok, c.ok) << c.payload << " -> " << got.text;
        if (c.ok) {
            // Successes must match in full, while errors are searched for a fragment, so the
            // wording around it may change.
            EXPECT_EQ(got.text, c.expect) << c.payload;
        } else {
            EXPECT_NE(got.text.find(c.expect), std::string::npos) << c.payload << " -> " << got.text;
            // Every argument error names the key and the command.
            EXPECT_NE(got.text.find("\"k\""), std::string::npos) << got.text;
            EXPECT_NE(got.text.find("some_command"), std::string::npos) << got.text;
        }
    }
}

TEST(Args, RawBytesRefuseEveryArgumentEvenOptionalOnes) {
    using A = const commands::Args&;
    // With an object payload, opt_text on an absent key gives an empty optional; with the raw flag
    // set, the same getter has to throw.
    auto opt = decode(
        Json(), [](A a) { return a.opt_text("key"); }, true);
    auto req = decode(
        Json(), [](A a) { return a.text("key"); }, true);
    for (const auto& d : {opt, req}) {
        EXPECT_FALSE(d.ok);
        EXPECT_NE(d.text.find("raw bytes"), std::string::npos) << d.text;
        EXPECT_NE(d.text.find("\"key\""), std::string::npos);
        EXPECT_NE(d.text.find("some_command"), std::string::npos);
    }
}

TEST(Args, RecordsUseTheirOwnDecoder) {
    struct Point {
        int x;
    };
    // The decoder answers with either the record or a message. record() returns the first and
    // turns the second into an ArgumentError that also names the command.
    std::function<std::variant<Point, std::string>(const Json&)> dec =
        [](const Json& v) -> std::variant<Point, std::string> {
        // The order of the tests matters: v is const, and operator[] on a const JSON object must
        // not be used with a key that is absent, so contains() has to come first.
        if (!v.is_object() || !v.contains("x") || !v["x"].is_number_integer())
            return std::string("missing field `x`");
        return Point{v["x"].get<int>()};
    };
    commands::Args good("save_point", Json::parse(R"({"p":{"x":3},"extra":1})"));
    EXPECT_EQ(good.record<Point>("p", dec).x, 3);
    commands::Args bad("save_point", Json::parse(R"({"p":{"y":3}})"));
    try {
        bad.record<Point>("p", dec);
        // Reached only if record() did not throw; without it a decoder error that was swallowed
        // would pass unnoticed.
        FAIL() << "decoded a bad record";
    } catch (const commands::ArgumentError& e) {
        EXPECT_NE(e.message.find("missing field `x`"), std::string::npos);
        EXPECT_NE(e.message.find("save_point"), std::string::npos);
    }
}

// --- task rows, errors and concurrency on a table of test rows ---

struct TestRows {
    // Raised after the arguments have been read, so it counts the bodies that got past decoding.
    // The wait_api_ready and login rows use it; the others leave it alone.
    std::atomic<int> body_runs{0};
    std::mutex mu;
    std::condition_variable cv;
    // Guarded by mu and announced through cv; it is the predicate the slow rows wait for.
    bool release_slow = false;

    // Several rows capture this, so the TestRows object must outlive every task started from them.
    // The tests declare it before the dispatcher and wait for the replies before they return.
    std::vector<commands::CommandRow> rows() {
        return {
            {"wait_api_ready", commands::Mode::Task,
             [this](commands::Call& c) {
                 // A value of the wrong type throws here, so the counter below is not reached.
                 // Absent and null both give an empty optional and fall back to 5000.
                 auto t = c.args.opt_u64("timeoutMs");  // arguments first, as every body does
                 ++body_runs;
                 return Reply::resolve(Json(t ? *t : 5000u));
             }},
            {"login", commands::Mode::Task,
             [this](commands::Call& c) {
                 // Read in this order whatever the order in the payload: a call with a good email
                 // and a numeric password fails on the second line, with an error that names
                 // password.
                 auto email = c.args.text("email");
                 auto password = c.args.text("password");
                 ++body_runs;
                 return Reply::resolve(Json(email));
             }},
            {"fails", commands::Mode::Task,
             [](commands::Call&) { return commands::respond(Status(AppError::timeout())); }},
            {"throws", commands::Mode::Task,
             [](commands::Call&) -> Reply { throw std::runtime_error("boom"); }},
            {"slow", commands::Mode::Task,
             [this](commands::Call&) {
                 // The wait gives mu up while it sleeps, so many slow bodies can be blocked at
                 // once. The ten-second limit lets the workers go even if a test never calls
                 // release().
                 std::unique_lock lock(mu);
                 cv.wait_for(lock, std::chrono::seconds(10), [&] { return release_slow; });
                 return Reply::resolve(Json("slow"));
             }},
            {"quick", commands::Mode::Task, [](commands::Call&) { return Reply::resolve(Json("quick")); }},
        };
    }
    void release() {
        // The flag changes under the lock, so a body that has just found it false cannot miss the
        // notification before it goes to sleep. All waiters are woken because one release has to
        // end every slow call.
        std::lock_guard lock(mu);
        release_slow = true;
        cv.notify_all();
    }
};

TEST(Dispatcher, ArgumentErrorsRejectBeforeTheBodyRuns) {
    TestRows t;
    lib::Dispatcher d(t.rows(), platform::runtime::spawn);
    struct Case {
        const char* name;
        std::string payload;
        bool ok;
        std::string expect;
    };
    const Case cases[] = {
        {"wait_api_ready", "{}", true, "5000"},
        {"wait_api_ready", R"({"timeoutMs":null})", true, "5000"},
        {"wait_api_ready", R"({"timeoutMs":250,"other":"x"})", true, "250"},
        {"wait_api_ready", R"({"timeoutMs":"5000"})", false, "\"timeoutMs\" for command wait_api_ready"},
        {"wait_api_ready", R"({"timeoutMs":-1})", false, "\"timeoutMs\" for command wait_api_ready"},
        {"login", R"({"email":"a@b.c"})", false, "\"password\" for command login"},
        {"login", R"({"password":1,"email":"a@b.c"})", false, "\"password\""},
    };
    for (const auto& c : cases) {
        // Reading the counter before and after is reliable because call() waits for the reply, and
        // a body raises the counter before it returns one.
        int before = t.body_runs.load();
        auto o = call(d, c.name, Json::parse(c.payload));
        ASSERT_TRUE(o.answered) << c.name << c.payload;
        EXPECT_EQ(o.reply.ok, c.ok) << c.payload;
        if (c.ok) {
            EXPECT_EQ(o.reply.value.dump(), c.expect);
            EXPECT_EQ(t.body_runs.load(), before + 1);
        } else {
            // Stops the test here if the value is not a string, since get<std::string>() below
            // would throw on another type.
            ASSERT_TRUE(o.reply.value.is_string());
            EXPECT_NE(o.reply.value.get<std::string>().find(c.expect), std::string::npos) << o.reply.value;
            EXPECT_EQ(t.body_runs.load(), before) << "body ran despite " << c.payload;
        }
    }
}

TEST(Dispatcher, FailuresBecomeTheJsonErrorString) {
    TestRows t;
    lib::Dispatcher d(t.rows(), platform::runtime::spawn);
    auto o = call(d, "fails");
    ASSERT_TRUE(o.answered);
    EXPECT_FALSE(o.reply.ok);
    ASSERT_TRUE(o.reply.value.is_string());
    // The rejection value is a JSON string whose content is itself JSON text, so it has to be
    // parsed a second time to reach the code field.
    auto err = Json::parse(o.reply.value.get<std::string>());
    EXPECT_EQ(err["code"], "E4006");

    auto thrown = call(d, "throws");
    ASSERT_TRUE(thrown.answered);
    EXPECT_FALSE(thrown.reply.ok);
    // An exception that escapes a body must still produce a reply, rejected and carrying the
    // exception's text, rather than leave the caller without an answer.
    EXPECT_NE(thrown.reply.value.get<std::string>().find("boom"), std::string::npos);
}

TEST(Dispatcher, ASlowCommandNeverDelaysAQuickOne) {
    TestRows t;
    lib::Dispatcher d(t.rows(), platform::runtime::spawn);
    testing::FakeApp app;
    auto st = std::make_shared<state::AppState>();
    // More slow calls than the pool's idle workers: the pool must grow for the quick call.
    std::atomic<int> slow_done{0};
    for (int i = 0; i < 12; ++i) {
        // The callbacks hold slow_done by reference, and the rows hold t, so the test must not end
        // before all twelve have answered; the loop after release() waits for that.
        ASSERT_TRUE(d.dispatch("slow", Json::object(), false, st, app, [&](Reply) { ++slow_done; }));
    }
    auto quick = call(d, "quick", Json::object(), st);
    EXPECT_TRUE(quick.answered);
    // Nothing has released the slow bodies yet, and their own limit of ten seconds is longer than
    // the five that call() waits, so a count above zero would mean that one ended early.
    EXPECT_EQ(slow_done.load(), 0);
    t.release();
    for (int i = 0; i < 500 && slow_done.load() < 12; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(slow_done.load(), 12);
}

TEST(Dispatcher, ManyConcurrentCallsEachAnswerOnce) {
    auto d = app_dispatcher();
    testing::FakeApp app;
    auto st = std::make_shared<state::AppState>();
    constexpr int kCalls = 400;
    // Sized once, because atomics can be neither copied nor moved and the vector therefore cannot
    // grow. There is one counter per call.
    std::vector<std::atomic<int>> answers(kCalls);
    std::atomic<int> total{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c) {
        // The number c is captured by value because the loop variable changes while the threads
        // start; the rest is shared by reference and outlives the join.
        callers.emplace_back([&, c] {
            // Each caller takes every fourth index from its own start, so caller 1 sends 1, 5, 9
            // and so on, and the four together cover 0 to 399 once, with 100 calls each.
            for (int i = c; i < kCalls; i += 4) {
                // The parity of i picks the command. As the stride is even, callers 0 and 2 send
                // only get_traffic_stats and callers 1 and 3 only get_connection_status.
                d.dispatch(i % 2 ? "get_connection_status" : "get_traffic_stats", Json::object(), false, st,
                           app, [&, i](Reply r) {
                               EXPECT_TRUE(r.ok);
                               // Raised before total, so once total reaches kCalls the counters
                               // behind those replies are already up to date.
                               ++answers[i];
                               ++total;
                           });
            }
        });
    }
    // Joining ends the dispatching only; the replies come from pool threads and may still be on
    // their way, hence the bounded wait on total.
    for (auto& th : callers) th.join();
    for (int i = 0; i < 500 && total.load() < kCalls; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(total.load(), kCalls);
    // The total alone could hide one call answered twice and another not at all; the counter of
    // each call cannot.
    for (auto& a : answers) EXPECT_EQ(a.load(), 1);
}

TEST(TaskPool, GrowsWhenAllWorkersAreBusyAndRetiresIdleOnes) {
    // Two workers to keep and an idle time-out of 100 ms: eight tasks force the pool to grow by at
    // least six, and the short time-out lets the test see the extra ones leave.
    platform::runtime::TaskPool pool(2, std::chrono::milliseconds(100));
    constexpr int kTasks = 8;
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    std::atomic<int> finished{0};
    for (int i = 0; i < kTasks; ++i) {
        pool.spawn([&] {
            std::unique_lock lock(mu);
            // A plain int is enough, as it is read and written only while mu is held; the wait
            // below releases mu so that the next task can arrive.
            ++arrived;
            cv.notify_all();
            // Every task waits for all the others: only possible if all run at once.
            cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived == kTasks; });
            ++finished;
        });
    }
    for (int i = 0; i < 500 && finished.load() < kTasks; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(finished.load(), kTasks);
    // Only the lower bound can be checked here, because extra workers may already have retired by
    // the time the loop above notices the last task.
    EXPECT_GE(pool.stats().threads, 2u);
    // Polls for up to two seconds, twenty times the idle time-out, and then requires exactly two:
    // the extra workers must go and the core ones must stay.
    for (int i = 0; i < 100 && pool.stats().threads > 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(pool.stats().threads, 2u);
}

TEST(TaskPool, IdleCoreWorkersSleepUntilWorkComes) {
    // A short idle time-out: the core workers would have woken many times over if they kept one.
    platform::runtime::TaskPool pool(2, std::chrono::milliseconds(10));
    std::atomic<int> done{0};
    for (int i = 0; i < 2; ++i) pool.spawn([&] { ++done; });
    for (int i = 0; i < 200 && done.load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Twenty idle time-outs long, so a core worker that slept with a time-out would have raised
    // idle_wakes by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // One snapshot serves both checks, so they describe the same moment.
    const auto idle = pool.stats();
    EXPECT_EQ(idle.idle_wakes, 0u);
    EXPECT_GE(idle.idle, 1u);
    // And they still take new work at once.
    pool.spawn([&] { ++done; });
    for (int i = 0; i < 200 && done.load() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The count goes from 2 to 3 only if a worker that had been sleeping without a time-out is
    // woken by the new task.
    EXPECT_EQ(done.load(), 3);
}

}  // namespace
}  // namespace corvessa
