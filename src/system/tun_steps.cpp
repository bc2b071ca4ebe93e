#include "system/tun_steps.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <sstream>

#include <fmt/format.h>

#include "system/proxy_exec.h"
#include "utils/file.h"
#include "utils/logger.h"

namespace corvessa::system::tun {

namespace {

using proxy::exec::run_tool;
using proxy::exec::ToolRun;

constexpr int kCapNetAdmin = 12;
// None of the steps has a time limit of its own: an elevation dialog waits for the user.
constexpr auto kNoLimit = std::chrono::hours(24);

std::vector<std::string> with(std::vector<std::string> program, std::initializer_list<std::string> args) {
    program.insert(program.end(), args.begin(), args.end());
    return program;
}

ToolRun run_ip(const TunHooks& hooks, std::initializer_list<std::string> args) {
    return run_tool(with(hooks.ip, args), kNoLimit);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

template <class T>
std::optional<T> number(std::string_view s, int base) {
    s = trim(s);
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// The binary form of an IPv4 or IPv6 address text, for comparisons independent of spelling.
std::optional<std::string> address_bytes(const std::string& text, int* family = nullptr) {
    unsigned char buf[16];
    if (::inet_pton(AF_INET, text.c_str(), buf) == 1) {
        if (family) *family = AF_INET;
        return std::string(reinterpret_cast<char*>(buf), 4);
    }
    if (::inet_pton(AF_INET6, text.c_str(), buf) == 1) {
        if (family) *family = AF_INET6;
        return std::string(reinterpret_cast<char*>(buf), 16);
    }
    return std::nullopt;
}

bool device_exists(const TunHooks& hooks, const std::string& name) {
    return run_ip(hooks, {"link", "show", "dev", name}).succeeded();
}

}  // namespace

std::optional<ProcessPrivileges> parse_proc_status(std::string_view text) {
    std::optional<std::uint32_t> uid;
    std::optional<std::uint64_t> eff, bnd;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string_view key(line.data(), colon);
        std::string_view value = trim(std::string_view(line).substr(colon + 1));
        if (key == "Uid") {
            // Real, effective, saved, file-system: the real one comes first.
            auto end = value.find_first_of(" \t");
            uid = number<std::uint32_t>(value.substr(0, end), 10);
        } else if (key == "CapEff") {
            eff = number<std::uint64_t>(value, 16);
        } else if (key == "CapBnd") {
            bnd = number<std::uint64_t>(value, 16);
        }
    }
    if (!uid || !eff) return std::nullopt;
    return ProcessPrivileges{*uid, *eff, bnd.value_or(0)};
}

std::optional<ProcessPrivileges> read_own_privileges() {
    const auto read = utils::file::read_whole("/proc/self/status");
    const auto* text = std::get_if<std::string>(&read);
    if (text == nullptr) return std::nullopt;
    return parse_proc_status(*text);
}

bool can_manage_network(const ProcessPrivileges& p) {
    return p.real_uid == 0 || ((p.effective_caps >> kCapNetAdmin) & 1u) != 0;
}

bool valid_device_name(std::string_view name) {
    if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
    if (name.front() == '-') return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == ':' || std::isspace(u) || u < 0x21 || u >= 0x7f) return false;
    }
    return true;
}

std::optional<std::string> device_address(std::string_view address_with_prefix) {
    const auto slash = address_with_prefix.find('/');
    std::string addr(address_with_prefix.substr(0, slash));
    int family = 0;
    if (!address_bytes(addr, &family)) return std::nullopt;
    if (slash != std::string_view::npos) {
        auto prefix = address_with_prefix.substr(slash + 1);
        if (prefix.empty() || prefix.size() > 3) return std::nullopt;
        for (char c : prefix)
            if (c < '0' || c > '9') return std::nullopt;
        auto bits = number<unsigned>(prefix, 10);
        if (!bits || *bits > (family == AF_INET ? 32u : 128u)) return std::nullopt;
    }
    return addr;
}

std::string debug_duration(std::chrono::nanoseconds d) {
    std::uint64_t ns = d.count() < 0 ? 0 : static_cast<std::uint64_t>(d.count());
    std::uint64_t whole, frac, frac_digits;
    const char* unit;
    if (ns >= 1'000'000'000) {
        whole = ns / 1'000'000'000, frac = ns % 1'000'000'000, frac_digits = 9, unit = "s";
    } else if (ns >= 1'000'000) {
        whole = ns / 1'000'000, frac = ns % 1'000'000, frac_digits = 6, unit = "ms";
    } else if (ns >= 1'000) {
        whole = ns / 1'000, frac = ns % 1'000, frac_digits = 3, unit = "µs";
    } else {
        return fmt::format("{}ns", ns);
    }
    if (frac == 0) return fmt::format("{}{}", whole, unit);
    std::string digits = fmt::format("{:0{}}", frac, frac_digits);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    return fmt::format("{}.{}{}", whole, digits, unit);
}

bool teardown_too_slow(std::chrono::nanoseconds d) {
    return d > std::chrono::seconds(3);
}

bool check_net_admin_capability(const PrivilegeReader& reader) {
    auto p = reader ? reader() : std::nullopt;
    return p.has_value() && can_manage_network(*p);
}

Status request_elevation(const TunHooks& hooks) {
    if (run_tool(with(hooks.first_elevation, {"echo", "elevated"}), kNoLimit).succeeded()) return {};
    auto second = run_tool(with(hooks.second_elevation, {"echo", "elevated"}), kNoLimit);
    if (second.succeeded()) return {};
    if (!second.started)
        return AppError::permission_denied(fmt::format("Failed to request elevation: {}", second.err));
    return AppError::permission_denied("E2001: Permission denied");
}

Result<CreatedDevice> create_tun_device(const TunHooks& hooks, const std::string& name) {
    CreatedDevice out{name, true};
    auto create = run_ip(hooks, {"tuntap", "add", "mode", "tun", "dev", name});
    if (!create.started)
        return AppError::internal(fmt::format("Failed to create TUN device: {}", create.err));
    if (!create.succeeded()) {
        // Usually a device left by an earlier enable; anything else is a real failure.
        if (!device_exists(hooks, name)) {
            CLOG_ERROR("TUN device creation failed: {}", create.describe("ip"));
            return AppError::internal(fmt::format("Failed to create TUN device: {}", create.describe("ip")));
        }
        CLOG_WARN("TUN device creation returned non-zero, device may already exist");
        out.created_now = false;
    }
    auto up = run_ip(hooks, {"link", "set", name, "up"});
    if (!up.succeeded()) {
        CLOG_ERROR("Failed to bring up TUN device: {}", up.describe("ip"));
        if (out.created_now) destroy_tun_device(hooks, name);
        return AppError::internal(fmt::format("Failed to bring up TUN device: {}", up.describe("ip")));
    }
    return out;
}

bool address_listed(const std::string& ip_output, const std::string& address) {
    auto wanted = address_bytes(address);
    if (!wanted) return false;
    std::istringstream in(ip_output);
    std::string word, previous;
    while (in >> word) {
        if (previous == "inet" || previous == "inet6") {
            auto have = address_bytes(word.substr(0, word.find('/')));
            if (have && *have == *wanted) return true;
        }
        previous = word;
    }
    return false;
}

Status configure_routes(const TunHooks& hooks, const std::string& address, const std::string& name) {
    auto add = run_ip(hooks, {"addr", "add", address, "dev", name});
    if (add.succeeded()) return {};
    if (add.started) {
        // A second enable finds the address in place already.
        auto shown = run_ip(hooks, {"-o", "addr", "show", "dev", name});
        if (shown.succeeded() && address_listed(shown.out, address)) return {};
    }
    CLOG_ERROR("Failed to add address to TUN device: {}", add.describe("ip"));
    return AppError::internal(fmt::format("Failed to add address to TUN device: {}", add.describe("ip")));
}

void remove_routes(const TunHooks& hooks, const std::string& name) {
    auto flush = run_ip(hooks, {"addr", "flush", "dev", name});
    if (!flush.succeeded()) CLOG_WARN("Failed to flush TUN device addresses: {}", flush.describe("ip"));
}

void destroy_tun_device(const TunHooks& hooks, const std::string& name) {
    auto down = run_ip(hooks, {"link", "set", name, "down"});
    if (!down.succeeded()) CLOG_WARN("Failed to bring down TUN device: {}", down.describe("ip"));
    auto del = run_ip(hooks, {"tuntap", "del", "mode", "tun", "dev", name});
    if (!del.succeeded()) CLOG_WARN("Failed to delete TUN device: {}", del.describe("ip"));
}

}  // namespace corvessa::system::tun
