#pragma once
// Owning pointers for the GLib objects several areas hold.
#include <glib.h>

#include <memory>

namespace tamlix::core {

struct UriFree {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
using UriPtr = std::unique_ptr<GUri, UriFree>;

}  // namespace tamlix::core
