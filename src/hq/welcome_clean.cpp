/*
 * Rebuilds the setup section of an HTML page from lists of permitted names, and filters the page's
 * style text separately. For the section, the page is parsed into a tree, searched depth first,
 * and the found node is written out again through a Writer that gathers the text and counts
 * articles. For the styles, a chain of text passes runs in a fixed order, each working on the
 * output of the one before. Names and values are judged in lower case, and the markup output is
 * composed anew, with text and attribute values escaped, instead of being cut from the input.
 */
#include "hq/welcome_clean.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/app_log.hpp"
#include "core/text.hpp"
#include "hq/html_tree.hpp"

namespace tamlix::hq {
namespace {

// Deeper markup than this is dropped rather than walked.
constexpr int kMaxDepth = 200;

using core::ascii_lower;

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::ranges::any_of(prefixes, [&](std::string_view p) { return text.starts_with(p); });
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

// Elements kept as they are (their attributes still filtered).
constexpr std::array<std::string_view, 63> kHtmlElements = {
    "section", "article", "header", "footer", "nav", "aside", "main", "div", "span", "p", "br", "hr",
    "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "li", "dl", "dt", "dd", "a", "b", "strong", "i",
    "em", "u", "s", "small", "mark", "code", "pre", "kbd", "samp", "var", "blockquote", "q", "cite",
    "abbr", "sub", "sup", "time", "figure", "figcaption", "img", "table", "caption", "thead", "tbody",
    "tfoot", "tr", "th", "td", "colgroup", "col", "button", "details", "summary", "label", "wbr"};
constexpr std::array<std::string_view, 7> kVoidElements = {"br", "hr", "img", "col", "wbr", "input", "source"};
// Elements dropped with everything inside them: active content, raw text and
// anything that loads or submits. Other unknown elements are unwrapped.
constexpr std::array<std::string_view, 27> kDropWhole = {
    "script", "style", "iframe", "object", "embed", "template", "noscript", "link", "meta", "base",
    "frame", "frameset", "applet", "textarea", "title", "xmp", "plaintext", "noembed", "noframes",
    "select", "input", "math", "audio", "video", "canvas", "head", "portal"};
// Inline drawings: shapes and text only, nothing that links, loads or animates.
constexpr std::array<std::string_view, 17> kSvgElements = {
    "svg", "g", "path", "circle", "ellipse", "line", "polyline", "polygon", "rect", "title", "desc",
    "defs", "lineargradient", "radialgradient", "stop", "text", "tspan"};

constexpr std::array<std::string_view, 8> kGlobalAttrs = {"id", "class", "title", "lang", "dir", "role", "hidden", "tabindex"};
// Slots left over in attrs are empty views, which html_attr_allowed skips; an element needing a
// seventh attribute needs a larger array.
struct ElementAttrs {
  std::string_view element;
  std::string_view attrs[6];
};
constexpr std::array<ElementAttrs, 13> kElementAttrs = {{
    {"img", {"alt", "width", "height", "loading", "decoding"}},
    {"td", {"colspan", "rowspan", "headers"}},
    {"th", {"colspan", "rowspan", "headers", "scope"}},
    {"ol", {"start", "reversed", "type"}},
    {"li", {"value"}},
    {"time", {"datetime"}},
    {"button", {"type", "disabled"}},
    {"details", {"open"}},
    {"col", {"span"}},
    {"colgroup", {"span"}},
    {"label", {"for"}},
    {"abbr", {}},
    {"a", {}},
}};
constexpr std::array<std::string_view, 39> kSvgAttrs = {
    "viewbox", "width", "height", "fill", "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin",
    "stroke-dasharray", "stroke-dashoffset", "stroke-miterlimit", "fill-rule", "clip-rule", "opacity",
    "fill-opacity", "stroke-opacity", "d", "cx", "cy", "r", "rx", "ry", "x", "y", "x1", "y1", "x2", "y2",
    "points", "transform", "offset", "stop-color", "stop-opacity", "gradientunits", "gradienttransform",
    "preserveaspectratio", "text-anchor", "font-size", "font-weight"};

// "data-" or "aria-" and a name of lower-case letters, digits, '-', '_' or '.'.
bool free_named(std::string_view name) {
  // Both prefixes are five characters long, so a size of 5 means nothing follows the prefix, and
  // substr(5) below is the name after it for either one.
  if (!starts_with_any(name, {"data-", "aria-"}) || name.size() == 5) return false;
  return std::ranges::all_of(name.substr(5), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
  });
}

bool html_attr_allowed(std::string_view element, std::string_view name) {
  if (listed(kGlobalAttrs, name) || free_named(name)) return true;
  // Event handlers and style attributes fall through to false because they are in no list; a new
  // attribute has to be added to a table to be kept.
  for (const auto& e : kElementAttrs)
    if (e.element == element)
      return std::ranges::any_of(e.attrs, [&](std::string_view a) { return !a.empty() && a == name; });
  return false;
}

// The value with every white-space and control character removed.
std::string compact(std::string_view value) {
  std::string out;
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    // The cast to unsigned matters: bytes of UTF-8 text above 0x7f would be negative as a signed
    // char and be dropped by this comparison.
    if (u > 0x20 && u != 0x7f) out += c;
  }
  return out;
}

std::string compact_lower(std::string_view value) { return ascii_lower(compact(value)); }

// A raster image by address or as a data address; SVG documents can script.
bool allowed_image(std::string_view value) {
  std::string c = compact_lower(value);
  return starts_with_any(c, {"https://", "http://", "data:image/png", "data:image/jpeg", "data:image/jpg",
                             "data:image/gif", "data:image/webp", "data:image/avif"});
}

// SVG paint may point inside the drawing only.
bool svg_value_ok(std::string_view value) {
  std::string c = compact_lower(value);
  // Every url( in the value is checked, not just the first. "url( '#a' )" compacts to "url('#a')"
  // and passes, while "url(b.svg#a)" fails and write_attrs then drops the whole attribute.
  for (std::size_t at = c.find("url("); at != std::string::npos; at = c.find("url(", at + 4)) {
    std::string_view rest = std::string_view(c).substr(at + 4);
    if (!rest.starts_with("#") && !rest.starts_with("'#") && !rest.starts_with("\"#")) return false;
  }
  return true;
}

// The output and count shared by the write functions during one cleaning. The count becomes
// CleanSection::steps, so it covers articles actually written, at whatever nesting, and not those
// lost with a dropped parent.
struct Writer {
  std::string out;
  std::size_t articles = 0;
};

void write_attr(Writer& w, std::string_view name, const std::optional<std::string>& value) {
  w.out += ' ';
  w.out += name;
  // An attribute without a value, such as hidden, is written as the bare name.
  if (!value) return;
  w.out += "=\"";
  w.out += core::escape_html_text(*value);
  w.out += '"';
}

void write_attrs(Writer& w, const HtmlNode& n, std::string_view element, bool svg) {
  for (const auto& [raw_name, value] : n.attributes) {
    std::string name = ascii_lower(raw_name);
    if (svg) {
      // Inside a drawing neither href nor style is in the list, so both are dropped whatever their
      // value.
      bool known = listed(kSvgAttrs, name) || name == "id" || name == "class" || name == "role" || free_named(name);
      if (known && (!value || svg_value_ok(*value))) write_attr(w, name, value);
      continue;
    }
    if (element == "a" && name == "href") {
      // A refused or missing target becomes "#", so the anchor stays a link but leads nowhere
      // outside the page.
      auto link = value ? allowed_link(*value) : std::nullopt;
      write_attr(w, name, link ? *link : std::string("#"));
    } else if (element == "img" && name == "src") {
      // The value is written without its white space, as it was judged, but in its own letter
      // case, since base64 data changes meaning when lowered. An image with a refused source keeps
      // its other attributes, such as alt.
      if (value && allowed_image(*value)) write_attr(w, name, compact(*value));
    } else if (html_attr_allowed(element, name)) {
      write_attr(w, name, value);
    }
  }
}

void write_node(Writer& w, const HtmlNode& n, bool svg, int depth);

void write_children(Writer& w, const HtmlNode& n, bool svg, int depth) {
  for (const HtmlNode& c : n.children) write_node(w, c, svg, depth + 1);
}

void write_element(Writer& w, const HtmlNode& n, std::string_view name, bool svg, int depth) {
  w.out += '<';
  w.out += name;
  write_attrs(w, n, name, svg);
  w.out += '>';
  // Void elements have no closing tag and no content in HTML. Within a drawing each element is
  // closed explicitly, even an empty path.
  if (!svg && listed(kVoidElements, name)) return;
  if (!svg && name == "article") ++w.articles;
  write_children(w, n, svg, depth);
  w.out += "</";
  w.out += name;
  w.out += '>';
}

// Decides the fate of one node: text is escaped, a listed element is written, a listed danger is
// dropped with its contents, and an unknown element is replaced by its children. The svg flag
// stays set for all descendants of a drawing, where a name outside kSvgElements is dropped whole,
// not unwrapped; an HTML element nested in a drawing therefore goes too.
void write_node(Writer& w, const HtmlNode& n, bool svg, int depth) {
  // The section itself is depth 0, so nodes at depth 200 are still written and those at 201 are
  // not. Unwrapped elements use up a level as well.
  if (depth > kMaxDepth) return;
  if (!n.element) {
    w.out += core::escape_html_text(n.text);
    return;
  }
  std::string name = ascii_lower(n.name);
  if (svg) {
    if (listed(kSvgElements, name)) write_element(w, n, name, true, depth);
  } else if (name == "svg") {
    write_element(w, n, name, true, depth);
  } else if (listed(kHtmlElements, name)) {
    write_element(w, n, name, false, depth);
  } else if (!listed(kDropWhole, name)) {
    write_children(w, n, false, depth);  // unknown wrapper: keep what it holds
  }
}

bool is_setup_section(const HtmlNode& n) {
  if (!n.element || ascii_lower(n.name) != "section" || n.attributes.empty()) return false;
  // Only the first attribute is looked at, so a section written as class first and id second is
  // not found. The emptiness test above is what makes front() valid.
  const auto& [name, value] = n.attributes.front();
  return ascii_lower(name) == "id" && value && ascii_lower(*value) == "setup";
}

// Each node is tested before its children and its children before its next sibling, so the first
// match in page order wins. The result points into the given tree, which must outlive it.
const HtmlNode* find_setup_section(const std::vector<HtmlNode>& nodes, int depth) {
  if (depth > kMaxDepth) return nullptr;
  for (const HtmlNode& n : nodes) {
    if (is_setup_section(n)) return &n;
    if (const HtmlNode* inner = find_setup_section(n.children, depth + 1)) return inner;
  }
  return nullptr;
}

// The page through the HTML module, loaded the first time a page is cleaned.
std::optional<std::vector<HtmlNode>> parsed_page(std::string_view page) {
  // The outcome is kept for the life of the process, a failure included: after one failed load,
  // later pages are refused without another try.
  static const Result<void*> entry = core::own_module_entry(kHtmlModule);
  if (!entry) {
    core::debug_linef("welcome page not cleaned: {}", entry.error());
    return std::nullopt;
  }
  std::vector<HtmlNode> top;
  // Deep enough for a section as deep as the search goes and its own content as deep again.
  if (!reinterpret_cast<HtmlParseEntry>(*entry)(page.data(), page.size(), 2 * kMaxDepth, &top)) return std::nullopt;
  return top;
}

// Replaces each CSS escape that stands for an ASCII letter or '-' by that
// character, so that an escaped "url", "import" or ":root" is seen as one.
std::string unescape_css_letters(std::string_view css) {
  auto is_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::string out;
  out.reserve(css.size());
  for (std::size_t i = 0; i < css.size();) {
    if (css[i] != '\\' || i + 1 >= css.size()) {
      out += css[i++];
      continue;
    }
    std::size_t j = i + 1;
    if (is_hex(css[j])) {
      // A CSS escape takes at most six hex digits, so the value passed to stoul has one to six of
      // them and can't overflow.
      std::size_t end = j;
      while (end < css.size() && end - j < 6 && is_hex(css[end])) ++end;
      unsigned long code = std::stoul(std::string(css.substr(j, end - j)), nullptr, 16);
      bool letter = (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || code == '-';
      // Other characters keep their escape as written. Decoding an escaped quote or brace would
      // change the structure of the sheet.
      if (!letter) {
        out.append(css.substr(i, end - i));
        i = end;
        continue;
      }
      // One white-space character after a hex escape belongs to the escape, and CR LF counts as
      // one. Left in place, it would split the word: "\75 rl" has to give "url", not "u rl".
      if (end < css.size() && css.substr(end).starts_with("\r\n")) end += 2;
      else if (end < css.size() && (css[end] == ' ' || css[end] == '\t' || css[end] == '\n' || css[end] == '\r' || css[end] == '\f'))
        ++end;
      out += static_cast<char>(code);
      i = end;
    } else if (std::isalpha(static_cast<unsigned char>(css[j]))) {
      // Hex digits were handled above, so this is a letter from g to z in either case; in CSS such
      // an escape is the letter itself, and "\import" reads as "import".
      out += css[j];
      i = j + 1;
    } else {
      // The pair is copied together so that the second character, possibly another backslash,
      // isn't taken as the start of a new escape.
      out.append(css.substr(i, 2));
      i = j + 1;
    }
  }
  return out;
}

// Works on the raw page text, not on the parsed tree, and so gathers style elements from the whole
// page, outside the setup section too. Positions come from a lower-cased copy and are used on the
// original, so the two must have the same length. A style element that is never closed ends the
// search and adds nothing.
std::string collect_style_text(std::string_view page) {
  std::string lower = ascii_lower(page);
  std::string sheet;
  for (std::size_t pos = 0;;) {
    std::size_t open = lower.find("<style", pos);
    if (open == std::string::npos) break;
    std::size_t gt = lower.find('>', open);
    if (gt == std::string::npos) break;
    std::size_t close = lower.find("</style", gt + 1);
    if (close == std::string::npos) break;
    sheet.append(page.substr(gt + 1, close - gt - 1));
    sheet += '\n';
    pos = close;
  }
  return sheet;
}

std::string remove_at_rules(std::string_view css) {
  std::string lower = ascii_lower(css);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t font = lower.find("@font-face", pos);
    std::size_t import = lower.find("@import", pos);
    // npos is the largest value, so min picks whichever rule comes first, and gives npos only when
    // neither is left.
    std::size_t at = std::min(font, import);
    if (at == std::string::npos) break;
    out.append(css.substr(pos, at - pos));
    if (at == import) {
      std::size_t semi = lower.find(';', at);
      // An @import without a semicolon takes the rest of the sheet with it.
      pos = semi == std::string::npos ? css.size() : semi + 1;
      continue;
    }
    std::size_t brace = lower.find('{', at);
    // Set before the braces are counted: if the block never opens or never closes, everything from
    // the rule onward is dropped.
    pos = css.size();
    if (brace == std::string::npos) break;
    int depth = 0;
    for (std::size_t i = brace; i < css.size(); ++i) {
      if (css[i] == '{') ++depth;
      else if (css[i] == '}' && --depth == 0) {
        pos = i + 1;
        break;
      }
    }
  }
  if (pos < css.size()) out.append(css.substr(pos));
  return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement is not searched again. The text
  // looked for must not be empty, as an empty string is found at every position.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string neutralise_urls(std::string_view css) {
  std::string lower = ascii_lower(css);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t open = lower.find("url(", pos);
    if (open == std::string::npos) break;
    std::size_t close = lower.find(')', open + 4);
    if (close == std::string::npos) break;
    // Quotes and spaces around the address are peeled off for the judgement alone; a kept url() is
    // copied unchanged from the original text, letter case included.
    std::string_view inner = core::trim_text(std::string_view(lower).substr(open + 4, close - open - 4));
    while (!inner.empty() && (inner.front() == '"' || inner.front() == '\'')) inner.remove_prefix(1);
    while (!inner.empty() && (inner.back() == '"' || inner.back() == '\'')) inner.remove_suffix(1);
    inner = core::trim_text(inner);
    // "url(a.png)" becomes "none", while "url('data:image/png;base64,AA==')" stays. SVG data is
    // excluded although it shares the data:image/ prefix.
    bool raster = inner.starts_with("data:image/") && !inner.starts_with("data:image/svg");
    out.append(css.substr(pos, open - pos));
    if (raster) out.append(css.substr(open, close + 1 - open));
    else out += "none";
    pos = close + 1;
  }
  out.append(css.substr(pos));
  return out;
}

// image-set() takes bare strings as addresses; an unknown function name makes
// the declaration invalid, so nothing is fetched.
std::string neutralise_image_sets(std::string_view css) {
  std::string lower = ascii_lower(css);
  std::string out;
  std::size_t pos = 0;
  // The search runs on the untouched lower-cased copy, so the inserted "blocked-" can't be matched
  // again. The name stays in the output: "image-set(" becomes "blocked-image-set(", and a prefixed
  // "-webkit-image-set(" becomes "-webkit-blocked-image-set(".
  for (std::size_t at = lower.find("image-set("); at != std::string::npos; at = lower.find("image-set(", at + 1)) {
    out.append(css.substr(pos, at - pos));
    out += "blocked-";
    pos = at;
  }
  out.append(css.substr(pos));
  return out;
}

}  // namespace

std::optional<std::string> allowed_link(std::string_view value) {
  std::string compact = compact_lower(value);
  std::size_t colon = compact.find(':');
  // A colon after '/', '?' or '#' doesn't end a scheme: "docs/a:b" is a relative path and gives
  // none, as does "page.html" with no colon at all.
  if (colon == std::string::npos || compact.find_first_of("/?#") < colon) return std::nullopt;
  std::string_view scheme = std::string_view(compact).substr(0, colon);
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return std::nullopt;
  std::string kept;
  for (char c : core::trim_text(value)) {
    auto u = static_cast<unsigned char>(c);
    // Spaces inside the value are kept, unlike in the judged copy, so a mailto subject keeps its
    // words; tabs and line breaks are removed.
    if (u >= 0x20 && u != 0x7f) kept += c;
  }
  return kept;
}

std::optional<CleanSection> clean_welcome_section(std::string_view page) {
  auto top = parsed_page(page);
  if (!top) return std::nullopt;
  const HtmlNode* section = find_setup_section(*top, 0);
  if (!section) return std::nullopt;
  // Depth starts again at 0 for the section, however deep it lies in the page. The tree in top has
  // to live until the writing is done, because section points into it.
  Writer w;
  write_node(w, *section, false, 0);
  return CleanSection{std::move(w.out), w.articles};
}

std::string clean_welcome_css(std::string_view page) {
  // The order matters: escapes are resolved first so that the later passes recognise the words,
  // and @import and @font-face rules go while their url() parts are still intact.
  std::string css = unescape_css_letters(collect_style_text(page));
  css = remove_at_rules(css);
  css = replace_all(std::move(css), ":root", ":host");
  css = neutralise_urls(css);
  return neutralise_image_sets(css);
}

}  // namespace tamlix::hq
