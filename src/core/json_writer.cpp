/*
 * Builds JSON text by appending to one string. Keys and values first go through element(), which
 * decides from after_key_ and the counts_ stack whether a comma or line break must come before
 * them. open() pushes a count and close() pops it, so the two must pair up. value() walks a parsed
 * tree through these same calls, and the dump functions run it on a Writer of their own. The order
 * of calls is not checked: inside an object the caller must give a key, then its value.
 */
#include "core/json_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tamlix::core::json {

std::string json_quoted(std::string_view s) {
  std::string out;
  write_escaped(out, s);
  return out;
}

namespace {

// Whether any of eight bytes is a control character, a quote, a backslash or
// not ASCII: the bytes a JSON string cannot take as they are, or UTF-8 to
// check. Texts of a large answer are mostly plain, so they are passed over a
// word at a time.
bool word_needs_care(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  // Subtracting 1 sets the high bit of a byte that was 0, and `& ~v` drops bytes that had the bit
  // already. A quote is 0x22, so the XOR turns it into 0 and the subtraction into 0xFF, a hit. A
  // borrow starts only at a byte that is itself a hit, so the overall yes or no stays exact.
  const auto has_zero = [&](std::uint64_t v) { return (v - ones) & ~v & highs; };
  // The same trick with 0x20: 0x1F wraps to 0xFF and is caught, while a space gives 0 and passes.
  const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  return ((w & highs) | below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) != 0;
}

bool plain_byte(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\' && c < 0x80; }

}  // namespace

void write_escaped(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    std::size_t start = i;
    for (;;) {
      std::uint64_t w;
      // The length test comes first, or memcpy would read past the end. A word that needs care, or
      // a tail under eight bytes, goes to the byte loop below, which stops exactly at the first
      // special byte.
      if (i + 8 <= n && (std::memcpy(&w, p + i, 8), !word_needs_care(w))) {
        i += 8;
        continue;
      }
      while (i < n && plain_byte(p[i])) ++i;
      break;
    }
    out.append(s.data() + start, i - start);
    if (i >= n) break;
    unsigned char c = p[i];
    if (c >= 0x80) {
      // Valid UTF-8 goes out unchanged; a broken sequence becomes U+FFFD so the text stays JSON.
      std::size_t bad = 0;
      const std::size_t len = utf8_char_length(s.substr(i), bad);
      const bool ok = len != 0;
      if (ok) {
        out.append(s.data() + i, len);
        i += len;
      } else {
        out += "\xEF\xBF\xBD";
        // Only one byte is passed over, so the bytes after it are judged afresh and a valid
        // character behind a broken one is kept.
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
    ++i;
  }
  out += '"';
}

void write_fraction(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // The shortest text that reads back as the same number; a whole value keeps ".0".
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  out += s;
  // 3.0 arrives as "3" and leaves as "3.0"; 0.5 and 1e+30 already read as floating point and stay
  // as they are.
  if (s.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void Writer::newline(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

void Writer::element() {
  // The value after a key belongs to an entry that key() has already counted, so it takes no comma
  // and no new line.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_ += ',';
  if (pretty_) newline(counts_.size());
}

void Writer::open(char c) {
  element();
  out_ += c;
  counts_.push_back(0);
}

void Writer::close(char c) {
  std::size_t n = counts_.back();
  counts_.pop_back();
  // An empty container stays "{}" or "[]" even when indented. The count is popped first, so the
  // bracket lines up with the line that opened it.
  if (pretty_ && n > 0) newline(counts_.size());
  out_ += c;
}

void Writer::key(std::string_view k) {
  element();
  // Taken after element(), which may add a comma and indent; the 1 steps over the opening quote.
  last_key_at_ = out_.size() + 1;
  // A record's keys are short plain words, written thousands of times in a
  // large answer: such a key goes out in one piece.
  char piece[64];
  // The 4 leaves room for two quotes, a colon and a space, so keys of up to 60 bytes fit.
  if (k.size() + 4 <= sizeof piece && std::all_of(k.begin(), k.end(), [](char c) { return plain_byte(static_cast<unsigned char>(c)); })) {
    piece[0] = '"';
    std::memcpy(piece + 1, k.data(), k.size());
    std::size_t n = k.size() + 1;
    piece[n++] = '"';
    piece[n++] = ':';
    if (pretty_) piece[n++] = ' ';
    out_.append(piece, n);
    last_key_len_ = k.size();
    after_key_ = true;
    return;
  }
  write_escaped(out_, k);
  // The length is that of the escaped key, without its closing quote: `a"b` starting at 11 ends
  // the text at 16, and 16 - 11 - 1 = 4 covers `a\"b`.
  last_key_len_ = out_.size() - last_key_at_ - 1;
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void Writer::string(std::string_view s) {
  element();
  write_escaped(out_, s);
}

void Writer::boolean(bool b) {
  element();
  out_ += b ? "true" : "false";
}

void Writer::null() {
  element();
  out_ += "null";
}

void Writer::uint(std::uint64_t v) {
  element();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::sint(std::int64_t v) {
  element();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::fraction(double d) {
  element();
  write_fraction(out_, d);
}

void Writer::refuse_number(double d) {
  // The first refusal is kept. No value is written in the number's place, so the caller must look
  // at error() before using the text.
  if (error_) return;
  const char* what = std::isnan(d) ? "NaN" : d > 0 ? "infinity" : "minus infinity";
  const std::string_view last_key = std::string_view(out_).substr(last_key_at_, last_key_len_);
  error_ = last_key.empty() ? fmt::format("{} is not a number JSON can hold", what)
                            : fmt::format("{} in `{}` is not a number JSON can hold", what, last_key);
}

void Writer::raw(std::string_view json) {
  element();
  out_ += json;
}

void Writer::value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: null(); break;
    case Json::value_t::boolean: boolean(v.get<bool>()); break;
    case Json::value_t::number_unsigned: uint(v.get<std::uint64_t>()); break;
    case Json::value_t::number_integer: sint(v.get<std::int64_t>()); break;
    case Json::value_t::number_float: fraction(v.get<double>()); break;
    case Json::value_t::string: string(v.get_ref<const std::string&>()); break;
    case Json::value_t::binary: null(); break;
    case Json::value_t::array:
      begin_array();
      for (const auto& e : v) value(e);
      end_array();
      break;
    case Json::value_t::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        value(it.value());
      }
      end_object();
      break;
  }
}

std::string dump_compact(const Json& v) {
  Writer w(false);
  w.value(v);
  return w.take();
}

std::string dump_pretty(const Json& v) {
  Writer w(true);
  w.value(v);
  return w.take();
}

}  // namespace tamlix::core::json
