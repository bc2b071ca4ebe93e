// The opener: URLs and files with the desktop's handlers, and a file shown in its folder.
#pragma once

#include <string>

#include "platform/application.h"

namespace corvessa::platform::gtk::opener {

// "open_url" {"url"}, "open_path" {"path"}, "reveal_item_in_dir" {"path"}. Returns false for
// other commands (not found).
bool handle(const std::string& command, IpcCall& call);

// Which URLs the page may hand to the desktop: web pages, mail and phone links.
bool url_allowed(const std::string& url);

}  // namespace corvessa::platform::gtk::opener
