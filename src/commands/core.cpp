/*
 * Starts, stops, restarts and queries the Mihomo core process and prepares its configuration. A
 * start finds the binary, settles on a configuration file, points the controller client at the
 * address in it, launches the process through CORE_MANAGER, and last marks the app connected and
 * sends a status event. Concurrent starts share one run through g_start_under_way. The version,
 * reload and fastest-node commands use the same manager, so they reach whatever controller was set
 * last. get_config_content launches nothing: it returns an adjusted configuration text and
 * re-points the client and both event emitters.
 */
#include "commands/core.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "commands/config/runtime.h"
#include "config/mihomo.h"
#include "config/settings.h"
#include "events/status.h"
#include "events/traffic.h"
#include "platform/app_handle.h"
#include "state/app_state.h"
#include "state/controller_secret.h"
#include "utils/file.h"
#include "utils/logger.h"
#include "utils/resource.h"
#include "utils/utf8.h"

namespace corvessa::commands::core {

namespace fs = std::filesystem;
using corvessa::core::manager::CORE_MANAGER;
using utils::yaml::Node;

namespace {

using utils::file::quoted;

using utils::file::path_exists;

// A failure passed on to the front end: a new 3003 carrying the display text of the one below.
AppError wrapped(const AppError& e) {
    return AppError::internal(e.display());
}
std::string wrapped_text(const AppError& e) {
    return wrapped(e).to_json_string();
}

// Points the manager at the controller a configuration file names, with the secret written
// there: without it every request to a core that has one is refused. The live-event pollers
// follow the manager's controller unless a configuration call gave them an address of their own.
void point_clients_at(const fs::path& config) {
    const std::uint16_t port = read_controller_port_from_config(config);
    CLOG_INFO("Using controller port from config: {}", port);
    std::string url = fmt::format("http://127.0.0.1:{}", port);
    auto secret = read_controller_secret_from_config(config);
    CORE_MANAGER().set_api_config(url, secret);
    CORE_MANAGER().set_config_path(config);
}

// The last steps of a successful start or restart.
CoreStatus announce_connected(platform::AppHandle& app, state::AppState& state, bool log_lines) {
    // The flag is set before the event goes out, so a listener that reads the state on the event
    // finds it current. The event carries what the manager reports, not an assumed true.
    state.is_connected.set(true);
    if (log_lines) CLOG_INFO("App state updated: connected = true");
    CoreStatus s = CORE_MANAGER().get_status();
    if (log_lines) CLOG_INFO("Core status: {}", s.debug());
    events::status::STATUS_EMITTER().emit_core_status(app, s.running);
    if (log_lines) CLOG_INFO("Emitted core status change event");
    return s;
}

// Takes one of two routes. With sub.yaml in the data directory, the runtime configuration is
// generated anew at each start; without it, the existing file is used, or a default one is written
// first. Each early return leaves is_connected untouched and sends no event, since both happen
// only in announce_connected.
TextResult<CoreStatus> start_core_once(platform::AppHandle& app, state::AppState& state) {
    CLOG_INFO("=== Starting Mihomo core ===");
    auto& manager = CORE_MANAGER();
    CLOG_INFO("Looking for Mihomo binary...");
    auto binary = get_mihomo_binary_path();
    if (!binary.ok()) {
        CLOG_ERROR("Failed to find Mihomo binary: {}", binary.error().display());
        return wrapped_text(binary.error());
    }
    CLOG_INFO("Found Mihomo binary at: {}", quoted(*binary));

    CLOG_INFO("Getting config path...");
    auto config = get_mihomo_config_path();
    if (!config.ok()) {
        CLOG_ERROR("Failed to get config path: {}", config.error().display());
        return wrapped_text(config.error());
    }
    CLOG_INFO("Config path: {}", quoted(*config));

    if (config->has_parent_path()) {
        CLOG_INFO("Creating config directory: {}", quoted(config->parent_path()));
        std::error_code ec;
        // A directory that already exists is no error here, so repeated starts pass through; the
        // error_code form reports a failure without throwing.
        fs::create_directories(config->parent_path(), ec);
        if (ec) {
            const std::string text = AppError::from_io(ec).text();
            CLOG_ERROR("Failed to create config directory: {}", text);
            return AppError::internal(fmt::format("Failed to create config directory: {}", text))
                .to_json_string();
        }
    }

    CLOG_INFO("Ensuring geodata exists in data directory...");
    // Missing geodata does not stop the start: the failure is logged and the launch goes on.
    if (auto st = utils::resource::ensure_geodata_for_core(); !st.ok())
        CLOG_WARN("Failed to copy geodata (non-fatal): {}", st.error().display());

    auto data_dir = corvessa::config::settings::get_data_dir();
    if (!data_dir.ok()) return wrapped_text(data_dir.error());

    if (path_exists(*data_dir / "sub.yaml")) {
        CLOG_INFO("Generating runtime config from subscription...");
        // The generator returns an error text or nothing, so a value here means failure. Its text
        // is returned as it stands, without the wrapping used for the other errors.
        if (auto err = config::runtime::generate_runtime_config()) {
            CLOG_ERROR("Failed to generate runtime config: {}", *err);
            return *err;
        }
        // Asked again because the path taken above predates the generation; the client and the
        // process must both get the file that is current now.
        auto runtime = get_mihomo_config_path();
        if (!runtime.ok()) return wrapped_text(runtime.error());
        CLOG_INFO("Using runtime config: {}", quoted(*runtime));
        // Has to come before the launch: the wait for readiness during the start goes through this
        // client, so an old address or secret would make it run out.
        point_clients_at(*runtime);
        CLOG_INFO("Starting Mihomo process...");
        if (auto st = manager.start(*runtime); !st.ok()) {
            CLOG_ERROR("Failed to start Mihomo process: {}", st.error().display());
            return wrapped_text(st.error());
        }
        CLOG_INFO("Mihomo process started successfully");
        return announce_connected(app, state, false);
    }

    if (!path_exists(*config)) {
        CLOG_INFO("Config file not found, generating default config...");
        const auto defaults = corvessa::config::settings::UserSettings::defaults();
        auto generated =
            corvessa::config::mihomo::MihomoConfigGenerator::generate_from_settings_with_dns_override(
                defaults);
        // The default configuration's controller is guarded by the same secret as the runtime one.
        auto secret = corvessa::state::controller_secret::controller_secret();
        if (!secret.ok()) {
            CLOG_ERROR("Failed to save default config: {}", secret.error().display());
            return wrapped_text(secret.error());
        }
        // The secret goes in before the save, since point_clients_at reads it back from the saved
        // file below.
        generated.secret = std::move(*secret);
        if (auto st = corvessa::config::mihomo::MihomoConfigGenerator::save(generated, *config); !st.ok()) {
            CLOG_ERROR("Failed to save default config: {}", st.error().display());
            return wrapped_text(st.error());
        }
        CLOG_INFO("Default config generated successfully");
    } else {
        CLOG_INFO("Config file exists: {}", quoted(*config));
    }
    point_clients_at(*config);
    CLOG_INFO("Starting Mihomo process...");
    if (auto st = manager.start(*config); !st.ok()) {
        CLOG_ERROR("Failed to start Mihomo process: {}", st.error().display());
        return wrapped_text(st.error());
    }
    CLOG_INFO("Mihomo process started successfully");
    CoreStatus s = announce_connected(app, state, true);
    CLOG_INFO("=== Mihomo core started successfully ===");
    return s;
}

// One start at a time: a start that finds another under way waits for it and answers with its
// result. Run side by side, the later one would take the ports of the core being launched for
// busy, write other ports into runtime.yaml, point the controller client away from the core
// still starting (whose readiness wait then runs out) and finally kill that core for its own.
struct StartFlight {
    // Guards result; cv signals that it has been set, and an empty result means the start is still
    // running. Each waiter holds its own shared_ptr, so the flight lives until the last of them
    // has its copy.
    std::mutex mu;
    std::condition_variable cv;
    std::optional<TextResult<CoreStatus>> result;
};
// Guards the pointer below, which is null when no start is under way. It is held just long enough
// to join or clear a flight, never during the launch itself.
std::mutex g_start_mu;
std::shared_ptr<StartFlight> g_start_under_way;

}  // namespace

TextResult<CoreStatus> start_core(platform::AppHandle& app, state::AppState& state) {
    std::shared_ptr<StartFlight> flight;
    bool leads = false;
    {
        // Checking and creating happen under one lock, so of several callers arriving together
        // exactly one finds the pointer null and leads; the others copy the same flight.
        std::lock_guard l(g_start_mu);
        if (!g_start_under_way) {
            g_start_under_way = std::make_shared<StartFlight>();
            leads = true;
        }
        flight = g_start_under_way;
    }
    if (!leads) {
        CLOG_INFO("A core start is under way, waiting for its result...");
        std::unique_lock l(flight->mu);
        // The predicate is tested before sleeping, so a result published before this point is not
        // missed. The answer is copied while the lock is still held.
        flight->cv.wait(l, [&] { return flight->result.has_value(); });
        return *flight->result;
    }
    // The waiting starts get an answer whatever happens to this one.
    auto publish = [&](const TextResult<CoreStatus>& result) {
        {
            // The flight is cleared before the result is set, so a start arriving from here on
            // leads a new run instead of receiving a finished one. The two mutexes are taken one
            // after the other, never nested, so no lock order has to be kept.
            std::lock_guard l(g_start_mu);
            g_start_under_way.reset();
        }
        {
            std::lock_guard l(flight->mu);
            flight->result = result;
        }
        flight->cv.notify_all();
    };
    try {
        TextResult<CoreStatus> result = start_core_once(app, state);
        publish(result);
        return result;
    } catch (const std::exception& e) {
        // Waiters receive the exception as an Internal error text, while the leading caller gets
        // the exception itself.
        publish(AppError::internal(e.what()).to_json_string());
        throw;
    }
}

// Without an argument the limit is 5000 ms. It is tested after a failed attempt, so even a timeout
// of 0 makes one. With 500 ms and instant checks the attempts fall at 0, 200, 400 and 600 ms, and
// the fourth gives up; the time a check takes counts too.
bool wait_api_ready(std::optional<std::uint64_t> timeout_ms) {
    const auto budget = std::chrono::milliseconds(timeout_ms.value_or(5000));
    const auto started = std::chrono::steady_clock::now();
    std::uint32_t attempts = 0;
    for (;;) {
        ++attempts;
        if (CORE_MANAGER().api().health_check().ok()) {
            CLOG_INFO("Mihomo API ready after {} attempts", attempts);
            return true;
        }
        if (std::chrono::steady_clock::now() - started < budget) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        CLOG_WARN("Mihomo API not ready after {} attempts", attempts);
        return false;
    }
}

CoreStatus get_core_status() {
    return CORE_MANAGER().get_status();
}

// The version comes with the health check, so any failure of that request, not only a stopped
// core, yields no version.
std::optional<std::string> get_core_version() {
    auto v = CORE_MANAGER().api().health_check();
    if (!v.ok()) return std::nullopt;
    return v->version;
}

bool check_core_alive() {
    return CORE_MANAGER().is_alive();
}

Status reload_config(bool force) {
    CLOG_INFO("{}", force ? "Force reloading Mihomo config..." : "Reloading Mihomo config...");
    auto api = CORE_MANAGER().api();
    auto path = get_mihomo_config_path();
    if (!path.ok()) return wrapped(path.error());
    std::string text = path->string();
    // The path travels as text; one that is not valid UTF-8 is replaced by an empty text rather
    // than sent with broken bytes.
    if (!corvessa::utils::utf8::is_valid(text)) text.clear();
    if (auto st = api.reload_config(text, force); !st.ok()) return wrapped(st.error());
    CLOG_INFO("{}", force ? "Mihomo config force reloaded" : "Mihomo config reloaded");
    return {};
}

Result<CoreStatus> restart_core(platform::AppHandle& app, state::AppState& state) {
    CLOG_INFO("=== Restarting Mihomo core ===");
    auto binary = get_mihomo_binary_path();
    if (!binary.ok()) {
        CLOG_ERROR("Failed to find Mihomo binary: {}", binary.error().display());
        return wrapped(binary.error());
    }
    auto config = get_mihomo_config_path();
    if (!config.ok()) {
        CLOG_ERROR("Failed to get config path: {}", config.error().display());
        return wrapped(config.error());
    }
    CLOG_INFO("Restarting Mihomo process...");
    if (auto st = CORE_MANAGER().restart(*config); !st.ok()) {
        CLOG_ERROR("Failed to restart Mihomo process: {}", st.error().display());
        return wrapped(st.error());
    }
    CoreStatus s = announce_connected(app, state, true);
    CLOG_INFO("=== Mihomo core restarted ===");
    return s;
}

Result<CoreStatus> stop_core(platform::AppHandle& app, state::AppState& state) {
    CLOG_INFO("=== Stopping Mihomo core ===");
    CLOG_INFO("Stopping Mihomo process...");
    if (auto st = CORE_MANAGER().stop(); !st.ok()) {
        CLOG_ERROR("Failed to stop Mihomo process: {}", st.error().display());
        return wrapped(st.error());
    }
    CLOG_INFO("Mihomo process stopped successfully");
    // Reached only after a successful stop; a failed one returns above with the flag unchanged and
    // no event sent.
    state.is_connected.set(false);
    CLOG_INFO("App state updated: connected = false");
    CoreStatus s = CORE_MANAGER().get_status();
    CLOG_INFO("Core status: {}", s.debug());
    events::status::STATUS_EMITTER().emit_core_status(app, s.running);
    CLOG_INFO("Emitted core status change event");
    CLOG_INFO("=== Mihomo core stopped ===");
    return s;
}

Result<bool> restart_core_after_crash(std::uint32_t limit, const std::function<void()>& on_crash) {
    auto binary = get_mihomo_binary_path();
    // Carries a binary error over into config, so the one test below covers both lookups, and the
    // configuration path is not looked up when the binary is missing.
    auto config = binary.ok() ? get_mihomo_config_path() : Result<fs::path>(binary.error());
    if (!config.ok()) {
        // Without its files the manager cannot be asked; a core stopped on purpose is still no crash.
        if (CORE_MANAGER().running_mode() == corvessa::core::manager::RunningMode::NotRunning) return false;
        if (on_crash) on_crash();
        return std::move(config).error();
    }
    return CORE_MANAGER().restart_after_crash(*config, limit, on_crash);
}

void to_json(Json& j, const FastestNode& n) {
    j = Json::object();
    j["name"] = n.name;
    j["delay"] = n.delay ? Json(*n.delay) : Json(nullptr);
    j["group"] = n.group;
}

// Takes the first auto-testing group in map order that has a current member, and does not compare
// delays between groups. Types are compared in lower case, so "URLTest" and "url-test" both count.
std::optional<FastestNode> fastest_node_of(const corvessa::core::api::ProxyMap& proxies) {
    for (const auto& [key, info] : proxies) {
        std::string type = info.type;
        for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if ((type != "url-test" && type != "urltest") || !info.now) continue;
        FastestNode out;
        out.name = *info.now;
        out.group = key;
        // The delay is the last entry in the member's own history; when the member has no entry in
        // the map, the group's history stands in. An empty history leaves delay unset, which is
        // sent as null.
        const auto member = proxies.find(*info.now);
        const auto& history = member != proxies.end() ? member->second.history : info.history;
        if (!history.empty()) out.delay = history.back().delay;
        return out;
    }
    return std::nullopt;
}

Result<std::optional<FastestNode>> get_fastest_node() {
    // A stopped core and a core without such a group both give an empty optional, which the row
    // sends as null; only a failed request is an error.
    if (!CORE_MANAGER().get_status().running) return std::optional<FastestNode>();
    auto proxies = CORE_MANAGER().api().get_proxies();
    if (!proxies.ok()) return wrapped(proxies.error());
    return fastest_node_of(*proxies);
}

std::pair<std::string, std::optional<std::string>> sync_api_config_from_yaml(const Node& doc) {
    std::string url = "http://127.0.0.1:9090";
    std::optional<std::string> secret;
    if (!doc.is_mapping()) return {url, secret};
    auto trim = [](std::string s) {
        const char* ws = " \t\r\n\v\f";
        const auto b = s.find_first_not_of(ws);
        if (b == std::string::npos) return std::string();
        return s.substr(b, s.find_last_not_of(ws) - b + 1);
    };
    if (const Node* ctl = doc.find("external-controller")) {
        if (auto text = ctl->as_string()) {
            const std::string t = trim(*text);
            if (t.empty()) {
            } else if (t.rfind("http://", 0) == 0 || t.rfind("https://", 0) == 0) {
                url = t;
            } else {
                const std::string s = t.front() == ':' ? "127.0.0.1" + t : t;
                const auto colon = s.rfind(':');
                if (colon == std::string::npos) {
                    url = "http://" + s;
                } else {
                    std::string host = s.substr(0, colon);
                    // An address that stands for all interfaces is meant for listening, not for
                    // connecting, so loopback is used instead.
                    if (host.empty() || host == "::" || host == "0.0.0.0") host = "127.0.0.1";
                    url = fmt::format("http://{}:{}", host, s.substr(colon + 1));
                }
            }
        }
    }
    if (const Node* sec = doc.find("secret")) {
        // A blank text counts as no secret, but a real one is used untrimmed, so spaces around it
        // still matter.
        if (auto text = sec->as_string(); text && !trim(*text).empty()) secret = *text;
    }
    return {url, secret};
}

// Works on a parsed copy in memory; the file itself is not rewritten. A missing controller entry
// is filled in before sync_api_config_from_yaml reads doc, so the returned text and the client
// name the same address.
ConfigContent get_config_content() {
    auto failed = [](std::string text) { return ConfigContent{false, std::move(text)}; };
    CLOG_INFO("Getting config content for Android VPN...");
    auto path = get_mihomo_config_path();
    if (!path.ok()) return failed(wrapped_text(path.error()));
    CLOG_INFO("Config path: {}", quoted(*path));
    if (!path_exists(*path)) return failed("Config file not found");
    auto bytes = corvessa::utils::file::read_whole(*path);
    if (const int* err = std::get_if<int>(&bytes))
        return failed(
            AppError::internal(fmt::format("Failed to read config: {}", AppError::from_errno(*err).text()))
                .to_json_string());
    auto parsed = utils::yaml::parse(std::get<std::string>(bytes));
    if (!parsed.ok())
        return failed(AppError::internal(fmt::format("Failed to parse config: {}", parsed.error().text()))
                          .to_json_string());
    Node doc = std::move(*parsed);
    if (doc.is_mapping()) {
        if (doc.find("external-controller") == nullptr)
            doc.set("external-controller", Node::string("127.0.0.1:9090"));
        Node* dns = doc.find("dns");
        if (dns != nullptr && dns->is_mapping()) {
            bool keep = false;
            if (const Node* listen = dns->find("listen")) {
                if (auto text = listen->as_string()) {
                    const auto colon = text->rfind(':');
                    if (colon != std::string::npos) {
                        std::string_view part = std::string_view(*text).substr(colon + 1);
                        if (!part.empty() && part.front() == '+') part.remove_prefix(1);
                        std::uint32_t v = 0;
                        // Five digits at most keep v at or below 99999, so it cannot overflow
                        // before the range test.
                        bool digits = !part.empty() && part.size() <= 5;
                        for (char c : part) {
                            digits = digits && c >= '0' && c <= '9';
                            if (digits) v = v * 10 + static_cast<std::uint32_t>(c - '0');
                        }
                        keep = digits && v >= 1024 && v <= 65535;
                    }
                }
            }
            if (!keep) dns->set("listen", Node::string("0.0.0.0:1053"));
            dns->set("enable", Node::boolean(true));
        } else {
            namespace mh = corvessa::config::mihomo;
            auto list = [](const std::vector<std::string>& items) {
                Node n = Node::sequence();
                for (const auto& s : items) n.push_back(Node::string(s));
                return n;
            };
            Node d = Node::mapping();
            d.set("enable", Node::boolean(true));
            d.set("listen", Node::string("0.0.0.0:1053"));
            d.set("enhanced-mode", Node::string("fake-ip"));
            d.set("fake-ip-range", Node::string("198.18.0.1/16"));
            d.set("default-nameserver", list(mh::default_nameservers()));
            d.set("nameserver", list(mh::doh_nameservers()));
            d.set("fake-ip-filter", list(mh::fake_ip_filter()));
            d.set("fallback", list(mh::fallback_nameservers()));
            Node f = Node::mapping();
            f.set("geoip", Node::boolean(true));
            f.set("geoip-code", Node::string("CN"));
            f.set("ipcidr", list(mh::fallback_filter_ipcidr()));
            f.set("domain", list(mh::fallback_filter_domains()));
            d.set("fallback-filter", std::move(f));
            doc.set("dns", std::move(d));
        }
    }
    // The client and both emitters get what doc now says, so they agree with the text handed back.
    auto [url, secret] = sync_api_config_from_yaml(doc);
    CORE_MANAGER().set_api_config(url, secret);
    events::traffic::TRAFFIC_EMITTER().update_config(url, secret, 1000);
    events::status::STATUS_EMITTER().update_config(url, secret, 1000);
    auto text = utils::yaml::emit(doc);
    if (!text.ok())
        return failed(AppError::internal(fmt::format("Failed to serialize config: {}", text.error().text()))
                          .to_json_string());
    CLOG_INFO("Config content loaded and DNS applied, size: {} bytes", text->size());
    return ConfigContent{true, std::move(*text)};
}

namespace {
template <class T>
Reply from_text(TextResult<T>&& r) {
    if (r.index() == 1) return Reply::reject(Json(std::get<1>(std::move(r))));
    return Reply::resolve(Json(std::get<0>(std::move(r))));
}
Reply optional_json(const std::optional<std::string>& v) {
    return Reply::resolve(v ? Json(*v) : Json(nullptr));
}
}  // namespace

std::vector<CommandRow> rows() {
    return {
        {"start_core", Mode::Task, [](Call& c) { return from_text(start_core(c.app, c.state)); }},
        {"stop_core", Mode::Task, [](Call& c) { return respond(stop_core(c.app, c.state)); }},
        {"restart_core", Mode::Task, [](Call& c) { return respond(restart_core(c.app, c.state)); }},
        {"get_core_status", Mode::Task, [](Call&) { return Reply::resolve(Json(get_core_status())); }},
        {"check_core_alive", Mode::Task, [](Call&) { return Reply::resolve(Json(check_core_alive())); }},
        {"get_core_version", Mode::Task, [](Call&) { return optional_json(get_core_version()); }},
        {"wait_api_ready", Mode::Task,
         [](Call& c) { return Reply::resolve(Json(wait_api_ready(c.args.opt_u64("timeoutMs")))); }},
        {"reload_config", Mode::Task, [](Call&) { return respond(reload_config(false)); }},
        {"force_reload_config", Mode::Task, [](Call&) { return respond(reload_config(true)); }},
        {"get_fastest_node", Mode::Task,
         [](Call&) {
             // The result is unpacked twice: first the error, sent as its JSON text, then the
             // inner optional, sent as the node or null.
             auto r = get_fastest_node();
             if (!r.ok()) return Reply::reject(Json(r.error().to_json_string()));
             return Reply::resolve(*r ? Json(**r) : Json(nullptr));
         }},
        {"get_config_content", Mode::Task,
         [](Call&) {
             auto c = get_config_content();
             return c.ok ? Reply::resolve(Json(std::move(c.text))) : Reply::reject(Json(std::move(c.text)));
         }},
    };
}

}  // namespace corvessa::commands::core
