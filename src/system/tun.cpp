#include "system/tun.h"

#include <mutex>

#include <fmt/format.h>

#include "system/tun_steps.h"
#include "utils/logger.h"

namespace corvessa::system::tun {

namespace {

std::uint64_t unix_seconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace

TunManager::TunManager(TunConfig config, TunHooks hooks)
    : config_(std::move(config)), hooks_(std::move(hooks)) {}

TunHooks TunManager::hooks() const {
    std::shared_lock l(hooks_mu_);
    return hooks_;
}

void TunManager::set_hooks_for_testing(TunHooks hooks) {
    std::unique_lock l(hooks_mu_);
    hooks_ = std::move(hooks);
}

Status TunManager::enable() {
    CLOG_INFO("Enabling TUN mode...");
    const TunHooks h = hooks();

    const bool privileged = check_net_admin_capability(h.privileges);
    {
        std::unique_lock l(status_mu_);
        status_.has_privilege = privileged;
    }
    if (!privileged) {
        CLOG_INFO("Requesting elevation on Linux via pkexec/sudo");
        // Only shows that the user could gain the rights; the ip steps below still run with the
        // program's own, and report it when those are not enough.
        if (auto st = request_elevation(h); !st.ok()) return st;
    }

    TunConfig config;
    {
        std::shared_lock l(config_mu_);
        config = config_;
    }
    // The values go straight into ip's arguments: refuse anything ip could read differently.
    if (!valid_device_name(config.name))
        return AppError::internal(fmt::format("Invalid TUN device name: {}", config.name));
    const auto address = device_address(config.address);
    if (config.auto_route && !address)
        return AppError::internal(fmt::format("Invalid TUN device address: {}", config.address));

    CLOG_INFO("Creating TUN device on Linux: {}", config.name);
    auto created = create_tun_device(h, config.name);
    if (!created.ok()) return std::move(created).error();

    if (config.auto_route) {
        CLOG_INFO("Configuring routes on Linux");
        if (auto st = configure_routes(h, *address, config.name); !st.ok()) {
            // Undo this call's half: a device it created goes again; one found in place stays.
            if (created->created_now) destroy_tun_device(h, config.name);
            return st;
        }
    }

    {
        std::unique_lock l(status_mu_);
        status_.enabled = true;
        status_.device = created->name;
        status_.started_at = unix_seconds_now();
    }
    const auto now = std::chrono::steady_clock::now();
    {
        std::unique_lock l(instant_mu_);
        start_instant_ = now;
    }
    CLOG_INFO("TUN mode enabled successfully");
    return {};
}

std::chrono::nanoseconds TunManager::disable() {
    CLOG_INFO("Disabling TUN mode...");
    const auto began = std::chrono::steady_clock::now();
    const TunHooks h = hooks();
    TunConfig config;
    {
        std::shared_lock l(config_mu_);
        config = config_;
    }
    if (!valid_device_name(config.name)) {
        CLOG_WARN("Failed to destroy TUN device: invalid device name {}", config.name);
    } else {
        if (config.auto_route) {
            CLOG_INFO("Removing routes on Linux");
            remove_routes(h, config.name);
        }
        CLOG_INFO("Destroying TUN device on Linux: {}", config.name);
        destroy_tun_device(h, config.name);
    }
    {
        std::unique_lock l(status_mu_);
        status_.enabled = false;
        status_.device.reset();
        status_.started_at.reset();
        status_.uptime_secs.reset();
    }
    {
        std::unique_lock l(instant_mu_);
        start_instant_.reset();
    }
    const auto took =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began);
    if (teardown_too_slow(took))
        CLOG_WARN("TUN mode cleanup took longer than 3 seconds: {}", debug_duration(took));
    CLOG_INFO("TUN mode disabled in {}", debug_duration(took));
    return took;
}

TunStatus TunManager::get_status() const {
    TunStatus copy;
    {
        std::shared_lock l(status_mu_);
        copy = status_;
    }
    std::optional<std::chrono::steady_clock::time_point> started;
    {
        std::shared_lock l(instant_mu_);
        started = start_instant_;
    }
    if (started) {
        const auto secs =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - *started)
                .count();
        copy.uptime_secs = secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
    }
    return copy;
}

bool TunManager::enabled() const {
    std::shared_lock l(status_mu_);
    return status_.enabled;
}

std::shared_ptr<TunManager> TUN_MANAGER() {
    static const std::shared_ptr<TunManager> manager = std::make_shared<TunManager>();
    return manager;
}

}  // namespace corvessa::system::tun
