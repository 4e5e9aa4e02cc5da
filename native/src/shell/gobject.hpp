#pragma once
// Owners for the GLib-family handles the shell holds.
#include <memory>

#include <glib-object.h>

namespace qpos::shell {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a *_new result).
template <class T>
GObjectPtr<T> adopt(T* p) {
    return GObjectPtr<T>(p);
}
// Adds a reference of our own to a borrowed object.
template <class T>
GObjectPtr<T> retain(T* p) {
    return GObjectPtr<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
    void operator()(GVariant* v) const {
        if (v) g_variant_unref(v);
    }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// Owns a floating value (a *_new or builder result), which calls that only
// borrow it would otherwise leave behind.
inline GVariantPtr sink(GVariant* v) { return GVariantPtr(v ? g_variant_ref_sink(v) : nullptr); }

}  // namespace qpos::shell
