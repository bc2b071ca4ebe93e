// The TUN device manager: privilege checks with injected privileges, the ip steps for real in a
// network namespace the test makes (read back with ip), failures that undo a half-made device,
// and the small pure pieces (privilege parsing, name and address checks, duration texts).
#include <gtest/gtest.h>

#include "system/tun.h"
#include "system/tun_steps.h"
#include "unit/system/system_test_support.h"
#include "unit/system/tun_test_support.h"

namespace corvessa::tun_test {
namespace {

namespace tun = corvessa::system::tun;
using namespace std::chrono_literals;
using system_test::LogCapture;

// --- pure pieces ---

TEST(TunPrivileges, ReadFromTheKernelsStatusLines) {
    // The Uid line lists the real, effective, saved and filesystem uid in that order. Capability
    // sets are hexadecimal masks, and the one that counts here is CapEff.
    const std::string root =
        "Name:\tvaldorin\nUid:\t0\t0\t0\t0\nCapInh:\t0000000000000000\nCapPrm:\t000001ffffffffff\n"
        "CapEff:\t000001ffffffffff\nCapBnd:\t000001ffffffffff\n";
    const std::string user =
        "Uid:\t1000\t1000\t1000\t1000\nCapEff:\t0000000000000000\nCapBnd:\t000001ffffffffff\n";
    // 0x1000 is bit 12, the number of CAP_NET_ADMIN, and no other bit is set.
    const std::string granted = "Uid:\t1000\t1000\t1000\t1000\nCapEff:\t0000000000001000\n";
    // Real uid 1000 with effective uid 0: the first column decides, so this does not count as
    // root, and the empty CapEff grants nothing either.
    const std::string setuid = "Uid:\t1000\t0\t0\t0\nCapEff:\t0000000000000000\n";
    struct Case {
        const char* label;
        std::string text;
        // No value here means that parsing must fail as a whole: a text without a usable Uid or
        // CapEff line gives no privileges object at all, not one with zeros in it.
        std::optional<std::uint32_t> uid;
        bool can;
    } cases[] = {
        {"root", root, 0, true},
        // What `capsh --print` shows on its bounding-set line for every user: not a grant.
        {"unprivileged with a full bounding set", user, 1000, false},
        {"CAP_NET_ADMIN in effect", granted, 1000, true},
        {"real uid decides", setuid, 1000, false},
        {"no capability line", "Uid:\t0\t0\t0\t0\n", std::nullopt, false},
        {"garbage", "CapEff:\tzz\nUid:\tx\n", std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto p = tun::parse_proc_status(c.text);
        ASSERT_EQ(p.has_value(), c.uid.has_value()) << c.label;
        if (p) {
            EXPECT_EQ(p->real_uid, *c.uid) << c.label;
            EXPECT_EQ(tun::can_manage_network(*p), c.can) << c.label;
        }
        // Runs for the unparsable texts too, where the reader returns nothing: privileges that
        // can't be determined count as not having the right.
        EXPECT_EQ(tun::check_net_admin_capability([&] { return p; }), c.can) << c.label;
    }
    // This process's own lines parse.
    EXPECT_TRUE(tun::read_own_privileges().has_value());
}

TEST(TunArguments, OnlyNamesAndAddressesIpReadsAsIntended) {
    // Linux allows 15 characters in an interface name, since its 16-byte field includes the
    // terminating zero. "abcdefghijklmno" has 15 and passes; "abcdefghijklmnop" below has 16 and
    // does not.
    for (const char* good : {"utun", "tun0", "a", "abcdefghijklmno", "ut-un_1.x"})
        EXPECT_TRUE(tun::valid_device_name(good)) << good;
    // Besides length and separators, this covers names ip could take for something else, such as
    // "-utun", which looks like an option. The "help" entry ends in a newline, and "tün" has a
    // letter outside ASCII.
    for (const char* bad :
         {"", ".", "..", "abcdefghijklmnop", "a/b", "a:b", "a b", "a\tb", "-utun", "help\n", "tün"})
        EXPECT_FALSE(tun::valid_device_name(bad)) << bad;

    // The prefix length is checked and then dropped from the result. It may go up to 32 for IPv4
    // and 128 for IPv6, so /33 and /129 are refused, as are an empty and a negative one.
    struct Case {
        const char* text;
        std::optional<std::string> address;
    } cases[] = {
        {"172.19.0.1/30", "172.19.0.1"},
        {"172.19.0.1", "172.19.0.1"},
        {"fdfe:dcba::1/126", "fdfe:dcba::1"},
        {"172.19.0.1/33", std::nullopt},
        {"172.19.0.1/", std::nullopt},
        {"172.19.0.1/-1", std::nullopt},
        {"fdfe::1/129", std::nullopt},
        {"172.19.0.256", std::nullopt},
        {"dev lo", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(tun::device_address(c.text), c.address) << c.text;
}

TEST(TunDurations, DebugTextAndTheSlowTeardownLimit) {
    // The text uses the largest unit that gives at least 1 and drops trailing zeros: 812040 µs is
    // 812.04ms, 1500 ns is 1.5µs. Seconds are the largest unit, so 125 s is not split into
    // minutes.
    struct Case {
        std::chrono::nanoseconds d;
        const char* text;
    } cases[] = {
        {0ns, "0ns"},      {999ns, "999ns"}, {1us, "1µs"}, {1500ns, "1.5µs"},          {812040us, "812.04ms"},
        {1ms, "1ms"},      {1500ms, "1.5s"}, {3s, "3s"},   {3s + 1ns, "3.000000001s"}, {125s, "125s"},
        {1250ms, "1.25s"},
    };
    for (const auto& c : cases) EXPECT_EQ(tun::debug_duration(c.d), c.text) << c.d.count();
    // The limit itself still passes: a teardown of exactly 3 s is not too slow, one nanosecond
    // more is.
    EXPECT_FALSE(tun::teardown_too_slow(3s));
    EXPECT_TRUE(tun::teardown_too_slow(3s + 1ns));
}

TEST(TunAddresses, ListedAddressesAreComparedByValue) {
    const std::string shown =
        "7: utun    inet 172.19.0.1/32 scope global utun\\       valid_lft forever preferred_lft forever\n"
        "7: utun    inet6 fdfe:0:0::1/128 scope global \\       valid_lft forever preferred_lft forever\n";
    // The second address is listed as fdfe:0:0::1 and asked for as fdfe::1: two spellings of one
    // address. A plain text search would miss it, and would also find "utun", which is in the text
    // but is no address.
    EXPECT_TRUE(tun::address_listed(shown, "172.19.0.1"));
    EXPECT_TRUE(tun::address_listed(shown, "fdfe::1"));
    EXPECT_FALSE(tun::address_listed(shown, "172.19.0.10"));
    EXPECT_FALSE(tun::address_listed(shown, "utun"));
}

TEST(TunManagerState, FreshManagerIsIdle) {
    tun::TunManager m;
    auto s = m.get_status();
    EXPECT_FALSE(s.enabled);
    EXPECT_FALSE(s.has_privilege);
    EXPECT_FALSE(s.device.has_value());
    EXPECT_FALSE(s.started_at.has_value());
    EXPECT_FALSE(s.uptime_secs.has_value());
}

// --- the device, for real, in a namespace of the test's own ---

class TunDevice : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_TEST_NETNS(ns);
        // Runs ip without entering the namespace, so this asks about the machine's own interfaces.
        // TearDown asks the same question again and expects the same answer.
        host_had_utun = run_tool({ns.ip_program(), "link", "show", "dev", "utun"}).succeeded();
    }
    void TearDown() override {
        // After a skipped SetUp host_had_utun was never filled in, so comparing against it would
        // say nothing.
        if (!ns.usable()) return;
        // The machine's own interfaces are as they were.
        EXPECT_EQ(run_tool({ns.ip_program(), "link", "show", "dev", "utun"}).succeeded(), host_had_utun);
    }
    std::string addresses(const std::string& dev = "utun") {
        return ns.ip({"-o", "addr", "show", "dev", dev}).out;
    }

    TestNetns ns;
    bool host_had_utun = false;
};

TEST_F(TunDevice, RootEnablesWithoutProbingAndDisableRemovesEverything) {
    LogCapture log;
    tun::TunManager m({}, ns.hooks(privileges_of(0, 0)));
    const auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(m.enable().ok());

    // Device up with the address (no prefix given: a /32) and its local route.
    auto link = ns.ip({"link", "show", "dev", "utun"});
    ASSERT_TRUE(link.succeeded()) << link.describe("ip");
    // The comma matters: it finds the UP flag in the flag list but not the end of LOWER_UP, which
    // reports the link and not the interface setting.
    EXPECT_NE(link.out.find(",UP"), std::string::npos) << link.out;
    EXPECT_NE(addresses().find("inet 172.19.0.1/32"), std::string::npos) << addresses();
    EXPECT_NE(ns.ip({"route", "show", "table", "local"}).out.find("local 172.19.0.1 dev utun"),
              std::string::npos);

    auto s = m.get_status();
    EXPECT_TRUE(s.enabled);
    EXPECT_TRUE(s.has_privilege);
    EXPECT_EQ(s.device, "utun");
    ASSERT_TRUE(s.started_at.has_value());
    // Both sides are whole seconds, and `before` is rounded down as well, so a start within the
    // same second compares equal and passes.
    EXPECT_GE(static_cast<std::int64_t>(*s.started_at),
              std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
    EXPECT_EQ(s.uptime_secs, 0u);
    EXPECT_FALSE(log.has("Requesting elevation on Linux via pkexec/sudo"));
    for (const char* line : {"Enabling TUN mode...", "Creating TUN device on Linux: utun",
                             "Configuring routes on Linux", "TUN mode enabled successfully"})
        EXPECT_TRUE(log.has(line)) << line;

    const auto took = m.disable();
    EXPECT_GT(took.count(), 0);
    EXPECT_FALSE(ns.has_device("utun"));
    s = m.get_status();
    EXPECT_FALSE(s.enabled);
    EXPECT_TRUE(s.has_privilege);  // a disable leaves the last check's outcome
    EXPECT_FALSE(s.device.has_value());
    EXPECT_FALSE(s.started_at.has_value());
    EXPECT_FALSE(s.uptime_secs.has_value());
    EXPECT_TRUE(log.has("Removing routes on Linux"));
    EXPECT_TRUE(log.has("Destroying TUN device on Linux: utun"));
    // The logged text is built from the same duration that disable() returns, so it can be
    // compared exactly.
    EXPECT_TRUE(log.has("TUN mode disabled in " + tun::debug_duration(took)));
}

TEST_F(TunDevice, EnablingTwiceKeepsTheDeviceAndSucceeds) {
    LogCapture log;
    tun::TunManager m({}, ns.hooks(privileges_of(0, 0)));
    ASSERT_TRUE(m.enable().ok());
    auto second = m.enable();
    ASSERT_TRUE(second.ok()) << second.error().text();
    // The second enable does try to create the device again. The failure is taken as a sign that
    // it is already there and is logged, and the call goes on to succeed.
    EXPECT_TRUE(log.has("TUN device creation returned non-zero, device may already exist"));
    EXPECT_TRUE(m.enabled());
    EXPECT_NE(addresses().find("inet 172.19.0.1/32"), std::string::npos);
    m.disable();
    EXPECT_FALSE(ns.has_device("utun"));
}

TEST_F(TunDevice, PrivilegeOutcomes) {
    struct Case {
        const char* label;
        tun::PrivilegeReader reader;
        std::vector<std::string> second_elevation;
        bool has_privilege;
        // No value means that enable() has to succeed and leave a device behind.
        std::optional<std::string> error;  // the manager error's detail
    } cases[] = {
        {"CAP_NET_ADMIN in effect: no elevation",
         privileges_of(1000, kNetAdminBit),
         {"false"},
         true,
         std::nullopt},
        {"bounding set only: elevation refused",
         privileges_of(1000, 0),
         {"false"},
         false,
         "E2001: Permission denied"},
        {"privileges unreadable: elevation refused",
         [] { return std::optional<tun::ProcessPrivileges>(); },
         {"false"},
         false,
         "E2001: Permission denied"},
        {"second try missing",
         privileges_of(1000, 0),
         {"/nonexistent/sudo"},
         false,
         "Failed to request elevation: No such file or directory"},
        // The request only shows the user could gain the rights; the ip steps decide (here as root).
        {"elevation granted", privileges_of(1000, 0), {"true"}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new capture per row, so the elevation line logged for one case can't be found in the
        // next.
        LogCapture log;
        auto hooks = ns.hooks(c.reader);
        // Stands in for the last elevation attempt: "false" exits 1 and "true" exits 0, so the
        // outcome does not depend on how the machine is set up.
        hooks.second_elevation = c.second_elevation;
        tun::TunManager m({}, hooks);
        auto st = m.enable();
        EXPECT_EQ(m.get_status().has_privilege, c.has_privilege) << c.label;
        // Elevation is asked for exactly when the privilege check fails. In the granted case
        // has_privilege stays false as well, because it holds the result of the check and not of
        // the request.
        EXPECT_EQ(log.has("Requesting elevation on Linux via pkexec/sudo"), !c.has_privilege) << c.label;
        if (c.error) {
            ASSERT_FALSE(st.ok()) << c.label;
            EXPECT_EQ(st.error().code(), 2001) << c.label;
            EXPECT_EQ(st.error().text(), *c.error) << c.label;
            EXPECT_FALSE(m.enabled()) << c.label;
            // A refusal comes before the first ip step, so there is no device to undo.
            EXPECT_FALSE(ns.has_device("utun")) << c.label;
        } else {
            ASSERT_TRUE(st.ok()) << c.label << ": " << st.error().text();
            EXPECT_TRUE(m.enabled()) << c.label;
            EXPECT_TRUE(ns.has_device("utun")) << c.label;
            m.disable();
        }
    }
}

TEST_F(TunDevice, IpThatCannotCreateTheDeviceIsAnErrorNotASuccess) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run ip as another user";
    // Elevation "granted", but ip runs with a plain user's rights (as it would for a user who
    // could only have gained them through pkexec).
    auto hooks = ns.hooks(privileges_of(1000, 0));
    hooks.second_elevation = {"true"};
    // The order counts: nsenter joins the namespace while still root, and setpriv then drops to
    // uid 65534 before ip starts. The other way round, the plain user would lack the right to
    // enter.
    hooks.ip = {which("nsenter"), "--net=" + ns.ns_path(), which("setpriv"), "--reuid=65534",
                "--regid=65534",  "--clear-groups",        ns.ip_program()};
    tun::TunManager m({}, hooks);
    auto st = m.enable();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), 3003);
    // rfind with position 0 finds the text just at the very start, so this is a prefix check. The
    // exit code and the message after it are left open because they come from ip.
    EXPECT_EQ(st.error().text().rfind("Failed to create TUN device: ip: exit code ", 0), 0u)
        << st.error().text();
    EXPECT_FALSE(m.enabled());
    EXPECT_FALSE(ns.has_device("utun"));
}

TEST_F(TunDevice, MissingIpProgramFailsToCreate) {
    auto hooks = ns.hooks(privileges_of(0, 0));
    hooks.ip = {"/nonexistent/ip"};
    tun::TunManager m({}, hooks);
    auto st = m.enable();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), 3003);
    EXPECT_EQ(st.error().text(), "Failed to create TUN device: No such file or directory");
    // The privilege check passed before the ip step failed, and its result is kept although the
    // call returned an error.
    EXPECT_TRUE(m.get_status().has_privilege);
    EXPECT_FALSE(m.enabled());
}

TEST_F(TunDevice, AFailedAddressStepUndoesOnlyWhatThisCallCreated) {
    // The real ip inside the namespace, except that adding an address is refused.
    const fs::path script = fs::temp_directory_path() / ("corvessa-ip-" + std::to_string(::getpid()));
    {
        std::string forward;
        // Each word of the ip command is put in single quotes for the shell, which works as long
        // as no word contains a single quote itself.
        for (const auto& a : ns.ip_prefix()) forward += "'" + a + "' ";
        // The stream is closed at the end of this block, before the script is run: until then its
        // text may still sit in the buffer, and Linux refuses to execute a file that is open for
        // writing.
        std::ofstream out(script);
        // Matches just "addr add", by the first two arguments. Other calls go on to the real ip
        // through exec, which keeps their arguments, output and exit code as they are.
        out << "#!/bin/sh\n"
               "if [ \"$1\" = addr ] && [ \"$2\" = add ]; then\n"
               "  echo 'RTNETLINK answers: Permission denied' >&2; exit 2\n"
               "fi\n"
               "exec "
            << forward << "\"$@\"\n";
    }
    fs::permissions(script, fs::perms::owner_all);
    auto refusing = ns.hooks(privileges_of(0, 0));
    refusing.ip = {script.string()};

    tun::TunManager m({}, refusing);
    auto st = m.enable();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), 3003);
    // The text is put together from the failed step, the tool, its exit code and what it wrote to
    // stderr.
    EXPECT_EQ(st.error().text(),
              "Failed to add address to TUN device: ip: exit code 2: RTNETLINK answers: Permission denied");
    EXPECT_FALSE(m.enabled());
    EXPECT_FALSE(ns.has_device("utun")) << "the device this call created is removed again";

    // A device that was there before the call is left in place.
    ASSERT_TRUE(ns.ip({"tuntap", "add", "mode", "tun", "dev", "utun"}).succeeded());
    // The same address step fails again, but this time the device was there first, so the call
    // must not remove it.
    EXPECT_FALSE(m.enable().ok());
    EXPECT_TRUE(ns.has_device("utun"));
    EXPECT_EQ(addresses().find("inet "), std::string::npos);
    fs::remove(script);
}

TEST_F(TunDevice, WithoutAutoRouteNoAddressIsAddedOrFlushed) {
    LogCapture log;
    tun::TunConfig config;
    config.auto_route = false;
    tun::TunManager m(config, ns.hooks(privileges_of(0, 0)));
    ASSERT_TRUE(m.enable().ok());
    EXPECT_TRUE(ns.has_device("utun"));
    // Creating the device is independent of auto_route; without it the address step and its local
    // route are left out, and disable() has nothing to flush.
    EXPECT_EQ(addresses().find("inet "), std::string::npos);
    m.disable();
    EXPECT_FALSE(ns.has_device("utun"));
    EXPECT_FALSE(log.has("Configuring routes on Linux"));
    EXPECT_FALSE(log.has("Removing routes on Linux"));
}

TEST_F(TunDevice, DisableWithoutEnableStillTearsDown) {
    // A device left by an earlier run of the program (no memory of it survives a restart).
    ASSERT_TRUE(ns.ip({"tuntap", "add", "mode", "tun", "dev", "utun"}).succeeded());
    tun::TunManager m({}, ns.hooks(privileges_of(0, 0)));
    // This manager has never enabled anything, so the teardown can't depend on its own state: it
    // goes by the configured device name.
    m.disable();
    EXPECT_FALSE(ns.has_device("utun"));
    EXPECT_FALSE(m.enabled());
    // And once more with nothing left: only warnings.
    m.disable();
    EXPECT_FALSE(m.enabled());
}

}  // namespace
}  // namespace corvessa::tun_test
