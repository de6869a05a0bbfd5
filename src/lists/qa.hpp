#pragma once
// The QA list (QA.md): the finished requests the owner is to try, one table
// row each, keyed "qa-" and ten hexadecimal digits; and the kit's qa.sh,
// which writes it and judges whether a report says its work was verified.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "lists/kit_scripts.hpp"

namespace tamlix::lists {

struct QaRow {
  std::string id;                   // "qa-" + 10 hex digits
  std::string status;               // lower case; "untested" when the cell is empty or "-"
  std::string words;                // the owner's words of the queue row it stands for
  std::optional<std::string> test;  // how he tries it himself
  bool test_made_up = false;        // the script wrote that line, no report gave one
  std::optional<std::string> done;
  std::optional<std::string> project;
  std::optional<std::string> report;
  std::optional<std::string> commit;
  std::optional<std::string> installed;
  std::optional<std::string> checked;
};

// The rows of QA.md's table: the untested (and any other status) first,
// then the failed, then the passed, each group in file order.
std::vector<QaRow> read_qa_md(std::string_view text);

// Words compared the way the QA check compares them: blanks collapsed, lower case.
std::string normalized_words(std::string_view text);

// The script at that path is there with an execute bit, or the sentence
// that says what is wrong with it.
Result<void> check_qa_script(const std::filesystem::path& script);

// HQ's qa.sh, put back from the kit when it is missing or changed in an HQ
// the program made: its path (one that names no file, with the reason, when
// it could not be put back).
std::filesystem::path qa_script_path(const std::filesystem::path& hq);

// qa.sh with exactly two arguments, in the HQ folder: its exit status and
// both outputs, or why it could not run.
Result<KitRun> run_qa_sh(const std::filesystem::path& hq, std::string_view first, std::string_view second);

// Adds the queue row's full line to the QA list: qa.sh's line naming the new
// row, or "qa.sh add: " and what it said.
Result<std::string> qa_add(const std::filesystem::path& hq, std::string_view queue_line);

struct QaVerdict {
  bool verified = false;
  std::string said;  // the report's Verified line, or why it is not verified
};
// Whether the report says its work was verified, as qa.sh judges it.
QaVerdict qa_verified(const std::filesystem::path& hq, const std::optional<std::string>& report);

}  // namespace tamlix::lists
