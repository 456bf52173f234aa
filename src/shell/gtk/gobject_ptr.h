#pragma once
// Ownership of GLib and GObject handles.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace shell::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};

// Holds one reference of a GObject.
template <class T>
class GRef {
  public:
    GRef() = default;
    // Takes over a reference the caller owns (a "transfer full" return).
    static GRef adopt(T* object) {
        GRef ref;
        ref.ptr_.reset(object);
        return ref;
    }
    // Adds a reference of its own (sinks a floating one).
    static GRef retain(T* object) {
        if (object) g_object_ref_sink(object);
        return adopt(object);
    }
    T* get() const { return ptr_.get(); }
    explicit operator bool() const { return ptr_ != nullptr; }
    T* release() { return ptr_.release(); }

  private:
    std::unique_ptr<T, GObjectUnref> ptr_;
};

struct GFreeDeleter {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GVariantDeleter {
    void operator()(GVariant* v) const {
        if (v) g_variant_unref(v);
    }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

struct GBytesDeleter {
    void operator()(GBytes* b) const {
        if (b) g_bytes_unref(b);
    }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

}  // namespace shell::gtk
