#pragma once
// Carrying out what her reply's action block asks of the program beyond the
// Action Items and the Decision: a page to show, a request to queue, and
// an honest note for each thing this computer cannot do, so the owner never
// reads a claim the program did not carry out.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "account/support_ticket.hpp"
#include "core/json.hpp"
#include "runs/run_meta.hpp"
#include "submission/agent_send.hpp"
#include "turn/action_filing.hpp"
#include "turn/calendar_action.hpp"
#include "turn/turn_types.hpp"

namespace tamlix::turn {

struct ReplyActionsTurn {
  std::filesystem::path hq_root;
  Outcome outcome = Outcome::ok;      // of the turn's last run
  bool report_turn = false;
  std::optional<std::string> ask_id;  // the Decision the owner wrote from
  std::filesystem::path home;
  std::optional<std::filesystem::path> report_file;  // a report turn's report
  std::optional<std::filesystem::path> run_folder;   // of the last run: the pages it asked to open
  submission::SendAsker ask_send;                    // empty: the permission gate
  std::string said;                                  // the owner's message of the turn
  account::TicketAsker ask_ticket;                   // the cards of her tickets and bug reports; empty: the permission gate
  GateAsker ask_calendar;                            // empty: the permission gate
};

// The first page the run asked to open that is not one of the open tabs
// (compared as addresses); a recorded file path becomes its file address.
std::optional<std::string> first_new_page_open(const std::vector<std::string>& pages,
                                               const std::vector<std::string>& open_tabs);

struct CarriedOut {
  FiledActions filed;             // the reply with every note added
  bool report_asked_queue = false;  // a report turn's block asked for a queue row, which it may not do
  bool block_has_queue = false;     // the block (of any turn) named requests to queue
  bool block_makes_or_submits_app = false;
};

// Opens an address for the owner; the window run hands its drawer in, the
// rest of the program the desktop's browser.
using PageOpener = Result<void> (*)(const std::string& address);
Result<void> open_page_with_desktop(const std::string& address);
// In the drawer, raising the main window on her page; the desktop's browser
// when no main window is open.
Result<void> open_page_in_drawer(const std::string& address);

// Opens an installed app through its one door, raising the main window at
// the app's page; answers the app's name.
Result<std::string> open_installed_app(const std::string& id);

// Runs on the turn's thread once its runs are over. Notes that the owner
// should see as they come are also streamed as turn-delta; links of what
// was opened join the run record's links.
CarriedOut carry_out_reply_actions(TurnGuard& guard, const ReplyActionsTurn& turn, std::string reply,
                                   core::RunMeta& meta, PageOpener open_page = &open_page_with_desktop);

// The block's queue member as QUEUE.md rows (at most three requests): one
// sentence per request, joined by "; ".
std::string queue_action(const std::filesystem::path& hq, const core::json::Json& member);

}  // namespace tamlix::turn
