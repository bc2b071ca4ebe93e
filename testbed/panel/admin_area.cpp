// Scripting over HTTP, for processes that do not link the stand-in:
//   POST /admin/rule          {"listener": "*", "path": "/oss/config.txt", "status": 500,
//                              "body": "...", "content_type": "...", "delay_ms": 0}
//   POST /admin/clear-rules
//   POST /admin/oss-document  the document's JSON
//   POST /admin/guest-config  the guest configuration's JSON
//   GET  /admin/counters?listener=NAME&path=/x   {"requests", "aborted", "last_host"}
//   GET  /admin/ports         {"name": port, ...}
#include <httplib.h>

#include "standin.h"

namespace corvessa::testbed::panel {

namespace {
Rule json_answer(const Json& j, int status = 200) { return Rule{status, j.dump(), "application/json", 0}; }
}  // namespace

void install_admin_area(Standin& s) {
    s.add_area("/admin/", [&s](const std::string&, const httplib::Request& req) -> std::optional<Rule> {
        Json body;
        if (req.method == "POST" && !req.body.empty()) {
            body = Json::parse(req.body, nullptr, false);
            if (body.is_discarded()) return json_answer({{"message", "invalid JSON"}}, 400);
        }
        if (req.method == "POST" && req.path == "/admin/rule") {
            Rule r;
            r.status = body.value("status", 200);
            r.body = body.value("body", std::string());
            r.content_type = body.value("content_type", std::string("application/json"));
            r.delay_ms = body.value("delay_ms", 0);
            s.set_rule(body.value("listener", std::string("*")), body.value("path", std::string("/")), r);
            return json_answer({{"ok", true}});
        }
        if (req.method == "POST" && req.path == "/admin/clear-rules") {
            s.clear_rules();
            return json_answer({{"ok", true}});
        }
        if (req.method == "POST" && req.path == "/admin/oss-document") {
            s.set_oss_document(body);
            return json_answer({{"ok", true}});
        }
        if (req.method == "POST" && req.path == "/admin/guest-config") {
            s.set_guest_config(body);
            return json_answer({{"ok", true}});
        }
        if (req.method == "GET" && req.path == "/admin/counters") {
            const Counter c = s.counter(req.get_param_value("listener"), req.get_param_value("path"));
            return json_answer({{"requests", c.requests}, {"aborted", c.aborted}, {"last_host", c.last_host}});
        }
        if (req.method == "GET" && req.path == "/admin/ports") {
            Json j = Json::object();
            for (const auto& [name, port] : s.ports()) j[name] = port;
            return json_answer(j);
        }
        return std::nullopt;
    });
}

}  // namespace corvessa::testbed::panel
