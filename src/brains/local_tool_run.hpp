#pragma once
// Carrying out one of the endpoint brains' file tools once its path is
// resolved and the call allowed: listing, paging a file, writing, editing,
// finding and searching, each with its limits. Every call first passes the
// same secret-file check the other brains' hooks make.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace tamlix::brains {

// What the secret check needs: the data folder and the owner's home folder.
// Either one unknown means nothing can be judged, so every call is refused.
struct LocalToolSecrets {
  std::optional<std::filesystem::path> data;
  std::optional<std::filesystem::path> home;
};

inline constexpr std::size_t list_dir_max_names = 500;
inline constexpr std::size_t read_default_lines = 2000;
inline constexpr std::size_t read_max_lines = 4000;
inline constexpr std::size_t walk_max_entries = 20000;
inline constexpr std::size_t walk_max_results = 200;

// This process's data folder and home folder, as the hooks find them.
LocalToolSecrets local_tool_secrets_from_env();

// A refusal when the call would read or write one of the program's secret
// files, one of the owner's private keys, or write into the running
// program's data folder; also when the check cannot be made.
std::optional<std::string> local_tool_refusal(std::string_view tool, const nlohmann::ordered_json& args,
                                              const std::filesystem::path& path, const LocalToolSecrets& secrets);

// The tool's result text, or its error text (without the "error: " the
// caller puts before it). `path` is the call's resolved path.
Result<std::string> run_local_tool(std::string_view tool, const nlohmann::ordered_json& args,
                                   const std::filesystem::path& path, const LocalToolSecrets& secrets);

// The same in a child inside the sandbox, as every agent's tool runs: this
// program's `--brain-adapter local-tool` mode, given the call on its
// standard input.
Result<std::string> run_local_tool_inside(std::string_view tool, const nlohmann::ordered_json& args,
                                          const std::filesystem::path& path, const LocalToolSecrets& secrets);

// That mode: the call from standard input, its answer on standard output.
int local_tool_main();

}  // namespace tamlix::brains
