// The runtime configuration: subscription in, "runtime.yaml" out, as YAML-in / YAML-out cases
// under tests/data/runtime/<case>/ (sub.yaml and expected.yaml), and the file-level behaviour
// of the generation (missing input, whole-file writes, custom rules from their file).
#include <gtest/gtest.h>

#include <future>

#include "commands/config/rules.h"
#include "commands/config/runtime.h"
#include "config/mihomo.h"
#include "core_test_support.h"
#include "utils/yaml.h"

namespace corvessa::commands::config::runtime {
namespace {

using namespace core_test;
namespace yaml = utils::yaml;

const fs::path kData = fs::path(CORVESSA_TEST_DATA) / "runtime";

// One fixture directory and the inputs applied to its subscription. Rows fill the members by
// position, so their order matters; a null `secret` leaves `controller_secret` at its default.
struct Case {
    const char* dir;
    bool tun = false;
    std::vector<std::string> prepend, append, remove;
    const char* secret = nullptr;
};

// Parses sub.yaml, changes the document in place and returns it as text. The rule edits come
// straight from the case, not from a custom rules file.
std::string run_case(const Case& c) {
    auto doc = yaml::parse(read_text(kData / c.dir / "sub.yaml"));
    EXPECT_TRUE(doc.ok());
    RuntimeInputs in;
    in.settings.tun.enable = c.tun;
    in.prepend = c.prepend;
    in.append = c.append;
    in.remove = c.remove;
    in.core_alive = true;  // the preferred ports are written without probing
    if (c.secret != nullptr) in.controller_secret = c.secret;
    transform_document(*doc, in);
    return *yaml::emit(*doc);
}

TEST(RuntimeConfigCases, SubscriptionInRuntimeOut) {
    const Case cases[] = {
        {"basic", false, {}, {}, {}},
        {"tun_on", true, {}, {}, {}},
        {"mixin_only_dns", false, {}, {}, {}},
        {"rule_edits",
         false,
         {"DOMAIN,first.example,DIRECT", "DOMAIN,first.example,DIRECT"},
         {"DOMAIN,late.example,Proxy"},
         {"ads.example", "tracker", "DOMAIN,first.example"}},
        {"no_match_rule", false, {}, {"DOMAIN,appended.example,Proxy"}, {}},
        {"prepend_match", false, {"MATCH,DIRECT"}, {"DOMAIN,appended.example,Proxy"}, {}},
        {"no_rules", false, {"DOMAIN,x.example,DIRECT"}, {"DOMAIN,y.example,DIRECT"}, {"x"}},
        {"top_level_list", true, {"DOMAIN,x.example,DIRECT"}, {}, {}},
        {"controller_fallbacks", false, {}, {}, {}},
        // The client's controller secret takes the place of the subscription's own.
        {"subscription_secret", false, {}, {}, {}, "0123456789abcdef"},
    };
    // Setting this variable to any value, even an empty one, rewrites each expected.yaml from the
    // present output before it is read back, so the comparison then proves nothing. Read the
    // differences in the fixtures before keeping them.
    const bool regenerate = std::getenv("CORVESSA_REGENERATE_FIXTURES") != nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        const std::string out = run_case(c);
        const fs::path expected = kData / c.dir / "expected.yaml";
        if (regenerate) write_text(expected, out);
        EXPECT_EQ(out, read_text(expected));
    }
}

// Without a secret of its own the subscription gets the client's at the end; a document that is
// no mapping stays as it was.
TEST(RuntimeConfigCases, ControllerSecretIsAddedWhenTheSubscriptionHasNone) {
    RuntimeInputs in;
    in.core_alive = true;
    in.controller_secret = "ours";
    auto doc = yaml::parse("mode: rule\n");
    transform_document(*doc, in);
    ASSERT_FALSE(doc->entries().empty());
    EXPECT_EQ(doc->entries().back().first, "secret");
    EXPECT_EQ(doc->entries().back().second.text(), "ours");
    auto list = yaml::parse("- secret\n");
    transform_document(*list, in);
    EXPECT_EQ(*yaml::emit(*list), "- secret\n");
}

// The last entry fills the gap, so order is not kept. Removing b from a, b, c, d gives a, d, c; c
// is then last itself, so removing it moves nothing. An unknown key returns false and changes
// nothing.
TEST(RuntimeConfigCases, SwapRemovalMovesTheLastKeyIntoThePlace) {
    auto doc = yaml::parse("a: 1\nb: 2\nc: 3\nd: 4\n");
    ASSERT_TRUE(swap_remove(*doc, "b"));
    EXPECT_EQ(*yaml::emit(*doc), "a: 1\nd: 4\nc: 3\n");
    EXPECT_FALSE(swap_remove(*doc, "zz"));
    ASSERT_TRUE(swap_remove(*doc, "c"));
    EXPECT_EQ(*yaml::emit(*doc), "a: 1\nd: 4\n");
}

class RuntimeConfigFiles : public CoreHomeTest {};

// The old file is put there first, to prove that a failed generation neither deletes nor rewrites
// it. The error comes back as JSON text, so the code and message are read through a parser.
TEST_F(RuntimeConfigFiles, MissingSubscriptionFailsAndLeavesRuntimeAlone) {
    write_text(data_dir() / "runtime.yaml", "old: true\n");
    auto err = generate_runtime_config();
    ASSERT_TRUE(err.has_value());
    auto j = nlohmann::json::parse(*err);
    EXPECT_EQ(j["code"], "E3003");
    EXPECT_NE(j["message"].get<std::string>().find("Subscription config not found"), std::string::npos);
    EXPECT_EQ(read_text(data_dir() / "runtime.yaml"), "old: true\n");
}

TEST_F(RuntimeConfigFiles, UnparsableSubscriptionIsReported) {
    write_text(data_dir() / "sub.yaml", "rules: [unclosed\n");
    auto err = generate_runtime_config();
    ASSERT_TRUE(err.has_value());
    EXPECT_NE(err->find("Failed to parse subscription config"), std::string::npos);
    EXPECT_FALSE(fs::exists(data_dir() / "runtime.yaml"));
}

TEST_F(RuntimeConfigFiles, CustomRulesFileAndFreePortsReachTheOutput) {
    // The preferred mixed port is taken: the next free one above it is chosen.
    const auto busy = free_port();
    // The socket stays bound and listening until the generation has returned; closed earlier, the
    // port would be free again and could be chosen. The bind is asserted because another process
    // may have taken the port in the meantime.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(busy);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    // Both settings ask for the same busy port, so each has to move, and they must not both land
    // on the same free one.
    write_text(data_dir() / "sub.yaml", "mixed-port: " + std::to_string(busy) +
                                            "\nexternal-controller: 127.0.0.1:" + std::to_string(busy) +
                                            "\nrules:\n  - GEOIP,CN,DIRECT\n  - MATCH,DIRECT\n");
    // "GEOIP" is only part of a rule's text, yet it removes GEOIP,CN,DIRECT. The appended rule has
    // to end up before MATCH, because rules are tried in order and nothing after MATCH is reached.
    write_text(
        data_dir() / "custom_rules.json",
        R"({"prepend":["DOMAIN,p.example,DIRECT"],"append":["DOMAIN,a.example,DIRECT"],"delete":["GEOIP"]})");
    ASSERT_FALSE(generate_runtime_config().has_value());
    ::close(fd);
    auto doc = yaml::parse(read_text(data_dir() / "runtime.yaml"));
    ASSERT_TRUE(doc.ok());
    const auto mixed = doc->find("mixed-port")->as_int().value();
    EXPECT_GT(mixed, busy);
    const std::string ctl = doc->find("external-controller")->as_string().value();
    EXPECT_EQ(ctl.rfind("127.0.0.1:", 0), 0u);
    const auto ctl_port = std::stoi(ctl.substr(10));
    EXPECT_GT(ctl_port, busy);
    EXPECT_NE(ctl_port, mixed);
    std::vector<std::string> rules;
    for (const auto& r : doc->find("rules")->items()) rules.push_back(r.text());
    EXPECT_EQ(rules, (std::vector<std::string>{"DOMAIN,p.example,DIRECT", "DOMAIN,a.example,DIRECT",
                                               "MATCH,DIRECT"}));
}

TEST_F(RuntimeConfigFiles, DamagedCustomRulesCountAsNone) {
    write_text(data_dir() / "sub.yaml", "rules:\n  - MATCH,DIRECT\n");
    // This is valid JSON but has no prepend or delete list. The generation must still succeed,
    // leaving just the subscription's own rule.
    write_text(data_dir() / "custom_rules.json", R"({"append":[]})");
    ASSERT_FALSE(generate_runtime_config().has_value());
    auto doc = yaml::parse(read_text(data_dir() / "runtime.yaml"));
    EXPECT_EQ(doc->find("rules")->items().size(), 1u);
}

// Many generations at once, each from a large subscription: every reader of "runtime.yaml" sees
// one complete document, never a partly written one.
TEST_F(RuntimeConfigFiles, ConcurrentGenerationsNeverExposeAPartialFile) {
    std::string sub = "mixed-port: 7000\nexternal-controller: 127.0.0.1:9100\nproxies:\n";
    // 3000 nodes make the output large, so that a write which is not atomic takes long enough for
    // the reader to catch it half done.
    for (int i = 0; i < 3000; ++i)
        sub += "  - {name: node" + std::to_string(i) +
               ", type: ss, server: 10.0.0.1, port: 443, cipher: aes-128-gcm, password: pw}\n";
    sub += "rules:\n  - MATCH,DIRECT\n";
    write_text(data_dir() / "sub.yaml", sub);
    ASSERT_FALSE(generate_runtime_config().has_value());
    const std::string complete = read_text(data_dir() / "runtime.yaml");
    std::atomic<bool> done{false};
    std::atomic<int> partial{0};
    auto reader = std::async(std::launch::async, [&] {
        while (!done) {
            const std::string now = read_text(data_dir() / "runtime.yaml");
            // Comparing sizes is enough, since each run starts from the same sub.yaml and a
            // truncated or empty file has a different size.
            if (now.size() != complete.size()) ++partial;
        }
    });
    std::vector<std::future<void>> writers;
    for (int i = 0; i < 4; ++i)
        writers.push_back(std::async(std::launch::async, [] {
            for (int k = 0; k < 3; ++k) EXPECT_FALSE(generate_runtime_config().has_value());
        }));
    // The order matters: the writers finish while the reader still polls, then `done` ends its
    // loop. Waiting for the reader before setting `done` would never return.
    for (auto& w : writers) w.get();
    done = true;
    reader.get();
    EXPECT_EQ(partial.load(), 0);
}

}  // namespace
}  // namespace corvessa::commands::config::runtime
