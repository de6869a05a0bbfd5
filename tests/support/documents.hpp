/*
 * Builds test documents in two ways. small_pdf assembles a PDF in memory: it collects the objects,
 * writes them out while noting the byte where each begins, then makes the cross-reference table
 * from those offsets. write_zip passes names and contents to a python3 script through a JSON file
 * beside the target and waits for it to end.
 */
#pragma once
// Small real documents made at test time: PDFs laid out as a real writer lays
// them out, and Office packages written by python3's zipfile.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tamlix::test {

// A PDF with one page per text; a "\n" in a text starts a new line.
inline std::string small_pdf(const std::vector<std::string>& pages) {
  // An object's number is its index here plus one, and the references rely on that order: 1
  // catalog, 2 page tree, 3 font, then page i at 4 + 2i and its content at 5 + 2i. Two pages take
  // 4 to 7.
  std::vector<std::string> objects;
  const std::size_t n = pages.size();
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t i = 0; i < n; ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, n));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t i = 0; i < n; ++i) {
    objects.push_back(fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents {} 0 R >>",
        5 + 2 * i));
    std::string shown;
    std::size_t at = 0;
    for (;;) {
      const std::size_t nl = pages[i].find('\n', at);
      std::string line;
      for (char c : pages[i].substr(at, nl == std::string::npos ? std::string::npos : nl - at)) {
        // Unescaped, these could end or alter the PDF string: a(b is written a\(b.
        if (c == '(' || c == ')' || c == '\\') line += '\\';
        line += c;
      }
      // Td counts from the start of the previous line, so lines land at 720, 706, 692 and so on.
      shown += fmt::format("{}({}) Tj", at ? " 0 -14 Td " : "", line);
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    const std::string stream = fmt::format("BT /F1 12 Tf 72 720 Td {} ET", shown);
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", stream.size(), stream));
  }
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  // A table entry must be exactly 20 bytes, hence the ten padded digits and the space before the
  // newline.
  for (std::size_t off : offsets) out += fmt::format("{:010} 00000 n \n", off);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

struct ZipPart {
  std::string text;
  bool stored = false;  // kept as is instead of deflated
};

// A ZIP package of the parts, in the order given, with an archive comment.
inline void write_zip(const std::filesystem::path& file, const std::vector<std::pair<std::string, ZipPart>>& parts,
                      const std::string& comment = "") {
  std::filesystem::create_directories(file.parent_path());
  nlohmann::json spec = {{"file", file.string()}, {"comment", comment}, {"parts", nlohmann::json::array()}};
  // The script unpacks these three by position. The text must be valid UTF-8, or dump() below
  // throws.
  for (const auto& [name, part] : parts) spec["parts"].push_back({name, part.text, part.stored});
  const std::filesystem::path spec_file = file.string() + ".spec.json";
  const std::filesystem::path script_file = file.string() + ".make.py";
  auto save = [](const std::filesystem::path& to, const std::string& text) {
    std::FILE* f = std::fopen(to.c_str(), "w");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first so that the file is closed even after a short write; its flush can fail
    // too.
    return std::fclose(f) == 0 && ok;
  };
  ASSERT_TRUE(save(spec_file, spec.dump()));
  ASSERT_TRUE(save(script_file,
                   "import json, sys, zipfile\n"
                   "s = json.load(open(sys.argv[1]))\n"
                   "with zipfile.ZipFile(s['file'], 'w') as z:\n"
                   "    for name, text, stored in s['parts']:\n"
                   "        z.writestr(name, text.encode(), zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED)\n"
                   "    z.comment = s['comment'].encode()\n"));
  const int status = std::system(fmt::format("python3 '{}' '{}'", script_file.string(), spec_file.string()).c_str());
  // Both go before the status is checked, so a failed python3 run does not leave them behind.
  std::filesystem::remove(spec_file);
  std::filesystem::remove(script_file);
  ASSERT_EQ(status, 0);
}

}  // namespace tamlix::test
