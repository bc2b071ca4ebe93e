// The mixed-port lookup, the proxy commands where no desktop is needed (a failing desktop, the
// status report), and the readiness check through the stand-in core's mixed port to servers on
// 127.0.0.1.
#include <gtest/gtest.h>

#include "commands/system/proxy.h"
#include "system/proxy_guard.h"
#include "unit/system/system_test_support.h"
#include "utils/yaml.h"

namespace corvessa::system_test {
namespace {

namespace cmd = commands::system::proxy;
using core_test::CannedServer;

// Whole numbers from 0 to 65535 pass, also as quoted text and with one leading plus sign. 70000 is
// refused and not wrapped to 4464, and 7890.0 is refused because it is not an integer.
TEST(MixedPortValue, Extract16BitPortsFromYamlValues) {
    struct Case {
        const char* yaml;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {"v: 7890", 7890},           {"v: 0", 0},
        {"v: 65535", 65535},         {"v: '7892'", 7892},
        {"v: \"+7893\"", 7893},      {"v: +7894", 7894},
        {"v: 70000", std::nullopt},  {"v: -1", std::nullopt},
        {"v: 7890.0", std::nullopt}, {"v: true", std::nullopt},
        {"v: 'abc'", std::nullopt},  {"v: ''", std::nullopt},
        {"v: ~", std::nullopt},      {"v: [1]", std::nullopt},
        {"v: {a: 1}", std::nullopt}, {"v: '70000'", std::nullopt},
        {"v: '++1'", std::nullopt},
    };
    for (const auto& c : cases) {
        auto doc = utils::yaml::parse(c.yaml);
        ASSERT_TRUE(doc.ok()) << c.yaml;
        EXPECT_EQ(cmd::extract_u16(*doc->find("v")), c.port) << c.yaml;
    }
}

using MixedPort = SystemHomeTest;

// Within a file, a usable mixed-port comes first, then port, then the default 7890. A value out of
// range counts as absent: 70000 alone gives 7890, but with port 8081 beside it gives 8081. Broken
// YAML or a list at the top level also ends at 7890.
TEST_F(MixedPort, FromTheConfigurationFilesWhenTheCoreDoesNotAnswer) {
    struct Case {
        const char* file;
        const char* text;
        std::uint16_t port;
    } cases[] = {
        {"runtime.yaml", "mixed-port: 7891\nport: 1\n", 7891},
        {"runtime.yaml", "port: 8080\n", 8080},
        {"runtime.yaml", "mixed-port: '7892'\n", 7892},
        {"runtime.yaml", "mixed-port: 70000\n", 7890},
        {"runtime.yaml", "mixed-port: 70000\nport: 8081\n", 8081},
        {"runtime.yaml", "mixed-port: [\n", 7890},
        {"runtime.yaml", "- 1\n- 2\n", 7890},
        {"sub.yaml", "mixed-port: 7895\n", 7895},
        {"mihomo/config.yaml", "mixed-port: 7896\n", 7896},
    };
    EXPECT_EQ(cmd::get_current_mixed_port(), 7890);  // nothing anywhere
    for (const auto& c : cases) {
        std::error_code ec;
        // Emptying the directory leaves the row's own file as the only source.
        fs::remove_all(data_dir(), ec);
        write_text(data_dir() / c.file, c.text);
        EXPECT_EQ(cmd::get_current_mixed_port(), c.port) << c.file << ": " << c.text;
    }
    // runtime.yaml wins over sub.yaml, which wins over mihomo/config.yaml.
    write_text(data_dir() / "runtime.yaml", "mixed-port: 1001\n");
    // The last row of the table left mihomo/config.yaml with 7896 behind, so all three files
    // compete here.
    write_text(data_dir() / "sub.yaml", "mixed-port: 1002\n");
    EXPECT_EQ(cmd::get_current_mixed_port(), 1001);
    // With runtime.yaml gone, 1002 from sub.yaml must still beat 7896.
    fs::remove(data_dir() / "runtime.yaml");
    EXPECT_EQ(cmd::get_current_mixed_port(), 1002);
}

TEST_F(MixedPort, TheRunningCoreIsAskedFirstAndItsSilenceOnThePortGives7890) {
    write_text(data_dir() / "runtime.yaml", "mixed-port: 7891\n");
    {
        // This answer has a port but no mixed-port. The lookup takes neither the 7892 from the
        // answer nor the 7891 from the file: once the core has answered, the files no longer
        // matter.
        CannedServer core(200, "OK", R"({"port":7892,"mode":"rule"})");
        core::manager::CORE_MANAGER().set_api_config(core.url(), std::nullopt);
        EXPECT_EQ(cmd::get_current_mixed_port(), 7890);  // the file is not read
        ASSERT_EQ(core.requests().size(), 1u);
        EXPECT_EQ(core.requests()[0].method, "GET");
        EXPECT_EQ(core.requests()[0].target, "/configs");
    }
    const auto mixed = free_port();
    start_core(mixed, free_port());
    EXPECT_EQ(cmd::get_current_mixed_port(), mixed);
}

// PATH leads only to an empty directory, so programs looked up by name are not found, while the
// session still claims to be GNOME. That makes the desktop calls fail the same way on whatever
// machine runs the tests.
class NoDesktop : public SystemHomeTest {
protected:
    void SetUp() override {
        SystemHomeTest::SetUp();
        std::string tmpl = (fs::temp_directory_path() / "corvessa-path-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        bin = tmpl;
        path_.emplace("PATH", bin.c_str());
        desktop_.emplace("XDG_CURRENT_DESKTOP", "GNOME");
    }
    void TearDown() override {
        // The variables are given up before the base class cleans up, which is why they are held
        // as optionals and not set for the object's whole life.
        path_.reset();
        desktop_.reset();
        std::error_code ec;
        fs::remove_all(bin, ec);
        SystemHomeTest::TearDown();
    }
    fs::path bin;
    std::optional<ScopedEnv> path_;
    std::optional<ScopedEnv> desktop_;
};

TEST_F(NoDesktop, AFailedEnableStartsNoGuardAndLeavesARunningOneAlone) {
    auto& guard = system::proxy::PROXY_GUARD();
    // The interval of an hour keeps the guard's periodic work out of the test.
    guard.start("127.0.0.1", 1111, std::chrono::hours(1));
    auto err = cmd::enable_system_proxy();
    ASSERT_TRUE(err.has_value());
    // The command returns its error as JSON text, so it is parsed and compared by code and
    // category instead of by wording.
    auto j = nlohmann::json::parse(*err);
    EXPECT_EQ(j["code"], "E3003");
    EXPECT_EQ(j["category"], "runtime");
    // The target is still port 1111: the failed command neither stopped the guard nor pointed it
    // at the current mixed port.
    EXPECT_EQ(guard.target(), std::make_pair(std::string("127.0.0.1"), std::uint16_t{1111}));

    guard.stop();
    ASSERT_TRUE(cmd::enable_system_proxy().has_value());
    EXPECT_FALSE(guard.target().has_value());
}

// The guard is stopped before the desktop is touched, so the failure that follows does not bring
// it back. The log shows that order: the guard's stop is there, the closing success line is not.
TEST_F(NoDesktop, AFailedDisableHasStoppedTheGuardAlready) {
    LogCapture log;
    auto& guard = system::proxy::PROXY_GUARD();
    guard.start("127.0.0.1", 1111, std::chrono::hours(1));
    auto err = cmd::disable_system_proxy();
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(nlohmann::json::parse(*err)["code"], "E3003");
    EXPECT_FALSE(guard.target().has_value());
    EXPECT_TRUE(log.has("Disabling system proxy..."));
    EXPECT_TRUE(log.has("[ProxyGuard] Stopped"));
    EXPECT_FALSE(log.has("System proxy disabled"));
}

TEST_F(NoDesktop, StatusFallsBackPartByPart) {
    // Core stopped, desktop unreadable.
    nlohmann::ordered_json j = cmd::get_proxy_status();
    EXPECT_EQ(
        j.dump(),
        R"({"systemProxyEnabled":false,"tunEnabled":false,"mixedPort":7890,"httpPort":7890,"socksPort":7890,"allowLan":false})");

    // The controller's mixed-port wins over its port; LAN access as reported; TUN from its reader.
    CannedServer core(200, "OK", R"({"port":7892,"mixed-port":7891,"allow-lan":true})");
    core::manager::CORE_MANAGER().set_api_config(core.url(), std::nullopt);
    // The reader is shared by the whole process, so it is cleared right after the report has been
    // built.
    cmd::set_tun_enabled_reader([] { return true; });
    j = cmd::get_proxy_status();
    cmd::set_tun_enabled_reader(nullptr);
    EXPECT_EQ(
        j.dump(),
        R"({"systemProxyEnabled":false,"tunEnabled":true,"mixedPort":7891,"httpPort":7891,"socksPort":7891,"allowLan":true})");
}

// --- verify_proxy_ready ---

class ProxyReady : public SystemHomeTest {
protected:
    // By default the lister reports no interfaces, so a tunnel on the machine running the tests
    // cannot change the outcome. The short pause lets several attempts fit into small budgets.
    void use_probe(
        const std::string& url, interfaces::InterfaceLister lister = [] {
            return std::optional<std::vector<interfaces::Interface>>(std::vector<interfaces::Interface>{});
        }) {
        cmd::ReadyProbe p;
        p.url = url;
        p.retry_pause = 50ms;
        p.lister = std::move(lister);
        cmd::set_ready_probe_for_testing(p);
    }
};

TEST_F(ProxyReady, SucceedsThroughTheCoreAtTheThirdAttempt) {
    // The statuses are given out in order, one per request. 302 counts as a failed attempt like
    // 503, so the redirect is neither followed nor taken as ready.
    ScriptedServer endpoint({503, 302, 204});
    start_core(free_port(), free_port());
    use_probe(endpoint.url());
    LogCapture log;
    auto r = cmd::verify_proxy_ready(5000);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(*r);
    // Three requests for three attempts: none is repeated within an attempt, and none follows the
    // success.
    EXPECT_EQ(endpoint.requests(), 3);
    EXPECT_TRUE(log.has("[verify_proxy_ready] Attempt 1 got status 503 Service Unavailable, retrying..."));
    EXPECT_TRUE(log.has("[verify_proxy_ready] Attempt 2 got status 302 Found, retrying..."));
    bool ready_line = false;
    for (const auto& m : log.messages())
        ready_line = ready_line || m.rfind("[verify_proxy_ready] Proxy ready after 3 attempts (", 0) == 0;
    EXPECT_TRUE(ready_line);
}

TEST_F(ProxyReady, Status200CountsAsReady) {
    ScriptedServer endpoint({200});
    start_core(free_port(), free_port());
    use_probe(endpoint.url());
    EXPECT_TRUE(cmd::verify_proxy_ready(5000).value());
    EXPECT_EQ(endpoint.requests(), 1);
}

// The endpoint gives 503, so no attempt through the proxy can succeed, yet the result is true
// because the core's controller answers. The interface list only decides which explanation is
// logged.
TEST_F(ProxyReady, ALiveCoreWithADeadPathIsStillReadyAndATunInterfaceIsNamed) {
    ScriptedServer endpoint({503});
    start_core(free_port(), free_port());
    struct Case {
        std::vector<interfaces::Interface> list;
        bool tun_warning;
    } cases[] = {
        {{{"eth0", {"192.168.1.2"}, {}}, {"tun0", {}, {}}}, false},  // no address: not active
        {{{"eth0", {"192.168.1.2"}, {}}, {"tun0", {"198.18.0.1"}, {}}}, true},
        {{{"utun", {}, {"fdfe::1"}}}, true},
    };
    for (const auto& c : cases) {
        // The row's list is copied into the lister, so the stored probe settings do not refer back
        // to this table.
        use_probe(endpoint.url(),
                  [list = c.list] { return std::optional<std::vector<interfaces::Interface>>(list); });
        LogCapture log;
        EXPECT_TRUE(cmd::verify_proxy_ready(300).value());
        bool warned = false;
        for (const auto& m : log.messages())
            warned = warned || m.find("Detected external TUN interface") != std::string::npos;
        // The two messages exclude each other: with an active tunnel its warning is logged and the
        // "API alive" line is not, and without one it is the other way round.
        EXPECT_EQ(warned, c.tun_warning);
        EXPECT_EQ(
            log.has("[verify_proxy_ready] Mihomo API alive, treating as ready (SOCKS5 outbound may be slow)"),
            !c.tun_warning);
    }
}

// The checks run in the order proxy, controller, direct request. With no core the first two fail,
// so the endpoint's answer to the direct request gives the result: 204 means ready, 503 means not.
TEST_F(ProxyReady, WithoutACoreTheDirectNetworkDecides) {
    // The mixed port comes from the file: a port where nothing listens.
    write_text(data_dir() / "runtime.yaml", "mixed-port: " + std::to_string(free_port()) + "\n");
    {
        ScriptedServer endpoint({204});
        use_probe(endpoint.url());
        LogCapture log;
        // Budget 0: no attempt through the proxy at all; the one request is the direct one.
        EXPECT_TRUE(cmd::verify_proxy_ready(0).value());
        EXPECT_EQ(endpoint.requests(), 1);
        bool zero = false;
        // The failure line is logged even when no attempt was made, with a count of 0.
        for (const auto& m : log.messages())
            zero = zero || m.rfind("[verify_proxy_ready] SOCKS5 probe failed after 0 attempts (", 0) == 0;
        EXPECT_TRUE(zero);
        EXPECT_TRUE(
            log.has("[verify_proxy_ready] Both SOCKS5 and API failed, trying direct network probe..."));
    }
    ScriptedServer broken({503});
    use_probe(broken.url());
    LogCapture log;
    // Not being ready is a normal result holding false, not an error; value() relies on that.
    EXPECT_FALSE(cmd::verify_proxy_ready(300).value());
    EXPECT_TRUE(log.has("[verify_proxy_ready] All three probes failed (SOCKS5 / API / direct)"));
    // Nothing listens on the mixed port: the attempts never reached the endpoint.
    EXPECT_EQ(broken.requests(), 1);
}

}  // namespace
}  // namespace corvessa::system_test
