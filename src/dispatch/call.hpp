#pragma once
// One page call as the core receives it, whatever carried it from the page:
// the command's name, its arguments, the request headers, the calling web
// view, and the responder that answers the page exactly once.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::dispatch {

using Json = nlohmann::ordered_json;

// The raw byte payload of a call that sent bytes instead of an argument object.
struct Bytes {
  std::string data;
};

// Answers the page's call. Copies share one answer: the first resolve or
// reject wins and later ones are dropped. When the last copy goes away
// unanswered the page gets a rejection rather than a call that never ends.
class Responder {
 public:
  using Resolve = std::function<void(std::string json_text)>;
  using Reject = std::function<void(std::string sentence)>;

  Responder() = default;
  Responder(Resolve resolve, Reject reject);

  // Resolves with compact JSON text ("null" for a command that answers nothing).
  void resolve(std::string json_text) const;
  void reject(std::string sentence) const;
  // The command's result: its JSON text, or its error sentence unchanged.
  void answer(Result<std::string> result) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Call {
  std::string name;
  // The argument object, or the raw payload. Anything but an object reads as
  // an object without keys.
  std::variant<Json, Bytes> args = Json::object();
  // Request headers as received (names compared without letter case).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string webview_label;
  // The calling web view's current address, when the shell could read it.
  std::optional<std::string> webview_url;
  // Whether the call came from the top document of the web view.
  bool top_frame = false;
  Responder responder;

  // The first header of that name (ASCII letter case ignored).
  std::optional<std::string> header(std::string_view name) const;
  bool has_bytes() const { return std::holds_alternative<Bytes>(args); }

  // One argument read from the argument object with the typed record layer.
  // A std::optional<T> is absent when the key is missing or null; any other
  // type must be present. Errors are the dispatcher's argument sentences.
  template <class T>
  Result<T> arg(std::string_view key) const;

 private:
  // The key's value, nullptr when absent; fails for a bytes payload.
  Result<const Json*> find_arg(std::string_view key) const;
};

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
Result<T> Call::arg(std::string_view key) const {
  auto found = find_arg(key);
  if (!found) return fail(found.error());
  const Json* value = *found;
  if constexpr (IsOptional<T>::value) {
    if (value == nullptr || value->is_null()) return T{};
    auto read = core::json::read_value<typename T::value_type>(*value);
    if (!read) return fail(invalid_args(name, key, read.error()));
    return T{std::move(*read)};
  } else {
    if (value == nullptr)
      return fail(invalid_args(name, key, fmt::format("command {} missing required key {}", name, key)));
    auto read = core::json::read_value<T>(*value);
    if (!read) return fail(invalid_args(name, key, read.error()));
    return std::move(*read);
  }
}

}  // namespace tamlix::dispatch
