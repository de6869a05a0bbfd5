/*
 * Reads the bytes of a page's main resource without blocking: main_resource_data starts the read,
 * resource_done finishes it, and each path sends one result to the channel.
 */
#include "window/gtk/web_view_utils.hpp"

#include <utility>

namespace tamlix::window::gtk {
namespace {

constexpr const char* kNoView = "the tab has no view";
constexpr const char* kNoCopy = "WebKit kept no copy of the page";

// Keeps the channel alive between the request and its callback, which takes ownership and frees
// it.
struct Pending {
  BytesChannel channel;
};

void send_error(const BytesChannel& channel, GError* error, const char* otherwise) {
  // The message is copied before the error that owns it is freed.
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
  // The length is passed explicitly, so a page containing zero bytes is not cut short at the first
  // one.
  pending->channel->send(std::string(reinterpret_cast<const char*>(bytes), length));
  g_free(bytes);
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

}  // namespace tamlix::window::gtk
