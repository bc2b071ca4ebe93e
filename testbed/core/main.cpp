// The stand-in proxy core. Launched as the real one is: mihomo -d <dir> -f <file>.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "config.h"
#include "connections.h"
#include "controller.h"
#include "core_state.h"
#include "log.h"
#include "mixed_listener.h"

namespace fs = std::filesystem;
using namespace corvessa::testbed::core;

namespace {

#if defined(__x86_64__)
// Architecture names as Go spells them, for the version line.
constexpr const char* kArch = "amd64";
#elif defined(__aarch64__)
constexpr const char* kArch = "arm64";
#else
constexpr const char* kArch = "unknown";
#endif

// Ends the process without running static destructors, which other threads might still depend on.
// The message is already flushed by log_fatal().
[[noreturn]] void fatal(const std::string& message, int code = 1) {
    log_fatal(message);
    std::_Exit(code);
}

// The fault switches of the environment win over those of the configuration file.
void env_faults(Faults& f) {
    // Yields a number only when the whole text is one: "250" gives 250, while "250ms" stops at the
    // m and is ignored. An unset, empty or malformed variable leaves the configured value in
    // place.
    auto number = [](const char* name) -> std::optional<long> {
        const char* v = std::getenv(name);
        if (v == nullptr || *v == '\0') return std::nullopt;
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        if (*end != '\0') return std::nullopt;
        return n;
    };
    // Zero counts as set, so it scripts an exit with status 0.
    if (auto n = number("MIHOMO_STANDIN_EXIT_CODE")) f.exit_code = static_cast<int>(*n);
    if (auto n = number("MIHOMO_STANDIN_CONTROLLER_DELAY_MS"))
        f.controller_delay_ms = static_cast<std::uint32_t>(*n);
    if (auto n = number("MIHOMO_STANDIN_REPLY_DELAY_MS")) f.reply_delay_ms = static_cast<std::uint32_t>(*n);
    if (auto n = number("MIHOMO_STANDIN_CRASH_AFTER_MS")) f.crash_after_ms = static_cast<std::uint32_t>(*n);
}

// An empty dir or file means that the default location is used.
struct Args {
    std::string dir;
    std::string file;
    bool version = false;
};

// Accepts the flag forms of Go programs: "-d x", "-d=x" and the same with two dashes. For
// "--d=/tmp/x" one dash is dropped, then the text splits at the first "=" into "-d" and "/tmp/x".
// A repeated flag overwrites the earlier value.
Args parse_args(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool has_value = false;
        if (arg.rfind("--", 0) == 0) arg = arg.substr(1);
        if (const auto eq = arg.find('='); eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_value = true;
        }
        if (arg == "-v") {
            a.version = true;
        } else if (arg == "-d" || arg == "-f") {
            if (!has_value) {
                if (i + 1 >= argc) {
                    std::fprintf(stderr, "flag needs an argument: %s\n", arg.c_str());
                    // Status 2 is what Go's flag package uses for a usage error.
                    std::exit(2);
                }
                // Advancing i consumes the value, so the loop does not read it as a flag.
                value = argv[++i];
            }
            (arg == "-d" ? a.dir : a.file) = value;
        } else {
            std::fprintf(stderr, "flag provided but not defined: %s\n", arg.c_str());
            std::exit(2);
        }
    }
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    const Args args = parse_args(argc, argv);
    if (args.version) {
        std::printf("Mihomo Meta %s linux %s with stand-in testbed\n", kVersion, kArch);
        return 0;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // The mask must be set before the first thread starts, since a thread copies it at creation. A
    // stop signal that arrives during startup stays pending until sigwait() at the end takes it.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // inherited by every thread below

    fs::path home;
    if (!args.dir.empty()) {
        home = fs::absolute(args.dir);
    } else {
        const char* h = std::getenv("HOME");
        home = fs::path(h != nullptr ? h : "/") / ".config" / "mihomo";
    }
    const fs::path config_path = args.file.empty() ? home / "config.yaml" : fs::absolute(args.file);

    std::error_code ec;
    // An existing directory is no error, so this also serves a normal restart.
    fs::create_directories(home, ec);
    if (ec) fatal(fmt::format("Initial configuration directory error: {}", ec.message()));
    if (!fs::exists(config_path)) {
        log_line(LogLevel::Info, "Can't find config, create a initial config file");
        std::ofstream out(config_path);
        out << "mixed-port: 7890\n";
        if (!out)
            fatal(
                fmt::format("Initial configuration directory error: can't create {}", config_path.string()));
    }
    log_line(LogLevel::Info, "Start initial configuration in progress");

    std::ifstream in(config_path, std::ios::binary);
    std::stringstream text;
    // A file that cannot be opened leaves the text empty and ends in the same fatal message as an
    // empty one.
    text << in.rdbuf();
    if (text.str().empty())
        fatal(fmt::format("Parse config error: configuration file {} is empty", config_path.string()));
    ParseOutcome parsed = parse_config(text.str(), home);
    if (!parsed.config) fatal(fmt::format("Parse config error: {}", parsed.error));
    CoreConfig config = std::move(*parsed.config);
    // The environment must be applied before the copy below is made, because the later steps read
    // that copy.
    env_faults(config.faults);
    const Faults faults = config.faults;
    // A scripted exit happens after parsing, so a broken configuration is still reported as a
    // parse error, and before any port is opened.
    if (faults.exit_code)
        fatal(fmt::format("stand-in core: scripted exit with code {}", *faults.exit_code), *faults.exit_code);

    // Process-wide on purpose: connection threads are detached and may outlive main's scope.
    static CoreState state;
    // The table and state must be constructed before inbounds, which keeps references to both.
    static ConnectionTable table;
    static Inbounds inbounds(state, table);
    // Rules and proxies are loaded before the listeners open, so the first connection can already
    // be routed.
    state.apply(config, true);
    inbounds.apply(config.port, config.socks_port, config.mixed_port);
    if (config.tun.is_object() && config.tun.value("enable", false))
        log_line(LogLevel::Error, "Start TUN listening error: the stand-in core creates no TUN device");

    // Static because the detached thread below uses the pointer without capturing it.
    static std::unique_ptr<Controller> controller;
    std::thread controller_thread;
    if (!config.external_controller.empty()) {
        controller = std::make_unique<Controller>(
            state, table, inbounds,
            ControllerOptions{config.secret, config_path, home, faults.reply_delay_ms});
        // The address and delay are captured by value, as the thread runs independently of main's
        // locals. Sleeping in the thread delays only the controller: the proxy ports and the
        // health checks go ahead meanwhile.
        controller_thread =
            std::thread([address = config.external_controller, delay = faults.controller_delay_ms] {
                if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                std::string bound, error;
                if (controller->listen(address, &bound, &error))
                    log_line(LogLevel::Info, fmt::format("RESTful API listening at: {}", bound));
                else
                    log_line(LogLevel::Error, fmt::format("External controller listen error: {}", error));
            });
        controller_thread.detach();
    }
    state.run_health_checks();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    log_line(LogLevel::Info, fmt::format("Initial configuration complete, total time: {}ms", took.count()));

    // The timer starts after the health checks, so the delay counts from the end of startup, not
    // from launch.
    if (faults.crash_after_ms) {
        std::thread([ms = *faults.crash_after_ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            std::fputs("panic: stand-in core: scripted crash\n", stderr);
            std::fflush(stderr);
            std::_Exit(2);  // the exit status of a Go panic
        }).detach();
    }

    int sig = 0;
    // Sleeps until SIGINT or SIGTERM arrives; the work goes on in the other threads.
    sigwait(&stop_signals, &sig);
    std::fflush(stdout);
    // Skips static destructors, since detached session threads may still be using the state and
    // the table.
    std::_Exit(0);
}
