// The settings store on real files in a temporary configuration directory: directories,
// the main/backup recovery table, save rotation, whole-file writes and patch.
#include <gtest/gtest.h>

#include "config/settings.h"
#include "config_test_support.h"
#include "utils/time.h"
#include "utils/yaml.h"

namespace corvessa::config::settings {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempAppTest;
using testing_support::write_file;

// Gives the exact bytes the store should write, using the same writer as the store. The layout
// itself is pinned by the record tests, so a layout change does not break the tests here.
std::string yaml_of(const UserSettings& s) {
    return *utils::yaml::emit(to_yaml(s));
}

// Differs from the defaults in two fields, so a test can tell a stored record from a fallback. The
// port must not be 0 or 9090, the default controller port, or validation would refuse the record.
UserSettings custom(std::uint16_t mixed_port) {
    UserSettings s = UserSettings::defaults();
    s.proxy.mixed_port = mixed_port;
    s.general.theme_mode = "dark";
    return s;
}

SettingsManager manager() {
    auto m = SettingsManager::create();
    // EXPECT is used because ASSERT returns without a value and so works only in void functions.
    EXPECT_TRUE(m.ok());
    return std::move(m).value();
}

// With no handle there is nothing to ask for a directory. Both lookups fail with their own text,
// and create() fails as well.
TEST(SettingsDirectories, NeedTheApplicationHandle) {
    platform::set_app_handle(nullptr);
    auto c = get_config_dir();
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().code(), 3003);
    EXPECT_EQ(c.error().text(), "Cannot determine config directory");
    auto d = get_data_dir();
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().text(), "Cannot determine data directory");
    EXPECT_FALSE(SettingsManager::create().ok());
}

class SettingsStore : public TempAppTest {};

// The members of app are changed without registering the handle again, and the next call sees the
// change. The directories are therefore looked up at each call and not remembered.
TEST_F(SettingsStore, DirectoriesFollowTheHandle) {
    EXPECT_EQ(*get_config_dir(), config_dir());
    EXPECT_EQ(*get_data_dir(), data_dir());
    app.config_dir.reset();  // no configuration directory: fall back into the data directory
    EXPECT_EQ(*get_config_dir(), data_dir() / "config");
    app.data_dir.reset();
    // With the data directory gone too, the fallback has nothing to build on, so both lookups
    // fail.
    EXPECT_FALSE(get_config_dir().ok());
    EXPECT_FALSE(get_data_dir().ok());
    EXPECT_FALSE(fs::exists(root / "data"));  // nothing is created
}

TEST_F(SettingsStore, FirstStartWritesDefaultsWithoutBackup) {
    // The directory itself is missing at this point, so load() has to create it before it can
    // write the defaults.
    ASSERT_FALSE(fs::exists(config_dir()));
    auto m = manager();
    auto s = m.load();
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s, UserSettings::defaults());
    EXPECT_EQ(read_file(settings_file()), yaml_of(UserSettings::defaults()));
    EXPECT_FALSE(fs::exists(backup_file()));
    EXPECT_EQ(m.cached(), *s);
}

// The five states of the main file and its backup, with what load returns and leaves behind.
TEST_F(SettingsStore, LoadRecoversFromBackupThenDefaults) {
    // Damaged stands for an empty file, which does not parse. Invalid parses but fails validation
    // because its port is 0. Recovery must treat both alike.
    enum class F { Absent, Valid, Damaged, Invalid };
    struct Case {
        const char* label;
        F main;
        F backup;
        // Shows which source was used: the main file holds 1111, the backup 2222 and the defaults
        // 7890.
        std::uint16_t expected_port;  // 7890: defaults
        bool main_rewritten;
    };
    const Case cases[] = {
        {"main absent, backup valid: backup is not consulted", F::Absent, F::Valid, 7890, true},
        {"main valid", F::Valid, F::Valid, 1111, false},
        {"main empty, no backup", F::Damaged, F::Absent, 7890, true},
        {"main failing validation, no backup", F::Invalid, F::Absent, 7890, true},
        {"main damaged, backup valid", F::Damaged, F::Valid, 2222, true},
        {"main invalid, backup valid", F::Invalid, F::Valid, 2222, true},
        {"both damaged", F::Damaged, F::Invalid, 7890, true},
    };
    const std::string invalid = "proxy:\n  mixed_port: 0\n";
    // nullopt means that no file is created, while an empty string creates an empty one; the code
    // below depends on this difference.
    const auto content = [&](F f, std::uint16_t port) -> std::optional<std::string> {
        switch (f) {
            case F::Absent:
                return std::nullopt;
            case F::Valid:
                // Only two keys are given, unlike the full record the store writes. If load()
                // rewrote a valid main file, its bytes would change and the comparison below would
                // catch it.
                return "general:\n  theme_mode: dark\nproxy:\n  mixed_port: " + std::to_string(port) + "\n";
            case F::Damaged:
                return std::string();
            case F::Invalid:
                return invalid;
        }
        return std::nullopt;
    };
    for (const auto& c : cases) {
        fs::remove_all(config_dir());
        const auto main_text = content(c.main, 1111);
        const auto backup_text = content(c.backup, 2222);
        if (main_text) write_file(settings_file(), *main_text);
        if (backup_text) write_file(backup_file(), *backup_text);

        auto m = manager();
        auto s = m.load();
        ASSERT_TRUE(s.ok()) << c.label;
        EXPECT_EQ(s->proxy.mixed_port, c.expected_port) << c.label;
        // The dereference is good because the one row that expects no rewrite has a main file.
        const std::string expected_main = c.main_rewritten ? yaml_of(*s) : *main_text;
        EXPECT_EQ(read_file(settings_file()), expected_main) << c.label;
        // Recovery does not rotate: the backup is neither created nor altered. If the bad main
        // file were rotated in, it would replace the last good copy.
        EXPECT_EQ(fs::exists(backup_file()), backup_text.has_value()) << c.label;
        if (backup_text) {
            EXPECT_EQ(read_file(backup_file()), *backup_text) << c.label;
        }
    }
}

// load_from_file() reports a failure and does no recovery. The code tells the stage: 5003 for
// reading, which includes bytes that are not UTF-8, 5001 for parsing and 5002 for validation. The
// last row fails because its controller port equals the default mixed port 7890.
TEST_F(SettingsStore, LoadFromFileReportsReadParseAndValidationFailures) {
    auto m = manager();
    const fs::path f = config_dir() / "probe.yaml";
    struct Case {
        const char* label;
        std::string text;
        int code;
    };
    const Case cases[] = {
        {"not UTF-8", "general:\n  language: \xff\n", 5003},
        {"empty", "", 5001},
        {"not YAML", "{{{", 5001},
        {"wrong kind", "proxy: 3\n", 5001},
        {"validation", "proxy:\n  controller_port: 7890\n", 5002},
    };
    for (const auto& c : cases) {
        write_file(f, c.text);
        auto r = m.load_from_file(f);
        ASSERT_FALSE(r.ok()) << c.label;
        EXPECT_EQ(r.error().code(), c.code) << c.label;
    }
    auto missing = m.load_from_file(config_dir() / "nope.yaml");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), 5003);
    // The text is the path followed by the system's wording and error number, where 2 is ENOENT.
    EXPECT_EQ(missing.error().text(),
              (config_dir() / "nope.yaml").string() + ": No such file or directory (os error 2)");
}

TEST_F(SettingsStore, LoadFailsOnlyWhenTheDefaultsCannotBeWritten) {
    // A directory where the main file belongs: it cannot be read, and cannot be replaced.
    fs::create_directories(settings_file());
    auto m = manager();
    auto s = m.load();
    ASSERT_FALSE(s.ok());
    // The unreadable main file and the missing backup are not what is reported. load() gets as far
    // as writing the defaults, and the error is the one from that write.
    EXPECT_EQ(s.error().code(), 3003);
    EXPECT_EQ(s.error().text().rfind("Failed to write settings file: ", 0), 0u) << s.error().text();
}

// save() validates first, then moves the old main content into the backup and writes the new file.
// After saving 1001 and 1002, the main file holds 1002 and the backup 1001. Validating any later
// could lose the good backup to a save that is then refused.
TEST_F(SettingsStore, SaveRotatesThePreviousMainFileIntoTheBackup) {
    auto m = manager();
    ASSERT_TRUE(m.save(custom(1001)).ok());
    EXPECT_FALSE(fs::exists(backup_file()));  // nothing to rotate on the first save
    ASSERT_TRUE(m.save(custom(1002)).ok());
    EXPECT_EQ(read_file(settings_file()), yaml_of(custom(1002)));
    EXPECT_EQ(read_file(backup_file()), yaml_of(custom(1001)));
    EXPECT_EQ(m.cached(), custom(1002));

    // A failing validation touches neither file nor the cache.
    UserSettings bad = custom(1003);
    // Makes both ports 1003, which breaks the rule that they must differ; hence the section key
    // "proxy" below.
    bad.proxy.controller_port = 1003;
    auto r = m.save(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), 5002);
    EXPECT_EQ(r.error().text(), "proxy");
    EXPECT_EQ(read_file(settings_file()), yaml_of(custom(1002)));
    EXPECT_EQ(read_file(backup_file()), yaml_of(custom(1001)));
    EXPECT_EQ(m.cached(), custom(1002));

    // Whole-file writes leave no temporary files behind.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(config_dir())) names.push_back(e.path().filename().string());
    // directory_iterator gives names in no particular order, so they are sorted before the
    // comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"settings.yaml", "settings.yaml.bak"}));
}

TEST_F(SettingsStore, SaveKeepsTheFilesPermissionBits) {
    auto m = manager();
    ASSERT_TRUE(m.save(custom(1001)).ok());
    // Narrows the file to its owner. A save that replaces the file with a new one has to carry
    // these bits over, or the settings could become readable by other users.
    fs::permissions(settings_file(), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(m.save(custom(1002)).ok());
    // The mask keeps the read, write and execute bits and drops special ones such as set-user-ID.
    EXPECT_EQ(fs::status(settings_file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingsStore, SaveFailsWhenTheDirectoryCannotBeCreated) {
    write_file(root / "config", "a file where the directory should be");
    // Creating the manager succeeds even though the directory cannot exist; the problem shows up
    // at the first save.
    auto m = manager();
    auto r = m.save(custom(1001));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), 3003);
    EXPECT_EQ(r.error().text().rfind("Failed to create config directory: ", 0), 0u) << r.error().text();
}

// The main file is written from the record, which has no place for unknown keys. The backup
// receives the previous file's content as it was, so legacy_key can still be found there until the
// next rotation.
TEST_F(SettingsStore, UnknownKeysAreGoneAfterTheNextSave) {
    write_file(settings_file(), "proxy:\n  mixed_port: 1234\n  legacy_key: 1\n");
    auto m = manager();
    auto s = m.load();
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(m.save(*s).ok());
    EXPECT_EQ(read_file(settings_file()).find("legacy_key"), std::string::npos);
    EXPECT_NE(read_file(backup_file()).find("legacy_key"), std::string::npos);
}

TEST_F(SettingsStore, PatchStartsFromTheStoredSettings) {
    // Written straight to disk, and the new manager never calls load(). The results below
    // therefore show that patch() reads the file and does not start from the manager's cached
    // record.
    write_file(settings_file(), yaml_of(custom(1234)));
    auto m = manager();

    // An empty patch saves the stored settings again: the backup now equals the main file.
    auto same = m.patch(SettingsPatch{});
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(*same, custom(1234));
    EXPECT_EQ(read_file(backup_file()), read_file(settings_file()));

    // One field changes; everything else keeps its stored value (not the manager's defaults).
    SettingsPatch lan;
    // emplace() creates the section, and its other fields stay unset, so they leave the stored
    // values alone.
    lan.proxy.emplace().allow_lan = true;
    auto patched = m.patch(lan);
    ASSERT_TRUE(patched.ok());
    UserSettings expected = custom(1234);
    expected.proxy.allow_lan = true;
    EXPECT_EQ(*patched, expected);
    EXPECT_EQ(read_file(settings_file()), yaml_of(expected));

    // An invalid result writes nothing.
    const std::string main_before = read_file(settings_file());
    const std::string backup_before = read_file(backup_file());
    SettingsPatch mtu;
    mtu.tun.emplace().mtu = 100;
    auto refused = m.patch(mtu);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), 5002);
    EXPECT_EQ(refused.error().text(), "tun.mtu");
    EXPECT_EQ(read_file(settings_file()), main_before);
    EXPECT_EQ(read_file(backup_file()), backup_before);
}

// A bad byte or an invalid value must not cost the user their settings without a word: the
// damaged file is moved aside before the backup or the defaults are written, and the page is
// told once where it went.
TEST_F(SettingsStore, ADamagedMainFileIsKeptAsideAndTheUserIsToldOnce) {
    // A fixed time makes the name of the moved file predictable: 10:15:00 UTC on 17 March 2026
    // becomes the suffix 20260317-101500.
    utils::time::set_clock_for_testing([] { return *utils::time::parse_rfc3339("2026-03-17T10:15:00Z"); });
    struct Case {
        const char* label;
        std::string main;
        std::optional<std::string> backup;
        const char* restored_from;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"bad byte, no backup", "general:\n  language: \xff\nproxy:\n  mixed_port: 1111\n", std::nullopt,
         "defaults", 7890},
        {"invalid value, valid backup", "proxy:\n  mixed_port: 0\n", yaml_of(custom(2222)), "backup", 2222},
        {"invalid value, damaged backup", "proxy:\n  mixed_port: 0\n", std::string("{{{"), "defaults", 7890},
    };
    for (const auto& c : cases) {
        // Clears what the previous row left: its files, its pending notice and its events. An old
        // event would break the count of one below.
        fs::remove_all(config_dir());
        (void)take_recovery_notice();
        {
            // The lock has its own scope so that it is released before load() reports its event to
            // the same list.
            std::lock_guard lock(app.events_lock);
            app.events.clear();
        }
        write_file(settings_file(), c.main);
        if (c.backup) write_file(backup_file(), *c.backup);

        // The manager is a temporary and is gone after this line. The notice is fetched below
        // through a free function, so it does not depend on the manager that produced it.
        auto s = manager().load();
        ASSERT_TRUE(s.ok()) << c.label;
        EXPECT_EQ(s->proxy.mixed_port, c.port) << c.label;
        const fs::path aside = config_dir() / "settings.yaml.damaged-20260317-101500";
        EXPECT_EQ(read_file(aside), c.main) << c.label;  // byte for byte
        EXPECT_EQ(read_file(settings_file()), yaml_of(*s)) << c.label;
        if (c.backup) {
            // A backup that is itself damaged stays where it is, unchanged; just the main file is
            // moved aside.
            EXPECT_EQ(read_file(backup_file()), *c.backup) << c.label;
        }

        auto notice = take_recovery_notice();
        ASSERT_TRUE(notice.has_value()) << c.label;
        EXPECT_EQ(notice->damaged_file, aside.string()) << c.label;
        EXPECT_EQ(notice->restored_from, c.restored_from) << c.label;
        EXPECT_FALSE(take_recovery_notice().has_value()) << c.label;  // once
        // This guard lives to the end of the loop body, so the list cannot change while it is
        // inspected.
        std::lock_guard lock(app.events_lock);
        ASSERT_EQ(app.events.size(), 1u) << c.label;
        EXPECT_EQ(app.events[0].first, "settings-recovered");
        // Comparing the dumped text checks the camelCase keys and their order as well as the
        // values.
        EXPECT_EQ(app.events[0].second.dump(),
                  nlohmann::ordered_json({{"damagedFile", aside.string()}, {"restoredFrom", c.restored_from}})
                      .dump());
    }

    // A second damage in the same second keeps both copies; a healthy load tells nothing.
    write_file(settings_file(), "proxy:\n  mixed_port: 0\n");
    // The directory still holds the last row's moved file, and the clock has not advanced, so the
    // plain name is taken and the new copy gets the suffix -2.
    ASSERT_TRUE(manager().load().ok());
    EXPECT_TRUE(fs::exists(config_dir() / "settings.yaml.damaged-20260317-101500"));
    EXPECT_EQ(take_recovery_notice()->damaged_file,
              (config_dir() / "settings.yaml.damaged-20260317-101500-2").string());
    // The previous load replaced the damaged file with valid defaults, so this one finds nothing
    // to repair and leaves no notice.
    ASSERT_TRUE(manager().load().ok());
    EXPECT_FALSE(take_recovery_notice().has_value());
    // The clock override is shared by the whole process, so it is cleared before other tests run.
    utils::time::set_clock_for_testing({});
}

}  // namespace
}  // namespace corvessa::config::settings
