/*
 * Turns picture bytes held in memory into a pixel size or into JPEG bytes. Both entry points
 * decode through the same helper, which hands back an owned pixbuf or null, and both answer with
 * an empty optional when decoding fails. Nothing is kept between calls.
 */
#include "window/gtk/picture_codec.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>


namespace tamlix::window::gtk {

namespace {

// Drops the one reference the pointer owns, so an early return cannot leak a loader or a pixbuf.
struct Unref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, Unref>;

PixbufPtr decoded(std::string_view bytes) {
  std::unique_ptr<GdkPixbufLoader, Unref> loader(gdk_pixbuf_loader_new());
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                                               bytes.size(), &error);
  if (error) g_clear_error(&error);
  // Closing is part of decoding: data that stops short may pass the write and fail only here, so
  // both results count.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
  if (error) g_clear_error(&error);
  if (!written || !closed) return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  // The pixbuf belongs to the loader, which goes away on return; the extra reference keeps the
  // picture alive for the caller.
  return PixbufPtr(pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr);
}

}  // namespace

std::optional<core::PictureSize> measure_picture(std::string_view bytes) {
  const PixbufPtr pixbuf = decoded(bytes);
  if (!pixbuf) return std::nullopt;
  return core::PictureSize{gdk_pixbuf_get_width(pixbuf.get()), gdk_pixbuf_get_height(pixbuf.get())};
}

std::optional<std::string> picture_to_jpeg(std::string_view bytes, core::PictureSize size, int quality) {
  const PixbufPtr source = decoded(bytes);
  // The size is taken as given, so keeping the proportions is up to the caller.
  if (!source || size.width <= 0 || size.height <= 0) return std::nullopt;
  // JPEG has no transparency: what shows through is drawn on white.
  PixbufPtr sized(gdk_pixbuf_get_has_alpha(source.get())
                      ? gdk_pixbuf_composite_color_simple(source.get(), size.width, size.height, GDK_INTERP_BILINEAR,
                                                          255, 64, 0xFFFFFF, 0xFFFFFF)
                      : gdk_pixbuf_scale_simple(source.get(), size.width, size.height, GDK_INTERP_BILINEAR));
  if (!sized) return std::nullopt;
  gchar* buffer = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  // Save options travel as pairs of strings ended by a null, hence the number as text.
  const std::string q = std::to_string(quality);
  const bool saved =
      gdk_pixbuf_save_to_buffer(sized.get(), &buffer, &length, "jpeg", &error, "quality", q.c_str(), nullptr);
  if (error) g_clear_error(&error);
  if (!saved || !buffer) return std::nullopt;
  std::string out(buffer, length);
  // The buffer is GLib's allocation, copied above and freed with GLib's own call.
  g_free(buffer);
  return out;
}

}  // namespace tamlix::window::gtk
