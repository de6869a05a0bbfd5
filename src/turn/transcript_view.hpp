#pragma once
// What the windows see of the transcript: the stored lines joined with the
// facts of the runs behind her lines (crossing notes, the report a run wrote,
// the reports a finish batch announced).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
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

// A turn's line: only "owner" and "dovrin"; the ids cleaned; her line keeps
// the first 8 ledger passages that were not forgotten, his none.
Result<lists::AppendOutcome> append_transcript_line(const std::filesystem::path& path, std::uint64_t turn_id,
                                                    std::string role, std::string text,
                                                    std::optional<lists::AskLink> ask,
                                                    std::vector<std::string> action_items,
                                                    std::vector<std::string> action_items_done,
                                                    std::vector<core::LedgerRef> ledger, std::int64_t ts);

}  // namespace tamlix::turn
