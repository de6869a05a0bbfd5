#pragma once
// Typed JSON records.
//
// A record is a plain struct plus one declaration that lists its fields in
// order, one line each: the JSON key, the member and how the key may be
// absent and when it is left out of the written text:
//
//   struct PopupDisplay { std::string name; double x = 0; ... };
//   TAMLIX_RECORD(PopupDisplay,
//     field("name", &R::name, req),
//     field("x", &R::x, req), ...);
//
// Presence: `req` must be there; `def` takes the member's initial value when
// absent; `opt` (for std::optional) reads "no value" when absent or null.
// `opt_def` is `opt` that also takes its default when an array form ends early.
// Add `omit_empty` to leave the key out of the written text when the value is
// none, "", an empty list or map, false or 0.
//
// Kinds come from the member's C++ type: std::string (text), bool, integers
// (their width names the range: u32, i64...), double (fraction),
// std::optional, std::vector (list), std::map<std::string, T> (map written in
// key order), Json (any value), other records, and enums declared with
// TAMLIX_WORDS (words). A type of its own can specialise json::Kind.
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json_source.hpp"
#include "core/json_writer.hpp"
#include "core/result.hpp"

namespace tamlix::core::json {

inline constexpr unsigned req = 1;
inline constexpr unsigned def = 2;
inline constexpr unsigned opt = 4;
inline constexpr unsigned opt_def = 8;
inline constexpr unsigned omit_empty = 16;

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  unsigned flags;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, unsigned flags = def) {
  return {key, member, flags};
}

template <class R, class... F>
struct RecordDef {
  std::string_view name;
  std::tuple<F...> fields;
};

template <class R, class... F>
constexpr RecordDef<R, F...> record(std::string_view name, F... fields) {
  return {name, std::tuple<F...>(fields...)};
}

template <class E>
struct Word {
  E value;
  std::string_view word;
};

template <class T, class = void>
struct Kind;

template <class T>
concept IsRecord = requires { tamlix_record(static_cast<const T*>(nullptr)); };
template <class T>
concept IsWords = std::is_enum_v<T> && requires { tamlix_words(static_cast<const T*>(nullptr)); };

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_words(const std::vector<std::string_view>& words);

template <>
struct Kind<std::string> {
  static std::string_view expected() { return "a string"; }
  static void read(Source& s, std::string& v) { v = s.read_string(expected()); }
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static bool empty(const std::string& v) { return v.empty(); }
};

template <>
struct Kind<bool> {
  static std::string_view expected() { return "a boolean"; }
  static void read(Source& s, bool& v) { v = s.read_bool(expected()); }
  static void write(Writer& w, bool v) { w.boolean(v); }
  static bool empty(bool v) { return !v; }
};

template <class T>
struct Kind<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::string_view expected() {
    if constexpr (std::is_unsigned_v<T>) {
      switch (sizeof(T)) {
        case 1: return "u8";
        case 2: return "u16";
        case 4: return "u32";
        default: return "u64";
      }
    } else {
      switch (sizeof(T)) {
        case 1: return "i8";
        case 2: return "i16";
        case 4: return "i32";
        default: return "i64";
      }
    }
  }
  static void read(Source& s, T& v) {
    Number n = s.read_number(expected());
    auto out_of_range = [&] { s.fail(fmt::format("invalid value: {}, expected {}", describe_number(n), expected())); };
    switch (n.kind) {
      case Number::floating:
        s.fail(fmt::format("invalid type: {}, expected {}", describe_number(n), expected()));
        break;
      case Number::unsigned_int:
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) out_of_range();
        v = static_cast<T>(n.u);
        break;
      case Number::signed_int:
        if constexpr (std::is_unsigned_v<T>) {
          out_of_range();
        } else {
          if (n.i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
              n.i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
            out_of_range();
          v = static_cast<T>(n.i);
        }
        break;
    }
  }
  static void write(Writer& w, T v) {
    if constexpr (std::is_unsigned_v<T>) w.uint(v);
    else w.sint(v);
  }
  static bool empty(T v) { return v == 0; }
};

template <>
struct Kind<double> {
  static std::string_view expected() { return "f64"; }
  static void read(Source& s, double& v) {
    Number n = s.read_number(expected());
    v = n.kind == Number::floating ? n.f : n.kind == Number::unsigned_int ? static_cast<double>(n.u) : static_cast<double>(n.i);
  }
  static void write(Writer& w, double v) { w.fraction(v); }
  static bool empty(double v) { return v == 0; }
};

template <>
struct Kind<Json> {
  static std::string_view expected() { return "any valid JSON value"; }
  static void read(Source& s, Json& v) { v = s.read_any(); }
  static void write(Writer& w, const Json& v) { w.value(v); }
  static bool empty(const Json& v) { return v.is_null(); }
};

template <class T>
struct Kind<std::optional<T>> {
  static std::string_view expected() { return Kind<T>::expected(); }
  static void read(Source& s, std::optional<T>& v) {
    if (s.take_null()) {
      v.reset();
      return;
    }
    T inner{};
    Kind<T>::read(s, inner);
    v = std::move(inner);
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) Kind<T>::write(w, *v);
    else w.null();
  }
  static bool empty(const std::optional<T>& v) { return !v.has_value(); }
};

template <class T>
struct Kind<std::vector<T>> {
  static std::string_view expected() { return "a sequence"; }
  static void read(Source& s, std::vector<T>& v) {
    v.clear();
    s.begin_array(expected());
    while (s.next_element()) {
      T item{};
      Kind<T>::read(s, item);
      v.push_back(std::move(item));
    }
    s.end_array_exact();
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& item : v) Kind<T>::write(w, item);
    w.end_array();
  }
  static bool empty(const std::vector<T>& v) { return v.empty(); }
};

template <class T>
struct Kind<std::map<std::string, T>> {
  static std::string_view expected() { return "a map"; }
  static void read(Source& s, std::map<std::string, T>& v) {
    v.clear();
    s.begin_object(expected());
    std::string key;
    while (s.next_key(key)) {
      T item{};
      Kind<T>::read(s, item);
      v.insert_or_assign(key, std::move(item));  // a repeated key keeps its later value
    }
    s.end_object();
  }
  static void write(Writer& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, item] : v) {
      w.key(k);
      Kind<T>::write(w, item);
    }
    w.end_object();
  }
  static bool empty(const std::map<std::string, T>& v) { return v.empty(); }
};

template <class E>
struct Kind<E, std::enable_if_t<IsWords<E>>> {
  static constexpr auto words() { return tamlix_words(static_cast<const E*>(nullptr)); }
  static std::string_view expected() { return "string or map"; }
  static void read(Source& s, E& v) {
    std::string got = s.read_word();
    for (const auto& w : words()) {
      if (w.word == got) {
        v = w.value;
        return;
      }
    }
    std::vector<std::string_view> all;
    for (const auto& w : words()) all.push_back(w.word);
    s.fail(fmt::format("unknown variant `{}`, expected {}", got, expected_words(all)));
  }
  static std::string_view word_of(E v) {
    for (const auto& w : words())
      if (w.value == v) return w.word;
    return {};
  }
  static void write(Writer& w, E v) { w.string(word_of(v)); }
  static bool empty(E) { return false; }
};

template <class R>
struct Kind<R, std::enable_if_t<IsRecord<R>>> {
  static constexpr auto decl() { return tamlix_record(static_cast<const R*>(nullptr)); }
  static constexpr std::size_t count = std::tuple_size_v<decltype(decl().fields)>;

  static std::string_view expected() {
    static const std::string text = fmt::format("struct {}", decl().name);
    return text;
  }

  static void read(Source& s, R& out) {
    out = R{};
    constexpr auto d = decl();
    if (s.begin_record(expected())) read_object(s, out, d);
    else read_array(s, out, d);
  }

  template <class D>
  static void read_object(Source& s, R& out, const D& d) {
    bool seen[count > 0 ? count : 1] = {};
    std::string key;
    while (s.next_key(key)) {
      bool matched = false;
      std::size_t index = 0;
      std::apply(
          [&](const auto&... f) {
            ((!matched && f.key == key ? (read_field(s, out, f, seen[index]), matched = true) : false, ++index), ...);
          },
          d.fields);
      if (!matched) s.skip_value();
    }
    s.end_object();
    std::apply(
        [&](const auto&... f) {
          std::size_t i = 0;
          ((!seen[i] && (f.flags & req) ? s.fail(fmt::format("missing field `{}`", f.key)) : void(), ++i), ...);
        },
        d.fields);
  }

  template <class F>
  static void read_field(Source& s, R& out, const F& f, bool& seen) {
    if (seen) s.fail(fmt::format("duplicate field `{}`", f.key));
    seen = true;
    using M = std::remove_cvref_t<decltype(out.*(f.member))>;
    Kind<M>::read(s, out.*(f.member));
  }

  template <class D>
  static void read_array(Source& s, R& out, const D& d) {
    std::size_t got = 0;
    bool ended = false;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (!ended && s.next_element()) {
                  using M = std::remove_cvref_t<decltype(out.*(f.member))>;
                  Kind<M>::read(s, out.*(f.member));
                  ++got;
                  return;
                }
                ended = true;
                if (!(f.flags & (def | opt_def))) {
                  s.end_array_lenient();
                  s.fail(fmt::format("invalid length {}, expected {} with {} element{}", got, expected(), count,
                                     count == 1 ? "" : "s"));
                }
              }(),
              ...);
        },
        d.fields);
    s.end_array_exact();
  }

  static void write(Writer& w, const R& v) {
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                using M = std::remove_cvref_t<decltype(v.*(f.member))>;
                if ((f.flags & omit_empty) && Kind<M>::empty(v.*(f.member))) return;
                w.key(f.key);
                Kind<M>::write(w, v.*(f.member));
              }(),
              ...);
        },
        decl().fields);
    w.end_object();
  }
  static bool empty(const R&) { return false; }
};

// Reads a whole JSON text as a T: whitespace may surround it, nothing else.
template <class T>
Result<T> read_text(std::string_view text) {
  try {
    auto s = text_source(text);
    T value{};
    Kind<T>::read(*s, value);
    finish_text(*s);
    return value;
  } catch (const ReadError& e) {
    return fail(e.message);
  }
}

// Reads an already parsed value (a command argument) as a T.
template <class T>
Result<T> read_value(const Json& v) {
  try {
    auto s = value_source(v);
    T value{};
    Kind<T>::read(*s, value);
    return value;
  } catch (const ReadError& e) {
    return fail(e.message);
  }
}

template <class T>
std::string write_compact(const T& v) {
  Writer w(false);
  Kind<T>::write(w, v);
  return w.take();
}

template <class T>
std::string write_pretty(const T& v) {
  Writer w(true);
  Kind<T>::write(w, v);
  return w.take();
}

// Parses strict JSON text into a value, with the record readers' error texts.
Result<Json> parse_text(std::string_view text);

// A record (or any kind) as a JSON value, for payloads that are built up further.
template <class T>
Json to_value(const T& v) {
  return *parse_text(write_compact(v));
}

// The word of an enum declared with TAMLIX_WORDS.
template <class E>
std::string_view word_of(E v) {
  return Kind<E>::word_of(v);
}

}  // namespace tamlix::core::json

// Declares the fields of a record; use it in the record's own namespace.
#define TAMLIX_RECORD(Type, ...) TAMLIX_RECORD_NAMED(Type, #Type, __VA_ARGS__)
// The same with the name that read errors give ("struct {name}").
#define TAMLIX_RECORD_NAMED(Type, Name, ...)                             \
  [[maybe_unused]] constexpr auto tamlix_record(const Type*) {           \
    using R = Type;                                                      \
    using ::tamlix::core::json::field;                                   \
    using namespace ::tamlix::core::json::flags;                         \
    return ::tamlix::core::json::record<R>(Name, __VA_ARGS__);           \
  }

// Declares the words of an enum: TAMLIX_WORDS(State, {State::idle, "idle"}, ...).
#define TAMLIX_WORDS(Enum, ...)                                                         \
  [[maybe_unused]] constexpr auto tamlix_words(const Enum*) {                           \
    return std::to_array<::tamlix::core::json::Word<Enum>>({__VA_ARGS__});              \
  }

namespace tamlix::core::json::flags {
using ::tamlix::core::json::def;
using ::tamlix::core::json::omit_empty;
using ::tamlix::core::json::opt;
using ::tamlix::core::json::opt_def;
using ::tamlix::core::json::req;
}  // namespace tamlix::core::json::flags
