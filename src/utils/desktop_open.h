// The one URL and file opener: hands a URL or a path to the desktop's default handler, the
// program "xdg-open" found through PATH, with the target as its only argument and no shell, so a
// target that a shell would split or expand arrives untouched. Its standard streams are this
// process's. Nobody waits for the handler (it is reaped in the background), so a target that does
// not exist or a desktop without a handler is not reported here.
#pragma once

#include <string>

namespace corvessa::utils::desktop_open {

// 0 when the handler started; otherwise the errno of the failed start.
int open_with_desktop(const std::string& target);

}  // namespace corvessa::utils::desktop_open
