// The browser's settings reader and writer and its status forms: what a caller's configuration
// may look like, what is refused, and the JSON and log texts of every status.
#include <gtest/gtest.h>

#include <variant>

#include "browser/config.h"
#include "constants.h"

namespace corvessa::browser {
namespace {

TEST(BrowserConfig, DefaultsWriteSevenKeysWithFractionalSizes) {
    const auto c = default_config();
    EXPECT_EQ(c.window_title, constants::app_display_name() + " Browser");
    EXPECT_EQ(config_to_json(c).dump(),
              R"({"proxy_host":"127.0.0.1","proxy_port":7890,"window_width":420.0,"window_height":650.0,)"
              R"("window_title":")" +
                  c.window_title + R"(","devtools_enabled":false,"user_agent":null})");
}

TEST(BrowserConfig, ReaderAcceptsObjectsAndArraysAndNamesTheRefusedKey) {
    const Json full = Json::parse(
        R"({"proxy_host":"h","proxy_port":1080,"window_width":800,"window_height":600.5,"window_title":"T",)"
        R"("devtools_enabled":true,"user_agent":"UA"})");
    auto with = [&full](const char* key, Json v) {
        Json j = full;
        j[key] = std::move(v);
        return j;
    };
    auto without = [&full](const char* key) {
        Json j = full;
        j.erase(key);
        return j;
    };
    struct Case {
        const char* what;
        Json input;
        const char* refused_key;  // nullptr: accepted
        const char* written;      // the accepted value as config_to_json writes it
    };
    const char* kFull =
        R"({"proxy_host":"h","proxy_port":1080,"window_width":800.0,"window_height":600.5,"window_title":"T",)"
        R"("devtools_enabled":true,"user_agent":"UA"})";
    const Case cases[] = {
        {"every key", full, nullptr, kFull},
        {"an unknown eighth key is dropped", with("extra", 1), nullptr, kFull},
        {"no user_agent", without("user_agent"), nullptr,
         R"({"proxy_host":"h","proxy_port":1080,"window_width":800.0,"window_height":600.5,"window_title":"T",)"
         R"("devtools_enabled":true,"user_agent":null})"},
        {"null user_agent", with("user_agent", nullptr), nullptr,
         R"({"proxy_host":"h","proxy_port":1080,"window_width":800.0,"window_height":600.5,"window_title":"T",)"
         R"("devtools_enabled":true,"user_agent":null})"},
        {"empty host, port 0, negative size are stored as given",
         Json::parse(
             R"({"proxy_host":"","proxy_port":0,"window_width":-1,"window_height":0,"window_title":"",)"
             R"("devtools_enabled":false})"),
         nullptr,
         R"({"proxy_host":"","proxy_port":0,"window_width":-1.0,"window_height":0.0,"window_title":"",)"
         R"("devtools_enabled":false,"user_agent":null})"},
        {"seven values in field order", Json::parse(R"(["h",1080,800,600.5,"T",true,"UA"])"), nullptr, kFull},
        {"no window_title", without("window_title"), "window_title", nullptr},
        {"null window_title", with("window_title", nullptr), "window_title", nullptr},
        {"no proxy_host", without("proxy_host"), "proxy_host", nullptr},
        {"port past 65535", with("proxy_port", 65536), "proxy_port", nullptr},
        {"negative port", with("proxy_port", -1), "proxy_port", nullptr},
        {"fractional port", with("proxy_port", 80.5), "proxy_port", nullptr},
        {"port as text", with("proxy_port", "80"), "proxy_port", nullptr},
        {"width as text", with("window_width", "800"), "window_width", nullptr},
        {"devtools as text", with("devtools_enabled", "true"), "devtools_enabled", nullptr},
        {"user_agent as a number", with("user_agent", 5), "user_agent", nullptr},
        {"six values", Json::parse(R"(["h",1080,800,600,"T",true])"), "7 elements", nullptr},
        {"a text", Json("config"), "struct BrowserConfig", nullptr},
    };
    for (const auto& c : cases) {
        const auto r = config_from_json(c.input);
        if (c.refused_key == nullptr) {
            ASSERT_EQ(r.index(), 0u) << c.what << ": " << std::get<1>(r);
            EXPECT_EQ(config_to_json(std::get<0>(r)).dump(), c.written) << c.what;
        } else {
            ASSERT_EQ(r.index(), 1u) << c.what;
            EXPECT_NE(std::get<1>(r).find(c.refused_key), std::string::npos)
                << c.what << ": " << std::get<1>(r);
        }
    }
}

TEST(BrowserStatus, JsonAndLogForms) {
    const struct {
        BrowserStatus status;
        const char* json;
        const char* log;
    } cases[] = {
        {BrowserStatus::idle(), R"("idle")", "Idle"},
        {BrowserStatus::opening(), R"("opening")", "Opening"},
        {BrowserStatus::open(), R"("open")", "Open"},
        {BrowserStatus::closing(), R"("closing")", "Closing"},
        {BrowserStatus::failed("Invalid URL: x"), R"({"error":"Invalid URL: x"})",
         R"(Error("Invalid URL: x"))"},
        {BrowserStatus::failed("say \"hi\"\n"), R"({"error":"say \"hi\"\n"})", R"(Error("say \"hi\"\n"))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(status_to_json(c.status).dump(), c.json);
        EXPECT_EQ(status_log_form(c.status), c.log);
    }
}

}  // namespace
}  // namespace corvessa::browser
