#pragma once
// Runs the built `tamlix` as a child with an explicit environment, standard
// input, and a working folder, and collects what it wrote.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tamlix::test {

struct ChildResult {
  int status = -1;  // exit status, 128 + signal, or -1 when it could not run
  std::string out;
  std::string err;
};

using Env = std::map<std::string, std::string>;

ChildResult run_program(const std::string& program, const std::vector<std::string>& args, const Env& env,
                        const std::string& input = "", const std::filesystem::path& cwd = {});

ChildResult run_tamlix(const std::vector<std::string>& args, const Env& env, const std::string& input = "",
                       const std::filesystem::path& cwd = {});

// HOME, the XDG folders (all inside `root`), PATH and the sanitizer options:
// no agent markers and nothing of the real home folder.
Env clean_env(const std::filesystem::path& root);

}  // namespace tamlix::test
