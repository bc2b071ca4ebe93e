// corvessa-panel: the stand-in service as a program, for the demo set-up and end-to-end tests.
//
// usage: corvessa-panel --config FILE.json
// The file names the listeners, the object-storage document, the guest configuration, any
// scripted rules and the panel's accounts and catalogue (see demo.json and README.md). When every listener is
// bound the program prints one line "READY {"name": port, ...}" and serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include <httplib.h>

#include "dns_responder.h"
#include "panel_api.h"
#include "standin.h"

using corvessa::testbed::panel::Json;
using corvessa::testbed::panel::Standin;

int main(int argc, char** argv) {
    std::string config_path;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--config") config_path = argv[i + 1];
    if (config_path.empty()) {
        std::cerr << "usage: corvessa-panel --config FILE.json\n";
        return 2;
    }
    std::ifstream in(config_path);
    std::stringstream ss;
    ss << in.rdbuf();
    const Json cfg = Json::parse(ss.str(), nullptr, false);
    if (!in || cfg.is_discarded() || !cfg.is_object()) {
        std::cerr << "corvessa-panel: cannot read " << config_path << "\n";
        return 1;
    }

    // Block the stop signals before any thread starts, so that only sigwait sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    Standin s;
    corvessa::testbed::panel::install_oss_area(s);
    corvessa::testbed::panel::install_guest_area(s);
    corvessa::testbed::panel::install_admin_area(s);
    if (cfg.contains("oss_document")) s.set_oss_document(cfg["oss_document"]);
    if (cfg.contains("guest_config")) s.set_guest_config(cfg["guest_config"]);
    for (const auto& r : cfg.value("rules", Json::array()))
        s.set_rule(r.value("listener", std::string("*")), r.value("path", std::string("/")),
                   corvessa::testbed::panel::rule_from_json(r));
    // The panel API with its catalogue; the "panel" member adds accounts and replaces lists.
    const Json panel_block = cfg.value("panel", Json::object());
    corvessa::testbed::panel::PanelOptions options;
    options.api_prefix = panel_block.value("api_prefix", options.api_prefix);
    options.app_name = panel_block.value("app_name", options.app_name);
    options.subscribe_base = panel_block.value("subscribe_base", options.subscribe_base);
    options.rejection_status = panel_block.value("rejection_status", options.rejection_status);
    options.gift_cards = panel_block.value("gift_cards", options.gift_cards);
    corvessa::testbed::panel::install_panel_api_area(s, options)->configure(panel_block);
    // The platform gateway and the DNS server that publishes its TXT records.
    if (cfg.contains("gateway")) {
        const Json& g = cfg["gateway"];
        corvessa::testbed::panel::GatewayOptions gw;
        gw.client_id = g.value("client_id", std::string());
        gw.key_base64 = g.value("key", std::string());
        gw.site_config = g.value("site_config", Json::object());
        gw.gzip = g.value("gzip", true);
        corvessa::testbed::panel::install_gateway_area(s, gw);
    }
    corvessa::testbed::panel::DnsResponder dns;
    int dns_port = -1;
    if (cfg.contains("dns")) {
        corvessa::testbed::panel::set_dns_records(dns, cfg["dns"].value("records", Json::object()));
        corvessa::testbed::panel::install_doh_area(s, dns);
        // Records can be replaced while it runs (a test learns its gateway's port only then).
        s.add_area("/admin/dns/",
                   [&dns](const std::string&,
                          const httplib::Request& req) -> std::optional<corvessa::testbed::panel::Rule> {
                       if (req.path == "/admin/dns/records" && req.method == "POST") {
                           const Json body = Json::parse(req.body, nullptr, false);
                           if (!body.is_object())
                               return corvessa::testbed::panel::Rule{400, R"({"error":"not an object"})"};
                           dns.clear_records();
                           corvessa::testbed::panel::set_dns_records(dns, body);
                           return corvessa::testbed::panel::Rule{200, "{}"};
                       }
                       if (req.path == "/admin/dns/queries")
                           return corvessa::testbed::panel::Rule{
                               200, Json{{"udp", dns.udp_queries()}, {"doh", dns.doh_queries()}}.dump()};
                       return std::nullopt;
                   });
        dns_port = dns.start_udp(cfg["dns"].value("port", 0));
        if (dns_port < 0) {
            std::cerr << "corvessa-panel: cannot listen on UDP 127.0.0.1:" << cfg["dns"].value("port", 0)
                      << "\n";
            return 1;
        }
    }
    for (const auto& l : cfg.value("listeners", Json::array())) {
        const std::string name = l.value("name", std::string());
        const int port = l.value("port", 0);
        int bound = -1;
        if (l.contains("tls"))
            bound = s.add_https_listener(name, port, l["tls"].value("cert", ""), l["tls"].value("key", ""));
        else
            bound = s.add_http_listener(name, port);
        if (bound < 0) {
            std::cerr << "corvessa-panel: cannot listen on 127.0.0.1:" << port << " (" << name << ")\n";
            return 1;
        }
    }
    Json ports = Json::object();
    for (const auto& [name, port] : s.ports()) ports[name] = port;
    if (dns_port >= 0) ports["dns"] = dns_port;
    std::cout << "READY " << ports.dump() << std::endl;

    int sig = 0;
    sigwait(&stop_signals, &sig);
    s.stop();
    dns.stop();
    return 0;
}
