// Browsing sessions and their history, the kinds of data a caller names, the clean-up script,
// and the window label counter.
#include <gtest/gtest.h>

#include <regex>

#include "browser/manager.h"
#include "browser/session.h"
#include "browser/window.h"
#include "utils/time.h"

namespace corvessa::browser::session {
namespace {

using utils::time::parse_rfc3339;

// Replaces the clock behind utils::time with a time held in the fixture, so the timestamps of
// sessions are exact and stand still until a test calls advance.
class SessionClock : public ::testing::Test {
protected:
    void SetUp() override {
        now_ = *parse_rfc3339("2025-01-02T03:04:05.123456Z");
        // The function reads now_ through this at each call, so advance takes effect at once. It
        // must not outlive the fixture, which is why TearDown installs an empty function again.
        utils::time::set_clock_for_testing([this] { return now_; });
    }
    void TearDown() override { utils::time::set_clock_for_testing({}); }
    void advance(std::chrono::nanoseconds d) { now_ += d; }

    utils::time::SystemTime now_;
};

// A session reaches the history in two ways: end_session moves the current one there, and
// start_session does the same with a current one it replaces. The history therefore reads a, b, c,
// although b was never ended by a call.
TEST_F(SessionClock, HistoryKeepsEndedAndReplacedSessionsOldestFirst) {
    SessionManager m;
    EXPECT_FALSE(m.current());
    EXPECT_TRUE(m.history().empty());

    const auto a = m.start_session();
    m.end_session();
    const auto b = m.start_session();
    const auto c = m.start_session();  // opened again without a close: b is replaced
    m.end_session();
    m.end_session();  // nothing current: nothing happens

    EXPECT_FALSE(m.current());
    const auto h = m.history();
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].id, a.id);
    EXPECT_EQ(h[1].id, b.id);
    EXPECT_EQ(h[2].id, c.id);

    // Clearing the history leaves the current session alone: d stays current under the same id.
    const auto d = m.start_session();
    m.clear_history();
    EXPECT_TRUE(m.history().empty());
    ASSERT_TRUE(m.current());
    EXPECT_EQ(m.current()->id, d.id);
}

// The session starts at 05.123456; b and a are recorded at 05.623456 and b again at 06.623456. The
// repeat adds no entry and does not reorder the list, yet it moves last_activity to 06.623456,
// while created_at stays.
TEST_F(SessionClock, DomainsAreKeptOnceInFirstVisitOrderAndMoveTheLastActivity) {
    SessionManager m;
    m.record_domain("ignored.example");  // no session yet
    const auto s = m.start_session();
    advance(std::chrono::milliseconds(500));
    m.record_domain("b.example");
    m.record_domain("a.example");
    advance(std::chrono::seconds(1));
    m.record_domain("b.example");
    // An empty list of kinds still marks the session as cleared.
    m.clear_session_data({});
    const auto cur = *m.current();
    EXPECT_EQ(cur.domains, (std::vector<std::string>{"b.example", "a.example"}));
    EXPECT_TRUE(cur.cleared);
    EXPECT_EQ(
        session_to_json(cur).dump(),
        R"({"id":")" + s.id +
            R"(","created_at":"2025-01-02T03:04:05.123456Z","last_activity":"2025-01-02T03:04:06.623456Z",)"
            R"("domains":["b.example","a.example"],"cleared":true})");
    // The mark belongs to one session: it travels into the history with the ended one, and the
    // next session starts without it.
    m.end_session();
    m.start_session();
    EXPECT_FALSE(m.current()->cleared);
    EXPECT_TRUE(m.history().back().cleared);
}

TEST(BrowserSession, IdsAreDistinctVersionFourUuids) {
    // The third group must start with the version digit 4 and the fourth with 8, 9, a or b, the
    // variant bits of a random UUID. Upper-case digits do not match.
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const auto id = new_uuid();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        // insert reports false in second for a value already in the set, so a repeated id fails
        // here.
        EXPECT_TRUE(seen.insert(id).second) << id;
    }
}

// Letter case and underscores do not matter, so "Session_Storage" and "sessionstorage" are the
// same kind. Spaces do: " all" and "local storage" are unknown and dropped without an error.
// Repeats are kept, so "cookies" twice gives two entries.
TEST(ClearDataTypes, CallerNamesAreReadInOrderWithDuplicatesAndUnknownsSkipped) {
    const struct {
        std::vector<std::string> texts;
        const char* log;
    } cases[] = {
        {{"LOCAL_STORAGE", "Cookies", "bookmarks"}, "[LocalStorage, Cookies]"},
        {{"cookies", "all", "history"}, "[Cookies, All, History]"},
        {{"localStorage", "sessionstorage", "Session_Storage", "CACHE", "IndexedDB", "indexed_db"},
         "[LocalStorage, SessionStorage, SessionStorage, Cache, IndexedDB, IndexedDB]"},
        {{"cookies", "cookies"}, "[Cookies, Cookies]"},
        {{"local storage", "", " all"}, "[]"},
        {{}, "[]"},
    };
    for (const auto& c : cases) EXPECT_EQ(clear_types_log_form(parse_clear_types(c.texts)), c.log);
}

// The script's frame around a body, as it is written into the page.
std::string framed(const std::string& body) {
    // The whitespace is part of the expected text, because the tests compare the whole script
    // character by character.
    return "\n        (function() {\n            'use strict';\n            try {\n                " + body +
           "\n                console.log('[Corvessa] Session data cleared');\n            } catch (e) {\n"
           "                console.error('[Corvessa] Failed to clear session data:', e);\n            }\n"
           "        })();\n        ";
}

TEST(CleanupScript, FragmentsFollowTheRequestAndAllStandsForTheFiveStores) {
    using T = ClearDataType;
    // The script splits the cookie string at ";", strips leading spaces and replaces everything
    // from the first "=" on. " a=1" becomes "a=;expires=<now>;path=/", which makes the page's
    // cookie a expire at once.
    const std::string cookies =
        "\n                    // Clear cookies\n"
        "                    document.cookie.split(\";\").forEach(function(c) {\n"
        "                        document.cookie = c.replace(/^ +/, \"\").replace(/=.*/, \"=;expires=\" + "
        "new "
        "Date().toUTCString() + \";path=/\");\n"
        "                    });\n                ";
    // Fragments come in the order of the request, with one newline between two of them. An empty
    // request still yields the whole frame, and History contributes only a script comment.
    EXPECT_EQ(generate_cleanup_script({T::LocalStorage, T::Cookies}),
              framed("localStorage.clear();\n" + cookies));
    EXPECT_EQ(generate_cleanup_script({}), framed(""));
    EXPECT_EQ(generate_cleanup_script({T::History}), framed("// History cannot be cleared via JavaScript"));

    const auto all = generate_cleanup_script({T::All});
    // All expands to the five stores in this fixed order.
    EXPECT_EQ(all, generate_cleanup_script(
                       {T::Cookies, T::LocalStorage, T::SessionStorage, T::Cache, T::IndexedDB}));
    // Once All is present, the other kinds are ignored wherever they stand, so Cookies is not
    // cleared twice and the History comment does not appear.
    EXPECT_EQ(generate_cleanup_script({T::Cookies, T::All, T::History}), all);
    EXPECT_EQ(all.find("History"), std::string::npos);
    for (const char* part : {"// Clear cookies", "localStorage.clear();", "sessionStorage.clear();",
                             "caches.delete(name)", "indexedDB.deleteDatabase(db.name)"})
        EXPECT_NE(all.find(part), std::string::npos) << part;
}

TEST(CleanupResult, JsonListsTheKindsByName) {
    CleanupResult r;
    r.success = false;
    // All is listed under its own name here and not expanded into the five stores as in the
    // script.
    r.cleaned_types = {ClearDataType::Cookies, ClearDataType::All};
    r.timestamp = *parse_rfc3339("2025-01-02T03:04:05Z");
    r.errors = {"History: x"};
    EXPECT_EQ(cleanup_to_json(r).dump(),
              R"({"success":false,"cleaned_types":["Cookies","All"],"timestamp":"2025-01-02T03:04:05Z",)"
              R"("errors":["History: x"]})");
}

}  // namespace
}  // namespace corvessa::browser::session

namespace corvessa::browser::window {
namespace {

// next returns the present value and then adds one. The counter is 32 bits wide, so 4294967295 is
// followed by 0.
TEST(WindowLabels, TheCounterWrapsAfterItsLastValue) {
    LabelCounter c(4294967294u);
    EXPECT_EQ(c.next(), 4294967294u);
    EXPECT_EQ(c.next(), 4294967295u);
    EXPECT_EQ(c.next(), 0u);
    EXPECT_EQ(c.next(), 1u);
}

// Parsing and having a host are separate questions: "about:blank" and the mailto address parse but
// record no host. A recorded host is lower-cased, without user info or port; an IPv6 address keeps
// its brackets, and international names turn into their "xn--" form.
TEST(WindowUrls, WhatOpensAndWhichHostANavigationRecords) {
    const struct {
        const char* url;
        bool parses;
        const char* host;  // nullptr: none recorded
    } cases[] = {
        {"https://Example.COM:8443/a?b#c", true, "example.com"},
        {"http://127.0.0.1:8080/", true, "127.0.0.1"},
        {"http://[::1]:8080/x", true, "[::1]"},
        {"https://user:pw@host.example/", true, "host.example"},
        {"about:blank", true, nullptr},
        {"mailto:someone@example.com", true, nullptr},
        {"  https://trimmed.example/  ", true, "trimmed.example"},
        {"plain words with spaces", false, nullptr},
        {"/relative/path", false, nullptr},
        {"", false, nullptr},
        {"https://", false, nullptr},
        {"https://exa mple.com/", false, nullptr},
        {"https://Bücher.Example/x", true, "xn--bcher-kva.example"},
        {"http://例子.测试:8080/", true, "xn--fsqu00a.xn--0zwm56d"},
        {"https://xn--bcher-kva.example/", true, "xn--bcher-kva.example"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!url_parse_error(c.url).has_value(), c.parses) << c.url;
        const auto host = navigation_host(c.url);
        if (c.host == nullptr) {
            // The message is evaluated only when the expectation fails, that is when host holds a
            // value, so dereferencing it there is valid.
            EXPECT_FALSE(host) << c.url << " -> " << *host;
        } else {
            // The placeholder makes a missing host show up as a plain mismatch in the failure
            // output.
            EXPECT_EQ(host.value_or("<none>"), c.host) << c.url;
        }
    }
    EXPECT_EQ(url_parse_error("plain words with spaces").value_or(""), "relative URL without a base");
}

}  // namespace
}  // namespace corvessa::browser::window

namespace corvessa::browser {
namespace {

// A window that ends outside close_browser: the stored one resets the state and ends its
// session; another label, or an end during a close or an opening, changes nothing.
TEST(BrowserManagerWindowGone, OnlyTheStoredWindowResetsTheState) {
    // The stored label is isolated_browser_4 in each case, so a row differs only in the state and
    // in the window reported gone. A failed state resets like an open one.
    const struct {
        BrowserStatus status;
        const char* gone;
        bool resets;
    } cases[] = {
        {BrowserStatus::open(), "isolated_browser_4", true},
        {BrowserStatus::failed("x"), "isolated_browser_4", true},
        {BrowserStatus::open(), "isolated_browser_3", false},
        {BrowserStatus::closing(), "isolated_browser_4", false},
        {BrowserStatus::opening(), "isolated_browser_4", false},
    };
    for (const auto& c : cases) {
        BrowserManager m;
        m.session_manager()->start_session();
        m.set_window_label("isolated_browser_4");
        m.set_status(c.status);
        m.window_gone(c.gone);
        // No case starts out idle, so finding idle here means that window_gone changed the state.
        EXPECT_EQ(m.get_status() == BrowserStatus::idle(), c.resets)
            << c.gone << " " << status_log_form(c.status);
        // State, label and session go together: either all three are reset or none is.
        EXPECT_EQ(!m.get_window_label().has_value(), c.resets) << c.gone;
        EXPECT_EQ(!m.session_manager()->current().has_value(), c.resets) << c.gone;
    }
}

TEST(BrowserManagerWindowGone, AnOpeningUnderWayRefusesTheNext) {
    BrowserManager m;
    m.set_status(BrowserStatus::failed("earlier"));
    // A successful begin_opening switches to opening and hands back the state it replaced. While
    // an opening is under way it returns nothing and leaves the state as it is.
    const auto previous = m.begin_opening();
    ASSERT_TRUE(previous);
    EXPECT_EQ(*previous, BrowserStatus::failed("earlier"));
    EXPECT_FALSE(m.begin_opening());
    EXPECT_EQ(m.get_status(), BrowserStatus::opening());
}

}  // namespace
}  // namespace corvessa::browser
