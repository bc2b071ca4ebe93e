// The enciphered link list: the build's list deciphers with the brand's key, and the decipher
// step splits, trims and rejects as it must.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "discovery_support.h"

namespace corvessa::discovery_testing {
namespace {

// The plain list from the brand settings the build enciphered.
std::string brand_links() {
    // Finds the first line that starts with `build_oss_links` and returns what follows `=` without
    // leading spaces. A file that cannot be opened gives an empty text. The value must not be
    // blank, because `substr` would then throw.
    std::ifstream in(std::filesystem::path(CORVESSA_SOURCE_DIR) / "brand" / "valdorin.conf");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("build_oss_links", 0) != 0) continue;
        std::string v = line.substr(line.find('=') + 1);
        return v.substr(v.find_first_not_of(' '));
    }
    return {};
}

TEST(OssLinks, BuiltInListDeciphersWithTheBrandKey) {
    // Removes any override another test has set, so that the list built into the program is read.
    api::oss::OssClient::set_enciphered_links_for_testing(std::nullopt);
    auto links = api::oss::OssClient().decrypt_oss_links();
    ASSERT_TRUE(links.ok()) << links.error().display();
    std::string joined;
    // Puts the `|` back between the links, so a single comparison covers content, number and
    // order.
    for (std::size_t i = 0; i < links->size(); ++i) joined += (i ? "|" : "") + (*links)[i];
    EXPECT_EQ(joined, brand_links());
    for (const auto& l : links.value()) EXPECT_EQ(l.rfind("http://127.0.0.1:", 0), 0u) << l;
    // The plain list is not stored in the program.
    EXPECT_EQ(constants::lookup("build_oss_links"), std::nullopt);
}

TEST(OssLinks, KeyIsTheSeedsCutOrFilledTo32Bytes) {
    namespace s = security::key_derive::seeds;
    // The order of the seeds matters, as the cut at 32 bytes keeps only the front. Shorter
    // material is filled with zero bytes: 20 bytes would get 12 of them.
    std::string material = s::seed_alpha() + s::seed_beta() + s::seed_gamma() + s::seed_delta() +
                           s::seed_epsilon() + s::seed_zeta() + s::seed_eta() + s::seed_theta();
    material.resize(32, '\0');
    const auto key = security::key_derive::derive_oss_key();
    EXPECT_EQ(std::string(key.begin(), key.end()), material);
}

TEST(OssLinks, DecipherSplitsTrimsAndRejects) {
    const auto key = security::key_derive::derive_oss_key();
    const auto nonce = api::oss::oss_links_nonce();
    // Splitting at `|` gives five parts, two of them empty. Trimming removes spaces and line ends,
    // and three links remain.
    auto links = api::oss::decipher_link_list(encipher_links(" https://a/x |\n https://b \r\n|| https://c|"),
                                              key, nonce);
    ASSERT_TRUE(links.ok());
    EXPECT_EQ(links.value(), (std::vector<std::string>{"https://a/x", "https://b", "https://c"}));

    // A list of nothing but blanks is a success with no links, not an error.
    auto empty = api::oss::decipher_link_list(encipher_links(" | \n|"), key, nonce);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());

    struct Case {
        std::string text;
        const char* error_part;
    };
    std::string tampered = encipher_links("https://a");
    // Swaps in another valid Base64 letter, so the text still decodes but its bytes differ, and
    // the failure comes from decryption.
    tampered[2] = tampered[2] == 'A' ? 'B' : 'A';
    // One row for each stage, in order: decoding, decryption, text check. The last is enciphered
    // properly, but the byte 0xFF cannot occur in UTF-8.
    const Case cases[] = {
        {"not base64!", "Failed to decode base64"},
        {tampered, "Decryption failed"},
        {encipher_links(std::string("https://a\xFF", 10)), "Invalid UTF-8 after decryption"},
    };
    for (const auto& c : cases) {
        auto r = api::oss::decipher_link_list(c.text, key, nonce);
        ASSERT_FALSE(r.ok()) << c.text;
        // All stages share one code, so only the text tells them apart.
        EXPECT_EQ(r.error().code(), 5001);
        EXPECT_NE(r.error().text().find(c.error_part), std::string::npos) << r.error().text();
    }
}

}  // namespace
}  // namespace corvessa::discovery_testing
