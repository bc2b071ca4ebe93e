// The object-storage area: every path under /oss/ serves the configuration document as the
// operator publishes it (Base64 of the JSON text).
#include <httplib.h>

#include "standin.h"

namespace corvessa::testbed::panel {

void install_oss_area(Standin& s) {
    s.add_area("/oss/", [&s](const std::string&, const httplib::Request&) -> std::optional<Rule> {
        const Json doc = s.oss_document();
        if (doc.is_null()) return std::nullopt;
        return Rule{200, base64_encode(doc.dump()) + "\n", "text/plain", 0};
    });
}

}  // namespace corvessa::testbed::panel
