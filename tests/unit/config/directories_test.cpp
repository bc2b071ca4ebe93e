// Application paths and the directory openers, with a recording stand-in for xdg-open first in
// PATH.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/config/directories.h"
#include "commands/config/update.h"
#include "config_test_support.h"

namespace corvessa::commands::config::directories {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::TempAppTest;

// Adds to the temporary home a way to see what the opener was called with; the record lies under
// root and is removed with it.
class Directories : public TempAppTest {
protected:
    // The stand-in's record: "argc=N" and then each argument on its own line.
    std::optional<std::string> wait_for_record() {
        // Tries 500 times, 10 ms apart, so for about 5 seconds. The opener is a separate process,
        // and its record may appear after the command has returned. An empty result means that no
        // record came.
        for (int i = 0; i < 500; ++i) {
            if (fs::exists(log_path())) return read_file(log_path());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }
    fs::path log_path() const { return root / "xdg-open.log"; }
};

TEST_F(Directories, AppPathsNameTheConfigAndDataDirectories) {
    auto paths = get_app_paths();
    ASSERT_TRUE(paths.ok());
    // Comparing dumps of ordered JSON also fixes the order of the three keys.
    EXPECT_EQ(paths->dump(), nlohmann::ordered_json({{"configDir", config_dir().string()},
                                                     {"dataDir", data_dir().string()},
                                                     {"mihomoConfigDir", (data_dir() / "mihomo").string()}})
                                 .dump());
    EXPECT_FALSE(fs::exists(data_dir()));  // nothing is created

    app.data_dir = root / "d\xff";  // a path that is not UTF-8 is shown with a replacement character
    EXPECT_EQ((*get_app_paths())["dataDir"], (root / "d\xEF\xBF\xBD" / "com.core.valdorin").string());
}

TEST_F(Directories, OpenersPassTheDirectoryAsTheOnlyArgument) {
    const std::string path_env = std::string(CORVESSA_TEST_DATA) + "/fake-xdg-open:" + std::getenv("PATH");
    ScopedEnv path("PATH", path_env.c_str());
    ScopedEnv log("FAKE_XDG_OPEN_LOG", log_path().c_str());

    struct Case {
        const char* label;
        Status (*open)();
        fs::path expected;
    };
    // The cache command opens the data directory itself, not a subdirectory.
    const Case cases[] = {
        {"config", open_config_dir, config_dir()},
        {"logs", open_log_dir, data_dir() / "logs"},
        {"cache", open_cache_dir, data_dir()},
    };
    for (const auto& c : cases) {
        // Without this, wait_for_record would find the previous case's record and return at once.
        fs::remove(log_path());
        ASSERT_TRUE(c.open().ok()) << c.label;
        const auto record = wait_for_record();
        ASSERT_TRUE(record) << c.label;
        EXPECT_EQ(*record, "argc=1\n" + c.expected.string() + "\n") << c.label;
    }
    EXPECT_FALSE(fs::exists(data_dir() / "logs"));  // the openers create nothing

    // A path that a shell would split or expand reaches the opener as one argument, untouched.
    fs::remove(log_path());
    // HOME is root in this fixture, so a shell that ran the part after ";" would create
    // root/pwned. That is the file checked for below.
    const fs::path odd = root / "a dir; touch $HOME/pwned `id`";
    ASSERT_TRUE(open_directory(odd).ok());
    const auto record = wait_for_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, "argc=1\n" + odd.string() + "\n");
    EXPECT_FALSE(fs::exists(root / "pwned"));
}

TEST_F(Directories, MissingOpenerFailsEachCommand) {
    // Nothing creates this directory, so the lookup of the opener finds no program. The failure to
    // start it reaches the caller as error 2 of the system, not as a success with nothing opened.
    ScopedEnv path("PATH", (root / "empty-bin").c_str());
    for (auto open : {open_config_dir, open_log_dir, open_cache_dir}) {
        auto r = open();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), 3003);
        EXPECT_EQ(r.error().text(), "Failed to open directory: No such file or directory (os error 2)");
    }
}

TEST_F(Directories, WithoutHandleOrDataDirectory) {
    // The handle still exists here but knows no data directory. The commands that need one fail,
    // and get_app_paths gives no partial answer with the config directory alone.
    app.data_dir.reset();
    EXPECT_EQ(open_cache_dir().error().text(), "Cannot get app data dir");
    EXPECT_EQ(open_log_dir().error().code(), 3003);
    EXPECT_FALSE(get_app_paths().ok());
    // Without a handle even the config directory is unknown, so open_config_dir fails too.
    platform::set_app_handle(nullptr);
    for (auto open : {open_config_dir, open_log_dir}) EXPECT_EQ(open().error().code(), 3003);
    EXPECT_EQ(open_cache_dir().error().text(), "Cannot get app data dir");
}

}  // namespace
}  // namespace corvessa::commands::config::directories

namespace corvessa::commands::config::update {
namespace {

TEST(UpdateCheck, VersionsDecodeAndTheAnswerIsAlwaysNoUpdate) {
    struct Case {
        const char* json;
        bool ok;
    };
    // An object may leave out platforms and name unknown ones, but a known one must be a string or
    // null. An array is read by position and needs exactly four entries, so three or five are
    // refused.
    const Case cases[] = {
        {R"({"windows":"99.0.0","macos":null})", true},
        {R"({"windows":"1","future_platform":"2"})", true},
        {R"({})", true},
        {R"([null,null,null,null])", true},
        {R"(["1","2","3","4"])", true},
        {R"([null,null,null])", false},
        {R"([null,null,null,null,null])", false},
        {R"({"ios":5})", false},
        {R"([1,null,null,null])", false},
        {R"("2.5.1")", false},
    };
    for (const auto& c : cases) {
        auto v = versions_from_json(nlohmann::ordered_json::parse(c.json));
        EXPECT_EQ(v.index() == 0, c.ok) << c.json;
        // A refused input holds the other alternative, and std::get<0> would throw on it.
        if (v.index() != 0) continue;
        // Even a remote "99.0.0" against "2.5.1" reports no update and no remote version.
        EXPECT_EQ(nlohmann::ordered_json(check_app_update("2.5.1", std::get<0>(v))).dump(),
                  R"({"hasUpdate":false,"remoteVersion":null})");
    }
    // The first array entry is windows and the third is android.
    auto v = std::get<0>(versions_from_json(nlohmann::ordered_json::parse(R"(["a",null,"c",null])")));
    EXPECT_EQ(v.windows, "a");
    EXPECT_EQ(v.android, "c");
    EXPECT_FALSE(v.macos);
}

}  // namespace
}  // namespace corvessa::commands::config::update
