// The strict JSON readers behind the typed records: a pull parser over text
// that keeps line and column for its errors, and a walker over parsed values.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/json_source.hpp"
#include "core/text.hpp"

namespace tamlix::core::json {

// Turns a double into text for error messages. Fixed format gives the shortest digits that read
// back as the same value, so 2.5 stays "2.5", while 3 comes out as "3" and gains ".0" below. That
// keeps a floating 3 distinguishable from an integer 3 in a message.
std::string describe_float(double f) {
  // Written as a plain decimal that always shows a fraction, never an exponent.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // Infinity and NaN contain no point either; the isfinite test keeps them from becoming "inf.0"
  // or "nan.0".
  if (s.find('.') == std::string::npos && std::isfinite(f)) s += ".0";
  return s;
}

// The kind decides which of u, i and f is read, so it must be set together with the matching
// field.
std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::unsigned_int: return fmt::format("integer `{}`", n.u);
    case Number::signed_int: return fmt::format("integer `{}`", n.i);
    case Number::floating: return fmt::format("floating point `{}`", describe_float(n.f));
  }
  return {};
}

// Quotes a string for an error message, escaping whatever would break the line or hide in it.
// Bytes from 0x80 up pass through unchanged, so UTF-8 text stays readable.
std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

namespace {

// Whether a JSON number too small or too large for a double is too small:
// its decimal magnitude (the place of its first significant digit) is
// negative. Such a number reads as zero; a too large one is an error.
bool underflows(std::string_view number) {
  // The sign has no bearing on size, and the comparison of the whole part with "0" below needs it
  // gone.
  if (number.starts_with('-')) number.remove_prefix(1);
  std::size_t exp_at = number.find_first_of("eE");
  std::string_view mantissa = number.substr(0, exp_at);
  long long exponent = 0;
  if (exp_at != std::string_view::npos) {
    std::string_view digits = number.substr(exp_at + 1);
    bool minus = digits.starts_with('-');
    if (minus || digits.starts_with('+')) digits.remove_prefix(1);
    for (char c : digits) {
      // Stops growing once the value reaches a thousand million, so an exponent with any number of
      // digits cannot overflow the long long, yet still outweighs any realistic mantissa length.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (c - '0');
    }
    if (minus) exponent = -exponent;
  }
  std::size_t dot = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, dot);
  long long magnitude = 0;
  if (whole != "0") {
    // With a non-zero whole part, its length gives the magnitude: 123e-400 has magnitude 2, and 2
    // - 400 is negative, so it underflows.
    magnitude = static_cast<long long>(whole.size()) - 1;
  } else {
    std::string_view fraction = dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
    std::size_t first = fraction.find_first_not_of('0');
    if (first == std::string_view::npos) return true;  // zero itself
    // Counts the zeros after the point: in 0.001 the first significant digit follows two zeros, so
    // the magnitude is -3. With e400 the sum is 397, which is too large rather than too small.
    magnitude = -static_cast<long long>(first) - 1;
  }
  return magnitude + exponent < 0;
}

// Nesting budget for text. The bracket that brings the counter to zero is refused, so 127
// containers can be open at once and the 128th fails.
constexpr int kDepthAllowance = 128;

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

// Reads straight from the text with one byte cursor and builds no tree unless read_any is called.
// A caller opens a container, loops on next_key or next_element, reads one value per turn, then
// calls the matching end method. Each open container has a flag in first_ telling whether a comma
// is due.
class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view text) : s_(text) {}

  // Places the error at the bytes consumed so far, so what a reader consumes before failing
  // decides the reported column.
  [[noreturn]] void fail(std::string message) override { fail_at(i_, std::move(message)); }

  std::string read_string(std::string_view expected) override {
    int c = value_start();
    if (c != '"') invalid(expected);
    ++i_;
    return parse_string_body();
  }

  bool read_bool(std::string_view expected) override {
    int c = value_start();
    // The first letter already chose the word, so only the rest of it has to match.
    if (c == 't') { ++i_; ident("rue"); return true; }
    if (c == 'f') { ++i_; ident("alse"); return false; }
    invalid(expected);
  }

  Number read_number(std::string_view expected) override {
    int c = value_start();
    if (c != '-' && !(c >= '0' && c <= '9')) invalid(expected);
    return parse_number();
  }

  bool take_null() override {
    int c = value_start();
    // Anything but null is left in place for the caller to read next. A pending colon has been
    // consumed by then, which is harmless because its flag is cleared with it.
    if (c != 'n') return false;
    ++i_;
    ident("ull");
    return true;
  }

  void begin_object(std::string_view expected) override {
    int c = value_start();
    if (c != '{') invalid(expected);
    // Runs before the bracket is consumed, so a depth error points at the bracket itself.
    enter();
    ++i_;
    first_.push_back(true);
  }

  // Moves to the next member and yields its key, or returns false with the closing brace still
  // unread for end_object to consume. A comma is demanded before every member except the first.
  bool next_key(std::string& key) override {
    int c = skip_ws();
    if (!first_.back()) {
      if (c == ',') {
        ++i_;
        c = skip_ws();
        // Checked right after the comma so that {"a":1,} gets its own message instead of the one
        // about keys.
        if (c == '}') peek_fail("trailing comma");
      } else if (c == '}') {
        return false;
      } else if (c < 0) {
        peek_fail("EOF while parsing an object");
      } else {
        peek_fail("expected `,` or `}`");
      }
    } else if (c == '}') {
      return false;
    }
    first_.back() = false;
    if (c < 0) peek_fail("EOF while parsing an object");
    if (c != '"') peek_fail("key must be a string");
    ++i_;
    key = parse_string_body();
    // The colon is not looked for here. The next value_start consumes it, so a missing colon is
    // reported when the value is asked for.
    colon_pending_ = true;
    return true;
  }

  void end_object() override {
    int c = skip_ws();
    if (c == '}') {
      ++i_;
    } else {
      // Only reached when a reader stops early; the generic rules of next_key apply.
      if (c < 0) peek_fail("EOF while parsing an object");
      peek_fail("trailing characters");
    }
    first_.pop_back();
    // Gives back the level that enter took, so siblings do not add up towards the depth limit.
    ++depth_left_;
  }

  // Accepts a record written as an object or as an array. The result tells the caller which loop
  // to use: true for next_key and end_object, false for next_element and end_array_exact.
  bool begin_record(std::string_view expected) override {
    int c = value_start();
    if (c == '{') { begin_object(expected); return true; }
    if (c == '[') { begin_array(expected); return false; }
    invalid(expected);
  }

  void begin_array(std::string_view expected) override {
    int c = value_start();
    if (c != '[') invalid(expected);
    enter();
    ++i_;
    first_.push_back(true);
  }

  bool next_element() override {
    int c = skip_ws();
    // The closing bracket is tested before the comma rule, so it ends an empty list and a filled
    // one alike. It stays unread for the end method.
    if (c == ']') return false;
    if (!first_.back()) {
      if (c == ',') {
        ++i_;
        c = skip_ws();
        // [1,] ends up here: the comma promised another element.
        if (c == ']') peek_fail("trailing comma");
      } else if (c < 0) {
        peek_fail("EOF while parsing a list");
      } else {
        peek_fail("expected `,` or `]`");
      }
    }
    if (c < 0) peek_fail("EOF while parsing a list");
    first_.back() = false;
    return true;
  }

  // For readers that expect a fixed number of elements and may not have called next_element until
  // it returned false. Anything left before the bracket is an error.
  void end_array_exact() override {
    int c = skip_ws();
    if (c == ']') {
      ++i_;
    } else if (c == ',') {
      ++i_;
      // Tells a dangling comma, as in [1,2,], from a real surplus element, as in [1,2,3] read as a
      // pair.
      if (skip_ws() == ']') peek_fail("trailing comma");
      peek_fail("trailing characters");
    } else if (c < 0) {
      peek_fail("EOF while parsing a list");
    } else {
      peek_fail("trailing characters");
    }
    first_.pop_back();
    ++depth_left_;
  }

  void end_array_lenient() override {
    if (skip_ws() == ']') ++i_;
  }

  std::string read_word() override {
    int c = value_start();
    if (c < 0) peek_fail("EOF while parsing a value");
    if (c != '"') peek_fail("expected value");
    ++i_;
    return parse_string_body();
  }

  Json read_any() override {
    int c = value_start();
    switch (c) {
      case '{': {
        Json obj = Json::object();
        // Appended in order and checked for a repeat through a set once the
        // object grows: the ordered object's own lookup is a linear walk.
        auto& members = obj.get_ref<Json::object_t&>();
        std::unordered_set<std::string> keys;
        begin_object("a map");
        std::string key;
        while (next_key(key)) {
          bool repeated = false;
          // Small objects are scanned directly. When the 17th key arrives, the set is filled once
          // with the 16 earlier names, and from then on each insert both tests and records a key.
          if (members.size() < 16) {
            for (const auto& m : members) repeated = repeated || m.first == key;
          } else {
            if (keys.empty())
              for (const auto& m : members) keys.insert(m.first);
            repeated = !keys.insert(key).second;
          }
          // Raised before the value is read, so the error's place is just after the repeated key's
          // closing quote.
          if (repeated) fail(fmt::format("duplicate field `{}`", key));
          // Nested containers recurse through here; enter bounds how deep that goes.
          Json v = read_any();
          members.emplace_back(key, std::move(v));
        }
        end_object();
        return obj;
      }
      case '[': {
        Json arr = Json::array();
        begin_array("a sequence");
        while (next_element()) arr.push_back(read_any());
        end_array_exact();
        return arr;
      }
      // Only the opening quote is consumed here, as parse_string_body starts after it.
      case '"': ++i_; return parse_string_body();
      case 't': case 'f': return read_bool("a boolean");
      case 'n': take_null(); return nullptr;
      default: {
        if (c < 0) peek_fail("EOF while parsing a value");
        if (c != '-' && !(c >= '0' && c <= '9')) peek_fail("expected value");
        Number n = parse_number();
        // Returning from the matching field keeps the number's kind in the Json value, so 1 and
        // 1.0 stay distinct.
        if (n.kind == Number::unsigned_int) return n.u;
        if (n.kind == Number::signed_int) return n.i;
        return n.f;
      }
    }
  }

  // Skipping parses the value in full, so malformed text, duplicate keys and excess depth are
  // still errors inside ignored values.
  void skip_value() override { (void)read_any(); }

  void finish() {
    // Only whitespace may follow the top-level value.
    if (skip_ws() >= 0) peek_fail("trailing characters");
  }

 private:
  [[noreturn]] void fail_at(std::size_t index, std::string message) {
    std::size_t line = 1, column = 0;
    for (std::size_t k = 0; k < index && k < s_.size(); ++k) {
      if (s_[k] == '\n') { ++line; column = 0; }
      else ++column;
    }
    throw ReadError{fmt::format("{} at line {} column {}", message, line, column)};
  }
  // Errors about the character not yet consumed stand one place further on.
  [[noreturn]] void peek_fail(std::string message) {
    // The clamp keeps an error at the end of the text from pointing past it.
    fail_at(std::min(s_.size(), i_ + 1), std::move(message));
  }

  // Returns the next significant byte without consuming it, or -1 at the end. The cast to unsigned
  // char keeps bytes from 0x80 up from turning negative and looking like the end.
  int skip_ws() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') ++i_;
      else return static_cast<unsigned char>(c);
    }
    return -1;
  }

  // Skips whitespace (and the colon after a key) and looks at the value's first character.
  int value_start() {
    int c = skip_ws();
    if (colon_pending_) {
      // Cleared before the checks, so calling value_start again for the same value does not look
      // for a second colon. begin_record and invalid rely on that.
      colon_pending_ = false;
      if (c < 0) peek_fail("EOF while parsing an object");
      if (c != ':') peek_fail("expected `:`");
      ++i_;
      c = skip_ws();
    }
    if (c < 0) peek_fail("EOF while parsing a value");
    return c;
  }

  void enter() {
    if (--depth_left_ == 0) peek_fail("recursion limit exceeded");
  }

  // Reports what stands where `expected` should, consuming scalars as the error's place.
  [[noreturn]] void invalid(std::string_view expected) {
    int c = value_start();
    switch (c) {
      // The whole scalar is consumed before failing, so the place is just after it. A misspelt
      // word such as nul1 fails in ident first, with a syntax error instead of a type error.
      case 'n': ++i_; ident("ull"); fail(invalid_type("null", expected));
      case 't': ++i_; ident("rue"); fail(invalid_type("boolean `true`", expected));
      case 'f': ++i_; ident("alse"); fail(invalid_type("boolean `false`", expected));
      case '"': { ++i_; std::string str = parse_string_body(); fail(invalid_type(describe_string(str), expected)); }
      // Containers are not consumed, so the place is just before the bracket.
      case '[': fail(invalid_type("sequence", expected));
      case '{': fail(invalid_type("map", expected));
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          Number n = parse_number();
          fail(invalid_type(describe_number(n), expected));
        }
        peek_fail("expected value");
    }
  }

  void ident(std::string_view rest) {
    for (char want : rest) {
      if (i_ >= s_.size()) fail_at(s_.size(), "EOF while parsing a value");
      // Consumed before it is compared, so the place includes the wrong character. What follows
      // the word is left to the next read: in truex the x fails there.
      char got = s_[i_++];
      if (got != want) fail("expected ident");
    }
  }

  // Reads exactly four hex digits, shifting the value by four bits for each: 00e9 goes 0, 0, 0xe,
  // 0xe9.
  unsigned hex4() {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) fail_at(s_.size(), "EOF while parsing a string");
      char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else fail("invalid escape");
    }
    return v;
  }

  // After the opening quote; consumes through the closing quote.
  std::string parse_string_body() {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(s_.data());
    for (;;) {
      // Copy the plain run in one go.
      std::size_t start = i_;
      while (i_ < s_.size()) {
        unsigned char c = p[i_];
        // Stops at whatever needs a decision: the closing quote, an escape, a raw control
        // character or the start of a multi-byte character.
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++i_;
      }
      out.append(s_.data() + start, i_ - start);
      if (i_ >= s_.size()) fail_at(s_.size(), "EOF while parsing a string");
      unsigned char c = p[i_];
      if (c == '"') { ++i_; return out; }
      if (c >= 0x80) {
        std::size_t bad = 0;
        std::size_t len = utf8_char_length(s_.substr(i_), bad);
        // A length of zero means no valid character starts here; the one bad byte is consumed so
        // the place covers it.
        if (len == 0) { ++i_; fail("invalid unicode code point"); }
        out.append(s_.data() + i_, len);
        i_ += len;
        continue;
      }
      if (c < 0x20) { ++i_; fail("control character (\\u0000-\\u001F) found while parsing a string"); }
      // Backslash escape.
      ++i_;
      if (i_ >= s_.size()) fail_at(s_.size(), "EOF while parsing a string");
      char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned n = hex4();
          if (n >= 0xDC00 && n <= 0xDFFF) fail("lone leading surrogate in hex escape");
          if (n >= 0xD800 && n <= 0xDBFF) {
            if (i_ >= s_.size()) fail_at(s_.size(), "EOF while parsing a string");
            if (s_[i_] != '\\') { ++i_; fail("unexpected end of hex escape"); }
            ++i_;
            if (i_ >= s_.size()) fail_at(s_.size(), "EOF while parsing a string");
            if (s_[i_] != 'u') { ++i_; fail("unexpected end of hex escape"); }
            ++i_;
            unsigned n2 = hex4();
            if (n2 < 0xDC00 || n2 > 0xDFFF) fail("lone leading surrogate in hex escape");
            n = 0x10000 + ((n - 0xD800) << 10) + (n2 - 0xDC00);
          }
          append_utf8(out, static_cast<char32_t>(n));
          break;
        }
        default: fail("invalid escape");
      }
    }
  }

  // Checks the JSON number grammar by hand first, then converts the exact span. Callers must have
  // seen a minus or a digit at the cursor, as the first access has no bounds check.
  Number parse_number() {
    std::size_t start = i_;
    bool negative = false;
    if (s_[i_] == '-') { negative = true; ++i_; }
    auto digit = [&] { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; };
    if (!digit()) {
      if (i_ >= s_.size()) fail_at(s_.size(), "EOF while parsing a value");
      ++i_;
      fail("invalid number");
    }
    if (s_[i_] == '0') {
      ++i_;
      // JSON allows no leading zeros, so 01 is refused while 0, 0.1 and 0e1 go on.
      if (digit()) peek_fail("invalid number");
    } else {
      while (digit()) ++i_;
    }
    bool is_float = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (!digit()) {
        if (i_ >= s_.size()) fail_at(s_.size(), "EOF while parsing a value");
        ++i_;
        fail("invalid number");
      }
      while (digit()) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digit()) {
        if (i_ >= s_.size()) fail_at(s_.size(), "EOF while parsing a value");
        ++i_;
        fail("invalid number");
      }
      while (digit()) ++i_;
    }
    const char* b = s_.data() + start;
    const char* e = s_.data() + i_;
    Number n;
    if (!is_float) {
      if (!negative) {
        auto r = std::from_chars(b, e, n.u);
        // A failed conversion means the number does not fit and falls through to the double below:
        // 18446744073709551615 stays an integer, 18446744073709551616 becomes floating.
        if (r.ec == std::errc()) { n.kind = Number::unsigned_int; return n; }
      } else {
        auto r = std::from_chars(b, e, n.i);
        if (r.ec == std::errc()) { n.kind = Number::signed_int; return n; }
      }
    }
    // Fractions, exponents and whole numbers beyond 64 bits are doubles,
    // read the same whatever the locale says a decimal point is.
    double d = 0;
    auto r = std::from_chars(b, e, d, std::chars_format::general);
    // This code covers both too large and too small, and d is left unset by it, so the text itself
    // decides: 1e400 is an error, 1e-400 becomes zero and keeps its sign.
    if (r.ec == std::errc::result_out_of_range) {
      if (!underflows(std::string_view(b, static_cast<std::size_t>(e - b)))) fail("number out of range");
      d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != e) {
      fail("invalid number");
    }
    n.kind = Number::floating;
    n.f = d;
    return n;
  }

  // A view, not a copy: the text must outlive the source.
  std::string_view s_;
  std::size_t i_ = 0;
  int depth_left_ = kDepthAllowance;
  bool colon_pending_ = false;
  // One entry per open container, innermost last; true until its first key or element has been
  // read.
  std::vector<bool> first_;
};

// Walks a parsed value. Errors carry no place.
class ValueSource final : public Source {
 public:
  // Keeps only a pointer, so the value must outlive the source and stay unmodified while it is
  // walked.
  explicit ValueSource(const Json& v) { next_ = &v; }

  [[noreturn]] void fail(std::string message) override { throw ReadError{std::move(message)}; }

  std::string read_string(std::string_view expected) override {
    const Json& v = take();
    if (!v.is_string()) invalid(v, expected);
    return v.get_ref<const std::string&>();
  }
  bool read_bool(std::string_view expected) override {
    const Json& v = take();
    if (!v.is_boolean()) invalid(v, expected);
    return v.get<bool>();
  }
  Number read_number(std::string_view expected) override {
    const Json& v = take();
    if (!v.is_number()) invalid(v, expected);
    return number_of(v);
  }
  bool take_null() override {
    // Tested before taking, so a value that is not null remains current for the next read.
    if (!current().is_null()) return false;
    take();
    return true;
  }
  void begin_object(std::string_view expected) override {
    const Json& v = take();
    if (!v.is_object()) invalid(v, expected);
    frames_.push_back(Frame{&v, 0, true});
  }
  // Steps through members by index and points next_ at the member's value, which the following
  // read picks up. An object in progress therefore needs its frame on top of the stack.
  bool next_key(std::string& key) override {
    Frame& f = frames_.back();
    if (f.index >= f.value->size()) return false;
    // The ordered object is a vector of pairs underneath, so members are reached by position.
    const auto& members = f.value->get_ref<const Json::object_t&>();
    const auto& member = *(members.begin() + static_cast<std::ptrdiff_t>(f.index++));
    key = member.first;
    next_ = &member.second;
    return true;
  }
  // Unlike the text reader, it accepts an object whose members were not all visited.
  void end_object() override { frames_.pop_back(); }
  bool begin_record(std::string_view expected) override {
    const Json& v = current();
    // The object or array stays current until the begin method takes it, so the same value is
    // checked and opened.
    if (v.is_object()) { begin_object(expected); return true; }
    if (v.is_array()) { begin_array(expected); return false; }
    take();
    invalid(v, expected);
  }
  void begin_array(std::string_view expected) override {
    const Json& v = take();
    if (!v.is_array()) invalid(v, expected);
    frames_.push_back(Frame{&v, 0, false});
  }
  bool next_element() override {
    Frame& f = frames_.back();
    if (f.index >= f.value->size()) return false;
    next_ = &(*f.value)[f.index++];
    return true;
  }
  void end_array_exact() override {
    // Copied because pop_back destroys the entry. If two elements of [1,2,3] were read, index 2 is
    // below size 3 and the call fails with length 3.
    Frame f = frames_.back();
    frames_.pop_back();
    if (f.index < f.value->size())
      fail(fmt::format("invalid length {}, expected fewer elements in array", f.value->size()));
  }
  void end_array_lenient() override {}
  std::string read_word() override {
    const Json& v = take();
    if (!v.is_string()) invalid(v, "string or map");
    return v.get_ref<const std::string&>();
  }
  // Returns a deep copy, independent of the walked value.
  Json read_any() override { return take(); }
  void skip_value() override { take(); }

 private:
  struct Frame {
    const Json* value;
    std::size_t index;
    bool object;
  };

  const Json& current() { return *next_; }
  // Does not advance anything: only next_key and next_element move next_ on.
  const Json& take() { return *next_; }

  static Number number_of(const Json& v) {
    Number n;
    // Unsigned is tested first because the library's is_number_integer is true for unsigned values
    // as well.
    if (v.is_number_unsigned()) { n.kind = Number::unsigned_int; n.u = v.get<std::uint64_t>(); }
    else if (v.is_number_integer()) {
      // Values built in C++ from signed integers hold non-negative numbers as signed;
      // text never does, so read them as the text would have been read.
      n.i = v.get<std::int64_t>();
      // A signed 5 is reported as unsigned 5, while -5 stays signed.
      if (n.i >= 0) { n.kind = Number::unsigned_int; n.u = static_cast<std::uint64_t>(n.i); }
      else n.kind = Number::signed_int;
    }
    else { n.kind = Number::floating; n.f = v.get<double>(); }
    return n;
  }

  [[noreturn]] void invalid(const Json& v, std::string_view expected) {
    std::string found;
    switch (v.type()) {
      case Json::value_t::null: found = "null"; break;
      case Json::value_t::boolean: found = v.get<bool>() ? "boolean `true`" : "boolean `false`"; break;
      case Json::value_t::string: found = describe_string(v.get_ref<const std::string&>()); break;
      case Json::value_t::array: found = "sequence"; break;
      case Json::value_t::object: found = "map"; break;
      default: found = describe_number(number_of(v)); break;
    }
    fail(invalid_type(found, expected));
  }

  // The value the next read will see: the root at first, then whatever next_key or next_element
  // last chose.
  const Json* next_ = nullptr;
  // The containers being walked, innermost last, each with the index of its next member or
  // element.
  std::vector<Frame> frames_;
};

}  // namespace

std::unique_ptr<Source> text_source(std::string_view text) { return std::make_unique<TextSource>(text); }
std::unique_ptr<Source> value_source(const Json& value) { return std::make_unique<ValueSource>(value); }

// The cast is unchecked, so the argument must come from text_source. Call it once the top-level
// value has been read completely.
void finish_text(Source& text) { static_cast<TextSource&>(text).finish(); }

}  // namespace tamlix::core::json
