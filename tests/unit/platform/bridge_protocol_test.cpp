// The bridge's wire form, the asset paths of the embedded front end and the window-position
// file, without a web view.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/assets.h"
#include "platform/bridge_protocol.h"
#include "platform/window_state.h"

namespace corvessa::platform {
namespace {

using Json = nlohmann::ordered_json;

// These tests call the platform helpers directly and compare plain values. For a page's call they
// cover the command name in the path, the check of the caller, the decoding of the body with its
// depth limit, the split of plugin names and the form of the answer. The asset tests turn request
// paths into bundle resources and MIME types. The window tests work in a temporary directory of
// their own and read saved values back through a new object, so that what they see comes from
// disk.
TEST(BridgeProtocol, CommandNamesFromPaths) {
    struct Case {
        const char* path;
        std::optional<std::string> name;
    };
    // The name is percent-decoded, so %3A and %7C become the colon and bar of a plugin call. An
    // empty name, a cut-off escape (%2) or a non-hex one (%zz) gives no name at all, not a
    // half-decoded one.
    const Case cases[] = {
        {"/ipc/get_version", "get_version"},
        {"/ipc/plugin%3Awindow%7Cminimize", "plugin:window|minimize"},
        {"/ipc/get%20version", "get version"},
        {"/ipc/", std::nullopt},
        {"/ipc", std::nullopt},
        {"/index.html", std::nullopt},
        {"/ipc/bad%2", std::nullopt},
        {"/ipc/bad%zz", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(bridge::command_from_path(c.path), c.name) << c.path;
}

TEST(BridgeProtocol, Bodies) {
    auto obj = bridge::decode_body(R"({"timeoutMs":5})", "application/json");
    EXPECT_FALSE(obj.raw_bytes);
    EXPECT_EQ(obj.json["timeoutMs"], 5);
    // Key order of the arguments is kept.
    EXPECT_EQ(bridge::decode_body(R"({"b":1,"a":2})", "application/json").json.dump(), R"({"b":1,"a":2})");
    // A blank body, or one of white space only, stands for a call without arguments and becomes an
    // empty object.
    EXPECT_EQ(bridge::decode_body("", "application/json").json, Json::object());
    EXPECT_EQ(bridge::decode_body("  \n", "").json, Json::object());
    EXPECT_EQ(bridge::decode_body("[1]", "text/plain;charset=UTF-8").json, Json::parse("[1]"));
    // Text that does not parse is no error at this point: it is marked as raw bytes. An
    // octet-stream body stays raw even when it holds valid JSON.
    EXPECT_TRUE(bridge::decode_body("{not json", "application/json").raw_bytes);
    EXPECT_TRUE(bridge::decode_body(R"({"a":1})", "application/octet-stream").raw_bytes);
}

// Nesting is counted before anything is parsed; brackets inside strings (escaped quotes
// included) are text.
TEST(BridgeProtocol, DeepBodiesAreRefusedUnparsed) {
    // Gives n arrays inside one object, so the depth is n + 1: nested(2) is {"a":[[]],"b":1} with
    // depth 3. The member b after the arrays shows whether the body was parsed to its end.
    const auto nested = [](std::size_t n) {
        return "{\"a\":" + std::string(n, '[') + std::string(n, ']') + ",\"b\":1}";
    };
    struct Case {
        std::string body;
        std::size_t depth;
    };
    // The result is the greatest number of brackets open at once. An escaped quote keeps the
    // string open, so the brackets after it are text. In "\\" the backslash itself is escaped, the
    // string ends, the brace closes to 0 and [[ then counts 2. Closing brackets without a partner
    // do not take the count below zero, so ]]]][ gives 1.
    const Case cases[] = {
        {"", 0},
        {"[]", 1},
        {R"({"a":[{"b":[]}]})", 4},
        {R"({"a":"[[[[{{{{"})", 1},
        {R"({"a":"\"[[[["})", 1},
        {R"({"a":"\\"})"
         "[[",
         2},
        {"]]]][", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(bridge::json_depth(c.body, 100), c.depth) << c.body;
    EXPECT_EQ(bridge::json_depth(std::string(70000, '['), 256), 257u);  // stops past the limit

    // One array fewer than the limit plus the outer object reaches the limit exactly, which is
    // still accepted.
    auto within = bridge::decode_body(nested(bridge::kMaxBodyDepth - 1), "application/json");
    EXPECT_FALSE(within.too_deep);
    EXPECT_EQ(within.json["b"], 1);
    // The first size is over by one because of the outer object; the second is far over.
    for (std::size_t n : {bridge::kMaxBodyDepth, std::size_t{70000}}) {
        auto deep = bridge::decode_body(nested(n), "application/json");
        EXPECT_TRUE(deep.too_deep) << n;
        // A null value shows that nothing was parsed, not even the outer object.
        EXPECT_TRUE(deep.json.is_null()) << n;
    }
    auto answer = bridge::too_deep_answer("patch_settings");
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body,
              "invalid arguments for command patch_settings: the JSON body nests deeper than 256 levels");
}

TEST(BridgeProtocol, NavigationsStayOnTheAppsOrigin) {
    // A fragment is fine on the app's origin. Of the about: pages, blank and srcdoc pass by their
    // full names; about:config below is refused.
    for (const char* uri :
         {"app://localhost/", "app://localhost/index.html#/shop", "about:blank", "about:srcdoc"})
        EXPECT_TRUE(bridge::navigation_allowed(uri)) << uri;
    for (const char* uri :
         {"http://127.0.0.1:9/", "https://example.com/", "app://other/", "app://localhost.evil/",
          "file:///etc/passwd", "data:text/html,<script>1</script>", "javascript:1", "about:config", ""})
        EXPECT_FALSE(bridge::navigation_allowed(uri)) << uri;
}

TEST(BridgeProtocol, Answers) {
    auto ok = bridge::encode_answer(true, Json("2.5.1"));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.content_type, "application/json");
    // A successful string is written as JSON, quotes included, unlike the rejected string further
    // down.
    EXPECT_EQ(ok.body, R"("2.5.1")");
    EXPECT_EQ(bridge::encode_answer(true, Json(nullptr)).body, "null");

    // A rejected string goes out raw, as plain text: the page gets exactly the error string.
    std::string err = R"({"code":"E3003","message":"x"})";
    auto rej = bridge::encode_answer(false, Json(err));
    EXPECT_EQ(rej.status, 400);
    // rfind at position 0 is a starts-with test, so a charset may follow the type.
    EXPECT_EQ(rej.content_type.rfind("text/plain", 0), 0u);
    EXPECT_EQ(rej.body, err);

    auto obj = bridge::encode_answer(false, Json{{"type", "BrowserNotOpen"}});
    EXPECT_EQ(obj.status, 400);
    // A rejected object, unlike a rejected string, still goes out as JSON.
    EXPECT_EQ(obj.content_type, "application/json");
    EXPECT_EQ(obj.body, R"({"type":"BrowserNotOpen"})");

    // A result that is not valid UTF-8 cannot be written: the call rejects with the reason.
    auto bad = bridge::encode_answer(true, Json(std::string("\xff\xfe")));
    EXPECT_EQ(bad.status, 400);
    EXPECT_FALSE(bad.body.empty());

    auto nf = bridge::not_found("get_Version");
    EXPECT_EQ(nf.status, 400);
    EXPECT_EQ(nf.body, "command get_Version not found");
    // A refused caller gets 403, which sets it apart from the 400 of a failed or unknown command.
    EXPECT_EQ(bridge::forbidden().status, 403);
}

TEST(BridgeProtocol, PluginNames) {
    auto w = bridge::split_plugin("plugin:window|inner_size");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->plugin, "window");
    EXPECT_EQ(w->command, "inner_size");
    auto v = bridge::split_plugin("plugin:vpn|start_vpn");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->plugin, "vpn");
    // Both the plugin and the command must be non-empty, the bar must be there, and the prefix is
    // matched with its letter case.
    for (auto bad : {"get_version", "plugin:", "plugin:vpn", "plugin:|x", "plugin:vpn|", "Plugin:vpn|x"}) {
        EXPECT_FALSE(bridge::split_plugin(bad)) << bad;
    }
}

TEST(BridgeProtocol, AppOrigin) {
    EXPECT_TRUE(bridge::is_app_uri("app://localhost/index.html"));
    EXPECT_TRUE(bridge::is_app_uri("app://localhost/"));
    // Stricter than the navigation rule: about:blank may be navigated to but does not count as the
    // app's origin.
    for (auto bad : {"app://localhost.evil/", "app://evil/index.html", "https://localhost/", "about:blank",
                     "app://localhostx/", ""}) {
        EXPECT_FALSE(bridge::is_app_uri(bad)) << bad;
    }
}

TEST(BridgeProtocol, OnlyTheAppsOwnPageMayCall) {
    const std::string page = "app://localhost/index.html";
    struct Case {
        const char* origin;
        const char* referer;
        std::string page;
        bool allowed;
    };
    // All three values have to fit. The referer and the current page must be on the app's origin
    // in every allowed row. The origin may be empty, but if present it must be the app's; the text
    // "null" is refused even with a good referer and page.
    const Case cases[] = {
        {"", "app://localhost/index.html", page, true},
        {"app://localhost", "app://localhost/", page, true},
        {"http://127.0.0.1:8000", "app://localhost/index.html", page, false},
        {"null", "app://localhost/index.html", page, false},
        {"", "http://127.0.0.1:8000/", page, false},
        {"", "", page, false},
        {"", "app://localhost.evil/x", page, false},
        {"", "app://localhost/index.html", "http://127.0.0.1/", false},
        {"", "app://localhost/index.html", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bridge::caller_allowed(c.origin, c.referer, c.page), c.allowed)
            << c.origin << " " << c.referer;
    }
}

TEST(Assets, ResourcePathsStayInsideTheBundle) {
    EXPECT_EQ(assets::resource_path("/"), "/com/core/valdorin/frontend/index.html");
    EXPECT_EQ(assets::resource_path("/assets/index-abc.js"),
              "/com/core/valdorin/frontend/assets/index-abc.js");
    // A path must start with a slash and may hold no "..", empty segment or backslash. Such paths
    // give no result and are not normalized into something that would fit.
    for (auto bad : {"", "index.html", "/../secret", "/assets/../../x", "//x", "/a\\b"}) {
        EXPECT_FALSE(assets::resource_path(bad)) << bad;
    }
}

TEST(Assets, MimeTypes) {
    EXPECT_EQ(assets::mime_type("/index.html"), "text/html; charset=utf-8");
    // The extension is compared without regard to letter case.
    EXPECT_EQ(assets::mime_type("/assets/a.JS"), "text/javascript; charset=utf-8");
    EXPECT_EQ(assets::mime_type("/a.css"), "text/css; charset=utf-8");
    EXPECT_EQ(assets::mime_type("/flags/cn.svg"), "image/svg+xml; charset=utf-8");
    EXPECT_EQ(assets::mime_type("/app-icon.png"), "image/png");
    EXPECT_EQ(assets::mime_type("/f.woff2"), "font/woff2");
    EXPECT_EQ(assets::mime_type("/world.json"), "application/json; charset=utf-8");
    EXPECT_EQ(assets::mime_type("/noext"), "application/octet-stream");
    // The dot has to be in the last segment. A search for the last dot in the whole path would
    // take "v1/noext" for the extension.
    EXPECT_EQ(assets::mime_type("/dir.v1/noext"), "application/octet-stream");
}

class WindowStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep runs side by side out of each other's files.
        dir_ = std::filesystem::temp_directory_path() /
               ("corvessa-ws-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier process with the same id may have left. The directory is not
        // created here, so tests that save first also show that missing parent folders are made.
        std::filesystem::remove_all(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(WindowStateTest, PositionsSurviveARestart) {
    WindowStateFile f(dir_ / "com.core.valdorin" / ".window-state.json");
    EXPECT_TRUE(f.load().empty());
    // A negative coordinate is an ordinary position and must come back unchanged.
    ASSERT_TRUE(f.save({{"main", {120, -40}}}));
    auto back = WindowStateFile(f.path()).load();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back["main"], (WindowPosition{120, -40}));
    // Only positions are stored: nothing about size or visibility.
    std::ifstream in(f.path());
    auto doc = nlohmann::json::parse(in);
    // Two members, the coordinates, and nothing else.
    EXPECT_EQ(doc["main"].size(), 2u);
}

TEST_F(WindowStateTest, DamagedFilesGiveNoPositions) {
    std::filesystem::create_directories(dir_);
    auto p = dir_ / ".window-state.json";
    // Besides broken JSON and wrong shapes, these hold a number given as text and two numbers
    // beyond the 32-bit range, which must be refused and not cut down to some other position.
    for (const char* text : {"{not json", "[]", R"({"main":{"x":"1","y":2}})", R"({"main":{"x":1e12,"y":2}})",
                             R"({"main":{"x":99999999999,"y":2}})", R"({"main":[1,2]})"}) {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before load opens the file.
        std::ofstream(p) << text;
        EXPECT_TRUE(WindowStateFile(p).load().empty()) << text;
    }
    // A bad entry drops out alone: "other" has no y, while "main" is kept.
    std::ofstream(p) << R"({"main":{"x":1,"y":2},"other":{"x":5}})";
    auto m = WindowStateFile(p).load();
    EXPECT_EQ(m.size(), 1u);
}

TEST_F(WindowStateTest, BackgroundColourSurvivesARestart) {
    WindowBackgroundFile f(dir_ / "com.core.valdorin" / ".window-background");
    EXPECT_FALSE(f.load());
    ASSERT_TRUE(f.save("#0a0b0c"));
    EXPECT_EQ(WindowBackgroundFile(f.path()).load(), "#0a0b0c");
    ASSERT_TRUE(f.save("#1F1418"));
    // The letter case of the hex digits is kept as saved.
    EXPECT_EQ(WindowBackgroundFile(f.path()).load(), "#1F1418");
    // Only a colour is ever written: the text ends up in the window's style sheet.
    EXPECT_FALSE(f.save("#000; } * { color: red"));
    EXPECT_FALSE(f.save(""));
    // A refused save leaves the colour stored before it in place.
    EXPECT_EQ(WindowBackgroundFile(f.path()).load(), "#1F1418");
    // The built-in default has to pass the same check as a saved colour.
    EXPECT_TRUE(is_background_color(kDefaultWindowBackground));
}

TEST_F(WindowStateTest, DamagedBackgroundFilesGiveNoColour) {
    std::filesystem::create_directories(dir_);
    auto p = dir_ / ".window-background";
    // Five or seven digits, a name, a non-hex digit, a leading space and a second line each spoil
    // the file; no valid part is picked out of it.
    for (const char* text :
         {"", "#12345", "#1234567", "red", "#12345g\n", " #123456", "#123456\n#654321\n"}) {
        std::ofstream(p, std::ios::trunc) << text;
        EXPECT_FALSE(WindowBackgroundFile(p).load()) << text;
    }
    // A single line ending, CRLF included, is allowed and is not part of the colour.
    std::ofstream(p, std::ios::trunc) << "#123456\r\n";
    EXPECT_EQ(WindowBackgroundFile(p).load(), "#123456");
}

TEST_F(WindowStateTest, PathFollowsXdgConfigHome) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv runs, because the pointer from getenv may no longer be valid after the
    // variable changes.
    std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    // EXPECT and not ASSERT, so that a mismatch does not leave the test before the variable is
    // restored.
    EXPECT_EQ(window_state_path("com.core.valdorin"), dir_ / "com.core.valdorin" / ".window-state.json");
    EXPECT_EQ(window_background_path("com.core.valdorin"), dir_ / "com.core.valdorin" / ".window-background");
    if (old) {
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        // A variable that was unset is removed again; set to an empty string it would still exist
        // for later tests.
        unsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace
}  // namespace corvessa::platform
