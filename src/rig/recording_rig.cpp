#include "rig/recording_rig.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "core/sys.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "core/threads.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "guards/backstage.hpp"

namespace tamlix::rig {
namespace fs = std::filesystem;

namespace {

constexpr auto scan_pause = std::chrono::milliseconds(40);

// The variable's value when it is set and valid text.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !core::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

bool env_exactly_one(const char* name) { return env_text(name) == "1"; }

// The whole file, when it can be read and is UTF-8 text.
std::optional<std::string> read_op_file(const fs::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string text;
  char buffer[8192];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed || !core::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Op files: names ending in ".json" (exactly, in lower case) that do not
// begin with "."; sorted by name.
std::vector<fs::path> op_files(const fs::path& in) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(in, ec);
  if (ec) return files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    std::string name = path.filename().string();
    if (name.empty() || name.front() == '.') continue;
    if (path.extension() != ".json") continue;
    files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The client waits for the answer's name: it appears whole, through a hidden
// temporary sibling. Nobody is left to tell when it cannot be written.
void write_answer(const fs::path& out, const fs::path& op_file, const std::string& text) {
  std::string name = core::lossy_utf8(op_file.filename().string());
  (void)core::replace_private_file(out / name, text);
}

}  // namespace

bool rig_on() {
  auto instance = env_text("TAMLIX_INSTANCE");
  if (!instance || !core::bundle_id_for(*instance)) return false;
  if (auto asked = env_text("TAMLIX_RECORDING_RIG"); asked && core::trim_text(*asked) == "1") return true;
  // A copy started off the owner's desktop is driven by the rig, unseen.
  return guards::backstage_enabled();
}

bool rig_hides_windows() {
  if (!rig_on()) return false;
  if (guards::backstage_enabled()) return true;
  return !env_exactly_one("TAMLIX_RECORDING_RIG_VISIBLE");
}

bool rig_keys_allowed() { return env_exactly_one("TAMLIX_RECORDING_RIG_KEYS"); }

RigFolders rig_folders_in(const fs::path& data_dir) {
  fs::path root = data_dir / "rig";
  return RigFolders{root, root / "in", root / "out"};
}

Result<RigFolders> open_rig_folders() {
  return open_rig_folders_in(TAMLIX_TRY(core::app_config_dir()));
}

Result<RigFolders> open_rig_folders_in(const fs::path& data_dir) {
  RigFolders folders = rig_folders_in(data_dir);
  // Private: op files drive the program's windows and answers carry page data.
  core::make_private_folders(folders.in);
  core::make_private_folders(folders.out);
  // Another user's folder (or a link to one) could feed this copy's windows.
  for (const fs::path& p : {folders.root, folders.in, folders.out}) {
    auto st = core::sys::stat(p, false);
    if (!st) return fail(fmt::format("the rig folder {} can't be read", core::path_text(p)));
    if (!S_ISDIR(st->st_mode) || st->st_uid != ::geteuid())
      return fail(fmt::format("the rig folder {} is not this user's own folder", core::path_text(p)));
  }
  return folders;
}

std::string answer_text(const Result<Json>& answer) {
  if (answer) return core::json::dump_compact(*answer);
  Json failure = Json::object();
  failure["ok"] = false;
  failure["error"] = answer.error();
  return core::json::dump_compact(failure);
}

int run_rig_scan(const RigFolders& folders, const RunOp& run_op) {
  int ran = 0;
  for (const fs::path& file : op_files(folders.in)) {
    auto text = read_op_file(file);
    if (!text) continue;  // tried again at the next scan
    std::error_code ec;
    fs::remove(file, ec);
    auto op = core::json::parse_text(*text);
    Result<Json> answer = op ? run_op(*op) : Result<Json>(fail(op.error()));
    write_answer(folders.out, file, answer_text(answer));
    ++ran;
  }
  return ran;
}

void rig_loop(const RigFolders& folders, const RunOp& run_op, const std::function<void()>& before_scan) {
  do {
    if (before_scan) before_scan();
    run_rig_scan(folders, run_op);
  } while (core::sleep_unless_quitting(std::chrono::duration_cast<std::chrono::milliseconds>(scan_pause)));
}

std::optional<std::string> take_rig_pick(const fs::path& rig_root, std::string_view kind) {
  fs::path file = rig_root / ("pick-" + std::string(kind) + ".txt");
  auto text = read_op_file(file);
  if (!text) return std::nullopt;
  std::error_code ec;
  fs::remove(file, ec);
  return std::string(core::trim_text(*text));
}

}  // namespace tamlix::rig
