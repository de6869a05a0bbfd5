/*
 * Builds the app-making guide with a publisher line filled in from the account files, stores it on
 * disk, and judges by plain word and phrase matching whether a turn is about making an app. The
 * publisher goes from developer_publisher through fetch_publisher into publisher_guide_text, whose
 * result write_app_guide saves. The turn tests widen step by step: mentions_vapp is part of
 * mentions_app_making, which is part of asks_for_app, and turn_needs_app_guide applies them to the
 * message and its context.
 */
#include "packages/app_guide.hpp"

#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "packages/packer_script.hpp"
#include "packages/vapp_manifest.hpp"

namespace tamlix::packages {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

// An unreadable, empty or malformed file gives the same nullopt, so callers have one kind of
// absence to fall back from.
std::optional<core::json::Json> read_json(const fs::path& file) {
  auto text = core::read_text_or_error(file);
  if (!text || text->empty()) return std::nullopt;
  auto parsed = core::json::parse_text(*text);
  return parsed ? std::optional<core::json::Json>(std::move(*parsed)) : std::nullopt;
}

// The phrases must already be in lower case, since only the text is lowered. A hit may end inside
// a word, which is how "vibe cod" finds both "vibe code" and "vibe coding".
bool has_any(std::string_view lowered, std::initializer_list<std::string_view> phrases) {
  for (std::string_view p : phrases)
    if (lowered.find(p) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::optional<core::json::Json> developer_publisher(const fs::path& data_dir) {
  auto record = read_json(data_dir / "apps" / "developer.json");
  if (!record) return std::nullopt;
  const core::json::Json& developer = json_member(*record, "developer");
  const core::json::Json& publisher = json_member(developer, "publisher");
  auto id_text = json_str(publisher, "id");
  if (!id_text) return std::nullopt;
  const std::string id(core::trim_text(*id_text));
  // An account whose id is "me" is refused because publisher_is_me reads that id as the
  // placeholder.
  if (!core::is_valid_app_id(id) || id == "me") return std::nullopt;
  // The developer's name stands in only when json_str finds none for the publisher; a name that
  // trims to nothing becomes the id instead.
  std::string name(core::trim_text(json_str(publisher, "name").value_or(json_str(developer, "name").value_or(""))));
  if (name.empty()) name = id;
  return core::json::Json{{"id", id}, {"name", core::first_chars(name, 60)}};
}

core::json::Json fetch_publisher(const fs::path& data_dir) {
  if (auto developer = developer_publisher(data_dir)) return *developer;
  std::string name;
  if (auto account = read_json(data_dir / "account.json"))
    name = core::first_chars(core::trim_text(json_str(*account, "name").value_or("")), 60);
  return core::json::Json{{"id", "me"}, {"name", name.empty() ? "Me" : name}};
}

// A missing id, a blank one and "me" all count as the placeholder, and trimming comes first, so "
// me " does too.
bool publisher_is_me(const core::json::Json& manifest) {
  auto id = json_str(json_member(manifest, "publisher"), "id");
  if (!id) return true;
  const std::string_view trimmed = core::trim_text(*id);
  return trimmed.empty() || trimmed == "me";
}

std::string publisher_guide_text(const fs::path& data_dir) {
  const core::json::Json publisher = fetch_publisher(data_dir);
  // The replace handler swaps invalid UTF-8 in the name for U+FFFD, where dump would by default
  // throw.
  const std::string line =
      fmt::format("Publisher: write exactly \"publisher\":{}", publisher.dump(-1, ' ', false, core::json::Json::error_handler_t::replace)) +
      (publisher_is_me(core::json::Json{{"publisher", publisher}})
           ? " in every new app's manifest.json. Nobody on this Tamlix has an App Store developer account yet, so `me` "
             "holds the place: Tamlix writes the developer account's own publisher in by itself when they sign in or "
             "sign up to submit it. Never make up a studio or company name, and never copy one from another app."
           : " in every new app's manifest.json: it is the App Store developer account signed in on this Tamlix, and "
             "the App Store takes an app only from its own publisher. Never make up a studio or company name, and "
             "never copy one from another app.");
  return fmt::format("{}\n## This Tamlix's publisher\n\n{}\n", app_guide_text(), line);
}

Result<fs::path> write_app_guide(const fs::path& data_dir) {
  const fs::path file = data_dir / "guides" / "VAPP-GUIDE.md";
  // S_ISLNK can hold only when stat looks at the entry itself and not its target, hence the false.
  // A file that isn't there yet falls through and is written.
  if (auto st = core::sys::stat(file, false); st && S_ISLNK(st->st_mode))
    return fail(fmt::format("{} is a link; not writing through it", core::path_text(file)));
  const std::string text = publisher_guide_text(data_dir);
  if (auto old = core::read_text_or_error(file); old && *old == text && core::exists_no_follow(file)) return file;
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(core::os_error_text(ec.value()));
  TAMLIX_TRY(core::write_file_atomic(file, text));
  return file;
}

// Words are runs of letters, digits, underscores and dots, with the dots at the ends dropped:
// "Open notes.vapp." gives "open" and "notes.vapp". Keeping the inner dots is what lets
// mentions_vapp see file names.
std::vector<std::string> text_words(std::string_view text) {
  const std::string lowered = core::lower_text(text);
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    std::string_view w = core::drop_trailing(core::drop_leading(word, "."), ".");
    if (!w.empty()) words.emplace_back(w);
    word.clear();
  };
  for (std::size_t i = 0; i < lowered.size();) {
    const std::size_t start = i;
    const char32_t c = core::next_utf8_char(lowered, i);
    if (core::is_unicode_alnum(c) || c == U'_' || c == U'.') word.append(lowered, start, i - start);
    else flush();
  }
  // The last word may have no separator after it, so it needs its own flush.
  flush();
  return words;
}

bool mentions_vapp(std::string_view text) {
  // The size test asks for something before the five characters of ".vapp", so "a.vapp" counts; a
  // bare ".vapp" has lost its dot by now and matches as "vapp".
  for (const std::string& w : text_words(text))
    if (w == "vapp" || w == "vapps" || (w.size() > 5 && w.ends_with(".vapp"))) return true;
  return false;
}

bool mentions_app_making(std::string_view text) {
  if (mentions_vapp(text)) return true;
  return has_any(core::lower_text(text), {"chat card", "chat-card", "card type", "inline card", "card in line",
                                          "cards in line", "agent app", "vibe cod", "make_app", "submit_app"});
}

bool asks_for_app(std::string_view text) {
  if (mentions_app_making(text)) return true;
  if (has_any(core::lower_text(text), {"game where", "game that", "game i can", "game to play", "game we can", "game for me"}))
    return true;
  static constexpr std::string_view kVerbs[] = {"make",  "making", "build",    "building", "create", "creating",
                                                "code",  "coding", "vibe",     "port",     "porting", "turn",
                                                "package", "pack", "scaffold", "design",   "write",  "whip",
                                                "prototype", "ship", "want",   "give"};
  static constexpr std::string_view kNouns[] = {"app",  "apps",    "game", "games",      "card",    "cards",   "widget",
                                                "widgets", "tool", "tracker", "calculator", "planner", "quiz", "platformer"};
  static constexpr std::string_view kLeads[] = {"a",   "an",     "new",    "own",    "my",    "his",  "her",
                                                "their", "our",  "little", "small",  "simple", "quick", "tiny"};
  // Past the fixed phrases, a request needs a verb anywhere and a noun with a lead at most three
  // words before it. In "build me a small chess game" the noun is word 5 and "small" is word 3, so
  // it passes; "build game" has no lead and doesn't.
  const auto words = text_words(text);
  bool verb = false;
  for (const std::string& w : words) verb = verb || core::among(kVerbs, w);
  if (!verb) return false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!core::among(kNouns, words[i])) continue;
    // The test back <= i keeps the unsigned i - back from wrapping round at the start of the text.
    for (std::size_t back = 1; back <= 3 && back <= i; ++back)
      if (core::among(kLeads, words[i - back])) return true;
  }
  return false;
}

bool turn_needs_app_guide(std::string_view message, std::string_view context) {
  if (mentions_app_making(message)) return true;
  // The context gets a narrower test than the message: "card type" counts in the message, but in
  // the context only on the line picked out below.
  if (mentions_vapp(context) || has_any(core::lower_text(context), {"make_app", "check_app", "submit_app", "vibe cod"}))
    return true;
  for (std::string_view line : core::split_lines(context))
    if (line.starts_with("him: ")) {
      // Five is the length of "him: ". The break means only the first such line is judged,
      // whatever later ones say.
      if (asks_for_app(line.substr(5))) return true;
      break;
    }
  return asks_for_app(message);
}

}  // namespace tamlix::packages
