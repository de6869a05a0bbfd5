/*
 * Installs, lists and removes agents kept as git clones, one folder per agent below the data
 * folder. An addition is cloned into a staging folder, its card is read there, and only then is
 * the clone renamed to the name on the card. The folders themselves are the record: listing
 * rereads each card and asks git for source and commit, and an addition returns its result through
 * that same listing.
 */
#include "org/shared_agents.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/sys.hpp"
#include "org/shared_git.hpp"
#include "org/shared_names.hpp"

namespace tamlix::org {
namespace fs = std::filesystem;
namespace {

// Process id and clock time together keep staging folders of parallel additions apart; a clock set
// before 1970 counts as 0.
std::string staging_name() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return fmt::format(".incoming-{}-{}", ::getpid(), nanos);
}

// Errors are dropped because callers are already returning the failure that made the cleanup
// necessary.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

bool real_dir(const fs::path& p) {
  auto st = core::sys::stat(p, false);
  return st && S_ISDIR(st->st_mode);
}

// Moves the staging clone into place unless something holds the name already,
// so that of two additions racing for one name the second fails cleanly.
Result<void> install(const fs::path& staging, const fs::path& target, const std::string& name) {
  auto placed = core::sys::rename_no_replace(staging, target);
  if (!placed) return fail(fmt::format("could not install: {}", core::sys::system_reason(placed.error())));
  // The rename has two ways to fail: an error is a system failure, while a false value means the
  // name was taken.
  if (!*placed) return fail(fmt::format("an agent named {} is already installed", quoted_name(name)));
  return {};
}

Result<AgentCard> clone_into(const fs::path& folder, const fs::path& staging, const std::string& source) {
  // Settings given to clone apply before the first checkout, and "--" keeps a source starting with
  // a dash from being read as an option.
  TAMLIX_TRY(run_shared_git(folder, {"clone", "--quiet", "--config", std::string(kNoLinksSetting) + "=false", "--",
                                     source, staging.string()}));
  return read_agent_card(staging);
}

}  // namespace

fs::path shared_agents_dir(const fs::path& data) { return data / "shared-agents"; }

Result<SharedAgent> clone_shared_agent(const fs::path& data, const fs::path& home, std::string_view source,
                                       const context::TextReader& reader) {
  const std::string normal = normalize_git_source(source);
  if (!is_clonable_source(normal))
    return fail("that isn't a git source this app clones (a local path, file://, https://, or ssh)");
  const std::string given = clone_source_text(normal, home);
  const fs::path folder = shared_agents_dir(data);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("could not create {}: {}", folder.string(), ec.message()));

  // Staging sits beside the final folder, so installing is a rename within one directory rather
  // than a copy.
  const fs::path staging = folder / staging_name();
  auto card = clone_into(folder, staging, given);
  if (!card) {
    remove_quietly(staging);
    return fail(card.error());
  }
  const fs::path target = folder / card->name;
  // This early check catches the common case; a name taken after it is still caught by the rename
  // in install.
  if (fs::exists(target, ec)) {
    remove_quietly(staging);
    return fail(fmt::format("an agent named {} is already installed", quoted_name(card->name)));
  }
  if (auto moved = install(staging, target, card->name); !moved) {
    remove_quietly(staging);
    return fail(moved.error());
  }
  (void)context::text_copy_folder(target, card->knowledge, reader);

  for (auto& agent : list_shared_agents(data))
    if (agent.name == card->name) return agent;
  // The clone stays in place on this failure, so adding it again reports the name as installed.
  return fail("installed, but could not be read back");
}

std::vector<SharedAgent> list_shared_agents(const fs::path& data) {
  std::vector<SharedAgent> out;
  const fs::path folder = shared_agents_dir(data);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that does not exist yet gives an empty list, as does one that cannot be opened.
  if (ec) return out;
  for (const auto& entry : it) {
    const std::string name = core::lossy_utf8(entry.path().filename().string());
    if (!is_agent_name(name) || !real_dir(entry.path())) continue;
    SharedAgent agent;
    agent.name = name;
    agent.dir = entry.path().string();
    auto card = read_agent_card(entry.path());
    if (!card) {
      // An agent with an unreadable card is still listed, with the reason in its error field.
      agent.error = card.error();
    } else {
      // The folder name wins: if folder "ann" holds a card saying "bob", the agent is listed as
      // ann with this error, and the card is kept.
      if (card->name != name)
        agent.error = fmt::format("its card now says {}; remove and add it again", quoted_name(card->name));
      agent.card = std::move(*card);
    }
    // When git cannot answer, source or commit is left empty and the agent is still listed.
    agent.source = shared_git_output(entry.path(), {"config", "--get", "remote.origin.url"}).value_or("");
    agent.commit = shared_git_output(entry.path(), {"rev-parse", "--short", "HEAD"}).value_or("");
    out.push_back(std::move(agent));
  }
  // Directory iteration has no fixed order, so sorting keeps the list stable.
  std::sort(out.begin(), out.end(), [](const SharedAgent& a, const SharedAgent& b) { return a.name < b.name; });
  return out;
}

Result<void> remove_shared_agent(const fs::path& data, std::string_view name) {
  // The name becomes part of a path that is deleted recursively, so it is checked before being
  // joined.
  if (!is_agent_name(name)) return fail("not an agent name");
  const fs::path target = shared_agents_dir(data) / std::string(name);
  const auto [st, looked] = core::sys::stat_quietly(target, false);
  if (looked != 0) {
    if (looked == ENOENT) return fail("no agent by that name");
    return fail(fmt::format("could not remove: {}", core::os_error_text(looked)));
  }
  if (!S_ISDIR(st.st_mode)) return fail("not an installed agent");
  std::error_code ec;
  // A failure midway can leave the folder partly deleted.
  fs::remove_all(target, ec);
  if (ec) return fail(fmt::format("could not remove: {}", ec.message()));
  return {};
}

}  // namespace tamlix::org
