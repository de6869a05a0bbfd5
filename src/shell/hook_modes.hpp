#pragma once
// The two pre-tool hook modes. Each reads one tool call on standard input,
// prints at most one answer line and always exits 0.
#include <string>
#include <vector>

namespace tamlix::shell {

// `--guard-hook [run folder]`: live guard, focus guard, then the outward check.
int guard_hook_main(const std::vector<std::string>& args);

// `--secret-hook`: live guard, focus guard, then the program's secret files.
int secret_hook_main(const std::vector<std::string>& args);

}  // namespace tamlix::shell
