#pragma once
// Two small one-of-a-kind services: the computer's name and the order in
// which a project's documents are listed.
#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::core {

// ---- Computer name ----

// The computer's name as the owner set it, at most 64 characters, possibly
// empty. Worked out on first use and kept for the life of the process.
const std::string& computer_name();

// The name the system gives now: PRETTY_HOSTNAME of the machine-info file
// when it sets one, else the host name; cleaned as below, empty when neither reads.
std::string read_computer_name(const std::filesystem::path& machine_info);

// A raw name made fit to show: invalid UTF-8 as U+FFFD, white space trimmed
// from both ends, control characters dropped, cut after 64 characters.
std::string clean_computer_name(std::string_view raw);

// ---- Document order ----

// "readme" 0, "dovrin" 1, "charter" 2, "brief" 3, "knowledge" 4, any other 5
// (exact, case-sensitive).
int doc_kind_rank(std::string_view kind);

// Orders documents by the rank of their kind, equal ranks in gathered order.
template <class Doc, class KindOf>
void sort_docs_by_kind(std::vector<Doc>& docs, KindOf kind_of) {
  std::stable_sort(docs.begin(), docs.end(), [&](const Doc& a, const Doc& b) {
    return doc_kind_rank(kind_of(a)) < doc_kind_rank(kind_of(b));
  });
}

}  // namespace tamlix::core
