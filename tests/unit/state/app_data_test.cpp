/*
 * Drives the encrypted application data store through its manager, the state-file facade and the
 * bytes left on disk. Fixture tests get a temporary root and a handle pointing the process-wide
 * manager at it, then reach the file through the manager or directly with the slurp, spit and
 * file_json helpers. The manager keeps its record in memory, so a test that must prove something
 * reached the disk calls restart() between writing and reading. The last test checks the encoding
 * by itself: "CAPP", then the Base64 of the JSON XORed with a repeating 32-byte key.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "constants.h"
#include "platform/app_handle.h"
#include "state/encrypted_app_data.h"
#include "state/file.h"
#include "utils/base64.h"
#include "utils/logger.h"
#include "utils/scramble.h"
#include "utils/time.h"

namespace {

namespace fs = std::filesystem;
namespace ead = corvessa::state::encrypted_app_data;
namespace sf = corvessa::state::file;
using corvessa::models::v2board::user::AuthCredentials;
using Json = nlohmann::ordered_json;

// Binary mode keeps comparisons byte for byte. A file that cannot be opened gives an empty string,
// not a test failure.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates missing parents with ordinary modes and replaces earlier content, so a test can plant a
// file before the manager has made its directory.
void spit(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// The file's JSON, unscrambled.
std::string file_json(const fs::path& p) {
    // The checks are EXPECT because ASSERT needs a function returning void. A text shorter than
    // four bytes therefore goes on to substr, which throws, and the test fails there.
    std::string text = slurp(p);
    EXPECT_TRUE(text.starts_with("CAPP"));
    auto bytes = corvessa::utils::base64::decode(std::string_view(text).substr(4));
    EXPECT_TRUE(bytes.ok());
    if (!bytes.ok()) return {};
    // XOR with the same key undoes itself, so the function that scrambles also unscrambles.
    return corvessa::utils::scramble::xor_copy(*bytes, ead::derive_app_data_key());
}

// ordered_json keeps the order of insertion, so the names come out as they stand in the file; the
// plain json type would sort them and hide a change of order.
std::vector<std::string> keys_of(const Json& j) {
    std::vector<std::string> out;
    for (const auto& [k, v] : j.items()) out.push_back(k);
    return out;
}

// The mask drops the file type bits, leaving a value to compare with an octal mode such as 0600.
// If stat fails, the zeroed struct gives 0.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// Supplies the two parts of the storage path, the data directory and the identifier, and swallows
// events. Built with nullopt it stands for a platform without a data directory, which sends the
// manager to its fallback path.
class TestHandle : public corvessa::platform::AppHandle {
public:
    explicit TestHandle(std::optional<fs::path> data) : data_(std::move(data)) {}
    std::string identifier() const override { return "com.core.valdorin"; }
    std::optional<fs::path> user_data_dir() const override { return data_; }
    void emit(std::string_view, const nlohmann::ordered_json&) override {}
    void emit_to(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}

private:
    std::optional<fs::path> data_;
};

// A fresh manager over a temporary data directory, reached through the application handle.
class AppDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's inside the buffer it is given, so the template has to be a
        // writable string.
        std::string tmpl = (fs::temp_directory_path() / "corvessa-appdata-XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data());
        // The "data" directory is only named here, not created: the tests check that reading
        // leaves it absent and that the first save creates it with private modes.
        handle_ = std::make_unique<TestHandle>(root_ / "data");
        corvessa::platform::set_app_handle(handle_.get());
        ead::reset_manager_for_testing();
    }
    void TearDown() override {
        // The handle pointer is cleared here because the fixture, which owns the handle, is
        // destroyed right after TearDown; the global pointer would otherwise dangle.
        ead::reset_manager_for_testing();
        corvessa::platform::set_app_handle(nullptr);
        ::umask(old_umask_);
        // With an error code, a failed cleanup is ignored; the other overload would throw out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    ead::EncryptedAppDataManager& mgr() { return ead::ENCRYPTED_APP_DATA_MANAGER(); }
    fs::path file() const {
        return root_ / "data" / "com.core.valdorin" / corvessa::constants::app_data_file_name();
    }
    // Simulates a restart of the program: the next use reads the file again.
    void restart() { ead::reset_manager_for_testing(); }

    fs::path root_;
    std::unique_ptr<TestHandle> handle_;
    // The initialiser itself sets the umask to 022 while the fixture is built and keeps the
    // previous value for TearDown. Under 022 default creation gives 0644 files and 0755
    // directories, so finding 0600 and 0700 proves that the modes were asked for.
    mode_t old_umask_ = ::umask(022);
    const AuthCredentials creds_{"tok-123", "Bearer abc", 1797469323};
};

// A pure read must have no side effects on disk, not even an empty directory.
TEST_F(AppDataTest, NoFileMeansNoCredentialsAndNothingWritten) {
    EXPECT_EQ(mgr().load_credentials(), std::nullopt);
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(fs::exists(file().parent_path()));
    EXPECT_EQ(mgr().get_metadata("best_api"), std::nullopt);
}

TEST_F(AppDataTest, FirstSaveCreatesPrivateDirectoryAndFileThenRoundTrips) {
    ASSERT_TRUE(mgr().save_credentials(creds_).ok());
    EXPECT_EQ(mode_of(file()), 0600u);
    EXPECT_EQ(mode_of(file().parent_path()), 0700u);
    EXPECT_EQ(mode_of(file().parent_path().parent_path()), 0700u);  // missing ancestors too
    // Only the file itself: no temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);

    const std::string json = file_json(file());
    // Parsing into ordered_json and dumping without indentation gives back the same text only if
    // the file held no extra whitespace. The key lists below then fix the written order as well.
    auto j = Json::parse(json);
    EXPECT_EQ(j.dump(), json);  // compact
    EXPECT_EQ(keys_of(j), (std::vector<std::string>{"version", "credentials", "state"}));
    EXPECT_EQ(keys_of(j["credentials"]), (std::vector<std::string>{"token", "auth_data", "saved_at"}));
    EXPECT_EQ(keys_of(j["state"]), (std::vector<std::string>{"version", "created_at", "updated_at", "pid",
                                                             "clean_shutdown", "modifications", "metadata"}));
    EXPECT_EQ(j["state"]["pid"], static_cast<std::uint32_t>(::getpid()));
    EXPECT_TRUE(j["state"]["created_at"].get<std::string>().ends_with("Z"));

    ASSERT_TRUE(mgr().set_metadata("best_api", "https://api.example.test").ok());
    restart();
    // The order of these two reads matters: load_credentials reads the file after a restart, while
    // get_metadata only looks at what is already in memory.
    EXPECT_EQ(mgr().load_credentials(), creds_);
    EXPECT_EQ(mgr().get_metadata("best_api"), "https://api.example.test");
}

TEST_F(AppDataTest, DamagedFilesFailWithTheirOwnErrors) {
    const auto key = ead::derive_app_data_key();
    // Scrambles with the right key and encodes, but leaves out the magic, so each case decides
    // what stands before and after the payload.
    auto b64 = [&](std::string_view json) {
        return corvessa::utils::base64::encode(corvessa::utils::scramble::xor_copy(json, key));
    };
    // A complete valid record. The cases that use it can fail only because of what is done to its
    // wrapping or its end.
    const std::string good =
        R"({"version":1,"credentials":null,"state":{"version":1,"created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z","pid":1,"clean_shutdown":false,"modifications":[],"metadata":{}}})";
    struct Case {
        std::string name;
        std::string content;
        std::uint16_t code;
        std::string text_prefix;
    };
    // Code 3003 marks trouble with the wrapper (magic, UTF-8, Base64), 5001 trouble with the JSON
    // inside. "CAPP" alone has a valid wrapper around zero bytes, so it fails as JSON. "CAPP\xff"
    // fails the UTF-8 check before Base64 is tried. The "wrong key" payload is plain JSON in
    // Base64: it decodes, but the XOR turns it into noise and parsing fails. In the token case the
    // control byte is a literal of its own, because "\x01en" would be read as the escape \x01e
    // followed by n.
    const std::vector<Case> cases = {
        {"magic alone", "CAPP", 5001, "解析数据失败: "},
        {"trailing newline", "CAPP" + b64(good) + "\n", 3003, "Base64 解码失败: "},
        {"lower-case magic", "capp" + b64(good), 3003, "无效的加密文件格式"},
        {"three bytes", "CAP", 3003, "无效的加密文件格式"},
        {"not UTF-8", "CAPP\xff", 3003, "读取加密文件失败: "},
        {"trailing data", "CAPP" + b64(good + "x"), 5001, "解析数据失败: "},
        {"wrong key", "CAPP" + corvessa::utils::base64::encode(good), 5001, "解析数据失败: "},
        {"broken token text",
         "CAPP" + b64(R"({"version":1,"credentials":{"token":"secret-tok)"
                      "\x01"
                      R"(en"}})"),
         5001, "解析数据失败: "},
        {"missing state", "CAPP" + b64(R"({"version":1})"), 5001, "解析数据失败: missing field `state`"},
        {"negative version", "CAPP" + b64(R"({"version":-1,"state":{}})"), 5001,
         "解析数据失败: invalid type"},
        {"capital Custom",
         "CAPP" +
             b64(R"({"version":1,"state":{"version":1,"created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z","clean_shutdown":false,"modifications":[{"modification_type":"Custom","timestamp":"2026-01-01T00:00:00Z","modified_value":"v","restored":false}],"metadata":{}}})"),
         5001, "解析数据失败: unknown variant `Custom`"},
        {"missing modified_value",
         "CAPP" +
             b64(R"({"version":1,"state":{"version":1,"created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z","clean_shutdown":false,"modifications":[{"modification_type":"dns_settings","timestamp":"2026-01-01T00:00:00Z","restored":false}],"metadata":{}}})"),
         5001, "解析数据失败: missing field `modified_value`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        spit(file(), c.content);
        // Makes this case load its own file instead of relying on what the manager kept from the
        // previous one.
        restart();
        auto st = mgr().ensure_loaded();
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().code(), c.code);
        EXPECT_TRUE(st.error().text().starts_with(c.text_prefix)) << st.error().text();
        EXPECT_EQ(st.error().display().find("secret-tok"), std::string::npos);  // reaches log lines
        if (c.code == 5001) {
            EXPECT_FALSE(st.error().number().has_value());  // no line number
        }
        // Reading credentials stays quiet about it; saving a login refuses.
        EXPECT_EQ(mgr().load_credentials(), std::nullopt);
        // A login is not written over a file that failed to load. A metadata write behaves
        // differently, see DamagedFileIsReplacedByTheFirstMetadataWrite.
        EXPECT_FALSE(mgr().save_credentials(creds_).ok());
        EXPECT_EQ(slurp(file()), c.content);  // untouched
    }
}

TEST_F(AppDataTest, ReadingAcceptsAnyOrderDropsUnknownKeysAndNormalisesTimes) {
    const std::string stored =
        R"({"extra":{"x":1},"state":{"metadata":{"k":"v"},"modifications":[{"restored":true,"modification_type":{"custom":"hosts file"},"timestamp":"2026-03-01T10:00:00.5+02:00","modified_value":"on","restored_at":"2026-03-01T11:00:00Z"}],"clean_shutdown":true,"updated_at":"2026-01-02T00:00:00.123Z","created_at":"2026-01-01T08:00:00+08:00","version":7,"unknown":null},"version":3})";
    spit(file(), ead::encrypt(stored));
    ASSERT_TRUE(mgr().ensure_loaded().ok());
    auto data = mgr().snapshot();
    // The versions 3 and 7 are kept as stored, not raised or reset to 1. Absent keys (credentials,
    // pid, original_value, description) read as no value.
    EXPECT_EQ(data.version, 3u);
    EXPECT_EQ(data.credentials, std::nullopt);
    EXPECT_EQ(data.state.version, 7u);
    EXPECT_EQ(data.state.pid, std::nullopt);
    ASSERT_EQ(data.state.modifications.size(), 1u);
    const auto& m = data.state.modifications[0];
    EXPECT_EQ(m.modification_type.kind, sf::ModificationType::Kind::Custom);
    EXPECT_EQ(m.modification_type.custom, "hosts file");
    EXPECT_EQ(m.original_value, std::nullopt);
    EXPECT_EQ(m.description, std::nullopt);

    // There is no login to delete, but the call still saves the record, which is what puts the
    // normalised form on disk for the checks below.
    ASSERT_TRUE(mgr().delete_credentials().ok());
    auto j = Json::parse(file_json(file()));
    EXPECT_EQ(j.dump().find("extra"), std::string::npos);
    EXPECT_EQ(j.dump().find("unknown"), std::string::npos);
    EXPECT_EQ(j["version"], 3);
    // Missing values are written as explicit nulls, so the set of keys in the file does not depend
    // on the data.
    EXPECT_TRUE(j["credentials"].is_null());
    EXPECT_EQ(j["state"]["version"], 7);
    EXPECT_TRUE(j["state"]["pid"].is_null());
    // 08:00 at +08:00 is midnight UTC. updated_at keeps its stored value, so deleting the login
    // did not stamp the state.
    EXPECT_EQ(j["state"]["created_at"], "2026-01-01T00:00:00Z");
    EXPECT_EQ(j["state"]["updated_at"], "2026-01-02T00:00:00.123Z");
    EXPECT_EQ(j["state"]["metadata"], Json({{"k", "v"}}));
    const auto& mj = j["state"]["modifications"][0];
    EXPECT_EQ(keys_of(mj),
              (std::vector<std::string>{"modification_type", "timestamp", "original_value", "modified_value",
                                        "description", "restored", "restored_at"}));
    EXPECT_EQ(mj["modification_type"], Json({{"custom", "hosts file"}}));
    // 10:00:00.5 at +02:00 becomes 08:00:00.500Z: a fraction is written with three digits, while a
    // whole second, as in restored_at, gets none.
    EXPECT_EQ(mj["timestamp"], "2026-03-01T08:00:00.500Z");
    EXPECT_TRUE(mj["original_value"].is_null());
    EXPECT_EQ(mj["restored_at"], "2026-03-01T11:00:00Z");
}

TEST_F(AppDataTest, NamedModificationTypesRoundTrip) {
    sf::StateFileContent c = sf::StateFileContent::make_default();
    using K = sf::ModificationType::Kind;
    // Custom is left out because it is stored as an object, {"custom": text}, and not as a bare
    // name, so it could not be collected into the list of strings below. The reading test above
    // covers it.
    for (K k : {K::SystemProxy, K::RoutingTable, K::TunInterface, K::DnsSettings, K::FirewallRules}) {
        c.modifications.push_back({{k, {}}, c.created_at, "old", "new", "why", false, std::nullopt});
    }
    auto j = sf::to_json(c);
    std::vector<std::string> names;
    for (const auto& m : j["modifications"]) names.push_back(m["modification_type"]);
    EXPECT_EQ(names, (std::vector<std::string>{"system_proxy", "routing_table", "tun_interface",
                                               "dns_settings", "firewall_rules"}));
    auto back = sf::state_from_json(j);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, c);
}

TEST_F(AppDataTest, MetadataOperations) {
    ASSERT_TRUE(mgr().ensure_loaded().ok());
    // The facade works on the same record as mgr(): what is set through it here is found in the
    // manager's file below.
    auto& facade = sf::STATE_FILE_MANAGER();
    EXPECT_EQ(facade.get_metadata("oss_config"), std::nullopt);
    ASSERT_TRUE(facade.set_metadata("oss_config", "").ok());
    EXPECT_EQ(facade.get_metadata("oss_config"), "");  // empty text, not none

    // The clock is pinned twice, five seconds apart, so the expected updated_at can be written out
    // exactly and belongs to the second write.
    auto t1 = corvessa::utils::time::parse_rfc3339("2026-12-17T00:00:00Z").value();
    corvessa::utils::time::set_clock_for_testing([t1] { return t1; });
    ASSERT_TRUE(facade.set_metadata("best_api", "a").ok());
    auto t2 = t1 + std::chrono::seconds(5);
    corvessa::utils::time::set_clock_for_testing([t2] { return t2; });
    ASSERT_TRUE(facade.set_metadata("best_api", "b").ok());
    // An empty function ends the override, which would otherwise outlast this test.
    corvessa::utils::time::set_clock_for_testing({});

    auto j = Json::parse(file_json(file()));
    // Comparing ordered_json objects takes key order into account. oss_config was set first but
    // best_api comes first in the file, so the map is written sorted by key.
    EXPECT_EQ(j["state"]["metadata"], Json({{"best_api", "b"}, {"oss_config", ""}}));
    EXPECT_EQ(j["state"]["updated_at"], "2026-12-17T00:00:05Z");
    // created_at was fixed when the record was first made, before the clock was pinned, and later
    // writes leave it alone.
    EXPECT_NE(j["state"]["created_at"], j["state"]["updated_at"]);
}

// Each write stores the whole record, so a write that comes first must load the file before
// changing its part. Starting from an empty record would erase the other half.
TEST_F(AppDataTest, MetadataWriteBeforeAnyReadKeepsTheStoredLogin) {
    ASSERT_TRUE(mgr().save_credentials(creds_).ok());
    restart();
    // The first operation of this run is a metadata write: the stored login must survive it.
    ASSERT_TRUE(sf::STATE_FILE_MANAGER().set_metadata("best_api", "https://x.test").ok());
    restart();
    EXPECT_EQ(mgr().load_credentials(), creds_);
    EXPECT_EQ(mgr().get_metadata("best_api"), "https://x.test");

    // Same for a logout first: the metadata map stays.
    restart();
    ASSERT_TRUE(mgr().delete_credentials().ok());
    auto j = Json::parse(file_json(file()));
    EXPECT_TRUE(j["credentials"].is_null());
    EXPECT_EQ(j["state"]["metadata"]["best_api"], "https://x.test");
}

TEST_F(AppDataTest, DamagedFileIsReplacedByTheFirstMetadataWrite) {
    // The magic is right, but the space and the exclamation mark are outside the Base64 alphabet,
    // so loading fails.
    spit(file(), "CAPPnot base64!");
    EXPECT_EQ(mgr().load_credentials(), std::nullopt);
    ASSERT_TRUE(sf::STATE_FILE_MANAGER().set_metadata("best_api", "https://x.test").ok());
    // From now on logins are stored normally.
    ASSERT_TRUE(mgr().save_credentials(creds_).ok());
    restart();
    EXPECT_EQ(mgr().load_credentials(), creds_);
    EXPECT_EQ(mgr().get_metadata("best_api"), "https://x.test");
}

TEST_F(AppDataTest, OldFileSurvivesAWriteThatFailsHalfWay) {
    ASSERT_TRUE(mgr().save_credentials(creds_).ok());
    const std::string before = slurp(file());

    // The disk fills up while the new (larger) file is written: no byte past a limit below the
    // new file's size can be written, as with ENOSPC/EFBIG.
    struct rlimit old_limit {};
    // Crossing RLIMIT_FSIZE raises SIGXFSZ, which by default kills the process; with the signal
    // ignored, the write fails with EFBIG instead. Only the soft limit is lowered, so it can be
    // raised again without privileges.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = old_limit;
    // Eight bytes above the old size lets the write begin and then stops it, since the
    // 4096-character value makes the new file far larger.
    tight.rlim_cur = before.size() + 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    auto st = mgr().set_metadata("oss_config", std::string(4096, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    // Results are examined only now, with the limit and handler restored: an early return would
    // leave the limit in force for the whole process, including its own output files.
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), 3003);
    EXPECT_TRUE(st.error().text().starts_with("写入加密文件失败: ")) << st.error().text();
    // The old content is still whole, so the new one was not written over it in place; the next
    // check shows that the partial file was removed.
    EXPECT_EQ(slurp(file()), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);
    // The change stays in memory and goes out with the next successful save.
    ASSERT_TRUE(mgr().set_metadata("best_api", "a").ok());
    restart();
    EXPECT_EQ(mgr().get_metadata("oss_config"), std::nullopt);  // not loaded yet
    EXPECT_EQ(mgr().load_credentials(), creds_);
    EXPECT_EQ(mgr().get_metadata("oss_config"), std::string(4096, 'x'));
}

TEST_F(AppDataTest, DirectoryThatCannotBeCreated) {
    // A regular file at this path blocks the creation of the directory below it, whatever user
    // runs the test.
    spit(root_ / "data", "a file where the data directory should be");
    auto st = mgr().save_credentials(creds_);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), 3003);
    EXPECT_TRUE(st.error().text().starts_with("创建目录失败: ")) << st.error().text();
}

TEST_F(AppDataTest, TextsThatAreNotUtf8AreRefusedNotWrittenAltered) {
    ASSERT_TRUE(mgr().save_credentials(creds_).ok());
    const std::string before = slurp(file());
    // The byte 0xff occurs in no valid UTF-8 text. The save has to stop at serialisation, before
    // the file is touched, and not store a substitute character.
    auto st = mgr().set_metadata("k", "\xff");
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.error().text().starts_with("序列化数据失败: ")) << st.error().text();
    EXPECT_EQ(slurp(file()), before);
}

TEST_F(AppDataTest, FilePathWithoutHandleUsesTheFallbackName) {
    corvessa::platform::set_app_handle(nullptr);
    // The value is copied because setenv may invalidate the pointer from getenv. Afterwards the
    // pointer only tells whether the variable was set at all, which decides between restoring and
    // unsetting it.
    const char* old = std::getenv("XDG_DATA_HOME");
    std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
    EXPECT_EQ(mgr().get_file_path(),
              root_ / "xdg" / "com.core.corvessa" / corvessa::constants::app_data_fallback_file_name());
    TestHandle no_dir(std::nullopt);
    corvessa::platform::set_app_handle(&no_dir);
    EXPECT_EQ(mgr().get_file_path(),
              root_ / "xdg" / "com.core.corvessa" / corvessa::constants::app_data_fallback_file_name());
    // no_dir is a local object, so the fixture's handle goes back before it leaves scope. The last
    // check shows that the path follows the current handle and is not remembered.
    corvessa::platform::set_app_handle(handle_.get());
    if (old)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(mgr().get_file_path(), file());
}

TEST_F(AppDataTest, ConcurrentChangesEndWithTheLastRecordOnDisk) {
    ASSERT_TRUE(mgr().ensure_loaded().ok());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread writes only its own key, so its final value is known to be 19. A failed
        // ASSERT leaves just this lambda, not the test.
        threads.emplace_back([this, t] {
            for (int i = 0; i < 20; ++i)
                ASSERT_TRUE(mgr().set_metadata("k" + std::to_string(t), std::to_string(i)).ok());
        });
    }
    for (auto& th : threads) th.join();
    auto j = Json::parse(file_json(file()));
    // All four final values must be on disk together. If a thread could save an older copy of the
    // record after a newer one, some key would show an earlier number.
    for (int t = 0; t < 4; ++t) EXPECT_EQ(j["state"]["metadata"]["k" + std::to_string(t)], "19");
}

TEST(EncryptTest, ScramblesFromTheFirstJsonByteWithTheKeyRepeating) {
    const std::string json(40, 'a');
    const std::string text = ead::encrypt(json);
    ASSERT_TRUE(text.starts_with("CAPP"));
    const auto bytes = corvessa::utils::base64::decode(std::string_view(text).substr(4)).value();
    const auto key = ead::derive_app_data_key();
    ASSERT_EQ(bytes.size(), 40u);
    // Forty bytes are more than one key length, so the repeat is covered: byte 35 must use key[3].
    // The cast keeps decoded bytes above 127 from comparing as negative numbers.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[i]), 'a' ^ key[i % 32]) << i;
    EXPECT_NE(key, corvessa::utils::logger::derive_log_key());  // the two files use different keys
}

}  // namespace
