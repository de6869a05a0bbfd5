/*
 * Types text into a page field through page commands and, for rich boxes, confirms that the text
 * arrived. Each command passes through typing_step, which turns a refusal into a failure that ends
 * the whole attempt. The caret command must come first: its answer tells whether the box is rich
 * and gives the value and length that later checks compare against.
 */
#include "browser_tools/page_typing.hpp"

#include <thread>

#include "core/json.hpp"
#include "core/text.hpp"

namespace tamlix::browser_tools {

namespace {

// An answer without "ok" counts as success; only an explicit false is a refusal, told in the
// page's words when its error is a string.
Result<core::json::Json> typing_step(const DrawerOps& ops, std::optional<std::uint32_t> tab, const core::json::Json& command) {
  core::json::Json answer = TAMLIX_TRY(ops.run_page_command(tab, command, page_command_limit));
  if (answer.is_object() && answer.value("ok", true) == false) {
    const core::json::Json error = answer.contains("error") ? answer["error"] : core::json::Json();
    return fail(error.is_string() ? error.get<std::string>() : std::string("the page refused"));
  }
  return answer;
}

core::json::Json step(std::string_view op, std::int64_t ref) {
  core::json::Json c = core::json::Json::object();
  c["op"] = std::string(op);
  c["ref"] = ref;
  return c;
}

// A missing, non-integer or negative "n" gives no length, and two absent lengths compare equal, so
// the value alone then decides whether the field changed.
std::optional<std::int64_t> length_in(const core::json::Json& answer) {
  if (!answer.is_object() || !answer.contains("n") || !answer["n"].is_number_integer()) return std::nullopt;
  const auto n = answer["n"].get<std::int64_t>();
  return n >= 0 ? std::optional(n) : std::nullopt;
}

}  // namespace

// Compares only the first 120 characters typed, so a long text need not be held in full. Blank
// typed text gives false, since an empty search would match every field.
bool holds_typed_text(std::string_view held, std::string_view typed) {
  const std::string want = core::split_words(core::first_chars(typed, 120));
  return !want.empty() && core::split_words(held).find(want) != std::string::npos;
}

Result<core::json::Json> type_into_field(const DrawerOps& ops, std::optional<std::uint32_t> tab, std::int64_t ref,
                             const std::string& text, bool replace, const TypingPauses& pauses) {
  core::json::Json caret = step("caret", ref);
  caret["replace"] = replace;
  const core::json::Json placed = TAMLIX_TRY(typing_step(ops, tab, caret));
  core::json::Json type = step("type", ref);
  type["text"] = text;
  type["replace"] = replace;
  if (!placed.is_object() || placed.value("rich", false) != true) return typing_step(ops, tab, type);

  const std::string before = core::json::text_of(placed, "value");
  const auto before_n = length_in(placed);
  std::this_thread::sleep_for(pauses.before_paste);
  type["placed"] = true;
  const core::json::Json typed = TAMLIX_TRY(typing_step(ops, tab, type));
  // Only a paste is checked afterwards; an answer naming another way of typing is final.
  if (core::json::text_of(typed, "how") != "paste") return typed;
  // The waits add up: by default the field is read about 150, 500 and 1200 ms after the paste,
  // plus the time the commands take.
  for (const auto wait : pauses.checks) {
    std::this_thread::sleep_for(wait);
    const core::json::Json now = TAMLIX_TRY(typing_step(ops, tab, step("value", ref)));
    const bool unchanged = core::json::text_of(now, "value") == before && length_in(now) == before_n;
    // Any change in value or length counts as taken. The second test covers replacing a text with
    // the same words, where nothing seems to change although the field holds what was wanted.
    if (!unchanged || holds_typed_text(core::json::text_of(now, "value"), text)) return now;
  }
  // The page claimed the paste and put nothing in: type it instead.
  type["how"] = "typed";
  return typing_step(ops, tab, type);
}

}  // namespace tamlix::browser_tools
