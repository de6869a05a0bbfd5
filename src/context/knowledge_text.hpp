#pragma once
// Plain-text copies of the PDF and Office documents in a folder, kept in the
// root's ".tamlix-text" folder so that agents, which read text far better,
// can search them; and the readers that turn one document into its page
// texts. Documents come from other people's repositories, so the readers run
// in a child process of this program with a memory and a time limit.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace tamlix::context {

inline constexpr std::string_view kTextCopyFolder = ".tamlix-text";

// ---- One document's page texts ----

enum class DocumentKind { pdf, word, powerpoint, excel };

// The kind by the file name's extension (any ASCII case), or none.
std::optional<DocumentKind> document_kind(const std::filesystem::path& path);

// "page", "page", "slide" or "sheet".
std::string_view unit_word(DocumentKind kind);

// One text per page, slide or sheet.
using PageTexts = std::vector<std::string>;

// The child process that reads documents, and its limits.
struct TextReader {
  std::filesystem::path program;  // run as `program --extract-text <file> <memory limit>`
  std::uint64_t time_limit_secs = 90;
  std::uint64_t memory_limit_bytes = 2ull * 1024 * 1024 * 1024;
};

// This program itself as the reader.
TextReader own_text_reader();

// The page texts of a document, read by the reader's child process. Errors
// are the sentences of the readers, "took over {}s to read" when the child
// was stopped at the time limit, and "the PDF reader gave up on it" (or "the
// Office reader gave up on it") when the child broke down.
Result<PageTexts> office_text(const std::filesystem::path& path, DocumentKind kind, const TextReader& reader);

// The page texts of PDF bytes that are not in a file, read the same way.
Result<PageTexts> timed_text_read(std::string bytes, const TextReader& reader);

// The reading itself, in this process: what the child runs.
Result<PageTexts> document_page_texts(std::string_view bytes, DocumentKind kind);

// The child's entry: `--extract-text <file or -> [memory limit]`; "-" reads a
// PDF from standard input. Writes {"pages":[...]} or {"error":"..."}.
int extract_text_main(const std::vector<std::string>& args);

// ---- The parts of the Office readers ----

struct ZipEntry {
  std::string name;
  std::uint16_t method = 0;
  std::uint32_t local_offset = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
};

// The central directory, or "not an Office file (no ZIP directory)".
Result<std::vector<ZipEntry>> zip_directory(std::string_view bytes);

// One entry's content as text, or none when it is missing or unreadable.
std::optional<std::string> zip_entry_text(std::string_view bytes, const std::vector<ZipEntry>& directory,
                                          std::string_view name);

// (number, entry name) of the slides or sheets, in directory order.
std::vector<std::pair<std::uint32_t, std::string>> slide_entries(const std::vector<ZipEntry>& directory);
std::vector<std::pair<std::uint32_t, std::string>> sheet_entries(const std::vector<ZipEntry>& directory);

std::string slide_xml_text(std::string_view xml);

// Moves a finished Word paragraph into the last page and empties it.
void flush_paragraph(std::vector<std::string>& pages, std::string& paragraph);

struct XmlToken {
  enum class Type { start, end, text };
  Type type = Type::text;
  std::string_view name = {};        // start and end tags
  std::string_view attributes = {};  // start tags: the raw text after the name
  std::string_view text = {};        // text: raw, entities not decoded
};

// The next token of `rest`, which is moved past it; none at the end.
std::optional<XmlToken> next_xml_token(std::string_view& rest);

// The five named entities and numeric character references decoded.
std::string xml_entities(std::string_view raw);

// ---- Plain-text copies ----

struct TextCopyReport {
  std::vector<std::string> copies;                              // relative names with a current copy
  std::vector<std::pair<std::string, std::string>> failures;    // (relative name, reason)
  std::size_t written = 0;
};

// Writes or refreshes the copy of every document under root/sub as
// ".tamlix-text/<relative name>.txt", sweeps copies that no longer belong and
// keeps the folder out of git. Never fails as a whole. No symbolic link is
// followed to a folder or to a copy: everything written or deleted lies
// inside `root` in real folders.
TextCopyReport text_copy_folder(const std::filesystem::path& root, std::string_view sub, const TextReader& reader);

// Appends the documents below `folder` (not following links, skipping hidden entries).
void find_documents(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& found);

// Deletes everything in the copy folder below `root` whose path (relative to
// `root`) is not in `keep`, and the folders left empty.
void sweep_text_copies(const std::filesystem::path& root, const std::set<std::string>& keep);

// The document a cited copy path stands for: ".tamlix-text/Docs/plan.pdf.txt"
// gives "Docs/plan.pdf"; anything else gives none.
std::optional<std::string> source_of_text_copy(std::string_view path);

}  // namespace tamlix::context
