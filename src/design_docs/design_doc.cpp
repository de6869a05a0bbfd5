/*
 * Builds a project's design document from the commit that the hub's main branch points at, reading
 * git's objects and not the working folder. design_doc resolves that commit once, lists its tree,
 * fetches every text it needs in one batch run and then reads the recent merges, so all parts
 * describe the same commit. The art index and the notes must exist before the merges are read,
 * because recent_merges dates the art pieces and ties notes to the merge that applied them. The
 * title must be settled before the tabs, since the home tab drops a heading that repeats it. A git
 * run that fails leaves its part empty; read_whole_at reports an error instead.
 */
#include "design_docs/design_doc.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/git.hpp"
#include "core/text.hpp"
#include "design_docs/doc_files.hpp"

namespace tamlix::design_docs {

using namespace std::string_view_literals;

namespace {

// Limit handed to each git run here, so one call of design_doc may wait for several of these in a
// row.
constexpr std::uint64_t GIT_SECS = 60;
// Applies only to prose. It is cut after reading, while the JSON files are parsed whole, because a
// cut one would no longer parse.
constexpr std::size_t DOC_TEXT_BYTES = 65536;
// Counts the files kept, not the records read. Files past it are dropped without a sign, so
// everything derived from the listing then misses the tail of the tree.
constexpr std::size_t TREE_CAP = 300000;
// Room for a tree of TREE_CAP files with long paths.
constexpr std::size_t TREE_OUTPUT_CAP = 256u * 1024 * 1024;
// Holds for each tab by itself. The listing's order decides which items get in.
constexpr std::size_t FOUND_CAP = 40;
constexpr std::size_t SCREENS_CAP = 12;

// git's raw standard output, or nothing when it failed.
std::optional<std::string> git_bytes(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                     std::size_t cap = core::kDefaultOutputCap) {
  // Arguments go to git as a list, so paths and revisions need no shell quoting.
  auto command = core::untrusted_git_command(folder, args);
  command.output_cap = cap;
  auto run = core::run_command_bytes(command, "git", GIT_SECS);
  if (!run || !run->success) return std::nullopt;
  return std::move(run->out);
}

// Empty pieces are dropped and a last piece without its NUL is kept: "a\0\0b" gives "a" and "b".
std::vector<std::string> split_nul(std::string_view out) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < out.size()) {
    auto end = out.find('\0', start);
    if (end == std::string_view::npos) end = out.size();
    if (end > start) parts.push_back(core::lossy_utf8(out.substr(start, end - start)));
    start = end + 1;
  }
  return parts;
}

// Reads the whole text as a number or gives 0: "+12" is 12, while "12x", an empty text and an
// overflowing number are all 0. The plus sign is removed by hand because from_chars doesn't accept
// one.
std::int64_t parse_when(std::string_view text) {
  std::string_view t = text;
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || (t[0] == '-' && t.size() == 1)) return 0;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return 0;
  return v;
}

// The comparison is exact, so the lists have to be in the same letter case as the extension passed
// in.
bool ext_in(std::string_view ext, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), ext) != list.end();
}

// Only these sound and picture formats carry their object id. Other items get an empty one, even
// flac and aiff, which fill_found does count as sounds.
std::string shown_blob(const TreeEntry& e) {
  const std::string ext = file_ext(e.path);
  return ext_in(ext, {"wav", "ogg", "mp3", "m4a", "png", "jpg", "jpeg", "webp", "gif"}) ? e.blob : std::string();
}

// A SHA-1 or SHA-256 object id in lower-case hexadecimal.
bool is_object_id(std::string_view word) {
  return (word.size() == 40 || word.size() == 64) &&
         std::all_of(word.begin(), word.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Folds ASCII letters only; accented letters must match exactly.
bool equal_ascii_nocase(std::string_view a, std::string_view b) { return core::ascii_lower(a) == core::ascii_lower(b); }

// The found items of one tab, by its rule, up to the cap.
struct FoundList {
  std::vector<FoundItem> items;
  // Lower-case names of the items, in the same order; add is what keeps the two lists in step.
  std::vector<std::string> taken;
  std::size_t cap;
  // Gives false only when the list is full. A name already taken, whatever its case, is left out
  // but still gives true, so the first file listed under a name wins.
  bool add(FoundItem item) {
    if (items.size() >= cap) return false;
    std::string lower = core::lower_text(item.name);
    if (std::find(taken.begin(), taken.end(), lower) != taken.end()) return true;
    taken.push_back(std::move(lower));
    items.push_back(std::move(item));
    return true;
  }
  bool full() const { return items.size() >= cap; }
};

// One pass over the listing fills every list, and a file may land in several, since the rules are
// tested independently. The lists are moved into the tabs only at the end, so the tabs must
// already exist with their ids.
void fill_found(const std::vector<TreeEntry>& listing, std::vector<DocTab>& tabs) {
  FoundList world{{}, {}, FOUND_CAP}, play{{}, {}, FOUND_CAP}, sound{{}, {}, FOUND_CAP}, screens{{}, {}, SCREENS_CAP};
  std::vector<FoundItem> characters;
  std::vector<std::string> character_names;
  for (const auto& e : listing) {
    // Story characters: the folder after the first characters folder.
    if (characters.size() < FOUND_CAP) {
      std::vector<std::string_view> parts;
      for (std::size_t start = 0;;) {
        const auto slash = e.path.find('/', start);
        parts.push_back(std::string_view(e.path).substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
      }
      for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string lower = core::ascii_lower(parts[i]);
        if (lower != "npcs" && lower != "character" && lower != "characters") continue;
        // At least two parts must follow: the character's folder and something inside it.
        // "Art/NPCs/Tom/body.png" gives the path "Art/NPCs/Tom", while "Art/NPCs/list.txt" gives
        // nothing.
        if (parts.size() - i - 1 >= 2) {
          std::string path;
          for (std::size_t k = 0; k <= i + 1; ++k) path += (k ? "/" : "") + std::string(parts[k]);
          // Each file of a character's folder arrives here, so the path is checked first. The name
          // check after it also merges folders in different places that carry the same name.
          const bool seen = std::any_of(characters.begin(), characters.end(), [&](const FoundItem& f) { return f.path == path; });
          if (!seen) {
            std::string name = piece_name(parts[i + 1]);
            std::string lower_name = core::lower_text(name);
            if (std::find(character_names.begin(), character_names.end(), lower_name) == character_names.end()) {
              character_names.push_back(std::move(lower_name));
              characters.push_back(FoundItem{std::move(name), std::move(path), {}});
            }
          }
        }
        // Only the first matching folder of a path counts, even when it led to no character. A
        // "characters" folder deeper down is not tried.
        break;
      }
    }
    // The document's own files would otherwise turn up as found items of the project.
    if (e.path.starts_with(".tamlix/")) continue;
    const std::string ext = file_ext(e.path);
    // Built on demand, so names and ids are worked out only for files that match a rule.
    auto item = [&] { return FoundItem{piece_name(e.path), e.path, shown_blob(e)}; };
    if (!world.full() && ext_in(ext, {"umap", "unity", "tscn", "ldtk", "tmx"})) world.add(item());
    if (!play.full() && (ext_in(ext, {"cpp", "h", "hpp", "cs", "gd", "lua", "js", "ts", "py", "rs", "c"}) ||
                         (ext == "uasset" && path_file_name(e.path).starts_with("BP_"))))
      play.add(item());
    if (!sound.full()) {
      bool is_sound = ext_in(ext, {"wav", "ogg", "mp3", "flac", "m4a", "aif", "aiff"});
      if (!is_sound && ext == "uasset") {
        // The uasset extension doesn't tell what the asset holds, so the words of its path decide.
        for (const auto& w : name_words(e.path))
          if (w == "audio" || w == "sound" || w == "sounds" || w == "sfx" || w == "music") is_sound = true;
      }
      if (is_sound) sound.add(item());
    }
    // These pictures end up beside the sounds, in the sound tab's separate list, with their own
    // smaller cap.
    if (!screens.full() && picture_kind(e.path) == PictureKind::Screen) screens.add(item());
  }
  for (auto& tab : tabs) {
    if (tab.id == "world") tab.found = std::move(world.items);
    else if (tab.id == "story") tab.found = std::move(characters);
    else if (tab.id == "play") tab.found = std::move(play.items);
    else if (tab.id == "sound") {
      tab.found = std::move(sound.items);
      tab.screens = std::move(screens.items);
    }
  }
}

// A file that is absent, isn't JSON or has another shape gives an empty map, so a bad owners file
// never stops the document.
OwnersMap read_owners(const std::optional<std::string>& text) {
  if (!text) return {};
  auto parsed = core::json::parse_text(*text);
  if (!parsed) return {};
  // The file's object may stand alone in an array, and is then read the same way.
  const bool wrapped = parsed->is_array() && parsed->size() == 1 && parsed->front().is_object() &&
                       parsed->front().contains("parts");
  auto parts = core::json::read_value<PartsFile>(wrapped ? parsed->front() : *parsed);
  if (!parts) return {};
  return part_owners(parts->parts);
}

// Takes the first source that has a heading: home as written, then README and design document
// after clean_title. Without any heading the name of a marker file serves. A source that yields an
// empty title doesn't pass the turn on; the project's name is used at once.
std::string title_of(const std::string& home, const std::string& readme, const std::string& design_text,
                     const std::vector<TreeEntry>& listing, const DocState& state) {
  std::optional<std::string> decided;
  if (auto h = first_heading(home)) decided = *h;
  else if (auto r = first_heading(readme)) decided = clean_title(*r);
  else if (auto d = first_heading(design_text)) decided = clean_title(*d);
  else {
    const TreeEntry* marker = nullptr;
    std::size_t fewest = 0;
    for (const auto& e : listing) {
      if (!is_title_marker(e.path)) continue;
      const auto slashes = static_cast<std::size_t>(std::count(e.path.begin(), e.path.end(), '/'));
      // The marker nearest the root wins, and the first listed wins a tie, as the test is strict:
      // "a/x.y" with one slash beats "a/b/x.y" with two.
      if (!marker || slashes < fewest) {
        marker = &e;
        fewest = slashes;
      }
    }
    if (marker) {
      std::string_view name = path_file_name(marker->path);
      const auto dot = name.rfind('.');
      // Only the last extension goes: "x.y.z" becomes "x.y".
      if (dot != std::string_view::npos) name = name.substr(0, dot);
      std::string words;
      for (const auto& w : name_words(name)) {
        if (!words.empty()) words += ' ';
        words += core::capitalize_first(w);
      }
      decided = words;
    }
  }
  if (!decided || decided->empty()) return state.project;
  return *decided;
}

}  // namespace

std::optional<std::string> git_show_file(const std::filesystem::path& folder, std::string_view revision,
                                         std::string_view path) {
  // --no-textconv keeps git from passing the file through a conversion program set up for its
  // type, so the text is the one stored.
  auto run = core::run_script_with_timeout(
      core::untrusted_git_command(folder, {"show", "--no-textconv", fmt::format("{}:{}", revision, path)}), "git",
      GIT_SECS);
  if (!run || !run->success) return std::nullopt;
  const std::string_view text = core::trim_text_end(run->stdout);
  // A file of blank text gives the same answer as a missing one; callers can't tell them apart
  // here.
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::string cut_on_char(std::string text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut would
  // split a character, so it moves back to that character's first byte. "aé" is three bytes; with
  // a limit of 2 the cut falls inside "é" and moves to 1, leaving "a".
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// Reads NUL-ended records of the form "mode type id", a tab and the path. Records that don't fit
// are skipped and don't count towards the cap.
std::vector<TreeEntry> parse_tree_listing(std::string_view output, std::size_t cap) {
  std::vector<TreeEntry> entries;
  std::size_t start = 0;
  while (start < output.size() && entries.size() < cap) {
    auto end = output.find('\0', start);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view record = output.substr(start, end - start);
    start = end + 1;
    // The first tab ends the header, so a path that itself holds tabs stays whole.
    const auto tab = record.find('\t');
    if (tab == std::string_view::npos) continue;
    const auto words = core::ascii_words(record.substr(0, tab));
    // Submodules are listed with the type "commit" and have no file content here, so they are left
    // out.
    if (words.size() < 3 || words[1] != "blob") continue;
    entries.push_back(TreeEntry{core::lossy_utf8(record.substr(tab + 1)), std::string(words[2])});
  }
  return entries;
}

std::vector<TreeEntry> main_tree(const std::filesystem::path& folder, std::string_view commit) {
  // --full-tree lists from the root of the repository even when the folder lies below it, and -z
  // keeps git from quoting unusual paths.
  auto out = git_bytes(folder, {"ls-tree", "-r", "-z", "--full-tree", std::string(commit)}, TREE_OUTPUT_CAP);
  // A failed run looks like an empty tree to the caller.
  if (!out) return {};
  return parse_tree_listing(*out, TREE_CAP);
}

std::vector<DocMerge> recent_merges(const std::filesystem::path& folder, std::string_view commit,
                                    const std::vector<Note>& notes, std::vector<ArtPiece>& art) {
  std::vector<DocMerge> merges;
  // One run lists the merges and, for each, the files it changed on main
  // (against its first parent): a record is "\x1e" and the header fields,
  // a NUL, then the file names each ended by a NUL.
  auto log = git_bytes(folder, {"log", "--first-parent", "--merges", "-n", "30", "--diff-merges=first-parent",
                                "--no-renames", "--name-only", "-z", "--format=%x1e%H%x1f%P%x1f%ct%x1f%an%x1f%s",
                                std::string(commit)});
  if (!log) return merges;
  const std::string_view out = *log;
  // Output that doesn't open with the record mark isn't read at all, and the result stays empty.
  std::size_t at = out.starts_with('\x1e') ? 1 : std::string_view::npos;
  while (at != std::string_view::npos && at < out.size()) {
    // The mark counts only right after a NUL. The slice keeps that NUL as the end of its last
    // name, and the next record starts two bytes on. For "\x1eA\0f\0\x1eB\0" the mark is found at
    // 4, the record is "A\0f\0" and reading goes on at 6.
    const auto next = out.find("\0\x1e"sv, at);
    const std::string_view record = out.substr(at, next == std::string_view::npos ? std::string_view::npos : next + 1 - at);
    at = next == std::string_view::npos ? std::string_view::npos : next + 2;
    const auto header_end = record.find('\0');
    const std::string header = core::lossy_utf8(record.substr(0, header_end));
    std::string_view names = header_end == std::string_view::npos ? std::string_view() : record.substr(header_end + 1);
    // A line break left here would become part of the first file's name, which would then match no
    // path.
    if (names.starts_with('\n')) names.remove_prefix(1);
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    // Only four separators are split on. What follows is the subject, so one that contains the
    // separator stays whole.
    while (fields.size() < 4) {
      const auto sep = header.find('\x1f', start);
      if (sep == std::string::npos) break;
      fields.push_back(std::string_view(header).substr(start, sep - start));
      start = sep + 1;
    }
    if (fields.size() < 4) continue;
    fields.push_back(std::string_view(header).substr(start));
    const auto parents = core::ascii_words(fields[1]);

    std::vector<std::string> files;
    // The notes files are left out, so a merge that changed nothing else counts zero files and
    // touches no tab through them.
    if (!parents.empty())
      for (auto& f : split_nul(names))
        if (f != NOTES_MD_PATH && f != NOTES_JSON_PATH) files.push_back(std::move(f));
    std::vector<std::string> tabs;
    for (const auto& f : files)
      for (auto& t : tabs_of_path(f))
        if (std::find(tabs.begin(), tabs.end(), t) == tabs.end()) tabs.push_back(std::move(t));
    // Tabs were gathered in the order of the files; this puts them in the document's own tab
    // order.
    std::stable_sort(tabs.begin(), tabs.end(),
                     [](const std::string& a, const std::string& b) { return tab_index(a) < tab_index(b); });
    std::vector<std::string> applied;
    // The second parent is the tip of the branch that was merged in. A note belongs to this merge
    // when the tip recorded at its applying is that same commit.
    if (parents.size() >= 2)
      for (const auto& n : notes)
        if (n.applied && n.applied->tip == parents[1]) applied.push_back(n.id);
    const std::int64_t when = parse_when(fields[2]);
    const auto touched = [&](const std::optional<DocMedia>& m) {
      return m && std::find(files.begin(), files.end(), m->path) != files.end();
    };
    for (auto& piece : art) {
      // git lists the newest merge first, so the first one that touches a piece is its latest
      // change. A date already set is left alone by the older merges that follow.
      if (piece.changed_at != 0 || !(touched(piece.concept_art) || touched(piece.shot))) continue;
      piece.changed_at = when;
      piece.changed_by = std::string(fields[3]);
    }
    merges.push_back(DocMerge{std::string(fields[0]), when, std::string(fields[3]), std::string(fields[4]),
                              files.size(), std::move(tabs), std::move(applied)});
  }
  return merges;
}

namespace {

// The blobs of the paths at the revision exactly as git keeps them, in one
// git run: none for a path the revision does not hold as a file; an error
// when git fails or its answer does not hold every byte.
Result<std::map<std::string, std::optional<std::string>>> read_blobs_at(const std::filesystem::path& folder,
                                                                        std::string_view revision,
                                                                        const std::vector<std::string>& paths,
                                                                        std::size_t cap) {
  std::map<std::string, std::optional<std::string>> blobs;
  std::string input;
  for (const auto& p : paths) {
    // Every path gets an entry before git runs, so a path that isn't found reads as none.
    blobs[p] = std::nullopt;
    // A name with a line break cannot be asked for on the batch's lines.
    if (p.find('\n') == std::string::npos) input += fmt::format("{}:{}\n", revision, p);
  }
  auto command = core::untrusted_git_command(folder, {"cat-file", "--batch"});
  command.input = input;
  // One byte more than may be kept: an answer that fills it was cut.
  command.output_cap = cap + 1;
  auto run = core::run_command_bytes(command, "git", GIT_SECS);
  if (!run) return fail(run.error());
  if (!run->success) return fail(fmt::format("git cat-file: {}", core::trim_text(run->err)));
  // The cap covers the whole answer, with git's header lines and all bodies together, not each
  // file.
  if (run->out.size() > cap) return fail("it is larger than git's answer may be here");
  const std::string_view out = run->out;
  std::size_t at = 0;
  // git answers in the order asked, so this loop must walk the same list and skip the same names
  // as the loop that built the input. A path listed twice was asked twice and is read twice.
  for (const auto& p : paths) {
    if (p.find('\n') != std::string::npos) continue;
    const auto eol = out.find('\n', at);
    if (eol == std::string_view::npos) return fail("git's answer ended early");
    const auto words = core::ascii_words(out.substr(at, eol - at));
    at = eol + 1;
    // A found object is "{id} {type} {size}" and a body; anything else
    // ("{name} missing", where the name may hold spaces) has no body.
    std::uint64_t size = 0;
    // Counting words isn't enough: "main:a b missing" also has three, but "main:a" is no object
    // id. Such a line has no body, so reading goes on at the next line.
    if (words.size() != 3 || !is_object_id(words[0])) continue;
    const auto [end, ec] = std::from_chars(words[2].data(), words[2].data() + words[2].size(), size);
    if (ec != std::errc() || end != words[2].data() + words[2].size()) return fail("git's answer doesn't read");
    if (at + size > out.size()) return fail("git's answer ended early");
    const std::string_view body = out.substr(at, size);
    // git ends each body with a line break of its own. For a size of 5 the position moves by 6,
    // onto the next header.
    at += size + 1;
    // A path that names a folder is answered with a tree. Its body has to be stepped over all the
    // same, but its entry stays none.
    if (words[1] == "blob") blobs[p] = std::string(body);
  }
  return blobs;
}

}  // namespace

std::map<std::string, std::optional<std::string>> read_at_commit(const std::filesystem::path& folder,
                                                                 std::string_view commit,
                                                                 const std::vector<std::string>& paths) {
  // A text is cut after it is read, so the batch keeps as much as the tree listing may.
  auto blobs = read_blobs_at(folder, commit, paths, TREE_OUTPUT_CAP);
  std::map<std::string, std::optional<std::string>> texts;
  // Each path has an entry even when the batch fails, and one failure leaves all of them none.
  for (const auto& p : paths) texts[p] = std::nullopt;
  if (!blobs) return texts;
  for (auto& [p, blob] : *blobs) {
    if (!blob) continue;
    // The text is made valid UTF-8 and trimmed at its end, so it may differ from the stored bytes;
    // a blank file counts as none. read_whole_at returns the bytes unchanged.
    const std::string text = core::lossy_utf8(*blob);
    const std::string_view trimmed = core::trim_text_end(text);
    if (!trimmed.empty()) texts[p] = std::string(trimmed);
  }
  return texts;
}

Result<std::optional<std::string>> read_whole_at(const std::filesystem::path& folder, std::string_view revision,
                                                 std::string_view path) {
  // Keeps apart what read_at_commit folds together: an error when the content can't be had in
  // full, none when the revision has no such file, and otherwise the exact bytes, which may be
  // empty.
  const std::string name(path);
  auto blobs = read_blobs_at(folder, revision, {name}, core::kReadCap);
  if (!blobs) return fail(fmt::format("{} at {} can't be read whole: {}", name, revision, blobs.error()));
  return std::move((*blobs)[name]);
}

DesignDoc design_doc(const std::filesystem::path& dir, const core::json::Json& state_json) {
  DesignDoc doc;
  doc.state = state_json;
  DocState state;
  if (auto read = core::json::read_value<DocState>(state_json)) state = std::move(*read);
  // Worked out before the early returns, so it is set even when the hub's commit can't be found.
  // It needs a section branch with commits ahead and no changed files.
  doc.can_merge = state.shared && state.branch.starts_with("section/") && state.ahead != 0 && state.changed_count == 0;
  if (!state.shared) return doc;

  // Reads the local copy of the hub's branch and fetches nothing, so the document is as fresh as
  // the last fetch. "^{commit}" makes git answer with a commit id or fail.
  const auto commit_out =
      git_bytes(dir, {"rev-parse", "--verify", "--quiet", fmt::format("refs/remotes/tamlix-hub/{}^{{commit}}", state.main)});
  const std::string commit = commit_out ? std::string(core::trim_text(*commit_out)) : std::string();
  // ready stays unset here, and only the state and can_merge are filled in.
  if (commit.empty()) return doc;
  doc.ready = true;

  const auto listing = main_tree(dir, commit);
  const auto readme_path = choose_readme(listing);
  const auto picked = choose_design_doc(listing);
  // Every file the doc reads at the commit, in one git run.
  std::vector<std::string> wanted = {std::string(NOTES_JSON_PATH), ".tamlix/doc/art.json", ".tamlix/doc/parts.json"};
  for (const auto& info : DOC_TABS) wanted.push_back(fmt::format("{}/{}.md", DOC_DIR, info.id));
  if (readme_path) wanted.push_back(*readme_path);
  // Only a Markdown design document is read as text; one in another format is merely linked. It
  // may be the same file as the README, which the batch allows.
  if (picked && file_ext(*picked) == "md") wanted.push_back(*picked);
  const auto texts = read_at_commit(dir, commit, wanted);
  const auto raw = [&](const std::string& path) { return texts.count(path) ? texts.at(path) : std::nullopt; };
  const auto doc_text = [&](const std::string& path) {
    // The cut is made on a copy, so raw still gives the whole text.
    auto t = raw(path);
    return t ? cut_on_char(std::move(*t), DOC_TEXT_BYTES) : std::string();
  };

  // The notes whole: a file cut short reads as none at all.
  std::vector<Note> notes;
  if (const auto notes_text = raw(std::string(NOTES_JSON_PATH)))
    if (auto read = read_notes_text(*notes_text)) notes = std::move(read->notes);
  // The index has to be built first, because the next call writes dates and names into its pieces.
  doc.art = build_art_index(listing, raw(".tamlix/doc/art.json"));
  doc.merges = recent_merges(dir, commit, notes, doc.art);
  for (auto& piece : doc.art) {
    // A piece needs fixing while a note of the art tab names it and hasn't been applied. The tag
    // is added once, however many such notes there are.
    const bool pending = std::any_of(notes.begin(), notes.end(), [&](const Note& n) {
      return n.tab == "art" && !n.applied && n.art == piece.name;
    });
    if (pending && std::find(piece.tags.begin(), piece.tags.end(), "needs-fix") == piece.tags.end())
      piece.tags.emplace_back("needs-fix");
  }

  const std::string readme = readme_path ? doc_text(*readme_path) : std::string();
  const std::string home = doc_text(".tamlix/doc/home.md");
  std::string design_text;
  if (picked) {
    if (file_ext(*picked) == "md") design_text = doc_text(*picked);
    DesignDocLink link{*picked, {}};
    bool hidden = false;
    // Looks at the first character of each part of the path: in "docs/.x/plan.md" the part
    // starting at 5 begins with a dot, so the file counts as hidden and gets no local path.
    for (std::size_t start = 0; start <= picked->size();) {
      const auto slash = picked->find('/', start);
      if (picked->compare(start, 1, ".") == 0) hidden = true;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    const auto joined = dir / *picked;
    std::error_code ec;
    // The document was picked from the hub's commit, so the working folder may not have it; the
    // local path is given only when a regular file is there. The error code form keeps a failed
    // look-up from throwing.
    if (!hidden && std::filesystem::is_regular_file(joined, ec)) link.local = core::lossy_utf8(joined.string());
    doc.design_doc = std::move(link);
  }
  doc.title = title_of(home, readme, design_text, listing, state);
  if (!core::trim_text(home).empty()) doc.read_from.emplace_back(".tamlix/doc/home.md");
  if (readme_path) doc.read_from.push_back(*readme_path);

  const OwnersMap owners = read_owners(raw(".tamlix/doc/parts.json"));
  for (const auto& info : DOC_TABS) {
    DocTab tab;
    tab.id = info.id;
    tab.name = info.label;
    tab.md_path = fmt::format("{}/{}.md", DOC_DIR, info.id);
    tab.md = info.id == "home" ? home : doc_text(tab.md_path);
    if (info.id == "home") {
      if (!core::trim_text(tab.md).empty()) {
        // Finds the first line that isn't blank and removes it when it is a heading equal to the
        // title. With the title "My Game", a home text of "# My Game", a blank line and "Text"
        // becomes "Text".
        for (std::size_t start = 0; start < tab.md.size();) {
          auto end = tab.md.find('\n', start);
          if (end == std::string::npos) end = tab.md.size();
          const std::string_view line = core::trim_text(std::string_view(tab.md).substr(start, end - start));
          if (line.empty()) {
            start = end + 1;
            continue;
          }
          if (line.starts_with("# ") &&
              equal_ascii_nocase(core::trim_text(line.substr(2)), core::trim_text(doc.title))) {
            std::string_view rest = end < tab.md.size() ? std::string_view(tab.md).substr(end + 1) : std::string_view();
            rest = core::drop_leading(rest, "\r\n");
            tab.md = std::string(rest);
          }
          // Only that first line is looked at; a matching heading further down stays.
          break;
        }
      } else {
        // Without a home text the opening of the README stands in, and then that of the design
        // document.
        tab.md = readme_lede(readme);
        if (tab.md.empty()) tab.md = readme_lede(design_text);
      }
      doc.tabs.push_back(std::move(tab));
      // The home tab ends here, without sections, holders or owners.
      continue;
    }
    for (const auto& section : state.sections) {
      for (const auto& raw : section.paths) {
        // tabs_of_path judges files, while a section names folders, so a made-up file is put
        // inside: "Audio/" becomes "Audio/x".
        const std::string probe = std::string(core::drop_trailing(raw, "/")) + "/x";
        const auto fed = tabs_of_path(probe);
        if (std::find(fed.begin(), fed.end(), info.id) == fed.end()) continue;
        tab.sections.push_back(section.name);
        if (section.holder) {
          // A holder without a name is shown by email. One who holds several sections of a tab is
          // listed once.
          std::string who = section.holder->name.empty() ? section.holder->email : section.holder->name;
          if (std::find(tab.holders.begin(), tab.holders.end(), who) == tab.holders.end())
            tab.holders.push_back(std::move(who));
        }
        // One matching path is enough; going on would list the section again for each further
        // match.
        break;
      }
    }
    if (const auto it = owners.find(std::string(info.id)); it != owners.end()) tab.owners = it->second;
    doc.tabs.push_back(std::move(tab));
  }
  fill_found(listing, doc.tabs);
  // Turned round only now, so the last note of the file comes first, while the merges above saw
  // the notes in file order.
  std::reverse(notes.begin(), notes.end());
  doc.notes = std::move(notes);
  return doc;
}

}  // namespace tamlix::design_docs
