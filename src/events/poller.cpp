#include "events/poller.h"

#include <exception>
#include <utility>

#include "core/manager.h"
#include "platform/runtime.h"
#include "utils/logger.h"

namespace corvessa::events::poller {

void StopSignal::fire() {
    {
        std::lock_guard lock(mu_);
        fired_ = true;
    }
    cv_.notify_all();
}

bool StopSignal::wait_for(std::chrono::nanoseconds d) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [&] { return fired_; });
}

bool StopSignal::fired() const {
    std::lock_guard lock(mu_);
    return fired_;
}

std::shared_ptr<StopSignal> StopSlot::replace() {
    auto fresh = std::make_shared<StopSignal>();
    std::shared_ptr<StopSignal> old;
    {
        std::lock_guard lock(mu_);
        old = std::exchange(sender_, fresh);
    }
    if (old) old->fire();
    return fresh;
}

bool StopSlot::take_and_fire() {
    std::shared_ptr<StopSignal> old;
    {
        std::lock_guard lock(mu_);
        old = std::exchange(sender_, nullptr);
    }
    if (!old) return false;
    old->fire();
    return true;
}

void TaskCount::enter() {
    std::lock_guard lock(mu_);
    ++alive_;
}

void TaskCount::leave() {
    {
        std::lock_guard lock(mu_);
        --alive_;
    }
    cv_.notify_all();
}

bool TaskCount::wait_zero(std::chrono::milliseconds within) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, within, [&] { return alive_ == 0; });
}

int TaskCount::alive() const {
    std::lock_guard lock(mu_);
    return alive_;
}

ControllerSource::ControllerSource(bool configured, std::string base_url, std::optional<std::string> secret) {
    if (configured) own_.emplace(std::move(base_url), std::move(secret));
}

core::api::MihomoApi ControllerSource::current() const {
    // A copy shares the manager's HTTP client, so its connections are reused between cycles.
    auto managed = core::manager::CORE_MANAGER().api();
    // An address given without a secret that is the core's own controller is read with the
    // manager's client, which carries the secret the core runs with. The secret is never sent
    // to any other address.
    if (own_ && (own_->secret() || own_->base_url() != managed.base_url())) return *own_;
    return managed;
}

void spawn_counted(TaskCount& tasks, std::function<void()> loop, std::string_view what) {
    tasks.enter();
    try {
        platform::runtime::spawn([&tasks, loop = std::move(loop)] {
            loop();
            tasks.leave();
        });
    } catch (const std::exception& e) {
        tasks.leave();
        CLOG_WARN("Failed to spawn {} polling task: {}", what, e.what());
    }
}

}  // namespace corvessa::events::poller
