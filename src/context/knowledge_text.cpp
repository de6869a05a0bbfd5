/*
 * Keeps plain-text copies of the PDF and Office documents below a root folder, one section per
 * page, slide or sheet. text_copy_folder walks the folder and compares each document's size and
 * time with the stamp in its copy. For a stale copy it starts a reader process under a time and
 * memory limit. That process runs extract_text_main, which picks the PDF module or the ZIP and XML
 * readers and answers in JSON with either pages or an error. The parent then writes the copy, and
 * finally sweeps out copies that no found document accounts for.
 */
#include "context/knowledge_text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include <fmt/format.h>
#include <glib.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "context/pdf_module.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/script_run.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::context {
namespace fs = std::filesystem;
namespace {

// The end record is 22 bytes plus a comment of up to 65,535, so it must start within the last
// 65,557 bytes of the file.
constexpr std::size_t kZipEndRecord = 22;
constexpr std::size_t kZipEndSearch = 65'557;
constexpr std::size_t kZipMostEntries = 20'000;
// Bounds the size an entry declares for itself, and with it the buffer inflate_raw allocates up
// front.
constexpr std::uint32_t kLargestPart = 64u * 1024 * 1024;
// Longest distance from '&' to ';' that still counts as an entity. The longest plain character
// reference, "&#x10FFFF;", needs 9.
constexpr std::size_t kEntityReach = 10;

// The starting folder has depth 0, so documents up to twelve folders below it are found.
constexpr int kDeepestFolder = 12;
constexpr std::size_t kMostDocuments = 2000;
// This is 200 MiB. The failure text in text_copy_folder spells that number out, so the two must
// change together.
constexpr std::uint64_t kLargestDocument = 209'715'200;
constexpr std::size_t kCopyTextLimit = 16'777'216;
constexpr std::size_t kCopyHeadRead = 4096;
// compose_copy writes this and copy_is_current looks for it, so changing it makes every existing
// copy stale and has it extracted again.
constexpr std::string_view kCopyHeader = "# Tamlix text copy of ";
// The child's answer may be far larger than one copy keeps; past this it is a breakdown.
constexpr std::size_t kChildAnswerCap = 128u * 1024 * 1024;

// ---- Small text helpers ----

std::string_view trim_end(std::string_view text) { return core::trim_text_end(text); }

bool is_blank(std::string_view text) { return core::trim_text(text).empty(); }

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// ---- ZIP ----

std::uint16_t le16(std::string_view b, std::size_t at) {
  // The bytes pass through unsigned char so that values from 0x80 up are not sign-extended. The
  // caller must have checked that at + 1 lies inside `b`.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// Low half first: the bytes 50 4b 01 02 give 0x4b50 and 0x0201, together 0x02014b50. The caller
// checks that four bytes are there.
std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(le16(b, at)) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}

// Raw deflate that refuses to produce more than `limit` bytes.
std::optional<std::string> inflate_raw(std::string_view data, std::uint32_t limit) {
  z_stream zs{};
  // Negative window bits tell zlib to expect bare deflate data without its own header and
  // checksum, which is how ZIP stores it.
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return std::nullopt;
  // The one spare byte tells an entry that exactly fills its limit from one that runs past it.
  std::string out(static_cast<std::size_t>(limit) + 1, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // One call is enough because the whole input and all the output room are present. Truncated or
  // oversized data ends with something other than Z_STREAM_END and is refused.
  const int rc = inflate(&zs, Z_FINISH);
  const std::size_t produced = zs.total_out;
  inflateEnd(&zs);
  if (rc != Z_STREAM_END || produced > limit) return std::nullopt;
  out.resize(produced);
  return out;
}

// Decimal digits only (no sign, no space) that fit in T.
template <typename T>
std::optional<T> whole_decimal(std::string_view digits) {
  // all_of is true for an empty text, so emptiness needs a test of its own.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  T n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Overflow is refused rather than wrapped: "4294967296" gives nothing for a 32-bit T.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// Unsigned 32-bit decimal between a prefix and ".xml".
std::optional<std::uint32_t> numbered_name(std::string_view name, std::string_view prefix) {
  // With the prefix "ppt/slides/slide", "ppt/slides/slide12.xml" gives 12, while
  // "ppt/slides/slide.xml" has no digits and gives nothing. The subtraction cannot wrap because
  // the prefixes in use contain no dot and so cannot overlap ".xml".
  if (!name.starts_with(prefix) || !name.ends_with(".xml")) return std::nullopt;
  return whole_decimal<std::uint32_t>(name.substr(prefix.size(), name.size() - prefix.size() - 4));
}

std::vector<std::pair<std::uint32_t, std::string>> numbered_entries(const std::vector<ZipEntry>& directory,
                                                                     std::string_view prefix) {
  // Entries come out in directory order, which need not be numeric, so the page readers sort them.
  std::vector<std::pair<std::uint32_t, std::string>> out;
  for (const ZipEntry& e : directory)
    if (auto n = numbered_name(e.name, prefix)) out.emplace_back(*n, e.name);
  return out;
}

// ---- The Office readers ----

void append_entity_free(std::string& out, std::string_view raw) { out += xml_entities(raw); }

// Gathers text into `paragraph` and moves it to the last page at each paragraph end or page break.
// A break in the middle of a paragraph therefore leaves the first half on the old page and the
// rest on the new one.
Result<PageTexts> word_pages(std::string_view bytes, const std::vector<ZipEntry>& directory) {
  auto xml = zip_entry_text(bytes, directory, "word/document.xml");
  if (!xml) return fail("not a Word document (no word/document.xml)");
  std::vector<std::string> pages(1);
  std::string paragraph;
  auto page_break = [&] {
    flush_paragraph(pages, paragraph);
    pages.emplace_back();
  };
  std::string_view rest = *xml;
  while (auto token = next_xml_token(rest)) {
    switch (token->type) {
      case XmlToken::Type::start:
        if (token->name == "w:br") {
          if (token->attributes.find("w:type=\"page\"") != std::string_view::npos) page_break();
          else paragraph += '\n';
        } else if (token->name == "w:cr") {
          paragraph += '\n';
        } else if (token->name == "w:tab") {
          paragraph += '\t';
        } else if (token->name == "w:lastRenderedPageBreak") {
          // Word leaves this mark where a page ended when it last laid the document out. Pages
          // that merely filled up are told apart by it, since they have no explicit break.
          page_break();
        }
        break;
      case XmlToken::Type::end:
        if (token->name == "w:p") flush_paragraph(pages, paragraph);
        else if (token->name == "w:tc") paragraph += " | ";
        break;
      case XmlToken::Type::text:
        append_entity_free(paragraph, token->text);
        break;
    }
  }
  flush_paragraph(pages, paragraph);
  std::vector<std::string> tidy;
  for (auto& page : pages) {
    // A run of blank pages shrinks to one, and the loops below drop blank pages at either end:
    // "A", "", "", "B", "" becomes "A", "", "B". One page remains even when the whole document is
    // blank.
    if (!tidy.empty() && is_blank(tidy.back()) && is_blank(page)) continue;
    tidy.push_back(std::move(page));
  }
  while (tidy.size() > 1 && is_blank(tidy.back())) tidy.pop_back();
  while (tidy.size() > 1 && is_blank(tidy.front())) tidy.erase(tidy.begin());
  return tidy;
}

Result<PageTexts> powerpoint_pages(std::string_view bytes, const std::vector<ZipEntry>& directory) {
  auto slides = slide_entries(directory);
  if (slides.empty()) return fail("not a PowerPoint deck (no slides)");
  // The pair compares by number first, so slide 2 comes before slide 10, which sorting by name
  // would reverse.
  std::sort(slides.begin(), slides.end());
  PageTexts out;
  for (const auto& [number, name] : slides) {
    // A slide that cannot be read still adds an empty text, so the slides after it keep their
    // positions.
    std::string text = slide_xml_text(zip_entry_text(bytes, directory, name).value_or(""));
    if (auto notes = zip_entry_text(bytes, directory, fmt::format("ppt/notesSlides/notesSlide{}.xml", number))) {
      const std::string said = slide_xml_text(*notes);
      // A notes part without any words adds no "Notes:" heading.
      if (!is_blank(said)) text += "\nNotes:\n" + said;
    }
    out.push_back(std::move(text));
  }
  return out;
}

// First loads the table of shared strings, then turns each sheet into lines with the values of a
// row joined by " | ". A cell without a value adds nothing, so a row of A, an empty cell and C
// reads "A | C".
Result<PageTexts> excel_pages(std::string_view bytes, const std::vector<ZipEntry>& directory) {
  std::vector<std::string> shared;
  if (auto xml = zip_entry_text(bytes, directory, "xl/sharedStrings.xml")) {
    std::string current;
    std::string_view rest = *xml;
    while (auto token = next_xml_token(rest)) {
      // Text runs are gathered until the closing "si", so a string formatted in several pieces
      // still fills one place and the cells' indexes stay right.
      if (token->type == XmlToken::Type::text) append_entity_free(current, token->text);
      else if (token->type == XmlToken::Type::end && token->name == "si") shared.push_back(std::exchange(current, {}));
    }
  }
  auto sheets = sheet_entries(directory);
  // A missing shared string table is accepted, since a workbook may hold numbers alone, but one
  // without sheets is not.
  if (sheets.empty()) return fail("not an Excel workbook (no sheets)");
  std::sort(sheets.begin(), sheets.end());
  PageTexts out;
  for (const auto& [number, name] : sheets) {
    std::string text;
    const std::string xml = zip_entry_text(bytes, directory, name).value_or("");
    std::string_view rest = xml;
    std::vector<std::string> row;
    bool in_value = false;
    bool shared_cell = false;
    while (auto token = next_xml_token(rest)) {
      if (token->type == XmlToken::Type::start) {
        // Decided anew at each cell: for <c t="s"><v>3</v></c> the 3 is an index and the row
        // receives shared[3], while without t="s" the 3 itself is the value.
        if (token->name == "c") shared_cell = token->attributes.find("t=\"s\"") != std::string_view::npos;
        else if (token->name == "v" || token->name == "t") in_value = true;
      } else if (token->type == XmlToken::Type::end) {
        if (token->name == "v" || token->name == "t") {
          in_value = false;
        } else if (token->name == "row") {
          if (!row.empty()) text += fmt::format("{}\n", fmt::join(row, " | "));
          row.clear();
        }
      } else if (in_value) {
        std::string value = xml_entities(token->text);
        if (shared_cell) {
          // An index that is no number or lies beyond the table leaves the raw value in the row.
          const auto index = whole_decimal<std::size_t>(core::trim_text(value));
          if (index && *index < shared.size()) value = shared[*index];
        }
        row.push_back(std::move(value));
      }
    }
    out.push_back(std::move(text));
  }
  return out;
}

// The PDF reader lives in a module of its own: only the extraction child
// pays for loading poppler and what it needs.
Result<PageTexts> pdf_page_texts(std::string_view bytes) {
  // The module is looked up once per process, and a failed lookup is remembered as well.
  static const Result<void*> entry = core::own_module_entry(kPdfModule);
  if (!entry) return fail(entry.error());
  PdfPages read;
  // The entry is an untyped pointer, so PdfPagesEntry must match the signature the module really
  // exports; the compiler cannot check it here.
  reinterpret_cast<PdfPagesEntry>(*entry)(bytes.data(), bytes.size(), &read);
  switch (read.outcome) {
    case PdfPages::Outcome::read: break;
    case PdfPages::Outcome::unreadable:
      // The reader's message may hold bytes that are not UTF-8, so it is repaired before it goes
      // into an error.
      return fail(fmt::format("not a PDF it could read ({})", read.reader_said.empty() ? "it could not be opened"
                                                                                     : core::lossy_utf8(read.reader_said)));
    case PdfPages::Outcome::locked: return fail("not a PDF it could read (it is locked with a password)");
    case PdfPages::Outcome::broke: return fail("the PDF reader gave up on it");
  }
  PageTexts out;
  for (const std::string& page : read.pages) out.push_back(core::lossy_utf8(page));
  return out;
}

std::string_view gave_up(DocumentKind kind) {
  return kind == DocumentKind::pdf ? "the PDF reader gave up on it" : "the Office reader gave up on it";
}

// The whole file, never through a link: the document was a plain file when
// it was found, and whatever took its place since is not read. The error is
// the system's own text.
Result<std::string> read_whole(const fs::path& path) {
  // The inner function gives TAMLIX_TRY something to return from, so an error of either step
  // passes through system_reason below.
  auto read = [&]() -> Result<std::string> {
    const core::sys::Fd fd = TAMLIX_TRY(core::sys::open(path, {.flags = O_RDONLY | O_NOFOLLOW}));
    return core::sys::read_all(fd, SIZE_MAX, path);
  }();
  if (!read) return fail(std::string(core::sys::system_reason(read.error())));
  return read;
}

// The child holds itself to the memory limit. The address sanitizer reserves
// terabytes of address space at start, so there its allocator limit, set by
// the parent, stands in.
void limit_own_memory([[maybe_unused]] std::uint64_t bytes) {
  // A child that breaks down leaves no core file behind.
  const struct rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
#if !defined(__SANITIZE_ADDRESS__)
  // Soft and hard limit are set alike, so the process cannot simply raise the cap again. An
  // allocation beyond it throws, which extract_text_main turns into exit code 3.
  const struct rlimit cap{bytes, bytes};
  ::setrlimit(RLIMIT_AS, &cap);
#endif
}

// Starts the reader and turns whatever comes back into pages or one plain sentence. An error named
// by the child is passed on as it stands. A failed exit, broken JSON or an answer of the wrong
// shape becomes the general "gave up" text for the kind.
Result<PageTexts> run_reader(const TextReader& reader, std::vector<std::string> args, std::optional<std::string> input,
                             DocumentKind kind) {
  core::Command cmd;
  cmd.program = reader.program.string();
  cmd.args = std::move(args);
  // The limit must come last: the child expects it right after the document argument.
  cmd.args.push_back(std::to_string(reader.memory_limit_bytes));
  cmd.input = std::move(input);
  cmd.output_cap = kChildAnswerCap;
  cmd.kill_group_on_exit = true;
#if defined(__SANITIZE_ADDRESS__)
  // A leak report at the child's exit would read as a breakdown.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The limit is handed over in whole MiB and is at least 1, so 536,870,912 bytes become 512.
  // Options already set in the environment are kept in front.
  cmd.env_set.emplace_back(
      "ASAN_OPTIONS", fmt::format("{}{}detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb={}",
                                  asan ? asan : "", asan && *asan ? ":" : "",
                                  std::max<std::uint64_t>(1, reader.memory_limit_bytes >> 20)));
#endif
  const auto started = std::chrono::steady_clock::now();
  auto ran = core::run_command_bytes(cmd, "the document reader", reader.time_limit_secs);
  if (!ran) {
    // A failed run does not say here whether time ran out, so the elapsed time decides which
    // message is given.
    if (std::chrono::steady_clock::now() - started >= std::chrono::seconds(reader.time_limit_secs))
      return fail(fmt::format("took over {}s to read", reader.time_limit_secs));
    return fail(ran.error());
  }
  if (!ran->success) return fail(std::string(gave_up(kind)));
  // Output that cannot be parsed becomes a null value, which the object test right after it
  // refuses.
  auto answer = core::json::parse_text(ran->out).value_or(core::json::Json());
  if (!answer.is_object()) return fail(std::string(gave_up(kind)));
  if (auto error = answer.find("error"); error != answer.end() && error->is_string())
    return fail(error->get<std::string>());
  auto pages = answer.find("pages");
  if (pages == answer.end() || !pages->is_array()) return fail(std::string(gave_up(kind)));
  PageTexts out;
  for (const auto& page : *pages) {
    // One bad page voids the whole answer, because dropping it would shift the numbers of the
    // pages after it.
    if (!page.is_string()) return fail(std::string(gave_up(kind)));
    out.push_back(page.get<std::string>());
  }
  return out;
}

// ---- Copies ----

std::string clean_page(std::string_view text) {
  // Trims line ends, folds runs of blank lines into one and drops blank lines at both ends: "\n\nA
  // \n\n\nB\n" becomes "A\n\nB".
  std::vector<std::string_view> lines;
  bool last_blank = false;
  std::size_t at = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = trim_end(line);
    if (!(line.empty() && last_blank)) lines.push_back(line);
    last_blank = line.empty();
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  std::string out = fmt::format("{}", fmt::join(lines, "\n"));
  // Only newlines are cut here, so the indentation of the first line survives.
  const std::size_t first = out.find_first_not_of('\n');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('\n') - first + 1);
}

// Identifies a state of the document by size and modification time in nanoseconds. A size of 1234
// and a time of 5 s and 7 ns give "# size:1234 mtime:5000000007 v1". The whole line is compared as
// text, so any change to this format makes earlier copies stale.
std::string stamp_line(const struct stat& st) {
  // Times before 1970 count as 0, since a negative value would wrap in the unsigned number.
  const std::uint64_t mtime =
      st.st_mtim.tv_sec < 0 ? 0
                            : static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u +
                                  static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
  return fmt::format("# size:{} mtime:{} v1", static_cast<std::uint64_t>(st.st_size), mtime);
}

// The header must be the first line and the stamp the second, because copy_is_current reads them
// by position. Three pages of report.pdf open with "# Tamlix text copy of report.pdf (3 pages)."
std::string compose_copy(const std::string& name, DocumentKind kind, const std::string& stamp, const PageTexts& pages) {
  const std::string_view unit = unit_word(kind);
  std::string text = fmt::format("{}{} ({} {}{}). Cite {} and the {}, not this copy.\n{}\n", kCopyHeader, name,
                                 pages.size(), unit, pages.size() == 1 ? "" : "s", name, unit, stamp);
  // This also holds for a document with no pages at all, which then gets the same remark.
  if (std::all_of(pages.begin(), pages.end(), [](const std::string& p) { return is_blank(p); }))
    text += fmt::format("# No text could be read from it (a scanned {}?). Read {} itself to see it.\n",
                        kind == DocumentKind::pdf ? "PDF" : "document", name);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::string section = fmt::format("\n--- {} {} ---\n{}\n", unit, i + 1, clean_page(pages[i]));
    // The limit is tested for a whole section, so no page is cut in the middle. The first one that
    // does not fit ends the copy, and the closing remark names it.
    if (text.size() + section.size() > kCopyTextLimit) {
      text += fmt::format("\n# The rest of {} (from {} {}) is past the text limit.\n", name, unit, i + 1);
      break;
    }
    text += section;
  }
  return text;
}

// Whether the copy's header and stamp say it was made from this very document.
bool copy_is_current(const fs::path& root, const fs::path& copy_rel, const std::string& stamp) {
  auto fd = core::sys::open_beneath(root, copy_rel, {.flags = O_RDONLY | O_NOFOLLOW});
  if (!fd) return false;
  auto head = core::sys::read_all(*fd, kCopyHeadRead, root / copy_rel);
  if (!head) return false;
  const std::string text = core::lossy_utf8(*head);
  std::string_view rest = text;
  auto next_line = [&rest] {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  };
  const std::string_view first = next_line();
  const std::string_view second = next_line();
  // The first line needs just the fixed opening, while the stamp has to match to the last
  // character. An unreadable or missing copy has already returned false, which leads to a fresh
  // extraction.
  return first.size() >= 22 && first.starts_with(kCopyHeader) && second == stamp;
}

// Writes a file below `root` through a temporary sibling: every folder on the
// way is a real folder inside `root`, and nothing is written through a link.
Result<void> write_below(const fs::path& root, const fs::path& rel, std::string_view text) {
  // Prepares the folders, writes the full text under a temporary name and then renames it. Someone
  // reading the target meanwhile sees the old text or the new one, never half of it.
  TAMLIX_TRY(core::sys::make_dirs_beneath(root, rel.parent_path(), 0755));
  auto dir = TAMLIX_TRY(core::sys::open_beneath(root, rel.parent_path(), {.flags = O_RDONLY | O_DIRECTORY}));
  const std::string name = rel.filename().string();
  // The random part keeps two writers apart. The temporary file sits in the target's own folder
  // because a rename cannot cross file systems.
  const std::string temp = fmt::format(".{}.{}.part", name, TAMLIX_TRY(core::random_hex(8)));
  const fs::path shown = root / rel;
  auto fd = TAMLIX_TRY(core::sys::open_at(dir, shown.parent_path(), temp,
                                          {.flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, .mode = 0644}));
  auto wrote = core::sys::write_all(fd, text, shown);
  // Closing comes before the rename so that a write error reported only at close still stops the
  // old file from being replaced.
  if (wrote) wrote = fd.close(shown);
  if (wrote) wrote = core::sys::rename_at(dir, shown.parent_path(), temp, name);
  // After a failure at any of these steps the temporary file goes and the earlier target stays.
  if (!wrote) (void)core::sys::remove_at(dir, shown.parent_path(), temp);
  return wrote;
}

// Failures are ignored, since having no copy to remove is an ordinary case.
void remove_below(const fs::path& root, const fs::path& rel) {
  auto dir = core::sys::open_beneath(root, rel.parent_path(), {.flags = O_RDONLY | O_DIRECTORY});
  if (dir) (void)core::sys::remove_at(*dir, root / rel.parent_path(), rel.filename().string());
}

// Empties the open folder of what `keep` does not name; true when it is empty afterwards.
bool sweep_folder(const core::sys::Fd& dir, const std::string& rel, const std::set<std::string>& keep) {
  // A folder that cannot be listed counts as not empty, so its parent is not removed either.
  auto names = core::sys::list_dir(dir, rel);
  if (!names) return false;
  bool empty = true;
  for (const std::string& name : *names) {
    // Built from the copy folder's name downwards with "/", the same spelling text_copy_folder
    // puts into `keep`. A different spelling would delete current copies.
    const std::string path = rel + "/" + name;
    auto st = core::sys::stat_at(dir, rel, name);
    if (!st) {
      empty = false;
      continue;
    }
    if (S_ISDIR(st->st_mode)) {
      // Opened without following links, so the sweep stays within the copy folder even if the
      // entry was swapped after the look at it.
      auto sub = core::sys::open_at(dir, rel, name, {.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW});
      if (sub) {
        const bool now_empty = sweep_folder(*sub, path, keep);
        *sub = core::sys::Fd();
        // A folder goes once its contents are gone. If removing it fails, it counts as content
        // that is still there.
        if (now_empty && core::sys::remove_dir_at(dir, rel, name)) continue;
      }
      empty = false;
    } else if (keep.contains(path) || !core::sys::remove_at(dir, rel, name)) {
      empty = false;
    }
  }
  return empty;
}

bool is_real_folder(const fs::path& path) {
  auto st = core::sys::stat(path, false);
  return st && S_ISDIR(st->st_mode);
}

// Adds "/.tamlix-text/" to the repository's own exclude list once.
void exclude_from_git(const fs::path& root) {
  // Nothing is written without a real .git folder. A .git that is a plain file, as in a linked
  // worktree, ends here as well.
  if (!is_real_folder(root / ".git/info") && !is_real_folder(root / ".git")) return;
  const fs::path rel = ".git/info/exclude";
  const std::string entry = fmt::format("/{}/", kTextCopyFolder);
  (void)core::sys::make_dirs_beneath(root, rel.parent_path(), 0755);
  std::string old;
  // A missing exclude file is no error: the descriptor is then empty, `old` stays empty and the
  // file is created with the one entry.
  auto fd = core::sys::open_beneath(root, rel, {.flags = O_RDONLY, .missing_ok = true});
  if (!fd) return;
  if (*fd) {
    // An exclude file that cannot be read whole is left alone rather than replaced.
    auto read = core::sys::read_all(*fd, kCopyTextLimit, root / rel);
    if (!read) return;
    old = std::move(*read);
  }
  // An entry that is already there, compared as a whole trimmed line, ends the work. Otherwise it
  // is appended after the existing text, with a newline first if the last line lacks one.
  std::string_view rest = old;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    if (core::trim_text(rest.substr(0, nl)) == entry) return;
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  (void)write_below(root, rel, fmt::format("{}{}{}\n", old, !old.empty() && !old.ends_with('\n') ? "\n" : "", entry));
}

}  // namespace

// ---- Kinds and readers ----

std::optional<DocumentKind> document_kind(const fs::path& path) {
  // Goes by the name alone and ignores case, so "Report.PDF" is a PDF. A file called just ".pdf"
  // has no extension in this sense and gives nothing.
  const std::string ext = path.extension().string();
  if (ext.size() < 2) return std::nullopt;
  const std::string lower = core::ascii_lower(std::string_view(ext).substr(1));
  if (lower == "pdf") return DocumentKind::pdf;
  if (lower == "docx") return DocumentKind::word;
  if (lower == "pptx") return DocumentKind::powerpoint;
  if (lower == "xlsx") return DocumentKind::excel;
  return std::nullopt;
}

// The word appears in the copy's header and in its section marks, such as "--- slide 3 ---".
std::string_view unit_word(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::powerpoint: return "slide";
    case DocumentKind::excel: return "sheet";
    default: return "page";
  }
}

// Points at the running program itself, which serves as its own reader. If the link cannot be
// read, the program path stays empty.
TextReader own_text_reader() {
  std::error_code ec;
  return {.program = fs::read_symlink("/proc/self/exe", ec)};
}

// Hands over the path and not the contents: the child opens the document itself, under its own
// memory limit.
Result<PageTexts> office_text(const fs::path& path, DocumentKind kind, const TextReader& reader) {
  return run_reader(reader, {"--extract-text", path.string()}, std::nullopt, kind);
}

// Sends the bytes through standard input. No file name goes along to tell the kind, so they are
// read as a PDF.
Result<PageTexts> timed_text_read(std::string bytes, const TextReader& reader) {
  return run_reader(reader, {"--extract-text", "-"}, std::move(bytes), DocumentKind::pdf);
}

// Reads within the calling process and sets no limit of its own. The time and memory limits come
// from going through office_text or timed_text_read.
Result<PageTexts> document_page_texts(std::string_view bytes, DocumentKind kind) {
  if (kind == DocumentKind::pdf) return pdf_page_texts(bytes);
  auto directory = TAMLIX_TRY(zip_directory(bytes));
  if (kind == DocumentKind::word) return word_pages(bytes, directory);
  if (kind == DocumentKind::powerpoint) return powerpoint_pages(bytes, directory);
  return excel_pages(bytes, directory);
}

// Runs in the child. Exit code 0 means an answer was written, even if that answer is an error
// about the document. Code 2 is wrong usage, 1 an answer that could not be written in full, and 3
// an exception.
int extract_text_main(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    std::fputs("usage: tamlix --extract-text <document or -> [memory limit in bytes]\n", stderr);
    return 2;
  }
  // The cap is set before the first byte of the document is read. A missing, unreadable or zero
  // value leaves the process without one.
  if (args.size() >= 3) {
    std::uint64_t cap = 0;
    const std::string& given = args[2];
    if (std::from_chars(given.data(), given.data() + given.size(), cap).ec == std::errc() && cap > 0)
      limit_own_memory(cap);
  }
  Result<PageTexts> pages = fail("");
  try {
    if (args[1] == "-") {
      std::string bytes;
      char buf[1 << 16];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) bytes.append(buf, n);
      pages = pdf_page_texts(bytes);
    } else if (auto kind = document_kind(args[1]); !kind) {
      pages = fail("not a PDF or Office document");
    } else if (auto bytes = read_whole(args[1]); !bytes) {
      pages = fail(bytes.error());
    } else {
      pages = document_page_texts(*bytes, *kind);
    }
    nlohmann::json answer;
    if (pages) answer["pages"] = *pages;
    else answer["error"] = pages.error();
    // Invalid UTF-8, for instance in an error text, is replaced; by default the library would
    // throw instead.
    const std::string out = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A short write must not end in code 0, or the parent would take a cut answer for a finished
    // one.
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) return 1;
    return 0;
  } catch (const std::exception&) {
    // Out of memory or worse: the parent names the breakdown.
    return 3;
  }
}

// ---- ZIP and XML ----

Result<std::vector<ZipEntry>> zip_directory(std::string_view bytes) {
  // Finds the end record, then walks the central directory it points to. Positions and lengths
  // come from the file itself, so each is checked against the size before it is used. One damaged
  // record rejects the whole directory.
  const std::string no_directory = "not an Office file (no ZIP directory)";
  if (bytes.size() < kZipEndRecord) return fail(no_directory);
  const std::size_t lowest = bytes.size() > kZipEndSearch ? bytes.size() - kZipEndSearch : 0;
  std::optional<std::size_t> end;
  // Searches backwards from the last place the record could start. The loop lowers `at` before
  // using it, hence the + 1: a file of exactly 22 bytes is tested at offset 0.
  for (std::size_t at = bytes.size() - kZipEndRecord + 1; at-- > lowest;) {
    if (le32(bytes, at) == 0x06054b50) {
      end = at;
      break;
    }
  }
  if (!end) return fail(no_directory);
  // Entries past the cap are left out without an error.
  const std::size_t count = std::min<std::size_t>(le16(bytes, *end + 10), kZipMostEntries);
  std::size_t at = le32(bytes, *end + 16);
  std::vector<ZipEntry> out;
  for (std::size_t i = 0; i < count; ++i) {
    // Testing `at` first keeps the subtraction from wrapping below zero. 46 bytes is the fixed
    // part of a directory record.
    if (at > bytes.size() || bytes.size() - at < 46 || le32(bytes, at) != 0x02014b50) return fail(no_directory);
    const std::size_t name_len = le16(bytes, at + 28);
    if (bytes.size() - at - 46 < name_len) return fail(no_directory);
    ZipEntry e;
    e.method = le16(bytes, at + 10);
    e.compressed_size = le32(bytes, at + 20);
    e.uncompressed_size = le32(bytes, at + 24);
    e.local_offset = le32(bytes, at + 42);
    e.name = core::lossy_utf8(bytes.substr(at + 46, name_len));
    out.push_back(std::move(e));
    // The name, extra field and comment follow the fixed part, so a 19-byte name with neither of
    // the others moves on by 65.
    at += 46 + name_len + le16(bytes, at + 30) + le16(bytes, at + 32);
  }
  return out;
}

// Gives nothing for a missing, oversized or damaged entry and for any method other than stored (0)
// or deflate (8). If a name occurs twice, the first entry counts.
std::optional<std::string> zip_entry_text(std::string_view bytes, const std::vector<ZipEntry>& directory,
                                          std::string_view name) {
  auto e = std::find_if(directory.begin(), directory.end(), [&](const ZipEntry& z) { return z.name == name; });
  if (e == directory.end() || e->uncompressed_size > kLargestPart) return std::nullopt;
  const std::size_t local = e->local_offset;
  if (local > bytes.size() || bytes.size() - local < 30 || le32(bytes, local) != 0x04034b50) return std::nullopt;
  // The local header carries its own name and extra lengths, which may differ from those in the
  // directory, so the start of the data is worked out from these. The sizes come from the
  // directory, since a local header may leave them at zero.
  const std::size_t data = local + 30 + le16(bytes, local + 26) + le16(bytes, local + 28);
  if (data > bytes.size() || bytes.size() - data < e->compressed_size) return std::nullopt;
  const std::string_view raw = bytes.substr(data, e->compressed_size);
  if (e->method == 0) return core::lossy_utf8(raw);
  if (e->method != 8) return std::nullopt;
  // The declared size is the limit: an entry that unpacks to more than it states is refused.
  auto inflated = inflate_raw(raw, e->uncompressed_size);
  if (!inflated) return std::nullopt;
  return core::lossy_utf8(*inflated);
}

// The prefix leaves out neighbours such as "ppt/slideLayouts/slideLayout1.xml" and
// "ppt/slides/_rels/slide1.xml.rels".
std::vector<std::pair<std::uint32_t, std::string>> slide_entries(const std::vector<ZipEntry>& directory) {
  return numbered_entries(directory, "ppt/slides/slide");
}

std::vector<std::pair<std::uint32_t, std::string>> sheet_entries(const std::vector<ZipEntry>& directory) {
  return numbered_entries(directory, "xl/worksheets/sheet");
}

// Writes a line for each paragraph that has words and drops blank ones.
// <a:t>Hi</a:t><a:br/><a:t>you</a:t> in one paragraph gives "Hi" and "you" on two lines.
std::string slide_xml_text(std::string_view xml) {
  std::string out;
  std::string paragraph;
  while (auto token = next_xml_token(xml)) {
    if (token->type == XmlToken::Type::text) {
      append_entity_free(paragraph, token->text);
    } else if (token->type == XmlToken::Type::start && token->name == "a:br") {
      paragraph += '\n';
    } else if (token->type == XmlToken::Type::end && token->name == "a:p") {
      if (!is_blank(paragraph)) out += fmt::format("{}\n", trim_end(paragraph));
      paragraph.clear();
    }
  }
  return out;
}

// Empties `paragraph` in every case, so blank text is not carried into the next one. Leading space
// is kept and trailing space cut.
void flush_paragraph(std::vector<std::string>& pages, std::string& paragraph) {
  if (!is_blank(paragraph)) {
    if (pages.empty()) pages.emplace_back();
    pages.back() += fmt::format("{}\n", trim_end(paragraph));
  }
  paragraph.clear();
}

// Takes one token off the front of `rest` and moves it forward. The token's views point into the
// caller's text, which must outlive them. A self-closing tag gives a start token and no end token,
// so callers must not wait for one.
std::optional<XmlToken> next_xml_token(std::string_view& rest) {
  for (;;) {
    if (rest.empty()) return std::nullopt;
    if (rest.front() != '<') {
      const std::size_t lt = rest.find('<');
      XmlToken t{.type = XmlToken::Type::text, .text = rest.substr(0, lt)};
      rest = lt == std::string_view::npos ? std::string_view() : rest.substr(lt);
      return t;
    }
    // A tag that is never closed ends the reading, and what was read before it stands.
    const std::size_t gt = rest.find('>');
    if (gt == std::string_view::npos) {
      rest = {};
      return std::nullopt;
    }
    std::string_view content = rest.substr(1, gt - 1);
    rest.remove_prefix(gt + 1);
    if (content.starts_with('?') || content.starts_with('!')) continue;
    if (content.starts_with('/')) return XmlToken{.type = XmlToken::Type::end, .name = trim_ascii(content.substr(1))};
    while (content.ends_with('/')) content.remove_suffix(1);
    // Splits at the first space: <w:br w:type="page"/> gives the name "w:br" and the attributes
    // w:type="page", left as raw text for the callers to search.
    const auto space = std::find_if(content.begin(), content.end(), is_ascii_space);
    const std::size_t at = static_cast<std::size_t>(space - content.begin());
    return XmlToken{.type = XmlToken::Type::start,
                    .name = content.substr(0, at),
                    .attributes = at < content.size() ? content.substr(at + 1) : std::string_view()};
  }
}

// Decodes in a single pass, so "&amp;lt;" becomes "&lt;" and is not decoded a second time.
// Whatever is not a known entity stays as written.
std::string xml_entities(std::string_view raw) {
  if (raw.find('&') == std::string_view::npos) return std::string(raw);
  std::string out;
  std::size_t at = 0;
  while (at < raw.size()) {
    const std::size_t amp = raw.find('&', at);
    if (amp == std::string_view::npos) {
      out += raw.substr(at);
      break;
    }
    out += raw.substr(at, amp - at);
    const std::size_t semi = raw.find(';', amp);
    // A lone ampersand is kept and the search goes on right after it, so "A & B" comes out
    // unchanged.
    if (semi == std::string_view::npos || semi - amp > kEntityReach) {
      out += '&';
      at = amp + 1;
      continue;
    }
    const std::string_view name = raw.substr(amp + 1, semi - amp - 1);
    const std::string_view whole = raw.substr(amp, semi - amp + 1);
    // Moved on before the name is looked at, so the branches that continue early also resume after
    // the semicolon.
    at = semi + 1;
    if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "amp") out += '&';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name.starts_with('#')) {
      std::string_view digits = name.substr(1);
      int base = 10;
      if (digits.starts_with('x')) {
        digits.remove_prefix(1);
        base = 16;
      }
      // One plus sign is tolerated; the test below refuses a second.
      if (digits.starts_with('+')) digits.remove_prefix(1);
      std::uint32_t code = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, base);
      const bool whole_number = !digits.empty() && ec == std::errc() && end == digits.data() + digits.size() &&
                                digits.front() != '-' && digits.front() != '+';
      // Numbers beyond Unicode and surrogate halves have no valid UTF-8 form, so the reference is
      // kept as text. "&#x41;" passes and becomes "A".
      if (!whole_number || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        out += whole;
        continue;
      }
      // GLib writes at most six bytes without a terminator and returns how many, so the length has
      // to be passed to append.
      char utf8[6];
      out.append(utf8, static_cast<std::size_t>(g_unichar_to_utf8(static_cast<gunichar>(code), utf8)));
    } else {
      out += whole;
    }
  }
  return out;
}

// ---- Copies ----

void find_documents(const fs::path& folder, int depth, std::vector<fs::path>& found) {
  // The count is looked at only on entering a folder, so a single large folder can go past it.
  // text_copy_folder cuts the list afterwards.
  if (depth > kDeepestFolder || found.size() > kMostDocuments) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    // Skipping dot names also keeps the walk out of .git and of the copy folder itself.
    if (path.filename().string().starts_with('.')) continue;
    std::error_code type_ec;
    // Looks at the entry and not at what a link points to. Links are thus neither folders nor
    // files here, and the walk cannot run in circles through them.
    const fs::file_status own = it->symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_directory(own)) find_documents(path, depth + 1, found);
    else if (fs::is_regular_file(own) && document_kind(path)) found.push_back(path);
  }
}

// `keep` holds paths that begin with the copy folder's name. Without a copy folder there is
// nothing to do.
void sweep_text_copies(const fs::path& root, const std::set<std::string>& keep) {
  auto dir = core::sys::open_beneath(root, fs::path(kTextCopyFolder), {.flags = O_RDONLY | O_DIRECTORY});
  if (dir) (void)sweep_folder(*dir, std::string(kTextCopyFolder), keep);
}

TextCopyReport text_copy_folder(const fs::path& root, std::string_view sub, const TextReader& reader) {
  TextCopyReport report;
  while (sub.ends_with('/')) sub.remove_suffix(1);
  std::vector<fs::path> documents;
  // The walked folder must be a real folder inside the root: a link to
  // elsewhere would hand an agent files from outside its repository.
  const fs::path sub_path = sub.empty() ? fs::path(".") : fs::path(std::string(sub));
  if (sub.empty() || core::sys::open_beneath(root, sub_path, {.flags = O_RDONLY | O_DIRECTORY}))
    find_documents(sub.empty() ? root : root / sub_path, 0, documents);
  // Directory order is arbitrary, so sorting makes the report's order steady and settles which
  // documents stay when the list is cut.
  std::sort(documents.begin(), documents.end());
  if (documents.size() > kMostDocuments) documents.resize(kMostDocuments);

  std::set<std::string> keep;
  for (const fs::path& document : documents) {
    const fs::path rel = document.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") continue;
    const std::string name = core::lossy_utf8(rel.generic_string());
    // The copy mirrors the document's path and keeps its extension: "docs/a.pdf" goes to
    // "docs/a.pdf.txt" in the copy folder, apart from the copy of "docs/a.docx".
    const fs::path copy_rel = fs::path(kTextCopyFolder) / (rel.string() + ".txt");
    // Entered before anything can fail, so the sweep leaves an earlier copy alone when the
    // document could not be looked at or is too large.
    keep.insert(copy_rel.string());
    auto looked = core::sys::stat(document, true);
    if (!looked) {
      report.failures.emplace_back(name, std::string(core::sys::system_reason(looked.error())));
      continue;
    }
    const struct stat& st = *looked;
    if (static_cast<std::uint64_t>(st.st_size) > kLargestDocument) {
      report.failures.emplace_back(name, fmt::format("over {} MiB", 200));
      continue;
    }
    // Taken before the document is read. If it changes during the reading, the copy carries the
    // older stamp and is made again next time.
    const std::string stamp = stamp_line(st);
    if (copy_is_current(root, copy_rel, stamp)) {
      // A current copy is reported but not counted in `written`.
      report.copies.push_back(name);
      continue;
    }
    // The value is there because find_documents keeps only paths that have a kind.
    const DocumentKind kind = *document_kind(document);
    auto pages = office_text(document, kind, reader);
    if (!pages) {
      // The old copy shows an earlier state of the document, so it goes when the present one
      // cannot be read.
      remove_below(root, copy_rel);
      report.failures.emplace_back(name, pages.error());
      continue;
    }
    // A failed write leaves the earlier copy with its old stamp, so the next run tries again.
    if (auto wrote = write_below(root, copy_rel, compose_copy(name, kind, stamp, *pages)); !wrote) {
      report.failures.emplace_back(name, fmt::format("could not write its text: {}", wrote.error()));
      continue;
    }
    ++report.written;
    report.copies.push_back(name);
  }
  // Must follow the loop: with `keep` half filled, the sweep would delete copies that are still
  // wanted.
  sweep_text_copies(root, keep);
  exclude_from_git(root);
  return report;
}

// Reverses the naming used in text_copy_folder, judging by the text of the path without looking at
// the disk. In the copy folder "docs/a.pdf.txt" gives "docs/a.pdf", while "notes.txt" gives
// nothing because "notes" is no document name.
std::optional<std::string> source_of_text_copy(std::string_view path) {
  const std::string prefix = fmt::format("{}/", kTextCopyFolder);
  if (!path.starts_with(prefix) || !path.ends_with(".txt") || path.size() < prefix.size() + 4) return std::nullopt;
  const std::string_view middle = path.substr(prefix.size(), path.size() - prefix.size() - 4);
  if (middle.empty() || !document_kind(fs::path(std::string(middle)))) return std::nullopt;
  return std::string(middle);
}

}  // namespace tamlix::context
