/*
 * Holds back a click or key press until the guard and, where needed, the owner's card have let it
 * through. Typed text is kept per tab in one process-wide log, so the guard and the card can show
 * what would be sent. A refusal comes back as text for the assistant, and an empty optional means
 * go ahead. Both ways of approval clear the tab's logged text, while a refusal leaves it for the
 * next attempt.
 */
#include "browser_tools/consent.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "browser_tools/page_fence.hpp"
#include "core/text.hpp"
#include "core/web_url.hpp"

namespace tamlix::browser_tools {
namespace {

std::mutex typed_lock;
// Ordered by when a tab's entry was made, oldest first, and held to 16 entries. Typing again in a
// tab does not move its entry. Read or change it only with typed_lock held.
std::deque<std::pair<std::uint32_t, std::string>> typed_log;

std::string control_text(const core::json::Json* control, const char* key) {
  return control && control->is_object() && control->contains(key) && (*control)[key].is_string()
             ? (*control)[key].get<std::string>()
             : std::string();
}

// Falls back to the tab on screen, then to 0, the same key that typing without a tab is logged
// under.
std::uint32_t acting_tab(const DrawerOps& ops, std::optional<std::uint32_t> tab) {
  if (tab) return *tab;
  return ops.tabs_and_active().active.value_or(0);
}

}  // namespace

// Who judged is tested before the verdict, because an unavailable guard also carries a verdict of
// ask and would otherwise read as "asks you".
std::string guard_note(const guards::GuardAnswer& verdict) {
  if (verdict.by == "off") return "";
  if (verdict.by == "unavailable") return "guard: " + verdict.reason;
  return fmt::format("guard {}: {}", verdict.verdict == guards::Verdict::allow ? "says fine" : "asks you",
                     verdict.reason);
}

void append_typed_text(std::uint32_t tab, std::string_view text) {
  std::lock_guard lock(typed_lock);
  auto entry = std::ranges::find_if(typed_log, [tab](const auto& e) { return e.first == tab; });
  if (entry == typed_log.end()) {
    typed_log.emplace_back(tab, std::string(text));
    entry = typed_log.end() - 1;
    while (typed_log.size() > 16) typed_log.pop_front();
    // The trim takes entries from the front, so the one just added at the back is still there to
    // be found.
    entry = std::ranges::find_if(typed_log, [tab](const auto& e) { return e.first == tab; });
  } else {
    entry->second += "\n";
    entry->second += text;
  }
  // Keeps the newest 4000 characters: at 4100, the first 100 are dropped. The loop steps over
  // whole UTF-8 characters so that the cut cannot split one.
  if (core::char_count(entry->second) > 4000) {
    const std::size_t drop = core::char_count(entry->second) - 4000;
    std::size_t at = 0;
    for (std::size_t i = 0; i < drop; ++i) (void)core::next_utf8_char(entry->second, at);
    entry->second.erase(0, at);
  }
}

std::string typed_text(std::uint32_t tab) {
  std::lock_guard lock(typed_lock);
  auto entry = std::ranges::find_if(typed_log, [tab](const auto& e) { return e.first == tab; });
  return entry == typed_log.end() ? std::string() : entry->second;
}

void forget_typed_text(std::optional<std::uint32_t> tab) {
  std::lock_guard lock(typed_lock);
  std::erase_if(typed_log, [id = tab.value_or(0)](const auto& e) { return e.first == id; });
}

void reset_typed_log_for_tests() {
  std::lock_guard lock(typed_lock);
  typed_log.clear();
}

std::optional<std::string> consequential_consent(const DrawerOps& ops, std::optional<std::uint32_t> tab,
                                                 std::string_view action, const core::json::Json* control, bool consequential,
                                                 std::optional<std::string> why) {
  if (control == nullptr && !consequential) return std::nullopt;
  const std::string risk = control_text(control, "risk");
  const bool submits = control && control->is_object() && control->value("submits", false) == true;
  if (!consequential && !submits && risk.empty()) return std::nullopt;

  std::string label = short_label(control_text(control, "label"));
  if (label.empty()) label = control_text(control, "kind");
  if (label.empty()) label = "a control";
  const std::string site = control_text(control, "site");
  const auto [address, title] = ops.page_now(tab);
  (void)title;
  const std::string action_text = fmt::format("{} “{}”", action, label);
  // The guard gets the page's host when the control names no site; the card's site field stays
  // empty in that case.
  std::string where = site;
  if (where.empty())
    if (auto url = core::parse_web_url(address)) where = url->host;
  // Resolved once, so the text shown and the text forgotten belong to the same tab even if another
  // comes on screen while the card waits.
  const std::uint32_t logged = acting_tab(ops, tab);
  const std::string payload = typed_text(logged);
  if (why) why = short_label(*why);
  if (why && why->empty()) why.reset();

  const guards::OutwardAction request{action == "click" ? "click" : "key", action_text, where, payload,
                                      why.value_or("")};
  // This stands when there is no guard hook or it gives no answer, so a missing judgement leads to
  // the card and not to a silent allow.
  guards::GuardAnswer verdict{guards::Verdict::ask, "it couldn't check, so you decide", "unavailable"};
  if (ops.guard_for_turn)
    if (auto judged = ops.guard_for_turn(request)) verdict = *judged;
  if (verdict.verdict == guards::Verdict::block)
    return fmt::format(
        "Tamlix's guard stopped this: {}. Nothing was clicked or sent. Tell him what you wanted to do; it is ready for "
        "him to do himself.",
        verdict.reason);

  // The page's own risk wording comes first, then the assistant's flag. Either one leads to the
  // card even when the guard allows the step.
  std::string reason = risk;
  if (reason.empty() && consequential) reason = "she marked it as one that sends, submits, deletes or pays";
  if (reason.empty()) {
    // A plain form submit goes ahead only on the guard's own allow: a guard
    // that could not judge puts it to the owner.
    if (verdict.verdict == guards::Verdict::allow) {
      forget_typed_text(logged);
      return std::nullopt;
    }
    reason = "it submits a form";
  }
  if (const std::string note = guard_note(verdict); !note.empty()) reason = fmt::format("{} · {}", reason, note);
  const ConfirmRequest card{.action = std::string(action),
                            .control = label,
                            .site = site,
                            .url = address,
                            .why = why.value_or(""),
                            .reason = reason,
                            .typed = payload};
  // With no way to show a card the step counts as refused.
  const ConfirmAnswer answer = ops.confirm_step ? ops.confirm_step(card) : ConfirmAnswer::refused;
  if (answer == ConfirmAnswer::replaced) return std::string(replaced_card_text);
  if (answer != ConfirmAnswer::allowed)
    return "The owner did not allow that (he said no, or did not answer in time). Nothing was clicked or sent. Tell "
           "him it is ready for him to do himself, or ask what he wants.";
  forget_typed_text(logged);
  return std::nullopt;
}

}  // namespace tamlix::browser_tools
