/*
 * Extracts the text of PDF, Word, PowerPoint and Excel files below a folder and stores it in a
 * parallel tree of text files. text_copy_folder drives the work: it collects the documents, lists
 * the copies' folder in git's exclude file, then extracts and writes each document whose copy is
 * missing or older. PDFs go through poppler; Office files are opened as zip archives whose XML
 * parts are loaded, parsed and walked for text. A document that fails is recorded with its reason
 * and the loop goes on. Modification times are the only record of which copies are current.
 */
#include "org/text_copies.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <memory>

#include <fmt/format.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <pugixml.hpp>
#include <zip.h>

#include "core/files.hpp"
#include "core/result.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "guards/text_util.hpp"
#include "org/agent_card.hpp"

namespace tamlix::org {
namespace fs = std::filesystem;
namespace {

// Documents larger than this are not copied.
constexpr std::uintmax_t kLargestDocument = 200u * 1024 * 1024;
// No part of an Office file is read beyond this many bytes.
constexpr zip_uint64_t kLargestPart = 64u * 1024 * 1024;

std::string lower_ext(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return guards::ascii_lower(name.substr(dot + 1));
}

std::string page_mark(std::string_view kind, std::size_t n) { return fmt::format("--- {} {} ---\n", kind, n); }

Result<std::string> pdf_text(const fs::path& file) {
  // This replaces poppler's error printer for the whole process, so damaged PDFs don't fill the
  // standard error stream.
  poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(file.string()));
  if (!doc) return fail("it is not a PDF poppler can open");
  if (doc->is_locked()) return fail("it is locked with a password");
  std::string out;
  for (int i = 0; i < doc->pages(); ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    // The mark is written before the page is checked, so a page poppler can't create still takes
    // its number and later ones keep theirs. poppler counts from 0, the marks from 1.
    out += page_mark("page", static_cast<std::size_t>(i) + 1);
    if (page) {
      auto bytes = page->text().to_utf8();
      out.append(bytes.begin(), bytes.end());
    }
    out += "\n";
  }
  return out;
}

// Releases the archive on every way out of office_text, including early returns. zip_discard
// closes without writing anything back. It must not be copied, since both copies would release the
// same handle.
struct Zip {
  zip_t* z = nullptr;
  ~Zip() {
    if (z) zip_discard(z);
  }
};

// One part of the package, or none when it is not there.
Result<std::optional<std::string>> zip_part(zip_t* z, const std::string& name) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(z, name.c_str(), 0, &st) != 0) return std::optional<std::string>();
  // The size comes from the archive's directory and is checked before the buffer is allocated, so
  // it bounds the memory one part can take. A part with no recorded size is refused as well.
  if (!(st.valid & ZIP_STAT_SIZE) || st.size > kLargestPart) return fail(fmt::format("{} is too large", name));
  zip_file_t* f = zip_fopen(z, name.c_str(), 0);
  if (!f) return fail(fmt::format("{} could not be opened", name));
  std::string bytes(static_cast<std::size_t>(st.size), '\0');
  zip_int64_t got = zip_fread(f, bytes.data(), st.size);
  zip_fclose(f);
  // A short read is an error too; otherwise the unread rest of the buffer would pass on as zero
  // bytes.
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) return fail(fmt::format("{} could not be read", name));
  return std::optional<std::string>(std::move(bytes));
}

// Drops the namespace prefix, so "w:t" in Word and "a:t" in PowerPoint both give "t" and one walk
// serves both formats.
std::string local_name(const pugi::xml_node& n) {
  std::string_view name = n.name();
  std::size_t colon = name.find(':');
  return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

// Text runs ("t") with a line break after each paragraph ("p").
void paragraphs(const pugi::xml_node& node, std::string& out) {
  // Only the children are looked at, not the node passed in, so a caller that hands over a "p"
  // gets no break after it. A paragraph holding the runs "A" and "B" with a tab between them gives
  // "A\tB\n".
  for (auto child : node.children()) {
    const std::string name = local_name(child);
    if (name == "t") out += child.text().get();
    else if (name == "tab") out += '\t';
    else if (name == "br") out += '\n';
    else paragraphs(child, out);
    if (name == "p") out += '\n';
  }
}

Result<pugi::xml_document> parse_part(const std::string& bytes, const std::string& name) {
  pugi::xml_document doc;
  // load_buffer parses its own copy of the bytes, so the document stays valid after the caller's
  // string is gone.
  if (!doc.load_buffer(bytes.data(), bytes.size())) return fail(fmt::format("{} is not readable XML", name));
  return doc;
}

Result<std::string> numbered_parts(zip_t* z, const std::string& prefix, std::string_view kind,
                                   const std::function<std::string(const pugi::xml_document&)>& text_of) {
  std::string out;
  // Counts up from 1 and ends at the first number without a part, so each mark carries the number
  // in the part's file name. A part that is there but can't be read fails the whole document.
  for (std::size_t n = 1;; ++n) {
    const std::string name = fmt::format("{}{}.xml", prefix, n);
    auto part = TAMLIX_TRY(zip_part(z, name));
    if (!part) break;
    auto doc = TAMLIX_TRY(parse_part(*part, name));
    out += page_mark(kind, n);
    out += text_of(doc);
    out += "\n";
  }
  return out;
}

Result<std::string> office_text(const fs::path& file, const std::string& ext) {
  int err = 0;
  Zip zip;
  zip.z = zip_open(file.c_str(), ZIP_RDONLY, &err);
  if (!zip.z) return fail("it is not a readable Office file");
  if (ext == "docx") {
    auto part = TAMLIX_TRY(zip_part(zip.z, "word/document.xml"));
    if (!part) return fail("it has no document text");
    auto doc = TAMLIX_TRY(parse_part(*part, "word/document.xml"));
    // The document part holds running text without fixed pages, so all of it goes under a single
    // mark.
    std::string out = page_mark("page", 1);
    paragraphs(doc, out);
    return out;
  }
  if (ext == "pptx")
    return numbered_parts(zip.z, "ppt/slides/slide", "slide", [](const pugi::xml_document& doc) {
      std::string out;
      paragraphs(doc, out);
      return out;
    });
  // A workbook: each sheet's cells, a row per line, cells split by tabs.
  std::vector<std::string> shared;
  // Cells may refer to this table by position, so it is loaded before the sheets. A workbook
  // without it is accepted and leaves the list empty.
  auto strings = TAMLIX_TRY(zip_part(zip.z, "xl/sharedStrings.xml"));
  if (strings) {
    auto doc = TAMLIX_TRY(parse_part(*strings, "xl/sharedStrings.xml"));
    for (auto si : doc.document_element().children()) {
      std::string text;
      paragraphs(si, text);
      // Entries without text are kept as well, because dropping one would shift the positions the
      // cells use.
      shared.push_back(text);
    }
  }
  return numbered_parts(zip.z, "xl/worksheets/sheet", "sheet", [&shared](const pugi::xml_document& doc) {
    std::string out;
    for (auto data : doc.document_element().children()) {
      if (local_name(data) != "sheetData") continue;
      for (auto row : data.children()) {
        bool first = true;
        for (auto cell : row.children()) {
          if (!first) out += '\t';
          first = false;
          const std::string type = cell.attribute("t").value();
          std::string value;
          for (auto part : cell.children())
            if (local_name(part) == "v") value = part.text().get();
            else if (local_name(part) == "is") paragraphs(part, value);
          // For type "s" the value is a position in the shared strings: with "Name" and "Sum" in
          // the table, a stored 1 gives "Sum". A value that is no number, or is past the end,
          // gives an empty cell. Other types keep the value as stored.
          if (type == "s") {
            std::size_t index = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), index);
            value = ec == std::errc() && index < shared.size() ? shared[index] : std::string();
          }
          out += value;
        }
        out += '\n';
      }
    }
    return out;
  });
}

// Anything but "pdf", "docx" and "pptx" is read as a workbook, so callers filter names with
// has_text_copies first.
Result<std::string> document_text(const fs::path& file) {
  const std::string ext = lower_ext(file.filename().string());
  if (ext == "pdf") return pdf_text(file);
  return office_text(file, ext);
}

// Writes the copy below the base folder, making its folders and never
// following a link on the way, through a temporary sibling.
Result<void> write_copy(const fs::path& base, const fs::path& rel_copy, const std::string& text) {
  TAMLIX_TRY(core::sys::make_dirs_beneath(base, rel_copy.parent_path(), 0755));
  auto dir = TAMLIX_TRY(core::sys::open_beneath(base, rel_copy.parent_path(), {.flags = O_RDONLY | O_DIRECTORY}));
  const std::string name = rel_copy.filename().string();
  // The random part together with O_EXCL gives two runs at the same time separate files. The
  // temporary stays in the target's folder, so the final rename replaces the old copy in one step
  // and readers don't meet a half-written one.
  const std::string temp = fmt::format(".{}.{}.part", name, TAMLIX_TRY(core::random_hex(8)));
  auto fd = TAMLIX_TRY(core::sys::open_at(dir, base / rel_copy.parent_path(), temp,
                                          {.flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, .mode = 0644}));
  if (auto wrote = core::sys::write_all(fd, text, base / rel_copy); !wrote) {
    (void)core::sys::remove_at(dir, base, temp);
    return fail(wrote.error());
  }
  // Closing can still report a write error, so it comes before the rename and a failure leaves the
  // old copy in place.
  TAMLIX_TRY(fd.close(base / rel_copy));
  return core::sys::rename_at(dir, base / rel_copy.parent_path(), temp, name);
}

// Adds the copies' folder to the clone's own exclude list once.
void exclude_from_git(const fs::path& base) {
  const fs::path rel = ".git/info/exclude";
  auto current = read_file_beneath(base, rel.string(), 1 << 20);
  std::string text = current ? *current : std::string();
  const std::string line = std::string(kTextCopyFolder);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::string_view one = std::string_view(text).substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (one == line || one == line + "/" || one == "/" + line || one == "/" + line + "/") return;
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  // Without this, a last line "*.log" would fuse with the new entry into one wrong pattern.
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  text += line + "\n";
  (void)write_copy(base, rel, text);
}

// lstat looks at the copy itself, so a link standing in its place is not regular and counts as
// stale. Equal times count as fresh.
bool copy_is_fresh(const fs::path& doc, const fs::path& copy) {
  struct stat d {}, c {};
  if (::lstat(doc.c_str(), &d) != 0 || ::lstat(copy.c_str(), &c) != 0 || !S_ISREG(c.st_mode)) return false;
  return c.st_mtim.tv_sec > d.st_mtim.tv_sec ||
         (c.st_mtim.tv_sec == d.st_mtim.tv_sec && c.st_mtim.tv_nsec >= d.st_mtim.tv_nsec);
}

}  // namespace

bool has_text_copies(std::string_view file_name) {
  const std::string ext = lower_ext(file_name);
  return ext == "pdf" || ext == "docx" || ext == "pptx" || ext == "xlsx";
}

TextCopies text_copy_folder(const fs::path& base, std::string_view rel) {
  TextCopies out;
  if (!is_plain_repo_path(rel)) return out;
  const fs::path start = base / fs::path(std::string(rel));
  // The folder itself must lie below the base without links.
  auto opened = core::sys::open_beneath(base, fs::path(std::string(rel)), {.flags = O_RDONLY | O_DIRECTORY});
  if (!opened) return out;

  std::vector<std::string> docs;
  std::error_code ec;
  fs::recursive_directory_iterator it(start, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Hidden folders are not entered, which keeps .git and the copies' own folder out of the walk
    // even when it starts at the base.
    if (name.starts_with('.')) {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    // is_regular_file looks through links, so a link to a document needs the separate test.
    if (!it->is_regular_file(ec) || it->is_symlink(ec) || !has_text_copies(name)) continue;
    docs.push_back(it->path().lexically_relative(base).generic_string());
  }
  // Directory order is unspecified; sorting gives the same order in both result lists on every
  // run.
  std::sort(docs.begin(), docs.end());
  if (docs.empty()) return out;
  exclude_from_git(base);

  for (const auto& doc : docs) {
    const fs::path file = base / doc;
    // The document's own extension stays in the name, so "a.pdf" and "a.docx" get different copies
    // and text_copy_source can recover the path.
    const fs::path rel_copy = fs::path(std::string(kTextCopyFolder)) / (doc + ".txt");
    if (copy_is_fresh(file, base / rel_copy)) {
      out.copied.push_back(doc);
      continue;
    }
    std::error_code size_ec;
    // On an error file_size returns the largest possible value, so the error code is tested too;
    // such a file goes on to the extractor, not into the list as too large.
    if (fs::file_size(file, size_ec) > kLargestDocument && !size_ec) {
      out.failed.emplace_back(doc, "it is larger than 200 MB");
      continue;
    }
    auto text = document_text(file);
    if (!text) {
      out.failed.emplace_back(doc, text.error());
      continue;
    }
    if (auto wrote = write_copy(base, rel_copy, *text); !wrote) {
      out.failed.emplace_back(doc, wrote.error());
      continue;
    }
    out.copied.push_back(doc);
  }
  return out;
}

std::optional<std::string> text_copy_source(std::string_view path) {
  const std::string prefix = std::string(kTextCopyFolder) + "/";
  if (!path.starts_with(prefix) || !path.ends_with(".txt")) return std::nullopt;
  // The 4 is the length of ".txt". The prefix ends in "/", so the two can't overlap and the length
  // can't go below zero: ".tamlix-text/docs/Plan.pdf.txt" gives "docs/Plan.pdf".
  std::string_view middle = path.substr(prefix.size(), path.size() - prefix.size() - 4);
  std::size_t slash = middle.rfind('/');
  std::string_view name = slash == std::string_view::npos ? middle : middle.substr(slash + 1);
  if (middle.empty() || !has_text_copies(name)) return std::nullopt;
  return std::string(middle);
}

}  // namespace tamlix::org
