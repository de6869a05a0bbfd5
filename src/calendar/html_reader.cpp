/*
 * Reads HTML or XML text into a tree of elements and text nodes, and gives the helpers that search
 * the tree and draw plain text from it. The parser goes through the input once, keeping the open
 * elements on a stack, and moves a finished element into its parent's children. Faulty markup
 * raises no error: stray end tags are passed over and unclosed elements end with the input. Tree
 * walks and destruction use stacks of their own instead of recursion, so deep nesting can't
 * exhaust the call stack. Tag and attribute names are stored in lower case, which the lookups rely
 * on.
 */
#include "calendar/html_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "core/text.hpp"

namespace tamlix::calendar {
namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Works backwards, so a wide space is tried two and three bytes before the end; its length must
// match exactly, or the cut would split a character.
std::string_view trim_white_end(std::string_view s) {
  std::size_t len = 1;
  while (!s.empty()) {
    const auto b = static_cast<unsigned char>(s.back());
    if (b < 0x80) {
      if (b != ' ' && (b < '\t' || b > '\r')) break;
      s.remove_suffix(1);
    } else if (s.size() >= 2 && white_space_at(s, s.size() - 2, len) && len == 2) {
      s.remove_suffix(2);
    } else if (s.size() >= 3 && white_space_at(s, s.size() - 3, len) && len == 3) {
      s.remove_suffix(3);
    } else {
      break;
    }
  }
  return s;
}

std::string_view trim_white_start(std::string_view s) {
  std::size_t i = 0, len = 1;
  while (i < s.size() && white_space_at(s, i, len)) i += len;
  return s.substr(i);
}

struct Named {
  std::string_view name;
  std::uint32_t cp;
};
constexpr std::array<Named, 15> kEntities = {{{"lt", '<'},
                                              {"gt", '>'},
                                              {"amp", '&'},
                                              {"quot", '"'},
                                              {"apos", '\''},
                                              {"nbsp", ' '},
                                              {"copy", 0xA9},
                                              {"ndash", 0x2013},
                                              {"mdash", 0x2014},
                                              {"lsquo", 0x2018},
                                              {"rsquo", 0x2019},
                                              {"ldquo", 0x201C},
                                              {"rdquo", 0x201D},
                                              {"hellip", 0x2026},
                                              {"eacute", 0xE9}}};

// Takes the name between "&" and ";". Names are matched with their case, then numbers are tried:
// "#65" gives 65 and "#x2019" gives 0x2019. Anything else, leftover characters included, gives
// nullopt, and the caller then keeps the text as written.
std::optional<std::uint32_t> entity_value(std::string_view name) {
  for (const Named& n : kEntities)
    if (n.name == name) return n.cp;
  if (!name.starts_with('#')) return std::nullopt;
  name.remove_prefix(1);
  int base = 10;
  if (!name.empty() && (name[0] == 'x' || name[0] == 'X')) {
    base = 16;
    name.remove_prefix(1);
  }
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), v, base);
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  // Surrogates and values above 0x10FFFF are no characters and have no valid UTF-8 form.
  if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return std::nullopt;
  return v;
}

constexpr std::array<std::string_view, 14> kVoid = {"area", "base",  "br",   "col",   "embed", "hr",    "img",
                                                    "input", "link", "meta", "param", "source", "track", "wbr"};

// The attributes of a tag's body after its name.
HtmlAttrs read_attrs(std::string_view s) {
  // Attributes keep their written order and duplicates stay in the list. One without "=" gets an
  // empty value.
  HtmlAttrs out;
  std::size_t i = 0;
  const auto skip = [&](bool slashes) {
    std::size_t len = 1;
    while (i < s.size() && (white_space_at(s, i, len) || (slashes && s[i] == '/'))) i += (s[i] == '/' ? 1 : len);
  };
  while (true) {
    skip(true);
    if (i >= s.size()) break;
    const std::size_t start = i;
    std::size_t len = 1;
    while (i < s.size() && !white_space_at(s, i, len) && s[i] != '=' && s[i] != '/') ++i;
    std::string name = lower_ascii(s.substr(start, i - start));
    skip(false);
    std::string value;
    if (i < s.size() && s[i] == '=') {
      ++i;
      skip(false);
      if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        const char q = s[i++];
        const std::size_t close = s.find(q, i);
        // A quote that is never closed takes the rest of the tag as its value.
        const std::size_t stop = close == std::string_view::npos ? s.size() : close;
        value = decode_entities(s.substr(i, stop - i));
        i = close == std::string_view::npos ? s.size() : close + 1;
      } else {
        // An unquoted value ends only at white space, so the slashes in href=/a/b stay part of it.
        const std::size_t vstart = i;
        while (i < s.size() && !white_space_at(s, i, len)) ++i;
        value = decode_entities(s.substr(vstart, i - vstart));
      }
    }
    if (!name.empty()) out.emplace_back(std::move(name), std::move(value));
    else if (i == start) ++i;  // a lone "=": nothing named, step past it
  }
  return out;
}

// Case-insensitive search of "</" + name from `from`.
std::size_t find_end_tag(std::string_view text, std::string_view name, std::size_t from) {
  for (std::size_t at = text.find("</", from); at != std::string_view::npos; at = text.find("</", at + 1)) {
    // If the name doesn't fit behind this "</", it fits behind no later one either.
    if (at + 2 + name.size() > text.size()) return std::string_view::npos;
    // Only the text is lowered here, so the name must come in lower case.
    if (lower_ascii(text.substr(at + 2, name.size())) == name) return at;
  }
  return std::string_view::npos;
}

// The bottom of the stack is a nameless root that no end tag can close; the last entry is the
// innermost open element, which receives new nodes. The stack owns an open element until close_top
// hands it to its parent. The parser holds only a view of the input, but the nodes own copies of
// their text.
class Parser {
 public:
  Parser(std::string_view text, bool xml) : text_(text), xml_(xml) { stack_.push_back(std::make_unique<HtmlElement>()); }

  HtmlElement run() {
    std::size_t i = 0, text_from = 0;
    const std::size_t n = text_.size();
    while (true) {
      const std::size_t lt = text_.find('<', i);
      if (lt == std::string_view::npos) break;
      // A "<" that can't begin markup stays text. Only i moves on, not text_from, so "a < b<br>"
      // gives the single text "a < b" before the br.
      if (lt + 1 >= n || !(text_[lt + 1] == '!' || text_[lt + 1] == '?' || text_[lt + 1] == '/' || ascii_letter(text_[lt + 1]))) {
        i = lt + 1;
        continue;
      }
      add_text(text_.substr(text_from, lt - text_from));
      const std::size_t resume = markup(lt);
      if (resume == std::string_view::npos) {
        // The markup ran to the end of the input; without this its raw characters would be added
        // again as text below.
        text_from = n;
        break;
      }
      i = text_from = resume;
    }
    // Text after the last markup goes to the innermost open element, so it must be added before
    // the remaining elements are closed.
    if (text_from < n) add_text(text_.substr(text_from));
    while (stack_.size() > 1) close_top();
    return std::move(*stack_.front());
  }

 private:
  // Most elements hold a few nodes: room for four at the first saves the
  // vector's early regrowths, the bulk of a large page's allocations.
  template <typename Node>
  void add_child(Node&& node) {
    std::vector<HtmlNode>& children = stack_.back()->children;
    if (children.empty()) children.reserve(4);
    children.emplace_back(std::forward<Node>(node));
  }
  void add_text(std::string_view raw) {
    if (!raw.empty()) add_child(decode_entities(raw));
  }
  void close_top() {
    // The element has to leave the stack before it is added, since add_child writes to whatever is
    // on top, which must by then be the parent. Calling this with only the root left would leave
    // no parent.
    auto done = std::move(stack_.back());
    stack_.pop_back();
    add_child(std::move(done));
  }
  void append(std::unique_ptr<HtmlElement> e) { add_child(std::move(e)); }

  // Reads the markup at `lt`; where reading goes on, or npos when the input is used up.
  std::size_t markup(std::size_t lt) {
    const std::string_view rest = text_.substr(lt);
    if (rest.starts_with("<!--")) {
      // The search starts at the "<" itself, so "<!-->" counts as a complete comment.
      const std::size_t end = text_.find("-->", lt);
      return end == std::string_view::npos ? std::string_view::npos : end + 3;
    }
    // Tested ahead of the plain "<!" case, which would stop at the first ">" inside the section.
    // The content is stored as it stands, with no entities decoded.
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t end = text_.find("]]>", lt + 9);
      add_child(
          std::string(text_.substr(lt + 9, end == std::string_view::npos ? std::string_view::npos : end - lt - 9)));
      return end == std::string_view::npos ? std::string_view::npos : end + 3;
    }
    if (rest.starts_with("<!") || rest.starts_with("<?")) {
      const std::size_t end = text_.find('>', lt);
      return end == std::string_view::npos ? std::string_view::npos : end + 1;
    }
    if (rest.starts_with("</")) {
      const std::size_t end = text_.find('>', lt);
      const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
      const std::string name = lower_ascii(trim_white(text_.substr(lt + 2, stop - lt - 2)));
      // Looks from the innermost element outwards and stops above the root. With ul, li and b
      // open, "</ul>" closes b, li and ul; a name that isn't open changes nothing.
      for (std::size_t k = stack_.size(); k-- > 1;)
        if (stack_[k]->name == name) {
          while (stack_.size() > k) close_top();
          break;
        }
      return end == std::string_view::npos ? std::string_view::npos : end + 1;
    }
    // A start tag: it ends at the first ">" outside quotes.
    std::size_t end = lt + 1;
    // Holds the quote mark that is open, or 0. It keeps the ">" in title="x>y" from ending the
    // tag.
    char quote = 0;
    for (; end < text_.size(); ++end) {
      const char c = text_[end];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    const std::string_view inside = text_.substr(lt + 1, end - lt - 1);
    const bool self_closing = trim_white_end(inside).ends_with('/');
    std::string_view body = trim_white_end(inside);
    while (body.ends_with('/')) body.remove_suffix(1);
    body = trim_white(body);
    std::size_t name_end = 0, len = 1;
    while (name_end < body.size() && !white_space_at(body, name_end, len) && body[name_end] != '/') ++name_end;
    auto element = std::make_unique<HtmlElement>();
    element->name = lower_ascii(body.substr(0, name_end));
    element->attrs = read_attrs(body.substr(name_end));
    // A tag cut off by the end of the input still yields its element, but npos tells run to stop.
    const std::size_t after = end >= text_.size() ? std::string_view::npos : end + 1;
    // In HTML the content of script and style may hold "<" that is no markup, so it is skipped up
    // to the end tag and not kept. The element itself stays in the tree, without children.
    if (!xml_ && (element->name == "script" || element->name == "style")) {
      // A copy, because the element is moved away before its name is needed for the search.
      const std::string name = element->name;
      append(std::move(element));
      if (after == std::string_view::npos) return after;
      const std::size_t close = find_end_tag(text_, name, after);
      if (close == std::string_view::npos) return close;
      const std::size_t gt = text_.find('>', close);
      return gt == std::string_view::npos ? gt : gt + 1;
    }
    // Void elements have no end tag; put on the stack, they would take in what follows as
    // children. XML mode leaves the list aside, so that an RSS link element can hold its address
    // as text.
    if (self_closing || (!xml_ && std::find(kVoid.begin(), kVoid.end(), element->name) != kVoid.end()))
      append(std::move(element));
    else
      stack_.push_back(std::move(element));
    return after;
  }

  std::string_view text_;
  bool xml_;
  std::vector<std::unique_ptr<HtmlElement>> stack_;
};

// Every node below `element` in document order, with a stack of its own
// (nesting has no bound); `visit` says whether to go below an element.
template <typename Visit>
void visit_below(const HtmlElement& element, Visit visit) {
  // Each entry pairs an element with the index of its next child, which is where the walk resumes
  // after coming back up.
  std::vector<std::pair<const HtmlElement*, std::size_t>> stack{{&element, 0}};
  while (!stack.empty()) {
    auto& [e, next] = stack.back();
    if (next >= e->children.size()) {
      stack.pop_back();
      continue;
    }
    // The index is advanced before anything is pushed, because emplace_back may move the stack's
    // storage and leave e and next dangling. The node lies in the tree and isn't affected.
    const HtmlNode& node = e->children[next++];
    const auto* child = std::get_if<std::unique_ptr<HtmlElement>>(&node);
    // The visitor is called first so that text nodes reach it too; its answer matters only for
    // elements.
    if (visit(node) && child) stack.emplace_back(child->get(), 0);
  }
}

// The runs of the text between white space.
std::vector<std::string_view> white_words(std::string_view s) {
  // The words are views into s and last no longer than its characters do.
  std::vector<std::string_view> out;
  std::size_t i = 0, len = 1;
  while (i < s.size()) {
    while (i < s.size() && white_space_at(s, i, len)) i += len;
    const std::size_t start = i;
    while (i < s.size() && !white_space_at(s, i, len)) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

}  // namespace

// Default destruction would recurse once per nesting level. Here the child elements are moved to a
// list first, so an element dies with no children left and its own destructor ends at once.
HtmlElement::~HtmlElement() {
  std::vector<std::unique_ptr<HtmlElement>> pending;
  const auto take = [&](HtmlElement& e) {
    for (HtmlNode& c : e.children)
      if (auto* child = std::get_if<std::unique_ptr<HtmlElement>>(&c); child && *child) pending.push_back(std::move(*child));
    e.children.clear();
  };
  take(*this);
  while (!pending.empty()) {
    std::unique_ptr<HtmlElement> e = std::move(pending.back());
    pending.pop_back();
    take(*e);
  }
}

// Recognises white space outside ASCII in UTF-8; a plain space answers false here. The position
// must lie inside s. The length is 1 unless a wide space is found, so a caller can step by it.
bool wide_white_space_at(std::string_view s, std::size_t at, std::size_t& len) {
  len = 1;
  const auto b = static_cast<unsigned char>(s[at]);
  if (b < 0xC2 || at + 1 >= s.size()) return false;
  const auto b1 = static_cast<unsigned char>(s[at + 1]);
  if (b == 0xC2 && (b1 == 0x85 || b1 == 0xA0)) {
    len = 2;
    return true;
  }
  if (at + 2 >= s.size()) return false;
  const auto b2 = static_cast<unsigned char>(s[at + 2]);
  // Joins the payload bits of a three-byte sequence: E2 80 89 gives 0x2009, a thin space. The
  // value means something only once the next line has confirmed the lead byte.
  const std::uint32_t cp = (b & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
  if ((b & 0xF0) != 0xE0) return false;
  if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
      cp == 0x205F || cp == 0x3000) {
    len = 3;
    return true;
  }
  return false;
}

std::string_view trim_white(std::string_view text) { return trim_white_start(trim_white_end(text)); }

// Decodes in a single pass, and output is not read again: "&amp;lt;" becomes "&lt;", not "<".
std::string decode_entities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    const std::size_t semi = text.find(';', amp + 1);
    std::optional<std::uint32_t> cp;
    // The length limit keeps a bare "&" from pairing with a semicolon far along in the text.
    if (semi != std::string_view::npos && semi - amp - 1 <= 10) cp = entity_value(text.substr(amp + 1, semi - amp - 1));
    if (cp) {
      core::append_utf8(out, static_cast<char32_t>(*cp));
      i = semi + 1;
    } else {
      out += '&';
      // Only the "&" is passed, so an entity starting before the semicolon just found is still
      // seen.
      i = amp + 1;
    }
  }
  return out;
}

HtmlElement parse_markup(std::string_view text, bool xml_mode) { return Parser(text, xml_mode).run(); }

std::string markup_to_text(std::string_view html) { return element_text(parse_markup(html, false)); }

// Adds one piece per text node, with runs of white space shrunk to one space; blank nodes add
// none. The given element's own name isn't tested, only those below it, so calling this on a
// script element does read its text.
void collect_text(const HtmlElement& element, std::vector<std::string>& pieces) {
  visit_below(element, [&](const HtmlNode& node) {
    if (const auto* text = std::get_if<std::string>(&node)) {
      std::string piece;
      for (std::string_view word : white_words(*text)) {
        if (!piece.empty()) piece += ' ';
        piece.append(word);
      }
      if (!piece.empty()) pieces.push_back(std::move(piece));
      return false;
    }
    const std::string& name = std::get<std::unique_ptr<HtmlElement>>(node)->name;
    return name != "svg" && name != "style" && name != "script" && name != "noscript" && name != "template";
  });
}

// Pieces are joined by a space even where the markup had none: "un<b>do</b>" gives "un do".
std::string element_text(const HtmlElement& element) {
  std::vector<std::string> pieces;
  collect_text(element, pieces);
  std::string out;
  for (const std::string& p : pieces) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// The first of several equal names wins. Names are compared exactly, so ask in lower case; the
// result points into attrs and must not outlive it.
std::optional<std::string_view> attr(const HtmlAttrs& attrs, std::string_view name) {
  for (const auto& [k, v] : attrs)
    if (k == name) return std::string_view(v);
  return std::nullopt;
}

// Compares whole words, case included: "lead" isn't found in "lead-story".
bool has_class(const HtmlAttrs& attrs, std::string_view cls) {
  const auto value = attr(attrs, "class");
  if (!value) return false;
  const auto words = white_words(*value);
  return std::find(words.begin(), words.end(), cls) != words.end();
}

// Cuts at the last colon: "media:content" gives "content".
std::string_view local_name(std::string_view tag) {
  const std::size_t colon = tag.rfind(':');
  return colon == std::string_view::npos ? tag : tag.substr(colon + 1);
}

// Parents come before their children, and the element itself is left out. The pointers are
// borrowed from the tree, which must stay alive and unchanged while they are used.
std::vector<const HtmlElement*> descendants(const HtmlElement& element) {
  std::vector<const HtmlElement*> out;
  visit_below(element, [&](const HtmlNode& node) {
    if (const auto* child = std::get_if<std::unique_ptr<HtmlElement>>(&node)) out.push_back(child->get());
    return true;
  });
  return out;
}

std::vector<const HtmlElement*> child_elements(const HtmlElement& element) {
  std::vector<const HtmlElement*> out;
  for (const HtmlNode& c : element.children)
    if (const auto* child = std::get_if<std::unique_ptr<HtmlElement>>(&c)) out.push_back(child->get());
  return out;
}

}  // namespace tamlix::calendar
