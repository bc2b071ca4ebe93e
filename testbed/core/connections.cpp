/*
 * Keeps the list of open connections and the byte counts behind GET /connections, and closes
 * connections on request. One mutex guards the list, while the counters are atomics that are
 * raised without it. Closing only shuts the sockets down: an entry stays listed until remove is
 * called for it.
 */
#include "connections.h"

#include <sys/socket.h>

#include <algorithm>

namespace corvessa::testbed::core {

namespace {

// shutdown wakes a thread blocked on the socket but leaves the descriptor open, so its number
// cannot be reused while the owner still holds it. A descriptor of -1 is skipped.
void shut(const Tracked& c) {
    if (c.client_fd >= 0) ::shutdown(c.client_fd, SHUT_RDWR);
    if (c.remote_fd >= 0) ::shutdown(c.remote_fd, SHUT_RDWR);
}

}  // namespace

void ConnectionTable::add(const std::shared_ptr<Tracked>& c) {
    std::lock_guard lock(mu_);
    live_.push_back(c);
}

void ConnectionTable::remove(const std::shared_ptr<Tracked>& c) {
    std::lock_guard lock(mu_);
    live_.erase(std::remove(live_.begin(), live_.end(), c), live_.end());
}

void ConnectionTable::count_upload(Tracked& c, std::uint64_t n) {
    c.upload += n;
    upload_total_ += n;
}

void ConnectionTable::count_download(Tracked& c, std::uint64_t n) {
    c.download += n;
    download_total_ += n;
}

ojson ConnectionTable::snapshot() const {
    std::lock_guard lock(mu_);
    ojson list = nullptr;  // the core sends null, not [], when nothing is open
    if (!live_.empty()) {
        list = ojson::array();
        for (const auto& c : live_) {
            list.push_back(ojson{{"id", c->id},
                                 {"metadata", c->metadata},
                                 {"upload", c->upload.load()},
                                 {"download", c->download.load()},
                                 {"start", c->start},
                                 {"chains", c->chains},
                                 {"rule", c->rule},
                                 {"rulePayload", c->rule_payload}});
        }
    }
    // The totals are kept apart from the entries, so they still include the bytes of connections
    // already removed.
    return ojson{{"downloadTotal", download_total_.load()},
                 {"uploadTotal", upload_total_.load()},
                 {"connections", list},
                 {"memory", 0}};
}

void ConnectionTable::close(const std::string& id) {
    std::lock_guard lock(mu_);
    for (const auto& c : live_)
        if (c->id == id) shut(*c);
}

void ConnectionTable::close_all() {
    std::lock_guard lock(mu_);
    for (const auto& c : live_) shut(*c);
}

}  // namespace corvessa::testbed::core
