/*
 * Turns one request from the assistant into separate send attempts and gathers the reply lines and
 * sheet presets they leave. queue_submit_sheet splits the request, drops blank and repeated apps,
 * and passes the rest one at a time to submit_one_for_agent, which calls the sender it was given.
 * A stop with a known app id yields a preset that is both stored with the stopped try and
 * returned. Opening the sheets is a separate step: the caller hands the returned presets to
 * emit_submit_open_sheet, which keeps their order.
 */
#include "submission/sheet_queue.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/text.hpp"
#include "core/window_port.hpp"
#include "submission/routes.hpp"
#include "submission/stopped.hpp"

namespace tamlix::submission {

namespace fs = std::filesystem;

namespace {

// queue_submit_sheet searches the stop_words sentences for kOpenNow and puts kOpensNext in its
// place. Reword one of those sentences without this constant and later sheets would be described
// as already open.
constexpr std::string_view kOpenNow = "its Submit sheet is open on screen";
constexpr std::string_view kOpensNext = "its Submit sheet opens after the one before it";

// A member of the wrong type counts as absent, and an item that is plain text has no members, so
// callers need no checks of their own.
std::optional<std::string> text_member(const core::json::Json& item, const char* name) {
  if (!item.is_object() || !item.contains(name) || !item[name].is_string()) return std::nullopt;
  return item[name].get<std::string>();
}

// An item is either the bare app name or an object with "app". Anything else gives an empty text,
// which queue_submit_sheet drops.
std::string app_text(const core::json::Json& item) {
  if (item.is_string()) return item.get<std::string>();
  return text_member(item, "app").value_or("");
}

core::json::Json text_or_null(const std::optional<std::string>& text) { return text ? core::json::Json(*text) : core::json::Json(); }

SubmitItem read_item(const core::json::Json& item) {
  SubmitItem out;
  out.item = item;
  out.key = std::string(core::trim_text(app_text(item)));
  out.notes = text_member(item, "notes").value_or("");
  out.testing = text_member(item, "testing").value_or("");
  out.contact = text_member(item, "contact").value_or("");
  if (item.is_object() && item.contains("content") && item["content"].is_object()) out.content = item["content"];
  return out;
}

// The store the item names, when the owner may send there.
std::optional<Route> named_store(const core::json::Json& item) {
  // The lookup has two layers: an outer failure becomes nullopt here and an empty inner optional
  // is passed on, so callers see both as no store.
  const auto named = intake_route_words(intake_stores(), text_member(item, "store"));
  if (!named) return std::nullopt;
  return *named;
}

core::json::Json preset_for(const std::string& id, const core::json::Json& item, const std::vector<std::string>& problems) {
  core::json::Json preset = core::json::Json::object();
  preset["id"] = id;
  preset["notes"] = text_or_null(text_member(item, "notes"));
  preset["testing"] = text_or_null(text_member(item, "testing"));
  preset["content"] = item.is_object() && item.contains("content") && item["content"].is_object() ? item["content"] : core::json::Json();
  preset["content_problems"] = problems;
  // "tag" wins over "tags", and "tags" counts only when it is a single text; a list there leaves
  // the preset's tag null.
  auto tag = text_member(item, "tag");
  if (!tag) tag = text_member(item, "tags");
  preset["tag"] = text_or_null(tag);
  preset["genre"] = text_or_null(text_member(item, "genre"));
  const auto store = named_store(item);
  preset["store"] = store ? core::json::Json(word(*store)) : core::json::Json();
  return preset;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` isn't
  // matched again. `from` must not be empty, since an empty text matches at every position.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::vector<core::json::Json> submit_items(const core::json::Json& request) {
  std::vector<core::json::Json> items;
  if (request.is_array()) {
    for (const core::json::Json& e : request) items.push_back(e);
  } else if (request.is_object() && request.contains("app") && request["app"].is_array()) {
    for (const core::json::Json& app : request["app"]) {
      // Each copy keeps the other members, so {"app": ["a", "b"], "notes": "x"} becomes two items
      // that both carry the notes "x". An empty array gives no items.
      core::json::Json copy = request;
      copy["app"] = app;
      items.push_back(std::move(copy));
    }
  } else {
    items.push_back(request);
  }
  return items;
}

std::string requested_app_name(const core::json::Json& item) {
  const std::string given = app_text(item);
  // Trailing slashes go before the last one is looked for, or "work/Foo/" would end as an empty
  // name; this way it becomes "work/Foo", then "Foo". The view points into `given`, which must
  // outlive it.
  std::string_view name = core::trim_text(given);
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  const auto cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  return std::string(name);
}

std::string_view stop_words(SheetStop stop) {
  switch (stop) {
    case SheetStop::no_store:
      return "its Submit sheet is open on screen (and on your phone's Not sent card), choose the store there and send it";
    case SheetStop::not_signed_in:
      return "its Submit sheet is open on screen (and on your phone's Not sent card), sign in there and send it";
    case SheetStop::to_fix:
      return "its Submit sheet is open on screen (and on your phone's Not sent card) with what to fix; fix it and press "
             "Submit again";
    case SheetStop::content:
      return "its Submit sheet is open on screen (and on your phone's Not sent card) with the questions, answer them "
             "there and press Allow";
    // Shares the general sentence after the switch, which also ends the function for a value
    // outside the enum.
    case SheetStop::other:
      break;
  }
  return "its Submit sheet is open on screen (and on your phone's Not sent card) with why it stopped; press Allow there "
         "to try again";
}

OneAttempt submit_one_for_agent(const fs::path& data_dir, const core::json::Json& item, const AgentSender& send) {
  const SubmitItem read = read_item(item);
  const AgentSend sent = send(read);
  OneAttempt out;
  if (sent.failed) {
    const auto store = named_store(item);
    // A failure names the store the item asked for, or the default intake store when the item
    // names none that resolves.
    out.text = fmt::format("nothing was sent to {}: {}", (store ? *store : intake_store()).store, sent.text);
  } else if (sent.no_card) {
    out.text = sent.text + ". No card: you said to send its updates without asking (its Submit sheet takes that back)";
  } else {
    out.text = sent.text;
  }
  // Without an app id there is nothing to key a preset by, so the sender's text stays as it was
  // and no sheet is offered.
  if (sent.stop && sent.app_id) {
    // Cuts the sender's own hint: "Foo has problems: press Submit" keeps "Foo has problems" and
    // gains the stop sentence. When the hint isn't there, find gives npos and substr keeps the
    // whole text.
    const auto hint = out.text.find(": press Submit");
    out.text = fmt::format("{}: {}", std::string_view(out.text).substr(0, hint), stop_words(*sent.stop));
    core::json::Json preset = preset_for(*sent.app_id, item, sent.content_problems);
    set_stopped_preset(data_dir, *sent.app_id, preset);
    out.preset = std::move(preset);
  }
  return out;
}

void emit_submit_open_sheet(const std::vector<core::json::Json>& presets, bool raise) {
  if (presets.empty()) return;
  // The posted work captures its own copy of the presets, so it doesn't depend on the caller's
  // vector still existing.
  auto posted = core::post_to_main_thread([presets, raise] {
    if (raise) {
      // A window that won't come forward is only logged; the sheet events below are still emitted.
      if (auto raised = core::raise_main_at("#/apps"); !raised)
        core::debug_linef("submit: the main window didn't come forward: {}", raised.error());
    }
    for (const core::json::Json& preset : presets) core::emit_or_log("dovrin://submit-open-sheet", preset, core::EventTarget::main_window);
  });
  if (!posted) core::debug_linef("submit: the Submit sheets didn't open: {}", posted.error());
}

SheetQueue queue_submit_sheet(const fs::path& data_dir, const core::json::Json& request, const AgentSender& send) {
  std::vector<core::json::Json> kept;
  std::vector<std::string> keys, not_tried;
  for (const core::json::Json& item : submit_items(request)) {
    std::string key(core::trim_text(app_text(item)));
    // Repeats are found by exact trimmed text, and the first one wins. Keys past the limit are
    // remembered too, so a surplus app named twice is listed once.
    if (key.empty() || std::ranges::find(keys, key) != keys.end()) continue;
    keys.push_back(key);
    // With thirteen different apps, the first twelve are tried and the thirteenth goes to
    // not_tried.
    if (kept.size() < kMaxAppsPerReply)
      kept.push_back(item);
    else
      not_tried.push_back(std::move(key));
  }
  const bool several = kept.size() >= 2 || !not_tried.empty();
  SheetQueue out;
  for (const core::json::Json& item : kept) {
    OneAttempt one = submit_one_for_agent(data_dir, item, send);
    // Taken before the rewording below, so attempt_texts keeps the attempt's own words while texts
    // gets the version for the reply.
    out.attempt_texts.push_back(one.text);
    if (one.preset) {
      // Only the first preset's sheet is on screen at once. From the second preset on, the text
      // says that the sheet opens after the one before it.
      if (!out.presets.empty()) replace_all(one.text, kOpenNow, kOpensNext);
      out.presets.push_back(std::move(*one.preset));
    }
    const std::string name = requested_app_name(item);
    // With several apps in play, a bare "nothing was sent" wouldn't tell which one is meant, so
    // the name goes in front unless the text already has it.
    if (several && one.text.starts_with("nothing was sent") && one.text.find(name) == std::string::npos)
      one.text = fmt::format("{}: {}", name, one.text);
    out.texts.push_back(std::move(one.text));
  }
  if (kept.empty()) out.texts.emplace_back("nothing was sent: no app was named");
  if (!not_tried.empty())
    out.texts.push_back(fmt::format("not tried this time ({} at most in one reply): {}", kMaxAppsPerReply,
                                    fmt::join(not_tried, ", ")));
  return out;
}

}  // namespace tamlix::submission
