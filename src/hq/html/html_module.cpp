// The HTML parser's module: libxml2's HTML parser behind one entry the
// program finds with dlsym. It links nothing of the program's own.
#include <memory>
#include <mutex>

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "build_info.hpp"
#include "hq/html_tree.hpp"

namespace {

using tamlix::hq::HtmlNode;

// libxml2 hands out strings that the caller must release with xmlFree, not with delete.
struct XmlFree {
  void operator()(xmlChar* p) const { xmlFree(p); }
};
struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

std::string text_of(const xmlChar* text) { return text ? std::string(reinterpret_cast<const char*>(text)) : std::string(); }

// Depth 0 is the starting level, so max_depth 2 keeps three levels and drops what lies below. The
// limit also bounds the recursion, which a deeply nested page could otherwise drive until the
// stack runs out.
void add_nodes(xmlNode* first, int depth, int max_depth, std::vector<HtmlNode>& into) {
  if (depth > max_depth) return;
  for (xmlNode* n = first; n; n = n->next) {
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
      HtmlNode text;
      text.text = text_of(n->content);
      into.push_back(std::move(text));
      continue;
    }
    if (n->type != XML_ELEMENT_NODE) continue;
    HtmlNode node;
    node.element = true;
    node.name = text_of(n->name);
    for (xmlAttr* a = n->properties; a; a = a->next) {
      std::optional<std::string> value;
      // An attribute without child nodes keeps an empty optional, so it can be told from one with
      // a value.
      if (a->children) {
        std::unique_ptr<xmlChar, XmlFree> v(xmlNodeGetContent(reinterpret_cast<xmlNode*>(a)));
        if (v) value = text_of(v.get());
      }
      node.attributes.emplace_back(text_of(a->name), std::move(value));
    }
    add_nodes(n->children, depth + 1, max_depth, node.children);
    into.push_back(std::move(node));
  }
}

}  // namespace

extern "C" {

// A const at namespace scope has internal linkage in C++. This extern declaration gives the stamp
// a symbol that dlsym can find.
[[gnu::visibility("default")]] extern const char tamlix_html_stamp[];
const char tamlix_html_stamp[] = TAMLIX_BUILD_STAMP;

[[gnu::visibility("default")]] bool tamlix_html_parse(const char* page, std::size_t size, int max_depth,
                                                      std::vector<HtmlNode>* top) {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  // The page was read as UTF-8; a charset named inside it must not change that.
  const int options = HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_NODEFDTD | HTML_PARSE_IGNORE_ENC;
  std::unique_ptr<xmlDoc, DocFree> doc(htmlReadMemory(page, static_cast<int>(size), nullptr, "UTF-8", options));
  if (!doc) return false;
  // The tree is copied into strings of its own, so the document may be freed on return. A page
  // without a root element adds nothing and still returns true.
  add_nodes(xmlDocGetRootElement(doc.get()), 0, max_depth, *top);
  return true;
}

}  // extern "C"
