// Case mapping of the text toolkit: ASCII without the locale, other characters by the full
// Unicode mapping, ill-formed bytes kept.
#include <gtest/gtest.h>

#include "utils/utf8.h"

namespace corvessa::utils::utf8 {
namespace {

TEST(Utf8Case, FullMappingBothWays) {
    const struct {
        const char* text;
        const char* upper;
        const char* lower;
    } cases[] = {
        {"Local_Storage", "LOCAL_STORAGE", "local_storage"},
        {"straße", "STRASSE", "straße"},
        {"\u212A"
         "ookies",
         "\u212A"
         "OOKIES",
         "kookies"},  // KELVIN SIGN lower-cases to k
        {"İstanbul", "İSTANBUL", "i\u0307stanbul"},
        {"ΣΊΣΥΦΟΣ", "ΣΊΣΥΦΟΣ", "σίσυφος"},  // final sigma at the end of a word
        {"a\xff"
         "b",
         "A\xff"
         "B",
         "a\xff"
         "b"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_upper(c.text), c.upper) << c.text;
        EXPECT_EQ(to_lower(c.text), c.lower) << c.text;
    }
}

}  // namespace
}  // namespace corvessa::utils::utf8
