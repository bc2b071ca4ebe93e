/*
 * Builds the core's "runtime.yaml" from the stored "sub.yaml". generate_runtime_config gathers the
 * inputs (settings, custom rules, whether the core is alive, the controller secret), and
 * transform_document then edits the parsed tree in memory: TUN, DNS, rules, and last the ports and
 * secret. The result is written only after every step has succeeded, so a failure before that
 * leaves the previous file in place. The editing steps share nothing but the document, and they
 * leave one that is not a mapping unchanged.
 */
#include "commands/config/runtime.h"

#include <fmt/format.h>

#include "commands/config/rules.h"
#include "commands/config/settings.h"
#include "config/mihomo.h"
#include "config/settings.h"
#include "core/manager.h"
#include "core/rule_spelling.h"
#include "state/controller_secret.h"
#include "utils/file.h"
#include "utils/logger.h"
#include "utils/port.h"

namespace corvessa::commands::config::runtime {

namespace fs = std::filesystem;
namespace mh = corvessa::config::mihomo;
using utils::yaml::Node;

namespace {

std::string fail_text(std::string detail) {
    return AppError::internal(std::move(detail)).to_json_string();
}

// Tries the ports above the preferred one in rising order and skips those in the taken list. With
// 7890 preferred and 7891 in use, the answer is 7892. If nothing up to 65535 is free, the
// preferred port comes back unchanged.
std::uint16_t scan_up(std::uint16_t preferred, const std::vector<std::uint16_t>& taken) {
    // The counter is wider than a port on purpose: a 16-bit one would wrap from 65535 to 0 and the
    // loop would never end.
    for (std::uint32_t p = static_cast<std::uint32_t>(preferred) + 1; p <= 65535; ++p) {
        const auto port = static_cast<std::uint16_t>(p);
        bool is_taken = false;
        for (auto t : taken) is_taken = is_taken || t == port;
        if (!is_taken && mh::is_port_available(port)) return port;
    }
    return preferred;
}

// Sets both local ports in the document. The subscription's own values are the starting point, and
// the settings supply a port where the document has none that can be read.
void choose_ports(Node& doc, const corvessa::config::settings::UserSettings& settings, bool core_alive) {
    std::uint16_t mixed = settings.proxy.mixed_port;
    if (const Node* m = doc.find("mixed-port")) {
        // The range check precedes the narrowing cast; otherwise 65537 would silently become port
        // 1.
        if (auto v = m->as_int(); v && *v >= 0 && *v < 65536) mixed = static_cast<std::uint16_t>(*v);
    }
    std::uint16_t controller = settings.proxy.controller_port;
    if (const Node* c = doc.find("external-controller")) {
        if (auto text = c->as_string()) {
            // Searches from the right because the host part may hold colons too: "[::1]:9090"
            // gives "9090". A value without a colon is taken whole as the port.
            const auto colon = text->rfind(':');
            const std::string part = colon == std::string::npos ? *text : text->substr(colon + 1);
            if (auto p = utils::port::parse_port(part, true)) controller = *p;
        }
    }
    // A live core occupies these ports itself, so a probe would call them busy and move them on
    // every rebuild. They are written back as they are.
    if (core_alive) {
        doc.set("mixed-port", Node::integer(mixed));
        // Only the port survives from the subscription's address; the host is set to loopback here
        // and in the probing path below.
        doc.set("external-controller", Node::string(fmt::format("127.0.0.1:{}", controller)));
        CLOG_DEBUG("[generate_runtime_config] Core running, keeping ports: mixed={}, controller={}", mixed,
                   controller);
        return;
    }
    std::vector<std::uint16_t> taken;
    std::uint16_t chosen_mixed = mixed;
    if (!mh::is_port_available(mixed)) {
        CLOG_WARN("[generate_runtime_config] mixed-port {} is occupied, searching alternative...", mixed);
        chosen_mixed = scan_up(mixed, taken);
    }
    // Nothing is bound to the chosen mixed port yet, so a probe would still call it free. The list
    // is what keeps the controller's search from picking it again.
    taken.push_back(chosen_mixed);
    doc.set("mixed-port", Node::integer(chosen_mixed));
    std::uint16_t chosen_controller = controller;
    // The second condition covers two equal ports. If both are 7890 and it is free, mixed keeps
    // 7890 and the controller's search starts at 7891.
    if (!mh::is_port_available(controller) || controller == chosen_mixed) {
        CLOG_WARN("[generate_runtime_config] controller port {} is occupied, searching alternative...",
                  controller);
        chosen_controller = scan_up(controller, taken);
    }
    doc.set("external-controller", Node::string(fmt::format("127.0.0.1:{}", chosen_controller)));
    if (chosen_mixed != mixed)
        CLOG_INFO("[generate_runtime_config] mixed-port: {} -> {}", mixed, chosen_mixed);
    if (chosen_controller != controller)
        CLOG_INFO("[generate_runtime_config] controller port: {} -> {}", controller, chosen_controller);
}

}  // namespace

// Constant work after the search, at the price of order: removing b from a, b, c, d leaves a, d,
// c. Only the first entry with the key goes, and the result tells whether there was one.
bool swap_remove(Node& mapping, std::string_view key) {
    auto& entries = mapping.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].first != key) continue;
        // The last entry is not moved onto itself; it is simply popped.
        if (i + 1 != entries.size()) entries[i] = std::move(entries.back());
        entries.pop_back();
        return true;
    }
    return false;
}

// "enable" is fixed to true, so the caller must check the setting before calling this.
Node build_tun_mapping(const corvessa::config::settings::TunSettings& tun) {
    Node t = Node::mapping();
    t.set("enable", Node::boolean(true));
    t.set("stack", Node::string(tun.stack));
    t.set("auto-route", Node::boolean(tun.auto_route));
    t.set("strict-route", Node::boolean(tun.strict_route));
    t.set("auto-detect-interface", Node::boolean(tun.auto_detect_interface));
    t.set("dns-hijack", Node::strings(tun.dns_hijack));
    t.set("mtu", Node::integer(tun.mtu));
    return t;
}

// Apart from ipv6, the block does not depend on the settings or the subscription; the server and
// filter lists come from the mihomo helpers.
Node build_dns_mapping(bool ipv6) {
    Node d = Node::mapping();
    d.set("enable", Node::boolean(true));
    d.set("listen", Node::string("0.0.0.0:1053"));
    d.set("ipv6", Node::boolean(ipv6));
    d.set("enhanced-mode", Node::string("fake-ip"));
    d.set("fake-ip-range", Node::string("198.18.0.1/16"));
    d.set("default-nameserver", Node::strings(mh::default_nameservers()));
    d.set("nameserver", Node::strings(mh::doh_nameservers()));
    d.set("fallback", Node::strings(mh::fallback_nameservers()));
    d.set("fake-ip-filter", Node::strings(mh::fake_ip_filter()));
    d.set("proxy-server-nameserver", Node::strings(mh::proxy_server_nameservers()));
    Node f = Node::mapping();
    f.set("geoip", Node::boolean(true));
    f.set("geoip-code", Node::string("CN"));
    f.set("ipcidr", Node::strings(mh::fallback_filter_ipcidr()));
    f.set("domain", Node::strings(mh::fallback_filter_domains()));
    d.set("fallback-filter", std::move(f));
    return d;
}

// Replaces the subscription's "dns" block as a whole and merges nothing from it. A "dns" under
// "mixin" is dropped as well, so that no second DNS block stays in the document.
void apply_dns_override_to_yaml(Node& doc, bool ipv6) {
    if (!doc.is_mapping()) return;
    if (Node* mixin = doc.find("mixin"); mixin != nullptr && mixin->is_mapping()) {
        if (swap_remove(*mixin, "dns")) CLOG_INFO("Removed mixin.dns from runtime config");
        // An emptied "mixin" is removed too, also when it was empty from the start. The mixin
        // pointer must not be used after this line, because the entry it refers to is gone or
        // overwritten.
        if (mixin->entries().empty()) swap_remove(doc, "mixin");
    }
    doc.set("dns", build_dns_mapping(ipv6));
    CLOG_INFO("Applied DNS override to runtime config");
}

// Sets one key in an existing "dns" mapping and keeps the others. A missing block, or one that is
// not a mapping, is replaced by a minimal one.
void inject_proxy_server_dns(Node& doc) {
    if (!doc.is_mapping()) return;
    if (Node* dns = doc.find("dns"); dns != nullptr && dns->is_mapping()) {
        dns->set("proxy-server-nameserver", Node::strings(mh::proxy_server_nameservers()));
        CLOG_INFO("Injected proxy-server-nameserver into dns");
        return;
    }
    Node d = Node::mapping();
    d.set("enable", Node::boolean(true));
    d.set("proxy-server-nameserver", Node::strings(mh::proxy_server_nameservers()));
    doc.set("dns", std::move(d));
    CLOG_INFO("Created new dns config with proxy-server-nameserver");
}

// The order is remove, prepend, append. Removal runs first so that the user's patterns hit only
// the subscription's rules and not the ones being added. A document without a "rules" sequence is
// left alone, so added rules have no effect there.
void apply_rule_edits(Node& doc, const std::vector<std::string>& prepend,
                      const std::vector<std::string>& append, const std::vector<std::string>& remove) {
    if (!doc.is_mapping()) return;
    Node* rules = doc.find("rules");
    if (rules == nullptr || !rules->is_sequence()) return;
    auto& items = rules->items();
    if (!remove.empty()) {
        std::vector<Node> kept;
        kept.reserve(items.size());
        for (auto& item : items) {
            bool drop = false;
            // Entries that are not scalars cannot be matched against a pattern and are kept.
            if (auto text = item.is_scalar() ? item.as_string() : std::nullopt) {
                for (const auto& pattern : remove) {
                    if (corvessa::core::rule_spelling::suppresses(pattern, *text)) {
                        drop = true;
                        break;
                    }
                }
            }
            if (!drop) kept.push_back(std::move(item));
        }
        items = std::move(kept);
    }
    if (!prepend.empty()) {
        std::vector<Node> front;
        front.reserve(prepend.size() + items.size());
        for (const auto& p : prepend) front.push_back(Node::string(p));
        for (auto& item : items) front.push_back(std::move(item));
        items = std::move(front);
    }
    if (!append.empty()) {
        // The core takes the first rule that matches, and MATCH matches everything, so a rule
        // placed after it would never apply. Appended rules therefore go just before the first
        // "MATCH,", or at the end if there is none. For example, A and "MATCH,X" with P prepended
        // and Q appended become P, A, Q, "MATCH,X". The search covers prepended rules too.
        std::size_t at = items.size();
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto text = items[i].is_scalar() ? items[i].as_string() : std::nullopt;
            if (text && text->size() >= 6 && text->compare(0, 6, "MATCH,") == 0) {
                at = i;
                break;
            }
        }
        std::vector<Node> added;
        for (const auto& a : append) added.push_back(Node::string(a));
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(added.begin()),
                     std::make_move_iterator(added.end()));
    }
}

void transform_document(Node& doc, const RuntimeInputs& in) {
    const auto& s = in.settings;
    // With TUN off, this step leaves any "tun" block the subscription brings as it is.
    if (s.tun.enable) {
        if (doc.is_mapping()) doc.set("tun", build_tun_mapping(s.tun));
        CLOG_INFO("TUN config injected into runtime.yaml");
    }
    // This must run before the next call, which adds to the "dns" block; the other way round, the
    // whole-block replacement would discard the addition.
    apply_dns_override_to_yaml(doc, s.proxy.ipv6);
    inject_proxy_server_dns(doc);
    apply_rule_edits(doc, in.prepend, in.append, in.remove);
    if (doc.is_mapping()) {
        doc.set("unified-delay", Node::boolean(true));
        doc.set("allow-lan", Node::boolean(s.proxy.allow_lan));
        choose_ports(doc, s, in.core_alive);
        // Without a secret in the inputs, the document's own "secret" stays.
        if (in.controller_secret) doc.set("secret", Node::string(*in.controller_secret));
    }
}

std::optional<std::string> generate_runtime_config() {
    auto dir = corvessa::config::settings::get_data_dir();
    if (!dir.ok()) return fail_text(dir.error().display());
    const fs::path input = *dir / "sub.yaml";
    const fs::path output = *dir / "runtime.yaml";
    std::error_code ec;
    (void)fs::status(input, ec);
    // A missing subscription gets its own message, apart from a file that exists but cannot be
    // read.
    if (ec || !fs::exists(input, ec)) return fail_text("Subscription config not found");

    auto bytes = corvessa::utils::file::read_whole(input);
    if (const int* err = std::get_if<int>(&bytes))
        return fail_text(
            fmt::format("Failed to read subscription config: {}", AppError::from_errno(*err).text()));
    auto parsed = utils::yaml::parse(std::get<std::string>(bytes));
    if (!parsed.ok())
        return fail_text(fmt::format("Failed to parse subscription config: {}", parsed.error().text()));
    Node doc = std::move(*parsed);

    RuntimeInputs in;
    if (auto settings = commands::config::settings::get_settings(); settings.ok())
        in.settings = std::move(*settings);
    else
        in.settings = corvessa::config::settings::UserSettings::defaults();
    if (auto custom = rules::get_custom_rules(); custom.index() == 0) {
        auto& r = std::get<0>(custom);
        in.prepend = std::move(r.prepend);
        in.append = std::move(r.append);
        in.remove = std::move(r.remove);
    }
    // These are the sizes of the user's lists, for the log line. The last one counts patterns, not
    // the subscription rules they removed.
    const std::size_t counts[3] = {in.prepend.size(), in.append.size(), in.remove.size()};
    in.core_alive = corvessa::core::manager::CORE_MANAGER().is_alive();
    auto secret = corvessa::state::controller_secret::controller_secret();
    if (!secret.ok()) return fail_text(secret.error().text());
    in.controller_secret = std::move(*secret);
    transform_document(doc, in);

    auto text = utils::yaml::emit(doc);
    if (!text.ok())
        return fail_text(fmt::format("Failed to serialize runtime config: {}", text.error().text()));
    // Every node's password and UUID: owner-only, the temporary copy beside it included.
    if (int err = corvessa::utils::file::write_private_atomically(output, *text); err != 0)
        return fail_text(fmt::format("Failed to write runtime config: {}", AppError::from_errno(err).text()));
    CLOG_INFO("Runtime config generated with {} prepend, {} append, {} delete rules", counts[0], counts[1],
              counts[2]);
    return std::nullopt;
}

}  // namespace corvessa::commands::config::runtime
