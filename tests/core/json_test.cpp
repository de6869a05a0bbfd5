#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace demo {

enum class Sign { email, google, microsoft };
TAMLIX_WORDS(Sign, {Sign::email, "email"}, {Sign::google, "google"}, {Sign::microsoft, "microsoft"});
enum class Edge { low, high };
TAMLIX_WORDS(Edge, {Edge::low, "low"}, {Edge::high, "high"});

struct Inner {
  std::string name;
  double x = 0;
};
TAMLIX_RECORD(Inner, field("name", &R::name, req), field("x", &R::x, def));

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
  field("a", &R::a, req),
  field("n", &R::n, def),
  field("note", &R::note, opt),
  field("tags", &R::tags, def | omit_empty),
  field("counts", &R::counts, def),
  field("inner", &R::inner, opt | omit_empty),
  field("flag", &R::flag, def | omit_empty),
  field("sign", &R::sign, def));

struct Nums {
  std::uint32_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};
TAMLIX_RECORD(Nums, field("u", &R::u, def), field("i", &R::i, def), field("f", &R::f, def));

struct One {
  std::string only;
};
TAMLIX_RECORD(One, field("only", &R::only, req));

struct WithEdge {
  Edge edge = Edge::low;
};
TAMLIX_RECORD(WithEdge, field("edge", &R::edge, def));

struct Opaque {
  tamlix::core::json::Json value;
};
TAMLIX_RECORD_NAMED(Opaque, "variant Answer::Cookies", field("value", &R::value, req));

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
  EXPECT_EQ(write_compact(*r), R"({"a":"x","n":7,"note":null,"counts":{"k":2},"sign":"email"})");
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

TEST(JsonWriter, RoundTripsRecordsAndDropsEmptyKeys) {
  Rec r;
  r.a = "a";
  r.tags = {};
  r.flag = false;
  std::string text = write_pretty(r);
  EXPECT_EQ(text.find("tags"), std::string::npos);
  EXPECT_EQ(text.find("flag"), std::string::npos);
  EXPECT_NE(text.find("\"note\": null"), std::string::npos);
  auto back = read_text<Rec>(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(write_pretty(*back), text);
}
