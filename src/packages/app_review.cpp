/*
 * Searches a package's files and the listing texts of its manifest with a fixed set of regular
 * expressions and returns the findings as sentences. review_package first walks the files, setting
 * aside code without its comments, then reads the listing texts, and last compares the permissions
 * asked for with the code it set aside, so the file walk must come before the permission tests.
 * The patterns live in one shared ReviewRules object, and the order inside its lists decides which
 * label a finding carries.
 */
#include "packages/app_review.hpp"

#include <re2/re2.h>

#include <memory>
#include <optional>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/text.hpp"
#include "packages/vapp_manifest.hpp"
#include "store_build.hpp"

namespace tamlix::packages {
namespace {

// The gap is \s*, so "appstore" matches as well as "app store". The pattern ends in a word
// boundary but doesn't begin with one; whoever builds on it must supply the front.
constexpr std::string_view kStoreNoun =
    R"((?:app|apps|application|applications|game|games|vapp|vapps)\s*(?:store|shop|market(?:place)?|catalog(?:ue)?|directory|exchange|repository)s?\b)";
// The singular "app" isn't among these, so "download app" passes where "download apps" is matched.
constexpr std::string_view kSoftwareNoun =
    R"((?:apps|applications|games|vapps|programs|software|extensions|plug-?ins|add-?ons|mini[- ]?apps))";

struct Rule {
  std::unique_ptr<RE2> re;
  std::string label;
};

std::unique_ptr<RE2> compile_rule(const std::string& pattern) {
  // The whole match is the first group, for the findings that quote it.
  RE2::Options options;
  // RE2 has no lookaround or backreferences, and with logging off a pattern that uses them gives
  // no message and simply matches nothing.
  options.set_log_errors(false);
  return std::make_unique<RE2>("(" + pattern + ")", options);
}

struct UseRule {
  // The kind must equal the permission's kind in the manifest, letter for letter, and the label
  // has to read on after "its code never".
  std::string kind;
  std::unique_ptr<RE2> re;
  std::string label;
};

// Every pattern, compiled once for the whole process.
struct ReviewRules {
  std::unique_ptr<RE2> code_file, text_file, package_file, agent_document;
  std::unique_ptr<RE2> block_comment, line_comment;
  std::vector<Rule> security, store_words, other_store;
  std::vector<UseRule> uses;
  std::unique_ptr<RE2> store_noun, lead_in, format_marker;

  ReviewRules() {
    code_file = compile_rule(R"((?i)\.(html?|m?js|cjs|css)$)");
    text_file = compile_rule(R"((?i)\.(html?|m?js|cjs|css|json|md|txt|svg|xml|webmanifest|csv)$)");
    package_file = compile_rule(
        R"((?i)\.(vapp|zip|apk|aab|xapk|ipa|dmg|pkg|mpkg|msi|msix|appx|appxbundle|exe|deb|rpm|appimage|snap|flatpak|crx|xpi|vsix|jar|7z|rar|tar|tgz|gz|bz2|xz)$)");
    agent_document = compile_rule(R"((?i)^agent/.*\.(docx|pptx|xlsx)$)");
    block_comment = std::make_unique<RE2>(R"(/\*[\s\S]*?\*/|<!--[\s\S]*?-->)");
    line_comment = std::make_unique<RE2>(R"((^|[^:"'`\\])//[^\n]*)");
    // These run on code whose comments are gone. The eval pattern wants no name character or dot
    // before the word, so retrieval( and model.eval( don't match.
    const std::pair<std::string, std::string> security_rules[] = {
        {R"re((?i)<script\b[^>]*\bsrc\s*=\s*["']?(?:https?:)?//[^"'\s>]+)re",
         "loads a script from the internet (<script src=\"https://…\">)"},
        {R"re(\bimport\s*\(\s*["'`](?:https?:)?//)re", "imports code from the internet (import(\"https://…\"))"},
        {R"re(\bimport\s[^;]*?\bfrom\s*["'](?:https?:)?//)re",
         "imports code from the internet (import … from \"https://…\")"},
        {R"re(\bimportScripts\s*\([^)]*["'`](?:https?:)?//)re", "loads worker code from the internet (importScripts)"},
        {R"re((?:^|[^A-Za-z0-9_$.])eval\s*\()re", "makes code from text (eval)"},
        {R"re(\bnew\s+Function\s*\()re", "makes code from text (new Function)"},
        {R"re(\bset(?:Timeout|Interval)\s*\(\s*["'`])re", "makes code from text (setTimeout/setInterval with a string)"},
    };
    for (const auto& [pattern, label] : security_rules) security.push_back({compile_rule(pattern), label});
    // The patterns begin at the dot, not at an object's name, so a call through an alias such as
    // t.photos counts as use just as tamlix.photos does.
    const std::tuple<const char*, const char*, const char*> use_rules[] = {
        {"notifications", R"(\.notify\s*\(|\bNotification\b)", "calls tamlix.notify"},
        {"calendar", R"(\.calendar\b)", "calls tamlix.calendar"},
        {"photos", R"(\.photos\b)", "calls tamlix.photos"},
        {"microphone", R"(\.voice\b|\bgetUserMedia\b)", "calls tamlix.voice"},
    };
    for (const auto& [kind, pattern, label] : use_rules) uses.push_back({kind, compile_rule(pattern), label});
    std::string host;
    // Each character of the host that isn't a letter or digit gets a backslash, so a dot matches
    // only a dot: a.b becomes a\.b.
    for (char c : store::build::kAppStoreHost) host += (core::is_ascii_alnum(c) ? std::string(1, c) : "\\" + std::string(1, c));
    const std::pair<std::string, std::string> word_rules[] = {
        {R"((?i)tamlix://install)", "the store's install link (tamlix://install/…)"},
        {R"((?i)\btamlix:install\b)", "the store's install link (tamlix:install)"},
        {R"((?i)application/vnd\.tamlix\.app)", "the .vapp package type"},
        {R"((?i)\.vapp\b)", ".vapp packages"},
        {R"((?i)\btamlix\.(?:app|catalog|catalog-index|signed|countersign|store)/1\b)",
         "the store's own formats (packages, catalogs, signed indexes, the store page's host messages)"},
        {R"(\bcatalog/(?:signed|index|catalog)\.json\b|\bwindow\.APP_(?:INDEX|DETAILS)\b)", "the store's catalog files"},
        {"(?i)\\b" + host + "\\b", "the store's address"},
    };
    for (const auto& [pattern, label] : word_rules) store_words.push_back({compile_rule(pattern), label});
    const std::string noun(kStoreNoun), software(kSoftwareNoun);
    // Keep the store noun rule first: listing_offer starts at index 1 to pass over it. It wants a
    // word such as "a" or "our" before the noun, with at most one more word between, so "our new
    // app store" matches and "the app store" doesn't.
    const std::pair<std::string, std::string> other_rules[] = {
        {R"((?i)\b(?:an?|our|my|your|their|its|this|own)\s+(?:[\w-]+\s+)?)" + noun, "a place to get apps"},
        {R"((?i)\bside-?load(?:s|ed|ing|er)?\b)", "sideloading"},
        {R"((?i)\b(?:install|installs|installing|download|downloads|downloading|get|browse|discover|find|share|sell|buy)\s+(?:other|more|new|extra|free|paid|third[- ]party|anyone'?s|people'?s|unlisted|unreviewed|any)\s+)" +
             software + R"(\b)",
         "getting other apps"},
        {R"((?i)\b(?:install|installs|installing|download|downloading)\s+)" + software + R"(\b)", "installing apps"},
        {R"((?i)\b(?:alternative|third[- ]party|unofficial|independent|indie|community|private)\s+(?:app\s*)?(?:store|marketplace)s?\b)",
         "another store"},
    };
    for (const auto& [pattern, label] : other_rules) other_store.push_back({compile_rule(pattern), label});
    store_noun = compile_rule("(?i)\\b" + noun);
    // This is tested on the text that stands before a noun, so the $ means "the" and one white
    // space character directly in front of it.
    lead_in = compile_rule(R"((?i)\bthe\s$)");
    format_marker = compile_rule(R"("format"\s*:\s*"tamlix\.app/1")");
  }
};

// A local static is built on the first call, and C++ makes threads that arrive together wait for
// it. RE2 objects can be matched from several threads at once, so sharing one set needs no lock.
const ReviewRules& review_rules() {
  static const ReviewRules rules;
  return rules;
}

bool matches(const RE2& re, std::string_view text) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

// Use it with a pattern from compile_rule, whose outer group is what m receives. The piece points
// into text, so it is copied before it is returned.
std::optional<std::string> first_match(const RE2& re, std::string_view text) {
  re2::StringPiece m;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re, &m)) return std::nullopt;
  return std::string(m.data(), m.size());
}

void add_unique(std::vector<std::string>& list, std::string finding) {
  if (!core::among(list, finding)) list.push_back(std::move(finding));
}

// A block comment becomes a space so that the words on either side don't join into one; a line
// comment gives back the character captured before it.
std::string without_comments(std::string text, const ReviewRules& r) {
  RE2::GlobalReplace(&text, *r.block_comment, " ");
  RE2::GlobalReplace(&text, *r.line_comment, "\\1");
  return text;
}

// The first other-store rule from `from` on that matches: its label and matched text.
std::optional<std::pair<std::string, std::string>> other_store_offer(std::string_view text, const ReviewRules& r,
                                                                     std::size_t from) {
  for (std::size_t i = from; i < r.other_store.size(); ++i)
    if (auto m = first_match(*r.other_store[i].re, text)) return std::pair{r.other_store[i].label, *m};
  return std::nullopt;
}

// A listing text: a store noun not led in by "the ", else another store's offer.
std::optional<std::pair<std::string, std::string>> listing_offer(std::string_view text, const ReviewRules& r) {
  // Each match moves rest forward while m still points into text, so the words before it can be
  // measured from the start. In "Better than the app store, a game shop" the first noun is passed
  // over and "game shop" is returned.
  re2::StringPiece rest(text.data(), text.size());
  re2::StringPiece m;
  while (RE2::FindAndConsume(&rest, *r.store_noun, &m)) {
    const std::string_view before = text.substr(0, static_cast<std::size_t>(m.data() - text.data()));
    if (!matches(*r.lead_in, before))
      return std::pair{std::string("a place to get apps"), std::string(m.data(), m.size())};
    // An empty match would not move rest forward, so the loop has to stop here.
    if (m.empty()) break;
  }
  // The loop has already judged the store nouns by the stricter listing test, so only the rules
  // after the first are left to try.
  return other_store_offer(text, r, 1);
}

}  // namespace

std::string quote_excerpt(std::string_view matched) {
  std::string folded;
  bool space = false;
  // A space is written only once a visible character follows, so a run of any length gives one:
  // "get \n more  apps" becomes “get more apps”. Runs at either end shrink to one space, not to
  // nothing, and folding before the cut lets the 60 characters hold more words.
  for (std::size_t i = 0; i < matched.size();) {
    const std::size_t start = i;
    const char32_t c = core::next_utf8_char(matched, i);
    if (core::is_unicode_space(c)) {
      space = true;
      continue;
    }
    if (space) folded += ' ';
    space = false;
    folded.append(matched.substr(start, i - start));
  }
  if (space) folded += ' ';
  return "“" + core::first_chars(folded, 60) + "”";
}

std::string one_app_not_a_store(std::string_view specific) {
  return fmt::format("One app, not a store: {}; an app can't install, sell, list or hand out other apps; each of your "
                     "apps gets its own listing",
                     specific);
}

std::vector<std::string> review_package(const Package& pkg) {
  const ReviewRules& r = review_rules();
  const core::json::Json& manifest = pkg.manifest;
  // The Windows program the manifest itself names is skipped below by its exact name; otherwise
  // its .exe ending would be reported as an installer. When none is named, the empty optional
  // equals no name.
  const std::optional<std::string> exempt = json_string(json_member(json_member(manifest, "native"), "windows"), "exe");
  std::vector<std::string> store_findings, security_findings;
  std::vector<std::string> code;

  std::vector<std::string> names;
  for (const auto& [name, bytes] : pkg.files) names.push_back(name);
  for (const auto& [name, entry] : pkg.streamed) names.push_back(name);
  for (const std::string& name : names) {
    if (name == "manifest.json" || name == "mimetype" || name.starts_with("signature/") || name == exempt) continue;
    // The name alone decides here, before any bytes are fetched, so "app/setup.exe" is reported
    // whatever it holds.
    if (matches(*r.package_file, name)) {
      add_unique(store_findings, one_app_not_a_store(fmt::format("{} is a package, installer or archive", name)));
      continue;
    }
    const bool text_file = matches(*r.text_file, name);
    // Office documents are zip files inside, so those under agent/ must leave before the signature
    // test below would report them.
    if (matches(*r.agent_document, name) && !text_file) continue;
    auto bytes = check_entry_unchanged(pkg, name);
    if (!bytes) continue;
    // These four bytes open a zip's local file header, so an archive is found under a plain name
    // too, such as data.bin.
    if (bytes->size() >= 4 && bytes->starts_with(std::string_view("PK\x03\x04", 4))) {
      add_unique(store_findings, one_app_not_a_store(fmt::format("{} is a zip archive", name)));
      continue;
    }
    if (!text_file) continue;
    const std::string text = core::lossy_utf8(*bytes);
    if (name.starts_with("app/") && matches(*r.code_file, name)) {
      // Security patterns see the code without its comments, while the store wording tests further
      // down read the whole text, comments included.
      std::string bare = without_comments(text, r);
      for (const Rule& rule : r.security)
        if (matches(*rule.re, bare))
          add_unique(security_findings,
                     fmt::format("Security: {} {}; an app carries all the code it runs, and runs only that", name, rule.label));
      code.push_back(std::move(bare));
    }
    // The package's own manifest.json was skipped above by its full name, so this meets others,
    // such as app/demo/manifest.json. The format marker is needed as well, so a manifest of some
    // other format goes on to the wording tests.
    if (name.size() >= 13 && name.ends_with("manifest.json") && matches(*r.format_marker, text)) {
      add_unique(store_findings, one_app_not_a_store(fmt::format("{} is another app's manifest", name)));
      continue;
    }
    // One wording finding per file is enough: the first store word that matches ends the search,
    // and the offer rules run only when there was none.
    bool worded = false;
    for (const Rule& rule : r.store_words)
      if (matches(*rule.re, text)) {
        add_unique(store_findings, one_app_not_a_store(fmt::format("{} uses {}", name, rule.label)));
        worded = true;
        break;
      }
    if (worded) continue;
    if (auto offer = other_store_offer(text, r, 0))
      add_unique(store_findings,
                 one_app_not_a_store(fmt::format("{} offers {} ({})", name, offer->first, quote_excerpt(offer->second))));
  }

  // Each text is paired with the label its finding will quote. Indexes count from zero, so
  // "keywords[2]" is the third keyword.
  std::vector<std::pair<std::string, std::string>> listing;
  for (std::string_view key : {"name", "summary", "category", "whatsNew"})
    if (auto text = json_str(manifest, key); text && !text->empty()) listing.emplace_back(key, *text);
  for (std::string_view key : {"description", "keywords"}) {
    const core::json::Json& list = json_member(manifest, key);
    if (!list.is_array()) continue;
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].is_string() && !list[i].get_ref<const std::string&>().empty())
        listing.emplace_back(fmt::format("{}[{}]", key, i), list[i].get<std::string>());
  }
  if (const core::json::Json& purchases = json_member(manifest, "purchases"); purchases.is_array())
    for (const core::json::Json& p : purchases) {
      // With neither title nor description the text is a lone space, which the trim test below
      // drops.
      const std::string text = fmt::format("{} {}", json_str(p, "title").value_or(""), json_str(p, "description").value_or(""));
      if (!core::trim_text(text).empty())
        listing.emplace_back(fmt::format("purchases {}", json_str(p, "id").value_or("")), text);
    }
  for (const auto& [label, text] : listing)
    if (auto offer = listing_offer(text, r))
      add_unique(store_findings,
                 one_app_not_a_store(fmt::format("its {} offers {} ({})", label, offer->first, quote_excerpt(offer->second))));

  // Store findings come first and security findings after them, though the file walk met them
  // mixed together.
  std::vector<std::string> findings = std::move(store_findings);
  for (std::string& f : security_findings) add_unique(findings, std::move(f));

  std::string joined;
  // The newline keeps the last word of one file from joining the first of the next, which would
  // upset the word boundaries in the use patterns.
  for (const std::string& c : code) joined += (joined.empty() ? "" : "\n") + c;
  const core::json::Json& network = json_member(json_member(manifest, "web"), "network");
  const bool declared = network.is_array() && !network.empty();
  const core::json::Json& permissions = json_member(manifest, "permissions");
  // A permissions value that isn't a list is treated as an empty one. The conditional yields a
  // copy, which the loop keeps alive until it ends.
  for (const core::json::Json& p : permissions.is_array() ? permissions : core::json::Json::array()) {
    const std::string kind(json_str(p, "kind").value_or(""));
    if (core::one_of(kind, {"camera", "clipboard", "files", "windows", "location"})) {
      add_unique(findings, fmt::format("Security: it asks for the {} permission, which Tamlix has no API for yet, so "
                                       "nothing in the app can use it; ask only for what the app uses",
                                       kind));
    } else if (kind == "network") {
      // Either declared origins or a chat cards file accounts for the network permission; the code
      // isn't searched for it.
      if (!declared && !package_has_entry(pkg.files, pkg.streamed, "app/chat-cards.json"))
        add_unique(findings, "Security: it asks for the network permission but declares no web.network origins and "
                             "no chat cards, so nothing uses it; ask only for what the app uses");
    } else {
      // The code of all files is searched together, so one use anywhere is enough. A package with
      // no code files leaves joined empty, and each permission with a use rule is then reported.
      for (const UseRule& use : r.uses)
        if (use.kind == kind && !matches(*use.re, joined))
          add_unique(findings, fmt::format("Security: it asks for the {} permission and its code never {}; ask only "
                                           "for what the app uses",
                                           kind, use.label));
    }
  }
  return findings;
}

}  // namespace tamlix::packages
