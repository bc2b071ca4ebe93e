// The autostart entry in a temporary XDG configuration directory, read back as written and as the
// desktop's own desktop-entry parser (GIO) reads it; the autostart and service commands.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "commands/system/service.h"
#include "state/app_state.h"
#include "system/autostart.h"
#include "unit/core/core_test_support.h"

namespace corvessa::system_test {
namespace {

namespace fs = std::filesystem;
namespace autostart = corvessa::system::autostart::linux;
namespace service = corvessa::commands::system::service;
using namespace corvessa::commands;
using core_test::read_text;
using core_test::RecordingApp;
using core_test::ScopedEnv;
using core_test::write_text;

// The text is compared byte for byte, so order and final newline count. The caller passes the Exec
// value already quoted and escaped, as it should stand in the file.
std::string expected_entry(const std::string& exec) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Valdorin\n"
           "Comment=Valdorin VPN Client\n"
           "Exec=" +
           exec +
           "\n"
           "Icon=valdorin\n"
           "Terminal=false\n"
           "Categories=Network;\n"
           "StartupNotify=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

// A program file at the path (GIO accepts an entry only when its Exec program exists).
void make_program(const fs::path& exe) {
    // The script is never run; the file only has to exist and be executable.
    write_text(exe, "#!/bin/sh\n");
    fs::permissions(exe, fs::perms::owner_all);
}

// The program path as the desktop reads it from the Exec line: GIO's key-file unescaping, then
// its shell-style argument split. (GIO also refuses the entry when that program does not exist.)
std::string gio_executable(const fs::path& entry) {
    // The deleter is not called for a null pointer, so an entry GIO refuses needs no special
    // cleanup.
    std::unique_ptr<GDesktopAppInfo, decltype(&g_object_unref)> info(
        g_desktop_app_info_new_from_filename(entry.c_str()), g_object_unref);
    if (!info) return "<unreadable entry>";
    // This string belongs to the info object and must not be freed, unlike argv, which g_strfreev
    // releases once the program name has been copied out.
    const char* line = g_app_info_get_commandline(G_APP_INFO(info.get()));
    gchar** argv = nullptr;
    if (line == nullptr || !g_shell_parse_argv(line, nullptr, &argv, nullptr)) return "<unparsable Exec>";
    std::string program = argv[0];
    // Exactly one argument is accepted, so a path that was split at a space is reported and not
    // taken for a shorter program name. The bracketed results can never equal a path, and they
    // show in the failure message which step went wrong.
    const bool minimized = argv[1] != nullptr && std::string(argv[1]) == "--minimized" && argv[2] == nullptr;
    g_strfreev(argv);
    return minimized ? program : "<unexpected arguments>";
}

class Autostart : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "corvessa-autostart-XXXXXX").string();
        // On success the buffer itself holds the finished name, which is why root is taken from
        // tmpl.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        env_.emplace_back(std::make_unique<ScopedEnv>("HOME", root.c_str()));
        env_.emplace_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (root / "config").c_str()));
    }
    void TearDown() override {
        // The tests replace the program path through a global override; nullopt removes it for
        // whatever runs next.
        autostart::set_executable_path_for_testing(std::nullopt);
        env_.clear();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path entry() const { return root / "config" / "autostart" / "valdorin.desktop"; }

    // Runs a row the way the dispatcher does; an argument error comes back as a rejection.
    Reply call(std::string_view name, const char* payload = "{}") {
        // The table is built on the first call and shared by all later ones; state and app belong
        // to the fixture, so each test starts with its own.
        static const auto table = service::rows();
        for (const auto& row : table) {
            if (row.name != name) continue;
            Args args(std::string(name), Json::parse(payload));
            Call c{name, args, state, app};
            try {
                return row.body(c);
            } catch (const ArgumentError& e) {
                // An argument error is passed on as plain text, whereas the failures read by
                // error_of carry JSON inside their string.
                return Reply::reject(Json(e.message));
            }
        }
        // A misspelt command name fails the test here, and the rejection lets the caller carry on
        // without a crash.
        ADD_FAILURE() << "no row " << name;
        return Reply::reject(Json("no row"));
    }
    // The rejected value is a string that itself contains JSON, so it is parsed a second time to
    // reach its code and message.
    static nlohmann::json error_of(const Reply& r) {
        EXPECT_FALSE(r.ok);
        return nlohmann::json::parse(r.value.get<std::string>());
    }

    fs::path root;
    state::AppState state;
    RecordingApp app;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// Two layers of escaping meet in the file. Inside quotes, Exec puts a backslash before a quote,
// backslash, dollar or backtick; the key-file format then doubles each backslash. So $HOME becomes
// \\$HOME, and a single backslash becomes two and then four. Semicolon and ampersand need only the
// quotes, a percent sign is doubled without any, and a tab becomes the key-file escape \t inside
// quotes.
TEST(AutostartExec, QuotesOnlyWhenTheFormatReservesACharacter) {
    struct Case {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/valdorin", "/usr/bin/valdorin"},
        {"/opt/My Apps/valdorin", "\"/opt/My Apps/valdorin\""},
        {"/opt/a\"b/valdorin", "\"/opt/a\\\\\"b/valdorin\""},
        {"/opt/a\\b/valdorin", "\"/opt/a\\\\\\\\b/valdorin\""},  // four backslashes in the file
        {"/opt/$HOME/valdorin", "\"/opt/\\\\$HOME/valdorin\""},
        {"/opt/a`b`/valdorin", "\"/opt/a\\\\`b\\\\`/valdorin\""},
        {"/opt/a;b&c/valdorin", "\"/opt/a;b&c/valdorin\""},
        {"/opt/100%/valdorin", "/opt/100%%/valdorin"},
        {"/opt/tab\there/valdorin", "\"/opt/tab\\there/valdorin\""},
    };
    for (const auto& c : cases) EXPECT_EQ(autostart::exec_argument(c.path), c.exec) << c.path;
}

TEST_F(Autostart, EnableWritesTheWholeEntryAndDisableRemovesIt) {
    // The space in the directory name forces the quoted form of Exec.
    const fs::path exe = root / "My Apps" / "valdorin";
    make_program(exe);
    autostart::set_executable_path_for_testing(exe);
    // The autostart directory does not exist yet, so enabling has to create it.
    ASSERT_FALSE(fs::exists(entry().parent_path()));

    ASSERT_TRUE(call("set_auto_launch", R"({"enabled":true})").ok);
    const std::string first = read_text(entry());
    EXPECT_EQ(first, expected_entry("\"" + exe.string() + "\" --minimized"));
    // The desktop reads the quoted path back as one program path.
    EXPECT_EQ(gio_executable(entry()), exe.string());
    auto got = call("get_auto_launch");
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.value, Json(true));

    // Enabling again rewrites the same entry whole; no temporary file stays behind.
    ASSERT_TRUE(call("set_auto_launch", R"({"enabled":true})").ok);
    EXPECT_EQ(read_text(entry()), first);
    std::size_t files = 0;
    // Counting the regular files catches a leftover under any name.
    for (const auto& e : fs::directory_iterator(entry().parent_path())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);

    ASSERT_TRUE(call("set_auto_launch", R"({"enabled":false})").ok);
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(call("get_auto_launch").value, Json(false));
    // Disabling with no entry still succeeds.
    auto again = call("set_auto_launch", R"({"enabled":false})");
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.value, Json(nullptr));
}

TEST_F(Autostart, TheDesktopReadsBackTheProgramPathWhateverItHolds) {
    // Plain paths are written unchanged; the others quoted and escaped.
    for (const char* dir : {"bin", "My Apps", "say \"hi\"", "cost $5", "back\\slash", "semi;colon & more",
                            "tick`s", "it's (new)"}) {
        const fs::path exe = root / dir / "valdorin";
        // The program must exist at every path tried, because GIO refuses an entry whose program
        // is missing, and that would look like an escaping error.
        make_program(exe);
        autostart::set_executable_path_for_testing(exe);
        ASSERT_TRUE(autostart::set_auto_start(true, true).ok()) << dir;
        EXPECT_EQ(gio_executable(entry()), exe.string()) << dir;
        // The unquoted form is expected only for "bin", and this relies on the temporary root
        // containing no reserved character either.
        if (std::string(dir) == "bin") {
            EXPECT_EQ(read_text(entry()), expected_entry(exe.string() + " --minimized"));
        }
    }
}

TEST_F(Autostart, AnyFileAtThePathCountsAsEnabled) {
    // An empty file is no valid desktop entry, yet it counts: the status depends on the file's
    // presence, not on its content.
    write_text(entry(), "");
    EXPECT_EQ(call("get_auto_launch").value, Json(true));
}

TEST_F(Autostart, WithoutAConfigDirectoryEnablingFailsAndStatusFallsBackToTheStateFlag) {
    // Both variables have to go, since either one is enough to find a configuration directory.
    ScopedEnv no_home("HOME", nullptr);
    ScopedEnv no_config("XDG_CONFIG_HOME", nullptr);
    auto path = autostart::get_desktop_path();
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error().text(), "Cannot find config directory");

    auto r = call("set_auto_launch", R"({"enabled":true})");
    EXPECT_EQ(error_of(r)["code"], "E3003");

    // The failed attempt left the state flag false. Changing only the flag then changes the
    // answer, which shows where the status comes from when there is no path to look at.
    EXPECT_EQ(call("get_auto_launch").value, Json(false));
    state.ui_defaults.write([](state::InterfaceDefaults& d) { d.auto_launch = true; });
    EXPECT_EQ(call("get_auto_launch").value, Json(true));
}

TEST_F(Autostart, UnwritableAutostartDirectoryIsAnError) {
    // A file where the directory should be.
    write_text(root / "config" / "autostart", "not a directory");
    auto st = autostart::set_auto_start(true, true);
    ASSERT_FALSE(st.ok());
    // rfind with position 0 can match only at the start, so this tests for a prefix; the system's
    // own reason follows it and may vary.
    EXPECT_EQ(st.error().text().rfind("Failed to create autostart dir: ", 0), 0u) << st.error().text();
}

TEST_F(Autostart, ArgumentIsRequired) {
    // The default payload {} has no "enabled". The message is plain text here, so it is searched
    // directly and not through error_of, and nothing may have been written.
    auto r = call("set_auto_launch");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.value.get<std::string>().find("enabled"), std::string::npos);
    EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(Autostart, ServiceModeIsRefusedAndReportedUnsupported) {
    for (const char* name : {"install_service", "uninstall_service", "start_service", "stop_service"}) {
        auto e = error_of(call(name));
        EXPECT_EQ(e["code"], "E3003") << name;
        EXPECT_NE(e["message"].get<std::string>().find("Service mode is only supported on Windows"),
                  std::string::npos)
            << name;
    }
    // Unlike the four actions, the status query succeeds and reports the missing support as data.
    // Comparing the dumped text fixes the key order too.
    auto status = call("get_service_status");
    ASSERT_TRUE(status.ok);
    EXPECT_EQ(status.value.dump(), R"({"installed":false,"running":false,"status":"NotSupported"})");
}

}  // namespace
}  // namespace corvessa::system_test
