// The stand-in core and the geodata its rules need: it opens geoip.metadb (or Country.mmdb) in
// its home directory as a MaxMind DB file for GEOIP rules, reads geosite.dat's framing for
// GEOSITE rules and, like the real core without a network to download them from, refuses to
// start or reload when a file is missing or broken.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core_harness.h"

namespace fs = std::filesystem;
using namespace testbed_core;
using namespace std::chrono_literals;

namespace {

// Each test works in a new temporary home directory with one controller port. start() writes
// config.yaml there and runs the core. The test then either waits for the controller with
// wait_ready() or collects the exit status with core_.wait_exit(), and looks for messages with
// output().
class StandInGeodata : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() replaces the X letters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/standin-geodata-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        ctl_ = free_port();
    }
    void TearDown() override {
        // Killing the core also reaps it, so nothing is still writing into the directory when it
        // is removed.
        core_.kill_now();
        fs::remove_all(dir_);
    }

    std::string config(const std::string& rules) const {
        // The mixed port is picked anew at each call, while the controller port stays the same, so
        // a configuration written for a reload still names the address the test talks to.
        return "mixed-port: " + std::to_string(free_port()) +
               "\nexternal-controller: 127.0.0.1:" + std::to_string(ctl_) + "\nrules:\n" + rules;
    }
    void start(const std::string& rules) {
        // spawn() appends to its output file. A log left by the case before could satisfy the
        // search for a message in this one.
        fs::remove(dir_ / "out.log");
        write_file(dir_ / "config.yaml", config(rules));
        core_.spawn({TESTBED_MIHOMO_PATH, "-d", dir_.string(), "-f", (dir_ / "config.yaml").string()}, {},
                    dir_ / "out.log");
    }
    bool wait_ready() {
        for (int i = 0; i < 250; ++i) {
            RequestOptions o;
            o.timeout_ms = 500;
            // Status 0 means that no HTTP answer came, so an error status also counts as ready.
            // The pauses alone add up to 250 x 20 ms = 5 s.
            if (request("GET", "http://127.0.0.1:" + std::to_string(ctl_) + "/version", o).status != 0)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    void place(const std::string& name, const std::string& bytes) { write_file(dir_ / name, bytes); }
    std::string output() const { return read_file(dir_ / "out.log"); }

    // read_file() gives an empty string for a file it cannot open, which is why the first test
    // checks the size before using it.
    const std::string shipped_ = read_file(TESTBED_GEOIP_DB);
    fs::path dir_;
    std::uint16_t ctl_ = 0;
    CoreProcess core_;
};

TEST_F(StandInGeodata, GeoipRuleNeedsAReadableDatabaseAtStart) {
    ASSERT_GT(shipped_.size(), 1'000'000u) << TESTBED_GEOIP_DB;
    struct Case {
        const char* what;
        std::string file;  // "" = no file
        std::string bytes;
        std::string message;  // "" = the core runs
    };
    const std::vector<Case> cases = {
        {"no database", "", "", "can't initial GeoIP: can't download MMDB: no network in the stand-in core"},
        {"a text placeholder", "geoip.metadb", "stand-in geoip data\n", "can't initial GeoIP: invalid MMDB "},
        {"an empty file", "geoip.metadb", "", "can't initial GeoIP: invalid MMDB "},
        {"a truncated database", "geoip.metadb", shipped_.substr(0, shipped_.size() / 2),
         "can't initial GeoIP: invalid MMDB "},
        {"the shipped database", "geoip.metadb", shipped_, ""},
        {"the shipped database as Country.mmdb", "Country.mmdb", shipped_, ""},
    };
    for (const Case& c : cases) {
        // Both names are cleared because the core accepts either one. Otherwise the geoip.metadb
        // of the fifth case would still be there when the sixth tests Country.mmdb alone.
        for (const char* name : {"geoip.metadb", "Country.mmdb"}) fs::remove(dir_ / name);
        if (!c.file.empty()) place(c.file, c.bytes);
        start("  - GEOIP,CN,DIRECT\n  - MATCH,DIRECT\n");
        if (c.message.empty()) {
            EXPECT_TRUE(wait_ready()) << c.what << "\n" << output();
            // start() needs the former child gone: spawn() overwrites the stored pid, and the
            // controller port is the same for each case.
            core_.kill_now();
            continue;
        }
        auto status = core_.wait_exit(3s);
        ASSERT_TRUE(status) << c.what;
        EXPECT_EQ(WEXITSTATUS(*status), 1) << c.what;
        EXPECT_NE(output().find("level=fatal msg=\"Parse config error: rules[0] [GEOIP,CN,DIRECT] error: " +
                                c.message),
                  std::string::npos)
            << c.what << "\n"
            << output();
    }
}

TEST_F(StandInGeodata, LanNeedsNoDatabaseAndReloadChecksAgain) {
    start("  - GEOIP,LAN,DIRECT\n  - MATCH,DIRECT\n");
    ASSERT_TRUE(wait_ready()) << output();

    // A reload that brings a GEOIP rule is refused while the home has no database, and taken
    // once it has one.
    const std::string base = "http://127.0.0.1:" + std::to_string(ctl_);
    const std::string next = (dir_ / "next.yaml").string();
    write_file(next, config("  - GEOIP,CN,DIRECT\n  - MATCH,DIRECT\n"));
    RequestOptions put;
    put.body = nlohmann::json{{"path", next}, {"payload", ""}}.dump();
    put.has_body = true;
    Reply r = request("PUT", base + "/configs", put);
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("can't initial GeoIP"), std::string::npos) << r.body;

    place("geoip.metadb", shipped_);
    // The request is the same as the refused one and only the database file is new, so the 204
    // shows that the home is looked at again on each reload.
    r = request("PUT", base + "/configs", put);
    EXPECT_EQ(r.status, 204) << r.body;
    const auto rules = nlohmann::json::parse(request("GET", base + "/rules").body)["rules"];
    ASSERT_FALSE(rules.empty());
    EXPECT_EQ(rules[0],
              (nlohmann::json{{"type", "GeoIP"}, {"payload", "cn"}, {"proxy", "DIRECT"}, {"size", 0}}));
}

TEST_F(StandInGeodata, GeositeRuleNeedsSiteLists) {
    const std::string placeholder = read_file(fs::path(TESTBED_SOURCE_DIR) / "resources" / "geosite.dat");
    // std::nullopt stands for no file at all, and the flag says whether the core should run. The
    // byte strings carry explicit lengths. The last one is split before "cn" because 'c' is a hex
    // digit and would otherwise be read as part of the escape \x02.
    const std::vector<std::tuple<const char*, std::optional<std::string>, bool>> cases = {
        {"no file", std::nullopt, false},
        {"the source tree's placeholder", placeholder, false},
        {"a cut entry", std::string("\x0a\x05\x0a\x02", 4), false},
        {"one entry",
         std::string("\x0a\x04\x0a\x02"
                     "cn",
                     6),
         true},
    };
    for (const auto& [what, bytes, runs] : cases) {
        fs::remove(dir_ / "geosite.dat");
        if (bytes) place("geosite.dat", *bytes);
        start("  - GEOSITE,cn,DIRECT\n  - MATCH,DIRECT\n");
        if (runs) {
            EXPECT_TRUE(wait_ready()) << what << "\n" << output();
            core_.kill_now();
            continue;
        }
        auto status = core_.wait_exit(3s);
        ASSERT_TRUE(status) << what;
        EXPECT_EQ(WEXITSTATUS(*status), 1) << what;
        // The text is compared up to the colon, so the three failing cases may go on with
        // different reasons.
        EXPECT_NE(output().find("[GEOSITE,cn,DIRECT] error: can't initial GeoSite: "), std::string::npos)
            << what << "\n"
            << output();
    }
}

}  // namespace
