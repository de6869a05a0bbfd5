#include "window/gtk/web_view_utils.hpp"

#include <utility>

namespace tamlix::window::gtk {
namespace {

constexpr const char* kNoView = "the tab has no view";
constexpr const char* kNoCopy = "WebKit kept no copy of the page";

struct Pending {
  BytesChannel channel;
};

void send_error(const BytesChannel& channel, GError* error, const char* otherwise) {
  std::string why = error != nullptr && error->message != nullptr ? error->message : otherwise;
  if (error != nullptr) g_error_free(error);
  channel->send(fail(std::move(why)));
}

void resource_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  gsize length = 0;
  guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source), result, &length, &error);
  if (bytes == nullptr) return send_error(pending->channel, error, kNoCopy);
  pending->channel->send(std::string(reinterpret_cast<const char*>(bytes), length));
  g_free(bytes);
}

void archive_copied(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  auto* out = G_OUTPUT_STREAM(source);
  if (g_output_stream_splice_finish(out, result, &error) < 0) {
    g_object_unref(out);
    return send_error(pending->channel, error, kNoCopy);
  }
  GBytes* bytes = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(out));
  g_object_unref(out);
  gsize length = 0;
  const auto* chars = static_cast<const char*>(g_bytes_get_data(bytes, &length));
  if (length == 0) pending->channel->send(fail(kNoCopy));
  else pending->channel->send(std::string(chars, length));
  g_bytes_unref(bytes);
}

void archive_saved(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  GInputStream* in = webkit_web_view_save_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (in == nullptr) return send_error(pending->channel, error, kNoCopy);
  GOutputStream* out = g_memory_output_stream_new_resizable();
  g_output_stream_splice_async(
      out, in, static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr, archive_copied, pending.release());
  g_object_unref(in);
}

}  // namespace

void main_resource_data(WebKitWebView* view, BytesChannel channel) {
  if (view == nullptr) {
    channel->send(fail(kNoView));
    return;
  }
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  if (resource == nullptr) {
    channel->send(fail("this WebKit has no copy of the page to hand over"));
    return;
  }
  webkit_web_resource_get_data(resource, nullptr, resource_done, new Pending{std::move(channel)});
}

void web_archive_data(WebKitWebView* view, BytesChannel channel) {
  if (view == nullptr) {
    channel->send(fail(kNoView));
    return;
  }
  webkit_web_view_save(view, WEBKIT_SAVE_MODE_MHTML, nullptr, archive_saved, new Pending{std::move(channel)});
}

}  // namespace tamlix::window::gtk
