// A recording stand-in for the running application: window operations and emitted events are
// written to a log that tests compare in order.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_handle.h"
#include "platform/windows.h"

namespace corvessa::testing {

// Turns outgoing application and window calls into lines of text, so that a test can compare the
// calls and their order with an expected list. Emits, window operations, the minimized query and
// exit requests all go through record(), while identifier() and has_window() answer without
// leaving a line. Tests set the public fields to steer the answers. The mutex guards only the log,
// so the fields must not be changed while another thread is calling in.
class FakeApp : public platform::AppHandle, public platform::Windows {
public:
    bool main_exists = true;
    bool minimized = false;
    bool fail_window_ops = false;
    bool fail_minimized_query = false;
    // Stays -1 until request_exit() is called, so -1 means that no exit was asked for.
    int exit_code = -1;

    std::string identifier() const override { return "com.core.valdorin"; }
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        record("emit " + std::string(event) + " " + payload.dump());
    }
    void emit_to(std::string_view label, std::string_view event,
                 const nlohmann::ordered_json& payload) override {
        record("emit_to " + std::string(label) + " " + std::string(event) + " " + payload.dump());
    }

    bool has_window(std::string_view label) const override { return main_exists && label == "main"; }
    Status show_window(std::string_view label) override { return op("show", label); }
    Status hide_window(std::string_view label) override { return op("hide", label); }
    Status focus_window(std::string_view label) override { return op("focus", label); }
    Result<bool> is_minimized(std::string_view label) override {
        record("is_minimized " + std::string(label));
        // The failure wins over the minimized flag, and the query is already in the log by then.
        if (fail_minimized_query) return AppError::internal("no such window");
        return minimized;
    }
    void request_exit(int code) override {
        record("exit " + std::to_string(code));
        exit_code = code;
    }

    std::vector<std::string> log() const {
        std::lock_guard lock(mu_);
        return log_;
    }

private:
    Status op(const char* what, std::string_view label) {
        // Logged before the failure check, so a failed operation leaves the same line as a
        // successful one.
        record(std::string(what) + " " + std::string(label));
        if (fail_window_ops) return AppError::internal("window operation failed");
        return {};
    }
    void record(std::string s) {
        std::lock_guard lock(mu_);
        log_.push_back(std::move(s));
    }
    mutable std::mutex mu_;
    std::vector<std::string> log_;
};

}  // namespace corvessa::testing
