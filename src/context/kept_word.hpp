#pragma once
// Kept words: a reply that ends on a promise of work while nothing is queued
// or running gets a note, so the promise does not silently lapse.
#include <optional>
#include <string>
#include <string_view>

#include "context/turn_outcome.hpp"

namespace tamlix::context {

// Whether the reply's last paragraph ends on a promise of work.
bool ends_on_promise(std::string_view reply);

// The note for a reply that ends on a promise, unless `alive` says something
// is queued or running; asked only for a promise.
std::optional<std::string> promise_note(std::string_view reply, const QueueOrRunAlive& alive);

}  // namespace tamlix::context
