// Owners of the GLib objects that libmsi and libgcab hand out.
#pragma once

#include <glib-object.h>

#include <memory>

namespace winsim::msi {

// Drops the owner's reference to a GLib object.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Holds one reference to a GLib object and drops it when it goes.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace winsim::msi
