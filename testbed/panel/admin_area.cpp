// Scripting over HTTP, for processes that do not link the stand-in:
//   POST /admin/rule          {"listener": "*", "path": "/oss/config.txt", "status": 500,
//                              "body": "...", "content_type": "...", "delay_ms": 0,
//                              "times": 0, "headers": {"name": "value"}}
//   POST /admin/clear-rule    {"listener": "*", "path": "/oss/config.txt"}
//   POST /admin/clear-rules
//   GET  /admin/requests?path=/x&listener=NAME   {"requests": [{"seq", "listener", "method",
//                              "path", "query", "headers": [[name, value]...], "body"}]}
//   POST /admin/clear-requests
//   POST /admin/oss-document  the document's JSON
//   POST /admin/guest-config  the guest configuration's JSON
//   GET  /admin/counters?listener=NAME&path=/x   {"requests", "aborted", "last_host"}
//   GET  /admin/ports         {"name": port, ...}
#include <httplib.h>

#include "standin.h"

namespace corvessa::testbed::panel {

namespace {
// Wraps a JSON value as an application/json answer with no delay. The strict dump throws on
// strings that are not valid UTF-8, so text of unknown encoding needs another route, as in the
// request list below.
Rule json_answer(const Json& j, int status = 200) {
    return Rule{status, j.dump(), "application/json", 0};
}
}  // namespace

// Reads a scripted answer from a JSON object. A missing field takes its default, so {"status":
// 500} gives an empty JSON-typed body with no delay; a field of the wrong type makes value()
// throw.
Rule rule_from_json(const Json& j) {
    Rule r;
    r.status = j.value("status", 200);
    r.body = j.value("body", std::string());
    r.content_type = j.value("content_type", std::string("application/json"));
    r.delay_ms = j.value("delay_ms", 0);
    r.times = j.value("times", 0);
    // The contains test must come first, because indexing a const JSON object with an absent key
    // is undefined. Header values that are not strings are dropped: {"A": "1", "B": 2} yields only
    // A.
    if (j.contains("headers") && j["headers"].is_object())
        for (auto it = j["headers"].begin(); it != j["headers"].end(); ++it)
            if (it.value().is_string()) r.headers.emplace_back(it.key(), it.value().get<std::string>());
    return r;
}

// Registers one handler that dispatches on method and path. It holds a reference to s, so s must
// outlive any call to it. The scripting calls change state through s and answer {"ok": true}; the
// GET routes only read from it.
void install_admin_area(Standin& s) {
    s.add_area("/admin/", [&s](const std::string&, const httplib::Request& req) -> std::optional<Rule> {
        Json body;
        if (req.method == "POST" && !req.body.empty()) {
            // Parsing with exceptions off marks bad input as discarded instead of throwing. This
            // happens before the routes are tried, so even /admin/clear-rules with a malformed
            // body gets 400 and clears nothing. An empty body is not parsed and leaves the value
            // null.
            body = Json::parse(req.body, nullptr, false);
            if (body.is_discarded()) return json_answer({{"message", "invalid JSON"}}, 400);
        }
        if (req.method == "POST" && req.path == "/admin/rule") {
            s.set_rule(body.value("listener", std::string("*")), body.value("path", std::string("/")),
                       rule_from_json(body));
            return json_answer({{"ok", true}});
        }
        if (req.method == "POST" && req.path == "/admin/clear-rule") {
            // Uses the same defaults as /admin/rule, so a rule set without a listener or path is
            // addressed by a clear call that omits them too.
            s.clear_rule(body.value("listener", std::string("*")), body.value("path", std::string("/")));
            return json_answer({{"ok", true}});
        }
        if (req.method == "GET" && req.path == "/admin/requests") {
            Json list = Json::array();
            // An absent query parameter arrives here as an empty string, not as an error.
            for (const auto& r : s.requests(req.get_param_value("path"), req.get_param_value("listener"))) {
                Json headers = Json::array();
                // Headers go out as pairs rather than an object, since a header name may occur
                // more than once and an object would keep a single value.
                for (const auto& [k, v] : r.headers) headers.push_back(Json::array({k, v}));
                list.push_back(Json{{"seq", r.seq},
                                    {"listener", r.listener},
                                    {"method", r.method},
                                    {"path", r.path},
                                    {"query", r.query},
                                    {"headers", headers},
                                    {"body", r.body}});
            }
            // Recorded requests can contain arbitrary bytes. The replace handler puts U+FFFD in
            // place of invalid UTF-8 where the default would throw, so a binary body does not come
            // back byte for byte.
            return Rule{200, Json{{"requests", list}}.dump(-1, ' ', false, Json::error_handler_t::replace),
                        "application/json"};
        }
        if (req.method == "POST" && req.path == "/admin/clear-requests") {
            s.clear_requests();
            return json_answer({{"ok", true}});
        }
        if (req.method == "POST" && req.path == "/admin/clear-rules") {
            s.clear_rules();
            return json_answer({{"ok", true}});
        }
        if (req.method == "POST" && req.path == "/admin/oss-document") {
            // The document is handed over whole, with no check of its fields; a POST without a
            // body passes null.
            s.set_oss_document(body);
            return json_answer({{"ok", true}});
        }
        if (req.method == "POST" && req.path == "/admin/guest-config") {
            s.set_guest_config(body);
            return json_answer({{"ok", true}});
        }
        if (req.method == "GET" && req.path == "/admin/counters") {
            const Counter c = s.counter(req.get_param_value("listener"), req.get_param_value("path"));
            return json_answer(
                {{"requests", c.requests}, {"aborted", c.aborted}, {"last_host", c.last_host}});
        }
        if (req.method == "GET" && req.path == "/admin/ports") {
            // Starting from an object makes an empty port list print as {} rather than null.
            Json j = Json::object();
            for (const auto& [name, port] : s.ports()) j[name] = port;
            return json_answer(j);
        }
        // Reached for an unknown path and also for a known path with the wrong method, such as GET
        // /admin/rule.
        return std::nullopt;
    });
}

}  // namespace corvessa::testbed::panel
