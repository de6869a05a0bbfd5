#pragma once
// The QA list (QA.md): the finished requests the owner is to try, one table
// row each, keyed "qa-" and ten hexadecimal digits.
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::lists {

struct QaRow {
  std::string key;    // "qa-" + 10 hex digits
  std::string words;  // the owner's words of the queue row it stands for
};

// The rows of QA.md's table, in file order.
std::vector<QaRow> read_qa_md(std::string_view text);

// Words compared the way the QA check compares them: blanks collapsed, lower case.
std::string same_words_key(std::string_view text);

}  // namespace tamlix::lists
