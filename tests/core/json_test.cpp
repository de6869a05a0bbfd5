#include "core/json.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "core/record_cases.hpp"
#include "support/json_text.hpp"
#include "support/test_support.hpp"

namespace demo {

enum class Sign { email, google, microsoft };
TAMLIX_WORDS(Sign, {Sign::email, "email"}, {Sign::google, "google"}, {Sign::microsoft, "microsoft"});
enum class Edge { low, high };
TAMLIX_WORDS(Edge, {Edge::low, "low"}, {Edge::high, "high"});

struct Inner {
  std::string name;
  double x = 0;
};
TAMLIX_RECORD(Inner, (name, req), (x));

struct Rec {
  std::string a;
  std::uint32_t n = 7;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  std::map<std::string, std::int64_t> counts;
  std::optional<Inner> inner;
  bool flag = false;
  Sign sign = Sign::email;
};
TAMLIX_RECORD(Rec,
  (a, req),
  (n),
  (note, opt),
  (tags, def | omit_empty),
  (counts),
  (inner, opt | omit_empty),
  (flag, def | omit_empty),
  (sign));

struct Nums {
  std::uint32_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};
TAMLIX_RECORD(Nums, (u), (i), (f));

struct One {
  std::string only;
};
TAMLIX_RECORD(One, (only, req));

struct WithEdge {
  Edge edge = Edge::low;
};
TAMLIX_RECORD(WithEdge, (edge));

struct Opaque {
  tamlix::core::json::Json value;
};
TAMLIX_RECORD_NAMED(Opaque, "variant Answer::Cookies", (value, req));

}  // namespace demo

using namespace tamlix::core::json;
using demo::Rec;

TEST(JsonRecord, ReadsObjectWithDefaultsAndDropsUnknownKeys) {
  auto r = read_text<Rec>(R"( {"a":"x","unknown":{"deep":[1,2,{"z":null}]},"note":null,"counts":{"k":1,"k":2}} )");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->a, "x");
  EXPECT_EQ(r->n, 7u);
  EXPECT_FALSE(r->note);
  EXPECT_EQ(r->counts.at("k"), 2);  // a repeated key inside a map keeps the later value
  EXPECT_EQ(tamlix::test::compact(*r), R"({"a":"x","n":7,"note":null,"counts":{"k":2},"sign":"email"})");
}

TEST(JsonRecord, ErrorTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"{\n  \"n\": 1\n}", "missing field `a` at line 3 column 1"},
      {R"({"a":"x","a":"y"})", "duplicate field `a` at line 1 column 12"},
      {R"({"a":5})", "invalid type: integer `5`, expected a string at line 1 column 6"},
      {R"({"a":null})", "invalid type: null, expected a string at line 1 column 9"},
      {R"("hi")", "invalid type: string \"hi\", expected struct Rec at line 1 column 4"},
      {R"({"a":"x","n":"5"})", "invalid type: string \"5\", expected u32 at line 1 column 16"},
      {R"({"a":"x","n":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 16"},
      {R"({"a":"x","n":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 15"},
      {R"({"a":"x","n":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 23"},
      {R"({"a":"x","n":1e400})", "number out of range at line 1 column 18"},
      {R"({"a":"x","tags":{}})", "invalid type: map, expected a sequence at line 1 column 16"},
      {R"({"a":"x","sign":"fax"})", "unknown variant `fax`, expected one of `email`, `google`, `microsoft` at line 1 column 21"},
      {R"({"a":"x",})", "trailing comma at line 1 column 10"},
      {R"({"a":"x"} x)", "trailing characters at line 1 column 11"},
      {R"({"a":"x")", "EOF while parsing an object at line 1 column 8"},
      {R"({"a" "x"})", "expected `:` at line 1 column 6"},
      {R"({"a":"x" "n":1})", "expected `,` or `}` at line 1 column 10"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"a":tru})", "expected ident at line 1 column 9"},
      {R"({"a":"\q"})", "invalid escape at line 1 column 8"},
      {"{\"a\":\"\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      {R"({"a":"\ud800x"})", "unexpected end of hex escape at line 1 column 13"},
      {R"({"a":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 12"},
      {R"({"a":"x","n":01})", "invalid number at line 1 column 15"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[]", "invalid length 0, expected struct Rec with 8 elements at line 1 column 2"},
      {R"(["x",1,null,[],{},null,false,"email",9])", "trailing characters at line 1 column 38"},
      {R"(["x",1,null,[],{},null,false,"email",])", "trailing comma at line 1 column 38"},
  };
  for (const auto& c : cases) {
    auto r = read_text<Rec>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  auto one = read_text<demo::One>("[]");
  EXPECT_EQ(one.error(), "invalid length 0, expected struct One with 1 element at line 1 column 2");
  auto edge = read_text<demo::WithEdge>(R"({"edge":"mid"})");
  EXPECT_EQ(edge.error(), "unknown variant `mid`, expected `low` or `high` at line 1 column 13");
  auto named = read_text<demo::Opaque>("{}");
  EXPECT_EQ(named.error(), "missing field `value` at line 1 column 2");
  auto named_type = read_text<demo::Opaque>("1");
  EXPECT_EQ(named_type.error(), "invalid type: integer `1`, expected struct variant Answer::Cookies at line 1 column 1");
}

TEST(JsonRecord, ArrayFormReadsByPositionAndTakesDefaultsAtTheEnd) {
  auto r = read_text<Rec>(R"(["x", 3])");
  // "note" is optional without a default: an array that stops before it is too short.
  EXPECT_EQ(r.error(), "invalid length 2, expected struct Rec with 8 elements at line 1 column 8");
  auto full = read_text<Rec>(R"(["x",3,"hi",["t"],{},{"name":"in"},true,"google"])");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->inner->name, "in");
  EXPECT_EQ(full->sign, demo::Sign::google);
  auto nums = read_text<demo::Nums>("[1]");
  ASSERT_TRUE(nums);
  EXPECT_EQ(nums->u, 1u);
}

TEST(JsonRecord, FromParsedValueErrorsCarryNoPlace) {
  auto v = Json::parse(R"({"n":1})");
  EXPECT_EQ(read_value<Rec>(v).error(), "missing field `a`");
  EXPECT_EQ(read_value<Rec>(Json::parse(R"({"a":"x","n":-2})")).error(), "invalid value: integer `-2`, expected u32");
  auto long_array = Json::parse(R"(["x",1,null,[],{},null,false,"email",9])");
  EXPECT_EQ(read_value<Rec>(long_array).error(), "invalid length 9, expected fewer elements in array");
  Json built = Json::object();
  built["u"] = 3;  // a signed int in C++, a whole number in JSON
  built["i"] = -4;
  auto nums = read_value<demo::Nums>(built);
  ASSERT_TRUE(nums) << nums.error();
  EXPECT_EQ(nums->u, 3u);
  EXPECT_EQ(nums->i, -4);
  auto ok = read_value<Rec>(Json::parse(R"({"a":"y","inner":{"name":"n","x":2}})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->inner->x, 2.0);
}

TEST(JsonRecord, RecursionLimit) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse_text(nested(127)));
  auto deep = parse_text(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonRecord, AnyValueRefusesARepeatedKeyAndKeepsTheOrder) {
  auto twice = parse_text(R"({"a":1,"b":{"c":2,"c":3}})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "duplicate field `c` at line 1 column 21");
  // Past the first sixteen members the repeat is found through a set.
  std::string big = "{";
  for (int i = 0; i < 40; ++i) big += fmt::format("\"k{}\":{},", i, i);
  auto late = parse_text(big + "\"k3\":0}");
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().starts_with("duplicate field `k3`")) << late.error();
  auto kept = parse_text(big + "\"z\":0}");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->begin().key(), "k0");
  EXPECT_EQ((--kept->end()).key(), "z");
  EXPECT_EQ((*kept)["k39"], 39);
}

TEST(JsonWriter, TextsNumbersAndLayout) {
  Json v = Json::object();
  v["s"] = std::string("\t\"\\\x01\xC3\xA9/");
  v["three"] = 3.0;
  v["nan"] = std::nan("");
  v["fifty_two"] = 52.0;
  v["tenth"] = 0.1;
  v["empty_list"] = Json::array();
  v["list"] = Json::array({1, -2});
  v["obj"] = Json::object();
  EXPECT_EQ(dump_compact(v),
            "{\"s\":\"\\t\\\"\\\\\\u0001\xC3\xA9/\",\"three\":3.0,\"nan\":null,\"fifty_two\":52.0,"
            "\"tenth\":0.1,\"empty_list\":[],\"list\":[1,-2],\"obj\":{}}");
  Json small = Json::object();
  small["a"] = Json::array({1});
  small["b"] = Json::array();
  EXPECT_EQ(dump_pretty(small), "{\n  \"a\": [\n    1\n  ],\n  \"b\": []\n}");
}

// Plain text is passed over eight bytes at a time: a byte that needs care at
// any place of a word, or in a short tail, is still escaped, and keys take the
// same escaping.
TEST(JsonWriter, EveryByteThatNeedsCareIsEscapedWhereverItStands) {
  const auto one_by_one = [](std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"') out += "\\\"";
      else if (c == '\\') out += "\\\\";
      else if (c == '\n') out += "\\n";
      else if (c == '\t') out += "\\t";
      else if (c < 0x20) out += fmt::format("\\u{:04x}", c);
      else if (c == 0xC3 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA9) out += "\xC3\xA9", ++i;
      else if (c >= 0x80) out += "\xEF\xBF\xBD";
      else out += static_cast<char>(c);
    }
    return out + "\"";
  };
  const std::string cares[] = {"\"", "\\", "\n", "\t", std::string(1, '\0'), "\x1f", "\xC3\xA9", "\xFF", "\x80"};
  for (const std::string& care : cares)
    for (std::size_t len : {1u, 7u, 8u, 9u, 16u, 19u})
      for (std::size_t at = 0; at < len; ++at) {
        std::string text(len, 'a');
        for (std::size_t i = 0; i < len; ++i) text[i] = static_cast<char>(' ' + (i * 7) % 90);  // plain, quote-free
        for (char& c : text)
          if (c == '"' || c == '\\') c = 'x';
        text.replace(at, 1, care);
        SCOPED_TRACE(::testing::Message() << "care " << int(static_cast<unsigned char>(care[0])) << " at " << at << " of "
                                          << len);
        EXPECT_EQ(json_quoted(text), one_by_one(text));
        Writer w(false);
        w.begin_object();
        w.key(text);
        w.null();
        w.end_object();
        EXPECT_EQ(w.take(), "{" + one_by_one(text) + ":null}");
      }
}

TEST(JsonWriter, RoundTripsRecordsAndDropsEmptyKeys) {
  Rec r;
  r.a = "a";
  r.tags = {};
  r.flag = false;
  std::string text = tamlix::test::pretty(r);
  EXPECT_EQ(text.find("tags"), std::string::npos);
  EXPECT_EQ(text.find("flag"), std::string::npos);
  EXPECT_NE(text.find("\"note\": null"), std::string::npos);
  auto back = read_text<Rec>(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(tamlix::test::pretty(*back), text);
}

TEST(JsonNumbers, EdgesOfTheNumberReader) {
  struct Case {
    const char* text;
    const char* out;
  };
  const Case cases[] = {
      {R"({"u":-0})", R"({"u":0,"i":0,"f":0.0})"},  // minus zero is zero for an unsigned field
      {R"({"i":-0})", R"({"u":0,"i":0,"f":0.0})"},
      {R"({"f":1e-400})", R"({"u":0,"i":0,"f":0.0})"},  // too small reads as zero
      {R"({"f":-1e-400})", R"({"u":0,"i":0,"f":-0.0})"},
      {R"({"f":0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000)"
       R"(000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000)"
       R"(000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000)"
       R"(0000000000000000000000000000000000000000000000000000000000000000000000000001})",
       R"({"u":0,"i":0,"f":0.0})"},
      {R"({"f":1e400})", "number out of range at line 1 column 10"},
      {R"({"f":-1e400})", "number out of range at line 1 column 11"},
      {R"({"f":18446744073709551616})", R"({"u":0,"i":0,"f":18446744073709551616.0})"},
      {R"({"f":1.5,"i":-9223372036854775808})", R"({"u":0,"i":-9223372036854775808,"f":1.5})"},
  };
  for (const auto& c : cases) EXPECT_EQ(tamlix::test::round_trip<demo::Nums>(c.text), c.out) << c.text;
}

TEST(JsonNumbers, ReadAndWrittenTheSameUnderACommaLocale) {
  tamlix::test::CommaLocale comma;
  ASSERT_TRUE(comma.ok()) << comma.why();
  // The locale is in force on this thread: the C library now reads "1,5".
  ASSERT_EQ(std::strtod("1,5", nullptr), 1.5);
  auto nums = read_text<demo::Nums>(R"({"f":1.5,"u":2})");
  ASSERT_TRUE(nums) << nums.error();
  EXPECT_EQ(nums->f, 1.5);
  EXPECT_EQ(tamlix::test::compact(*nums), R"({"u":2,"i":0,"f":1.5})");
  auto value = parse_text(R"({"x":-0.25e1})");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ((*value)["x"].get<double>(), -2.5);
  EXPECT_EQ(dump_compact(*value), R"({"x":-2.5})");
}

TEST(JsonNumbers, NumbersJsonCannotHoldAreRefusedInRecords) {
  demo::Nums nums;
  nums.f = std::nan("");
  auto text = write_compact(nums);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "NaN in `f` is not a number JSON can hold");
  nums.f = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(write_pretty(nums).error(), "minus infinity in `f` is not a number JSON can hold");
  // Nested and optional numbers are refused the same way.
  demo::Rec rec;
  rec.inner = demo::Inner{"n", std::numeric_limits<double>::infinity()};
  static_assert(std::is_same_v<decltype(write_compact(rec)), tamlix::Result<std::string>>);
  EXPECT_EQ(write_compact(rec).error(), "infinity in `x` is not a number JSON can hold");
  // A record without a number of that kind is written as plain text.
  static_assert(std::is_same_v<decltype(write_compact(demo::One{})), std::string>);
}

namespace demo {
struct ToolArgs {
  std::string hq_root;
  std::optional<std::string> added_at;
  bool dry_run = false;
  std::string id;
};
TAMLIX_ARGS(ToolArgs, (hq_root, req), (added_at, opt), (dry_run), (id, "ID"));
}  // namespace demo

TEST(JsonRecord, ArgumentKeysAreTheMembersInCamelCase) {
  auto args = read_value<demo::ToolArgs>(Json::parse(R"({"hqRoot":"/h","addedAt":"t","dryRun":true,"ID":"7"})"));
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(args->hq_root, "/h");
  EXPECT_EQ(args->added_at, "t");
  EXPECT_TRUE(args->dry_run);
  EXPECT_EQ(args->id, "7");
  EXPECT_EQ(read_value<demo::ToolArgs>(Json::parse(R"({"hq_root":"/h"})")).error(), "missing field `hqRoot`");
}
