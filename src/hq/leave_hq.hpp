#pragma once
// Agents outside HQ: the brain's refusals of folders outside HQ become one
// request to the owner; his answer lets the next turn in once, or puts the
// folder into HQ's session settings for good.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::hq {

// At most one pending at a time.
struct LeaveHqRequest {
  std::uint64_t id = 0;
  std::uint64_t turn_id = 0;
  std::vector<std::string> folders;        // as shown to the owner
  std::vector<std::string> always_grants;  // what "Allow always" adds, as shown
  std::vector<std::filesystem::path> paths;  // the refused folders, normalised; never sent
};
TAMLIX_RECORD(LeaveHqRequest, (id, req), (turn_id, "turnId", req), (folders, req), (always_grants, "alwaysGrants", req));

struct LeaveHqDecision {
  bool allowed = false;
  std::vector<std::string> folders;
  std::string message;
};
TAMLIX_RECORD(LeaveHqDecision, (allowed, req), (folders, req), (message, req));

enum class LeaveHqChoice { once, always, deny };

inline constexpr std::uint64_t kOnceGrantSecs = 600;
inline constexpr std::string_view kNoLongerOpen = "that question is no longer open.";

// ---- Folders ----

std::filesystem::path leave_hq_settings_path(const std::filesystem::path& hq);
// Rebuilt from its parts, then its links resolved as far up as anything exists.
std::filesystem::path normalize_folder_path(const std::filesystem::path& path);
// Whether `a` lies within `b` (or is `b`), both normalised.
bool folder_within(const std::filesystem::path& a, const std::filesystem::path& b);
std::filesystem::path expand_home(const std::filesystem::path& path, const std::filesystem::path& home);
// A granted entry of the settings as a full path: the home sign expanded, a
// relative entry taken from HQ.
std::filesystem::path grant_folder_path(std::string_view entry, const std::filesystem::path& hq,
                                        const std::filesystem::path& home);
// "~", "~/rest" or the full path.
std::string folder_display(const std::filesystem::path& folder, const std::filesystem::path& home);
// What "Allow always" adds for a refused folder: that folder itself. Never the
// root and never a folder that holds the whole home folder.
std::optional<std::filesystem::path> always_grant_for(const std::filesystem::path& folder,
                                                      const std::filesystem::path& home);

// ---- Forming a request ----

// The folders collected from one result line's refusals (one stream, many lines).
struct OutsideFolders {
  std::filesystem::path hq;
  std::filesystem::path home;
  std::vector<std::filesystem::path> allowed;
  std::vector<std::filesystem::path> collected;
};
// Collects the folder unless it is the root, a system folder, inside HQ, inside
// an allowed folder, or collected already.
void consider_outside_folder(OutsideFolders& acc, const std::filesystem::path& folder);

// Whether a tool input (its compact JSON text) names a file the guards keep
// from every brain; such a refusal was the guard's, not a leave-HQ case.
using ProtectedCheck = std::function<bool(std::string_view text)>;

// The refused folders outside HQ in a run's stream text, in the order found.
// Folders the owner granted for good (kept in `data`) and those the run was
// `given` are not asked for again.
std::vector<std::filesystem::path> refused_outside_folders(std::string_view stream_text, const std::filesystem::path& hq,
                                                           const std::filesystem::path& home,
                                                           const std::filesystem::path& data,
                                                           const std::vector<std::filesystem::path>& given,
                                                           const ProtectedCheck& is_protected);

// After a brain run: makes, stores and announces a request, or does nothing.
// Gives the stored request (for tests and logs).
std::optional<LeaveHqRequest> leave_hq_request_from_denials(std::uint64_t turn_id, const std::filesystem::path& stream,
                                                            const std::filesystem::path& hq,
                                                            const std::filesystem::path& home,
                                                            const std::filesystem::path& data,
                                                            const std::vector<std::filesystem::path>& given);
// The same with the protection test given (the one above uses the guards').
std::optional<LeaveHqRequest> leave_hq_request_from_denials(std::uint64_t turn_id, const std::filesystem::path& stream,
                                                            const std::filesystem::path& hq,
                                                            const std::filesystem::path& home,
                                                            const std::filesystem::path& data,
                                                            const std::vector<std::filesystem::path>& given,
                                                            const ProtectedCheck& is_protected);

// ---- The slot and the once-grants ----

std::optional<LeaveHqRequest> peek_leave_hq_request();
// Empties the slot and the once-grants (tests, and a fresh start).
void reset_leave_hq_state();

std::optional<LeaveHqChoice> parse_leave_hq_choice(std::string_view word);
// `data` is the data folder, where "always" also records the owner's grant.
Result<LeaveHqDecision> decide_leave_hq(std::uint64_t id, LeaveHqChoice choice, const std::filesystem::path& hq,
                                        const std::filesystem::path& home, const std::filesystem::path& data);

struct WordsAllowed {
  LeaveHqDecision reply;
  std::uint64_t id = 0;
};
// Whether the message is a short yes (assent words only, one yes word, 1 to 8 words).
bool is_leave_hq_assent(std::string_view message);
// A pending request allowed once by the owner's short yes; none otherwise.
std::optional<WordsAllowed> allow_once_from_words(std::string_view message, const std::filesystem::path& hq,
                                                  const std::filesystem::path& home);

// The folders granted once in the last ten minutes that still exist; the list is emptied.
std::vector<std::filesystem::path> take_once_grants();

// ---- HQ's settings ----

// The folders it added (possibly none); a failure changes nothing. Each is
// also recorded as the owner's in the data folder `data`, which kit runs trust.
Result<std::vector<std::string>> allow_outside_folders(const std::filesystem::path& hq, const std::filesystem::path& home,
                                                       const std::vector<std::filesystem::path>& folders,
                                                       const std::filesystem::path& data);
// The folders outside HQ that every brain may use, full and normalised: the
// one answer to that question. They are the owner's own grants, kept in the
// data folder `data`; HQ's settings list them too, but agents can write HQ's
// settings, so a folder listed only there counts for nothing.
std::vector<std::filesystem::path> outside_folders_allowed(const std::filesystem::path& data,
                                                           const std::filesystem::path& hq,
                                                           const std::filesystem::path& home);
// {"permissions": {"allow": [...], "additionalDirectories": [...]}} pretty, or
// none when nothing is granted: HQ's permission rules, and the folders of
// outside_folders_allowed.
std::optional<std::string> read_leave_hq_grants(const std::filesystem::path& data, const std::filesystem::path& hq,
                                                const std::filesystem::path& home);
// The Codex sandbox arguments for the granted folders.
std::vector<std::string> codex_sandbox_args(bool with_sandbox, const std::vector<std::filesystem::path>& folders);

}  // namespace tamlix::hq
