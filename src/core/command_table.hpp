#pragma once
// Page commands: one call as the core receives it, whatever carried it from
// the page, and the table of every name a page can call. Each area adds its
// commands in its own register_<area>_commands:
//
//   struct RenameArgs { std::string hq_root; std::string path; };
//   TAMLIX_ARGS(RenameArgs, (hq_root, req), (path, req));
//   table.add<RenameArgs>("request_rename", request_rename, Runs::pool);
//
// The arguments are read as a record whose keys are the members' names in
// camelCase, with the sentences pages know ("invalid args `hqRoot` for
// command `request_rename`: ..."); the handler is a plain function of the
// record (and, when it needs it, the call) that tests call directly; its
// value is written as the compact JSON answer.
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::core {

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
  // Sends raw bytes instead of JSON (the page receives an array buffer).
  using ResolveBytes = std::function<void(std::string bytes)>;

  Responder() = default;
  Responder(Resolve resolve, Reject reject, ResolveBytes resolve_bytes = {});

  // Resolves with compact JSON text ("null" for a command that answers nothing).
  void resolve(std::string json_text) const;
  void reject(std::string sentence) const;
  // Answers with raw bytes; a caller that cannot carry them gets a refusal.
  void resolve_bytes(std::string bytes) const;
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
  std::variant<json::Json, Bytes> args = json::Json::object();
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
};

// Where a command runs: on the main thread inside the command handler (only
// for work that never waits), or on the task pool, answering the page when
// it ends. Anything that may wait on a lock, a child process, the network or
// a large file runs on the pool.
enum class Runs { main, pool };

// The arguments of a command that takes none.
struct NoArgs {};
TAMLIX_ARGS(NoArgs);

// The one-field arguments many commands take.
struct PathArgs {
  std::string path;
};
TAMLIX_ARGS(PathArgs, (path, req));

struct IdArgs {
  std::string id;
};
TAMLIX_ARGS(IdArgs, (id, req));

struct UrlArgs {
  std::string url;
};
TAMLIX_ARGS(UrlArgs, (url, req));

// An answer that is already compact JSON text, sent as it is.
struct JsonText {
  std::string text;
};

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

// Reads the call's arguments as the record: a key the record does not
// declare is skipped; a missing required key, a value of the wrong kind and
// a bytes payload where keys are wanted are refused naming the key.
template <class Args>
Result<Args> read_args(const Call& call);

// Reads the call's arguments, runs the command and gives its answer as
// compact JSON text, or its error sentence.
using CommandBody = std::function<Result<std::string>(const Call&)>;

struct RegisteredCommand {
  std::string name;
  Runs runs = Runs::main;
  CommandBody body;
};

class CommandTable {
 public:
  // Adds a command whose handler takes the arguments record (and the call,
  // when it asks for it) and gives a value, a Result of one, or nothing.
  template <class Args, class Handler>
  void add(std::string name, Handler handler, Runs runs);

  // Adds a command with its body already made.
  void add_body(std::string name, CommandBody body, Runs runs);

  // The command of exactly that name (no case folding, no prefixes), or null.
  const RegisteredCommand* find(std::string_view name) const;
  std::size_t size() const { return by_name_.size(); }
  std::vector<std::string> names() const;
  // Names added more than once (the first registration stays).
  const std::vector<std::string>& duplicates() const { return duplicates_; }

 private:
  std::unordered_map<std::string, RegisteredCommand> by_name_;
  std::vector<std::string> duplicates_;
};

// ---- Implementation of the templates ----

namespace command_detail {

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

// The compact JSON answer of a handler's value.
template <class T>
Result<std::string> answer_text(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (IsResult<V>::value) {
    if (!value) return fail(std::move(value).error());
    if constexpr (std::is_void_v<typename V::value_type>) return std::string("null");
    else return answer_text(std::move(*value));
  } else if constexpr (std::is_same_v<V, JsonText>) {
    return std::move(value.text);
  } else {
    return json::write_compact(value);
  }
}

}  // namespace command_detail

template <class Args>
Result<Args> read_args(const Call& call) {
  Args args{};
  constexpr auto decl = json::Kind<Args>::decl();
  static const json::Json no_keys = json::Json::object();
  const json::Json* object = &no_keys;
  if (const auto* given = std::get_if<json::Json>(&call.args); given && given->is_object()) object = given;
  std::optional<std::string> refused;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if (refused) return;
              using M = typename std::remove_cvref_t<decltype(f)>::Member;
              if (call.has_bytes()) {
                refused = invalid_args(call.name, f.key,
                                       fmt::format("command {} expected a value for key {} but the IPC call used a "
                                                   "bytes payload",
                                                   call.name, f.key));
                return;
              }
              auto it = object->find(std::string(f.key));
              if (it == object->end()) {
                if (f.flags & json::req)
                  refused = invalid_args(call.name, f.key,
                                         fmt::format("command {} missing required key {}", call.name, f.key));
                return;
              }
              auto read = json::read_value<M>(*it);
              if (!read) refused = invalid_args(call.name, f.key, read.error());
              else args.*(f.member) = std::move(*read);
            }(),
            ...);
      },
      decl.fields);
  if (refused) return fail(std::move(*refused));
  return args;
}

template <class Args, class Handler>
void CommandTable::add(std::string name, Handler handler, Runs runs) {
  add_body(
      std::move(name),
      [handler = std::move(handler)](const Call& call) -> Result<std::string> {
        if constexpr (std::is_invocable_v<const Handler&, const Args&, const Call&>) {
          const Args args = TAMLIX_TRY(read_args<Args>(call));
          using Out = std::invoke_result_t<const Handler&, const Args&, const Call&>;
          if constexpr (std::is_void_v<Out>) {
            handler(args, call);
            return std::string("null");
          } else {
            return command_detail::answer_text(handler(args, call));
          }
        } else if constexpr (std::is_invocable_v<const Handler&, const Args&>) {
          const Args args = TAMLIX_TRY(read_args<Args>(call));
          using Out = std::invoke_result_t<const Handler&, const Args&>;
          if constexpr (std::is_void_v<Out>) {
            handler(args);
            return std::string("null");
          } else {
            return command_detail::answer_text(handler(args));
          }
        } else {
          static_assert(std::is_same_v<Args, NoArgs> && std::is_invocable_v<const Handler&>,
                        "a command handler takes its arguments record (and the call), or nothing for NoArgs");
          using Out = std::invoke_result_t<const Handler&>;
          if constexpr (std::is_void_v<Out>) {
            handler();
            return std::string("null");
          } else {
            return command_detail::answer_text(handler());
          }
        }
      },
      runs);
}

}  // namespace tamlix::core
