// The panel's guest configuration, served without sign-in under the panel's envelope.
#include <httplib.h>

#include "standin.h"

namespace corvessa::testbed::panel {

// Sets a default guest configuration and serves it wrapped in "data"; a caller's own configuration
// has to be set after this call, or the defaults overwrite it.
void install_guest_area(Standin& s) {
    s.set_guest_config(Json{{"tos_url", nullptr},
                            {"is_email_verify", 0},
                            {"is_invite_force", 0},
                            {"email_whitelist_suffix", 0},
                            {"is_recaptcha", 0},
                            {"recaptcha_site_key", nullptr},
                            {"app_description", "Valdorin stand-in panel"},
                            {"app_url", "http://127.0.0.1"},
                            {"logo", nullptr}});
    s.add_area("/api/v1/guest/comm/config",
               [&s](const std::string&, const httplib::Request& req) -> std::optional<Rule> {
                   // Longer paths that merely begin with this one are declined.
                   if (req.path != "/api/v1/guest/comm/config") return std::nullopt;
                   // The configuration is read anew for each request, so later changes show up at
                   // once.
                   return Rule{200, Json{{"data", s.guest_config()}}.dump(), "application/json", 0};
               });
}

}  // namespace corvessa::testbed::panel
