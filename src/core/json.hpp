#pragma once
// Typed JSON records.
//
// A record is a plain struct plus one declaration that lists its fields in
// order, one line each: the member, then optionally its JSON key (the
// member's name when none is given) and flags that say how the key may be
// absent and when it is left out of the written text:
//
//   struct PopupDisplay { std::string name; std::int32_t x = 0; std::string base_url; ... };
//   TAMLIX_RECORD(PopupDisplay,
//     (name, req),
//     (x, req),
//     (base_url, "baseUrl"),
//     (label));
//
// Presence: `req` must be there; `def` (the default) takes the member's
// initial value when absent; `opt` (for std::optional) reads "no value" when
// absent or null; `opt_def` is `opt` that also takes its default when an
// array form ends early. Add `omit_empty` to leave the key out of the written
// text when the value is none, "", an empty list or map, false or 0 (never
// with `req`).
//
// TAMLIX_ARGS declares the same for a command's arguments, whose keys are the
// members' names in camelCase (`hq_root` is read from "hqRoot").
//
// The declaration is checked when it is compiled: a key given twice, `opt`
// on a member that is not std::optional, more than one presence flag, or
// `req` with `omit_empty` is an error.
//
// Kinds come from the member's C++ type: std::string (text), bool, integers
// (their width names the range: u32, i64...), double (fraction),
// std::optional, std::vector (list), std::map<std::string, T> (map written in
// key order), Json (any value), other records, and enums declared with
// TAMLIX_WORDS (words, which must name every value of the enum). A type of
// its own can specialise json::Kind.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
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
  using Member = M;
  std::string_view key;
  M R::*member;
  unsigned flags;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, unsigned flags = def) {
  return {key, member, flags};
}

// The forms a declaration line expands to: the key from the member's name,
// or the key given.
template <class R, class M>
constexpr Field<R, M> field_of(std::string_view name_key, M R::*member, unsigned flags = def) {
  return {name_key, member, flags};
}
template <class R, class M>
constexpr Field<R, M> field_of(std::string_view, M R::*member, const char* key, unsigned flags = def) {
  return {key, member, flags};
}

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// What the checks of a declaration read of each field, kept beside the typed
// fields so that checking a record is one plain loop rather than a walk of
// templates instantiated again for every record in every file.
struct FieldFacts {
  std::string_view key;
  unsigned flags = 0;
  bool optional = false;
};

template <class R, class... F>
struct RecordDef {
  std::string_view name;
  std::tuple<F...> fields;
  std::array<FieldFacts, sizeof...(F)> facts;
};

template <class R, class... F>
constexpr RecordDef<R, F...> record(std::string_view name, F... fields) {
  return {name, std::tuple<F...>(fields...),
          {FieldFacts{fields.key, fields.flags, is_optional_v<typename F::Member>}...}};
}

// The compile-time checks of a declaration.
constexpr bool keys_unique(std::span<const FieldFacts> facts) {
  for (std::size_t i = 0; i < facts.size(); ++i)
    for (std::size_t j = i + 1; j < facts.size(); ++j)
      if (facts[i].key == facts[j].key) return false;
  return true;
}

constexpr bool presence_valid(std::span<const FieldFacts> facts) {
  for (const FieldFacts& f : facts) {
    unsigned presence = f.flags & (req | def | opt | opt_def);
    if (presence & (presence - 1)) return false;  // more than one
    if ((f.flags & req) && (f.flags & omit_empty)) return false;
  }
  return true;
}

constexpr bool optional_flags_valid(std::span<const FieldFacts> facts) {
  for (const FieldFacts& f : facts)
    if ((f.flags & (opt | opt_def)) && !f.optional) return false;
  return true;
}

#define TAMLIX_JSON_CHECK_RECORD(decl)                                                                            \
  static_assert(::tamlix::core::json::keys_unique((decl).facts), "a record declares one key twice");             \
  static_assert(::tamlix::core::json::presence_valid((decl).facts),                                              \
                "a record field takes at most one of req, def, opt, opt_def, and req never with omit_empty");   \
  static_assert(::tamlix::core::json::optional_flags_valid((decl).facts), "opt and opt_def are for std::optional members")

// A command argument key: the member's name in camelCase ("hq_root" is "hqRoot").
template <std::size_t N>
struct MemberName {
  char text[N]{};
  constexpr MemberName(const char (&name)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
  }
};

template <MemberName Name>
struct CamelKey {
  static constexpr auto text = [] {
    std::array<char, sizeof(Name.text)> out{};
    std::size_t n = 0;
    bool upper = false;
    for (char c : Name.text) {
      if (c == '\0') break;
      if (c == '_' && n > 0) {
        upper = true;
        continue;
      }
      out[n++] = upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      upper = false;
    }
    return out;
  }();
  static constexpr std::string_view view{text.data()};
};

template <class E>
struct Word {
  E value;
  std::string_view word;
};

// Which of the values V are among their enum's named values, from one
// instantiation: the compiler spells the list as "V = {E::one, (E)1, ...}",
// an unnamed value as a cast.
template <auto... V>
constexpr std::array<bool, sizeof...(V)> names_enumerators() {
  std::string_view f = __PRETTY_FUNCTION__;
  std::array<bool, sizeof...(V)> named{};
  std::size_t at = f.find("V = {");
  if (at == std::string_view::npos) return named;
  at += 5;
  for (std::size_t i = 0; i < named.size() && at < f.size(); ++i) {
    named[i] = f[at] != '(';
    int depth = 0;  // a comma inside a template's or a cast's brackets does not end the value
    while (at < f.size() && !(depth == 0 && (f[at] == ',' || f[at] == '}'))) {
      if (f[at] == '<' || f[at] == '(') ++depth;
      if (f[at] == '>' || f[at] == ')') --depth;
      ++at;
    }
    at += 2;  // ", "
  }
  return named;
}

template <class E, class W, int... I>
constexpr bool words_cover(const W& words, std::integer_sequence<int, I...>) {
  constexpr std::array<bool, sizeof...(I)> named = names_enumerators<static_cast<E>(I)...>();
  for (std::size_t i = 0; i < words.size(); ++i)
    for (std::size_t j = i + 1; j < words.size(); ++j)
      if (words[i].value == words[j].value || words[i].word == words[j].word) return false;
  for (int i = 0; i < static_cast<int>(sizeof...(I)); ++i) {
    if (!named[i]) continue;
    bool found = false;
    for (const auto& w : words) found = found || w.value == static_cast<E>(i);
    if (!found) return false;
  }
  for (const auto& w : words)  // every word names a value the probe saw
    if (static_cast<int>(w.value) < 0 || static_cast<int>(w.value) >= static_cast<int>(sizeof...(I)) ||
        !named[static_cast<int>(w.value)])
      return false;
  return true;
}

// Every value of the enum (a scoped enum whose values lie in 0..63) has
// exactly one word, and no word is used twice.
template <class E, class W>
constexpr bool words_cover(const W& words) {
  static_assert(std::is_scoped_enum_v<E>, "words are declared for scoped enums");
  return words_cover<E>(words, std::make_integer_sequence<int, 64>());
}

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
  static constexpr bool may_refuse = false;
  static std::string_view expected() { return "a string"; }
  static void read(Source& s, std::string& v) { v = s.read_string(expected()); }
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static bool empty(const std::string& v) { return v.empty(); }
};

template <>
struct Kind<bool> {
  static constexpr bool may_refuse = false;
  static std::string_view expected() { return "a boolean"; }
  static void read(Source& s, bool& v) { v = s.read_bool(expected()); }
  static void write(Writer& w, bool v) { w.boolean(v); }
  static bool empty(bool v) { return !v; }
};

template <class T>
struct Kind<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static constexpr bool may_refuse = false;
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
          if (n.i != 0) out_of_range();
          v = 0;  // "-0" is zero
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
  // NaN and the infinities are refused.
  static constexpr bool may_refuse = true;
  static std::string_view expected() { return "f64"; }
  static void read(Source& s, double& v) {
    Number n = s.read_number(expected());
    v = n.kind == Number::floating ? n.f : n.kind == Number::unsigned_int ? static_cast<double>(n.u) : static_cast<double>(n.i);
  }
  static void write(Writer& w, double v) {
    if (!std::isfinite(v)) w.refuse_number(v);
    w.fraction(v);
  }
  static bool empty(double v) { return v == 0; }
};

template <>
struct Kind<Json> {
  // Any value: a NaN in it is written null.
  static constexpr bool may_refuse = false;
  static std::string_view expected() { return "any valid JSON value"; }
  static void read(Source& s, Json& v) { v = s.read_any(); }
  static void write(Writer& w, const Json& v) { w.value(v); }
  static bool empty(const Json& v) { return v.is_null(); }
};

template <class T>
struct Kind<std::optional<T>> {
  static constexpr bool may_refuse = Kind<T>::may_refuse;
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
  static constexpr bool may_refuse = Kind<T>::may_refuse;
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

template <class T, class Compare>
struct Kind<std::map<std::string, T, Compare>> {
  static constexpr bool may_refuse = Kind<T>::may_refuse;
  static std::string_view expected() { return "a map"; }
  static void read(Source& s, std::map<std::string, T, Compare>& v) {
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
  static void write(Writer& w, const std::map<std::string, T, Compare>& v) {
    w.begin_object();
    for (const auto& [k, item] : v) {
      w.key(k);
      Kind<T>::write(w, item);
    }
    w.end_object();
  }
  static bool empty(const std::map<std::string, T, Compare>& v) { return v.empty(); }
};

template <class E>
struct Kind<E, std::enable_if_t<IsWords<E>>> {
  static constexpr bool may_refuse = false;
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
  TAMLIX_JSON_CHECK_RECORD(decl());
  static constexpr bool may_refuse = std::apply(
      [](const auto&... f) { return (false || ... || Kind<typename std::remove_cvref_t<decltype(f)>::Member>::may_refuse); },
      decl().fields);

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

// The text of a value whose kind may refuse a number JSON cannot hold (a
// double somewhere inside): the text, or the refusal's sentence. Values that
// hold no double are written as plain text.
template <class T>
using WrittenText = std::conditional_t<Kind<T>::may_refuse, Result<std::string>, std::string>;

template <class T>
WrittenText<T> write_text(const T& v, bool pretty, std::size_t reserve = 128) {
  Writer w(pretty, reserve);
  Kind<T>::write(w, v);
  if constexpr (Kind<T>::may_refuse) {
    if (w.error()) return fail(*w.error());
  }
  return w.take();
}

// The value as compact text, or indented by two spaces with no line break at
// the end. `reserve` is room made at once for a text known to be large.
template <class T>
WrittenText<T> write_compact(const T& v, std::size_t reserve = 128) {
  return write_text(v, false, reserve);
}

template <class T>
WrittenText<T> write_pretty(const T& v) {
  return write_text(v, true);
}

// Parses strict JSON text into a value, with the record readers' error texts.
Result<Json> parse_text(std::string_view text);

// Whether two values differ: of different kinds, or numbers of different
// kinds (7 and 7.0 differ), or texts byte for byte, arrays element by
// element; objects by their members, whatever their order.
bool json_values_differ(const Json& a, const Json& b);

// The text member `key` of an object; an empty text for a missing member, one
// that is not text, or a value that is not an object.
const std::string& text_of(const Json& obj, std::string_view key);

// A record (or any kind) as a JSON value, for payloads that are built up further.
template <class T>
auto to_value(const T& v) {
  if constexpr (Kind<T>::may_refuse) {
    return [&]() -> Result<Json> { return *parse_text(TAMLIX_TRY(write_compact(v))); }();
  } else {
    return *parse_text(write_compact(v));
  }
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
#define TAMLIX_RECORD_NAMED(Type, Name, ...) TAMLIX_JSON_DECLARE(Type, Name, TAMLIX_JSON_NAME_KEY, __VA_ARGS__)
// A command's arguments: keys are the members' names in camelCase.
#define TAMLIX_ARGS(Type, ...) TAMLIX_JSON_DECLARE(Type, #Type, TAMLIX_JSON_CAMEL_KEY, __VA_ARGS__)
// The definition inside a hand-written tamlix_record of a record template,
// after `using R = ...;`.
#define TAMLIX_RECORD_FIELDS(Name, ...) TAMLIX_JSON_RECORD_VALUE(Name, TAMLIX_JSON_NAME_KEY, __VA_ARGS__)

#define TAMLIX_JSON_DECLARE(Type, Name, key_of, ...)                                   \
  [[maybe_unused]] constexpr auto tamlix_record(const Type*) {                         \
    using R = Type;                                                                    \
    return TAMLIX_JSON_RECORD_VALUE(Name, key_of __VA_OPT__(, ) __VA_ARGS__);          \
  }                                                                                    \
  TAMLIX_JSON_CHECK_RECORD(tamlix_record(static_cast<const Type*>(nullptr)))

#define TAMLIX_JSON_RECORD_VALUE(Name, key_of, ...)                                              \
  [] {                                                                                           \
    using namespace ::tamlix::core::json::flags;                                                 \
    return ::tamlix::core::json::record<R>(Name __VA_OPT__(, TAMLIX_JSON_FIELDS(key_of, __VA_ARGS__))); \
  }()

#define TAMLIX_JSON_NAME_KEY(member) #member
#define TAMLIX_JSON_CAMEL_KEY(member) ::tamlix::core::json::CamelKey<#member>::view

// One field line, "(member[, key][, flags])", and the walk over all of them.
#define TAMLIX_JSON_FIELD(key_of, ...) TAMLIX_JSON_FIELD_(key_of, __VA_ARGS__)
#define TAMLIX_JSON_FIELD_(key_of, member, ...) \
  ::tamlix::core::json::field_of(key_of(member), &R::member __VA_OPT__(, ) __VA_ARGS__)
#define TAMLIX_JSON_UNPAREN(...) __VA_ARGS__
#define TAMLIX_JSON_PARENS ()
#define TAMLIX_JSON_FIELDS(key_of, ...) TAMLIX_JSON_EXPAND(TAMLIX_JSON_FIELDS_STEP(key_of, __VA_ARGS__))
#define TAMLIX_JSON_FIELDS_STEP(key_of, first, ...)          \
  TAMLIX_JSON_FIELD(key_of, TAMLIX_JSON_UNPAREN first)       \
  __VA_OPT__(, TAMLIX_JSON_FIELDS_AGAIN TAMLIX_JSON_PARENS(key_of, __VA_ARGS__))
#define TAMLIX_JSON_FIELDS_AGAIN() TAMLIX_JSON_FIELDS_STEP
#define TAMLIX_JSON_EXPAND(...) TAMLIX_JSON_EXPAND3(TAMLIX_JSON_EXPAND3(TAMLIX_JSON_EXPAND3(TAMLIX_JSON_EXPAND3(__VA_ARGS__))))
#define TAMLIX_JSON_EXPAND3(...) TAMLIX_JSON_EXPAND2(TAMLIX_JSON_EXPAND2(TAMLIX_JSON_EXPAND2(TAMLIX_JSON_EXPAND2(__VA_ARGS__))))
#define TAMLIX_JSON_EXPAND2(...) TAMLIX_JSON_EXPAND1(TAMLIX_JSON_EXPAND1(TAMLIX_JSON_EXPAND1(TAMLIX_JSON_EXPAND1(__VA_ARGS__))))
#define TAMLIX_JSON_EXPAND1(...) __VA_ARGS__

// Declares the words of a scoped enum: TAMLIX_WORDS(State, {State::idle, "idle"}, ...).
// Every value of the enum must have one word.
#define TAMLIX_WORDS(Enum, ...)                                                                \
  [[maybe_unused]] constexpr auto tamlix_words(const Enum*) {                                  \
    return std::to_array<::tamlix::core::json::Word<Enum>>({__VA_ARGS__});                     \
  }                                                                                            \
  static_assert(::tamlix::core::json::words_cover<Enum>(tamlix_words(static_cast<const Enum*>(nullptr))), \
                "the words of " #Enum " must name each of its values once")

namespace tamlix::core::json::flags {
using ::tamlix::core::json::def;
using ::tamlix::core::json::omit_empty;
using ::tamlix::core::json::opt;
using ::tamlix::core::json::opt_def;
using ::tamlix::core::json::req;
}  // namespace tamlix::core::json::flags
