#include "platform/keep_awake.hpp"

#include "core/sys.hpp"

#include <unistd.h>

#include <gio/gunixfdlist.h>

#include <fmt/format.h>

#include "platform/dbus_call.hpp"

namespace tamlix::platform {
using dbus::take_error;

Result<IdleSleepHold> hold_idle_sleep(const std::string& who, const std::string& why) {
  const dbus::Bus bus = TAMLIX_TRY(dbus::open(G_BUS_TYPE_SYSTEM));
  GError* error = nullptr;
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "idle", who.c_str(), why.c_str(), "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds, nullptr, &error);
  if (reply == nullptr) return fail(fmt::format("logind refused: {}", take_error(error)));
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  int fd = -1;
  if (fds != nullptr) {
    fd = g_unix_fd_list_get(fds, index, &error);
    g_object_unref(fds);
  }
  if (fd < 0) return fail(fmt::format("logind gave no lock: {}", take_error(error)));
  return IdleSleepHold{fd};
}

void release_idle_sleep(IdleSleepHold& hold) {
  core::sys::close(std::exchange(hold.fd, -1));
}

}  // namespace tamlix::platform
