#pragma once
// Small web-view utilities: the Safari-like user agent, the compositing
// policy, taking a page down at once, and the summary of a certificate in a
// page's chain.
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::platform {

inline constexpr std::string_view safari_user_agent_text =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/26.0 "
    "Safari/605.1.15";

// Gives the view's settings the Safari-like user agent, replacing any other.
void safari_user_agent(WebKitSettings* settings);

// Whether this computer has a graphics device WebKit can draw with (a DRM
// render node it may open).
bool has_render_node();

// Without one, WebKit composites its layers with a software GL driver: a
// repaint of one small element recomposites the whole page, and the GL state
// costs a web process some 150 MB. There the views draw without compositing.
// With a device, WebKit's own choice stands.
void choose_compositing(WebKitSettings* settings);

// Stops the page and ends its web content at once (main thread).
void stop_and_close_webview(WebKitWebView* view);

// The subject of the certificate at `index` in the chain (0: the page's own,
// 1: its issuer), or none past the end.
std::optional<std::string> certificate_summary(GTlsCertificate* chain, std::size_t index);

}  // namespace tamlix::platform
