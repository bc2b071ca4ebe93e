// Watches the X display for the first top-level window of at least 300 x 200 pixels to be mapped
// and samples what the screen shows in that window's rectangle, as often as it can, for the given
// number of milliseconds. Used by the GUI tests to see the frames before the page has painted.
//
//   corvessa_firstframe <milliseconds>
//
// Prints "READY" once it listens, then one JSON line per sample:
//   {"t": ms since the map, "mean": mean luma 0..255, "light": share of pixels with luma >= 180,
//    "top": most frequent colour "#rrggbb", "topShare": its share}
// The root window is cleared to black first, so a window area not yet painted reads as black.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

namespace {

int ignore_errors(Display*, XErrorEvent*) {
    return 0;
}

struct Sample {
    double mean = 0;
    double light = 0;
    unsigned long top = 0;
    double top_share = 0;
};

Sample sample(Display* d, Window root, Window w, int screen_w, int screen_h) {
    Sample s;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) return s;
    int x = std::max(0, a.x), y = std::max(0, a.y);
    int width = std::min(a.width, screen_w - x), height = std::min(a.height, screen_h - y);
    if (width <= 0 || height <= 0) return s;
    XImage* img = XGetImage(d, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
    if (img == nullptr) return s;
    std::unordered_map<unsigned long, long> counts;
    long n = 0, light = 0;
    double sum = 0;
    for (int py = 0; py < height; py += 3) {
        for (int px = 0; px < width; px += 3) {
            unsigned long p = XGetPixel(img, px, py) & 0xffffffUL;
            double luma = 0.2126 * static_cast<double>((p >> 16) & 0xff) +
                          0.7152 * static_cast<double>((p >> 8) & 0xff) +
                          0.0722 * static_cast<double>(p & 0xff);
            sum += luma;
            if (luma >= 180) ++light;
            ++counts[p];
            ++n;
        }
    }
    XDestroyImage(img);
    if (n == 0) return s;
    auto best = std::max_element(counts.begin(), counts.end(),
                                 [](const auto& l, const auto& r) { return l.second < r.second; });
    s.mean = sum / static_cast<double>(n);
    s.light = static_cast<double>(light) / static_cast<double>(n);
    s.top = best->first;
    s.top_share = static_cast<double>(best->second) / static_cast<double>(n);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const long duration_ms = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000;
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    const int screen = DefaultScreen(d);
    const Window root = RootWindow(d, screen);
    XSetWindowBackground(d, root, BlackPixel(d, screen));
    XClearWindow(d, root);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);
    std::printf("READY\n");
    std::fflush(stdout);

    Window target = 0;
    while (target == 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type != MapNotify) continue;
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, ev.xmap.window, &a)) continue;
        if (a.override_redirect || a.width < 300 || a.height < 200) continue;
        target = ev.xmap.window;
    }

    const auto start = std::chrono::steady_clock::now();
    const int sw = DisplayWidth(d, screen), sh = DisplayHeight(d, screen);
    for (;;) {
        const long t =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        if (t > duration_ms) break;
        const Sample s = sample(d, root, target, sw, sh);
        std::printf("{\"t\":%ld,\"mean\":%.1f,\"light\":%.3f,\"top\":\"#%06lx\",\"topShare\":%.3f}\n", t,
                    s.mean, s.light, s.top, s.top_share);
        std::fflush(stdout);
    }
    XCloseDisplay(d);
    return 0;
}
