// The settings record: defaults, validation order and messages, and the strict YAML and JSON
// readers and writers.
#include <gtest/gtest.h>

#include <functional>

#include "config/settings_record.h"
#include "config_test_support.h"
#include "utils/yaml.h"

namespace corvessa::config::settings {
namespace {

using testing_support::ScopedEnv;

// Pins the language, because UserSettings::defaults() takes it from LANG and a zh_CN shell would
// otherwise change the expected record. It changes this copy alone: tests that compare it with a
// record filled in by a reader must also set LANG, as the reading tables below do.
UserSettings en_defaults() {
    UserSettings s = UserSettings::defaults();
    s.general.language = "en-US";
    return s;
}

// The bypass list is checked at the edges of its runs: indexes 0 to 2 are single entries, 3 to 18
// are the sixteen ranges 172.16.* to 172.31.*, and 19 and 20 close the list, which gives 3 + 16 +
// 2 = 21.
TEST(SettingsDefaults, SectionsHoldTheDocumentedValues) {
    const UserSettings s = en_defaults();
    // ASSERT, not EXPECT: the fixed indexes below would read past the end of a shorter list.
    ASSERT_EQ(s.proxy.bypass_list.size(), 21u);
    EXPECT_EQ(s.proxy.bypass_list[0], "localhost");
    EXPECT_EQ(s.proxy.bypass_list[1], "127.*");
    EXPECT_EQ(s.proxy.bypass_list[2], "10.*");
    EXPECT_EQ(s.proxy.bypass_list[3], "172.16.*");
    EXPECT_EQ(s.proxy.bypass_list[18], "172.31.*");
    EXPECT_EQ(s.proxy.bypass_list[19], "192.168.*");
    EXPECT_EQ(s.proxy.bypass_list[20], "<local>");
    EXPECT_EQ(s.tun.dns_hijack, std::vector<std::string>{"any:53"});
    EXPECT_EQ(s.ui.window_state, WindowState{});
    // A window that was never placed has no position, which differs from a position of 0.
    EXPECT_FALSE(s.ui.window_state.x.has_value());
    // save() refuses a record that fails validate(), so defaults that failed it could not be
    // stored that way.
    EXPECT_TRUE(s.validate().ok());
}

// Two conditions give zh-CN: the value starts with the bytes "zh" in lower case, and the whole
// value is valid UTF-8. So "zh_TW.UTF-8" also gives zh-CN, "ZH_CN" and the one-byte "z" do not,
// and "zh\xff" falls back to en-US although its first two bytes match.
TEST(SettingsDefaults, LanguageFollowsTheFirstTwoBytesOfLang) {
    struct Case {
        const char* lang;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "en-US"}, {"zh_CN.UTF-8", "zh-CN"}, {"zh_TW.UTF-8", "zh-CN"},
        {"zh", "zh-CN"},    {"z", "en-US"},           {"", "en-US"},
        {"ZH_CN", "en-US"}, {"ja_JP.UTF-8", "en-US"}, {"en_US.UTF-8", "en-US"},
        {"ko_KR", "en-US"}, {"zh\xff", "en-US"},  // not UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(default_language_for(c.lang), c.expected) << (c.lang ? c.lang : "(unset)");
    }
}

// Both calls run in one process with different values of LANG. A language worked out once and kept
// in a static would still be zh-CN in the second block.
TEST(SettingsDefaults, DefaultRecordReadsLangAtEachCall) {
    {
        ScopedEnv lang("LANG", "zh_TW.UTF-8");
        EXPECT_EQ(UserSettings::defaults().general.language, "zh-CN");
    }
    {
        ScopedEnv lang("LANG", nullptr);
        EXPECT_EQ(UserSettings::defaults().general.language, "en-US");
    }
}

// --- validation ---

struct ValidationCase {
    const char* label;
    // Applied to a fresh valid record, so a row fails through its own change and not through one
    // left by an earlier row.
    std::function<void(UserSettings&)> change;
    // Dotted key of the rejected field, or just the section name when the rule spans two fields:
    // equal ports report "proxy".
    const char* field;  // nullptr: passes
    // Compared in full with text2(), so a change of wording, or of the offending value quoted in
    // it, breaks the row.
    const char* message;
};

// validate() stops at the first failure and returns one error: code 5002, the key in text() and
// the user's message in text2(). Ranges are tried on both sides of their limits, for example
// retention 0 and 366 fail while 1 and 365 pass. The equal-ports row sets the controller to 7890
// because that is the default mixed port.
TEST(SettingsValidation, FirstFailingCheckIsReportedWithItsKeyAndMessage) {
    const ValidationCase cases[] = {
        {"defaults", [](UserSettings&) {}, nullptr, nullptr},
        {"language zh-cn", [](UserSettings& s) { s.general.language = "zh-cn"; }, "general.language",
         "无效的语言: zh-cn"},
        {"language ko-KR", [](UserSettings& s) { s.general.language = "ko-KR"; }, nullptr, nullptr},
        {"theme", [](UserSettings& s) { s.general.theme_mode = "Dark"; }, "general.theme_mode",
         "无效的主题模式: Dark"},
        {"log level", [](UserSettings& s) { s.general.log_level = "verbose"; }, "general.log_level",
         "无效的日志级别: verbose"},
        {"retention 0", [](UserSettings& s) { s.general.log_retention_days = 0; },
         "general.log_retention_days", "日志保留天数必须在 1-365 之间"},
        {"retention 1", [](UserSettings& s) { s.general.log_retention_days = 1; }, nullptr, nullptr},
        {"retention 365", [](UserSettings& s) { s.general.log_retention_days = 365; }, nullptr, nullptr},
        {"retention 366", [](UserSettings& s) { s.general.log_retention_days = 366; },
         "general.log_retention_days", "日志保留天数必须在 1-365 之间"},
        {"both ports 0",
         [](UserSettings& s) {
             // Two zero ports break three rules at once: each port is 0 and the two are equal. The
             // expected key shows that the mixed port is checked before the other two rules.
             s.proxy.mixed_port = 0;
             s.proxy.controller_port = 0;
         },
         "proxy.mixed_port", "混合端口不能为 0"},
        {"controller 0", [](UserSettings& s) { s.proxy.controller_port = 0; }, "proxy.controller_port",
         "控制器端口不能为 0"},
        {"equal ports", [](UserSettings& s) { s.proxy.controller_port = 7890; }, "proxy",
         "混合端口与控制器端口不能相同"},
        {"mode Rule", [](UserSettings& s) { s.proxy.mode = "Rule"; }, "proxy.mode", "无效的代理模式: Rule"},
        {"stack", [](UserSettings& s) { s.tun.stack = "lwip"; }, "tun.stack", "无效的 TUN 栈: lwip"},
        {"mtu 1279", [](UserSettings& s) { s.tun.mtu = 1279; }, "tun.mtu", "MTU 必须在 1280-65535 之间"},
        {"mtu 1280", [](UserSettings& s) { s.tun.mtu = 1280; }, nullptr, nullptr},
        {"mtu 65535", [](UserSettings& s) { s.tun.mtu = 65535; }, nullptr, nullptr},
        {"mtu 65536", [](UserSettings& s) { s.tun.mtu = 65536; }, "tun.mtu", "MTU 必须在 1280-65535 之间"},
        {"ui mode", [](UserSettings& s) { s.ui.mode = "expert"; }, "ui.mode", "无效的 UI 模式: expert"},
        {"columns 0", [](UserSettings& s) { s.ui.proxy_layout_column = 0; }, "ui.proxy_layout_column",
         "代理页面列数必须在 1-8 之间"},
        {"columns 8", [](UserSettings& s) { s.ui.proxy_layout_column = 8; }, nullptr, nullptr},
        {"columns 9", [](UserSettings& s) { s.ui.proxy_layout_column = 9; }, "ui.proxy_layout_column",
         "代理页面列数必须在 1-8 之间"},
        {"notice center", [](UserSettings& s) { s.ui.notice_position = "center"; }, "ui.notice_position",
         "无效的通知位置: center"},
        {"window width 0 is not checked", [](UserSettings& s) { s.ui.window_state.width = 0; }, nullptr,
         nullptr},
        {"free texts are not checked",
         [](UserSettings& s) {
             // An empty interface name, an empty bypass list and an arbitrary hijack entry pass
             // together, so a check added for one of them would fail this row.
             s.tun.interface_name = "";
             s.proxy.bypass_list.clear();
             s.tun.dns_hijack = {"anything"};
         },
         nullptr, nullptr},
        {"general before tun",
         [](UserSettings& s) {
             // Both fields are invalid, since an MTU of 1 is below 1280, yet the theme is
             // reported. Moving the tun checks ahead of the general ones would change which
             // message the user sees.
             s.general.theme_mode = "blue";
             s.tun.mtu = 1;
         },
         "general.theme_mode", "无效的主题模式: blue"},
    };
    for (const auto& c : cases) {
        UserSettings s = en_defaults();
        c.change(s);
        // Kept to show that validate() judges the record without correcting it, for instance
        // without clamping a retention of 366 to 365. This holds for passing and failing rows
        // alike.
        const UserSettings before = s;
        const Status result = s.validate();
        EXPECT_EQ(s, before) << c.label;
        if (c.field == nullptr) {
            EXPECT_TRUE(result.ok()) << c.label << ": " << (result.ok() ? "" : result.error().user_message());
            continue;
        }
        // The lines below call error(), which needs a failed result, so the test stops here if
        // validation passed.
        ASSERT_FALSE(result.ok()) << c.label;
        EXPECT_EQ(result.error().code(), 5002) << c.label;
        EXPECT_EQ(result.error().text(), c.field) << c.label;
        EXPECT_EQ(result.error().text2(), c.message) << c.label;
    }
}

// --- YAML ---

const char* const kDefaultYaml =
    "general:\n"
    "  language: en-US\n"
    "  theme_mode: system\n"
    "  auto_launch: false\n"
    "  silent_start: false\n"
    "  auto_connect: false\n"
    "  log_level: info\n"
    "  log_retention_days: 7\n"
    "proxy:\n"
    "  mixed_port: 7890\n"
    "  controller_port: 9090\n"
    "  allow_lan: false\n"
    "  ipv6: true\n"
    "  mode: rule\n"
    "  system_proxy: true\n"
    "  bypass_list:\n"
    "  - localhost\n"
    "  - 127.*\n"
    "  - 10.*\n"
    "  - 172.16.*\n  - 172.17.*\n  - 172.18.*\n  - 172.19.*\n  - 172.20.*\n  - 172.21.*\n  - 172.22.*\n"
    "  - 172.23.*\n  - 172.24.*\n  - 172.25.*\n  - 172.26.*\n  - 172.27.*\n  - 172.28.*\n  - 172.29.*\n"
    "  - 172.30.*\n  - 172.31.*\n"
    "  - 192.168.*\n"
    "  - <local>\n"
    "tun:\n"
    "  enable: false\n"
    "  stack: gvisor\n"
    "  auto_route: true\n"
    "  strict_route: false\n"
    "  auto_detect_interface: true\n"
    "  dns_hijack:\n"
    "  - any:53\n"
    "  interface_name: utun\n"
    "  mtu: 9000\n"
    "ui:\n"
    "  mode: simple\n"
    "  show_traffic_graph: true\n"
    "  show_memory_usage: true\n"
    "  show_group_icon: true\n"
    "  sidebar_collapsed: false\n"
    "  proxy_layout_column: 4\n"
    "  notice_position: top-right\n"
    "  window_state:\n"
    "    width: 1000\n"
    "    height: 700\n"
    "    x: null\n"
    "    'y': null\n"  // quoted: YAML 1.1 readers take a plain y for a boolean
    "    maximized: false\n"
    "    fullscreen: false\n";

// The comparison is byte for byte, so it fixes the order of sections and keys, list items at the
// same indent as their key, null for an unset position, and the quotes around 'y'. A new or moved
// field needs the same change in kDefaultYaml.
TEST(SettingsYaml, DefaultsAreWrittenInTheFileLayout) {
    auto text = utils::yaml::emit(to_yaml(en_defaults()));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, kDefaultYaml);
}

// The values are picked for what a careless writer would lose. Neither the writer nor parse_yaml()
// validates, so the record may hold values that save() would refuse.
TEST(SettingsYaml, WrittenTextReadsBackUnchanged) {
    UserSettings s = en_defaults();
    s.general.language = "ja-JP";
    s.tun.interface_name = "true";  // a text that needs quotes to stay a text
    // Written without quotes, these would read back as something else: an integer, a null, a
    // mapping, a comment and a null again. The last entry checks that text outside ASCII survives.
    s.proxy.bypass_list = {"7890", "", "a: b", "#x", "null", "香港"};
    // The empty list has to be written out. If the key were left out, reading would fill in the
    // default entry any:53.
    s.tun.dns_hijack = {};
    s.ui.window_state.x = -20;
    // The largest value a signed 32-bit integer holds; the reading table below shows that
    // 2147483648 is refused.
    s.ui.window_state.y = 2147483647;
    // The largest 8-bit value. It is far outside the validated range of 1 to 8, but it still has
    // to survive the round trip.
    s.ui.proxy_layout_column = 255;
    auto text = utils::yaml::emit(to_yaml(s));
    ASSERT_TRUE(text.ok());
    auto back = parse_yaml(*text);
    ASSERT_TRUE(back.ok()) << back.error().display() << "\n" << *text;
    EXPECT_EQ(*back, s);
}

struct YamlCase {
    const char* label;
    const char* text;
    bool ok;
    // Runs just for rows that are expected to parse and did; rows that must fail pass the empty
    // function none.
    std::function<void(const UserSettings&)> check;
};

// Reading starts from the default record and overwrites what the text gives, so missing sections
// and keys keep their defaults and unknown keys are dropped. Types are strict: quoted numbers,
// floats for integers and values too large for their field are errors, not conversions. Ranges
// such as 1 to 8 columns are left to validate().
TEST(SettingsYaml, ReadingRules) {
    const auto none = [](const UserSettings&) {};
    const YamlCase cases[] = {
        {"empty mapping is the default record", "{}\n", true,
         [](const UserSettings& s) { EXPECT_EQ(s, en_defaults()); }},
        {"general with nothing after it", "general:\nproxy:\n  mixed_port: 1234\n", true,
         [](const UserSettings& s) {
             // A section key with nothing after it is a YAML null and counts as an absent section.
             // A null for a plain field is treated differently: the row with an empty ipv6 is an
             // error.
             EXPECT_EQ(s.general, en_defaults().general);
             EXPECT_EQ(s.proxy.mixed_port, 1234);
             EXPECT_EQ(s.proxy.controller_port, 9090);
         }},
        {"one key of a section, others default", "general:\n  theme_mode: dark\n", true,
         [](const UserSettings& s) {
             EXPECT_EQ(s.general.theme_mode, "dark");
             EXPECT_EQ(s.general.language, "en-US");
             EXPECT_EQ(s.general.log_retention_days, 7u);
         }},
        {"unknown keys at every level are dropped",
         "extra: 1\nproxy:\n  future: [1]\n  ipv6: false\nui:\n  window_state:\n    z: 3\n", true,
         [](const UserSettings& s) { EXPECT_FALSE(s.proxy.ipv6); }},
        {"plain and quoted texts", "general:\n  language: 'zh-CN'\n  theme_mode: light\n", true,
         [](const UserSettings& s) {
             EXPECT_EQ(s.general.language, "zh-CN");
             EXPECT_EQ(s.general.theme_mode, "light");
         }},
        {"x and y: null, missing, integer", "ui:\n  window_state:\n    x: ~\n    width: 0\n", true,
         [](const UserSettings& s) {
             // x is an explicit null (~) and y is missing; both end up as no value. The width of 0
             // shows that a given zero is kept and not replaced by the default 1000.
             EXPECT_FALSE(s.ui.window_state.x);
             EXPECT_FALSE(s.ui.window_state.y);
             EXPECT_EQ(s.ui.window_state.width, 0u);
         }},
        {"negative x", "ui:\n  window_state:\n    x: -5\n    y: 12\n", true,
         [](const UserSettings& s) {
             // The key y is plain here and is still read as a text key, although the writer puts
             // quotes around it for other readers.
             EXPECT_EQ(s.ui.window_state.x, -5);
             EXPECT_EQ(s.ui.window_state.y, 12);
         }},
        {"invalid values still read (validation is separate)", "proxy:\n  mixed_port: 0\n", true,
         [](const UserSettings& s) { EXPECT_EQ(s.proxy.mixed_port, 0); }},
        {"quoted number for a port", "proxy:\n  mixed_port: \"7890\"\n", false, none},
        {"quoted boolean", "general:\n  auto_launch: \"true\"\n", false, none},
        {"number for a text", "proxy:\n  mode: 1\n", false, none},
        {"mapping for a boolean", "proxy:\n  ipv6: {a: 1}\n", false, none},
        {"null for a boolean", "proxy:\n  ipv6:\n", false, none},
        {"port above 65535", "proxy:\n  mixed_port: 65536\n", false, none},
        {"negative unsigned", "general:\n  log_retention_days: -1\n", false, none},
        {"column 300 beyond 8 bits", "ui:\n  proxy_layout_column: 300\n", false, none},
        {"x beyond 32 bits", "ui:\n  window_state:\n    x: 2147483648\n", false, none},
        {"float for an integer", "tun:\n  mtu: 1500.0\n", false, none},
        {"scalar for a list", "tun:\n  dns_hijack: any:53\n", false, none},
        {"number inside a list", "tun:\n  dns_hijack: [1]\n", false, none},
        {"scalar for a section", "tun: on\n", false, none},
        {"duplicate key in a section", "proxy:\n  mixed_port: 1\n  mixed_port: 2\n", false, none},
        {"duplicate section", "ui: {}\nui: {}\n", false, none},
        {"top level is a sequence", "- 1\n", false, none},
        {"top level is a scalar", "hello\n", false, none},
        {"empty text", "", false, none},
        {"only a comment", "# nothing\n", false, none},
        {"two documents", "general: {}\n---\nproxy: {}\n", false, none},
        {"not YAML", "general: [\n", false, none},
    };
    // parse_yaml() fills missing keys from defaults that follow LANG, while the checks compare
    // with en-US. Without this line the first row would fail under a Chinese locale.
    ScopedEnv lang("LANG", "en_US.UTF-8");
    for (const auto& c : cases) {
        auto r = parse_yaml(c.text);
        // The mismatch can go either way, so error() is read for the message only when there is
        // one.
        EXPECT_EQ(r.ok(), c.ok) << c.label << (r.ok() ? "" : ": " + r.error().display());
        if (r.ok() && c.ok) c.check(*r);
        if (!r.ok()) {
            // Problems of syntax, structure and type share this code. It keeps them apart from
            // validation failures, which use 5002.
            EXPECT_EQ(r.error().code(), 5001) << c.label;
        }
    }
}

// number() holds the line counted from 1: the quoted port is on the fourth line of the text. The
// message must also contain the dotted key, so the user can find the entry by either.
TEST(SettingsYaml, ReadingErrorsCarryTheLine) {
    auto r = parse_yaml("general:\n  theme_mode: dark\nproxy:\n  mixed_port: \"1\"\n");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().number(), 4);
    EXPECT_NE(r.error().text().find("proxy.mixed_port"), std::string::npos) << r.error().text();
}

// --- JSON ---

TEST(SettingsJson, WrittenCompactInFieldOrder) {
    // dump() without an indent writes one line with no spaces, and the ordered JSON type keeps
    // keys in the order they were added. The text searches below therefore check the field order
    // too.
    const std::string json = OrderedJson(en_defaults()).dump();
    // rfind() with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(json.rfind(
                  "{\"general\":{\"language\":\"en-US\",\"theme_mode\":\"system\",\"auto_launch\":false,", 0),
              0u)
        << json;
    // The whole tun object is matched in one piece, so a missing, added or moved field in it
    // fails.
    EXPECT_NE(
        json.find("\"tun\":{\"enable\":false,\"stack\":\"gvisor\",\"auto_route\":true,\"strict_route\":false,"
                  "\"auto_detect_interface\":true,\"dns_hijack\":[\"any:53\"],\"interface_name\":\"utun\","
                  "\"mtu\":9000}"),
        std::string::npos);
    // The three closing braces end window_state, ui and the record, which pins window_state as the
    // last field of ui and ui as the last section.
    EXPECT_NE(
        json.find(
            "\"proxy_layout_column\":4,\"notice_position\":\"top-right\",\"window_state\":{\"width\":1000,"
            "\"height\":700,\"x\":null,\"y\":null,\"maximized\":false,\"fullscreen\":false}}}"),
        std::string::npos)
        << json;
    // The reader returns a variant: index 0 is the record and index 1 is the error text. The index
    // is asserted first because std::get throws on the wrong alternative.
    const auto back = user_settings_from_json(OrderedJson::parse(json));
    ASSERT_EQ(back.index(), 0u);
    EXPECT_EQ(std::get<0>(back), en_defaults());
}

// Stricter than YAML about null: a null section is an error here, and just x and y may be null.
// Numbers follow the same rule of exact type and width, so 7890.0 is refused although it is a
// whole number, and -2147483649 is one below the 32-bit minimum.
TEST(SettingsJson, WholeRecordReadingRules) {
    struct Case {
        const char* label;
        const char* json;
        bool ok;
    };
    const Case cases[] = {
        {"empty object", "{}", true},
        {"camelCase keys are unknown and ignored", R"({"proxy":{"mixedPort":1}})", true},
        {"x and y null", R"({"ui":{"window_state":{"x":null,"y":null}}})", true},
        {"section null", R"({"general":null})", false},
        {"field null", R"({"general":{"language":null}})", false},
        {"whole value null", "null", false},
        {"window_state null", R"({"ui":{"window_state":null}})", false},
        {"port 70000", R"({"proxy":{"mixed_port":70000}})", false},
        {"port -1", R"({"proxy":{"mixed_port":-1}})", false},
        {"port 7890.0", R"({"proxy":{"mixed_port":7890.0}})", false},
        {"port as text", R"({"proxy":{"mixed_port":"7890"}})", false},
        {"boolean as text", R"({"tun":{"enable":"true"}})", false},
        {"list of numbers", R"({"tun":{"dns_hijack":[53]}})", false},
        {"x beyond 32 bits", R"({"ui":{"window_state":{"x":-2147483649}}})", false},
        {"array for the record", "[]", false},
    };
    ScopedEnv lang("LANG", "en_US.UTF-8");
    for (const auto& c : cases) {
        // Each row is well-formed JSON, so a refusal comes from the record reader and not from the
        // JSON parser, which would throw.
        auto r = user_settings_from_json(OrderedJson::parse(c.json));
        EXPECT_EQ(r.index() == 0, c.ok) << c.label << (r.index() == 1 ? ": " + std::get<1>(r) : "");
        // Picks out the camelCase row. Success alone would not show that mixedPort was ignored;
        // equality with the defaults shows that the port stayed 7890 and did not become 1.
        if (r.index() == 0 && c.ok && std::string_view(c.json).find("mixedPort") != std::string_view::npos) {
            EXPECT_EQ(std::get<0>(r), en_defaults());
        }
    }
}

// In a patch, null means "not given" for a section or a field, where the whole-record reader
// refuses it. Types and widths remain just as strict.
TEST(SettingsJson, PatchReadingRules) {
    const auto read = [](const char* text) { return settings_patch_from_json(OrderedJson::parse(text)); };

    auto empty = read(R"({"general":null,"proxy":{"mixed_port":null,"mixedPort":5},"extra":1})");
    ASSERT_EQ(empty.index(), 0u) << std::get<1>(empty);
    EXPECT_FALSE(std::get<0>(empty).general);
    // An object makes the section present even when none of its fields is set: mixed_port is null
    // and mixedPort is unknown.
    ASSERT_TRUE(std::get<0>(empty).proxy);
    EXPECT_FALSE(std::get<0>(empty).proxy->mixed_port);

    auto ws = read(R"({"ui":{"window_state":{"x":5}}})");
    ASSERT_EQ(ws.index(), 0u);
    // window_state is read as one complete value: with x alone given, width, height and the rest
    // take their defaults and do not stay unset.
    WindowState expected;
    expected.x = 5;
    EXPECT_EQ(std::get<0>(ws).ui->window_state, expected);

    auto lists = read(R"({"proxy":{"bypass_list":[]},"tun":{"mtu":1500}})");
    ASSERT_EQ(lists.index(), 0u);
    // An empty list is a value and will clear the stored list; it is not the same as a missing
    // key.
    EXPECT_EQ(std::get<0>(lists).proxy->bypass_list, std::vector<std::string>{});
    EXPECT_EQ(std::get<0>(lists).tun->mtu, 1500u);

    // The refusals cover a wrong type in a field, in a section, inside window_state and at the top
    // level, as well as numbers that do not fit. 256 is one more than the 8-bit column field
    // holds.
    for (const char* bad : {R"({"proxy":{"allow_lan":"yes"}})", R"({"proxy":{"mixed_port":70000}})",
                            R"({"ui":{"proxy_layout_column":256}})", R"({"tun":{"mtu":1.5}})",
                            R"({"general":5})", R"({"ui":{"window_state":{"y":"1"}}})", "[]"}) {
        EXPECT_EQ(read(bad).index(), 1u) << bad;
    }
}

TEST(SettingsPatch, PresentFieldsReplaceAndListsReplaceWhole) {
    UserSettings s = en_defaults();
    // x and width are moved away from their defaults first; otherwise the patch below could leave
    // them alone and the test would not notice.
    s.ui.window_state.x = 40;
    s.ui.window_state.width = 1200;
    auto p = std::get<0>(settings_patch_from_json(OrderedJson::parse(
        R"({"proxy":{"allow_lan":true,"bypass_list":["a"]},"ui":{"window_state":{"y":1}}})")));
    p.apply_to(s);
    UserSettings expected = en_defaults();
    expected.proxy.allow_lan = true;
    expected.proxy.bypass_list = {"a"};
    expected.ui.window_state.y = 1;  // the whole geometry is replaced: x and width are back to defaults
    // Comparing whole records also proves that fields the patch does not name keep their values.
    EXPECT_EQ(s, expected);
}

}  // namespace
}  // namespace corvessa::config::settings
