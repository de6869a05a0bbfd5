/*
 * Holds a page script that passes two keys on to whatever shows the page, and gives it out bare or
 * wrapped in a script element.
 */
#include "page_tools/preview_keys.hpp"

namespace tamlix::page_tools {

namespace {

// The property set on the window makes a second copy return at once, so no key is sent twice. Keys
// the page has handled itself and keys with Ctrl, Alt or Meta are left alone; "f" is also left to
// editable elements, while Escape is sent from them too.
constexpr std::string_view kPreviewKeys = R"JS((function () {
  if (window.__tamlixPreviewKeys) return;
  Object.defineProperty(window, '__tamlixPreviewKeys', { value: true });
  var framed = window.parent !== window;
  var local = location.protocol === 'tamlix-file:' ||
    (location.hostname === '127.0.0.1' && /^\/[0-9a-f]{32}\//.test(location.pathname));
  if (!framed && !local) return;
  function editable(el) {
    return !!el && (el.isContentEditable || el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT');
  }
  function send(key) {
    try {
      if (framed) {
        window.parent.postMessage({ tamlixPreviewKey: key }, '*');
        return;
      }
      var handlers = window.webkit && window.webkit.messageHandlers;
      if (handlers && handlers.tamlixPreviewKey) handlers.tamlixPreviewKey.postMessage(key);
    } catch (e) { /* the drawer is gone */ }
  }
  window.addEventListener('keydown', function (e) {
    if (e.defaultPrevented || e.metaKey || e.ctrlKey || e.altKey) return;
    var key = null;
    if (e.key === 'Escape') key = 'Escape';
    else if ((e.key === 'f' || e.key === 'F') && !editable(e.target)) key = 'f';
    if (!key) return;
    e.preventDefault();
    send(key);
  });
})();)JS";

}  // namespace

std::string_view preview_keys_source() { return kPreviewKeys; }

// The source holds no closing script tag, so it can be wrapped unescaped.
std::string preview_key_script() { return "\n<script>" + std::string(kPreviewKeys) + "</script>"; }

}  // namespace tamlix::page_tools
