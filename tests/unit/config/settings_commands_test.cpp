// The settings commands through their rows: argument decoding, answers and what they leave in
// the settings file.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "commands/command.h"
#include "commands/config/rows.h"
#include "commands/config/settings.h"
#include "config_test_support.h"
#include "state/app_state.h"
#include "utils/yaml.h"

namespace corvessa::commands::config::settings {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempAppTest;
using testing_support::write_file;

// Calls the commands by name through their table, with the settings file in the temporary home, so
// a test sees the answer and the stored file together.
class SettingsCommands : public TempAppTest {
protected:
    // Runs a row the way the dispatcher does; an argument error comes back as a rejection.
    Reply call(std::string_view name, const char* payload = "{}") {
        // Built once and shared by later calls. Initialisation of a local static is thread-safe,
        // which matters because one test runs call from several threads at once.
        static const auto table = rows();
        for (const auto& row : table) {
            if (row.name != name) continue;
            Args args(std::string(name), Json::parse(payload));
            Call c{name, args, state, app};
            try {
                return row.body(c);
            } catch (const ArgumentError& e) {
                // Written only when decoding fails, which lets a test tell an argument refusal
                // from an error reported by the command itself.
                argument_error = e.message;
                return Reply::reject(Json(e.message));
            }
        }
        // Marks the test as failed without leaving the function, so a reply is still needed below.
        ADD_FAILURE() << "no row " << name;
        return Reply::reject(Json("no row"));
    }

    // The parsed JSON error string of a rejection.
    static Json error_of(const Reply& r) {
        // A failing command answers with a string that itself contains JSON, hence the second
        // parse. An argument refusal carries plain message text instead and does not belong here.
        EXPECT_FALSE(r.ok);
        return Json::parse(r.value.get<std::string>());
    }

    std::string stored() { return read_file(settings_file()); }

    state::AppState state;
    std::string argument_error;
};

// The default language follows LANG, which the fixture sets to en_US.UTF-8, so these values do not
// depend on the machine.
UserSettings defaults() {
    return UserSettings::defaults();
}

TEST_F(SettingsCommands, TableHasTheEightCommands) {
    std::vector<std::string> names;
    for (const auto& row : rows()) {
        names.emplace_back(row.name);
        EXPECT_EQ(row.mode, Mode::Task);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"get_settings", "save_settings", "patch_settings", "reset_settings",
                                        "export_settings", "import_settings", "get_window_state",
                                        "save_window_state", "take_settings_recovery"}));
}

// Reading is not free of side effects: with no file present, the call creates one holding the
// defaults.
TEST_F(SettingsCommands, GetWindowStateWithoutAFileAnswersDefaultsAndWritesThem) {
    auto r = call("get_window_state");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value.dump(),
              R"({"width":1000,"height":700,"x":null,"y":null,"maximized":false,"fullscreen":false})");
    EXPECT_TRUE(fs::exists(settings_file()));
}

TEST_F(SettingsCommands, PatchChangesOnlyWhatItNames) {
    ASSERT_TRUE(
        call("save_settings", R"({"settings":{"general":{"theme_mode":"dark"},"tun":{"mtu":1500}}})").ok);
    // A model of what the file should contain. Each case applies its change to it, so the cases
    // build on one another: port 7891 from the first is still expected in the last.
    UserSettings stored_settings = defaults();
    stored_settings.general.theme_mode = "dark";
    stored_settings.tun.mtu = 1500;

    struct Case {
        const char* label;
        const char* payload;
        std::function<void(UserSettings&)> change;
    };
    // In a patch, null means "leave as it is", for a field as well as for a section, whereas
    // save_settings refuses a null section. Unknown keys are ignored without an error.
    const Case cases[] = {
        {"one port", R"({"patch":{"proxy":{"mixed_port":7891}}})",
         [](UserSettings& s) { s.proxy.mixed_port = 7891; }},
        {"empty patch", R"({"patch":{}})", [](UserSettings&) {}},
        {"null field and null section", R"({"patch":{"general":{"language":null},"tun":null}})",
         [](UserSettings&) {}},
        {"camelCase keys are not ours",
         R"({"patch":{"proxy":{"mixedPort":1},"general":{"themeMode":"light"}}})", [](UserSettings&) {}},
        {"window_state is replaced whole", R"({"patch":{"ui":{"window_state":{"x":5}}}})",
         [](UserSettings& s) {
             // Unlike the other sections, window_state is not merged field by field: whatever the
             // patch omits goes back to its default, and only then is x set to 5.
             s.ui.window_state = WindowState{};
             s.ui.window_state.x = 5;
         }},
    };
    for (const auto& c : cases) {
        // Taken before the call, because the patch moves this text into the backup file.
        const std::string before = stored();
        auto r = call("patch_settings", c.payload);
        ASSERT_TRUE(r.ok) << c.label << ": " << r.value.dump();
        c.change(stored_settings);
        EXPECT_EQ(r.value, Json(stored_settings)) << c.label;
        // Compares the file as text with the YAML of the whole model, so formatting and field
        // order count too.
        EXPECT_EQ(stored(), *utils::yaml::emit(to_yaml(stored_settings))) << c.label;
        EXPECT_EQ(read_file(backup_file()), before) << c.label;  // every patch saves, rotating the backup
    }
}

// Concurrent commands that change different fields all land: each one's load, change and save
// is one step, so none writes back settings it read before another's save.
TEST_F(SettingsCommands, ConcurrentChangesOfDifferentFieldsAllLand) {
    // No two entries touch the same field, so the expected result is the same in whatever order
    // the threads get their turn.
    const char* changes[][2] = {
        {"patch_settings", R"({"patch":{"general":{"theme_mode":"dark"}}})"},
        {"patch_settings", R"({"patch":{"proxy":{"allow_lan":true}}})"},
        {"patch_settings", R"({"patch":{"tun":{"mtu":1400}}})"},
        {"patch_settings", R"({"patch":{"ui":{"sidebar_collapsed":true}}})"},
        {"save_window_state", R"({"state":{"width":1200}})"},
    };
    for (int round = 0; round < 20; ++round) {
        // Each round starts from the defaults; otherwise a change lost in this round could be
        // hidden by the one before.
        ASSERT_TRUE(call("reset_settings").ok);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        // Sized in advance so that each thread writes its own element without a lock. The initial
        // rejections make a reply that was never stored fail the check below.
        std::vector<Reply> replies(std::size(changes), Reply::reject(Json(nullptr)));
        for (std::size_t i = 0; i < std::size(changes); ++i) {
            // The index is captured by value because the loop goes on changing it. The rest is
            // captured by reference and outlives the threads, which are joined within the round.
            threads.emplace_back([&, i] {
                // Each thread reports in and then waits until all five have done so, which makes
                // the commands start close together and overlap.
                ready.fetch_add(1);
                while (ready.load() < static_cast<int>(std::size(changes))) std::this_thread::yield();
                replies[i] = call(changes[i][0], changes[i][1]);
            });
        }
        // All threads are joined before the first ASSERT, since returning with a running
        // std::thread would end the process.
        for (auto& t : threads) t.join();
        for (std::size_t i = 0; i < replies.size(); ++i) ASSERT_TRUE(replies[i].ok) << changes[i][1];

        UserSettings expected = defaults();
        expected.general.theme_mode = "dark";
        expected.proxy.allow_lan = true;
        expected.tun.mtu = 1400;
        expected.ui.sidebar_collapsed = true;
        expected.ui.window_state.width = 1200;
        auto now = call("get_settings");
        ASSERT_TRUE(now.ok);
        ASSERT_EQ(now.value, Json(expected)) << "round " << round;
    }
}

TEST_F(SettingsCommands, UndecodableArgumentsAreRefusedBeforeTheBody) {
    // These fail on type or range alone: 70000 and -1 do not fit a port, 1500.5 is not an integer,
    // "true" is a string and import expects text, not an object. Port 0 is absent because it
    // decodes and is refused later, by the store.
    const char* cases[][2] = {
        {"save_settings", R"({"settings":{"proxy":{"mixed_port":70000}}})"},
        {"save_settings", R"({"settings":{"proxy":{"mixed_port":-1}}})"},
        {"save_settings", R"({"settings":null})"},
        {"save_settings", R"({})"},
        {"save_settings", R"({"settings":{"general":null}})"},
        {"patch_settings", R"({"patch":{"proxy":{"allow_lan":"true"}}})"},
        {"patch_settings", R"({"patch":{"tun":{"mtu":1500.5}}})"},
        {"import_settings", R"({"json":{}})"},
        {"save_window_state", R"({"state":{"width":-1}})"},
    };
    for (const auto& [name, payload] : cases) {
        // Cleared so that a message from the case before cannot satisfy the checks.
        argument_error.clear();
        auto r = call(name, payload);
        EXPECT_FALSE(r.ok) << name << " " << payload;
        EXPECT_FALSE(argument_error.empty()) << name << " " << payload;
        // The message must name the command that was called.
        EXPECT_NE(argument_error.find(name), std::string::npos) << argument_error;
    }
    EXPECT_FALSE(fs::exists(settings_file()));  // nothing read or written
}

TEST_F(SettingsCommands, StoreFailuresArriveAsInternalErrors) {
    // Port 0 passes decoding, so the refusal comes from the store's validation. It names the
    // field, and no file is created.
    auto r = call("save_settings", R"({"settings":{"proxy":{"mixed_port":0}}})");
    const Json e = error_of(r);
    EXPECT_EQ(e["code"], "E3003");
    EXPECT_EQ(e["category"], "runtime");
    EXPECT_NE(e["message"].get<std::string>().find("proxy.mixed_port"), std::string::npos) << e.dump();
    EXPECT_FALSE(fs::exists(settings_file()));

    // Without a handle the settings file cannot be located, so reading and resetting both fail.
    platform::set_app_handle(nullptr);
    EXPECT_EQ(error_of(call("get_settings"))["code"], "E3003");
    EXPECT_EQ(error_of(call("reset_settings"))["code"], "E3003");
}

TEST_F(SettingsCommands, SaveAndResetStoreWholeRecords) {
    ASSERT_TRUE(call("save_settings", R"({"settings":{}})").ok);
    EXPECT_EQ(call("get_settings").value, Json(defaults()));

    // The misspelt key is ignored while ipv6 beside it is taken, so the port keeps its default.
    ASSERT_TRUE(call("save_settings", R"({"settings":{"proxy":{"mixedPort":1,"ipv6":false}}})").ok);
    UserSettings expected = defaults();
    expected.proxy.ipv6 = false;
    EXPECT_EQ(call("get_settings").value, Json(expected));

    // Overrides the fixture's LANG until the end of the test. The reset then picks zh-CN and
    // stores it, as the following read confirms.
    testing_support::ScopedEnv lang("LANG", "zh_CN.UTF-8");
    auto reset = call("reset_settings");
    ASSERT_TRUE(reset.ok);
    EXPECT_EQ(reset.value["general"]["language"], "zh-CN");
    EXPECT_EQ(call("get_settings").value, reset.value);
}

TEST_F(SettingsCommands, WindowStateIsStoredInsideTheSettings) {
    ASSERT_TRUE(call("patch_settings", R"({"patch":{"ui":{"mode":"professional"}}})").ok);
    // The missing height becomes 700, and a negative position is allowed. The mode set by the
    // patch above survives, because only the window part of the settings is replaced.
    ASSERT_TRUE(call("save_window_state", R"({"state":{"width":1280,"x":-8,"y":null,"maximized":true}})").ok);
    EXPECT_EQ(call("get_window_state").value.dump(),
              R"({"width":1280,"height":700,"x":-8,"y":null,"maximized":true,"fullscreen":false})");
    EXPECT_EQ(call("get_settings").value["ui"]["mode"], "professional");
    // An empty state is not a no-op: the width of 1280 saved above goes back to its default.
    ASSERT_TRUE(call("save_window_state", R"({"state":{}})").ok);
    EXPECT_EQ(call("get_window_state").value, Json(WindowState{}));
}

TEST_F(SettingsCommands, ExportTextImportsBackToTheSameSettings) {
    ASSERT_TRUE(
        call(
            "patch_settings",
            R"({"patch":{"general":{"language":"ko-KR"},"proxy":{"bypass_list":[]},"ui":{"window_state":{"x":3}}}})")
            .ok);
    auto exported = call("export_settings");
    ASSERT_TRUE(exported.ok);
    const std::string text = exported.value.get<std::string>();
    // The export is indented by two spaces and starts with the general section. An empty list
    // stays on one line, a filled one takes a line for each entry, and no newline follows the last
    // brace.
    EXPECT_EQ(text.rfind("{\n  \"general\": {\n    \"language\": \"ko-KR\",\n", 0), 0u) << text;
    EXPECT_NE(text.find("\"bypass_list\": []\n  },"), std::string::npos) << text;
    EXPECT_NE(text.find("\"dns_hijack\": [\n      \"any:53\"\n    ],"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '}');

    const std::string file_before = stored();
    // The exported text travels as a string inside the payload, so dump has to escape its quotes
    // and newlines. The temporary string lives until the call returns, which keeps the pointer
    // valid.
    auto imported = call("import_settings", Json{{"json", text}}.dump().c_str());
    ASSERT_TRUE(imported.ok) << imported.value.dump();
    EXPECT_EQ(imported.value, call("get_settings").value);
    // Importing what was just exported leaves the file with the same text.
    EXPECT_EQ(stored(), file_before);
    EXPECT_EQ(call("export_settings").value.get<std::string>(), text);
}

TEST_F(SettingsCommands, ImportRefusesTextThatIsNotOneRecord) {
    ASSERT_TRUE(call("save_settings", R"({"settings":{"tun":{"mtu":1400}}})").ok);
    const std::string before = stored();
    // Besides trailing text and wrong types, a key given twice is refused, at the top level and
    // inside a section, instead of letting the last one win.
    const char* bad[] = {
        R"({"general":{}} x)",
        R"({"general":{},"general":{}})",
        R"({"proxy":{"mode":"rule","mode":"global"}})",
        R"({"general":null})",
        R"([])",
        "",
    };
    for (const char* text : bad) {
        auto r = call("import_settings", Json{{"json", text}}.dump().c_str());
        const Json e = error_of(r);
        EXPECT_EQ(e["code"], "E3003") << text;
        EXPECT_NE(e["message"].get<std::string>().find("Failed to parse settings: "), std::string::npos)
            << text << " -> " << e.dump();
        // A refused import must leave the stored settings exactly as they were.
        EXPECT_EQ(stored(), before) << text;
    }

    // Parses, but fails validation: wrapped, file untouched.
    auto same_ports =
        call("import_settings", Json{{"json", R"({"proxy":{"mixed_port":9090}})"}}.dump().c_str());
    const Json e = error_of(same_ports);
    EXPECT_EQ(e["code"], "E3003");
    // The missing prefix shows that the text was read and that a later check refused it.
    EXPECT_EQ(e["message"].get<std::string>().find("Failed to parse settings"), std::string::npos);
    EXPECT_EQ(stored(), before);

    // "{}" and a missing section are the defaults.
    auto empty = call("import_settings", R"({"json":" {} "})");
    // Spaces around the text are accepted. The answer is the plain defaults, not the stored
    // settings with the text merged over them.
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.value, Json(defaults()));
}

}  // namespace
}  // namespace corvessa::commands::config::settings
