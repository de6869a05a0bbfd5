#pragma once
// The program's own secrets kept away from every brain: which files and
// folders they are, the tests that tell whether a text or a path reaches
// one, and the secret hook's send check.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "guards/refusals.hpp"

namespace tamlix::guards {

struct ProtectedItem {
  enum class Kind { file, folder, name_prefix, named_file } kind = Kind::file;
  std::filesystem::path path;  // file, folder, or the folder of the other kinds
  std::string name;            // the prefix or the file name
};

// Texts that name a protected item wherever it lies, compared as plain
// substrings: this system's forms of the data folder's secret files.
inline constexpr std::array<std::string_view, 21> PROTECTED_FRAGMENTS = {
    "com.tamlix.app/phone.json",      "com.tamlix.app/phone/",       "com.tamlix.app/apns",
    "com.tamlix.app/brain-keys.json", "com.tamlix.app/account.json", "apps/developer.json",
    "apps/purchase-account.json",     "apps/signing-key.json",       "apps/developer-mode.json",
    "com.tamlix.app/tessmoor",        ".tessmoor/",                  "apps/device.json",
    "speech/key",                     "browser-mcp.json",            "apps/stores.json",
    "apps/reviewer",                  "submit/auth-",                "com.tamlix.app/protect",
    "apps/mail-account.json",         "com.tamlix.app/caldav-passwords.json", "handoff.ticket"};

// The reason of every secret-guard denial that no other check words is
// secret_message (guards/refusals.hpp).
// The secret hook's refusals when it cannot know what is secret.
extern const std::string_view secret_hook_no_config;
extern const std::string_view secret_hook_no_home;

// The protected files and folders: (path, is a folder).
std::vector<std::pair<std::filesystem::path, bool>> policy_protected_files(const std::filesystem::path& data,
                                                                           const std::filesystem::path& home);
std::vector<std::pair<std::filesystem::path, std::string>> protected_name_prefixes(const std::filesystem::path& data);
std::vector<ProtectedItem> protected_items(const std::filesystem::path& data, const std::filesystem::path& home);

// Whether the text names a protected item literally.
bool mentions_protected(std::string_view text, const std::vector<ProtectedItem>& items);

// What checking many paths and texts against the same items works out once
// (a glob may give hundreds): each item's path as written and as it
// resolves, and its pieces from the data folder's name on.
struct ProtectedIndex {
  // An item's path from the data folder's name on, lower case: whole, and
  // split in two at each folder below it (the head, the rest).
  struct Tail {
    std::string whole;  // empty: the item has no relocated form
    std::vector<std::pair<std::string, std::string>> splits;
    bool open_end = false;  // the last piece is a name's prefix
  };
  const std::vector<ProtectedItem>* items = nullptr;
  std::vector<std::vector<std::string>> variants;
  std::vector<Tail> tails;
};
ProtectedIndex index_protected(const std::vector<ProtectedItem>& items);

// Whether the path is, or lies inside, a protected item (links resolved).
bool path_inside(const std::filesystem::path& path, const std::vector<ProtectedItem>& items);
bool path_inside(const std::filesystem::path& path, const ProtectedIndex& index);

// Whether the text names a protected item in pieces relative to the data
// folder's name ("cd .../com.tamlix.app/apps && cat developer.json").
bool mentions_relocated_path(std::string_view text, const std::vector<ProtectedItem>& items);
bool mentions_relocated_path(std::string_view text, const ProtectedIndex& index);

// The absolute paths among the strings of a tool input (message bodies skipped).
std::vector<std::string> collect_hook_paths(const nlohmann::ordered_json& value, const std::string& home);

// Every string value anywhere in a JSON value, depth-first.
std::vector<std::string> tool_input_texts(const nlohmann::ordered_json& value);

bool touches_protected_path(const nlohmann::ordered_json& tool_input, const std::optional<std::string>& command,
                            const std::vector<ProtectedItem>& items, const std::string& home);

// A path written as quoted pieces joined by "+" read as one quoted word.
std::string join_quoted_pieces(std::string_view command);

// The words of a joined command that name paths, made absolute against cwd.
std::vector<std::string> command_path_words(std::string_view joined, const std::string& cwd);

// The deny answer of the secret hook (one line of JSON, no line feed).
std::string secret_hook_deny(std::string_view reason);

// Antigravity's hook answer: {"decision":...,"reason":...}, the reason left out when empty.
std::string agy_hook_answer(std::string_view decision, std::string_view reason);

// For brains that cannot ask the owner: a refusal when the call sends
// something the guard does not allow, or when it cannot be checked.
std::optional<std::string> guard_send_check(const std::filesystem::path& run_folder,
                                            const nlohmann::ordered_json& input);

}  // namespace tamlix::guards
