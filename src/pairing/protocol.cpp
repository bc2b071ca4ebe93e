/*
 * Turns one complete request and the current session into a reply, with the session cell's mutex
 * held from lookup to answer. handle_request first settles whether a live session exists, then
 * picks by method and target; a POST goes on to authorize, which parses the body, compares the
 * code and stores the token and e-mail in the session. PairingService::poll later reads them from
 * the same cell.
 */
#include "pairing/protocol.h"

#include "utils/json.h"
#include "utils/logger.h"
#include "utils/utf8.h"

namespace corvessa::pairing {

namespace {

using Json = nlohmann::ordered_json;

http::Response text(int status, std::string body) {
    return http::Response{status, "text/plain; charset=UTF-8", false, std::move(body)};
}

http::Response json(int status, const Json& body) {
    return http::Response{status, "application/json", true, body.dump(-1, ' ', false)};
}

http::Response authorize_body(int status, bool success, const char* message) {
    Json j = Json::object();
    j["success"] = success;
    j["message"] = message;
    return json(status, j);
}

struct AuthorizeRequest {
    std::string code;
    std::string token;
    std::string email;
};

// All three fields must be present and be strings; other keys are ignored and empty strings pass.
// {"code":"123456","token":"t","email":5} gives nullopt because of the number.
std::optional<AuthorizeRequest> parse_authorize(std::string_view body) {
    auto parsed = utils::json::parse(body, {.reject_duplicate_keys = true});
    if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
    const Json& v = *parsed;
    AuthorizeRequest r;
    for (auto [key, out] :
         {std::pair{"code", &r.code}, std::pair{"token", &r.token}, std::pair{"email", &r.email}}) {
        auto it = v.find(key);
        if (it == v.end() || !it->is_string()) return std::nullopt;
        *out = it->get<std::string>();
    }
    return r;
}

http::Response authorize(const http::Request& request, PairingSession& session) {
    if (!utils::utf8::is_valid(request.body)) return text(400, "读取请求体失败");
    auto req = parse_authorize(request.body);
    if (!req) return text(400, "无效的请求格式");
    // The code is compared before the paired state, so a wrong code counts as a failed attempt
    // even after pairing. A malformed body has already returned 400 and is not counted.
    if (req->code != session.code) {
        ++session.failed_attempts;
        return authorize_body(401, false, "配对码错误");
    }
    if (session.paired) {
        // The first phone's sign-in stands; a repeat of the same delivery (a phone retrying after
        // a lost reply) is answered as before, any other is refused.
        if (session.token == req->token && session.email == req->email)
            return authorize_body(200, true, "配对成功");
        return authorize_body(409, false, "该电视已完成配对");
    }
    // The caller's lock covers these three writes, so a poll sees either none of them or all of
    // them.
    session.paired = true;
    session.token = std::move(req->token);
    session.email = std::move(req->email);
    CLOG_INFO("配对授权成功");
    return authorize_body(200, true, "配对成功");
}

}  // namespace

http::Response handle_request(const http::Request& request, SessionCell& cell, const Clock& clock) {
    std::lock_guard lock(cell.mutex);
    if (!cell.session) return text(404, "无活动会话");
    PairingSession& session = *cell.session;
    // Read once, so the validity check and the remaining seconds rest on the same instant.
    const auto now = clock();
    if (!session.valid(now)) {
        CLOG_INFO("配对会话已过期");
        // Dropping the session means the first request after expiry gets 410 and later ones 404.
        cell.session.reset();
        return text(410, "会话已过期");
    }
    if (request.method == "OPTIONS") return http::Response{204, std::nullopt, true, {}};
    if (request.method == "GET" && request.target == "/pairing/info") {
        Json j = Json::object();
        j["paired"] = session.paired;
        j["remainingSeconds"] = session.remaining_seconds(now);
        return json(200, j);
    }
    // Targets are compared whole, so a query string such as /pairing/info?x=1 falls through to the
    // 404.
    if (request.method == "POST" && request.target == "/pairing/authorize")
        return authorize(request, session);
    return text(404, "Not Found");
}

}  // namespace corvessa::pairing
