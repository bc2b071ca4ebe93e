// Shared pieces of the proxy and connection command tests: the stand-in core started through the
// process-wide core manager on a configuration of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/manager.h"
#include "unit/core/core_test_support.h"

namespace corvessa::proxy_test {

using namespace core_test;
using corvessa::core::manager::CORE_MANAGER;

// A node line of the stand-in's configuration with a scripted delay answer.
inline std::string node(const std::string& name, const std::string& delay) {
    return "  - {name: \"" + name +
           "\", type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: x, x-delay: " + delay +
           "}\n";
}

// Points the controller client at a server of the test's own (nothing to start).
inline void point_at(const std::string& url) {
    CORE_MANAGER().set_api_config(url, std::nullopt);
}

class StandinCoreTest : public CoreHomeTest {
protected:
    // Writes `body` under fresh controller and mixed ports and starts the stand-in on it.
    void start_core(const std::string& body) {
        mixed = free_port();
        controller = free_port();
        const fs::path cfg = root / "core" / "config.yaml";
        write_text(cfg, "mixed-port: " + std::to_string(mixed) +
                            "\nexternal-controller: 127.0.0.1:" + std::to_string(controller) + "\n" + body);
        CORE_MANAGER().set_api_config("http://127.0.0.1:" + std::to_string(controller), std::nullopt);
        auto st = CORE_MANAGER().start(cfg);
        ASSERT_TRUE(st.ok()) << st.error().display();
    }
    std::uint16_t mixed = 0;
    std::uint16_t controller = 0;
};

}  // namespace corvessa::proxy_test
