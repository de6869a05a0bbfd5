/*
 * Brings a page's call to a single outcome and keeps the commands by name. Copies of a Responder
 * point at one State, whose atomic flag decides which answer goes out, so threads may race to
 * answer. CommandTable stores bodies under their exact names; a body gives a Result, which
 * Responder::answer turns into a resolve or a reject.
 */
#include "core/command_table.hpp"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "core/app_log.hpp"

namespace tamlix::core {

struct Responder::State {
  Resolve resolve;
  Reject reject;
  ResolveBytes resolve_bytes;
  std::atomic<bool> done{false};

  State(Resolve res, Reject rej, ResolveBytes bytes)
      : resolve(std::move(res)), reject(std::move(rej)), resolve_bytes(std::move(bytes)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    // Takes the same flag as the answering methods, so this rejection goes out just when none of
    // them got there first.
    if (!done.exchange(true) && reject) reject("the command ended without an answer");
  }
};

Responder::Responder(Resolve resolve, Reject reject, ResolveBytes resolve_bytes)
    : state_(std::make_shared<State>(std::move(resolve), std::move(reject), std::move(resolve_bytes))) {}

void Responder::resolve(std::string json_text) const {
  // exchange gives back the old value, so of two threads answering at once one sees false and runs
  // its callback. A default-made Responder has no State and drops the answer.
  if (state_ && !state_->done.exchange(true) && state_->resolve) state_->resolve(std::move(json_text));
}

void Responder::reject(std::string sentence) const {
  if (state_ && !state_->done.exchange(true) && state_->reject) state_->reject(std::move(sentence));
}

void Responder::resolve_bytes(std::string bytes) const {
  // The answer is claimed before the choice below, so the refusal calls the callback directly;
  // going through reject() would find the flag set and send nothing.
  if (!state_ || state_->done.exchange(true)) return;
  if (state_->resolve_bytes) state_->resolve_bytes(std::move(bytes));
  else if (state_->reject) state_->reject("this caller cannot take raw bytes");
}

void Responder::answer(Result<std::string> result) const {
  if (result) resolve(std::move(*result));
  else reject(std::move(result.error()));
}

bool Responder::answered() const { return state_ && state_->done.load(); }

std::optional<std::string> Call::header(std::string_view wanted) const {
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      // Folds A to Z by hand, so the locale plays no part; bytes above 0x7F must be equal.
      if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
      if (x != y) return false;
    }
    return true;
  };
  for (const auto& [key, value] : headers)
    if (same(key, wanted)) return value;
  return std::nullopt;
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

void CommandTable::add_body(std::string name, CommandBody body, Runs runs) {
  if (by_name_.contains(name)) {
    debug_linef("command {} is registered twice; the first one stays", name);
    duplicates_.push_back(std::move(name));
    return;
  }
  // The record gets a copy of the name, because the map key below takes the original by move.
  RegisteredCommand command{name, runs, std::move(body)};
  by_name_.emplace(std::move(name), std::move(command));
}

const RegisteredCommand* CommandTable::find(std::string_view name) const {
  auto it = by_name_.find(std::string(name));
  // The pointer outlives later additions: unordered_map does not move its elements when it
  // rehashes.
  return it == by_name_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, command] : by_name_) out.push_back(name);
  // The map has no defined order, so the names are sorted to give a repeatable list.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tamlix::core
