#include "lists/action_block.hpp"

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/text.hpp"
#include "lists/ask_settle.hpp"
#include "lists/asks.hpp"
#include "lists/queue.hpp"
#include "lists/queue_change.hpp"
#include "lists/queue_kick.hpp"
#include "lists/run_rows.hpp"
#include "lists/rows.hpp"

namespace tamlix::lists {
namespace {

constexpr std::string_view OPEN_TAG = "<dovrin-actions>";
constexpr std::string_view CLOSE_TAG = "</dovrin-actions>";

std::string_view drop_trailing_space(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// A brain that wrapped the block in a code fence leaves the empty fence behind.
std::string without_empty_fence(std::string_view text) {
  text = drop_trailing_space(text);
  if (!text.ends_with("```")) return std::string(text);
  std::string_view before = text.substr(0, text.size() - 3);
  auto open = before.rfind("```");
  if (open == std::string_view::npos) return std::string(text);
  std::string between(core::trim_text(before.substr(open + 3)));
  if (!between.empty() && core::lower_text(between) != "json") return std::string(text);
  return std::string(drop_trailing_space(text.substr(0, open)));
}

}  // namespace

Result<ActionBlock> parse_action_block(std::string_view json_text) {
  auto read = core::json::read_text<ActionBlock>(json_text);
  if (!read) return fail(fmt::format("the action block is not valid JSON: {}", read.error()));
  // The record reader takes null as an absent key; for the three lists a
  // null means the brain wrote something it did not mean, so nothing of the
  // block is applied.
  auto raw = core::json::parse_text(json_text).value_or(core::json::Json());
  for (const char* key : {"done", "unsure", "add"})
    if (raw.is_object() && raw.contains(key) && raw[key].is_null())
      return fail(fmt::format("the action block is not valid JSON: \"{}\" must be a list of strings, not null", key));
  return read;
}

ActionBlockRead action_block(std::string_view reply) {
  ActionBlockRead out;
  std::string visible;
  std::string_view rest = reply;
  for (;;) {
    auto open = rest.find(OPEN_TAG);
    if (open == std::string_view::npos) {
      visible.append(rest);
      break;
    }
    out.found = true;
    visible.append(rest.substr(0, open));
    std::string_view after = rest.substr(open + OPEN_TAG.size());
    auto close = after.find(CLOSE_TAG);
    if (close == std::string_view::npos) {
      out.block.reset();
      out.error = "the action block was never closed";
      break;
    }
    auto parsed = parse_action_block(core::trim_text(after.substr(0, close)));
    if (parsed) {
      out.block = std::move(*parsed);
      out.error.reset();
    } else {
      out.block.reset();
      out.error = parsed.error();
    }
    rest = after.substr(close + CLOSE_TAG.size());
  }
  out.visible = out.found ? without_empty_fence(visible) : std::string(reply);
  return out;
}

BlockItemsOutcome apply_block_action_items(const std::filesystem::path& hq, const ActionBlock& block, std::int64_t now) {
  static const std::vector<std::string> none;
  auto applied = apply_block_items(hq, block.done.value_or(none), block.unsure.value_or(none), block.add.value_or(none), now);
  if (!applied) {
    core::debug_linef("action block not applied: {}", applied.error());
    BlockItemsOutcome failed;
    failed.error = applied.error();
    return failed;
  }
  BlockItemsOutcome out = std::move(*applied);
  if (!out.completed.empty()) {
    bool linked = std::any_of(out.completed.begin(), out.completed.end(),
                              [&](const std::string& id) { return has_linked_item(hq, std::optional<std::string>(id)); });
    if (auto synced = todo_link_sync(hq, linked); !synced) core::debug_linef("todo-link: {}", synced.error());
  }
  if (!out.completed.empty() || !out.added.empty()) {
    std::vector<std::string> ids = out.completed;
    ids.insert(ids.end(), out.added.begin(), out.added.end());
    core::emit_todo_changed("chat", ids);
  }
  return out;
}

BlockAnswer answer_from_block(const std::filesystem::path& hq, const ActionBlock& block, const std::optional<std::string>& about) {
  std::string answer(core::trim_text(block.answer.value_or("")));
  if (answer.empty()) return {};
  std::string named(core::trim_text(block.answer_id.value_or("")));
  auto refused = [&](std::string_view why, std::optional<std::string> id) {
    return BlockAnswer{false,
                       fmt::format("\n\n(that answer didn't reach the Decisions card: {}. nothing was changed there.)",
                                   why.empty() ? std::string_view("it was refused") : why),
                       why.empty() ? std::string("no reason given") : std::string(why), std::move(id), answer};
  };
  std::string id;
  if (about) {
    if (!named.empty() && named != *about)
      return refused("it named a different decision than the one this message was about", std::nullopt);
    id = *about;
  } else if (named.empty()) {
    return refused("this message wasn't about a decision", std::nullopt);
  } else {
    auto clean = clean_id(named);
    if (!clean || !require_open_ask(hq, *clean)) return refused("no open decision on the card has that id", std::nullopt);
    id = *clean;
  }
  auto said = answer_ask(hq, id, answer);
  if (!said) return refused(said.error(), id);
  return BlockAnswer{true, std::nullopt, {}, id, answer};
}

AppliedReply apply_reply_actions(const std::filesystem::path& hq, std::string_view reply, bool ended_normally,
                                 const std::optional<std::string>& about, std::int64_t now) {
  AppliedReply out;
  out.text = std::string(reply);
  if (!ended_normally || reply.find(OPEN_TAG) == std::string_view::npos) return out;
  ActionBlockRead read = action_block(reply);
  out.text = read.visible;
  if (!read.block) {
    std::string why = read.error.value_or("the action block was never closed");
    core::debug_linef("action block not applied: {}", why);
    out.items.error = why;
  } else {
    // The Decision first, then the Action Items; the pages hear of the
    // Action Items before the Decision.
    BlockAnswer answer = answer_from_block(hq, *read.block, about);
    out.answered = answer.answered;
    out.items = apply_block_action_items(hq, *read.block, now);
    if (answer.answered && answer.ask_id) emit_asks_changed("chat", *answer.ask_id);
    if (!answer.answer.empty()) out.ask = std::move(answer);
    out.block = std::move(read.block);
  }
  if (core::trim_text(out.text).empty()) out.text = empty_reply_words(out.answered, !out.items.completed.empty());
  if (out.ask && out.ask->note) {
    core::debug_linef("ask answer not applied: {}", out.ask->reason);
    out.text = std::string(drop_trailing_space(out.text)) + *out.ask->note;
  }
  return out;
}

std::string empty_reply_words(bool answered, bool ticked) {
  if (answered) return "answered it for you.";
  if (ticked) return "checked it off.";
  return "noted.";
}

}  // namespace tamlix::lists
