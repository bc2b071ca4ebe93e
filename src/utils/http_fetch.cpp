/*
 * Fetches from several URLs at once on the calling thread, using one libcurl multi handle per
 * group. split_groups cuts the URL list into batches, and run_group starts a batch together and
 * collects accepted answers, ending at the first one in a race or dropping requests that can no
 * longer be the fastest otherwise. concurrent_fetch is the entry for callers who need only the
 * winning URL and its time; it wraps their body check as a parser and goes through fetch_fastest.
 * In run_group a task's active flag mirrors whether its handle is in the multi handle, so the two
 * must change together.
 */
#include "utils/http_fetch.h"

#include <algorithm>
#include <memory>

#include <curl/curl.h>

#include "utils/http_internal.h"
#include "utils/logger.h"

namespace corvessa::utils::http {

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

// The transfer sits behind a pointer because libcurl holds its address for the callbacks, so it
// must not move.
struct Task {
    std::unique_ptr<internal::EasyTransfer> transfer;
    Clock::time_point start;
    bool active = false;
};

std::uint64_t elapsed_ms(Clock::time_point start) {
    const auto d = Clock::now() - start;
    return d.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<Millis>(d).count());
}

// The time-out of one URL: the fetch's own, or the client's when that is shorter.
Millis effective_timeout(const Client& client, Millis timeout) {
    // With 5000 ms in the client and 10000 ms here the limit is 5000 ms; a client without a
    // time-out leaves 10000.
    const auto& own = client.config().timeout;
    return own ? std::min(*own, timeout) : timeout;
}

}  // namespace

// Five URLs with size 2 give groups of 2, 2 and 1, in the original order; size 0 puts all of them
// in one group. The early return for an empty list keeps the step above zero.
std::vector<std::vector<std::string>> split_groups(const std::vector<std::string>& urls,
                                                   std::size_t group_size) {
    std::vector<std::vector<std::string>> groups;
    if (urls.empty()) return groups;
    const std::size_t len = group_size == 0 ? urls.size() : std::min(group_size, urls.size());
    for (std::size_t i = 0; i < urls.size(); i += len)
        groups.emplace_back(urls.begin() + static_cast<std::ptrdiff_t>(i),
                            urls.begin() + static_cast<std::ptrdiff_t>(std::min(i + len, urls.size())));
    return groups;
}

// Hits come in order of completion, at most one in a race. Otherwise a later hit may be slower
// than an earlier one, so callers have to compare the times. accept runs on this thread and sees
// only bodies of 2xx answers. to_beat can carry in a time that is already reached; only Fastest
// mode acts on it.
std::vector<Hit> run_group(const Client& client, const std::vector<std::string>& group, Millis timeout,
                           Mode mode, const std::function<bool(std::size_t, const std::string&)>& accept,
                           std::optional<std::uint64_t> to_beat) {
    ensure_global_init();
    const char* tag = mode == Mode::Race ? "[race_fetch]" : "[benchmark_fetch]";
    std::vector<Hit> hits;
    if (group.empty()) return hits;

    CURLM* multi = curl_multi_init();
    std::vector<Task> tasks(group.size());
    const Millis limit = effective_timeout(client, timeout);
    for (std::size_t i = 0; i < group.size(); ++i) {
        Task& t = tasks[i];
        t.transfer = std::make_unique<internal::EasyTransfer>();
        t.start = Clock::now();
        Request req;
        req.url = group[i];
        req.timeout = limit;
        // A task that fails here stays inactive, so the loops below pass over it while the others
        // run.
        if (auto err = t.transfer->setup(client, req, nullptr)) {
            CLOG_DEBUG("{} {} failed: {}", tag, group[i], err->message);
            continue;
        }
        // Stores the task's index, not an address, in the pointer-sized slot; it is cast back when
        // the transfer is done.
        curl_easy_setopt(t.transfer->handle(), CURLOPT_PRIVATE, reinterpret_cast<char*>(i));
        if (curl_multi_add_handle(multi, t.transfer->handle()) == CURLM_OK) t.active = true;
    }

    auto active_count = [&] {
        return std::count_if(tasks.begin(), tasks.end(), [](const Task& t) { return t.active; });
    };
    bool won = false;
    // Each round lets libcurl work, drains the finished transfers, stops those that are too slow,
    // then sleeps until there is activity or the wait ends.
    while (!won && active_count() > 0) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            char* priv = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
            const auto i = reinterpret_cast<std::size_t>(priv);
            // Copied before curl_multi_remove_handle, which invalidates the memory msg points to.
            const CURLcode rc = msg->data.result;
            Task& t = tasks[i];
            curl_multi_remove_handle(multi, t.transfer->handle());
            t.active = false;
            if (won) continue;  // a race already has its winner; this answer is dropped
            if (rc != CURLE_OK) {
                const HttpError err = t.transfer->error_from(rc);
                if (err.is_timeout())
                    CLOG_DEBUG("{} {} timeout after {}ms", tag, group[i], limit.count());
                else
                    CLOG_DEBUG("{} {} failed: {}", tag, group[i], err.message);
                continue;
            }
            Response resp = t.transfer->take_response();
            if (!resp.success()) {
                CLOG_DEBUG("{} {} failed: {}", tag, group[i], status_error_text(resp, group[i]));
                continue;
            }
            if (!accept(i, resp.body)) continue;  // a rejected body is no result and no log line
            // Measured after accept returns, so the time spent checking the body counts too.
            const std::uint64_t ms = elapsed_ms(t.start);
            CLOG_DEBUG("{} Success: {} ({}ms)", tag, group[i], ms);
            hits.push_back(Hit{i, ms});
            if (mode == Mode::Race) won = true;
            if (!to_beat || ms < *to_beat) to_beat = ms;
        }
        // Upper limit of one sleep; socket activity ends it sooner.
        int wait_ms = 100;
        if (mode == Mode::Fastest && to_beat) {
            // A request that has run as long as the best time cannot finish faster than it any
            // more (and a tie goes to the earlier answer): stop it now, wake for the next one.
            for (std::size_t i = 0; i < tasks.size(); ++i) {
                if (!tasks[i].active) continue;
                const std::uint64_t ran = elapsed_ms(tasks[i].start);
                if (ran >= *to_beat) {
                    curl_multi_remove_handle(multi, tasks[i].transfer->handle());
                    tasks[i].active = false;
                    CLOG_DEBUG("{} {} stopped after {}ms: {}ms already answered", tag, group[i], ran,
                               *to_beat);
                } else {
                    // With a best time of 120 ms and a request that has run 90 ms, the wait drops
                    // to 30 ms, so the request is checked again just as it reaches the limit.
                    wait_ms = std::min<int>(wait_ms, static_cast<int>(*to_beat - ran));
                }
            }
        }
        if (!won && active_count() > 0) curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }

    // Race: everything still in flight is cancelled; removing the handle closes its connection.
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        // Only a race leaves active tasks here, since the loop otherwise ends when none is left.
        if (!tasks[i].active) continue;
        curl_multi_remove_handle(multi, tasks[i].transfer->handle());
        tasks[i].active = false;
        CLOG_DEBUG("[race_fetch] Request cancelled: {}", group[i]);
    }
    // The easy handles are freed after leaving the multi handle and before its cleanup, the order
    // libcurl asks for.
    tasks.clear();
    curl_multi_cleanup(multi);
    return hits;
}

}  // namespace engine

std::optional<FetchHit> concurrent_fetch(const ConcurrentFetchRequest& request) {
    // The parsed value carries no data, because only acceptance matters here; std::monostate marks
    // "accepted". Without a check set, the parser passes every body.
    Parser<std::monostate> parser = [&](const std::string& body) -> std::optional<std::monostate> {
        if (request.accept && !request.accept(body)) return std::nullopt;
        return std::monostate{};
    };
    FetchOptions options{request.timeout, request.group_size, request.benchmark};
    auto r = fetch_fastest<std::monostate>(request.client, request.urls, options, parser);
    if (!r) return std::nullopt;
    return FetchHit{r->url, r->elapsed_ms};
}

}  // namespace corvessa::utils::http
