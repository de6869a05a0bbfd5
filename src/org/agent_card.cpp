/*
 * Reads a shared agent's card.json and decides whether the repository can be used, and supplies
 * the path and text checks this rests on. read_agent_card looks at the file, opens it, checks it
 * again through the descriptor, reads a bounded amount, and hands the text to validate_agent_card
 * for the field rules. Paths named in a card must pass is_plain_repo_path before they are opened
 * beneath the repository folder.
 */
#include "org/agent_card.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "org/shared_names.hpp"

namespace tamlix::org {
namespace fs = std::filesystem;
namespace {

bool short_line(std::string_view text) { return is_one_line(text) && core::char_count(text) <= 200; }

}  // namespace

bool is_one_line(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // The call moves `i` past the character it decodes. Testing code points matters for C1: the
    // bytes 0x80 to 0x9F also occur inside ordinary multi-byte letters.
    char32_t c = core::next_utf8_char(text, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

bool is_plain_repo_path(std::string_view text) {
  // Outer spaces are forgiven here, so code that opens an accepted path must trim it the same way,
  // as the two readers below do.
  std::string_view t = core::trim_text(text);
  if (t.empty() || t.front() == '/' || t.find('\\') != std::string_view::npos) return false;
  for (;;) {
    std::size_t slash = t.find('/');
    std::string_view piece = t.substr(0, slash);
    // The dot test turns down "..", "." and hidden names such as ".git". An empty piece comes from
    // "a//b" or a closing slash: "docs/" passes "docs", then fails on the empty rest.
    if (piece.empty() || piece.front() == '.') return false;
    if (slash == std::string_view::npos) return true;
    t.remove_prefix(slash + 1);
  }
}

std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  for (std::size_t i = 0; i < name.size();) {
    std::size_t start = i;
    char32_t c = core::next_utf8_char(name, i);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    else out.append(name.substr(start, i - start));
  }
  out += '"';
  return out;
}

Result<AgentCard> validate_agent_card(std::string_view text) {
  std::string_view body = core::trim_text(text);
  if (!body.starts_with('{'))
    return fail("card.json is not a valid card: the card must be one JSON object");
  auto read = core::json::read_text<AgentCard>(text);
  if (!read) return fail(fmt::format("card.json is not a valid card: {}", read.error()));
  AgentCard card = std::move(*read);
  if (card.card != kCardVersion)
    return fail(fmt::format("card.json is version {}, this app reads version {}", card.card, kCardVersion));
  if (!is_agent_name(card.name))
    return fail(fmt::format("card name {} must be lowercase letters, digits and hyphens", quoted_name(card.name)));
  const std::pair<std::string_view, const std::string*> lines[] = {
      {"team", &card.team}, {"owner", &card.owner}, {"title", &card.title}};
  for (const auto& [key, value] : lines) {
    // A blank title is accepted, but it must still be one line within the length limit.
    bool may_be_blank = key == "title";
    if ((!may_be_blank && core::trim_text(*value).empty()) || !short_line(*value))
      return fail(fmt::format("card {} must be one line of at most 200 characters", key));
  }
  // Starting from "not empty" makes an empty list fail without a separate test. The limit of 80 is
  // in bytes.
  bool knows_ok = !card.knows.empty();
  for (const auto& topic : card.knows)
    knows_ok = knows_ok && !core::trim_text(topic).empty() && topic.size() <= 80 && is_one_line(topic);
  if (!knows_ok) return fail("card knows must list at least one topic, one line each");
  if (card.askers.empty()) return fail("card askers must list who may ask (\"*\" for anyone)");
  if (!is_plain_repo_path(card.prompt) || !is_plain_repo_path(card.knowledge))
    return fail("card prompt and knowledge must be plain paths inside the repo");
  return card;
}

bool regular_file_beneath(const fs::path& repo, std::string_view rel) {
  if (!is_plain_repo_path(rel)) return false;
  // With O_PATH and O_NOFOLLOW Linux can open a final link itself instead of failing, so the file
  // type test below is still needed. An error and a missing file both end as false.
  auto fd = core::sys::open_beneath(repo, fs::path(std::string(core::trim_text(rel))),
                                    {.flags = O_PATH | O_NOFOLLOW, .missing_ok = true});
  if (!fd || !*fd) return false;
  auto st = core::sys::fstat(*fd, repo);
  return st && S_ISREG(st->st_mode);
}

Result<std::string> read_file_beneath(const fs::path& repo, std::string_view rel, std::size_t limit) {
  if (!is_plain_repo_path(rel)) return fail(fmt::format("{} is not a plain path inside the repo", rel));
  const fs::path rest(std::string(core::trim_text(rel)));
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the type test
  // then refuses it.
  auto fd = TAMLIX_TRY(core::sys::open_beneath(repo, rest, {.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK}));
  auto st = TAMLIX_TRY(core::sys::fstat(fd, repo / rest));
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("{} is not a plain file", rel));
  return core::sys::read_all(fd, limit, repo / rest);
}

Result<AgentCard> read_agent_card(const fs::path& repo) {
  const fs::path file = repo / "card.json";
  const auto [st, looked] = core::sys::stat_quietly(file, false);
  if (looked != 0) {
    // ENOTDIR means a part of the folder path is not a directory, which leaves no card either.
    if (looked == ENOENT || looked == ENOTDIR) return fail("the repo has no card.json");
    return fail(fmt::format("card.json: {}", core::os_error_text(looked)));
  }
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kCardMaxBytes)
    return fail("card.json must be a plain file under 64 KiB");
  auto opened = core::sys::open_quietly(file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!opened.fd) {
    // ELOOP is how O_NOFOLLOW reports a symbolic link, here one put in place after the look above.
    if (opened.err == ELOOP) return fail("card.json must be a plain file under 64 KiB");
    return fail(fmt::format("card.json: {}", core::os_error_text(opened.err)));
  }
  // The name may lead to another file since the look, so the type is tested again on what was
  // really opened.
  if (auto now = core::sys::fstat(opened.fd, file); !now || !S_ISREG(now->st_mode))
    return fail("card.json must be a plain file under 64 KiB");
  // One byte past the limit tells a file that grew since it was looked at.
  auto text = core::sys::read_all(opened.fd, kCardMaxBytes + 1, file);
  if (!text) return fail(fmt::format("card.json: {}", core::sys::system_reason(text.error())));
  if (text->size() > kCardMaxBytes) return fail("card.json must be a plain file under 64 KiB");
  if (!core::is_valid_utf8(*text)) return fail("card.json: stream did not contain valid UTF-8");
  AgentCard card = TAMLIX_TRY(validate_agent_card(*text));
  // Validation judged only the form of the path; this looks for the file on disk.
  if (!regular_file_beneath(repo, card.prompt)) return fail(fmt::format("the repo has no {}", card.prompt));
  return card;
}

}  // namespace tamlix::org
