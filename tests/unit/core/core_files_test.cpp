// Where the core's files are, the default configuration with its DNS files, and the geodata copy.
#include <gtest/gtest.h>

#include "commands/config/rules.h"
#include "commands/core.h"
#include "config/mihomo.h"
#include "core_test_support.h"
#include "utils/resource.h"
#include "utils/yaml.h"

namespace corvessa::commands::core {
namespace {

using namespace core_test;
namespace mh = corvessa::config::mihomo;

// Exercises the core's file handling against a temporary home: which configuration or binary wins
// when several exist, what is read from a configuration's controller and secret fields, how a DNS
// file changes the generated configuration, and when geodata is copied. The fixture tests write
// small files under root or data_dir(), call the function, then add or alter a file and call
// again, so the steps within a test depend on their order. The last two tests need no home: they
// pass JSON text and proxy maps held in memory.
class CoreFiles : public CoreHomeTest {};

// Files are added from the lowest rank to the highest and none is removed, so each expectation
// also proves that the new file beats those already there. The first path is returned although
// nothing exists at it yet.
TEST_F(CoreFiles, ConfigurationPathPrefersRuntimeThenSubscription) {
    EXPECT_EQ(*get_mihomo_config_path(), data_dir() / "mihomo" / "config.yaml");
    write_text(data_dir() / "sub.yaml", "a: 1\n");
    EXPECT_EQ(*get_mihomo_config_path(), data_dir() / "sub.yaml");
    write_text(data_dir() / "runtime.yaml", "a: 1\n");
    EXPECT_EQ(*get_mihomo_config_path(), data_dir() / "runtime.yaml");
    // Without an application handle the lookup fails with 3003, even though runtime.yaml is still
    // on disk. This has to come last, since the checks above need the handle.
    platform::set_app_handle(nullptr);
    EXPECT_EQ(get_mihomo_config_path().error().code(), 3003);
}

TEST_F(CoreFiles, ControllerPortTable) {
    // The port is what follows the colon in a text value, and 9090 is the answer when no usable
    // port can be read. 70000 does not fit in 16 bits and -1 is refused, so both give 9090, while
    // +8080 is read as 8080 and 0 is passed on as it is.
    const std::pair<const char*, std::uint16_t> cases[] = {
        {"external-controller: 127.0.0.1:9097", 9097},
        {"external-controller: ':9099'", 9099},
        {"external-controller: 9098", 9090},  // a number, not a text
        {"external-controller: '0.0.0.0:'", 9090},
        {"external-controller: 127.0.0.1:70000", 9090},
        {"external-controller: 127.0.0.1:+8080", 8080},
        {"external-controller: 127.0.0.1:0", 0},
        {"external-controller: 127.0.0.1:-1", 9090},
        {"mixed-port: 7890", 9090},
        {"- a list", 9090},
        {"external-controller: [unclosed", 9090},
    };
    // Every row overwrites the same c.yaml, so the trace text is what tells which row failed.
    for (const auto& [text, port] : cases) {
        SCOPED_TRACE(text);
        write_text(root / "c.yaml", text);
        EXPECT_EQ(read_controller_port_from_config(root / "c.yaml"), port);
    }
    EXPECT_EQ(read_controller_port_from_config(root / "missing.yaml"), 9090);
    // A secret written as a bare number still comes back as text, unlike the controller field,
    // where a bare number is ignored.
    write_text(root / "s.yaml", "secret: 123456\n");
    EXPECT_EQ(read_controller_secret_from_config(root / "s.yaml"), "123456");
    write_text(root / "s.yaml", "secret: ''\n");
    EXPECT_FALSE(read_controller_secret_from_config(root / "s.yaml").has_value());
}

// Candidates are created from the last place searched to the first, and the earlier ones stay, so
// each step shows one place outranking the one before: beside the program, then its sidecar
// folder, then its bin folder, then the data directory's bin folder.
TEST_F(CoreFiles, BinarySearchOrderAndFailure) {
    const fs::path exe_dir = root / "app";
    BinarySearch where{exe_dir, data_dir(), std::nullopt, std::nullopt};
    EXPECT_EQ(find_mihomo_binary(where).error().code(), 1002);
    write_text(data_dir() / "bin" / "mihomo", "x");
    EXPECT_EQ(*find_mihomo_binary(where), data_dir() / "bin" / "mihomo");
    write_text(exe_dir / "bin" / "mihomo", "x");
    EXPECT_EQ(*find_mihomo_binary(where), exe_dir / "bin" / "mihomo");
    fs::create_directories(exe_dir / "sidecar" / "mihomo");  // a directory counts as found
    EXPECT_EQ(*find_mihomo_binary(where), exe_dir / "sidecar" / "mihomo");
    write_text(exe_dir / "mihomo", "x");
    EXPECT_EQ(*find_mihomo_binary(where), exe_dir / "mihomo");

    // The first two directories do not exist here, so only the development root in the third
    // member can give a hit, in build/testbed/core below it.
    BinarySearch dev{root / "elsewhere", data_dir() / "none", root / "dev", std::nullopt};
    write_text(root / "dev" / "build" / "testbed" / "core" / "mihomo", "x");
    EXPECT_EQ(*find_mihomo_binary(dev), root / "dev" / "build" / "testbed" / "core" / "mihomo");
}

TEST_F(CoreFiles, DefaultConfigurationFromDefaultSettings) {
    const auto mixed = free_port();
    auto settings = corvessa::config::settings::UserSettings::defaults();
    settings.proxy.mixed_port = mixed;
    // Giving both settings the same port forces the conflict. Only the difference is checked
    // below, not which port the controller ends up with.
    settings.proxy.controller_port = mixed;  // equal: the controller moves above it
    settings.general.log_level = "warn";
    auto cfg = mh::MihomoConfigGenerator::generate_from_settings_with_dns_override(settings);
    EXPECT_EQ(cfg.mixed_port, mixed);
    EXPECT_NE(cfg.external_controller, "127.0.0.1:" + std::to_string(mixed));
    EXPECT_EQ(cfg.log_level, "warning");  // the core's word
    ASSERT_TRUE(cfg.dns.has_value());
    EXPECT_EQ(*cfg.dns, mh::DnsConfig::defaults());  // the template reads back as the defaults
    EXPECT_FALSE(cfg.tun.has_value());
    ASSERT_TRUE(mh::MihomoConfigGenerator::save(cfg, data_dir() / "mihomo" / "config.yaml").ok());

    auto doc = utils::yaml::parse(read_text(data_dir() / "mihomo" / "config.yaml"));
    ASSERT_TRUE(doc.ok());
    // The keys are compared as a vector, so their order and number count as well as their names. A
    // new key in the saved file, or a moved one, fails here, and "tun" must be missing because
    // cfg.tun holds no value.
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc->entries()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"mixed-port", "allow-lan", "ipv6", "unified-delay", "mode",
                                              "log-level", "external-controller", "dns", "rules"}));
    EXPECT_EQ(doc->find("dns")->find("fake-ip-filter")->items().size(), 18u);
}

TEST_F(CoreFiles, DnsOverrideFileCases) {
    auto settings = corvessa::config::settings::UserSettings::defaults();
    const fs::path file = data_dir() / "dns_config.yaml";
    // Each row gives the file's text, whether TUN is on, and a check of the resulting DNS section.
    // A section that cannot be used, because dns or enable is missing, a key is repeated or enable
    // is not a boolean, yields the defaults.
    struct Row {
        const char* text;
        bool tun;
        std::function<void(const mh::DnsConfig&)> check;
    };
    const Row rows[] = {
        {"dns:\n  enable: true\n", false,
         [](const mh::DnsConfig& d) {
             // With TUN off, a usable file is taken as written: fields it leaves out stay unset
             // and are not filled from the defaults.
             EXPECT_TRUE(d.enable);
             EXPECT_FALSE(d.listen.has_value());
             EXPECT_FALSE(d.enhanced_mode.has_value());
         }},
        {"dns:\n  enable: true\n", true,
         [](const mh::DnsConfig& d) {
             // With TUN on, the fields the file leaves out are filled in. The next row shows that
             // a mode the file does name, redir-host, is kept.
             EXPECT_EQ(d.enhanced_mode, "fake-ip");
             EXPECT_EQ(d.fake_ip_range, "198.18.0.1/16");
             EXPECT_EQ(d.ipv6, true);
         }},
        {"dns:\n  enable: true\n  enhanced-mode: redir-host\n", true,
         [](const mh::DnsConfig& d) { EXPECT_EQ(d.enhanced_mode, "redir-host"); }},
        {"hosts:\n  a.example: 127.0.0.1\n", false,
         [](const mh::DnsConfig& d) { EXPECT_EQ(d, mh::DnsConfig::defaults()); }},
        {"dns:\n  listen: 0.0.0.0:53\n", false,
         [](const mh::DnsConfig& d) { EXPECT_EQ(d, mh::DnsConfig::defaults()); }},
        {"dns:\n  enable: true\n  enable: false\n", false,
         [](const mh::DnsConfig& d) { EXPECT_EQ(d, mh::DnsConfig::defaults()); }},
        {"dns:\n  enable: yes-please\n", false,
         [](const mh::DnsConfig& d) { EXPECT_EQ(d, mh::DnsConfig::defaults()); }},
        {"", false, [](const mh::DnsConfig& d) { EXPECT_EQ(d, mh::DnsConfig::defaults()); }},
    };
    // The settings object is shared by the rows, so both the file and the TUN flag must be set
    // before each generation.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        write_text(file, r.text);
        settings.tun.enable = r.tun;
        auto cfg = mh::MihomoConfigGenerator::generate_from_settings_with_dns_override(settings);
        ASSERT_TRUE(cfg.dns.has_value());
        r.check(*cfg.dns);
        EXPECT_EQ(read_text(file), r.text);  // an existing file is never rewritten
    }
}

TEST_F(CoreFiles, TemplateQuotesEntriesThatStartWithAStar) {
    const std::string t = mh::default_dns_config_template();
    // In YAML a plain value starting with a star is an alias, so *.lan must be quoted to be read
    // as text. The next entry starts with a plus sign and needs no quotes, though it has stars
    // further on.
    EXPECT_NE(t.find("    - '*.lan'\n"), std::string::npos);
    EXPECT_NE(t.find("    - +.stun.*.*\n"), std::string::npos);
    EXPECT_NE(t.find("      - 240.0.0.0/4\n"), std::string::npos);
    auto parsed = mh::parse_dns_override(t);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(*parsed->dns, mh::DnsConfig::defaults());
}

TEST_F(CoreFiles, GeodataCopiedWhenMissingOrOlder) {
    const fs::path shipped = root / "resources";
    write_text(shipped / "geoip.metadb", "new");
    // This override is not undone by the fixture, so the last line of the test resets it. The
    // checks in between are EXPECTs, which carry on after a failure, so the reset is still
    // reached.
    utils::resource::set_resource_dir_for_testing(shipped);
    const fs::path dest = data_dir();
    fs::create_directories(dest);

    utils::resource::copy_resource_if_needed(app, "geoip.metadb", dest);
    EXPECT_EQ(read_text(dest / "geoip.metadb"), "new");

    // A destination as new as or newer than the shipped file stays; an older one is replaced.
    write_text(dest / "geoip.metadb", "local");
    // Giving the shipped file the destination's time makes the two equal, which tests the
    // boundary: equal times must not trigger a copy.
    fs::last_write_time(shipped / "geoip.metadb", fs::last_write_time(dest / "geoip.metadb"));
    utils::resource::copy_resource_if_needed(app, "geoip.metadb", dest);
    EXPECT_EQ(read_text(dest / "geoip.metadb"), "local");
    // One hour older is well beyond any rounding of file times, so the destination counts as
    // outdated and "local" is replaced by "new".
    fs::last_write_time(dest / "geoip.metadb",
                        fs::last_write_time(shipped / "geoip.metadb") - std::chrono::hours(1));
    utils::resource::copy_resource_if_needed(app, "geoip.metadb", dest);
    EXPECT_EQ(read_text(dest / "geoip.metadb"), "new");

    utils::resource::copy_resource_if_needed(app, "geosite.dat", dest);  // not shipped: only a warning
    EXPECT_FALSE(fs::exists(dest / "geosite.dat"));
    utils::resource::set_resource_dir_for_testing(std::nullopt);
}

TEST(CustomRulesFile, ReaderTable) {
    namespace rules = commands::config::rules;
    const std::pair<const char*, const char*> cases[] = {
        {R"({"prepend":[],"append":[]})", ""},
        {R"({"prepend":["a"],"append":["b"],"delete":["c"],"other":1})", ""},
        {R"({"append":[]})", "missing field `prepend`"},
        {"", "parse error"},
        {R"({"prepend":[],"prepend":[],"append":[]})", "duplicate field `prepend`"},
        {R"({"prepend":[1],"append":[]})", "invalid type"},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        auto r = rules::custom_rules_from_json_text(text);
        // An expected text that ends at its first character marks a row that must parse. Index 0
        // of the result is the parsed rules and index 1 the error message.
        if (*error == '\0') {
            EXPECT_EQ(r.index(), 0u) << std::get<1>(r);
        } else {
            ASSERT_EQ(r.index(), 1u);
            // Only a fragment is searched for, so the rest of the message may change without
            // breaking the table.
            EXPECT_NE(std::get<1>(r).find(error), std::string::npos) << std::get<1>(r);
        }
    }
}

TEST(FastestNode, GroupChoiceTable) {
    using corvessa::core::api::DelayHistory;
    using corvessa::core::api::ProxyInfo;
    using corvessa::core::api::ProxyMap;
    auto group = [](std::string type, std::optional<std::string> now, std::vector<DelayHistory> h = {}) {
        ProxyInfo p;
        p.name = "G";
        p.type = std::move(type);
        p.now = std::move(now);
        p.history = std::move(h);
        return p;
    };
    ProxyInfo empty_node;
    empty_node.name = "n";
    empty_node.type = "Shadowsocks";

    // A Selector is passed over even though it has a current choice, and a URLTest group without
    // one gives no result either.
    EXPECT_FALSE(fastest_node_of(ProxyMap{{"S", group("Selector", "n")}}).has_value());
    EXPECT_FALSE(fastest_node_of(ProxyMap{{"G", group("URLTest", std::nullopt)}}).has_value());
    // The type is recognised whatever its case and with or without the dash: URL-TEST here,
    // urltest below.
    auto upper = fastest_node_of(ProxyMap{{"G", group("URL-TEST", "n", {{"t", 9}})}, {"n", empty_node}});
    ASSERT_TRUE(upper.has_value());
    EXPECT_FALSE(upper->delay.has_value());  // the member's empty history wins over the group's
    // The chosen member "gone" is not in the map, so the group's own history is used. Its last
    // entry counts: from 5 and then 9, the delay is 9, not the smaller value.
    auto own = fastest_node_of(ProxyMap{{"G", group("urltest", "gone", {{"t", 5}, {"t", 9}})}});
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->delay, 9u);
    EXPECT_EQ(own->group, "G");
}

}  // namespace
}  // namespace corvessa::commands::core
