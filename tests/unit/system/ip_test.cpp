// Public IP lookup: the reply parser over every reply form, races against echo services on
// 127.0.0.1 (valid, malformed, failing and silent ones), the direct lookup's cache, the
// proxied lookup through the stand-in core's SOCKS5 mixed port, and the country from a GeoIP
// file written for the test.
#include <gtest/gtest.h>

#include "commands/system/ip.h"
#include "unit/core/core_test_support.h"
#include "unit/system/system_test_support.h"
#include "unit/utils/mmdb_test_writer.h"
#include "utils/geoip.h"
#include "utils/resource.h"

namespace corvessa {
namespace {

namespace fs = std::filesystem;
namespace ipc = commands::system::ip;
using core_test::CannedServer;
using core_test::free_port;
using core_test::write_text;
using ipc::IpInfo;
using system_test::HoldServer;
using system_test::LogCapture;
using system_test::SystemHomeTest;
using namespace std::chrono_literals;

// Builds an expected record with both country fields unset, as the parser and the race leave them;
// the lookups add the country afterwards.
IpInfo info(std::string ip, std::optional<std::string> city = std::nullopt,
            std::optional<std::string> isp = std::nullopt) {
    IpInfo i;
    i.ip = std::move(ip);
    i.city = std::move(city);
    i.isp = std::move(isp);
    return i;
}

TEST(IpParser, EveryReplyFormAndItsEdges) {
    const auto parse = ipc::create_ip_parser();
    // Some forms check the address and some do not. Plain text and "origin" need a real one, while
    // the script reply and "query" take any string. A bad "origin" falls through to "ip", but a
    // "query" of the wrong type ends the parse even when "ip" is good. An "origin" list gives its
    // first address. For the provider, connection.isp wins over the top-level isp, and org is used
    // when neither is there. A city of the wrong type is dropped without rejecting the reply.
    const std::vector<std::pair<std::string, std::optional<IpInfo>>> cases = {
        // Script reply.
        {R"(QZOutputJson={"s":"o","t":1700000000,"ip":"1.2.3.4","pos":"---"};)", info("1.2.3.4")},
        {R"(QZOutputJson={"ip":"not an address"};)", info("not an address")},
        {R"(QZOutputJson={"ip":5};)", std::nullopt},
        {"QZOutputJson=}{", std::nullopt},
        {"QZOutputJson=nothing", std::nullopt},
        // Plain text.
        {"1.2.3.4\n", info("1.2.3.4")},
        {"  2001:db8::7 \r\n", info("2001:db8::7")},
        {"当前 IP 5.6.7.8 来自于：中国 北京", info("5.6.7.8")},
        {"当前 IP\u3000from 5.6.7.8。\n", info("5.6.7.8")},
        {"当前 IP 5.6.7", std::nullopt},
        {"当前 IP unknown", std::nullopt},
        {"1.2.3.4 extra", std::nullopt},
        {"<html>oops</html>", std::nullopt},
        {"", std::nullopt},
        // JSON.
        {R"({"origin":"9.8.7.6"})", info("9.8.7.6")},
        {R"({"origin":"9.8.7.6, 10.0.0.1"})", info("9.8.7.6")},
        {R"({"origin":"nowhere","ip":"4.4.4.4","city":"X"})", info("4.4.4.4", "X")},
        {R"({"origin":"nowhere"})", std::nullopt},
        {R"({"query":"3.3.3.3","city":"Osaka","isp":"ISP-A","countryCode":"JP"})",
         info("3.3.3.3", "Osaka", "ISP-A")},
        {R"({"query":"anything"})", info("anything")},
        {R"({"query":7,"ip":"3.3.3.3"})", std::nullopt},
        {R"({"ip":"6.6.6.6","city":"Paris","isp":"top","connection":{"isp":"inner"}})",
         info("6.6.6.6", "Paris", "inner")},
        {R"({"ip":"6.6.6.6","isp":"top","connection":{"asn":1}})", info("6.6.6.6", std::nullopt, "top")},
        {R"({"ip":"7.7.7.7","city":"Berlin","org":"AS1 Org"})", info("7.7.7.7", "Berlin", "AS1 Org")},
        {R"({"ip":"8.8.8.8","city":3})", info("8.8.8.8")},
        {R"({"ip":"8.8.8.8","isp":"direct"})", info("8.8.8.8", std::nullopt, "direct")},
        {R"({"address":"8.8.8.8"})", std::nullopt},
        {"42", std::nullopt},
        {R"("1.2.3.4")", std::nullopt},
        {"[\"1.2.3.4\"]", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(parse(body), expected) << body;
}

TEST(IpRecords, JsonFormAndCountryNames) {
    IpInfo full = info("1.2.3.4", "Tokyo", "ISP");
    full.country = "日本";
    full.country_code = "JP";
    EXPECT_EQ(nlohmann::ordered_json(full).dump(),
              R"({"ip":"1.2.3.4","country":"日本","countryCode":"JP","city":"Tokyo","isp":"ISP"})");
    // Absent fields are written as null, not omitted, so the object has the same five keys in both
    // cases.
    EXPECT_EQ(nlohmann::ordered_json(info("1.2.3.4")).dump(),
              R"({"ip":"1.2.3.4","country":null,"countryCode":null,"city":null,"isp":null})");

    // The lookup ignores case. A code outside the table comes back in upper case as its own name,
    // so "usa" gives "USA", and empty input stays empty.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"JP", "日本"}, {"jp", "日本"}, {"AR", "阿根廷"}, {"XK", "XK"}, {"usa", "USA"}, {"", ""}};
    for (const auto& [code, name] : names) EXPECT_EQ(ipc::country_code_to_name(code), name) << code;
}

// A GeoIP file in the data directory that puts 10.1.0.0/16 in Japan and 10.2.0.0/16 in Kosovo.
class IpLookupTest : public SystemHomeTest {
protected:
    void SetUp() override {
        SystemHomeTest::SetUp();
        utils::resource::set_resource_dir_for_testing(root / "resources");
        // Drops a reader left open by an earlier test, so the next country lookup loads the file
        // written below.
        utils::geoip::reset_reader_for_testing();
        mmdb_test::MmdbWriter w("Meta-geoip0");
        // The codes are stored in lower case on purpose; the tests expect them back as JP and XK.
        w.add("10.1.0.0/16", "jp");
        w.add("10.2.0.0/16", "xk");
        w.write(data_dir() / "mihomo" / "geoip.metadb");
        // The cache is process-wide, and an address kept from another test would answer
        // get_real_ip without a request.
        ipc::clear_ip_cache();
    }
    void TearDown() override {
        // Undoes the overrides before the base class removes the home they point into, and clears
        // the cache and the reader so that no later test sees this one's data.
        ipc::set_lookup_settings_for_testing(std::nullopt);
        ipc::clear_ip_cache();
        utils::geoip::reset_reader_for_testing();
        utils::resource::set_resource_dir_for_testing(std::nullopt);
        SystemHomeTest::TearDown();
    }
    // Short budgets so that failures end quickly.
    void use(std::vector<std::string> direct, std::vector<std::string> proxied = {}) {
        ipc::LookupSettings s;
        s.direct_urls = std::move(direct);
        s.proxied_urls = std::move(proxied);
        // The budget covers a whole lookup with its retries, the timeout a single request. Even
        // when a request runs its full 1000 ms, the pause of 300 ms ends at 1300 ms, which leaves
        // time inside 1500 ms for another try.
        s.direct_budget = 1500ms;
        s.direct_request_timeout = 1000ms;
        s.proxied_budget = 1500ms;
        s.proxied_request_timeout = 1000ms;
        s.retry_pause = 300ms;
        ipc::set_lookup_settings_for_testing(s);
    }
};

TEST_F(IpLookupTest, RaceTakesTheValidAnswerWhateverTheOthersDo) {
    HoldServer silent;
    // The body holds a valid address, so taking it would show that the status code was ignored.
    CannedServer failing(500, "Internal Server Error", R"({"ip":"10.1.0.1"})");
    CannedServer malformed(200, "OK", "<html>not an address</html>");
    CannedServer valid(200, "OK", R"({"ip":"10.1.0.9","city":"Osaka","org":"AS7 Echo"})");
    const std::string hold_url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/json";
    const utils::http::Client client{utils::http::ClientConfig{}};

    const auto start = std::chrono::steady_clock::now();
    // The silent server comes first. Asking the addresses in turn would spend the time on it, so
    // finishing early proves that the requests run side by side.
    auto got = ipc::fetch_ip_with_race(
        3000ms, client, {hold_url, failing.url() + "/", malformed.url() + "/ip", valid.url() + "/json"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);  // the silent one costs nothing
    EXPECT_EQ(got, info("10.1.0.9", "Osaka", "AS7 Echo"));

    // Two servers answer at once with nothing usable and the silent one holds its request, so the
    // race ends without a result when its 500 ms are over.
    EXPECT_EQ(ipc::fetch_ip_with_race(500ms, client, {hold_url, failing.url(), malformed.url()}),
              std::nullopt);
}

TEST_F(IpLookupTest, DirectLookupAddsTheCountryAndIsCached) {
    CannedServer echo(200, "OK", "10.1.2.3\n");
    use({echo.url() + "/ip"});

    auto first = ipc::get_real_ip();
    ASSERT_TRUE(first.ok()) << first.error().to_json_string();
    EXPECT_EQ(nlohmann::ordered_json(*first).dump(),
              R"({"ip":"10.1.2.3","country":"日本","countryCode":"JP","city":null,"isp":null})");
    ASSERT_EQ(echo.requests().size(), 1u);
    // The direct lookup sends no User-Agent, in contrast to the proxied one, which sends a
    // browser's.
    EXPECT_FALSE(echo.requests()[0].header("User-Agent").has_value());

    // Within 300 seconds: the cached answer, no request.
    ASSERT_TRUE(ipc::get_real_ip().ok());
    EXPECT_EQ(echo.requests().size(), 1u);
    // store takes the time of the answer, so a test can age an entry without waiting. At 299
    // seconds it is still used.
    ipc::REAL_IP_CACHE().store(*first, std::chrono::steady_clock::now() - 299s);
    ASSERT_TRUE(ipc::get_real_ip().ok());
    EXPECT_EQ(echo.requests().size(), 1u);

    // At 300 seconds, and after clearing: asked again.
    ipc::REAL_IP_CACHE().store(*first, std::chrono::steady_clock::now() - 300s);
    ASSERT_TRUE(ipc::get_real_ip().ok());
    EXPECT_EQ(echo.requests().size(), 2u);
    ipc::clear_ip_cache();
    ASSERT_TRUE(ipc::get_real_ip().ok());
    EXPECT_EQ(echo.requests().size(), 3u);
}

TEST_F(IpLookupTest, CountryOutsideTheNameTableAndNoCountry) {
    {
        // The block ends this server before the next one starts, and use() then names the new
        // address.
        CannedServer echo(200, "OK", R"({"origin":"10.2.0.5"})");
        use({echo.url()});
        auto r = ipc::get_real_ip();
        ASSERT_TRUE(r.ok());
        // XK is missing from the name table, so the code also serves as the country's name.
        EXPECT_EQ(r->country, "XK");
        EXPECT_EQ(r->country_code, "XK");
    }
    // Without this the second lookup would return the first answer from the cache and send no
    // request.
    ipc::clear_ip_cache();
    {
        CannedServer echo(200, "OK", R"({"origin":"10.3.0.5"})");
        use({echo.url()});
        auto r = ipc::get_real_ip();
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->country, std::nullopt);
        EXPECT_EQ(r->country_code, std::nullopt);
    }
}

TEST_F(IpLookupTest, SpentBudgetFailsAndLeavesTheCacheAlone) {
    CannedServer malformed(200, "OK", "garbage");
    use({malformed.url()});
    // At 400 seconds the entry is too old to be returned, so a request is needed, yet it is still
    // there to be checked afterwards.
    ipc::REAL_IP_CACHE().store(info("10.1.0.1"), std::chrono::steady_clock::now() - 400s);

    const auto start = std::chrono::steady_clock::now();
    auto r = ipc::get_real_ip();
    ASSERT_FALSE(r.ok());
    // A bad answer does not end the lookup; it tries again until the 1500 ms are spent.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
    auto err = nlohmann::json::parse(r.error().to_json_string());
    EXPECT_EQ(err["code"], "E3003");
    EXPECT_NE(err["message"].get<std::string>().find("获取真实 IP 超时"), std::string::npos);
    EXPECT_GE(malformed.requests().size(), 2u);  // retried after the pause
    // get() hands out the entry whatever its age; get_real_ip is what applies the limit. The
    // failed lookup neither removed nor replaced it.
    ASSERT_TRUE(ipc::REAL_IP_CACHE().get().has_value());
    EXPECT_EQ(ipc::REAL_IP_CACHE().get()->info.ip, "10.1.0.1");
}

TEST_F(IpLookupTest, ProxiedLookupGoesThroughTheCoreMixedPort) {
    CannedServer echo(200, "OK", R"({"origin":"10.1.4.4, 10.9.9.9"})");
    HoldServer silent;
    // The direct list is empty and the silent server comes first, so the answer has to arrive by
    // the proxied list and past a request that hangs.
    use({}, {"http://127.0.0.1:" + std::to_string(silent.port()) + "/", echo.url() + "/ip"});
    start_core(free_port(), free_port());

    // Created before the lookup so that the messages logged during it are captured.
    LogCapture logs;
    auto r = ipc::get_proxy_ip();
    ASSERT_TRUE(r.ok()) << r.error().to_json_string();
    // The reply lists two addresses and the first is taken.
    EXPECT_EQ(r->ip, "10.1.4.4");
    EXPECT_EQ(r->country_code, "JP");
    ASSERT_EQ(echo.requests().size(), 1u);
    EXPECT_EQ(echo.requests()[0].header("User-Agent"),
              "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36");
    // The core carried it: its connection totals grew.
    auto conns = core::manager::CORE_MANAGER().api().get_connections();
    ASSERT_TRUE(conns.ok());
    // A total above zero shows that traffic passed through the core. The echo server alone could
    // not tell a proxied request from a direct one.
    EXPECT_GT(conns->download_total, 0u);
    EXPECT_FALSE(ipc::REAL_IP_CACHE().get().has_value());  // the proxied answer is not cached
    bool logged = false;
    // Matches up to the port, which is chosen when the test runs.
    for (const auto& m : logs.messages())
        logged = logged || m.rfind("[get_proxy_ip] Using SOCKS5h proxy: socks5h://127.0.0.1:", 0) == 0;
    EXPECT_TRUE(logged);
}

TEST_F(IpLookupTest, ProxiedLookupWithoutACoreFailsAfterItsBudget) {
    CannedServer echo(200, "OK", "10.1.0.1");
    // The port the configuration names, with nothing listening on it.
    write_text(data_dir() / "runtime.yaml", "mixed-port: " + std::to_string(free_port()) + "\n");
    use({}, {echo.url()});

    LogCapture logs;
    auto r = ipc::get_proxy_ip();
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().to_json_string().find("获取代理 IP 超时"), std::string::npos);
    EXPECT_TRUE(echo.requests().empty());  // never reached directly
    bool warned = false;
    // The time spent and the number of attempts vary from run to run, so the fixed parts of the
    // message are matched around them.
    for (const auto& m : logs.messages())
        warned = warned || (m.rfind("[get_proxy_ip] SOCKS5h proxy failed after ", 0) == 0 &&
                            m.find(" attempts (") != std::string::npos && m.back() == ')');
    EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace corvessa
