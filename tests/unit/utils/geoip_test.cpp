// GeoIP country lookup against real database files written in a temporary home: compact
// "Meta-geoip0" files from our own small writer, a standard country file from Debian's Perl
// writer (MaxMind::DB::Writer::Tree), and the country database the build ships.
#include <spawn.h>
#include <sys/wait.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "unit/core/core_test_support.h"
#include "unit/system/system_test_support.h"
#include "unit/utils/mmdb_test_writer.h"
#include "utils/geoip.h"
#include "utils/resource.h"

// POSIX leaves this declaration to the program. The child gets the same environment, so Perl finds
// its modules as it would from the shell.
extern char** environ;

namespace corvessa {
namespace {

namespace fs = std::filesystem;
namespace geoip = utils::geoip;
using core_test::CoreHomeTest;
using core_test::ScopedEnv;
using core_test::write_text;
using mmdb_test::MmdbWriter;
using nlohmann::json;
using system_test::LogCapture;

// A compact database whose every address in 10.0.0.0/8 has the given code.
void write_single_code_db(const fs::path& p, const std::string& code) {
    // The type name given here decides how the lookup reads the records, see
    // TypeNameIsCaseSensitive.
    MmdbWriter w("Meta-geoip0");
    w.add("10.0.0.0/8", code);
    w.write(p);
}

// Runs perl with the arguments; true on exit status 0.
bool run_perl(const std::vector<std::string>& args) {
    // The pointers borrow the strings in args, which outlive the call. The casts are there because
    // posix_spawnp takes pointers to non-const char, and the list must end with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("perl"));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Looks perl up in PATH. The function returns the error number itself, so anything but 0 means
    // no child was started.
    if (posix_spawnp(&pid, "perl", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    // A child ended by a signal has no exit status and counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Works with three places where a database may lie, all inside the temporary home. The reader and
// the resource directory outlive a single test, so both are reset before and after each one.
class GeoipTest : public CoreHomeTest {
protected:
    void SetUp() override {
        // Has to come first, because root is used below.
        CoreHomeTest::SetUp();
        geoip::reset_reader_for_testing();
        utils::resource::set_resource_dir_for_testing(root / "resources");
    }
    void TearDown() override {
        // Undoes the steps while the temporary home is still set up, and leaves the base class for
        // last.
        geoip::reset_reader_for_testing();
        utils::resource::set_resource_dir_for_testing(std::nullopt);
        CoreHomeTest::TearDown();
    }
    fs::path resource_copy() const { return root / "resources" / "geoip.metadb"; }
    fs::path mihomo_copy() const { return data_dir() / "mihomo" / "geoip.metadb"; }
    fs::path app_copy() const { return data_dir() / "geoip_app.metadb"; }
};

TEST(GeoipCodes, NormalizeAndExtractFromGenericValues) {
    EXPECT_EQ(geoip::normalize_code("us"), "US");
    EXPECT_EQ(geoip::normalize_code(" us\n"), "US");
    // Both characters take several bytes in UTF-8, so trimming ASCII white space alone would leave
    // them in and the code would be refused for its length.
    EXPECT_EQ(geoip::normalize_code("\u3000jp\u00a0"), "JP");  // ideographic space, no-break space
    EXPECT_EQ(geoip::normalize_code("USA"), std::nullopt);
    EXPECT_EQ(geoip::normalize_code(""), std::nullopt);

    // Number arrays are read as character codes: 99 and 110 are "c" and "n", which gives "CN". The
    // entry 355 is there because 355 - 256 = 99, so squeezing it into a byte without a range check
    // would also yield "CN".
    const std::vector<std::pair<json, std::optional<std::string>>> cases = {
        {json("de"), "DE"},
        {json::array({"", "jp"}), "JP"},
        {json::array({99, 110}), "CN"},
        {json::array({99, 110, 1}), std::nullopt},
        {json::array({49, 50}), std::nullopt},  // digits are no letters
        {json::array({-1, 110}), std::nullopt},
        {json::array({355, 110}), std::nullopt},
        {json{{"country_code", "de"}}, "DE"},
        {json{{"country", {{"code", "fr"}}}}, "FR"},
        {json{{"country", "USA"}, {"code", "it"}}, "IT"},  // a key that gives nothing passes on
        {json{{"name", "Germany"}}, std::nullopt},
        {json(nullptr), std::nullopt},
        {json(true), std::nullopt},
        {json(42), std::nullopt},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(geoip::extract_country_code_from_json(value), expected) << value.dump();
}

TEST_F(GeoipTest, CompactRecordsInEveryShape) {
    MmdbWriter w("Meta-geoip0");
    // The empty first element must be passed over and not end the search.
    w.add("10.0.0.0/24", json::array({"", "jp"}));
    w.add("10.0.1.0/24", "us");
    w.add("10.0.2.0/24", json{{"country_code", "de"}});
    w.add("10.0.3.0/24", json{{"country", {{"code", "fr"}}}});
    w.add("10.0.4.0/24", json::array({99, 110}));
    w.add("10.0.5.0/24", "USA");
    // No other candidate file exists in this test, so this is the one the lookup finds.
    w.write(mihomo_copy());

    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"10.0.0.9", "JP"}, {"10.0.1.9", "US"},         {"10.0.2.9", "DE"},         {"10.0.3.9", "FR"},
        {"10.0.4.9", "CN"}, {"10.0.5.9", std::nullopt}, {"10.9.9.9", std::nullopt}, {"::1", std::nullopt},
    };
    for (const auto& [ip, expected] : cases) EXPECT_EQ(geoip::lookup_country_code(ip), expected) << ip;
}

TEST_F(GeoipTest, TypeNameIsCaseSensitive) {
    // Spelled differently, the file is read as a standard database: a bare text record is no
    // country record.
    MmdbWriter w("meta-geoip0");
    // The same record gives "US" in a compact file, so the missing answer below comes from the
    // type name alone.
    w.add("10.0.1.0/24", "us");
    // The nested form of a standard country database, which shows that the file itself loads and
    // can be searched.
    w.add("10.0.2.0/24", json{{"country", {{"iso_code", "se"}}}});
    w.write(mihomo_copy());
    EXPECT_EQ(geoip::lookup_country_code("10.0.1.1"), std::nullopt);
    EXPECT_EQ(geoip::lookup_country_code("10.0.2.1"), "SE");
}

TEST_F(GeoipTest, StandardCountryDatabaseFromThePerlWriter) {
    const fs::path script = root / "write.pl";
    write_text(script, R"(use strict; use MaxMind::DB::Writer::Tree;
my %types = (country => 'map', iso_code => 'utf8_string', city => 'map', names => 'map', en => 'utf8_string');
my $tree = MaxMind::DB::Writer::Tree->new(ip_version => 4, record_size => 24,
    database_type => 'GeoLite2-Country', languages => ['en'], description => {en => 'test'},
    map_key_type_callback => sub { $types{$_[0]} });
$tree->insert_network('1.2.3.0/24', {country => {iso_code => 'gb'}});
$tree->insert_network('5.6.7.0/24', {city => {names => {en => 'Nowhere'}}});
$tree->insert_network('9.9.9.0/24', {country => {iso_code => 'usa'}});
open my $fh, '>:raw', $ARGV[0] or die; $tree->write_tree($fh); close $fh;
)");
    // The script opens its output file but does not create directories.
    fs::create_directories(mihomo_copy().parent_path());
    // Any failure of the script skips the test, be it a missing perl, a missing module or an error
    // while writing.
    if (!run_perl({script.string(), mihomo_copy().string()}))
        GTEST_SKIP() << "MaxMind::DB::Writer::Tree unavailable";

    EXPECT_EQ(geoip::lookup_country_code("1.2.3.4"), "GB");
    EXPECT_EQ(geoip::lookup_country_code("5.6.7.8"), std::nullopt);      // no country
    // Differs from compact files, where a three-letter text such as "USA" gives no country at all.
    EXPECT_EQ(geoip::lookup_country_code("9.9.9.9"), "USA");             // whole, upper-cased
    EXPECT_EQ(geoip::lookup_country_code("2001:db8::1"), std::nullopt);  // IPv6 in an IPv4 file
}

TEST_F(GeoipTest, SearchOrderOfTheCandidateFiles) {
    // Each file answers with a code of its own, so the result of a lookup tells which file was
    // used.
    write_single_code_db(resource_copy(), "aa");
    write_single_code_db(mihomo_copy(), "bb");
    write_single_code_db(app_copy(), "cc");
    write_single_code_db(data_dir() / "geoip.metadb", "dd");  // the core's own copy: never read

    // Each step removes the file that answered in the step before and so uncovers the next
    // candidate. In the last step the "dd" file still exists, and the empty result shows that it
    // is not a candidate.
    const std::vector<std::pair<fs::path, std::optional<std::string>>> steps = {
        {fs::path(), "AA"}, {resource_copy(), "BB"}, {mihomo_copy(), "CC"}, {app_copy(), std::nullopt}};
    for (const auto& [remove_first, expected] : steps) {
        if (!remove_first.empty()) fs::remove(remove_first);
        // A loaded reader stays in memory and would go on answering for a file that has been
        // deleted.
        geoip::reset_reader_for_testing();
        EXPECT_EQ(geoip::lookup_country_code("10.1.2.3"), expected) << "after removing " << remove_first;
    }
}

TEST_F(GeoipTest, WithoutTheApplicationHandleTheUserDataDirectoryIsSearched) {
    // Would win with "AA" if it were still searched, as the resource copy comes first in the
    // order.
    write_single_code_db(resource_copy(), "aa");  // only reachable through the handle
    write_single_code_db(root / "data" / "valdorin" / "mihomo" / "geoip.metadb", "nl");
    platform::set_app_handle(nullptr);
    EXPECT_EQ(geoip::find_database_file(), root / "data" / "valdorin" / "mihomo" / "geoip.metadb");
    EXPECT_EQ(geoip::lookup_country_code("10.1.2.3"), "NL");
}

TEST_F(GeoipTest, BadFilesFailToLoadAndKeepThePreviousReader) {
    write_single_code_db(mihomo_copy(), "jp");
    // Loads a good reader first, whose "JP" answers are the sign that it is still in place after
    // each failed load.
    ASSERT_TRUE(geoip::init_geoip_reader().loaded);

    // A valid database without networks, needed here just to be cut in half. The other two
    // contents are an empty file and plain text.
    const std::string good = MmdbWriter("Meta-geoip0").bytes();
    for (const std::string& content :
         {std::string(), good.substr(0, good.size() / 2), std::string("not a db")}) {
        // The resource copy comes before the good mihomo copy, so the load meets the bad file
        // first. It must report the failure and not move on to the next candidate.
        write_text(resource_copy(), content);
        auto r = geoip::init_geoip_reader();
        EXPECT_FALSE(r.loaded);
        ASSERT_TRUE(r.failed());
        // Searching backwards from position 0 can match at the start alone, so this checks the
        // prefix and leaves the rest of the message open.
        EXPECT_EQ(r.error->rfind("Failed to open GeoIP database: ", 0), 0u) << *r.error;
        EXPECT_EQ(geoip::lookup_country_code("10.1.2.3"), "JP");
    }

    // A file that cannot be read at all.
    fs::remove(resource_copy());
    // A directory in place of the file makes the read itself fail. The message then says "read",
    // while content that is no database is reported with "open".
    fs::create_directories(resource_copy());
    auto r = geoip::init_geoip_reader();
    ASSERT_TRUE(r.failed());
    EXPECT_EQ(r.error->rfind("Failed to read GeoIP database: ", 0), 0u) << *r.error;
}

TEST_F(GeoipTest, AddressTextThatIsNoPlainAddressLoadsNothing) {
    // A good database is in place, so a lookup that got as far as loading would succeed and be
    // noticed below.
    write_single_code_db(mihomo_copy(), "jp");
    LogCapture logs;
    for (const char* text : {"10.1.2.3 ", " 10.1.2.3", "10.1.2.3:80", "example.com", "10.1.2", ""})
        EXPECT_EQ(geoip::lookup_country_code(text), std::nullopt) << text;
    // Shows that the address is checked before the database is touched: bad input costs no load
    // and leaves no log line.
    EXPECT_FALSE(geoip::reader_loaded());
    EXPECT_FALSE(logs.has("[GeoIP] Lazy loading database for IP lookup"));
}

TEST_F(GeoipTest, LazyLoadAndStartupTaskLogTheirOutcome) {
    {
        // Each phase has its own capture, so its checks and counts are about that phase.
        LogCapture logs;
        // The log is read right after this call without waiting, so the outcome has to be logged
        // by the time it returns.
        geoip::start_geoip_load(app);
        EXPECT_TRUE(logs.has("GeoIP database missing"));
        EXPECT_EQ(geoip::lookup_country_code("10.1.2.3"), std::nullopt);
        EXPECT_TRUE(logs.has("[GeoIP] Database not found during lazy load"));
    }
    write_single_code_db(mihomo_copy(), "jp");
    {
        LogCapture logs;
        // There is no reset after the failed lookup above, so a missing database must not be
        // remembered: once the file appears, the next lookup loads it.
        EXPECT_EQ(geoip::lookup_country_code("10.1.2.3"), "JP");
        const long lazy = logs.index_of("[GeoIP] Lazy loading database for IP lookup");
        ASSERT_GE(lazy, 0);
        // The search starts at the lazy load line, so a success message logged before it would not
        // count.
        EXPECT_GT(logs.index_of("[GeoIP] Database loaded successfully", lazy), lazy);
        // Loaded once: the next lookup does not load again.
        EXPECT_EQ(geoip::lookup_country_code("10.200.0.1"), "JP");
        EXPECT_EQ(logs.count("[GeoIP] Lazy loading database for IP lookup"), 1);
    }
    write_text(mihomo_copy(), "garbage");
    // Drops the "JP" reader loaded above, so that the startup task begins without one and meets
    // the garbage file.
    geoip::reset_reader_for_testing();
    {
        LogCapture logs;
        geoip::start_geoip_load(app);
        bool logged = false;
        for (const auto& m : logs.messages())
            logged = logged ||
                     m.rfind("Failed to initialize GeoIP database: Failed to open GeoIP database: ", 0) == 0;
        EXPECT_TRUE(logged);
    }
}

#ifdef CORVESSA_SHIPPED_GEOIP
// The database the build writes into <build>/resources, found as the application's resource:
// addresses of the registries' own and of well-known networks, whose country the pinned data
// set states. IPv4 answers through every IPv6 form that carries it.
TEST_F(GeoipTest, ShippedDatabaseKnowsTheCountries) {
    // The build passes the path in this macro; without it the test is not compiled.
    const fs::path shipped = CORVESSA_SHIPPED_GEOIP;
    ASSERT_TRUE(fs::exists(shipped)) << shipped;
    // Replaces the empty directory chosen in SetUp, and TearDown clears the setting again.
    utils::resource::set_resource_dir_for_testing(shipped.parent_path());
    {
        LogCapture logs;
        geoip::start_geoip_load(app);
        EXPECT_TRUE(logs.has("GeoIP database initialized"));
        EXPECT_FALSE(logs.has("GeoIP database missing"));
        EXPECT_TRUE(logs.has(
            fmt::format("[GeoIP] Loaded database from \"{}\", type: GeoWhoisAsn-Country", shipped.string())));
    }
    EXPECT_EQ(geoip::find_database_file(), shipped);

    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"1.0.1.1", "CN"},  // APNIC, allocated in China
        {"223.5.5.5", "CN"},         {"210.130.0.1", "JP"},      {"193.0.0.1", "NL"},  // RIPE NCC
        {"8.8.8.8", "US"},           {"2400:3200::1", "CN"},     {"2001:4860:4860::8888", "US"},
        {"::ffff:1.0.1.1", "CN"},   // IPv4-mapped
        {"2002:100:101::1", "CN"},  // 6to4 of 1.0.1.1
        {"127.0.0.1", std::nullopt}, {"10.1.2.3", std::nullopt}, {"192.168.1.1", std::nullopt},
        {"::1", std::nullopt},       {"fe80::1", std::nullopt},
    };
    for (const auto& [ip, expected] : cases) EXPECT_EQ(geoip::lookup_country_code(ip), expected) << ip;
}
#endif

}  // namespace
}  // namespace corvessa
