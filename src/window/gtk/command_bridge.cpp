#include "window/gtk/command_bridge.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/app_log.hpp"
#include "core/json.hpp"
#include "core/json_writer.hpp"
#include "dispatch/handler.hpp"
#include "dispatch/origin_gate.hpp"
#include "dispatch/together.hpp"
#include "frontend/services.hpp"
#include "window/gtk/app.hpp"
#include "window/gtk/request_body.hpp"
#include "window/pages.hpp"
#include "window/service_calls.hpp"

namespace tamlix::window::gtk {

const std::string_view command_bridge_script = R"JS((() => {
  if (window.ipc && window.ipc.__tamlix) return;
  const base = 'tamlix-ipc://localhost/';
  const together = '__together';
  const events = '__events';
  const listeners = new Map();
  let nextId = 1;

  async function invoke(command, args, options) {
    const headers = {};
    let body;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      headers['Content-Type'] = 'application/octet-stream';
      body = args;
    } else {
      headers['Content-Type'] = 'application/json';
      body = JSON.stringify(args === undefined || args === null ? {} : args);
    }
    if (options && options.headers) Object.assign(headers, options.headers);
    const response = await post(encodeURIComponent(command), headers, body);
    if (response.ok && (response.headers.get('Content-Type') || '').startsWith('application/octet-stream'))
      return await response.arrayBuffer();
    return answerOf(response);
  }

  // Calls made together go as one request; each keeps its own answer,
  // { ok: value } or { error: sentence }, in the order asked. A call that
  // names the tag of the answer it holds (seen) hears { same: true } when
  // the answer is that one, and else the answer with its tag.
  async function invokeAll(calls) {
    const body = JSON.stringify(calls.map((c) => {
      const call = { cmd: String(c.cmd), args: c.args === undefined || c.args === null ? {} : c.args };
      if (typeof c.seen === 'string') call.seen = c.seen;
      return call;
    }));
    return answerOf(await post(together, { 'Content-Type': 'application/json' }, body));
  }

  async function post(path, headers, body) {
    try {
      return await fetch(base + path, { method: 'POST', headers, body });
    } catch (error) {
      throw 'could not reach Tamlix: ' + error;
    }
  }

  async function answerOf(response) {
    const text = await response.text();
    if (!response.ok) throw text;
    return text === '' ? null : JSON.parse(text);
  }

  function listen(event, handler) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return Promise.resolve(() => {
      const set = listeners.get(event);
      if (set) set.delete(id);
    });
  }

  // The address under which a page may show a local file (within the asset scope).
  function convertFileSrc(path) {
    return 'asset://localhost/' + encodeURIComponent(String(path));
  }

  function deliver(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const [id, handler] of Array.from(set)) {
      try { handler({ event, id, payload }); } catch (error) { console.error(error); }
    }
  }

  // The core keeps this page's events in order and nudges it; each take
  // answers all that are waiting. A nudge during a take is one more take.
  let taking = false;
  let again = false;
  async function takeEvents() {
    if (taking) {
      again = true;
      return;
    }
    taking = true;
    try {
      do {
        again = false;
        const waiting = await answerOf(await post(events, {}, undefined));
        for (const [event, payload] of waiting || []) deliver(event, payload);
      } while (again);
    } catch (error) {
      console.error(error);
    } finally {
      taking = false;
    }
  }

  Object.defineProperty(window, '__tamlixDeliver', {
    value: () => { takeEvents(); },
    writable: false, configurable: false,
  });
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({ invoke, invokeAll, listen, convertFileSrc, __tamlix: true }),
    writable: false, configurable: false,
  });
})();
)JS";

namespace {

std::vector<std::string>& origins() {
  static auto* own = new std::vector<std::string>();
  return *own;
}

bool is_own_origin(std::string_view origin) {
  auto clean = dispatch::clean_origin(origin);
  return clean && std::find(origins().begin(), origins().end(), *clean) != origins().end();
}

struct Reply {
  int status = 200;
  std::string mime;
  std::string body;
  std::string allow_origin;  // empty: no CORS header
};

// Answers the page from whichever thread has the answer. Only our own pages
// may read it, refusals included.
void finish(WebKitURISchemeRequest* request, Reply reply) {
  ResponseHeaders headers{{"Cache-Control", "no-store"}};
  if (!reply.allow_origin.empty()) {
    headers.emplace_back("Access-Control-Allow-Origin", reply.allow_origin);
    headers.emplace_back("Vary", "Origin");
  }
  finish_request(request, reply.status, std::move(reply.mime), std::move(headers), std::move(reply.body));
}

std::string request_path(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view rest = path != nullptr ? path : "";
  while (rest.starts_with('/')) rest.remove_prefix(1);
  char* decoded = g_uri_unescape_string(std::string(rest).c_str(), nullptr);
  if (decoded == nullptr) return std::string(rest);
  std::string out = decoded;
  g_free(decoded);
  return out;
}

// The request path of calls made together (no command has a name like it).
constexpr std::string_view together_path = "__together";
// More in one request is not a poll but a flood.
constexpr std::size_t together_cap = 64;
// The request path by which a page takes its waiting events.
constexpr std::string_view events_path = "__events";

// A page that takes none (hung, or between documents) keeps the newest.
constexpr std::size_t events_cap = 4096;

// The nudge is the same text for every event: the web process holds what it
// compiled for each new script it runs, so a script written around each
// payload would cost it a few kilobytes an event.
constexpr std::string_view nudge_script = "window.__tamlixDeliver && window.__tamlixDeliver()";

struct PageEvents {
  std::deque<std::string> waiting;  // each `["name",payload]`
  bool dropping = false;
};

PageEvents& events_of(WebKitWebView* view) {
  auto* events = static_cast<PageEvents*>(g_object_get_data(G_OBJECT(view), "tamlix-events"));
  if (events == nullptr) {
    events = new PageEvents();
    g_object_set_data_full(G_OBJECT(view), "tamlix-events", events,
                           [](gpointer data) { delete static_cast<PageEvents*>(data); });
  }
  return *events;
}

void answer_events(WebKitURISchemeRequest* request, const std::string& allow) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if (allow.empty() || !shows_own_page(view)) {
    finish(request, Reply{403, "text/plain; charset=utf-8", "only our own pages hear the core's events", allow});
    return;
  }
  PageEvents& events = events_of(view);
  std::string body = "[";
  for (const std::string& event : events.waiting) {
    if (body.size() > 1) body += ',';
    body += event;
  }
  body += ']';
  forget_page_events(view);
  finish(request, Reply{200, "application/json", std::move(body), allow});
}

// A call goes to the shell's own services or the command table.
void route_call(core::Call call, const std::string& allow) {
  if (frontend::is_service_operation(call.name)) {
    // The shell's own services answer only the top document of our own pages.
    const bool own_page = call.top_frame && !allow.empty();
    handle_service_call(std::move(call), own_page);
    return;
  }
  dispatch::handle_call(std::move(call));
}

// Calls made together: each passes the origin gate and runs as if sent
// alone; the request is answered once the last of them is, with each answer
// in its place.
struct Together {
  WebKitURISchemeRequest* request = nullptr;
  std::string allow;
  std::mutex lock;
  std::vector<std::string> answers;
  std::size_t left = 0;
};

void answer_in_place(const std::shared_ptr<Together>& t, std::size_t i, std::string answer) {
  std::string whole;
  {
    std::lock_guard hold(t->lock);
    t->answers[i] = std::move(answer);
    if (--t->left != 0) return;
    whole = "[";
    for (std::size_t n = 0; n < t->answers.size(); ++n) {
      if (n != 0) whole += ',';
      whole += t->answers[n];
    }
    whole += ']';
  }
  finish(t->request, Reply{200, "application/json", std::move(whole), t->allow});
}

void dispatch_together(WebKitURISchemeRequest* request, std::string allow, const core::Call& outer) {
  const core::json::Json* list = std::get_if<core::json::Json>(&outer.args);
  if (list == nullptr || !list->is_array() || list->empty() || list->size() > together_cap) {
    finish(request, Reply{400, "text/plain; charset=utf-8",
                          fmt::format("calls made together come as a list of 1 to {}", together_cap), allow});
    return;
  }
  auto t = std::make_shared<Together>();
  t->request = request;
  t->allow = allow;
  t->answers.resize(list->size());
  t->left = list->size();
  for (std::size_t i = 0; i < list->size(); ++i) {
    const core::json::Json& item = (*list)[i];
    core::Call call;
    call.name = core::json::text_of(item, "cmd");
    if (item.is_object() && item.contains("args")) call.args = item["args"];
    std::optional<std::string> seen;
    if (item.is_object() && item.contains("seen") && item["seen"].is_string()) seen = item["seen"].get<std::string>();
    call.headers = outer.headers;
    call.webview_label = outer.webview_label;
    call.webview_url = outer.webview_url;
    call.top_frame = outer.top_frame;
    call.responder = core::Responder(
        [t, i, seen](std::string json) { answer_in_place(t, i, dispatch::together_answer(std::move(json), seen)); },
        [t, i](std::string sentence) { answer_in_place(t, i, "{\"error\":" + core::json::json_quoted(sentence) + "}"); },
        [t, i](std::string) {
          answer_in_place(t, i, "{\"error\":\"a call made together with others cannot answer bytes\"}");
        });
    if (call.name.empty()) {
      call.responder.reject("a call made together names no command");
      continue;
    }
    route_call(std::move(call), allow);
  }
}

// The call with its body read: its arguments, the calling view, the answer's way back.
void dispatch_call(WebKitURISchemeRequest* request, std::string allow, core::Call call, std::string body) {
  std::string type = call.header("Content-Type").value_or("");
  if (type.empty() || type.starts_with("application/json")) {
    if (body.empty()) {
      call.args = core::json::Json::object();
    } else {
      auto parsed = core::json::parse_text(body);
      if (!parsed) {
        finish(request, Reply{400, "text/plain; charset=utf-8",
                              fmt::format("the arguments of {} are not JSON: {}", call.name, parsed.error()), allow});
        return;
      }
      call.args = std::move(*parsed);
    }
  } else {
    call.args = core::Bytes{std::move(body)};
  }

  // WebKit does not say which frame sent the request: a call counts as the
  // top frame's when the web view's own document is one of our pages. A
  // foreign frame inside our page still carries its own Origin and is refused.
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
    call.webview_label = label_of(view);
    if (const char* uri = webkit_web_view_get_uri(view)) {
      call.webview_url = uri;
      call.top_frame = is_own_origin(page_origin(uri));
    }
  }

  if (call.name == together_path && !call.has_bytes()) {
    dispatch_together(request, std::move(allow), call);
    return;
  }
  call.responder = core::Responder(
      [request, allow](std::string json) {
        finish(request, Reply{200, "application/json", std::move(json), allow});
      },
      [request, allow](std::string sentence) {
        finish(request, Reply{400, "text/plain; charset=utf-8", std::move(sentence), allow});
      },
      [request, allow](std::string bytes) {
        finish(request, Reply{200, "application/octet-stream", std::move(bytes), allow});
      });
  route_call(std::move(call), allow);
}

void on_command_request(WebKitURISchemeRequest* request, gpointer) {
  g_object_ref(request);  // released by finish()
  core::Call call;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) call.headers.emplace_back(name, value);
  }
  std::optional<std::string> origin = call.header("Origin");
  // Only our own pages may read the answer, refusals included.
  std::string allow = origin && is_own_origin(*origin) ? std::string(*dispatch::clean_origin(*origin)) : std::string();

  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string_view verb = method != nullptr ? method : "";
  if (verb == "OPTIONS") {
    if (allow.empty()) {
      finish(request, Reply{403, "text/plain", "", allow});
      return;
    }
    // A dropped file comes as raw bytes with its name and type in headers of its own.
    finish_request(request, 204, "text/plain",
                   {{"Cache-Control", "no-store"},
                    {"Access-Control-Allow-Origin", allow},
                    {"Vary", "Origin"},
                    {"Access-Control-Allow-Methods", "POST"},
                    {"Access-Control-Allow-Headers", "Content-Type, X-File-Name, X-File-Type"}},
                   "");
    return;
  }
  if (verb != "POST") {
    finish(request, Reply{405, "text/plain; charset=utf-8", "commands are sent with POST", allow});
    return;
  }

  call.name = request_path(request);
  if (call.name == events_path) {
    answer_events(request, allow);
    return;
  }
  // The body is read in pieces without holding the main thread; the call
  // goes on once it is whole.
  read_request_body(request, request_body_cap, [request, allow, call = std::move(call)](Result<std::string> body) mutable {
    if (!body) {
      finish(request, Reply{413, "text/plain; charset=utf-8", body.error(), allow});
      return;
    }
    dispatch_call(request, std::move(allow), std::move(call), std::move(*body));
  });
}

}  // namespace

void install_command_bridge(WebKitWebContext* context) {
  origins() = dispatch::own_origins_for(page_scheme);
  dispatch::set_own_origins(origins());
  std::string scheme(command_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_command_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Not local, as our pages' scheme is not (a page may call only schemes as
  // local as its own): the origin gate judges every caller.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

bool shows_own_page(WebKitWebView* view) {
  if (view == nullptr) return false;
  std::string label = label_of(view);
  for (std::string_view prefix : dispatch::REFUSED_LABEL_PREFIXES)
    if (label.starts_with(prefix)) return false;
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && is_own_origin(page_origin(uri));
}

void queue_page_event(WebKitWebView* view, const std::string& name, const std::string& payload_json) {
  const std::string_view payload = payload_json.empty() ? std::string_view("null") : std::string_view(payload_json);
  // One event that is not JSON would spoil the page's whole take.
  if (!nlohmann::json::accept(payload)) {
    core::debug_linef("events: {} was not sent: its payload is not JSON", name);
    return;
  }
  PageEvents& events = events_of(view);
  if (events.waiting.size() >= events_cap) {
    if (!events.dropping)
      core::debug_linef("events: {} takes none; its oldest events are dropped", label_of(view));
    events.dropping = true;
    events.waiting.pop_front();
  }
  std::string event = "[" + core::json::json_quoted(name) + ",";
  event += payload;
  event += ']';
  events.waiting.push_back(std::move(event));
  webkit_web_view_evaluate_javascript(view, nudge_script.data(), static_cast<gssize>(nudge_script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void forget_page_events(WebKitWebView* view) {
  if (auto* events = static_cast<PageEvents*>(g_object_get_data(G_OBJECT(view), "tamlix-events"))) {
    events->waiting.clear();
    events->dropping = false;
  }
}

void add_command_bridge_script(WebKitUserContentManager* manager) {
  std::string own = fmt::format("{}/*", page_origin_text);
  const gchar* allow[] = {own.c_str(), nullptr};
  std::string source(command_bridge_script);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace tamlix::window::gtk
