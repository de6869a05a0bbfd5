#pragma once
// Shared agents: the card a published agent carries (card.json), the row of
// an installed shared agent, and the row of something the owner can share.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/records_shared.hpp"

namespace tamlix::core {

// The agent card.
struct Card {
  std::uint32_t card = 0;  // format version
  std::string name;        // the word the owner types after "ask"
  std::string title;
  std::string team;
  std::string owner;
  std::string description;
  std::vector<std::string> knows;   // topics that route a question to it
  std::vector<std::string> askers;  // "*", an e-mail address or "@domain"
  std::optional<std::string> model;
  std::string prompt = "PROMPT.md";  // inside the repository
  std::string knowledge = "knowledge";
  std::optional<StoreInfo> store;
};
TAMLIX_RECORD(Card,
  (card, req),
  (name, req),
  (title),
  (team, req),
  (owner, req),
  (description),
  (knows, req),
  (askers, req),
  (model, opt_def),
  (prompt),
  (knowledge),
  (store, opt_def | omit_empty));

// The trimmed title, else "{team} team agent".
std::string agent_label(const Card& card);

// The card as compact text, without "store" when it has none.
std::string agent_card_json(const Card& card);

// One installed shared agent. A copy that cannot be used still has its row,
// with the reason in `error`.
struct SharedAgentRow {
  std::string name;
  std::string dir;
  std::optional<Card> card;  // none when the copy has no readable card
  std::string source;        // a git address or a folder
  std::string commit;
  std::optional<std::string> error;
};
TAMLIX_RECORD(SharedAgentRow,
  (name, req),
  (dir, req),
  (card, opt),
  (source, req),
  (commit, req),
  (error, opt));

// The repository built to share a project or an HQ agent.
struct SharedOutRepo {
  std::string name;
  std::string dir;
  std::vector<std::string> knows;
  std::vector<std::string> askers;
  std::vector<std::string> files;
  std::string commit;
  std::optional<std::string> remote;  // none before the first publish
  std::optional<std::string> link;
  bool unpushed = false;
};
TAMLIX_RECORD(SharedOutRepo,
  (name, req),
  (dir, req),
  (knows, req),
  (askers, req),
  (files, req),
  (commit, req),
  (remote, opt),
  (link, opt),
  (unpushed, req));

// A project or HQ agent the owner can share.
struct SharedOutRow {
  std::string kind;  // "agent" for an HQ agent, else a project
  std::string key;
  std::string title;
  std::string description;
  std::optional<SharedOutRepo> shared;  // none until it is made shareable
};
TAMLIX_RECORD(SharedOutRow,
  (kind, req),
  (key, req),
  (title, req),
  (description, req),
  (shared, opt));

// What a shared agent answered when it was asked, with where the answer came from.
struct SharedAgentAnswered {
  std::string name;
  std::string label;
  std::string team;
  std::string owner;
  std::string source;
  std::optional<std::string> commit;
  std::optional<std::string> app_version;
  std::string answer;
  std::vector<std::string> sources;
  std::optional<std::string> pull_error;
};

}  // namespace tamlix::core
