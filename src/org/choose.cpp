/*
 * Matches an owner's message to an installed shared agent. The agents usable_shared_agents returns
 * are each scored by shared_agent_addressee, and pick_shared_agent takes a sole winner from those
 * matches. The message and the card's name, team and topics go through the same message_words, so
 * case, punctuation and a plural "s" do not stop a match. The store functions at the end only
 * build sentences and carry out nothing.
 */
#include "org/choose.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/data_dir.hpp"
#include "core/text.hpp"
#include "org/shared_agents.hpp"

namespace tamlix::org {
namespace fs = std::filesystem;
namespace {

// Far above the 1 or 2 points a matched topic adds, so addressing an agent normally beats merely
// naming its subjects.
constexpr std::uint32_t kAddressed = 100;

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? std::string(sep) : "") + items[i];
  return out;
}

}  // namespace

std::vector<UsableSharedAgent> usable_shared_agents(const fs::path& data, const AgentAppVersion& app_version) {
  std::vector<UsableSharedAgent> out;
  for (auto& listed : list_shared_agents(data)) {
    if (listed.error || !listed.card) continue;
    UsableSharedAgent agent{std::move(*listed.card), listed.dir, listed.source, listed.commit, std::nullopt};
    if (app_version) agent.app_version = app_version(listed.name);
    out.push_back(std::move(agent));
  }
  return out;
}

std::vector<std::string> message_words(std::string_view text) {
  const std::string lowered = core::lower_text(text);
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    // "reports" becomes "report", while "bus" stays whole because only two bytes would be left.
    if (word.ends_with('s') && word.size() - 1 >= 3) word.pop_back();
    words.push_back(std::move(word));
    word.clear();
  };
  for (std::size_t i = 0; i < lowered.size();) {
    std::size_t start = i;
    char32_t c = core::next_utf8_char(lowered, i);
    bool in_word = c < 0x80 ? ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
                            : core::is_unicode_alnum(c);
    // The original bytes are copied from start, so a multi-byte letter stays whole.
    if (in_word) word.append(lowered, start, i - start);
    else flush();
  }
  flush();
  return words;
}

std::optional<std::size_t> find_words(const std::vector<std::string>& words, const std::vector<std::string>& run) {
  // An empty run counts as not found, so a topic made only of punctuation cannot match every
  // message.
  if (run.empty() || run.size() > words.size()) return std::nullopt;
  for (std::size_t i = 0; i + run.size() <= words.size(); ++i)
    if (std::equal(run.begin(), run.end(), words.begin() + static_cast<std::ptrdiff_t>(i))) return i;
  return std::nullopt;
}

std::optional<AddresseeMatch> shared_agent_addressee(std::string_view message, const UsableSharedAgent& agent) {
  const auto words = message_words(message);
  const std::string lowered = core::lower_text(message);
  const AgentCard& card = agent.card;
  for (const std::string& candidate : {card.name, core::lower_text(card.team)}) {
    if (lowered.find("@" + card.name) != std::string::npos)
      return AddresseeMatch{fmt::format("addressed as @{}", card.name), kAddressed, agent};
    const auto run = message_words(candidate);
    if (auto at = find_words(words, run)) {
      // A bare mention of the name or team is not enough: "ask" must stand right before it, or
      // "team" or "agent" right after. Plurals count too, since message_words has already cut
      // "agents" to "agent".
      const bool asked = *at > 0 && words[*at - 1] == "ask";
      const std::size_t after = *at + run.size();
      const bool named = after < words.size() && (words[after] == "team" || words[after] == "agent");
      if (asked || named) return AddresseeMatch{fmt::format("addressed to {}", card.team), kAddressed, agent};
    }
  }
  std::uint32_t score = 0;
  std::vector<std::string> named;
  for (const auto& topic : card.knows) {
    const auto run = message_words(topic);
    if (!find_words(words, run)) continue;
    // A topic of several words scores 2 and a single word 1, so "release notes" is enough alone,
    // while "billing" needs a second topic to reach the threshold of 2.
    score += run.size() > 1 ? 2 : 1;
    named.emplace_back(core::trim_text(topic));
  }
  if (score < 2) return std::nullopt;
  return AddresseeMatch{fmt::format("names {}", joined(named, ", ")), score, agent};
}

std::optional<AddresseeMatch> pick_shared_agent(std::vector<AddresseeMatch> matches) {
  std::stable_sort(matches.begin(), matches.end(),
                   [](const AddresseeMatch& a, const AddresseeMatch& b) { return a.score > b.score; });
  if (matches.empty()) return std::nullopt;
  // After the sort a tie can only show in the first two. Two agents both addressed at 100
  // therefore give no pick instead of an arbitrary one.
  if (matches.size() > 1 && matches[0].score <= matches[1].score) return std::nullopt;
  return std::move(matches[0]);
}

std::string shared_agent_store_action_in(const fs::path& data, std::string_view agent_name, std::string_view action) {
  for (const auto& agent : usable_shared_agents(data)) {
    if (agent.card.name != agent_name) continue;
    if (!agent.card.store) return fmt::format("{} offers no actions", agent_name);
    const auto& actions = agent.card.store->actions;
    // Even an action the card offers is answered with a refusal; the card's list only decides
    // which sentence is given.
    if (std::find(actions.begin(), actions.end(), action) != actions.end())
      return fmt::format("{}'s {} is not something this app can do yet", agent_name, quoted_name(action));
    return fmt::format("{} does not offer {}; it offers {}", agent_name, quoted_name(action), joined(actions, ", "));
  }
  return fmt::format("no agent called {} is installed; Apps \u2192 Agents lists them", quoted_name(agent_name));
}

std::string shared_agent_store_action(std::string_view agent_name, std::string_view action) {
  auto data = core::app_config_dir();
  // The error text itself becomes the reply, because the caller expects a sentence and has no
  // error channel.
  if (!data) return data.error();
  return shared_agent_store_action_in(*data, agent_name, action);
}

}  // namespace tamlix::org
