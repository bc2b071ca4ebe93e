// The desktop proxy setter away from any real desktop: address parsing, the checks that keep
// outside text out of tool arguments, the parsers of the tools' output, the tool runner, the
// failures when no tool is there, and KDE's road with the real kwriteconfig5/kreadconfig5 in a
// temporary home.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "system/proxy.h"
#include "system/proxy_desktop.h"
#include "system/proxy_exec.h"
#include "unit/system/system_test_support.h"

namespace corvessa::system_test {
namespace {

namespace desk = system::proxy::desktop;
using system::proxy::SystemProxyConfig;

TEST(ProxyAddress, SplitsAtTheLastColonAndReadsA16BitPort) {
    // The rows mark the edges of the rule. One plus is accepted and two are not; 0 and 65535 are
    // the outermost ports; a space, a sign of minus or a hex form is refused. 70000 must fail and
    // not wrap round to 4464, as a plain cast to 16 bits would make it. "[::1]:7890" contains
    // several colons, and cutting at the last one leaves the bracketed host whole.
    struct Case {
        const char* address;
        bool ok;
        const char* host;
        std::uint16_t port;
    } cases[] = {
        {"127.0.0.1:7890", true, "127.0.0.1", 7890},
        {"127.0.0.1:+7890", true, "127.0.0.1", 7890},
        {"[::1]:7890", true, "[::1]", 7890},
        {"host:0", true, "host", 0},
        {"host:65535", true, "host", 65535},
        {"localhost", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {"127.0.0.1:70000", false, "", 0},
        {"127.0.0.1:-1", false, "", 0},
        {"127.0.0.1:++1", false, "", 0},
        {"127.0.0.1: 80", false, "", 0},
        {"127.0.0.1:0x50", false, "", 0},
    };
    for (const auto& c : cases) {
        auto r = system::proxy::parse_proxy_address(c.address);
        EXPECT_EQ(r.has_value(), c.ok) << c.address;
        // Host and port are compared only when success was both expected and obtained. A row with
        // the wrong outcome is already reported by the check above, and an empty result must not
        // be dereferenced.
        if (r && c.ok) {
            EXPECT_EQ(r->first, c.host) << c.address;
            EXPECT_EQ(r->second, c.port) << c.address;
        }
    }
}

TEST(ProxyAddress, DefaultBypassListHasSixEntriesInOrder) {
    EXPECT_EQ(system::proxy::default_bypass_list(),
              (std::vector<std::string>{"localhost", "127.0.0.1", "192.168.0.0/16", "10.0.0.0/8",
                                        "172.16.0.0/12", "::1"}));
    // A config built without a bypass list already carries the default, so a caller that sets just
    // an address still gets these entries.
    EXPECT_EQ(SystemProxyConfig{}.bypass, system::proxy::default_bypass_list());
    EXPECT_FALSE(SystemProxyConfig{}.enabled);
}

// A bare PATH directory: no desktop tool can be found, so nothing here can reach a desktop.
class NoDesktopTools : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the XXXXXX in place, so it needs a modifiable buffer,
        // and the string holds the real path only after the call.
        std::string tmpl = (fs::temp_directory_path() / "corvessa-path-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        bin = tmpl;
        path_.emplace("PATH", bin.c_str());
        // Fixes the choice of desktop, so the errors expected below do not depend on the session
        // in which the tests are run.
        desktop_.emplace("XDG_CURRENT_DESKTOP", "GNOME");
    }
    void TearDown() override {
        // The environment is given back before the directory goes, so PATH does not point at a
        // removed directory.
        path_.reset();
        desktop_.reset();
        std::error_code ec;
        fs::remove_all(bin, ec);
    }
    fs::path bin;
    std::optional<ScopedEnv> path_;
    std::optional<ScopedEnv> desktop_;
};

TEST_F(NoDesktopTools, SetRefusesMissingOrBadAddressesBeforeTheDesktop) {
    // The details are compared in full. An attempt on the desktop would fail here too, since no
    // tool can be found, but with a text that starts "Failed to set system proxy: ". The bare text
    // shows that the address was refused earlier.
    struct Case {
        std::optional<std::string> http, https;
        const char* detail;
    } cases[] = {
        {std::nullopt, std::nullopt, "No proxy address specified"},
        {"localhost", std::nullopt, "Invalid proxy address: localhost"},
        {"127.0.0.1:", std::nullopt, "Invalid proxy address: 127.0.0.1:"},
        {"127.0.0.1:70000", std::nullopt, "Invalid proxy address: 127.0.0.1:70000"},
        // Without an HTTP address the HTTPS one is the one read.
        {std::nullopt, "127.0.0.1:99999", "Invalid proxy address: 127.0.0.1:99999"},
    };
    for (const auto& c : cases) {
        SystemProxyConfig cfg;
        cfg.enabled = true;
        cfg.http_proxy = c.http;
        cfg.https_proxy = c.https;
        auto st = system::proxy::set_system_proxy(cfg);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().code(), 3003);
        EXPECT_EQ(st.error().text(), c.detail);
    }
}

TEST_F(NoDesktopTools, ValuesThatCouldBreakOutOfAToolArgumentAreRefused) {
    // Hosts and bypass entries end up inside GVariant texts and kioslaverc values.
    for (const char* host :
         {"127.0.0.1'", "a b", "-x", "x,y", "evil';x", "a\"b", "[::1", "[zz]", "a..b", ""}) {
        // The same host is tried twice, directly on the check and then through the setter, so a
        // setter that forgot to call the check would be noticed.
        EXPECT_FALSE(desk::valid_host(host)) << host;
        SystemProxyConfig cfg;
        cfg.enabled = true;
        // The added port makes the address splittable, so the refusal has to come from the host
        // check and not from the parser. "[::1" becomes "[::1:7890", which splits at the last
        // colon into "[::1" and 7890; the empty host becomes ":7890".
        cfg.http_proxy = std::string(host) + ":7890";
        auto st = system::proxy::set_system_proxy(cfg);
        ASSERT_FALSE(st.ok()) << host;
        EXPECT_NE(st.error().text().find("refused proxy host"), std::string::npos) << st.error().text();
    }
    for (const char* host : {"127.0.0.1", "[::1]", "::1", "proxy.example", "my-host", "10.0.0.1"})
        EXPECT_TRUE(desk::valid_host(host)) << host;

    for (const char* entry : {"a'b", "a b", "-flag", "x]'", "a\\b", "$(x)", "\"q\""})
        EXPECT_FALSE(desk::valid_bypass_entry(entry)) << entry;
    for (const char* entry : {"localhost", "192.168.0.0/16", "::1", "*.local", "[fe80::1]", "host_name"})
        EXPECT_TRUE(desk::valid_bypass_entry(entry)) << entry;

    SystemProxyConfig cfg;
    cfg.enabled = true;
    cfg.http_proxy = "127.0.0.1:7890";
    // One entry that would turn into two. Put between quotes in an array text, x', 'y reads as
    // 'x', 'y', and the list would gain an element nobody asked for.
    cfg.bypass = {"localhost", "x', 'y"};
    auto st = system::proxy::set_system_proxy(cfg);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().text().find("refused bypass entry"), std::string::npos) << st.error().text();
}

TEST_F(NoDesktopTools, EveryOperationFailsWithItsOwnDetailWhenNoToolCanRun) {
    SystemProxyConfig cfg;
    cfg.enabled = true;
    cfg.http_proxy = "127.0.0.1:7890";
    auto set = system::proxy::set_system_proxy(cfg);
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().code(), 3003);
    EXPECT_EQ(set.error().text().rfind("Failed to set system proxy: ", 0), 0u) << set.error().text();
    // Both tool names must appear: gsettings is tried first and dconf after it, and the error
    // keeps the reason for each instead of the last one alone.
    EXPECT_NE(set.error().text().find("gsettings: cannot be run"), std::string::npos) << set.error().text();
    EXPECT_NE(set.error().text().find("dconf"), std::string::npos) << set.error().text();

    auto clear = system::proxy::clear_system_proxy();
    ASSERT_FALSE(clear.ok());
    EXPECT_EQ(clear.error().text().rfind("Failed to clear system proxy: ", 0), 0u);

    // Reading fails as an error too. Reporting "proxy off" here would hide that the state is
    // unknown.
    auto read = system::proxy::get_system_proxy_status();
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().text().rfind("Failed to get system proxy: ", 0), 0u);
}

TEST(DesktopOutput, GVariantTextsAsTheToolsPrintThem) {
    // The tools end their output with a newline, which must not become part of the value.
    EXPECT_EQ(desk::parse_gvariant_string("'manual'\n"), "manual");
    // GVariant switches to double quotes when the text itself contains a single quote, so both
    // kinds have to be understood.
    EXPECT_EQ(desk::parse_gvariant_string("\"it's\""), "it's");
    EXPECT_EQ(desk::parse_gvariant_string("'a\\'b'"), "a'b");
    // An empty string is a valid value and differs from the empty result that stands for
    // unreadable text.
    EXPECT_EQ(desk::parse_gvariant_string("''"), "");
    EXPECT_FALSE(desk::parse_gvariant_string("manual"));
    // Anything after the closing quote makes the whole text invalid; the first string is not
    // returned on its own.
    EXPECT_FALSE(desk::parse_gvariant_string("'a' 'b'"));

    EXPECT_EQ(desk::parse_gvariant_string_array("['localhost', '127.0.0.0/8', '::1']\n"),
              (std::vector<std::string>{"localhost", "127.0.0.0/8", "::1"}));
    // An empty array has no element to show its type, so GVariant prints the type in front. The
    // result is a list with no entries, not a failure.
    EXPECT_EQ(desk::parse_gvariant_string_array("@as []"), std::vector<std::string>{});
    // A comma inside quotes does not separate entries, and blanks inside quotes are kept. Trimming
    // is left to a later step, so " a, b" stays a single entry with its leading space.
    EXPECT_EQ(desk::parse_gvariant_string_array("[' a, b', \"c\"]"),
              (std::vector<std::string>{" a, b", "c"}));
    EXPECT_FALSE(desk::parse_gvariant_string_array("['a' 'b']"));
    EXPECT_FALSE(desk::parse_gvariant_string_array("'a'"));

    EXPECT_EQ(desk::parse_gvariant_port("8080\n"), 8080);
    // Numbers may carry their type in front, as dconf prints them for unsigned values.
    EXPECT_EQ(desk::parse_gvariant_port("uint32 7890"), 7890);
    // Out of range is a failure, not a port cut down to 16 bits.
    EXPECT_FALSE(desk::parse_gvariant_port("70000"));
    EXPECT_FALSE(desk::parse_gvariant_port("-1"));
}

TEST(DesktopOutput, KdeProxyEntriesInEveryWrittenForm) {
    using P = std::pair<std::string, std::uint16_t>;
    // Host and port with a space between them is the form the setter itself writes; the colon form
    // in the next check has to be read as well, because other programs use it.
    EXPECT_EQ(desk::parse_kde_proxy_entry("http://127.0.0.1 7890"), P("127.0.0.1", 7890));
    EXPECT_EQ(desk::parse_kde_proxy_entry("http://10.0.0.1:3128"), P("10.0.0.1", 3128));
    EXPECT_EQ(desk::parse_kde_proxy_entry("socks://proxy.lan 1080\n"), P("proxy.lan", 1080));
    // The scheme is optional.
    EXPECT_EQ(desk::parse_kde_proxy_entry("127.0.0.1:8080"), P("127.0.0.1", 8080));
    EXPECT_FALSE(desk::parse_kde_proxy_entry(""));
    // A host without a port gives no entry; no default port is filled in.
    EXPECT_FALSE(desk::parse_kde_proxy_entry("http://host"));
    EXPECT_FALSE(desk::parse_kde_proxy_entry("http://host 99999"));
}

TEST(DesktopOutput, BypassTextIsSplitTrimmedAndEmptyPiecesDropped) {
    // Pieces are trimmed before the test for emptiness, so the lone blank between two commas is
    // dropped like the empty piece at the end.
    EXPECT_EQ(desk::split_bypass(" localhost, ,127.0.0.1 ,"),
              (std::vector<std::string>{"localhost", "127.0.0.1"}));
    EXPECT_EQ(desk::split_bypass(""), std::vector<std::string>{});
    // Order and duplicates are kept: splitting does not tidy the list.
    EXPECT_EQ(desk::split_bypass("a,b,a"), (std::vector<std::string>{"a", "b", "a"}));
}

TEST(DesktopChoice, KdeIsChosenByAnyEntryOfXdgCurrentDesktop) {
    // The variable is a colon-separated list. Case does not matter, but an entry must match as a
    // whole: "ubuntu:KDE" counts and "KDEX" does not. A null value leaves the variable unset.
    struct Case {
        const char* value;
        bool kde;
    } cases[] = {{"KDE", true},           {"kde", true}, {"ubuntu:KDE", true}, {"GNOME", false},
                 {"ubuntu:GNOME", false}, {"", false},   {nullptr, false},     {"KDEX", false}};
    for (const auto& c : cases) {
        ScopedEnv d("XDG_CURRENT_DESKTOP", c.value);
        EXPECT_EQ(desk::kde_session(), c.kde) << (c.value ? c.value : "(unset)");
    }
    // Only "6" selects version 6. A missing variable and an unknown "7" both give 5.
    for (auto [value, version] : {std::pair<const char*, int>{"6", 6}, {"5", 5}, {nullptr, 5}, {"7", 5}}) {
        ScopedEnv v("KDE_SESSION_VERSION", value);
        EXPECT_EQ(desk::kde_version(), version);
    }
}

TEST(ToolRunner, PassesArgumentsVerbatimWithoutAShell) {
    // printf repeats its format for each remaining argument, so the bars show where one argument
    // ends and the next begins. A shell in between would have split "a b", stripped the quotes,
    // cut the command at ;d, and expanded $(e) and the star.
    auto run = system::proxy::exec::run_tool({"printf", "%s|", "a b", "'c'", ";d", "$(e)", "*"});
    ASSERT_TRUE(run.succeeded()) << run.describe("printf");
    EXPECT_EQ(run.out, "a b|'c'|;d|$(e)|*|");

    // A shell is the tool itself here, used to get a chosen exit code and some error output. The
    // tool did start, which separates this failure from the missing tool below, and its error text
    // appears in the description without the trailing newline.
    auto fail = system::proxy::exec::run_tool({"sh", "-c", "echo oops >&2; exit 3"});
    EXPECT_TRUE(fail.started);
    EXPECT_EQ(fail.exit_code, 3);
    EXPECT_EQ(fail.describe("sh"), "sh: exit code 3: oops");

    auto missing = system::proxy::exec::run_tool({"corvessa-no-such-tool"});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.succeeded());
}

TEST(ToolRunner, KillsAToolThatOutlivesItsBudget) {
    const auto t0 = std::chrono::steady_clock::now();
    // The tool would run for 30 s on a budget of 200 ms. Returning within 10 s shows that it was
    // ended and not waited for, with room left for a slow machine.
    auto run = system::proxy::exec::run_tool({"sleep", "30"}, std::chrono::milliseconds(200));
    EXPECT_TRUE(run.timed_out);
    EXPECT_FALSE(run.succeeded());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

// KDE: the real kwriteconfig5/kreadconfig5 on a kioslaverc in a temporary home; PATH holds only
// those two, so GNOME's tools are out of reach.
class KdeDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        // Asked before PATH is narrowed and before anything is created. After a skip root stays
        // empty, which TearDown relies on.
        if (!system::proxy::exec::tool_available("kwriteconfig5") ||
            !system::proxy::exec::tool_available("kreadconfig5"))
            GTEST_SKIP() << "kwriteconfig5/kreadconfig5 are not installed (Debian package libkf5config-bin)";
        std::string tmpl = (fs::temp_directory_path() / "corvessa-kde-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        fs::create_directories(root / "bin");
        fs::create_directories(root / "config");
        for (const char* tool : {"kwriteconfig5", "kreadconfig5"})
            fs::create_symlink(which(tool), root / "bin" / tool);
        // Set after the links exist. HOME and XDG_CONFIG_HOME below lead the tools to the
        // kioslaverc in the temporary directory, so the settings of the user running the tests are
        // neither read nor changed.
        env_.emplace_back(std::make_unique<ScopedEnv>("PATH", (root / "bin").c_str()));
        env_.emplace_back(std::make_unique<ScopedEnv>("HOME", root.c_str()));
        env_.emplace_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (root / "config").c_str()));
        env_.emplace_back(std::make_unique<ScopedEnv>("XDG_CURRENT_DESKTOP", "KDE"));
        env_.emplace_back(std::make_unique<ScopedEnv>("KDE_SESSION_VERSION", "5"));
        env_.emplace_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", nullptr));
    }
    void TearDown() override {
        // Gives the environment back before the directory is removed. The entries cover different
        // variables, so the order in which they are destroyed does not matter.
        env_.clear();
        std::error_code ec;
        // The path is empty when SetUp skipped or could not create the directory; then there is
        // nothing to remove.
        if (!root.empty()) fs::remove_all(root, ec);
    }
    // Searches fixed directories in order and takes the first hit. If none has the tool, the bare
    // name comes back, and a link made from it would lead nowhere.
    static fs::path which(const char* tool) {
        for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
            if (fs::exists(fs::path(dir) / tool)) return fs::path(dir) / tool;
        return tool;
    }
    // Returns the raw text, or an empty string if the file does not exist, so a search in it then
    // finds nothing.
    std::string kioslaverc() const {
        std::ifstream in(root / "config" / "kioslaverc");
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path root;

private:
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

TEST_F(KdeDesktop, EnableWritesKioslavercAndReadsItBack) {
    SystemProxyConfig cfg;
    cfg.enabled = true;
    cfg.http_proxy = "127.0.0.1:7890";
    auto st = system::proxy::set_system_proxy(cfg);
    ASSERT_TRUE(st.ok()) << st.error().text();

    // The file is checked as text first, because a mistake shared by the writing and the reading
    // code would go unseen if the values were only read back through the status.
    const std::string file = kioslaverc();
    EXPECT_NE(file.find("[Proxy Settings]"), std::string::npos) << file;
    EXPECT_NE(file.find("ProxyType=1"), std::string::npos) << file;
    EXPECT_NE(file.find("httpProxy=http://127.0.0.1 7890"), std::string::npos) << file;
    EXPECT_NE(file.find("httpsProxy=http://127.0.0.1 7890"), std::string::npos) << file;
    // The SOCKS entry takes the same host and port but a scheme of its own.
    EXPECT_NE(file.find("socksProxy=socks://127.0.0.1 7890"), std::string::npos) << file;
    EXPECT_NE(file.find("NoProxyFor=localhost,127.0.0.1,192.168.0.0/16,10.0.0.0/8,172.16.0.0/12,::1"),
              std::string::npos)
        << file;

    auto read = system::proxy::get_system_proxy_status();
    ASSERT_TRUE(read.ok()) << read.error().text();
    EXPECT_TRUE(read->enabled);
    EXPECT_EQ(read->http_proxy, "127.0.0.1:7890");
    EXPECT_EQ(read->https_proxy, "127.0.0.1:7890");
    // As on GNOME, the SOCKS entry is in the store but the status does not report it.
    EXPECT_FALSE(read->socks_proxy);
    EXPECT_EQ(read->bypass, system::proxy::default_bypass_list());

    // Off: only the type changes; the address stays in the file.
    ASSERT_TRUE(system::proxy::clear_system_proxy().ok());
    EXPECT_NE(kioslaverc().find("ProxyType=0"), std::string::npos);
    EXPECT_NE(kioslaverc().find("httpProxy=http://127.0.0.1 7890"), std::string::npos);
    auto off = system::proxy::get_system_proxy_status();
    ASSERT_TRUE(off.ok());
    EXPECT_FALSE(off->enabled);
    EXPECT_FALSE(off->http_proxy);
}

TEST_F(KdeDesktop, ReadsWhatAnotherProgramWrote) {
    // Uses the colon form between host and port and a bypass value with blanks and empty pieces,
    // neither of which the setter writes itself.
    write_text(root / "config" / "kioslaverc",
               "[Proxy Settings]\nProxyType=1\nhttpProxy=http://10.0.0.1:3128\nNoProxyFor= localhost, "
               ",127.0.0.1 ,\n");
    auto read = system::proxy::get_system_proxy_status();
    ASSERT_TRUE(read.ok()) << read.error().text();
    EXPECT_TRUE(read->enabled);
    EXPECT_EQ(read->http_proxy, "10.0.0.1:3128");
    EXPECT_EQ(read->bypass, (std::vector<std::string>{"localhost", "127.0.0.1"}));

    // A manual proxy type other than 1 (2 = automatic configuration) is not ours: off.
    write_text(root / "config" / "kioslaverc",
               "[Proxy Settings]\nProxyType=2\nhttpProxy=http://10.0.0.1:3128\n");
    auto pac = system::proxy::get_system_proxy_status();
    ASSERT_TRUE(pac.ok());
    EXPECT_FALSE(pac->enabled);
    EXPECT_FALSE(pac->http_proxy);
}

TEST_F(KdeDesktop, SessionVersionSixUsesTheVersionSixTools) {
    // Overrides the fixture's "5" for this test alone. The object is destroyed at the end of the
    // body, before TearDown restores the fixture's own variables.
    ScopedEnv six("KDE_SESSION_VERSION", "6");
    SystemProxyConfig cfg;
    cfg.enabled = true;
    cfg.http_proxy = "127.0.0.1:7890";
    auto st = system::proxy::set_system_proxy(cfg);
    ASSERT_FALSE(st.ok());  // only the version 5 tools are on PATH
    EXPECT_NE(st.error().text().find("kwriteconfig6"), std::string::npos) << st.error().text();
    // The version 5 tools are present and would have worked, so a missing file shows that the
    // setter does not fall back to them.
    EXPECT_FALSE(fs::exists(root / "config" / "kioslaverc"));
}

}  // namespace
}  // namespace corvessa::system_test
