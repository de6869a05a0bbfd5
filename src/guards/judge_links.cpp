/*
 * Remembers the links that the ln commands of a call make, so a later path is judged by where it
 * will lead once they have run. The ln judge checks the link's place as a write first, then
 * records it in the context's table under its absolute path. The lookup swaps recorded targets
 * into a path; an entry without a value is a link to an unknown place, and a path through it has
 * no answer.
 */
#include "guards/judge_links.hpp"

#include <fmt/format.h>

#include "guards/command_words.hpp"
#include "guards/judge_paths.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;
using Unknown = Expanded::Unknown;

// Each pass replaces the shortest recorded prefix and starts over, since the target may itself run
// through a link. With /a/l recorded as leading to /d, /a/l/x becomes /d/x. Sixteen passes bound
// the loop, so links that point at each other end in nullopt.
std::optional<fs::path> through_call_links(const JudgeContext& c, const fs::path& path) {
  fs::path current = path.lexically_normal();
  for (int hop = 0; hop < 16; ++hop) {
    bool moved = false;
    fs::path prefix;
    for (auto it = current.begin(); it != current.end(); ++it) {
      prefix /= *it;
      auto link = c.links.find(prefix.lexically_normal().string());
      if (link == c.links.end()) continue;
      if (!link->second) return std::nullopt;
      fs::path target = *link->second;
      if (target.is_relative()) target = prefix.parent_path() / target;
      fs::path rest;
      for (auto r = std::next(it); r != current.end(); ++r) rest /= *r;
      current = (rest.empty() ? target : target / rest).lexically_normal();
      moved = true;
      break;
    }
    if (!moved) return current;
  }
  return std::nullopt;
}

Refusal judge_ln(ProgramCall& p) {
  JudgeContext& c = p.context;
  const Args& args = p.args;
  const ShellState& shell = p.here;
  const std::string_view how = p.family.verb;
  auto ops = operands_of(args, p.family.valued);
  // Naming the folder at all prepares a write into it.
  for (const Arg* a : ops)
    if (a->unknown != Unknown::any && reaches_data_folder(c, shell, a->text)) return folder_verdict();
  if (ops.empty()) return std::nullopt;
  const Arg* target = ops.front();
  const Arg* link = ops.size() >= 2 ? ops.back() : nullptr;
  // With the folder option there is no link operand: each operand is a target and gets a link of
  // its own name in that folder.
  if (auto t = values_of(args, p.family.into); !t.empty()) {
    for (const Arg* a : ops) {
      Arg where = t.front();
      where.text = (fs::path(where.text) / last_component(a->text)).string();
      if (auto v = check_write(c, shell, where, how)) return v;
      if (auto abs = absolute_in(shell, where.text))
        c.links[abs->string()] = a->unknown == Unknown::any ? std::nullopt : std::optional<std::string>(a->text);
    }
    return std::nullopt;
  }
  if (target->unknown == Unknown::any) {
    if (mentions_folder_name(c, target->written)) return folder_verdict();
    ask_owner(c, fmt::format("it makes a link to a place the guard can't name ({})", target->why));
  }
  Arg where = link ? *link : plain_arg(last_component(target->text));
  if (auto v = check_write(c, shell, where, how)) return v;
  if (where.unknown != Unknown::any)
    if (auto abs = absolute_in(shell, where.text)) {
      std::error_code ec;
      // An existing folder as last operand takes the link inside it, so the entry must carry the
      // target's name too.
      if (link && fs::is_directory(*abs, ec)) abs = *abs / last_component(target->text);
      std::optional<std::string> to;
      if (target->unknown != Unknown::any) {
        fs::path t = target->text;
        // A relative target is taken from the link's own folder.
        to = t.is_absolute() ? t.string() : (abs->parent_path() / t).lexically_normal().string();
      }
      c.links[abs->lexically_normal().string()] = to;
    }
  return std::nullopt;
}

}  // namespace tamlix::guards
