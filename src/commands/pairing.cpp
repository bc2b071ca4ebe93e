/*
 * Maps the pairing commands onto the shared pairing service and the television scan, with the
 * handlers run as tasks. Start and poll give either a session or an error, which answer() turns
 * into a resolved or rejected Reply. Status and scan give an optional value instead, and an empty
 * one resolves as null, so "no session" or "nothing found" is not a failure.
 */
#include "commands/pairing.h"

#include "pairing/scan.h"
#include "pairing/service.h"

namespace corvessa::commands::pairing {

namespace {

namespace p = corvessa::pairing;

// Index 1 of the variant is the error and rejects; index 0 is the session and resolves.
Reply answer(p::Answer<p::PairingSession>&& a) {
    if (a.index() == 1) return Reply::reject(Json(std::get<1>(std::move(a))));
    return Reply::resolve(Json(std::get<0>(a)));
}

}  // namespace

std::vector<CommandRow> rows() {
    return {
        {"start_pairing_service", Mode::Task, [](Call&) { return answer(p::PAIRING_SERVER().start()); }},
        {"stop_pairing_service", Mode::Task,
         [](Call&) {
             p::PAIRING_SERVER().stop();
             return Reply::resolve(Json(nullptr));
         }},
        {"get_pairing_status", Mode::Task,
         [](Call&) {
             auto s = p::PAIRING_SERVER().status();
             return Reply::resolve(s ? Json(*s) : Json(nullptr));
         }},
        {"poll_pairing_result", Mode::Task, [](Call&) { return answer(p::PAIRING_SERVER().poll()); }},
        {"scan_for_tv", Mode::Task,
         [](Call& c) {
             p::ScanOptions options;
             if (auto ms = c.args.opt_u64("timeoutMs")) {
                 // Far past any sensible wait; kept in range of the poll() time-out.
                 options.timeout = std::chrono::milliseconds(std::min<std::uint64_t>(*ms, 0x7fffffff));
             }
             auto found = p::scan_for_tv(std::move(options));
             return Reply::resolve(found ? Json(*found) : Json(nullptr));
         }},
    };
}

}  // namespace corvessa::commands::pairing
