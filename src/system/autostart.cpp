/*
 * Turns starting at login on or off by creating or deleting one desktop-entry file, whose
 * existence is the whole on/off state. Enabling makes the directory, finds the running executable,
 * escapes its path for the Exec key and writes the finished text in one step. Setting and querying
 * both get the file's location from the same function, so they agree on which file counts. The
 * only state kept in memory is an override of the executable path, guarded by a mutex.
 */
#include "system/autostart.h"

#include <cctype>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "constants.h"
#include "platform/app_handle.h"
#include "utils/file.h"
#include "utils/logger.h"
#include "utils/utf8.h"

namespace corvessa::system::autostart::linux {

namespace fs = std::filesystem;

namespace {

std::mutex g_exe_mu;
std::optional<fs::path> g_exe_override;

// std::tolower is undefined for negative values other than EOF, hence the cast to unsigned char
// for bytes above 0x7f.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

Result<fs::path> executable_path() {
    {
        // The lock covers only the copy of the override; it is released before the link is read.
        std::lock_guard l(g_exe_mu);
        if (g_exe_override) return *g_exe_override;
    }
    std::error_code ec;
    // The kernel keeps this link to the running binary, so the result depends neither on argv[0]
    // nor on the working directory.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return AppError::internal(
            fmt::format("Cannot get executable path: {}", AppError::from_io(ec).text()));
    return exe;
}

// Characters the desktop-entry format reserves inside Exec arguments.
bool reserved(char c) {
    switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '"':
        case '\'':
        case '\\':
        case '>':
        case '<':
        case '~':
        case '|':
        case '&':
        case ';':
        case '$':
        case '*':
        case '?':
        case '#':
        case '(':
        case ')':
        case '`':
            return true;
        default:
            // Where char is signed, the bytes of a UTF-8 sequence are negative. Without the cast
            // they would pass as control characters, and every non-ASCII path would be quoted.
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    }
}

}  // namespace

void set_executable_path_for_testing(std::optional<fs::path> exe) {
    std::lock_guard l(g_exe_mu);
    g_exe_override = std::move(exe);
}

// Two levels of escaping, one after the other. The path /opt/a$b is first quoted as "/opt/a\$b",
// and the second level then doubles the backslash, giving "/opt/a\\$b".
std::string exec_argument(std::string_view path) {
    bool quote = false;
    // Settled before any output, since the opening quote comes first and decides whether the
    // escapes below apply.
    for (char c : path) quote = quote || reserved(c);

    // Argument level: quoted form escapes ", `, $ and \ with a backslash; "%" is a field-code
    // introducer everywhere and must be doubled.
    std::string arg;
    if (quote) arg.push_back('"');
    for (char c : path) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) arg.push_back('\\');
        // Doubling does not depend on quoting, and "%" does not itself call for quotes: /opt/50%
        // becomes /opt/50%% without them.
        if (c == '%') arg.push_back('%');
        arg.push_back(c);
    }
    if (quote) arg.push_back('"');

    // String-value level, applied by readers before the quoting rules: backslashes and control
    // characters that would break the line.
    std::string out;
    out.reserve(arg.size());
    // Must run second, so that backslashes added above are doubled as well. One backslash in the
    // path ends up as four.
    for (char c : arg) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// `exec_value` goes in as it stands, so it must already be escaped. The name also serves as the
// icon name in lower case: "Demo" gives Icon=demo.
std::string desktop_entry_content(std::string_view display_name, std::string_view exec_value) {
    const std::string name(display_name);
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={0}\n"
        "Comment={0} VPN Client\n"
        "Exec={1}\n"
        "Icon={2}\n"
        "Terminal=false\n"
        "Categories=Network;\n"
        "StartupNotify=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        name, exec_value, lower(name));
}

// The file name follows the display name. If that name changes, an entry written under the earlier
// one is no longer found or removed here.
Result<fs::path> get_desktop_path() {
    auto config = platform::xdg_config_home();
    if (!config) return AppError::internal("Cannot find config directory");
    return *config / "autostart" / (lower(constants::display_name()) + ".desktop");
}

Status set_auto_start(bool enabled, bool start_minimized) {
    auto path = get_desktop_path();
    if (!path.ok()) return std::move(path).error();

    // Disabling does not look at `start_minimized` and succeeds when there is no entry, so it can
    // be repeated.
    if (!enabled) {
        std::error_code ec;
        if (utils::file::path_exists(*path)) fs::remove(*path, ec);  // a failure is ignored
        CLOG_INFO("Auto start disabled on Linux");
        return {};
    }

    std::error_code ec;
    // A directory that already exists is not an error, so enabling again simply replaces the
    // entry.
    fs::create_directories(path->parent_path(), ec);
    if (ec)
        return AppError::internal(
            fmt::format("Failed to create autostart dir: {}", AppError::from_io(ec).text()));

    auto exe = executable_path();
    if (!exe.ok()) return std::move(exe).error();

    std::string exec = exec_argument(utils::utf8::lossy(exe->native()));
    // Added after the escaping. Passed through exec_argument, the space would put path and flag
    // inside one pair of quotes, and they would be read as a single program name.
    if (start_minimized) exec += " --minimized";

    // Written whole: the desktop never reads a half-written entry at login.
    const std::string content = desktop_entry_content(constants::display_name(), exec);
    // The result is an errno value, with 0 for success.
    if (int err = utils::file::write_atomically(*path, content); err != 0)
        return AppError::internal(
            fmt::format("Failed to write desktop file: {}", AppError::from_errno(err).text()));
    CLOG_INFO("Auto start enabled on Linux");
    return {};
}

// Fails only when the path cannot be determined; a missing file is a plain false.
Result<bool> get_auto_start_status() {
    auto path = get_desktop_path();
    if (!path.ok()) return std::move(path).error();
    return utils::file::path_exists(*path);
}

}  // namespace corvessa::system::autostart::linux
