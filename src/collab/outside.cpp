/*
 * Works out which files a branch changed and which of them its user may not change. The changed
 * paths come from git as NUL-separated text; each is then looked up first in the plan's sections
 * and then in the claims.
 */
#include "collab/outside.hpp"

#include "collab/sections.hpp"
#include "core/text.hpp"

namespace tamlix::collab {

std::vector<std::string> split_nul(std::string_view text) {
  std::vector<std::string> pieces;
  while (!text.empty()) {
    const std::size_t end = text.find('\0');
    // "a\0\0b" gives "a" and "b": the empty piece is dropped, and a last piece without a closing
    // NUL is kept.
    if (end != 0) pieces.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return pieces;
}

std::vector<std::string> changed_on_branch(const GitContext& ctx, std::string_view reference) {
  // Comparing from the merge base leaves out what others added to the reference since the branch
  // left it.
  const auto base = git_output(ctx, {"merge-base", std::string(reference), "HEAD"});
  if (!base) return {};
  return split_nul(git_output(ctx, {"diff", "--name-only", "-z", *base, "HEAD"}).value_or(""));
}

std::vector<OutsideFile> outside_sections(const std::vector<Section>& sections, const hub::Claims& claims,
                                          std::string_view email, std::string_view branch,
                                          const std::vector<std::string>& paths) {
  const std::string me = core::ascii_lower(email);
  std::vector<OutsideFile> outside;
  for (const std::string& path : paths) {
    const Section* section = section_of_file(sections, path);
    if (!section) continue;
    const auto claim = claims.sections.find(section->id);
    if (claim == claims.sections.end()) {
      outside.push_back({path, section->name, std::nullopt});
      continue;
    }
    const hub::Claim& c = claim->second;
    // An empty e-mail matches no claim, not even one whose e-mail is empty. The person's own claim
    // on another branch still counts as outside.
    if (!me.empty() && core::ascii_lower(c.email) == me && c.branch == branch) continue;
    outside.push_back({path, section->name, c.name.empty() ? c.email : c.name});
  }
  return outside;
}

}  // namespace tamlix::collab
