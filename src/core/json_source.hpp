#pragma once
// The two places a typed record is read from: JSON text (with line and column
// in every error) and an already parsed JSON value (errors without a place).
// Both speak one pull interface so that every kind of field is read by one
// piece of code. Errors travel as ReadError and become the Result's sentence
// at the top (json.hpp).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tamlix::core::json {

using Json = nlohmann::ordered_json;

struct ReadError {
  std::string message;
};

// A JSON number as the reader found it: whole numbers that fit 64 bits keep
// their sign class, everything else is a double.
struct Number {
  enum Kind { unsigned_int, signed_int, floating } kind = unsigned_int;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// What a reader found where it wanted something else, in the words of the errors:
// "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null", "map", "sequence".
std::string describe_number(const Number& n);
std::string describe_float(double f);
std::string describe_string(std::string_view s);

class Source {
 public:
  virtual ~Source() = default;

  // Scalars; each fails with an "invalid type" error naming `expected` when the
  // next value is of another JSON type.
  virtual std::string read_string(std::string_view expected) = 0;
  virtual bool read_bool(std::string_view expected) = 0;
  virtual Number read_number(std::string_view expected) = 0;
  // Consumes a null and answers true, or leaves anything else where it is.
  virtual bool take_null() = 0;

  // Objects. begin_object fails with an invalid type naming `expected` unless the
  // next value is an object. next_key gives the next key, or false at the end;
  // the end brace is consumed by end_object.
  virtual void begin_object(std::string_view expected) = 0;
  virtual bool next_key(std::string& key) = 0;
  virtual void end_object() = 0;

  // A record accepts an object or an array: answers true for an object.
  virtual bool begin_record(std::string_view expected) = 0;

  // Arrays.
  virtual void begin_array(std::string_view expected) = 0;
  virtual bool next_element() = 0;
  // Ends an array that must have no further element (record array form).
  virtual void end_array_exact() = 0;
  // Consumes the closing bracket if it is next, ignoring anything else (used
  // before an "invalid length" error so the error stands after the bracket).
  virtual void end_array_lenient() = 0;

  // A word: fails with "expected value" (text) when the next value is no string.
  virtual std::string read_word() = 0;

  // Any value as a JSON value; skip_value reads and drops one.
  virtual Json read_any() = 0;
  virtual void skip_value() = 0;

  // Fails with the message at the reader's present place.
  [[noreturn]] virtual void fail(std::string message) = 0;
};

std::unique_ptr<Source> text_source(std::string_view text);
std::unique_ptr<Source> value_source(const Json& value);

// After a whole value was read from text: only whitespace may follow.
void finish_text(Source& text);

}  // namespace tamlix::core::json
