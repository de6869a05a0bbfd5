#pragma once
// Before a click or key press that sends, submits, posts, deletes or pays
// reaches the page: the guard judges it and the owner's Allow card decides.
// Also the log of what the assistant typed into each tab, which the guard
// and the card are shown.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "browser_tools/drawer_ops.hpp"
#include "guards/guard.hpp"

namespace tamlix::browser_tools {

// What a tool whose card a newer card took the place of is told: the owner
// did not answer it, so it is not his no.
inline constexpr std::string_view replaced_card_text =
    "Another question to the owner took this card's place before he answered it, so nothing was done. Try again "
    "once he has answered that one.";

// None when the step may go ahead, else the refusal for the assistant.
std::optional<std::string> consequential_consent(const DrawerOps& ops, std::optional<std::uint32_t> tab,
                                                 std::string_view action, const core::json::Json* control, bool consequential,
                                                 std::optional<std::string> why);

// "" (guard off), "guard: {}" (could not judge), or "guard says fine: {}" / "guard asks you: {}".
std::string guard_note(const guards::GuardAnswer& verdict);

void append_typed_text(std::uint32_t tab, std::string_view text);
std::string typed_text(std::uint32_t tab);
void forget_typed_text(std::optional<std::uint32_t> tab);
void reset_typed_log_for_tests();

}  // namespace tamlix::browser_tools
