// Handling of one pairing request against the session: GET /pairing/info tells a prober that a
// session is open, POST /pairing/authorize takes the code with an account's token and e-mail
// address, OPTIONS answers any preflight. The handler never reads from the network itself: it
// gets a complete request and holds the session lock only while it decides.
#pragma once

#include <memory>

#include "pairing/http_server.h"
#include "pairing/session.h"

namespace corvessa::pairing {

http::Response handle_request(const http::Request& request, SessionCell& cell, const Clock& clock);

}  // namespace corvessa::pairing
