/*
 * Runs a browser tool named by the agent: reads its JSON arguments, works through DrawerOps, and
 * returns text for the agent or a failure message. call_browser_tool hands over to run_tool, which
 * picks the handler by name. Handlers that drive the page build an "op" command and send it
 * through page(), which turns a page's refusal into an ordinary failure. Clicks and key presses
 * first have the page describe the target, then pass consequential_consent, and only then act.
 * Text typed here is logged under its tab, which is where that consent step looks for it.
 */
#include "browser_tools/dispatcher.hpp"
#include "browser_tools/attach_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "browser_tools/consent.hpp"
#include "browser_tools/page_fence.hpp"
#include "browser_tools/page_text.hpp"
#include "browser_tools/page_typing.hpp"
#include "browser_tools/run_steps.hpp"
#include "browser_tools/tab_lines.hpp"
#include "browser_tools/transcript.hpp"
#include "core/fetch.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/web_url.hpp"
#include "guards/permissions.hpp"

namespace tamlix::browser_tools {
namespace {

// Returns a reference into args, or to one shared null when the key is missing, so callers can
// test the type without checking presence first. The result must not outlive args.
const core::json::Json& arg(const core::json::Json& args, const char* key) {
  static const core::json::Json none;
  return args.is_object() && args.contains(key) ? args[key] : none;
}

// Trims the value and treats a blank string as absent, so "  " gives nothing. Where spaces matter,
// as in the text to type, read the argument with arg() instead.
std::optional<std::string> text_arg(const core::json::Json& args, const char* key) {
  const core::json::Json& v = arg(args, key);
  if (!v.is_string()) return std::nullopt;
  std::string_view t = core::trim_text(v.get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::int64_t> int_arg(const core::json::Json& args, const char* key) { return int_value(arg(args, key)); }

// Only a JSON true counts; a missing key or the string "true" reads as false.
bool bool_arg(const core::json::Json& args, const char* key) { return arg(args, key) == core::json::Json(true); }

// Ids outside 32 bits give nothing, as if no tab was named. Without the range check the cast would
// wrap, and 4294967296 would become tab 0.
std::optional<std::uint32_t> tab_arg(const core::json::Json& args) {
  const auto n = int_arg(args, "tab");
  if (!n || *n < 0 || *n > 4294967295LL) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

core::json::Json command(std::string_view op) {
  core::json::Json c = core::json::Json::object();
  c["op"] = std::string(op);
  return c;
}

// A page answer whose "ok" is false is a failure with its "error".
Result<core::json::Json> tool_outcome(Result<core::json::Json> answer) {
  if (!answer) return answer;
  // Only an explicit false is a refusal; an answer without "ok" passes through unchanged. An error
  // that is not a string is replaced by a general message.
  if (answer->is_object() && answer->contains("ok") && (*answer)["ok"] == core::json::Json(false)) {
    const core::json::Json& error = answer->contains("error") ? (*answer)["error"] : core::json::Json();
    return fail(error.is_string() ? error.get<std::string>() : std::string("the page refused"));
  }
  return answer;
}

Result<core::json::Json> page(const DrawerOps& ops, std::optional<std::uint32_t> tab, const core::json::Json& cmd) {
  return tool_outcome(ops.run_page_command(tab, cmd, page_command_limit));
}

// A control (or a field) found by the words on it, the "nth" one of those that say them.
Result<core::json::Json> find_by_words(const DrawerOps& ops, std::optional<std::uint32_t> tab, std::string_view op,
                           const std::string& words, const core::json::Json& args) {
  core::json::Json find = command(op);
  find["text"] = words;
  find["nth"] = int_arg(args, "nth").value_or(1);
  return page(ops, tab, find);
}

// Does nothing when no tab is named or the named one is already active. When no tab is active the
// comparison fails, so the named tab is brought up.
Result<void> bring_named_tab(const DrawerOps& ops, std::optional<std::uint32_t> tab) {
  if (!tab) return {};
  if (ops.tabs_and_active().active == tab) return {};
  return ops.bring_tab_on_screen(*tab);
}

// Stricter than int_arg: a number written as a string in a page answer is not accepted.
std::optional<std::int64_t> answer_int(const core::json::Json& answer, const char* key) {
  return answer.is_object() && answer.contains(key) && answer[key].is_number_integer()
             ? std::optional<std::int64_t>(answer[key].get<std::int64_t>())
             : std::nullopt;
}

// The pointer points into answer, so the caller must keep that answer in a variable for as long as
// it uses the control.
const core::json::Json* control_of(const core::json::Json& answer) {
  return answer.is_object() && answer.contains("control") && answer["control"].is_object() ? &answer["control"]
                                                                                            : nullptr;
}

Result<std::string> go_tool(const core::json::Json& args, const DrawerOps& ops) {
  const auto tab = tab_arg(args);
  const std::string action = text_arg(args, "action").value_or("");
  // Checked before the tab is brought up, so a bad action leaves the owner's screen as it was.
  if (action != "back" && action != "forward" && action != "reload") return fail("go takes back, forward or reload");
  TAMLIX_TRY(bring_named_tab(ops, tab));
  TAMLIX_TRY(ops.history_step(tab, action));
  return page_now_text(ops, tab, fmt::format("Went {}.", action));
}

// A ref wins over words, and words win over a point. Whichever is given, it is reduced to a ref
// first, so the describe, consent and click steps below all speak of the same control.
Result<std::string> click_tool(const core::json::Json& args, const DrawerOps& ops) {
  const auto tab = tab_arg(args);
  TAMLIX_TRY(bring_named_tab(ops, tab));
  std::int64_t ref = 0;
  std::string suffix;
  std::optional<std::pair<std::int64_t, std::int64_t>> point;
  if (const auto r = int_arg(args, "ref")) {
    ref = *r;
  } else if (const auto words = text_arg(args, "text")) {
    const core::json::Json found = TAMLIX_TRY(find_by_words(ops, tab, "find", *words, args));
    const auto r2 = answer_int(found, "ref");
    if (!r2) return fail("the page found no control for those words");
    ref = *r2;
    const auto matches = answer_int(found, "matches").value_or(1);
    // With three matches for “Save” and ref 12 this reads: (found by the words “Save” (3 on the
    // page say it; nth picks another); its ref is 12). With a single match the inner bracket is
    // left out.
    suffix = fmt::format(" (found by the words “{}”{}; its ref is {})", short_label(*words),
                         matches > 1 ? fmt::format(" ({} on the page say it; nth picks another)", matches) : "", ref);
  } else if (const auto x = int_arg(args, "x"), y = int_arg(args, "y"); x && y) {
    core::json::Json find = command("find");
    find["at"] = core::json::Json::array({*x, *y});
    const core::json::Json found = TAMLIX_TRY(page(ops, tab, find));
    const auto r2 = answer_int(found, "ref");
    if (!r2) return fail("the page found nothing at that point");
    ref = *r2;
    // Kept besides the ref so the click command can carry the exact coordinates and not just the
    // control.
    point = {*x, *y};
    suffix = fmt::format(" (at {},{}; its ref is {})", *x, *y, ref);
  } else {
    return fail("click needs a ref from read_page, or text (the words on it), or x and y");
  }
  core::json::Json describe = command("describe");
  describe["ref"] = ref;
  describe["action"] = "click";
  const core::json::Json described = TAMLIX_TRY(page(ops, tab, describe));
  const core::json::Json* control = control_of(described);
  const std::string label = control ? short_label(core::json::text_of(*control, "label")) : "";
  // Tested before consent, so the owner is not asked about a click on a disabled control.
  if (control && control->value("disabled", false) == true) return fail(fmt::format("“{}” is disabled on the page", label));
  // The assistant's "consequential" flag can only add a reason to ask. Leaving it out does not
  // cancel a risk or a submit that the page reported in the control.
  if (auto refused = consequential_consent(ops, tab, "click", control, bool_arg(args, "consequential"),
                                           text_arg(args, "why")))
    return fail(*refused);
  core::json::Json click = command("click");
  click["ref"] = ref;
  if (point) click["at"] = core::json::Json::array({point->first, point->second});
  TAMLIX_TRY(page(ops, tab, click));
  return page_now_text(ops, tab, fmt::format("Clicked “{}”{}.", label, suffix));
}

Result<std::string> scroll_tool(const core::json::Json& args, const DrawerOps& ops) {
  const auto tab = tab_arg(args);
  TAMLIX_TRY(bring_named_tab(ops, tab));
  core::json::Json cmd = command("scroll");
  cmd["direction"] = text_arg(args, "direction").value_or("down");
  if (const auto ref = int_arg(args, "ref")) cmd["ref"] = *ref;
  const core::json::Json answer = TAMLIX_TRY(page(ops, tab, cmd));
  // The position sits under page.scroll in the answer. If either level is missing this becomes an
  // empty object, and each figure in the reply then prints as 0.
  const core::json::Json scroll = answer.is_object() && answer.contains("page") ? answer["page"].value("scroll", core::json::Json::object())
                                                                     : core::json::Json::object();
  auto n = [&](const char* k) { return scroll.contains(k) ? core::json::dump_compact(scroll[k]) : "0"; };
  return fmt::format("Scrolled. Now at {} of {} px (view {} px). read_page to see what is there.", n("at"),
                     n("height"), n("view"));
}

Result<std::string> type_tool(const core::json::Json& args, const DrawerOps& ops) {
  // Taken untrimmed, so leading and trailing spaces reach the field, and an empty string is
  // accepted as text.
  const core::json::Json& text = arg(args, "text");
  if (!text.is_string()) return fail("type_text needs text");
  const std::string& typed = text.get_ref<const std::string&>();
  // Counts characters, not bytes; exactly 20,000 still passes.
  if (core::char_count(typed) > 20000) return fail("that is more than 20,000 characters");
  const auto tab = tab_arg(args);
  TAMLIX_TRY(bring_named_tab(ops, tab));
  std::int64_t ref = 0;
  if (const auto r = int_arg(args, "ref")) {
    ref = *r;
  } else if (const auto field = text_arg(args, "field")) {
    const core::json::Json found = TAMLIX_TRY(find_by_words(ops, tab, "field", *field, args));
    const auto r2 = answer_int(found, "ref");
    if (!r2) return fail("the page found no field for those words");
    ref = *r2;
  } else {
    return fail("type_text needs a ref from read_page, or field (the words on the field)");
  }
  const core::json::Json answer = TAMLIX_TRY(type_into_field(ops, tab, ref, typed, bool_arg(args, "replace")));
  // Logged only once the typing has succeeded. The fallback to the active tab and then 0 must
  // match acting_tab in the consent code, or the guard and the card would miss this text.
  append_typed_text(tab ? *tab : ops.tabs_and_active().active.value_or(0), typed);
  const std::string label = short_label(core::json::text_of(answer, "label"));
  return fmt::format("Typed into control {}{}. It now holds:\n{}", ref,
                     label.empty() ? "" : fmt::format(" “{}”", label), page_content_wrap(core::json::text_of(answer, "value")));
}

// All four keys are set, false when not asked for, so the page and key_name receive a complete
// set.
core::json::Json modifiers(const core::json::Json& args) {
  core::json::Json mods = core::json::Json::object();
  for (const char* k : {"meta", "ctrl", "shift", "alt"}) mods[k] = bool_arg(args, k);
  return mods;
}

Result<std::string> press_tool(const core::json::Json& args, const DrawerOps& ops) {
  auto key = text_arg(args, "key");
  if (!key) return fail("press_key needs a key");
  // text_arg trims a bare " " down to nothing, so the word "space", in any letter case, is how the
  // agent asks for that key.
  if (core::ascii_lower(*key) == "space") key = " ";
  const core::json::Json mods = modifiers(args);
  const std::string name = key_name(*key, mods);
  const auto tab = tab_arg(args);
  const auto ref = int_arg(args, "ref");
  TAMLIX_TRY(bring_named_tab(ops, tab));
  // Without a ref the page is asked through a separate op that carries just the key and modifiers.
  // Either way the answer's control, if it has one, is what consent judges.
  core::json::Json describe = command(ref ? "describe" : "describeKey");
  if (ref) describe["ref"] = *ref;
  if (ref) describe["action"] = "press";
  describe["key"] = *key;
  describe["mods"] = mods;
  const core::json::Json described = TAMLIX_TRY(page(ops, tab, describe));
  // The wording goes onto the card, as in "press ⌘Enter on". Since it is not exactly "click",
  // consent reports the action to the guard as "key".
  if (auto refused = consequential_consent(ops, tab, fmt::format("press {} on", name), control_of(described),
                                           bool_arg(args, "consequential"), text_arg(args, "why")))
    return fail(*refused);
  core::json::Json press = command("press");
  press["key"] = *key;
  press["mods"] = mods;
  if (ref) press["ref"] = *ref;
  TAMLIX_TRY(page(ops, tab, press));
  return page_now_text(ops, tab, fmt::format("Pressed {}.", name));
}

// Does not bring the named tab on screen, unlike the click, type and press tools; the status line
// tells the agent whether the owner can see that tab.
Result<std::string> read_tool(const core::json::Json& args, const DrawerOps& ops) {
  const auto tab = tab_arg(args);
  core::json::Json cmd = command("read");
  cmd["offset"] = std::max<std::int64_t>(0, int_arg(args, "text_from").value_or(0));
  cmd["controlsFrom"] = std::max<std::int64_t>(0, int_arg(args, "controls_from").value_or(0));
  const bool text_only = bool_arg(args, "text_only");
  const auto find = text_arg(args, "find");
  if (text_only && !find) cmd["controls"] = 0;
  if (find) {
    // narrow_to_words works on what has already been read, so a search asks for a large slice of
    // text and, unless text_only is set, up to 400 controls. max_chars is ignored in this case.
    cmd["size"] = 30000;
    cmd["controls"] = text_only ? 0 : 400;
  } else if (const auto max = int_arg(args, "max_chars")) {
    // A request for 200 becomes 1000 and one for 50000 becomes 30000. Without max_chars no size is
    // sent.
    cmd["size"] = std::clamp<std::int64_t>(*max, 1000, 30000);
  }
  core::json::Json answer = TAMLIX_TRY(page(ops, tab, cmd));
  if (find) narrow_to_words(answer, *find);
  const TabsNow now = ops.tabs_and_active();
  std::string line;
  // Stays empty when no tab is named and none is active. Otherwise it reads like "tab: 3 (not on
  // his screen), 4 tabs open (list_tabs)", with the count left out for a single tab.
  if (const auto read = tab ? tab : now.active) {
    line = fmt::format("tab: {} ({} his screen)", *read, now.active == read ? "on" : "not on");
    if (now.tabs.size() > 1) line += fmt::format(", {} tabs open (list_tabs)", now.tabs.size());
  }
  return read_page_text(answer, text_only, line);
}

Result<std::string> open_tool(const core::json::Json& args, const DrawerOps& ops) {
  const core::json::Json& flag = arg(args, "new_tab");
  // Defaults to true, so bool_arg would not do here: it cannot tell a missing flag from false.
  const bool new_tab = flag.is_boolean() ? flag.get<bool>() : true;
  const TabLabel label = TAMLIX_TRY(ops.open_and_wait(text_arg(args, "url"), new_tab));
  return fmt::format("Open in his drawer, tab {}: {} — {}\nCall read_page to see it.", label.tab,
                     short_label(label.url), short_label(label.title));
}

Result<std::string> switch_tool(const core::json::Json& args, const DrawerOps& ops) {
  const auto tab = tab_arg(args);
  if (!tab) return fail("switch_tab needs a tab id from list_tabs");
  TAMLIX_TRY(ops.bring_tab_on_screen(*tab));
  const auto [address, title] = ops.page_now(tab);
  return fmt::format("Tab {} is on his screen: {} — {}", *tab, short_label(address), short_label(title));
}

// Works in three passes: collect the ids, check them all and ask once about tabs the assistant did
// not open, then close. Nothing is closed until every id is known to exist and the owner has
// allowed his own tabs to go.
Result<std::string> close_tool(const core::json::Json& args, const DrawerOps& ops) {
  // The set merges "tab" with "tabs" and drops repeats: tabs [3, 3, "5"] with tab 4 gives 3 and 4,
  // since list entries that are not integers are skipped.
  std::set<std::uint32_t> ids;
  if (const core::json::Json& tabs = arg(args, "tabs"); tabs.is_array())
    for (const core::json::Json& t : tabs)
      if (t.is_number_integer() && t.get<std::int64_t>() >= 0 && t.get<std::int64_t>() <= 4294967295LL)
        ids.insert(static_cast<std::uint32_t>(t.get<std::int64_t>()));
  if (const auto tab = tab_arg(args)) ids.insert(*tab);
  if (ids.empty()) return fail("close_tab needs a tab id (or tabs) from list_tabs");
  const TabsNow now = ops.tabs_and_active();
  // These point into now.tabs, so now must stay alive and unchanged until the card has been built.
  std::vector<const ToolTab*> his;
  for (std::uint32_t id : ids) {
    const auto tab = std::ranges::find_if(now.tabs, [id](const ToolTab& t) { return t.id == id; });
    if (tab == now.tabs.end()) return fail(fmt::format("there is no tab {}; list_tabs shows the open ones", id));
    if (!tab->byHer) his.push_back(&*tab);
  }
  if (!his.empty()) {
    std::string control;
    for (const ToolTab* t : his) {
      if (!control.empty()) control += " · ";
      // A tab with a blank title is shown by its address, so each tab on the card can be
      // recognised.
      control += short_label(core::trim_text(t->title).empty() ? t->url : t->title);
    }
    const auto url = core::parse_web_url(his.front()->url);
    const ConfirmRequest card{
        .action = his.size() == 1 ? "close the tab" : fmt::format("close {} tabs", his.size()),
        .control = control,
        .site = url ? url->host : "",
        .url = his.front()->url,
        .why = text_arg(args, "why") ? short_label(*text_arg(args, "why")) : "",
        .reason = his.size() == 1 ? "it is your tab, not one she opened" : "they are your tabs, not ones she opened",
        .typed = ""};
    // One card covers all of the owner's tabs in the call; its site and address come from the one
    // with the lowest id.
    const ConfirmAnswer answer = ops.confirm_step(card);
    if (answer == ConfirmAnswer::replaced) return fail(std::string(replaced_card_text));
    if (answer != ConfirmAnswer::allowed)
      return fail(
          "The owner did not allow closing his tab(s) (he said no, or did not answer in time). Nothing was closed.");
  }
  std::string names;
  for (std::uint32_t id : ids) {
    // Ids go in ascending order. A failure ends the call here, and tabs closed before it stay
    // closed.
    TAMLIX_TRY(ops.close_tab_now(id));
    if (!names.empty()) names += ", ";
    names += std::to_string(id);
  }
  return fmt::format("Closed tab(s) {}.\n{}", names, list_tabs_text(ops.tabs_and_active()));
}

Result<std::string> store_agent_tool(const core::json::Json& args, const DrawerOps& ops) {
  const auto agent = text_arg(args, "agent");
  if (!agent) return fail("store_agent_action needs agent");
  const auto action = text_arg(args, "action");
  if (!action) return fail("store_agent_action needs action");
  // The slot is only checked for presence; it travels to agent_action inside args, which are
  // passed on whole.
  if (!text_arg(args, "slot")) return fail("store_agent_action needs slot");
  return ops.agent_action(*agent, *action, args);
}

}  // namespace

// Takes JSON integers and whole numbers written as strings, since agents may quote them: " +12 "
// gives 12. "12px", "1.5", an empty string and values beyond 64 bits give nothing.
std::optional<std::int64_t> int_value(const core::json::Json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (!v.is_string()) return std::nullopt;
  std::string_view t = core::trim_text(v.get_ref<const std::string&>());
  // std::from_chars does not accept a leading plus sign, so it is removed first.
  if (t.starts_with('+')) t.remove_prefix(1);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // Parsing stops at the first character that does not fit, so the end must be reached for the
  // whole string to count as a number.
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return n;
}

// Modifiers come in a fixed order whatever the order in mods: meta and shift with "a" give "⌘⇧a".
// The space key is spelled out because a bare blank would be invisible on the card.
std::string key_name(std::string_view key, const core::json::Json& mods) {
  std::string out;
  if (mods.value("meta", false)) out += "⌘";
  if (mods.value("ctrl", false)) out += "Ctrl-";
  if (mods.value("alt", false)) out += "⌥";
  if (mods.value("shift", false)) out += "⇧";
  out += key == " " ? std::string("Space") : std::string(key);
  return out;
}

namespace {

Result<std::string> run_tool(std::string_view name, const core::json::Json& arguments, const DrawerOps& ops) {
  if (name == "go") return go_tool(arguments, ops);
  if (name == "click") return click_tool(arguments, ops);
  if (name == "scroll") return scroll_tool(arguments, ops);
  if (name == "type_text") return type_tool(arguments, ops);
  if (name == "press_key") return press_tool(arguments, ops);
  if (name == "read_page") return read_tool(arguments, ops);
  if (name == "list_tabs") return list_tabs_text(ops.tabs_and_active());
  if (name == "open_page") return open_tool(arguments, ops);
  if (name == "switch_tab") return switch_tool(arguments, ops);
  if (name == "close_tab") return close_tool(arguments, ops);
  if (name == "installed_app") return ops.installed_app_call(arguments);
  if (name == "check_app") {
    const auto folder = text_arg(arguments, "folder");
    if (!folder) return fail("check_app needs folder (the app's folder by full path)");
    return ops.check_app_folder(*folder);
  }
  if (name == "store_agent_action") return store_agent_tool(arguments, ops);
  if (name == "send_text") return ops.send_text_call(arguments);
  if (name == "run_steps") return run_steps_tool(arguments, ops);
  if (name == "read_transcript") {
    const core::json::Json done = TAMLIX_TRY(poll_transcript(ops, tab_arg(arguments)));
    // Raised to at least 0 before the cast, since -1 as an unsigned value would be an enormous
    // offset.
    return read_transcript_tool(done, static_cast<std::uint64_t>(std::max<std::int64_t>(0, int_arg(arguments, "text_from").value_or(0))));
  }
  if (name == "attach_file") return attach_file_tool(arguments, ops, tab_arg(arguments));
  return fail(fmt::format("no tool called {}", name));
}

// The tools that act on the page of a tab; the others list, switch, close or
// reach past the drawer.
bool acts_on_page(std::string_view name) {
  for (std::string_view tool : {"go", "click", "scroll", "type_text", "press_key", "read_page", "open_page",
                                "read_transcript", "attach_file"})
    if (name == tool) return true;
  return false;
}

}  // namespace

Result<std::string> call_browser_tool(std::string_view name, const core::json::Json& given, const DrawerOps& ops) {
  // Anything but an object becomes an empty one, so a malformed call ends in the tool's own
  // message about what it needs.
  const core::json::Json arguments = given.is_object() ? given : core::json::Json::object();
  Result<std::string> answer = run_tool(name, arguments, ops);
  // The site's last use, as Settings -> Permissions shows it beside the site.
  if (answer && acts_on_page(name) && ops.owner_folders && ops.page_now) {
    if (const auto folders = ops.owner_folders()) {
      // Read after the tool has run, so a call that moved the page records the site it is on now
      // and not the one it left. Failed calls record nothing.
      const std::string host = core::url_host(ops.page_now(tab_arg(arguments)).first);
      if (!host.empty()) guards::note_site_seen(folders->second, host, core::unix_now_secs());
    }
  }
  return answer;
}

}  // namespace tamlix::browser_tools
