/*
 * Gives a command call one answer and reads its headers and arguments. Copies of a Responder share
 * one State, whose done flag lets the first resolve or reject through and drops later ones. If the
 * last copy goes away unanswered, State's destructor rejects, so the caller is not left waiting.
 */
#include "dispatch/call.hpp"

#include <atomic>

#include <fmt/format.h>

namespace tamlix::dispatch {

struct Responder::State {
  Resolve resolve;
  Reject reject;
  // Set with exchange, so when two threads answer together just one sees false and runs its
  // callback.
  std::atomic<bool> done{false};

  State(Resolve res, Reject rej) : resolve(std::move(res)), reject(std::move(rej)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (!done.exchange(true) && reject) reject("the command ended without an answer");
  }
};

Responder::Responder(Resolve resolve, Reject reject)
    : state_(std::make_shared<State>(std::move(resolve), std::move(reject))) {}

void Responder::resolve(std::string json_text) const {
  if (state_ && !state_->done.exchange(true) && state_->resolve) state_->resolve(std::move(json_text));
}

void Responder::reject(std::string sentence) const {
  if (state_ && !state_->done.exchange(true) && state_->reject) state_->reject(std::move(sentence));
}

void Responder::answer(Result<std::string> result) const {
  if (result) resolve(std::move(*result));
  else reject(std::move(result.error()));
}

bool Responder::answered() const { return state_ && state_->done.load(); }

// Ignores case for ASCII letters alone, independent of locale; the first matching header wins.
std::optional<std::string> Call::header(std::string_view wanted) const {
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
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

// Three outcomes: an error for a bytes payload, a null pointer when the arguments are not an
// object or lack the key, and otherwise a pointer into args, valid only while this Call keeps them
// unchanged. A key holding JSON null gives a non-null pointer.
Result<const Json*> Call::find_arg(std::string_view key) const {
  if (has_bytes())
    return fail(invalid_args(
        name, key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", name, key)));
  const Json& object = std::get<Json>(args);
  if (!object.is_object()) return static_cast<const Json*>(nullptr);
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

}  // namespace tamlix::dispatch
