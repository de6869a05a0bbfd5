/*
 * Connects the window layer's callbacks to the areas that do the work. Two functions fill event
 * tables, one for the browser drawer's tabs and one for app views, which the window run hands over
 * before the window starts. The other three each answer a request for one address scheme: they
 * turn the request into what an area understands, let that area produce the reply, and pass it to
 * `send` once before returning. Nothing is kept here between calls; tab state, load counts and app
 * state stay with the areas called.
 */
#include "shell/window_sides.hpp"

#include <glib.h>

#include <utility>

#include "app_runtime/app_views.hpp"
#include "app_runtime/app_windows.hpp"
#include "app_runtime/commands.hpp"
#include "app_runtime/scheme.hpp"
#include "apps/deep_links.hpp"
#include "browser/addresses.hpp"
#include "browser/browser_find.hpp"
#include "browser/browser_state.hpp"
#include "browser/downloads.hpp"
#include "browser/file_pages.hpp"
#include "browser/navigation.hpp"
#include "browser/preview_keys.hpp"
#include "browser/tab_views.hpp"
#include "keeper/passkey_handoff.hpp"
#include "keeper/tab_watch.hpp"
#include "keeper/tessmoor_save.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/hq_folders.hpp"
#include "core/threads.hpp"
#include "core/window_port.hpp"
#include "day_story/day_story.hpp"
#include "page_tools/served_previews.hpp"
#include "page_watch/app_load.hpp"
#include "page_watch/page_watch.hpp"
#include "platform/notify.hpp"
#include "purchases/purchase_sheet.hpp"
#include "store/store_site.hpp"

namespace tamlix::shell {

// The caller supplies the one thing this table cannot bind itself, the opening of the program's
// own links. It is moved into the table, so whatever it captures must stay valid as long as the
// table is used.
core::TabViewEvents drawer_view_events(std::function<void(const std::string& link)> open_own_link) {
  core::TabViewEvents e;
  e.file_scheme = std::string(browser::kFilePageScheme);
  e.file_page_address = browser::file_page_address;
  e.serve_file_page = browser::serve_file_page;
  e.shown_address = browser::shown_address;
  e.pre_request = browser::pre_request_policy;
  e.main_frame_may_show = browser::main_frame_may_show;
  e.frame_may_navigate = browser::frame_navigation_policy;
  e.tab_new_window = browser::tab_new_window_request;
  e.form_posted = browser::note_frame_time;
  e.is_own_link = apps::is_deep_link;
  e.open_own_link = std::move(open_own_link);
  // The keeper hears every step of a tab's load and tells the drawer.
  e.load_moved = keeper::tab_page_load;
  e.pages_left = [] { browser::hide_drawer_views(false, false); };
  // A failure takes the same road as the other load phases, so the drawer's record of the tab
  // changes through note_tab_load.
  e.load_failed = [](std::uint32_t tab, std::string_view address) {
    browser::note_tab_load(tab, browser::LoadPhase::failed, address);
  };
  e.page_posted = page_watch::note_page_posted;
  e.title_changed = browser::note_tab_title;
  e.view_gone = browser::note_tab_view_gone;
  e.passkey = keeper::passkey_signal;
  // The keeper runs its scripts in the top frame only, so a message comes from the page the view shows.
  e.keeper_message = [](std::uint32_t tab, const std::string& host, std::string text) {
    keeper::tessmoor_card_message(tab, true, host, std::move(text));
  };
  e.preview_key = browser::preview_key_pressed;
  e.wants_popup = browser::wants_popup;
  e.next_popup_number = browser::next_popup_number;
  e.popup_label = browser::popup_label;
  e.popup_kind = browser::popup_kind;
  e.popup_kind_text = browser::popup_kind_text;
  e.popup_title = browser::popup_title;
  e.popup_upgrade = browser::popup_upgrade;
  e.popup_may_navigate = browser::popup_navigation_policy;
  e.popup_new_window = browser::popup_new_window_request;
  e.open_tab_beside = browser::open_tab_beside;
  e.download_requested = browser::download_requested;
  e.download_finished = browser::download_finished;
  e.google_sign_in_cookie = browser::google_sign_in_cookie;
  // A key typed in a tab counts as a click on the active tab. Both tests and the tab number come
  // from one snapshot, so they agree with each other; with the drawer closed or no tab active,
  // nothing is noted.
  e.key_in_tab = [] {
    const browser::BrowserState s = browser::browser_snapshot();
    if (s.open && s.active) browser::note_click(*s.active);
  };
  e.find_has_query = browser::find_has_query;
  e.window_click = browser::window_click;
  return e;
}

// Besides the plain bindings, load_watched starts a watch for one view's load and gives it three
// ways to act. Each of them hands its work to another thread or to the main thread's queue, so the
// watch does not wait for the outcome.
core::AppViewEvents app_view_events() {
  core::AppViewEvents e;
  e.navigation = app_runtime::app_navigation;
  e.load_watched = [](const std::string& label) {
    page_watch::AppLoadActions actions;
    actions.page_exists = core::view_exists;
    // The id is captured by value because the detached thread can outlive this call. The start's
    // result is dropped, so if no thread can start, the page is not made anew by this call.
    actions.make_anew = [](const std::string& id) {
      (void)core::start_detached("app-load-anew", [id] { app_runtime::load_watch_ended(id); });
    };
    actions.give_up = [](const std::string& id) {
      (void)core::start_detached("app-load-stuck", [id] { app_runtime::load_watch_stuck(id); });
    };
    actions.close_window = [](const std::string& label) {
      (void)core::post_to_main_thread([label] {
        // Asked again when the task runs: the window may have closed between the posting and the
        // main thread's turn.
        if (core::window_is_open(label)) (void)core::close_window(label);
      });
    };
    page_watch::start_load_watch(label, page_watch::begin_app_load(label), std::move(actions));
  };
  e.load_began = page_watch::note_app_load_began;
  e.load_finished = page_watch::note_app_load_finished;
  // The app page is not in front: its view steps aside.
  e.page_covered = [] { app_runtime::suspend_views(std::nullopt); };
  e.window_closed = app_runtime::end_views_of_closed_window;
  e.looks = app_runtime::app_looks;
  return e;
}

// The reply comes either as bytes in the body or as a stretch of an open file. The status, log
// line and headers are settled first, because the last step moves the response away.
void answer_preview_scheme(window::SchemeRequest r, const std::function<void(window::SchemeResponse)>& send) {
  // A view into the request's own header text, valid because `r` is held by value until the
  // function ends. If the header came twice, the last one counts.
  std::optional<std::string_view> range;
  for (const auto& [name, value] : r.headers)
    if (name == "Range") range = value;
  page_tools::PreviewReply answer = page_tools::inject_preview_script(r.uri, true, "", range);
  window::SchemeResponse response{answer.status, answer.content_type, {}, std::move(answer.body)};
  if (answer.stream) {
    const page_tools::PreviewStream& part = *answer.stream;
    // Tells a stretch that reaches the end of the file from one that stops short. With a size of
    // 1000, offset 200 and length 800 reach 1000, so the file itself is handed over; offset 200
    // and length 300 stop at 500, so those bytes are read into the body here.
    if (part.offset + part.length == part.size) {
      // To the file's end: the web view reads it from the file as it plays.
      response.file = part.file;
      response.file_offset = part.offset;
      response.file_length = part.length;
    } else if (auto bytes = core::sys::read_at(*part.file, part.offset, part.length, r.uri); bytes) {
      response.body = std::move(*bytes);
    } else {
      // Both copies of the status must change: the response's is sent, while the answer's picks
      // the log line below.
      answer.status = response.status = 404;
      response.mime = "text/plain; charset=utf-8";
      response.body = "not readable";
      // The header described the stretch that could not be read, and would not fit the short text
      // sent instead.
      std::erase_if(answer.headers, [](const auto& h) { return h.first == "Content-Range"; });
    }
  }
  // A reply served from the file has an empty body, so its size comes from the stretch's length.
  const std::uint64_t bytes = response.file ? response.file_length : response.body.size();
  if (answer.status == 200 || answer.status == 206) core::debug_linef("preview {} {} bytes={}", answer.status, r.uri, bytes);
  else core::debug_linef("preview {} {} ({})", answer.status, r.uri, response.body);
  // The type already travels in the response's mime field; left here, it would be given twice.
  std::erase_if(answer.headers, [](const auto& h) { return h.first == "Content-Type"; });
  response.headers = std::move(answer.headers);
  send(std::move(response));
}

void answer_store_scheme(window::SchemeRequest r, const std::function<void(window::SchemeResponse)>& send) {
  // Stays "/" when the address cannot be parsed or has an empty path.
  std::string path = "/";
  // Percent escapes in the path are kept, so "/a%2Fb" does not turn into "/a/b" before the store
  // splits or matches it.
  if (GUri* uri = g_uri_parse(r.uri.c_str(), G_URI_FLAGS_ENCODED_PATH, nullptr)) {
    if (const char* p = g_uri_get_path(uri); p && *p) path = p;
    g_uri_unref(uri);
  }
  std::optional<std::string> range;
  // Header names are compared without regard to case, as HTTP has them.
  for (const auto& [name, value] : r.headers)
    if (g_ascii_strcasecmp(name.c_str(), "range") == 0) range = value;
  const auto data = core::app_config_dir();
  // Without a config folder the store is still asked, with an empty path, whereas the app scheme
  // answers 500.
  const std::filesystem::path data_dir = data ? *data : std::filesystem::path();
  store::StoreResponse answer = store::serve_store_request(data_dir, core::home_dir(), path, range);
  std::vector<std::pair<std::string, std::string>> headers;
  for (auto& [name, value] : answer.headers)
    if (name != "Content-Type" && name != "Content-Length") headers.emplace_back(std::move(name), std::move(value));
  send({answer.status, answer.content_type, std::move(headers), std::move(answer.body)});
}

// Builds the request, then the host functions an app may call through it, and only then serves it.
// The early 500 leaves before the load watch is told, so its counts of requests and answers both
// stay untouched.
void answer_app_scheme(window::SchemeRequest r, const std::function<void(window::SchemeResponse)>& send) {
  app_runtime::AppRequest request;
  request.label = r.view_label;
  request.method = r.method;
  request.body = std::move(r.body);
  for (auto& [name, value] : r.headers) {
    // Names are stored in lower case so that a lookup need not care how the page wrote them:
    // "Content-Type" is kept as "content-type".
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    request.headers.emplace(std::move(lower), std::move(value));
  }
  if (GUri* uri = g_uri_parse(r.uri.c_str(), G_URI_FLAGS_ENCODED_PATH, nullptr)) {
    const char* host = g_uri_get_host(uri);
    const char* path = g_uri_get_path(uri);
    const char* query = g_uri_get_query(uri);
    // GLib gives null for a host or query the address lacks, and a string cannot be made from
    // null. The texts belong to `uri`, so they are taken before it is released.
    request.host = host ? host : "";
    request.path = path && *path ? path : "/";
    request.query = query ? query : "";
    g_uri_unref(uri);
  }
  auto data = core::app_config_dir();
  if (!data) {
    send({500, "text/plain; charset=utf-8", {}, "no config folder"});
    return;
  }
  app_runtime::SchemeHost host;
  // Asked over the app's own window when it has one, else over the main window.
  host.ask_owner = core::ask_owner;
  host.notify = [](const std::string& app, const std::string& title, const std::string& body) {
    platform::post_notification(app, title, body);
  };
  host.open_help = [data = *data](const std::string& id, const std::string& path) {
    if (auto opened = app_runtime::open_app_help(data, id, path, app_runtime::raise_main_route); !opened)
      core::debug_linef("apps: help page didn't open: {}", opened.error());
  };
  // Purchase hooks need both folders; when either is unknown, the host's field is left as it was.
  if (auto home = core::data_and_home_dirs())
    host.purchase_hooks = [dirs = *home](const std::string& label) {
      return purchases::desktop_purchase_hooks(dirs.data_dir, dirs.home, label);
    };
  host.write_day_story = [data = *data](const std::string& day, bool prompts, const std::string& notes,
                                        std::uint32_t words) {
    return day_story::write_day_story(data, day, prompts, notes, words);
  };
  // The load watch counts what the page asked for and what it was given.
  page_watch::note_app_request(request.label, request.path);
  app_runtime::AppResponse answer = app_runtime::serve_app_request(*data, request, host);
  // Worked out while the answer is still whole, since the next step moves its body out.
  auto headers = app_runtime::app_response_headers(answer);
  send({answer.status, answer.content_type, std::move(headers), std::move(answer.body)});
  // Noted after the reply is sent, so a request still being served shows as asked for but not yet
  // answered.
  page_watch::note_app_answer(request.label);
}

}  // namespace tamlix::shell
