/*
 * Launches the opener as a child process and returns without waiting: the launch error, or 0 once
 * the pid is handed to background reaping.
 */
#include "utils/desktop_open.h"

#include "utils/process.h"

namespace corvessa::utils::desktop_open {

int open_with_desktop(const std::string& target) {
    process::Options inherit;
    inherit.in = inherit.out = inherit.err = process::Stream::Inherit;
    const process::Launched p = process::launch({"xdg-open", target}, inherit);
    if (!p.ok()) return p.error;
    process::reap_in_background(p.pid);
    return 0;
}

}  // namespace corvessa::utils::desktop_open
