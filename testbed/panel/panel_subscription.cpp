// The subscription link: the user's nodes as a proxy-core YAML (ClashMeta or Clash flavour) or
// as Base64 share links, chosen by the `flag` parameter or the User-Agent as the panel does.
#include <httplib.h>

#include <algorithm>
#include <cctype>

#include "panel_state.h"

namespace corvessa::testbed::panel::detail {

namespace {

// A YAML double-quoted scalar (JSON string escapes are valid in YAML).
std::string q(const std::string& s) {
    // With ensure_ascii off, emoji and Chinese names stay as UTF-8, and the replace handler turns
    // malformed bytes into U+FFFD where the default one would throw.
    return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string host_only(const std::string& host) {
    if (!host.empty() && host[0] == '[') return host.substr(0, host.find(']') + 1);
    return host.substr(0, host.find(':'));
}

// Builds one flow mapping on a single line. It stays open until the return adds "}", so every
// branch appends fields with a leading comma. The account's uuid is the credential for all four
// types; another type gets just the common fields.
std::string proxy_yaml(const Node& n, const Account& a) {
    std::string y = "  - {name: " + q(n.name) + ", type: " + n.type + ", server: " + n.server +
                    ", port: " + std::to_string(n.port) + ", udp: true";
    if (n.type == "ss") {
        y += ", cipher: aes-128-gcm, password: " + q(a.uuid);
    } else if (n.type == "vmess") {
        y += ", uuid: " + a.uuid + ", alterId: 0, cipher: auto, network: tcp";
    } else if (n.type == "trojan") {
        y += ", password: " + q(a.uuid) + ", sni: node.valdorin.test, skip-cert-verify: true";
    } else if (n.type == "vless") {
        y += ", uuid: " + a.uuid +
             ", network: tcp, tls: true, servername: node.valdorin.test, skip-cert-verify: true";
    }
    // The stand-in core's scripted delay: a number of milliseconds stays a plain YAML integer.
    if (!n.x_delay.empty()) {
        // "150" is written bare, while "1.5" or "-1" goes out as a quoted string. The cast to
        // unsigned char matters because isdigit is undefined for negative char values.
        const bool number =
            std::all_of(n.x_delay.begin(), n.x_delay.end(), [](unsigned char c) { return std::isdigit(c); });
        y += ", x-delay: " + (number ? n.x_delay : q(n.x_delay));
    }
    return y + "}\n";
}

// Each link carries its own CRLF, so the caller can simply concatenate them; an unhandled type
// returns an empty string and adds no line.
std::string share_link(const Node& n, const Account& a) {
    const std::string name = raw_url_encode(n.name);
    const std::string where = n.server + ":" + std::to_string(n.port);
    if (n.type == "ss")
        return "ss://" + base64url("aes-128-gcm:" + a.uuid) + "@" + where + "#" + name + "\r\n";
    if (n.type == "vmess") {
        // A vmess link is Base64 over a JSON object, so the node name goes in unescaped as "ps"
        // rather than as a percent-encoded fragment. The port is a string here.
        const Json cfg{{"v", "2"},     {"ps", n.name}, {"add", n.server}, {"port", std::to_string(n.port)},
                       {"id", a.uuid}, {"aid", "0"},   {"net", "tcp"},    {"type", "none"},
                       {"host", ""},   {"path", ""},   {"tls", ""}};
        return "vmess://" + base64_encode(cfg.dump()) + "\r\n";
    }
    if (n.type == "trojan")
        return "trojan://" + a.uuid + "@" + where +
               "?allowInsecure=1&peer=node.valdorin.test&sni=node.valdorin.test#" + name + "\r\n";
    if (n.type == "vless")
        return "vless://" + a.uuid + "@" + where +
               "?type=tcp&encryption=none&security=tls&sni=node.valdorin.test#" + name + "\r\n";
    return {};
}

}  // namespace

std::string subscribe_url_for(const PanelState& st, const Account& a, const std::string& base) {
    std::string b = base;
    while (!b.empty() && b.back() == '/') b.pop_back();
    return b + st.options.api_prefix + st.options.subscribe_path + "?token=" + a.token;
}

// General returns early with the share links joined and Base64-encoded as a whole; the other two
// flavours go on to the YAML.
std::string subscription_document(const PanelState& st, const Account& a, SubscriptionFlavour flavour,
                                  const std::string& host) {
    std::vector<Node> nodes;
    // The plain Clash core has no vless support. Filtering once, up front, keeps the proxy list
    // and the groups in step, as a group may not name an undefined proxy.
    for (const auto& n : st.nodes)
        if (flavour != SubscriptionFlavour::Clash || n.type != "vless") nodes.push_back(n);
    if (flavour == SubscriptionFlavour::General) {
        std::string links;
        for (const auto& n : nodes) links += share_link(n, a);
        return base64_encode(links);
    }
    const std::string group = st.options.app_name;
    std::string y;
    y += "mixed-port: 7890\n";
    y += "allow-lan: false\n";
    y += "mode: rule\n";
    y += "log-level: info\n";
    y += "external-controller: 127.0.0.1:9090\n";
    y += "proxies:\n";
    for (const auto& n : nodes) y += proxy_yaml(n, a);
    std::string names;
    // Every name gets a leading ", " so the list can follow the two fixed entries of the select
    // group. For nodes A and B, names is `, "A", "B"` and members is `"A", "B"`.
    for (const auto& n : nodes) names += ", " + q(n.name);
    // The empty check is needed because substr(2) on an empty string throws.
    const std::string members = names.empty() ? "" : names.substr(2);
    y += "proxy-groups:\n";
    y += "  - {name: " + q(group) + ", type: select, proxies: [\"自动选择\", \"故障转移\"" + names + "]}\n";
    y += "  - {name: \"自动选择\", type: url-test, proxies: [" + members +
         "], url: \"http://www.gstatic.com/generate_204\", interval: 86400}\n";
    y += "  - {name: \"故障转移\", type: fallback, proxies: [" + members +
         "], url: \"http://www.gstatic.com/generate_204\", interval: 7200}\n";
    y += "rules:\n";
    // Rules are tried in order, so this one must come before MATCH, which takes all remaining
    // traffic. A DOMAIN rule compares host names without a port, hence host_only.
    y += "  - " + q("DOMAIN," + host_only(host) + ",DIRECT") + "\n";
    // The target must be the same string as the select group's name above.
    y += "  - " + q("MATCH," + group) + "\n";
    return y;
}

std::optional<Rule> subscribe_route(PanelState& st, Ctx& c) {
    // Returning nullopt before looking at the token leaves other routes to their own groups.
    if (c.route != st.options.subscribe_path) return std::nullopt;
    const auto token = c.str("token");
    if (!token) return fail("token is null", 403);
    Account* a = nullptr;
    // The scan runs to the end, so if two accounts shared a token, the one with the higher id
    // would win.
    for (auto& [id, acc] : st.accounts)
        if (acc.token == *token) a = &acc;
    if (a == nullptr) return fail("token is error", 403);
    // The panel writes the document with PHP's defaults: 200, text/html, no envelope.
    Rule r{200, "", "text/html; charset=UTF-8"};
    // A known but unavailable account gets a 200 with an empty body and none of the headers below.
    if (!is_available(*a)) return r;
    // An empty flag counts as null in the input, so it also falls back to the User-Agent.
    std::string flag = c.str("flag").value_or(c.req.get_header_value("User-Agent"));
    std::transform(flag.begin(), flag.end(), flag.begin(), [](unsigned char ch) { return std::tolower(ch); });
    // "meta" is tested first because "clashmeta" contains both words; "clash" alone gives Clash,
    // and neither gives General.
    const SubscriptionFlavour flavour =
        flag.find("meta") != std::string::npos    ? SubscriptionFlavour::ClashMeta
        : flag.find("clash") != std::string::npos ? SubscriptionFlavour::Clash
                                                  : SubscriptionFlavour::General;
    r.body = subscription_document(st, *a, flavour, c.host);
    if (flavour != SubscriptionFlavour::General) {
        // An account without an expiry date sends "expire=" with nothing after it.
        r.headers.emplace_back("subscription-userinfo",
                               "upload=" + std::to_string(a->u) + "; download=" + std::to_string(a->d) +
                                   "; total=" + std::to_string(a->transfer_enable) + "; expire=" +
                                   (a->expired_at ? std::to_string(*a->expired_at) : std::string()));
        r.headers.emplace_back("profile-update-interval", "24");
        // The filename*= form takes percent-encoded UTF-8, which lets a non-ASCII app name travel
        // in a header.
        r.headers.emplace_back("content-disposition",
                               "attachment;filename*=UTF-8''" + raw_url_encode(st.options.app_name));
        if (flavour == SubscriptionFlavour::Clash) {
            // The contains check keeps operator[] from inserting a null entry into guest_config. A
            // missing or non-string app_url gives an empty header value.
            const Json& app_url =
                c.guest_config.contains("app_url") ? c.guest_config["app_url"] : Json(nullptr);
            r.headers.emplace_back("profile-web-page-url",
                                   app_url.is_string() ? app_url.get<std::string>() : "");
        }
    }
    return r;
}

// Covers all four types handled above. The single vless node means ClashMeta and General list
// eight nodes and Clash seven.
std::vector<Node> default_nodes() {
    return {
        {"🇯🇵 Japan 01", "ss", "127.0.0.1", 20001},
        {"🇯🇵 Japan 02", "vmess", "127.0.0.1", 20002},
        {"🇺🇸 United States 01", "trojan", "127.0.0.1", 20003},
        {"🇺🇸 United States 02", "ss", "127.0.0.1", 20004},
        {"🇸🇬 Singapore 01", "vmess", "127.0.0.1", 20005},
        {"🇭🇰 Hong Kong 01", "trojan", "127.0.0.1", 20006},
        {"🇩🇪 Germany 01", "vless", "127.0.0.1", 20007},
        {"🇬🇧 United Kingdom 01", "ss", "127.0.0.1", 20008},
    };
}

}  // namespace corvessa::testbed::panel::detail
