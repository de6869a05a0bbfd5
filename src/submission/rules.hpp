#pragma once
// The small fixed rules the submission code shares: the order of the
// submissions list, the kinds a listing names, the details of a standing yes, and a few accessors.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::submission {


// What a preparation found: what stops the send, and what is worth a look.
struct Findings {
  std::vector<std::string> problems;
  std::vector<std::string> warnings;
};

// Newest first by `submittedAt` (byte order of the stamps), stable; records
// without one last.
void sort_submissions(std::vector<core::json::Json>& records);

// The texts of the array (a text, or an object's `kind`), sorted, each once.
core::json::Json kinds_list(const core::json::Json& list);

// What a permission card that offers "Always send {}'s updates" carries.
std::optional<core::json::Json> standing_yes_details(bool offered, std::string_view id, std::string_view store,
                                         const std::optional<std::string>& account);

// A sign-up refused for a wrong password of an existing account says so.
template <class T>
Result<T> sign_up_refusal_words(Result<T> outcome) {
  if (!outcome && outcome.error().find("don't match") != std::string::npos)
    return fail("that email already has a developer account: sign in with its password instead");
  return outcome;
}

// The object's member of that name; null when it is not an object or lacks it.
core::json::Json member(const core::json::Json& object, std::string_view name);

// The member's text; empty when it is no text.
std::string member_text(const core::json::Json& object, std::string_view name);

// The intake no longer takes the developer's token.
inline constexpr char kSignedOut[] = "the App Store signed you out: sign in again";
inline constexpr char kSignedOutAllow[] = "the App Store signed you out: sign in again, then press Allow";

bool store_not_named(const std::optional<core::json::Json>& item);
std::optional<std::string> item_id_text(const std::optional<core::json::Json>& item);
std::optional<std::string> note_suffix(const std::optional<std::string>& note);

template <class T>
Result<T> failure_as(Result<T> outcome, std::string_view sentence) {
  if (!outcome) return fail(std::string(sentence));
  return outcome;
}

}  // namespace tamlix::submission
