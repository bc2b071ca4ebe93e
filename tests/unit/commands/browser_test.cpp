/*
 * Checks which addresses may be passed on to the desktop, first through the yes-or-no rule alone
 * and then through the command, whose refusal comes back as a JSON error record.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/browser.h"

namespace corvessa::commands::browser {
namespace {

TEST(OpenExternalUrl, OnlyWebAddressesWithAHostReachTheDesktop) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://example.com/download", true},
        {"http://127.0.0.1:8080/pay/ABC?x=1", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"alipay://pay", false},
        {"HTTPS://example.com", false},  // the prefix is matched as the page sends it
        {"https://", false},
        {"https:///etc/passwd", false},
        {"https://exa mple.com", false},
        {"https://example.com/\n--help", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(external_url_allowed(c.url), c.allowed) << c.url;
}

TEST(OpenExternalUrl, ARefusedAddressIsAValidationErrorNamingTheUrl) {
    const Status s = open_external_url("file:///etc/passwd");
    ASSERT_FALSE(s.ok());
    const auto j = nlohmann::json::parse(s.error().to_json_string());
    EXPECT_EQ(j.at("code"), "E5002");
    // Searches the whole record as text, so the position of "url" in it does not matter.
    EXPECT_NE(j.dump().find("url"), std::string::npos) << j.dump();
}

}  // namespace
}  // namespace corvessa::commands::browser
