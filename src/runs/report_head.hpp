#pragma once
// What the program reads of a finished report without understanding it: the
// head lines that say what was asked, and the result files it names.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/report_file.hpp"

namespace tamlix::runs {

// The report's head lines are read by the report readers' one set of rules.

// "page", "picture", "video" or "pdf" by the path's extension; nothing otherwise.
std::optional<std::string> result_kind(std::string_view path);

// Every run that starts at "/" or "~/" at the text's start or after a blank
// or one of ` ' " < > ( ) [ ] { } | * , ; and ends before the next such
// character, with trailing ".", ":", "!" and "?" cut; in order, repeats kept.
std::vector<std::string_view> path_runs(std::string_view text);

// The path runs the text names that have a result kind, longer than 6 bytes, each once, in order.
std::vector<std::string> result_paths(std::string_view text);

}  // namespace tamlix::runs
