/*
 * Turns tamlix: and dovrin: addresses into actions in the app. parse_deep_link makes one address
 * into a DeepLink and acts on nothing, and route_deep_link carries out a batch of them through the
 * DeepLinkActions it is given, which window_deep_link_actions fills with the real window and popup
 * calls. The id of an app to get is stored before the page is told, so a page that loads late can
 * still ask for it.
 */
#include "apps/deep_links.hpp"

#include <glib.h>

#include <fmt/format.h>

#include "apps/prepared.hpp"
#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/fetch.hpp"
#include "core/text.hpp"
#include "core/window_port.hpp"
#include "lists/asks.hpp"
#include "popup_voice/summon.hpp"
#include "store/store_site.hpp"

namespace tamlix::apps {
namespace {

// The kind is left at DeepLink's default, which route_deep_link has to see as ignored for the
// reason to be logged.
DeepLink ignored(std::string reason) {
  DeepLink d;
  d.reason = std::move(reason);
  return d;
}

bool bare_path(std::string_view path) { return path.empty() || path == "/"; }

// The values of one key in the query, in order.
std::vector<std::string> query_values(std::string_view query, std::string_view key) {
  std::vector<std::string> out;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    // Splitting comes before decoding, so an encoded & stays inside its value: for the key ask,
    // ask=a%26b&ask=c gives a&b and c. A key without = gives an empty string.
    if (core::decode_percent_text(pair.substr(0, eq)) == key)
      out.push_back(eq == std::string_view::npos ? "" : core::decode_percent_text(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace

std::string clip_placeholder(std::string_view text) {
  std::string cleaned;
  // Line breaks and other control characters each become one space. The cast keeps UTF-8 bytes
  // above 0x7f, negative as a signed char, from being taken for control characters.
  for (char c : text) cleaned += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  return core::first_chars(cleaned, kMaxPlaceholderChars);
}

Result<void> dovrin_summon(const std::string& ask_id, const std::optional<std::string>& placeholder) {
  auto id = lists::clean_id(ask_id);
  if (!id) return fail(fmt::format("not an ask id: {}", ask_id));
  std::optional<std::string> text;
  if (placeholder) {
    // Trimmed after cleaning, which can leave nothing but spaces; such a placeholder counts as
    // none given.
    std::string clipped(core::trim_text(clip_placeholder(*placeholder)));
    if (!clipped.empty()) text = std::move(clipped);
  }
  popup_voice::show_for_summon(core::new_summon_request("decision", *id, std::move(text)));
  return {};
}

DeepLink parse_deep_link(std::string_view given) {
  const std::string link(core::trim_text(given));
  GUri* uri = g_uri_parse(link.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED_QUERY | G_URI_FLAGS_NON_DNS), nullptr);
  if (uri == nullptr) return ignored(fmt::format("unparseable URL {}", given));
  const std::string scheme = core::ascii_lower(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "");
  const std::string host = core::ascii_lower(g_uri_get_host(uri) ? g_uri_get_host(uri) : "");
  const std::string path = g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
  const std::string query = g_uri_get_query(uri) ? g_uri_get_query(uri) : "";
  // The parts are copied into strings above because the getters return memory the GUri owns.
  g_uri_unref(uri);
  if (scheme != "tamlix" && scheme != "dovrin") return ignored(fmt::format("not a {}: URL ({})", "dovrin", scheme));
  DeepLink d;
  if (scheme == "tamlix" && host == "install") {
    auto id = store::company_slug(path);
    if (!id) return ignored(fmt::format("{}://install with no zorv id ({})", "tamlix", path));
    d.kind = DeepLink::Kind::store_install;
    d.id = *id;
    return d;
  }
  if (scheme == "tamlix" && host == "store" && bare_path(path)) {
    d.kind = DeepLink::Kind::store;
    return d;
  }
  if (scheme == "dovrin" && host == "listen" && bare_path(path)) {
    d.kind = DeepLink::Kind::listen;
    return d;
  }
  if (scheme == "dovrin" && host == "show" && bare_path(path)) {
    d.kind = DeepLink::Kind::show;
    // The first value that is a usable ask id wins. Without one the link is still a show, but a
    // placeholder is not read, as it goes with an ask.
    for (const std::string& value : query_values(query, "ask"))
      if (auto id = lists::clean_id(value)) {
        d.ask = *id;
        break;
      }
    if (d.ask)
      if (auto placeholders = query_values(query, "placeholder"); !placeholders.empty())
        d.placeholder = clip_placeholder(placeholders.front());
    return d;
  }
  return ignored(fmt::format("unknown {}: route host={} path={}", scheme, host, path));
}

bool is_deep_link(std::string_view address) {
  const std::string trimmed(core::trim_text(address));
  const std::string scheme = core::lower_text(trimmed.substr(0, trimmed.find(':')));
  // Looks at the scheme only, so an unknown route passes here and is ignored on parsing. The colon
  // test is needed because without a colon substr returns the whole text, and the bare word tamlix
  // would match.
  return trimmed.find(':') != std::string::npos && (scheme == "tamlix" || scheme == "dovrin");
}

// Install and store links act at once, while listen and show are gathered and done after the loop,
// so several of them in one batch lead to one popup. With several asks the last wins, together
// with its own placeholder.
void route_deep_link(const std::vector<std::string>& links, std::string_view origin, const DeepLinkActions& actions) {
  bool listen = false, summon = false;
  std::optional<std::string> ask, placeholder;
  for (const std::string& link : links) {
    const DeepLink d = parse_deep_link(link);
    switch (d.kind) {
      case DeepLink::Kind::ignored:
        core::debug_linef("deep_link origin={} url={} ignored: {}", origin, link, d.reason);
        break;
      case DeepLink::Kind::store_install:
        core::debug_linef("deep_link origin={} route=store-install id={}", origin, d.id);
        actions.app_get(d.id);
        break;
      case DeepLink::Kind::store:
        core::debug_linef("deep_link origin={} route=store", origin);
        if (auto raised = actions.raise_main_at("#/appstore"); !raised)
          core::debug_linef("zorv store: {}", raised.error());
        break;
      case DeepLink::Kind::listen:
        core::debug_linef("deep_link origin={} url={} route=listen", origin, link);
        listen = true;
        break;
      case DeepLink::Kind::show:
        if (d.ask) {
          core::debug_linef("deep_link origin={} route=show ask={}", origin, *d.ask);
          ask = d.ask;
          placeholder = d.placeholder;
        } else {
          core::debug_linef("deep_link origin={} url={} route=show", origin, link);
        }
        summon = true;
        break;
    }
  }
  // Stays false when Tamlix already has the keyboard or the listen summons did not come up, and
  // then a show from the same batch still goes ahead.
  bool came_up = false;
  if (listen) {
    const KeyboardFocus focus = actions.keyboard_focus();
    if (!focus.main && !focus.popup)
      came_up = actions.summon_for_listen();
    else
      core::debug_linef("listen ({}): Tamlix has the keyboard (main={} popup={}); its page heard the taps", "url",
                        focus.main, focus.popup);
  }
  if (summon && !came_up)
    actions.show_for_summon(ask ? core::new_summon_request("url", *ask, placeholder) : core::new_url_summon());
}

void emit_app_get(const std::string& id) {
  // Stored first: a page that is not yet loaded misses the event below and can pick the id up with
  // apps_take_pending.
  set_pending_app(id);
  (void)core::post_to_main_thread([id] {
    if (auto raised = core::raise_main_at("#/appstore/app/" + id); !raised) core::debug_linef("apps: {}", raised.error());
  });
  core::emit_or_log("dovrin://app-get", core::json::Json{{"id", id}});
}

// With navigate_only the route is broadcast from the calling thread and the window is not raised;
// otherwise a posted task raises it at the route. Both ways end with the event.
void show_listing(const std::string& id, bool navigate_only) {
  const std::string route = "#/appstore/app/" + id;
  if (navigate_only) {
    if (auto sent = core::broadcast_navigate(route); !sent) core::debug_linef("store share link: {}", sent.error());
  } else {
    (void)core::post_to_main_thread([route] {
      if (auto raised = core::raise_main_at(route); !raised) core::debug_linef("store share link: {}", raised.error());
    });
  }
  core::emit_or_log("dovrin://app-show", core::json::Json{{"id", id}});
}

DeepLinkActions window_deep_link_actions(std::function<KeyboardFocus()> keyboard_focus) {
  DeepLinkActions a;
  a.app_get = emit_app_get;
  a.raise_main_at = [](const std::string& route) {
    // The result says only whether the task was posted; a window that then fails to come up is
    // logged inside the task.
    auto sent = core::post_to_main_thread([route] {
      if (auto raised = core::raise_main_at(route); !raised) core::debug_linef("zorv store: {}", raised.error());
    });
    return sent;
  };
  a.keyboard_focus = std::move(keyboard_focus);
  a.summon_for_listen = [] { return popup_voice::summon_for_listen("url"); };
  a.show_for_summon = [](const core::SummonRequest& request) { popup_voice::show_for_summon(request); };
  return a;
}

}  // namespace tamlix::apps
