#include "platform/gtk/webview.hpp"

#include <unistd.h>

#include <filesystem>

namespace tamlix::platform {

bool has_render_node() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0)
      return true;
  return false;
}

void choose_compositing(WebKitSettings* settings) {
  static const bool software = !has_render_node();
  if (software) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void safari_user_agent(WebKitSettings* settings) {
  webkit_settings_set_user_agent(settings, std::string(safari_user_agent_text).c_str());
}

void stop_and_close_webview(WebKitWebView* view) {
  if (view == nullptr) return;
  webkit_web_view_stop_loading(view);
  // Ends this view's web process now instead of when the view is released.
  webkit_web_view_terminate_web_process(view);
}

std::optional<std::string> certificate_summary(GTlsCertificate* chain, std::size_t index) {
  GTlsCertificate* cert = chain;
  for (std::size_t i = 0; cert != nullptr && i < index; ++i) cert = g_tls_certificate_get_issuer(cert);
  if (cert == nullptr) return std::nullopt;
  gchar* subject = g_tls_certificate_get_subject_name(cert);
  if (subject == nullptr) return std::nullopt;
  std::string text = subject;
  g_free(subject);
  return text;
}

}  // namespace tamlix::platform
