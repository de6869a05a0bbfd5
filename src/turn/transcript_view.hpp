#pragma once
// What the windows see of the transcript: the stored lines joined with the
// facts of the runs behind her lines (crossing notes, the report a run wrote,
// the reports a finish batch announced).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cards/link_scan.hpp"
#include "core/records_replies.hpp"
#include "core/result.hpp"
#include "lists/transcript.hpp"

namespace tamlix::turn {

Result<std::vector<core::Turn>> read_transcript_view(const std::filesystem::path& data_folder, std::uint64_t limit);
// Fills in her lines' links (the runs' tool calls, the reply's words, finished
// reports, the disk chip) and `missing`.
void join_run_facts(std::vector<core::Turn>& turns, const std::filesystem::path& data_folder);
// Every page path the transcript's lines name, each once, the most recent
// last; cached by the file's size and modification time.
std::vector<std::string> mentioned_paths(const std::filesystem::path& transcript_path);
// The installed apps (id, name) that have an entry page.
std::vector<cards::AppPair> linkable_apps(const std::filesystem::path& data_folder);
void attach_crossed_notes(std::vector<core::Turn>& turns, const std::map<std::uint64_t, std::string>& notes);
// Her newest lines' texts (at most 16 among the newest 48 lines), oldest first.
std::vector<std::string> scan_recent_turns(const std::filesystem::path& data_folder);

// Her file links become code spans the windows can open; a rewrite that no
// longer fits a line keeps the text as she wrote it.
std::string routed_her_text(std::string text);
// Her lines' links routed; older lines of hers were stored before their file
// links were rewritten, so lines read back go through it too.
void route_her_links(std::vector<core::Turn>& turns);
// The transcript's one append, her links routed first.
Result<lists::AppendOutcome> append_turn_line(const std::filesystem::path& path, lists::TurnLineInput in);
// A plain line now, no origin, her links routed first.
Result<lists::AppendOutcome> append_turn_now(const std::filesystem::path& data_folder, std::string_view role,
                                             std::string_view text);

// A turn's line: only "owner" and "dovrin"; the ids cleaned; her line keeps
// the first 8 ledger passages that were not forgotten, his none.
Result<lists::AppendOutcome> append_transcript_line(const std::filesystem::path& path, std::uint64_t turn_id,
                                                    std::string role, std::string text,
                                                    std::optional<lists::AskLink> ask,
                                                    std::vector<std::string> action_items,
                                                    std::vector<std::string> action_items_done,
                                                    std::vector<core::LedgerRef> ledger, std::int64_t ts);

}  // namespace tamlix::turn
