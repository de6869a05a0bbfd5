#include "guards/landlock.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/sys.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;

namespace {

// Rights of later versions than the system's header knows, as the kernel's
// documentation numbers them.
constexpr std::uint64_t ACCESS_TRUNCATE = 1ULL << 14;      // version 3
constexpr std::uint64_t SCOPE_ABSTRACT_SOCKET = 1ULL << 0;  // version 6
constexpr std::uint64_t SCOPE_SIGNAL = 1ULL << 1;           // version 6
constexpr std::uint64_t ACCESS_RESOLVE_UNIX = 1ULL << 16;   // version 9

// The ruleset's attributes as they grew: the size handed to the kernel says
// how much of it this version reads.
struct RulesetAttr {
  std::uint64_t handled_access_fs = 0;
  std::uint64_t handled_access_net = 0;
  std::uint64_t scoped = 0;
};

struct Rights {
  std::uint64_t all = 0;   // for a folder and all beneath it
  std::uint64_t file = 0;  // what a rule on a single file may carry
  std::uint64_t read = LANDLOCK_ACCESS_FS_READ_FILE;  // a file read
  std::uint64_t read_folder = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
};

Rights rights_of(int abi) {
  Rights r;
  r.all = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR |
          LANDLOCK_ACCESS_FS_REMOVE_DIR |
          LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR |
          LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
          LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
  r.file = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE;
  if (abi >= 2) r.all |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) {
    r.all |= ACCESS_TRUNCATE;
    r.file |= ACCESS_TRUNCATE;
  }
  return r;
}

fs::path normal_form(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  return ec ? path.lexically_normal() : real;
}

bool under_folder(const fs::path& path, const fs::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

class Ruleset {
 public:
  Ruleset(int fd, Rights rights) : fd_(fd), rights_(rights) {}

  // A rule on what the path names (a link's target); nothing for a path
  // that cannot be opened.
  void grant(const fs::path& path, std::uint64_t folder_rights, std::uint64_t file_rights) {
    const auto target = core::sys::open(path, {.flags = O_PATH});
    if (!target) return;
    const auto st = core::sys::fstat(*target, path);
    if (!st) return;
    landlock_path_beneath_attr rule{};
    rule.allowed_access = S_ISDIR(st->st_mode) ? folder_rights : file_rights;
    rule.parent_fd = target->get();
    // The kernel's own call, which no wrapper of ours offers.
    if (rule.allowed_access != 0)
      (void)::syscall(SYS_landlock_add_rule, fd_.get(), LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
  }
  int fd() const { return fd_.get(); }
  const Rights& rights() const { return rights_; }

 private:
  core::sys::Fd fd_;
  Rights rights_;
};

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  return names;
}

}  // namespace

std::optional<int> landlock_abi() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return std::nullopt;
  return static_cast<int>(abi);
}

Result<int> landlock_restrict(const LandlockPlaces& places) {
  const std::optional<int> abi = landlock_abi();
  if (!abi) return fail(fmt::format("this kernel offers no Landlock ({})", core::os_error_text(errno)));
  RulesetAttr attr;
  const Rights rights = rights_of(*abi);
  attr.handled_access_fs = rights.all;
  // No unix socket made outside is reached, wherever it lies: the right is
  // handled and granted nowhere, so only sockets its own processes make.
  if (*abi >= 9) attr.handled_access_fs |= ACCESS_RESOLVE_UNIX;
  std::size_t size = sizeof(std::uint64_t);
  if (*abi >= 6) {
    attr.scoped = SCOPE_ABSTRACT_SOCKET | SCOPE_SIGNAL;
    size = sizeof(RulesetAttr);
  }
  const long fd = ::syscall(SYS_landlock_create_ruleset, &attr, size, 0);
  if (fd < 0) return fail(fmt::format("could not make a Landlock ruleset: {}", core::os_error_text(errno)));
  Ruleset ruleset(static_cast<int>(fd), rights);

  // The places no rule may cover, and every folder on the way down to them.
  std::set<fs::path> stops;
  for (const auto* list : {&places.hidden, &places.read_only})
    for (const fs::path& p : *list) stops.insert(normal_form(p));
  // Where agents write, and the folders on the way to it, which stay read.
  std::set<fs::path> writes;
  for (const fs::path& p : places.agent_writes) writes.insert(normal_form(p));
  // One inside another is granted with it (its folders on the way must not
  // lose their rights).
  const std::set<fs::path> given = writes;
  std::erase_if(writes, [&](const fs::path& w) {
    return std::any_of(given.begin(), given.end(), [&](const fs::path& o) { return o != w && under_folder(w, o); });
  });
  std::set<fs::path> chain;
  for (const auto* list : {&stops, &writes})
    for (const fs::path& place : *list)
      for (fs::path up = place.parent_path(); !up.empty(); up = up.parent_path()) {
        chain.insert(up);
        if (up == up.root_path()) break;
      }
  auto written = [&](const fs::path& path) {
    return places.agent_writes.empty() ||
           std::any_of(writes.begin(), writes.end(), [&](const fs::path& w) { return under_folder(path, w); });
  };
  auto covers_protected = [&](const fs::path& path) {
    if (chain.contains(path)) return true;
    return std::any_of(stops.begin(), stops.end(), [&](const fs::path& s) { return under_folder(path, s); });
  };
  for (const fs::path& folder : chain) {
    for (const std::string& name : entries_of(folder)) {
      const fs::path entry = folder / name;
      if (covers_protected(entry)) continue;
      // A link is granted as what it leads to, unless that is a protected place.
      if (fs::is_symlink(entry) && covers_protected(normal_form(entry))) continue;
      if (written(entry) && (!fs::is_symlink(entry) || written(normal_form(entry))))
        ruleset.grant(entry, rights.all, rights.file);
      else
        ruleset.grant(entry, rights.read_folder, rights.read);
    }
  }
  // The places agents write that hold nothing protected, granted whole.
  for (const fs::path& w : writes)
    if (!chain.contains(w) && !covers_protected(w)) ruleset.grant(w, rights.all, rights.file);
  for (const fs::path& p : places.read_only) ruleset.grant(p, rights.read_folder, rights.read);
  for (const fs::path& p : places.readable) ruleset.grant(p, rights.read_folder, rights.read);
  for (const fs::path& p : places.writable) ruleset.grant(p, rights.all, rights.file);

  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return fail(fmt::format("could not set no-new-privileges: {}", core::os_error_text(errno)));
  if (::syscall(SYS_landlock_restrict_self, ruleset.fd(), 0) != 0)
    return fail(fmt::format("could not put the Landlock ruleset in force: {}", core::os_error_text(errno)));
  return *abi;
}

Result<int> landlock_scope_outside() {
  const std::optional<int> abi = landlock_abi();
  if (!abi) return fail(fmt::format("this kernel offers no Landlock ({})", core::os_error_text(errno)));
  if (*abi < 6) return fail(fmt::format("this kernel's Landlock ({}) cannot scope abstract sockets", *abi));
  RulesetAttr attr;
  attr.scoped = SCOPE_ABSTRACT_SOCKET | SCOPE_SIGNAL;
  const long fd = ::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0);
  if (fd < 0) return fail(fmt::format("could not make a Landlock ruleset: {}", core::os_error_text(errno)));
  const core::sys::Fd ruleset(static_cast<int>(fd));
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return fail(fmt::format("could not set no-new-privileges: {}", core::os_error_text(errno)));
  if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0)
    return fail(fmt::format("could not put the Landlock scope in force: {}", core::os_error_text(errno)));
  return *abi;
}

}  // namespace tamlix::guards
