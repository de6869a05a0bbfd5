/*
 * Parses small pieces of markup and checks the tree, the decoded entities, the collected text and
 * the class and name lookups that come out. Tree shapes are compared as strings: parse_markup
 * builds the tree and outline flattens it, so one table row holds an input and its whole expected
 * result. The remaining checks query parsed trees directly, ending with one nested 200,000 levels
 * deep.
 */
#include "calendar/html_reader.hpp"

#include <gtest/gtest.h>

using namespace tamlix::calendar;

namespace {

// The tree written back as a compact outline: elements as name[attr=value](children), text as 'text'.
std::string outline(const HtmlElement& e) {
  // The root element has an empty name, so an expected tree begins with a bare parenthesis.
  std::string out = e.name;
  for (const auto& [k, v] : e.attrs) out += "[" + k + "=" + v + "]";
  out += "(";
  for (const HtmlNode& c : e.children) {
    if (const auto* t = std::get_if<std::string>(&c)) out += "'" + *t + "'";
    else out += outline(*std::get<std::unique_ptr<HtmlElement>>(c));
  }
  return out + ")";
}

struct Case {
  const char* input;
  bool xml;
  const char* tree;
};

TEST(HtmlReader, MalformedMarkupDegradesAsDescribed) {
  // An end tag closes the nearest open element of its name: in the third row </P> ends the inner p
  // and the outer one stays open to the end of input. An end tag with no match, like </i>, is
  // dropped but still splits the text in two.
  const Case cases[] = {
      {"", false, "()"},
      {"a < b <3 <é", false, "('a < b <3 <é')"},
      {"<p>one<p>two</P>", false, "(p('one'p('two')))"},
      {"<br>after", false, "(br()'after')"},
      {"<br>after", true, "(br('after'))"},
      {"<script>if (a < b) x()</SCRIPT>after", false, "(script()'after')"},
      {"<script/>gone</script>kept", false, "(script()'kept')"},
      {"<a title=\"x>y\" href='/q'>t</a>", false, "(a[title=x>y][href=/q]('t'))"},
      {"<a href=/path/>x</a>", false, "(a[href=/path]()'x')"},
      {"<b>x</i>y</b>", false, "(b('x''y'))"},
      {"<!-->kept<!-- dropped", false, "('kept')"},
      {"<![CDATA[a &amp; <b>]]>c", true, "('a &amp; <b>''c')"},
      {"<![CDATA[open", true, "('open')"},
      {"<?xml version='1.0'?><x/>", true, "(x())"},
      {"<!doctype html", false, "()"},
      {"<div class=a", false, "(div[class=a]())"},
      {"<i =v k>", false, "(i[k=]())"},
      {"<DIV ID=Up>x</div>", false, "(div[id=Up]('x'))"},
  };
  for (const Case& c : cases) EXPECT_EQ(outline(parse_markup(c.input, c.xml)), c.tree) << c.input;
}

TEST(HtmlReader, EntitiesDecodeOneLevel) {
  const std::pair<const char*, const char*> cases[] = {
      {"&amp;lt;", "&lt;"},          {"&bogus; &amp", "&bogus; &amp"}, {"&#65;&#x41;&#X41;&#+65;", "AAAA"},
      {"&#xD800;", "&#xD800;"},       {"&#99999999999;", "&#99999999999;"}, {"a&nbsp;b", "a b"},
      {"&hellip;&rsquo;&eacute;", "\u2026\u2019\u00e9"}, {"&averyverylongname;", "&averyverylongname;"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_entities(in), out) << in;
}

TEST(HtmlReader, TextLookupsAndClasses) {
  const HtmlElement root = parse_markup("<div>  spaced\n out  <span>words</span><script>no</script>, end</div>", false);
  EXPECT_EQ(element_text(root), "spaced out words , end");
  // Tags are removed before entities are decoded, so escaped tags survive as plain text.
  EXPECT_EQ(markup_to_text("&lt;b&gt;bold&lt;/b&gt; <b>real</b>"), "<b>bold</b> real");
  const HtmlElement cls = parse_markup(R"(<p class="lead story-top	big">x</p>)", false);
  const auto& attrs = descendants(cls).front()->attrs;
  EXPECT_TRUE(has_class(attrs, "story-top"));
  EXPECT_TRUE(has_class(attrs, "big"));
  EXPECT_FALSE(has_class(attrs, "story"));
  EXPECT_EQ(local_name("media:content"), "content");
  EXPECT_EQ(local_name("item"), "item");
  const HtmlElement tree = parse_markup("<a><b><c/></b><d/></a>", true);
  std::string order;
  for (const HtmlElement* e : descendants(tree)) order += e->name;
  EXPECT_EQ(order, "abcd");
}

TEST(HtmlReader, DeepNestingNeitherRecursesNorFails) {
  // outline calls itself once per level, so this test counts descendants and reads the text
  // instead.
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<div>";
  deep += "bottom";
  const HtmlElement root = parse_markup(deep, false);
  EXPECT_EQ(descendants(root).size(), 200000u);
  EXPECT_EQ(element_text(root), "bottom");
}

}  // namespace
