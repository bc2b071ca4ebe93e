// The stand-in core as a real child process: controller endpoints against the real core's
// conventions, the mixed port forwarding to loopback, and the scripted faults.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "core_harness.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace testbed_core;
using namespace std::chrono_literals;

namespace {

// config() writes this secret and api() sends it. Some tests spell the value out in headers,
// queries and a replacement length, so they have to change along with it.
constexpr const char* kSecret = "s3cret";

// Runs the core as a child between two ends held by the test: its controller, reached with api(),
// and an HTTP target in a thread of this process, reached through the mixed port. A test starts
// the core with start() or start_ready(), changes it over the controller, sends traffic to
// target_url() and compares what the controller, the target and the log say. The ports, the
// directory and the target are new for each test, so no state is carried over.
class StandInCore : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/standin-core-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        target_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello from the target", "text/plain");
        });
        target_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(100000, 'x'), "text/plain");
        });
        target_port_ = static_cast<std::uint16_t>(target_.bind_to_any_port("127.0.0.1"));
        // listen_after_bind() blocks until stop(), hence the thread. The port is already bound at
        // this point, so target_port_ is usable at once.
        target_thread_ = std::thread([this] { target_.listen_after_bind(); });
        // Picked after the target holds its port: an ephemeral port handed to the target could
        // otherwise be the one just picked for the core, whose controller would then be the
        // target (answering 404).
        ctl_ = free_port();
        mixed_ = free_port();
    }

    void TearDown() override {
        // The core goes first, as it may hold connections to the target. stop() then makes the
        // listening call return, without which the join would not end, and the directory goes last
        // because the core writes its log there.
        core_.kill_now();
        target_.stop();
        target_thread_.join();
        fs::remove_all(dir_);
    }

    // A subscription-like configuration with every group kind and scripted delays.
    std::string config(const std::string& extra = "") const {
        // Many expected values in the tests rest on this text. jp answers in 40 ms and HK 01/2 in
        // 120 ms, slow times out and broken fails. There are nine rules, the first of which sends
        // target.test to Proxy, whose first member is jp. unknown.test is missing from the host
        // table, so it is the name that cannot be resolved. `extra` follows the last rule and
        // therefore has to begin with a new top-level key.
        return "mixed-port: " + std::to_string(mixed_) + "\n" +
               "external-controller: 127.0.0.1:" + std::to_string(ctl_) + "\n" + "secret: " + kSecret + "\n" +
               R"(mode: rule
log-level: info
allow-lan: false
hosts:
  target.test: 127.0.0.1
  blocked.test: 127.0.0.1
  outside.test: 10.1.2.3
proxies:
  - {name: "HK 01/2", type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: x, udp: true, x-delay: 120}
  - {name: jp, type: vmess, server: 127.0.0.1, port: 2, uuid: 0b8a6f50-1b7d-4b33-9d3e-6c1b7c4d9a10, alterId: 0, cipher: auto, x-delay: 40}
  - {name: slow, type: trojan, server: 127.0.0.1, port: 3, password: x, x-delay: timeout}
  - {name: broken, type: vless, server: 127.0.0.1, port: 4, uuid: 0b8a6f50-1b7d-4b33-9d3e-6c1b7c4d9a10, x-delay: error}
proxy-groups:
  - {name: Proxy, type: select, proxies: [jp, "HK 01/2", slow, DIRECT]}
  - {name: Auto, type: url-test, proxies: ["HK 01/2", jp, slow], url: "http://127.0.0.1:9/generate_204"}
  - {name: Fall, type: fallback, proxies: [slow, jp]}
  - {name: LB, type: load-balance, proxies: [jp, broken]}
  - {name: Hidden, type: select, proxies: [Proxy], hidden: true, icon: "https://example.invalid/i.png"}
rules:
  - DOMAIN-SUFFIX,Target.Test,Proxy
  - DOMAIN,blocked.test,REJECT
  - DOMAIN-KEYWORD,KeyWord,DIRECT
  - IP-CIDR,127.0.0.0/8,DIRECT,no-resolve
  - IP-CIDR6,::1/128,DIRECT
  - DST-PORT,8080,DIRECT
  - GEOIP,LAN,DIRECT
  - AND,((DOMAIN,a.test),(NETWORK,tcp)),DIRECT
  - MATCH,Proxy
)" + extra;
    }

    // Returns without waiting for the core. Each call overwrites config.yaml, but the log is
    // appended to, so a test that starts twice and searches the log has to remove it in between.
    void start(const std::string& yaml, const std::vector<std::string>& env = {}) {
        write_file(dir_ / "config.yaml", yaml);
        core_.spawn({TESTBED_MIHOMO_PATH, "-d", dir_.string(), "-f", (dir_ / "config.yaml").string()}, env,
                    dir_ / "out.log");
    }

    // The request carries no secret, so a 401 counts as ready too. Each attempt may take 500 ms,
    // which means that a core slower than that with its replies does not look ready here.
    bool wait_ready(std::chrono::milliseconds budget = 5s) {
        const auto end = std::chrono::steady_clock::now() + budget;
        while (std::chrono::steady_clock::now() < end) {
            RequestOptions o;
            o.timeout_ms = 500;
            if (request("GET", url("/version"), o).status != 0) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    void start_ready(const std::string& yaml) {
        start(yaml);
        // A failed ASSERT leaves this helper and not the test that called it. The log is printed
        // to show why the controller did not come up.
        ASSERT_TRUE(wait_ready()) << output();
    }

    // Whether the controller lists no connection within a second: the stand-in drops one once it
    // sees the client's close, a moment after the client let go.
    bool connections_gone() {
        // With nothing open the controller reports null and not an empty array. The loop gives up
        // after 50 pauses of 20 ms, and the request after it decides the result.
        for (int i = 0; i < 50 && !api_json("/connections")["connections"].is_null(); ++i)
            std::this_thread::sleep_for(20ms);
        return api_json("/connections")["connections"].is_null();
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(ctl_) + path;
    }

    // A null pointer sends no body at all, while a pointer to an empty string sends a body of
    // length 0. The tests for "Body invalid" need the second form.
    Reply api(const std::string& method, const std::string& path, const std::string* body = nullptr) {
        RequestOptions o;
        o.headers = {std::string("Authorization: Bearer ") + kSecret};
        if (body != nullptr) {
            o.body = *body;
            o.has_body = true;
        }
        return request(method, url(path), o);
    }
    Reply api(const std::string& method, const std::string& path, const std::string& body) {
        return api(method, path, &body);
    }
    json api_json(const std::string& path) {
        const Reply r = api("GET", path);
        EXPECT_EQ(r.status, 200) << path << " " << r.body;
        // Throws when the answer is not JSON, which also fails the test. The status check before
        // it has by then printed the path and the body.
        return json::parse(r.body);
    }

    std::string output() const { return read_file(dir_ / "out.log"); }
    // The port is the target's for each host, so the name alone decides which rule and which entry
    // of the host table apply.
    std::string target_url(const std::string& host, const std::string& path) const {
        return "http://" + host + ":" + std::to_string(target_port_) + path;
    }

    fs::path dir_;
    std::uint16_t ctl_ = 0;
    std::uint16_t mixed_ = 0;
    CoreProcess core_;
    httplib::Server target_;
    std::uint16_t target_port_ = 0;
    std::thread target_thread_;
};

TEST_F(StandInCore, SecretCheckAndRouting) {
    start_ready(config());
    struct Case {
        std::vector<std::string> headers;
        std::string path;
        long status;
    };
    const std::vector<Case> cases = {
        {{"Authorization: Bearer s3cret"}, "/version", 200},
        {{}, "/version", 401},
        {{"Authorization: Bearer wrong"}, "/version", 401},
        {{"Authorization: bearer s3cret"}, "/version", 401},   // the word is case-sensitive
        {{"Authorization: Bearer  s3cret"}, "/version", 401},  // exactly one blank
        {{}, "/version?token=s3cret", 401},                    // token only on WebSocket upgrade
        {{"Upgrade: websocket"}, "/version?token=s3cret", 200},
        {{"Authorization: Bearer s3cret"}, "/", 200},
    };
    for (const auto& c : cases) {
        RequestOptions o;
        // request() is used here and not api(), which would add the right secret to the headers of
        // each case.
        o.headers = c.headers;
        const Reply r = request("GET", url(c.path), o);
        EXPECT_EQ(r.status, c.status) << c.path << " with " << (c.headers.empty() ? "-" : c.headers[0]);
        if (r.status == 401) {
            EXPECT_EQ(r.body, "{\"message\":\"Unauthorized\"}\n");
            EXPECT_EQ(r.content_type, "application/json");
        }
    }
    // The inner parentheses keep the commas within the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(json::parse(api("GET", "/version").body), (json{{"meta", true}, {"version", "v1.19.2"}}));
    EXPECT_EQ(json::parse(api("GET", "/").body), (json{{"hello", "mihomo"}}));

    // Sent without the secret and still answered with 404, not 401, so an unknown path is noticed
    // before the secret is checked.
    const Reply unknown = request("GET", url("/no/such/path"));
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, "404 page not found\n");
    const Reply wrong_method = api("POST", "/version", "{}");
    EXPECT_EQ(wrong_method.status, 405);
    EXPECT_EQ(wrong_method.body, "");
}

TEST_F(StandInCore, NoSecretMeansNoCheck) {
    std::string yaml = config();
    // 15 is the length of "secret: s3cret\n". If the line were not found, replace() would throw
    // and so fail the test.
    yaml.replace(yaml.find("secret: s3cret\n"), 15, "");
    start_ready(yaml);
    EXPECT_EQ(request("GET", url("/version")).status, 200);
}

TEST_F(StandInCore, ConfigsReportAndPatch) {
    start_ready(config());
    json c = api_json("/configs");
    EXPECT_EQ(c["mixed-port"], mixed_);
    EXPECT_EQ(c["port"], 0);
    EXPECT_EQ(c["mode"], "rule");
    EXPECT_EQ(c["log-level"], "info");
    EXPECT_EQ(c["allow-lan"], false);
    EXPECT_EQ(c["ipv6"], true);
    EXPECT_TRUE(c["authentication"].is_null());
    // The controller's address and secret are left out of the report, although the configuration
    // sets both.
    EXPECT_FALSE(c.contains("external-controller"));
    EXPECT_FALSE(c.contains("secret"));

    // Refused bodies change nothing.
    for (const std::string body : {"", "not json", "[1]", R"({"mode":"sideways"})", R"({"mode":5})",
                                   R"({"mode":"global","log-level":"loud"})", R"({"allow-lan":"yes"})",
                                   R"({"mode":"global","mixed-port":"7890"})"}) {
        const Reply r = api("PATCH", "/configs", body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.body, "{\"message\":\"Body invalid\"}\n") << body;
    }
    // Two of the refused bodies pair a valid "mode":"global" with a bad value. The mode is still
    // "rule", so a patch is taken as a whole or not at all.
    EXPECT_EQ(api_json("/configs")["mode"], "rule");

    // Case is ignored and reported lower; unknown keys are ignored, the controller stays.
    EXPECT_EQ(api("PATCH", "/configs",
                  R"({"mode":"GLOBAL","log-level":"Warning","allow-lan":true,)"
                  R"("external-controller":"127.0.0.1:1","secret":"x","unified-delay":true})")
                  .status,
              204);
    c = api_json("/configs");
    EXPECT_EQ(c["mode"], "global");
    EXPECT_EQ(c["log-level"], "warning");
    EXPECT_EQ(c["allow-lan"], true);
    // An empty object is a valid patch that changes nothing, unlike the empty body refused above.
    EXPECT_EQ(api("PATCH", "/configs", "{}").status, 204);

    // A new mixed port is bound at once and the old one closed.
    const std::uint16_t other = free_port();
    EXPECT_EQ(api("PATCH", "/configs", R"({"mixed-port":)" + std::to_string(other) + "}").status, 204);
    EXPECT_EQ(api_json("/configs")["mixed-port"], other);
    RequestOptions via;
    via.proxy = "http://127.0.0.1:" + std::to_string(other);
    // Sent straight after the 204, with no waiting, so the new port has to be bound before the
    // reply goes out.
    EXPECT_EQ(request("GET", target_url("127.0.0.1", "/hello"), via).body, "hello from the target");
    EXPECT_EQ(connect_tcp(mixed_), -1);
}

TEST_F(StandInCore, ProxiesInTheCoresForms) {
    start_ready(config());
    const json all = api_json("/proxies")["proxies"];
    // Hidden is not in this table; its own fields are checked further down. DIRECT, GLOBAL and the
    // other built-in names do not come from the configuration.
    const std::vector<std::pair<std::string, std::string>> types = {
        {"HK 01/2", "Shadowsocks"},
        {"jp", "Vmess"},
        {"slow", "Trojan"},
        {"broken", "Vless"},
        {"Proxy", "Selector"},
        {"Auto", "URLTest"},
        {"Fall", "Fallback"},
        {"LB", "LoadBalance"},
        {"DIRECT", "Direct"},
        {"REJECT", "Reject"},
        {"REJECT-DROP", "RejectDrop"},
        {"COMPATIBLE", "Compatible"},
        {"PASS", "Pass"},
        {"GLOBAL", "Selector"},
    };
    for (const auto& [name, type] : types) {
        ASSERT_TRUE(all.contains(name)) << name;
        EXPECT_EQ(all[name]["type"], type) << name;
        EXPECT_EQ(all[name]["name"], name);
        EXPECT_TRUE(all[name]["history"].is_array()) << name;
        EXPECT_TRUE(all[name]["extra"].is_object()) << name;
        // Groups differ from single proxies in two fields: a proxy has an "id" and a group does
        // not, while a group has "now". LoadBalance is the exception without "now", since it has
        // no single current member.
        const bool group =
            type == "Selector" || type == "URLTest" || type == "Fallback" || type == "LoadBalance";
        EXPECT_EQ(all[name].contains("id"), !group) << name;
        EXPECT_EQ(all[name].contains("now"), group && type != "LoadBalance") << name;
    }
    EXPECT_EQ(all["HK 01/2"]["udp"], true);
    EXPECT_EQ(all["jp"]["udp"], false);

    // GLOBAL lists DIRECT, REJECT, the proxies and then the groups in file order; now is DIRECT.
    EXPECT_EQ(all["GLOBAL"]["all"], (json{"DIRECT", "REJECT", "HK 01/2", "jp", "slow", "broken", "Proxy",
                                          "Auto", "Fall", "LB", "Hidden"}));
    // Nothing has been selected yet, so each selector shows its first member: DIRECT for GLOBAL
    // and jp for Proxy.
    EXPECT_EQ(all["GLOBAL"]["now"], "DIRECT");
    EXPECT_EQ(all["Proxy"]["now"], "jp");
    EXPECT_FALSE(all["Proxy"].contains("testUrl"));
    EXPECT_EQ(all["Hidden"]["hidden"], true);
    EXPECT_EQ(all["Hidden"]["icon"], "https://example.invalid/i.png");

    // The start-up health check fills the members' history and picks the fastest / first alive.
    EXPECT_EQ(all["Auto"]["now"], "jp");
    EXPECT_EQ(all["Auto"]["testUrl"], "http://127.0.0.1:9/generate_204");
    EXPECT_EQ(all["Auto"]["expectedStatus"], "*");
    EXPECT_EQ(all["Auto"]["fixed"], "");
    // A fallback group takes the first member that is alive. slow comes first but has timed out,
    // which leaves jp.
    EXPECT_EQ(all["Fall"]["now"], "jp");
    // Fall has no url of its own in the configuration, so a default is reported, while Auto shows
    // the address it was given.
    EXPECT_EQ(all["Fall"]["testUrl"], "https://www.gstatic.com/generate_204");
    ASSERT_FALSE(all["jp"]["history"].empty());
    EXPECT_EQ(all["jp"]["history"].back()["delay"], 40);
    // A failed test is recorded as an entry with delay 0 and not left out, so back() is valid
    // here.
    EXPECT_EQ(all["slow"]["history"].back()["delay"], 0);
    EXPECT_EQ(all["slow"]["alive"], false);
    EXPECT_FALSE(all["LB"].contains("now"));
    // The health check records results for the members it tests, and Proxy as a group gets no
    // entry of its own.
    EXPECT_TRUE(all["Proxy"]["history"].empty());
}

TEST_F(StandInCore, ProxyByNameAndSelection) {
    start_ready(config());
    // The name "HK 01/2" has a blank and a slash. The slash must be sent as %2F, or the path would
    // be split into one more segment.
    const Reply one = api("GET", "/proxies/HK%2001%2F2");
    ASSERT_EQ(one.status, 200);
    EXPECT_EQ(json::parse(one.body)["name"], "HK 01/2");
    const Reply missing = api("GET", "/proxies/nope");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "{\"message\":\"Resource not found\"}\n");

    struct Case {
        std::string group;
        std::string body;
        long status;
        std::string message;
    };
    // The refused cases come before the accepted ones, and the state is read after the loop, so it
    // shows the three changes that were taken. "broken" is an existing proxy but no member of
    // Proxy, and a body without a name is treated in the same way. The group is put into the path
    // unescaped, so a name that needs escaping does not fit this table.
    const std::vector<Case> cases = {
        {"Proxy", "", 400, "Body invalid"},
        {"Proxy", "{", 400, "Body invalid"},
        {"jp", R"({"name":"DIRECT"})", 400, "Must be a Selector"},
        {"LB", R"({"name":"jp"})", 400, "Must be a Selector"},
        {"Proxy", R"({"name":"broken"})", 400, "Selector update error: proxy not exist"},
        {"Proxy", "{}", 400, "Selector update error: proxy not exist"},
        {"nope", R"({"name":"jp"})", 404, "Resource not found"},
        {"Proxy", R"({"name":"HK 01/2"})", 204, ""},
        {"GLOBAL", R"({"name":"Proxy"})", 204, ""},
        {"Auto", R"({"name":"HK 01/2"})", 204, ""},
    };
    for (const auto& c : cases) {
        const Reply r = api("PUT", "/proxies/" + c.group, c.body);
        EXPECT_EQ(r.status, c.status) << c.group << " " << c.body;
        // The message is empty for a 204, which has no JSON body to parse.
        if (!c.message.empty()) {
            EXPECT_EQ(json::parse(r.body)["message"], c.message) << c.body;
        }
    }
    EXPECT_EQ(api_json("/proxies/Proxy")["now"], "HK 01/2");
    EXPECT_EQ(api_json("/proxies/GLOBAL")["now"], "Proxy");
    // For a url-test group the selection is kept in "fixed" as a pinned choice, and DELETE lifts
    // it again. Proxy is a plain selector with nothing to lift, so the same call gets a 400.
    EXPECT_EQ(api_json("/proxies/Auto")["fixed"], "HK 01/2");
    EXPECT_EQ(api("DELETE", "/proxies/Auto").status, 204);
    EXPECT_EQ(api_json("/proxies/Auto")["fixed"], "");
    EXPECT_EQ(api("DELETE", "/proxies/Proxy").status, 400);
}

TEST_F(StandInCore, DelayTestsFollowTheScript) {
    start_ready(config());
    struct Case {
        std::string path;
        long status;
        std::string body;
    };
    // This is the escaped form of the address in Auto's url. Results of the start-up check and of
    // this test are therefore filed under the same key in "extra".
    const std::string u = "?url=http%3A%2F%2F127.0.0.1%3A9%2Fgenerate_204";
    // The scripted delay is compared with the timeout: 120 ms passes with 5000 but gives 504 with
    // 100. Proxy answers with the 40 ms of its current choice jp. A bad timeout or a bad
    // "expected" gives 400, while a test that ran or could not be made gives 503 or 504. The order
    // counts for HK 01/2: its success has to come before its time-out for the history checks
    // below.
    const std::vector<Case> cases = {
        {"/proxies/HK%2001%2F2/delay" + u + "&timeout=5000", 200, "{\"delay\":120}\n"},
        {"/proxies/Proxy/delay" + u + "&timeout=5000", 200, "{\"delay\":40}\n"},  // through its choice
        {"/proxies/HK%2001%2F2/delay" + u + "&timeout=100", 504, "{\"message\":\"Timeout\"}\n"},
        {"/proxies/slow/delay" + u + "&timeout=150", 504, "{\"message\":\"Timeout\"}\n"},
        {"/proxies/broken/delay" + u + "&timeout=5000", 503,
         "{\"message\":\"An error occurred in the delay test\"}\n"},
        {"/proxies/REJECT/delay" + u + "&timeout=5000", 503,
         "{\"message\":\"An error occurred in the delay test\"}\n"},
        {"/proxies/jp/delay?url=&timeout=5000", 503,
         "{\"message\":\"An error occurred in the delay test\"}\n"},
        {"/proxies/jp/delay?url=ftp%3A%2F%2Fx&timeout=5000", 503,
         "{\"message\":\"An error occurred in the delay test\"}\n"},
        {"/proxies/jp/delay" + u, 400, "{\"message\":\"Body invalid\"}\n"},
        {"/proxies/jp/delay" + u + "&timeout=abc", 400, "{\"message\":\"Body invalid\"}\n"},
        {"/proxies/jp/delay" + u + "&timeout=40000", 400, "{\"message\":\"Body invalid\"}\n"},
        {"/proxies/jp/delay" + u + "&timeout=5000&expected=2xx", 400, "{\"message\":\"Body invalid\"}\n"},
        {"/proxies/jp/delay" + u + "&timeout=5000&expected=200-299", 200, "{\"delay\":40}\n"},
        {"/proxies/nope/delay" + u + "&timeout=5000", 404, "{\"message\":\"Resource not found\"}\n"},
    };
    for (const auto& c : cases) {
        const Reply r = api("GET", c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
    }
    // Every test lands in the history and under its URL in "extra".
    const json hk = api_json("/proxies/HK%2001%2F2");
    // h refers into hk, so hk has to stay alive and unchanged while h is used.
    const json& h = hk["extra"]["http://127.0.0.1:9/generate_204"]["history"];
    // The test has to stop here if there are fewer entries, because h.size() - 2 is unsigned and
    // would wrap around.
    ASSERT_GE(h.size(), 2u);
    EXPECT_EQ(h.back()["delay"], 0);  // the time-out
    EXPECT_EQ(h[h.size() - 2]["delay"], 120);
    EXPECT_EQ(hk["history"].back()["delay"], 0);
    // The last result decides: one time-out marks the node as not alive, although it answered in
    // 120 ms just before.
    EXPECT_EQ(hk["alive"], false);
}

TEST_F(StandInCore, RulesInTheCoresForms) {
    start_ready(config());
    const json rules = api_json("/rules")["rules"];
    // Comparing the whole array also checks the order of the rules. Names are lower-cased, so
    // Target.Test becomes target.test and LAN becomes lan, but the AND expression is kept as
    // written. IP-CIDR6 is listed under the same type as IP-CIDR, and no-resolve does not show up.
    // The size is 0 for GeoIP and -1 for the others.
    const json expected = json::array({
        {{"type", "DomainSuffix"}, {"payload", "target.test"}, {"proxy", "Proxy"}, {"size", -1}},
        {{"type", "Domain"}, {"payload", "blocked.test"}, {"proxy", "REJECT"}, {"size", -1}},
        {{"type", "DomainKeyword"}, {"payload", "keyword"}, {"proxy", "DIRECT"}, {"size", -1}},
        {{"type", "IPCIDR"}, {"payload", "127.0.0.0/8"}, {"proxy", "DIRECT"}, {"size", -1}},
        {{"type", "IPCIDR"}, {"payload", "::1/128"}, {"proxy", "DIRECT"}, {"size", -1}},
        {{"type", "DstPort"}, {"payload", "8080"}, {"proxy", "DIRECT"}, {"size", -1}},
        {{"type", "GeoIP"}, {"payload", "lan"}, {"proxy", "DIRECT"}, {"size", 0}},
        {{"type", "AND"}, {"payload", "((DOMAIN,a.test),(NETWORK,tcp))"}, {"proxy", "DIRECT"}, {"size", -1}},
        {{"type", "Match"}, {"payload", ""}, {"proxy", "Proxy"}, {"size", -1}},
    });
    EXPECT_EQ(rules, expected);
}

// Names with letters beyond ASCII are listed in punycode, as the real core lists them; a name
// that cannot be converted and a keyword are only lower-cased.
TEST_F(StandInCore, RuleHostNamesInTheirAsciiForm) {
    start_ready(config());
    // With an empty path the payload itself is taken as the configuration. STRASSE is plain ASCII
    // and gives strasse.de, while straße keeps its ß and becomes xn--strae-oqa.de, so the two stay
    // different hosts. In ü.XN--zz the second label already has the punycode prefix but cannot be
    // converted.
    const std::string payload =
        R"({"path":"","payload":"rules: ['DOMAIN-SUFFIX,Bücher.Example,DIRECT', 'DOMAIN,STRASSE.de,DIRECT', )"
        R"('DOMAIN,straße.de,DIRECT', 'DOMAIN,ü.XN--zz,DIRECT', 'DOMAIN-KEYWORD,Bücher,DIRECT', 'MATCH,DIRECT']"})";
    ASSERT_EQ(api("PUT", "/configs", payload).status, 204);
    const json rules = api_json("/rules")["rules"];
    std::vector<std::string> payloads;
    for (const json& r : rules) payloads.push_back(r["payload"]);
    EXPECT_EQ(payloads, (std::vector<std::string>{"xn--bcher-kva.example", "strasse.de", "xn--strae-oqa.de",
                                                  "ü.xn--zz", "bücher", ""}));
}

TEST_F(StandInCore, ReloadThroughPutConfigs) {
    start_ready(config());
    // The default choice of Proxy is jp. A different one is made here so that the check after the
    // reload can tell a kept selection from a reset one.
    ASSERT_EQ(api("PUT", "/proxies/Proxy", R"({"name":"HK 01/2"})").status, 204);
    write_file(dir_ / "empty.yaml", "");
    write_file(dir_ / "bad.yaml", "rules:\n  - MATCH,Nowhere\n");
    struct Case {
        std::string query;
        std::string body;
        long status;
        std::string message;
    };
    // The path is checked in steps: it has to be absolute, then to exist, then to have content,
    // and the content has to be valid. A bad rule gives the same message whether it comes from a
    // file or from the payload.
    const std::vector<Case> cases = {
        {"", "", 400, "Body invalid"},
        {"", "{", 400, "Body invalid"},
        {"", R"({"path":"relative.yaml","payload":""})", 400, "path is not a absolute path"},
        {"", R"({"path":"/nonexistent/x.yaml","payload":""})", 400,
         "stat /nonexistent/x.yaml: no such file or directory"},
        {"", R"({"path":")" + (dir_ / "empty.yaml").string() + R"(","payload":""})", 400,
         "configuration file " + (dir_ / "empty.yaml").string() + " is empty"},
        {"", R"({"path":")" + (dir_ / "bad.yaml").string() + R"(","payload":""})", 400,
         "rules[0] [MATCH,Nowhere] error: proxy [Nowhere] not found"},
        {"", R"({"path":"","payload":"rules: ['MATCH,Nowhere']"})", 400,
         "rules[0] [MATCH,Nowhere] error: proxy [Nowhere] not found"},
    };
    for (const auto& c : cases) {
        const Reply r = api("PUT", "/configs" + c.query, c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(json::parse(r.body)["message"], c.message) << c.body;
    }

    // A new file: proxies and rules change, the selection survives, ports only with force.
    const std::uint16_t other = free_port();
    std::string next = config();
    // 12 is the length of "mixed-port: ", to which the digits of the old port are added so that
    // the whole value is replaced.
    next.replace(next.find("mixed-port: "), 12 + std::to_string(mixed_).size(),
                 "mixed-port: " + std::to_string(other));
    // The new rule goes in front of MATCH, which has to stay last because it takes whatever
    // reaches it. The count rises from nine rules to ten.
    next.replace(next.find("  - MATCH,Proxy"), 15, "  - DOMAIN,new.test,DIRECT\n  - MATCH,Proxy");
    next.replace(next.find("mode: rule"), 10, "mode: direct");
    write_file(dir_ / "next.yaml", next);
    const std::string put = R"({"path":")" + (dir_ / "next.yaml").string() + R"(","payload":""})";
    ASSERT_EQ(api("PUT", "/configs", put).status, 204);
    EXPECT_EQ(api_json("/rules")["rules"].size(), 10u);
    EXPECT_EQ(api_json("/configs")["mode"], "direct");
    // The file names the other port, but without force the running one is kept, while the rules
    // and the mode of the same file have already changed.
    EXPECT_EQ(api_json("/configs")["mixed-port"], mixed_);
    EXPECT_EQ(api_json("/proxies/Proxy")["now"], "HK 01/2");
    ASSERT_EQ(api("PUT", "/configs?force=true", put).status, 204);
    EXPECT_EQ(api_json("/configs")["mixed-port"], other);

    // An empty path reloads the file the core was started with; a payload is read as YAML.
    ASSERT_EQ(api("PUT", "/configs", R"({"path":"","payload":""})").status, 204);
    // config.yaml on disk still has its nine rules, so this count shows that the first file was
    // read and not next.yaml.
    EXPECT_EQ(api_json("/rules")["rules"].size(), 9u);
    ASSERT_EQ(api("PUT", "/configs", R"({"path":"","payload":"rules: ['MATCH,DIRECT']"})").status, 204);
    EXPECT_EQ(api_json("/rules")["rules"],
              json::parse(R"([{"type":"Match","payload":"","proxy":"DIRECT","size":-1}])"));
    // The controller keeps its first address and secret.
    EXPECT_EQ(api("GET", "/version").status, 200);
}

TEST_F(StandInCore, HttpProxyForwardsAndCounts) {
    start_ready(config());
    const json before = api_json("/connections");
    EXPECT_TRUE(before["connections"].is_null());
    // The controller has answered several requests by now and the totals are still 0, so its own
    // traffic is not counted.
    EXPECT_EQ(before["uploadTotal"], 0);
    EXPECT_EQ(before["downloadTotal"], 0);
    EXPECT_EQ(before["memory"], 0);

    RequestOptions plain;
    plain.proxy = "http://127.0.0.1:" + std::to_string(mixed_);
    EXPECT_EQ(request("GET", target_url("127.0.0.1", "/hello"), plain).body, "hello from the target");
    RequestOptions tunnel = plain;
    // Without this flag libcurl sends the full URL to the proxy; with it, it asks for a tunnel
    // with CONNECT first, even for plain http. The two take different ways through the core.
    tunnel.tunnel = true;
    const Reply big = request("GET", target_url("target.test", "/big"), tunnel);
    EXPECT_EQ(big.status, 200);
    EXPECT_EQ(big.body.size(), 100000u);

    const json after = api_json("/connections");
    // The body alone has 100000 bytes, and the headers of the answer count as well, hence strictly
    // more.
    EXPECT_GT(after["downloadTotal"].get<std::uint64_t>(), 100000u);
    EXPECT_GT(after["uploadTotal"].get<std::uint64_t>(), 0u);

    // Refused: a destination off the machine, a name outside the host table, a REJECT rule.
    for (const std::string host : {"10.1.2.3", "outside.test", "unknown.test", "blocked.test"}) {
        const Reply r = request("GET", target_url(host, "/hello"), tunnel);
        // libcurl treats a refused CONNECT as a failed transfer, so request() leaves the status at
        // 0. The plain form below gets a normal HTTP answer with an error status instead.
        EXPECT_EQ(r.status, 0) << host;  // the tunnel is not set up
        const Reply p = request("GET", target_url(host, "/hello"), plain);
        EXPECT_TRUE(p.status == 403 || p.status == 502) << host << " " << p.status;
    }
}

TEST_F(StandInCore, Socks5LiveConnectionsAndClosing) {
    start_ready(config());
    EchoServer echo;
    RequestOptions socks;
    // With socks5h the proxy resolves the name. With socks5 libcurl would look up target.test
    // itself and the core would see just an address.
    socks.proxy = "socks5h://127.0.0.1:" + std::to_string(mixed_);
    EXPECT_EQ(request("GET", target_url("target.test", "/hello"), socks).body, "hello from the target");
    // The connection of the request above has to be gone, because exactly two are expected further
    // down.
    ASSERT_TRUE(connections_gone());

    int a = -1, b = -1;
    // The mixed case is kept in the reported host, while the rule that matched is listed in lower
    // case; both are compared below.
    ASSERT_EQ(socks5_connect(mixed_, "Target.Test", echo.port(), &a), 0);
    ASSERT_EQ(socks5_connect(mixed_, "127.0.0.1", echo.port(), &b), 0);
    ASSERT_TRUE(send_text(a, "ping"));
    EXPECT_EQ(recv_some(a, 4, 2s), "ping");

    // Like the real core, the stand-in counts bytes after writing them, so the echo can reach the
    // client a moment before its count shows.
    json conns;
    const json* named = nullptr;
    for (int i = 0; i < 50; ++i) {
        conns = api_json("/connections")["connections"];
        // The pointer leads into conns, which has just been assigned anew, so the one from the
        // last round is no longer valid.
        named = nullptr;
        for (const auto& c : conns)
            if (c["metadata"]["host"] == "Target.Test") named = &c;
        // Four bytes is the length of "ping". If the count never gets there, the loop ends after
        // about a second and the checks below report the last state seen.
        if (named && (*named)["download"] == 4) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(conns.size(), 2u);
    ASSERT_NE(named, nullptr) << conns.dump();
    // The chain starts with the node that was used and ends with the group named by the rule.
    EXPECT_EQ((*named)["chains"], (json{"jp", "Proxy"}));
    EXPECT_EQ((*named)["rule"], "DomainSuffix");
    EXPECT_EQ((*named)["rulePayload"], "target.test");
    EXPECT_EQ((*named)["upload"], 4);
    EXPECT_EQ((*named)["download"], 4);
    const json& m = (*named)["metadata"];
    EXPECT_EQ(m["network"], "tcp");
    EXPECT_EQ(m["type"], "Socks5");
    EXPECT_EQ(m["destinationIP"], "127.0.0.1");
    // Ports are strings in the metadata, not numbers.
    EXPECT_EQ(m["destinationPort"], std::to_string(echo.port()));
    EXPECT_TRUE(m["sourcePort"].is_string());
    EXPECT_EQ(m["inboundName"], "DEFAULT-MIXED");
    EXPECT_EQ(m["dnsMode"], "normal");
    EXPECT_EQ(m["processPath"], "");

    // Closing one by id (an unknown id is fine too), then all.
    EXPECT_EQ(api("DELETE", "/connections/no-such-id").status, 204);
    EXPECT_EQ(api("DELETE", "/connections/" + (*named)["id"].get<std::string>()).status, 204);
    EXPECT_TRUE(closed_by_peer(a, 2s));
    // b is still open and silent, so this waits the full 100 ms and returns false: closing by id
    // leaves other connections alone.
    EXPECT_FALSE(closed_by_peer(b, 100ms));
    EXPECT_EQ(api("DELETE", "/connections").status, 204);
    EXPECT_TRUE(closed_by_peer(b, 2s));
    ::close(a);
    ::close(b);
    EXPECT_TRUE(connections_gone());

    // SOCKS5 refusals: not loopback / REJECT give 2, a name it cannot resolve 4.
    for (const auto& [host, code] : std::vector<std::pair<std::string, int>>{
             {"10.1.2.3", 2}, {"outside.test", 2}, {"blocked.test", 2}, {"unknown.test", 4}}) {
        int fd = -1;
        EXPECT_EQ(socks5_connect(mixed_, host, echo.port(), &fd), code) << host;
        ::close(fd);
    }
}

// The client's readiness check fetches its check address through the core. The stand-in
// answers it itself (never going out) while the selected node works, and refuses it through a
// node scripted to fail, as a dead node would.
TEST_F(StandInCore, ReadinessProbeAnsweredThroughAWorkingNodeRefusedThroughADeadOne) {
    start_ready(config());
    // No earlier rule matches this host, so it reaches MATCH,Proxy and the node selected in Proxy
    // decides the outcome.
    const std::string probe = "http://connectivitycheck.gstatic.com/generate_204";
    RequestOptions socks;
    socks.proxy = "socks5h://127.0.0.1:" + std::to_string(mixed_);
    // Limits how long a refused attempt can hold up the test; running into the limit gives status
    // 0, which the check for a dead node accepts.
    socks.timeout_ms = 3000;
    RequestOptions plain = socks;
    plain.proxy = "http://127.0.0.1:" + std::to_string(mixed_);
    RequestOptions tunnel = plain;
    tunnel.tunnel = true;
    struct Case {
        std::string node;
        bool answered;
    };
    for (const auto& c :
         std::vector<Case>{{"jp", true}, {"slow", false}, {"HK 01/2", true}, {"DIRECT", true}}) {
        ASSERT_EQ(api("PUT", "/proxies/Proxy", json{{"name", c.node}}.dump()).status, 204) << c.node;
        // The three ways in are tried for each node: SOCKS5, plain HTTP and a CONNECT tunnel.
        for (const auto* how : {&socks, &plain, &tunnel}) {
            const Reply r = request("GET", probe, *how);
            if (c.answered) {
                EXPECT_EQ(r.status, 204) << c.node << " via " << how->proxy;
                EXPECT_EQ(r.body, "");
            } else {
                // A failed SOCKS5 or CONNECT exchange leaves status 0, while a plain HTTP proxy
                // request can be answered with 502.
                EXPECT_TRUE(r.status == 0 || r.status == 502)
                    << c.node << " via " << how->proxy << ": " << r.status;
            }
        }
    }
    // A rule sending the check to REJECT refuses it; so does the address on any other port.
    ASSERT_EQ(api("PUT", "/proxies/Proxy", json{{"name", "jp"}}.dump()).status, 204);
    // jp works at this point, so the refusal comes from port 81 and not from the node.
    EXPECT_EQ(request("GET", "http://connectivitycheck.gstatic.com:81/generate_204", socks).status, 0);
    std::string rejecting = config();
    // 7 is the length of "rules:\n". The new rule has to stand in front of MATCH,Proxy, which
    // would otherwise send the address to jp and get it answered.
    rejecting.replace(rejecting.find("rules:\n"), 7,
                      "rules:\n  - DOMAIN,connectivitycheck.gstatic.com,REJECT\n");
    ASSERT_EQ(api("PUT", "/configs", json{{"path", ""}, {"payload", rejecting}}.dump()).status, 204);
    EXPECT_EQ(request("GET", probe, socks).status, 0);
    // The log still holds this line from the rounds with slow selected, so the search can wait
    // until here.
    EXPECT_NE(output().find("[TCP] dial Proxy[slow] to connectivitycheck.gstatic.com:80 error"),
              std::string::npos)
        << "the dead node's refusal is logged as a dial error";
}

TEST_F(StandInCore, GlobalAndDirectModesRouteWithoutRule) {
    start_ready(config());
    EchoServer echo;
    // In rule mode target.test would go through Proxy to jp. Global mode uses the GLOBAL group,
    // whose default choice is DIRECT, so the chain has two entries; direct mode has just the one.
    for (const auto& [mode, chains] : std::vector<std::pair<std::string, json>>{
             {"global", json{"DIRECT", "GLOBAL"}}, {"direct", json{"DIRECT"}}}) {
        ASSERT_EQ(api("PATCH", "/configs", R"({"mode":")" + mode + "\"}").status, 204);
        int fd = -1;
        ASSERT_EQ(socks5_connect(mixed_, "target.test", echo.port(), &fd), 0);
        const json c = api_json("/connections")["connections"][0];
        EXPECT_EQ(c["chains"], chains) << mode;
        EXPECT_EQ(c["rule"], "") << mode;
        ::close(fd);
        // The next round reads entry 0 of the list, so the connection just closed has to be gone
        // before a new one is opened.
        connections_gone();
    }
}

TEST_F(StandInCore, StartsLikeTheRealCore) {
    start_ready(config());
    const std::string out = output();
    EXPECT_NE(out.find("level=info msg=\"Start initial configuration in progress\""), std::string::npos)
        << out;
    EXPECT_NE(out.find("Mixed(http+socks) proxy listening at: 127.0.0.1:" + std::to_string(mixed_)),
              std::string::npos);
    EXPECT_NE(out.find("RESTful API listening at: 127.0.0.1:" + std::to_string(ctl_)), std::string::npos);
    EXPECT_NE(out.find("Initial configuration complete, total time: "), std::string::npos);
    // rfind() with position 0 can match only at the start, so this checks that the log begins with
    // this text.
    EXPECT_EQ(out.rfind("time=\"", 0), 0u);
    ::kill(core_.pid(), SIGTERM);
    // The signal is sent directly and not with kill_now(), which would reap the child and lose its
    // status. WIFEXITED then tells a normal end with code 0 from a death by the signal.
    auto status = core_.wait_exit(3s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST_F(StandInCore, VersionFlag) {
    // No directory and no configuration are given; the core should print its version and end by
    // itself.
    core_.spawn({TESTBED_MIHOMO_PATH, "-v"}, {}, dir_ / "out.log");
    auto status = core_.wait_exit(3s);
    ASSERT_TRUE(status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(output().rfind("Mihomo Meta v1.19.2 linux ", 0), 0u) << output();
}

TEST_F(StandInCore, BadConfigurationsEndWithExitCodeOne) {
    // The second text is a part of the expected log line, so it may leave out what varies, such as
    // the path in the first case. The configurations are minimal, each with the one mistake that
    // is to be reported.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Parse config error: configuration file "},
        {"proxies: [\n", "Parse config error: "},
        {"mode: sideways\n", "Parse config error: invalid mode"},
        {"rules:\n  - MATCH,Nowhere\n",
         "Parse config error: rules[0] [MATCH,Nowhere] error: proxy [Nowhere] not found"},
        {"rules:\n  - FOO,bar,DIRECT\n", "unsupported rule type: FOO"},
        {"rules:\n  - GEOIP,CN,DIRECT\n", "can't initial GeoIP"},
        {"proxy-groups:\n  - {name: G, type: select, proxies: [ghost]}\n",
         "proxy group[G]: 'ghost' not found"},
        {"proxy-groups:\n  - {name: A, type: select, proxies: [B]}\n  - {name: B, type: select, proxies: "
         "[A]}\n",
         "loop is detected in ProxyGroup"},
        {"proxies:\n  - {name: p, type: teleport}\n", "unsupport proxy type: teleport"},
    };
    for (const auto& [yaml, message] : cases) {
        // The log is appended to, so an old line with level=fatal would otherwise satisfy the
        // checks of the next case.
        fs::remove(dir_ / "out.log");
        start(yaml);
        auto status = core_.wait_exit(3s);
        ASSERT_TRUE(status) << yaml;
        EXPECT_EQ(WEXITSTATUS(*status), 1) << yaml;
        EXPECT_NE(output().find(message), std::string::npos) << yaml << "\n" << output();
        EXPECT_NE(output().find("level=fatal"), std::string::npos);
    }
    // With a usable database the GEOIP rule is accepted (core_geodata_test.cpp).
}

TEST_F(StandInCore, MissingFileGetsTheInitialConfiguration) {
    // start() would write config.yaml, so the core is spawned directly with a path at which there
    // is no file.
    core_.spawn({TESTBED_MIHOMO_PATH, "-d", dir_.string(), "-f", (dir_ / "absent.yaml").string()}, {},
                dir_ / "out.log");
    // The log is polled and not the controller, because the file the core creates has a mixed port
    // but no controller address. The pauses add up to 2 s at most.
    for (int i = 0; i < 100 && output().find("Initial configuration complete") == std::string::npos; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(read_file(dir_ / "absent.yaml"), "mixed-port: 7890\n");
    EXPECT_NE(output().find("Can't find config, create a initial config file"), std::string::npos);
    // No status within 100 ms means that the core is still running, as it should be after creating
    // the file; TearDown() ends it.
    EXPECT_FALSE(core_.wait_exit(100ms));
}

TEST_F(StandInCore, ScriptedExitAtStart) {
    // Through the environment, and through the configuration file.
    start(config(), {"MIHOMO_STANDIN_EXIT_CODE=3"});
    auto status = core_.wait_exit(3s);
    ASSERT_TRUE(status);
    EXPECT_EQ(WEXITSTATUS(*status), 3);
    // After the exit nothing may be left listening on the controller's port.
    EXPECT_EQ(connect_tcp(ctl_), -1);

    // No variable is passed this time, so the code 42 can come from the file alone. The first
    // child was reaped by wait_exit(), which makes a second start possible.
    start(config("x-standin:\n  exit-code: 42\n"));
    status = core_.wait_exit(3s);
    ASSERT_TRUE(status);
    EXPECT_EQ(WEXITSTATUS(*status), 42);
}

TEST_F(StandInCore, ScriptedSlowController) {
    // Taken before the spawn, so the start-up time is included and the lower limit of 800 ms below
    // cannot be missed by a slow start.
    const auto t0 = std::chrono::steady_clock::now();
    start(config("x-standin:\n  controller-delay-ms: 800\n"));
    // 300 ms is well before the 800 ms at which the controller should open, so the request after
    // it has to fail.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(request("GET", url("/version")).status, 0);  // nothing listens yet
    ASSERT_TRUE(wait_ready(5s));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 800ms);
    EXPECT_EQ(api("GET", "/version").status, 200);
}

TEST_F(StandInCore, ScriptedReplyDelay) {
    start(config(), {"MIHOMO_STANDIN_REPLY_DELAY_MS=1500"});
    RequestOptions o;
    o.headers = {std::string("Authorization: Bearer ") + kSecret};
    o.timeout_ms = 500;
    // wait_ready() cannot be used here: it allows 500 ms for an answer and each one takes 1500 ms.
    // A bare TCP connection shows that the controller listens without waiting for a reply.
    for (int i = 0; i < 100; ++i) {
        const int fd = connect_tcp(ctl_);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(request("GET", url("/version"), o).status, 0);  // accepted, but no answer in time
    // The same request passes with a limit above the 1500 ms delay, so the failure before it was a
    // matter of time and not of the secret.
    o.timeout_ms = 5000;
    EXPECT_EQ(request("GET", url("/version"), o).status, 200);
}

TEST_F(StandInCore, ScriptedCrash) {
    start(config(), {"MIHOMO_STANDIN_CRASH_AFTER_MS=700"});
    // The core has to be ready and answer once within its 700 ms, which shows that it ran normally
    // before it crashed.
    ASSERT_TRUE(wait_ready());
    EXPECT_EQ(api("GET", "/version").status, 200);
    auto status = core_.wait_exit(5s);
    ASSERT_TRUE(status);
    // The scripted crash ends with an exit code and not by a signal, and WEXITSTATUS has a meaning
    // only in that case.
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 2);
    EXPECT_NE(output().find("panic: "), std::string::npos);
}

}  // namespace
