#pragma once
// Writes JSON text, compact or indented by two spaces, in one growable buffer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamlix::core::json {

using Json = nlohmann::ordered_json;

class Writer {
 public:
  // `reserve`: the room to make at once for a text of about that size, so
  // that a large one is not grown and copied step by step.
  explicit Writer(bool pretty, std::size_t reserve = 128) : pretty_(pretty) { out_.reserve(reserve); }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view k);

  void string(std::string_view s);
  void boolean(bool b);
  void null();
  void uint(std::uint64_t v);
  void sint(std::int64_t v);
  void fraction(double d);
  void value(const Json& v);
  // Inserts text that is already JSON (a nested value written elsewhere).
  void raw(std::string_view json);

  // A record's number that JSON cannot hold (NaN, an infinity): the text is
  // refused with a sentence naming the key, rather than written as a null
  // that would not read back.
  void refuse_number(double d);
  const std::optional<std::string>& error() const { return error_; }

  std::string take() { return std::move(out_); }

 private:
  void element();
  void open(char c);
  void close(char c);
  void newline(std::size_t depth);

  bool pretty_;
  bool after_key_ = false;
  std::string out_;
  // Where the last key's text stands in the output, for refuse_number's sentence.
  std::size_t last_key_at_ = 0;
  std::size_t last_key_len_ = 0;
  std::optional<std::string> error_;
  std::vector<std::size_t> counts_;
};

void write_escaped(std::string& out, std::string_view s);
// The text written as a JSON string, in its double quotes.
std::string json_quoted(std::string_view s);
// A finite number in its shortest form that reads back the same (a whole
// value keeps ".0"); NaN and the infinities as null.
void write_fraction(std::string& out, double d);

// A JSON value as compact text, or indented by two spaces with no line break
// at the end. A JSON value may hold anything, so a NaN in it is written null.
std::string dump_compact(const Json& v);
std::string dump_pretty(const Json& v);

}  // namespace tamlix::core::json
