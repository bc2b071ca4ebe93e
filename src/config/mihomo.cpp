/*
 * Builds a startable core configuration from the user settings and writes it as YAML. The
 * generator picks free ports, fills a typed MihomoConfig with defaults, lays the DNS override file
 * over it and finally enforces what TUN needs from DNS; save then turns the model into YAML nodes
 * and writes the text atomically. Optional fields carry meaning throughout: an unset one produces
 * no key in the output. The override readers report problems by throwing a private exception,
 * which parse_dns_override turns into an ordinary error result.
 */
#include "config/mihomo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "config/settings.h"
#include "utils/file.h"
#include "utils/logger.h"

namespace corvessa::config::mihomo {

namespace fs = std::filesystem;
using utils::yaml::Node;

namespace {

using utils::file::quoted;

std::string io_text(int err) {
    return AppError::from_errno(err).text();
}

// --- strict reading of the override file ---
struct ReadFail {
    // Already includes the key and, where known, the line; parse_dns_override passes it on
    // unchanged as a config error.
    std::string message;
};

[[noreturn]] void fail(const Node& at, std::string message) {
    if (at.line() != 0) message += fmt::format(" at line {}", at.line());
    throw ReadFail{std::move(message)};
}

// The key serves only the error message. Mappings and sequences are refused before any conversion
// is tried.
std::string read_text(const Node& n, std::string_view key) {
    auto s = n.is_scalar() ? n.as_string() : std::nullopt;
    if (!s) fail(n, fmt::format("{}: invalid type, expected a string", key));
    return *s;
}
bool read_flag(const Node& n, std::string_view key) {
    auto b = n.is_scalar() ? n.as_bool() : std::nullopt;
    if (!b) fail(n, fmt::format("{}: invalid type, expected a boolean", key));
    return *b;
}
// Stops at the first bad item; the message then names the list's key but gives the item's own
// line.
std::vector<std::string> read_texts(const Node& n, std::string_view key) {
    if (!n.is_sequence()) fail(n, fmt::format("{}: invalid type, expected a sequence", key));
    std::vector<std::string> out;
    for (const Node& item : n.items()) out.push_back(read_text(item, key));
    return out;
}
// Treats a key written with a null value like a key left out: "listen:" with nothing after it
// yields an unset field rather than a type error. Any other value goes to the given reader, which
// may throw.
template <class T, class F>
std::optional<T> opt(const Node& n, F&& f) {
    if (n.is_null()) return std::nullopt;
    return f(n);
}

// Unknown keys are ignored, and fields the file does not give stay unset instead of taking the
// values from FallbackFilter::defaults().
FallbackFilter read_fallback_filter(const Node& n) {
    if (!n.is_mapping()) fail(n, "fallback-filter: invalid type, expected struct FallbackFilter");
    FallbackFilter f;
    for (const auto& [k, v] : n.entries()) {
        if (k == "geoip")
            f.geoip = opt<bool>(v, [&](const Node& x) { return read_flag(x, k); });
        else if (k == "geoip-code")
            f.geoip_code = opt<std::string>(v, [&](const Node& x) { return read_text(x, k); });
        else if (k == "ipcidr")
            f.ipcidr = opt<std::vector<std::string>>(v, [&](const Node& x) { return read_texts(x, k); });
        else if (k == "domain")
            f.domain = opt<std::vector<std::string>>(v, [&](const Node& x) { return read_texts(x, k); });
    }
    return f;
}

// Reads what the file says and fills in no defaults, so an omitted key stays unset and to_yaml
// later leaves it out. Unknown keys are skipped without an error.
DnsConfig read_dns(const Node& n) {
    if (!n.is_mapping()) fail(n, "dns: invalid type, expected struct DnsConfig");
    DnsConfig d;
    d.listen.reset();
    d.ipv6.reset();
    d.enhanced_mode.reset();
    d.fake_ip_range.reset();
    d.default_nameserver.reset();
    d.nameserver.reset();
    d.fallback.reset();
    d.fake_ip_filter.reset();
    d.fallback_filter.reset();
    // Needed because d.enable starts as true, so its value alone cannot show whether the file gave
    // the key.
    bool has_enable = false;
    for (const auto& [k, v] : n.entries()) {
        auto text = [&](const Node& x) { return read_text(x, k); };
        auto texts = [&](const Node& x) { return read_texts(x, k); };
        if (k == "enable") {
            // Read directly instead of through opt, because this field is required and has no
            // unset state.
            d.enable = read_flag(v, k);
            has_enable = true;
        } else if (k == "listen")
            d.listen = opt<std::string>(v, text);
        else if (k == "ipv6")
            d.ipv6 = opt<bool>(v, [&](const Node& x) { return read_flag(x, k); });
        else if (k == "enhanced-mode")
            d.enhanced_mode = opt<std::string>(v, text);
        else if (k == "fake-ip-range")
            d.fake_ip_range = opt<std::string>(v, text);
        else if (k == "default-nameserver")
            d.default_nameserver = opt<std::vector<std::string>>(v, texts);
        else if (k == "nameserver")
            d.nameserver = opt<std::vector<std::string>>(v, texts);
        else if (k == "fallback")
            d.fallback = opt<std::vector<std::string>>(v, texts);
        else if (k == "fake-ip-filter")
            d.fake_ip_filter = opt<std::vector<std::string>>(v, texts);
        else if (k == "fallback-filter")
            d.fallback_filter = opt<FallbackFilter>(v, read_fallback_filter);
    }
    if (!has_enable) fail(n, "dns: missing field `enable`");
    return d;
}

// The put_opt helpers write nothing for an unset value. A value that is set but empty is still
// written, so an empty list and a missing list give different YAML.
void put_opt_text(Node& m, const char* key, const std::optional<std::string>& v) {
    if (v) m.set(key, Node::string(*v));
}
void put_opt_list(Node& m, const char* key, const std::optional<std::vector<std::string>>& v) {
    if (v) m.set(key, Node::strings(*v));
}
void put_opt_u32(Node& m, const char* key, const std::optional<std::uint32_t>& v) {
    if (v) m.set(key, Node::integer(*v));
}

}  // namespace

// Only the two differing words are translated, for example "warn" to "warning"; any other text,
// even an unknown level, passes through as it is.
std::string core_log_level(const std::string& level) {
    if (level == "trace") return "debug";
    if (level == "warn") return "warning";
    return level;
}

// This list and the ones below are built once, on first use, and live until the program ends, so
// callers may keep the reference. The override template prints several of them too, so an edit
// changes both the built-in defaults and newly created override files.
const std::vector<std::string>& default_nameservers() {
    static const std::vector<std::string> v{"223.5.5.5", "119.29.29.29", "8.8.8.8"};
    return v;
}
const std::vector<std::string>& doh_nameservers() {
    static const std::vector<std::string> v{"https://doh.pub/dns-query", "https://dns.alidns.com/dns-query",
                                            "https://doh.360.cn/dns-query"};
    return v;
}
const std::vector<std::string>& fallback_nameservers() {
    static const std::vector<std::string> v{"https://1.1.1.1/dns-query", "https://dns.google/dns-query",
                                            "https://dns.quad9.net/dns-query"};
    return v;
}
const std::vector<std::string>& fake_ip_filter() {
    static const std::vector<std::string> v{"*.lan",
                                            "*.local",
                                            "*.localhost",
                                            "*.localdomain",
                                            "localhost.ptlogin2.qq.com",
                                            "+.stun.*.*",
                                            "+.stun.*.*.*",
                                            "+.stun.*.*.*.*",
                                            "+.stun.*.*.*.*.*",
                                            "lens.l.google.com",
                                            "stun.l.google.com",
                                            "time.windows.com",
                                            "time.apple.com",
                                            "time.asia.apple.com",
                                            "ntp.*.com",
                                            "*.msftconnecttest.com",
                                            "*.msftncsi.com",
                                            "*.ipv6.msftconnecttest.com"};
    return v;
}
const std::vector<std::string>& fallback_filter_ipcidr() {
    static const std::vector<std::string> v{"240.0.0.0/4"};
    return v;
}
const std::vector<std::string>& fallback_filter_domains() {
    static const std::vector<std::string> v{"+.google.com", "+.facebook.com", "+.youtube.com", "+.github.com",
                                            "+.googleapis.com"};
    return v;
}
const std::vector<std::string>& proxy_server_nameservers() {
    static const std::vector<std::string> v{"1.1.1.1", "8.8.8.8", "223.5.5.5", "119.29.29.29"};
    return v;
}

// Filled by position in the order the struct declares its fields. The last two are both string
// lists, so swapping them there or here would still compile and put domains under "ipcidr".
FallbackFilter FallbackFilter::defaults() {
    return FallbackFilter{true, "CN", fallback_filter_ipcidr(), fallback_filter_domains()};
}

DnsConfig DnsConfig::defaults() {
    DnsConfig d;
    d.enable = true;
    d.listen = "0.0.0.0:1053";
    d.ipv6 = true;
    d.enhanced_mode = "fake-ip";
    d.fake_ip_range = "198.18.0.1/16";
    d.default_nameserver = default_nameservers();
    d.nameserver = doh_nameservers();
    d.fallback = fallback_nameservers();
    // The namespace must be spelled out: inside this member function the plain name would find the
    // field DnsConfig::fake_ip_filter, not the function.
    d.fake_ip_filter = mihomo::fake_ip_filter();
    d.fallback_filter = FallbackFilter::defaults();
    return d;
}

// Uses the same key names as read_dns, so a block written here can be read back. A new field has
// to be added in both places.
Node to_yaml(const DnsConfig& d) {
    Node m = Node::mapping();
    m.set("enable", Node::boolean(d.enable));
    put_opt_text(m, "listen", d.listen);
    if (d.ipv6) m.set("ipv6", Node::boolean(*d.ipv6));
    put_opt_text(m, "enhanced-mode", d.enhanced_mode);
    put_opt_text(m, "fake-ip-range", d.fake_ip_range);
    put_opt_list(m, "default-nameserver", d.default_nameserver);
    put_opt_list(m, "nameserver", d.nameserver);
    put_opt_list(m, "fallback", d.fallback);
    put_opt_list(m, "fake-ip-filter", d.fake_ip_filter);
    // A filter that is set but has no fields still produces an empty "fallback-filter" mapping.
    if (d.fallback_filter) {
        Node f = Node::mapping();
        if (d.fallback_filter->geoip) f.set("geoip", Node::boolean(*d.fallback_filter->geoip));
        put_opt_text(f, "geoip-code", d.fallback_filter->geoip_code);
        put_opt_list(f, "ipcidr", d.fallback_filter->ipcidr);
        put_opt_list(f, "domain", d.fallback_filter->domain);
        m.set("fallback-filter", std::move(f));
    }
    return m;
}

// Plain members are written unconditionally, optional ones only when set. The sections below
// follow one pattern: build a child node, fill it, then move it into its parent.
Node to_yaml(const MihomoConfig& c) {
    Node m = Node::mapping();
    m.set("mixed-port", Node::integer(c.mixed_port));
    m.set("allow-lan", Node::boolean(c.allow_lan));
    m.set("ipv6", Node::boolean(c.ipv6));
    m.set("unified-delay", Node::boolean(c.unified_delay));
    m.set("mode", Node::string(c.mode));
    m.set("log-level", Node::string(c.log_level));
    m.set("external-controller", Node::string(c.external_controller));
    put_opt_text(m, "secret", c.secret);
    if (c.tun) {
        Node t = Node::mapping();
        t.set("enable", Node::boolean(c.tun->enable));
        t.set("stack", Node::string(c.tun->stack));
        put_opt_text(t, "device", c.tun->device);
        t.set("auto-route", Node::boolean(c.tun->auto_route));
        t.set("strict-route", Node::boolean(c.tun->strict_route));
        t.set("auto-detect-interface", Node::boolean(c.tun->auto_detect_interface));
        t.set("dns-hijack", Node::strings(c.tun->dns_hijack));
        put_opt_u32(t, "mtu", c.tun->mtu);
        m.set("tun", std::move(t));
    }
    if (c.dns) m.set("dns", to_yaml(*c.dns));
    // An unset list leaves the key out, while an empty one writes an empty sequence.
    if (c.proxies) {
        Node l = Node::sequence();
        // Proxies are held as ready YAML nodes rather than a typed struct, so they are copied over
        // without being interpreted.
        for (const auto& p : *c.proxies) l.push_back(p);
        m.set("proxies", std::move(l));
    }
    if (c.proxy_groups) {
        Node l = Node::sequence();
        for (const auto& g : *c.proxy_groups) {
            Node n = Node::mapping();
            n.set("name", Node::string(g.name));
            n.set("type", Node::string(g.type));
            put_opt_list(n, "proxies", g.proxies);
            put_opt_text(n, "url", g.url);
            put_opt_u32(n, "interval", g.interval);
            put_opt_u32(n, "tolerance", g.tolerance);
            put_opt_list(n, "use", g.use);
            put_opt_text(n, "icon", g.icon);
            l.push_back(std::move(n));
        }
        m.set("proxy-groups", std::move(l));
    }
    put_opt_list(m, "rules", c.rules);
    if (c.rule_providers) {
        Node p = Node::mapping();
        // The pair's first part becomes the mapping key. Holding the providers in a vector of
        // pairs keeps them in the order given, where a std::map would sort them by name.
        for (const auto& [name, r] : *c.rule_providers) {
            Node n = Node::mapping();
            n.set("type", Node::string(r.type));
            n.set("behavior", Node::string(r.behavior));
            put_opt_text(n, "url", r.url);
            put_opt_text(n, "path", r.path);
            put_opt_u32(n, "interval", r.interval);
            p.set(name, std::move(n));
        }
        m.set("rule-providers", std::move(p));
    }
    if (c.proxy_providers) {
        Node p = Node::mapping();
        for (const auto& [name, r] : *c.proxy_providers) {
            Node n = Node::mapping();
            n.set("type", Node::string(r.type));
            put_opt_text(n, "url", r.url);
            put_opt_text(n, "path", r.path);
            put_opt_u32(n, "interval", r.interval);
            if (r.health_check) {
                Node h = Node::mapping();
                h.set("enable", Node::boolean(r.health_check->enable));
                h.set("url", Node::string(r.health_check->url));
                h.set("interval", Node::integer(r.health_check->interval));
                n.set("health-check", std::move(h));
            }
            p.set(name, std::move(n));
        }
        m.set("proxy-providers", std::move(p));
    }
    return m;
}

// Unknown top-level keys are ignored. Syntax errors come back as the YAML parser reports them;
// errors of structure or type come from the readers and are wrapped as config errors.
Result<DnsOverrideConfig> parse_dns_override(std::string_view text) {
    utils::yaml::ParseOptions po;
    po.reject_duplicate_keys = true;
    auto doc = utils::yaml::parse(text, po);
    if (!doc.ok()) return std::move(doc).error();
    try {
        const Node& root = *doc;
        if (!root.is_mapping()) fail(root, "invalid type, expected struct DnsOverrideConfig");
        DnsOverrideConfig out;
        for (const auto& [k, v] : root.entries()) {
            if (k == "dns") {
                // A "dns" key with a null value yields no block, which later means there is
                // nothing to override.
                out.dns = opt<DnsConfig>(v, read_dns);
            } else if (k == "hosts" && !v.is_null()) {
                if (!v.is_mapping()) fail(v, "hosts: invalid type, expected a map");
                std::map<std::string, std::string> hosts;
                // The host name is passed as the key, so a bad address is reported under the host
                // it belongs to.
                for (const auto& [h, addr] : v.entries()) hosts[h] = read_text(addr, h);
                out.hosts = std::move(hosts);
            }
        }
        return out;
    } catch (const ReadFail& e) {
        return AppError::config_error(e.message);
    }
}

namespace default_dns_config_template_detail {
// Renders one list item per line as YAML text. With indent 4, "*.lan" becomes four spaces followed
// by - '*.lan', while "+.google.com" stays unquoted. Nothing is escaped, so items must be valid
// YAML as they stand.
std::string render_list(const std::vector<std::string>& items, std::size_t indent) {
    std::string out;
    for (const auto& item : items) {
        out.append(indent, ' ');
        out += "- ";
        // A plain YAML value may not begin with an asterisk, which marks an alias, so these
        // patterns need quotes for the file to parse.
        if (!item.empty() && item.front() == '*')
            out += "'" + item + "'";
        else
            out += item;
        out += '\n';
    }
    return out;
}
}  // namespace default_dns_config_template_detail

// The lists come from the shared functions, but the single values are typed in by hand and repeat
// DnsConfig::defaults(). Keep the two in step: once this file exists, its block replaces the
// built-in one. The result must also pass parse_dns_override, which requires "enable" inside
// "dns".
std::string default_dns_config_template() {
    using default_dns_config_template_detail::render_list;
    std::string t;
    t += "# Corvessa DNS Override Configuration\n";
    t += "# 该文件用于覆写 Mihomo 的 DNS 配置\n";
    t += "# 当 ENABLE_DNS_OVERRIDE 启用时自动应用\n";
    t += "\n";
    t += "dns:\n";
    t += "  enable: true\n";
    t += "  listen: 0.0.0.0:1053\n";
    t += "  ipv6: true\n";
    t += "  enhanced-mode: fake-ip\n";
    t += "  fake-ip-range: 198.18.0.1/16\n";
    t += "  fake-ip-filter:\n" + render_list(fake_ip_filter(), 4);
    t += "  default-nameserver:\n" + render_list(default_nameservers(), 4);
    t += "  nameserver:\n" + render_list(doh_nameservers(), 4);
    t += "  fallback:\n" + render_list(fallback_nameservers(), 4);
    t += "  fallback-filter:\n";
    t += "    geoip: true\n";
    t += "    geoip-code: CN\n";
    // Indent 6 instead of 4, because these lists sit one level deeper, under "fallback-filter".
    t += "    ipcidr:\n" + render_list(fallback_filter_ipcidr(), 6);
    t += "    domain:\n" + render_list(fallback_filter_domains(), 6);
    t += "\n";
    t += "# hosts 覆盖 (可选)\n";
    // Commented out, so a freshly created file yields no hosts map.
    t += "# hosts:\n";
    t += "#   'example.com': 127.0.0.1\n";
    return t;
}

// Tries the real operation instead of inspecting the system: it binds and listens, then closes the
// socket. Any failure, even to create the socket, counts as unavailable. The port is not reserved,
// so another process can take it after the return.
bool is_port_available(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Turns on SO_REUSEADDR so that old connections still in TIME_WAIT do not make a port without
    // a listener look occupied.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok =
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 128) == 0;
    ::close(fd);
    return ok;
}

namespace {
// Returns the first port from `first` upwards that is neither in `taken` nor in use. If none is
// left up to 65535, the preferred port comes back although it was not found free.
std::uint16_t scan_from(std::uint16_t preferred, std::uint32_t first,
                        const std::vector<std::uint16_t>& taken) {
    // The counter is 32 bits wide on purpose: a 16-bit one would wrap from 65535 to 0 and the
    // condition would never turn false.
    for (std::uint32_t p = first; p <= 65535; ++p) {
        const auto port = static_cast<std::uint16_t>(p);
        // Ports already handed out are not bound yet, so the probe below would still report them
        // as free.
        if (std::find(taken.begin(), taken.end(), port) != taken.end()) continue;
        if (is_port_available(port)) return port;
    }
    return preferred;
}
}  // namespace

// Settles the mixed port first and lets the controller work around it. With 7890 busy and 7891
// free, a request for 7890 and 7891 moves the mixed port to 7891; the controller then finds its
// own choice taken and gets 7892 if that is free.
std::pair<std::uint16_t, std::uint16_t> auto_assign_ports(std::uint16_t mixed, std::uint16_t controller) {
    std::vector<std::uint16_t> assigned;
    std::uint16_t m = mixed;
    if (!is_port_available(mixed)) {
        CLOG_WARN("Port {} is occupied, searching for alternative...", mixed);
        m = scan_from(mixed, mixed, assigned);
    }
    assigned.push_back(m);
    std::uint16_t c = controller;
    // The second test catches a controller port equal to the mixed port just chosen, which the
    // probe alone would call free.
    if (!is_port_available(controller) ||
        std::find(assigned.begin(), assigned.end(), controller) != assigned.end()) {
        CLOG_WARN("Port {} is occupied, searching for alternative...", controller);
        c = scan_from(controller, controller, assigned);
    }
    if (m != mixed) CLOG_INFO("Mixed port changed: {} -> {}", mixed, m);
    if (c != controller) CLOG_INFO("Controller port changed: {} -> {}", controller, c);
    return {m, c};
}

// Replaces the whole DNS block instead of merging it key by key. If the file omits "fallback", the
// result has no fallback at all, not the default list.
void apply_dns_override(MihomoConfig& config, const DnsOverrideConfig& o) {
    if (!o.dns) return;
    config.dns = *o.dns;
    CLOG_INFO("Applied DNS override configuration");
}

// Forces the DNS settings that TUN mode relies on and leaves the other fields alone. Running it
// twice gives the same result as running it once, which the generator makes use of.
void apply_tun_dns_config(MihomoConfig& config, bool ipv6) {
    if (!config.dns) config.dns = DnsConfig::defaults();
    DnsConfig& d = *config.dns;
    // Overrules a block that has DNS switched off.
    d.enable = true;
    d.ipv6 = ipv6;
    // Only "redir-host" is respected; any other mode, or none, becomes "fake-ip". So "normal" is
    // changed, while a user's "redir-host" survives.
    if (d.enhanced_mode != std::optional<std::string>("redir-host")) d.enhanced_mode = "fake-ip";
    // Only fills a gap; a range the user chose is kept.
    if (!d.fake_ip_range) d.fake_ip_range = "198.18.0.1/16";
    CLOG_DEBUG("Applied TUN DNS configuration (fake-ip mode, ipv6={})", ipv6);
}

// An existing file is returned untouched, so user edits survive. The std::error_code overloads
// report file system errors through `ec` instead of throwing.
Result<fs::path> ensure_dns_config_exists() {
    auto dir = settings::get_data_dir();
    if (!dir.ok()) return std::move(dir).error();
    const fs::path path = *dir / "dns_config.yaml";
    std::error_code ec;
    (void)fs::status(path, ec);
    if (!ec && fs::exists(path, ec)) return path;
    // A directory that already exists is not an error here, so only a real failure sets `ec`.
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return AppError::internal(
            fmt::format("Failed to create DNS config directory: {}", AppError::from_io(ec).text()));
    if (int err = utils::file::write_atomically(path, default_dns_config_template()); err != 0)
        return AppError::internal(fmt::format("Failed to write default DNS config: {}", io_text(err)));
    CLOG_INFO("Created default DNS config at {}", quoted(path));
    return path;
}

// The order of the steps matters: defaults first, then the override file, then the TUN
// requirements, each able to overwrite what came before. Failure to create or read the override
// file is not reported to the caller.
MihomoConfig MihomoConfigGenerator::generate_from_settings_with_dns_override(
    const settings::UserSettings& s) {
    // The ports may differ from the settings when the wanted ones are busy, so a caller that needs
    // the real ones has to take them from the returned config.
    const auto [mixed, controller] = auto_assign_ports(s.proxy.mixed_port, s.proxy.controller_port);
    MihomoConfig c;
    c.mixed_port = mixed;
    c.allow_lan = s.proxy.allow_lan;
    c.ipv6 = s.proxy.ipv6;
    c.unified_delay = true;
    c.mode = s.proxy.mode;
    c.log_level = core_log_level(s.general.log_level);
    c.external_controller = fmt::format("127.0.0.1:{}", controller);
    c.dns = DnsConfig::defaults();
    // A single catch-all rule that sends traffic out directly, fitting a configuration that
    // defines no proxies.
    c.rules = std::vector<std::string>{"MATCH,DIRECT"};
    if (s.tun.enable) {
        MihomoTunConfig t;
        t.enable = true;
        t.stack = s.tun.stack;
        t.auto_route = s.tun.auto_route;
        t.strict_route = s.tun.strict_route;
        t.auto_detect_interface = s.tun.auto_detect_interface;
        t.dns_hijack = s.tun.dns_hijack;
        t.mtu = s.tun.mtu;
        // The "tun" section exists only when TUN is enabled; otherwise the key is missing rather
        // than written as disabled.
        c.tun = std::move(t);
        apply_tun_dns_config(c, s.proxy.ipv6);
    }
    (void)ensure_dns_config_exists();
    // Stays empty when the directory, the file or its content cannot be used, and the DNS block
    // built above then stands. On a first run the file read here is the template just created.
    std::optional<DnsOverrideConfig> override_config;
    if (auto dir = settings::get_data_dir(); dir.ok()) {
        const fs::path path = *dir / "dns_config.yaml";
        std::error_code ec;
        if (fs::exists(path, ec)) {
            auto bytes = utils::file::read_whole(path);
            if (auto* text = std::get_if<std::string>(&bytes)) {
                if (auto parsed = parse_dns_override(*text); parsed.ok())
                    override_config = std::move(*parsed);
            }
        }
    }
    if (override_config) apply_dns_override(c, *override_config);
    // Repeated because the override may have replaced the block adjusted earlier. A file with
    // "enable: false" and "enhanced-mode: normal" thus still ends up enabled and in fake-ip mode
    // while TUN is on.
    if (s.tun.enable) apply_tun_dns_config(c, s.proxy.ipv6);
    return c;
}

// Creates missing parent directories and then replaces the file in one step. The text is complete
// before the write begins, so a serialization error leaves an existing file as it was.
Status MihomoConfigGenerator::save(const MihomoConfig& config, const fs::path& path) {
    std::error_code ec;
    // A bare file name has no parent part, and there is then no directory to create.
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            return AppError::internal(
                fmt::format("Failed to create config directory: {}", AppError::from_io(ec).text()));
    }
    auto yaml = utils::yaml::emit(to_yaml(config));
    if (!yaml.ok())
        return AppError::internal(fmt::format("Failed to serialize config: {}", yaml.error().text()));
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // The reentrant form fills the local struct, so concurrent calls do not share the static
    // buffer that localtime uses.
    localtime_r(&now, &local);
    // The format needs 19 characters and a terminator for a four-digit year, so 32 bytes are
    // enough.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // These lines are YAML comments and do not affect parsing. Because of the time stamp, saving
    // the same config at a later second gives a different file, so comparing bytes does not show
    // whether the settings changed.
    std::string content = fmt::format("# Corvessa Mihomo Configuration\n# Generated at: {}\n\n", stamp);
    content += *yaml;
    if (int err = utils::file::write_atomically(path, content); err != 0)
        return AppError::internal(fmt::format("Failed to write config file: {}", io_text(err)));
    CLOG_INFO("Mihomo config saved to {}", quoted(path));
    return {};
}

}  // namespace corvessa::config::mihomo
