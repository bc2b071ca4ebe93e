// The controller REST API on loopback: the endpoints the client uses, with the real core's
// status codes, messages and JSON forms, behind the Bearer secret check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "connections.h"
#include "core_state.h"
#include "mixed_listener.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace corvessa::testbed::core {

inline constexpr const char* kVersion = "v1.19.2";

struct ControllerOptions {
    std::string secret;
    std::filesystem::path config_path;  // reloaded by PUT /configs with an empty path
    std::filesystem::path home;
    std::uint32_t reply_delay_ms = 0;
};

class Controller {
public:
    Controller(CoreState& state, ConnectionTable& table, Inbounds& inbounds, ControllerOptions options);
    ~Controller();

    // Listens at "host:port" (always on loopback) and serves on a thread of its own.
    // Failure: the error's text.
    bool listen(const std::string& address, std::string* bound, std::string* error);

private:
    void handle(const httplib::Request& req, httplib::Response& res);
    void configs_get(httplib::Response& res);
    void configs_patch(const httplib::Request& req, httplib::Response& res);
    void configs_put(const httplib::Request& req, httplib::Response& res);
    void proxy_select(const std::string& name, const httplib::Request& req, httplib::Response& res);
    void proxy_delay(const std::string& name, const httplib::Request& req, httplib::Response& res);
    bool authorised(const httplib::Request& req) const;

    CoreState& state_;
    ConnectionTable& table_;
    Inbounds& inbounds_;
    ControllerOptions options_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
};

}  // namespace corvessa::testbed::core
