// Every WebKitGTK/GTK header and version difference the backend depends on, in one place.
#pragma once

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or newer is needed (request bodies of custom schemes, async JS functions)"
#endif

namespace corvessa::platform::gtk {

// Owns one GObject reference.
template <class T>
struct GRef {
    T* p = nullptr;
    GRef() = default;
    explicit GRef(T* adopt) : p(adopt) {}
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    GRef(GRef&& o) noexcept : p(o.p) { o.p = nullptr; }
    ~GRef() {
        if (p) g_object_unref(p);
    }
    T* get() const { return p; }
};

}  // namespace corvessa::platform::gtk
