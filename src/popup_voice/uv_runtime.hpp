#pragma once
// The `uv` program the program's Python set-ups run (the private Python, the
// design tools' connectors): one copy for the whole program, the one found on
// the computer, else uv's own release fetched once, checked against its
// pinned SHA-256 and put in place in the folder given.
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace tamlix::popup_voice {

struct UvRuntime {
  std::filesystem::path path;
  bool ours = false;  // the program's own copy, not one found on the computer
};

// One released archive of uv: where it is, its file name and the SHA-256 it must have.
struct UvRelease {
  std::string url;
  std::string asset;   // "uv-<machine>-unknown-linux-gnu.tar.gz"
  std::string sha256;  // 64 lower-case hex digits
};

inline constexpr std::string_view UV_VERSION = "0.11.15";

// The pinned release built for this machine (uname's machine: "x86_64",
// "aarch64"); none for a machine uv publishes no Linux build for.
std::optional<UvRelease> pinned_uv_release(std::string_view machine);
std::optional<UvRelease> pinned_uv_release();

// The program's own uv (`uv/uv` in the folder), else the first uv of the
// usual places, else one on the brains' children's search path. Nothing is
// fetched.
std::optional<UvRuntime> find_uv(const std::filesystem::path& folder, const std::filesystem::path& home);

// find_uv, else the pinned release fetched into the folder (blocking; the
// download may take minutes). Every caller passes the speech folder of the
// data folder, so one copy serves the whole program. The error is the
// sentence to show.
Result<UvRuntime> ensure_uv_runtime(const std::filesystem::path& folder, const std::filesystem::path& home);
// The same with the release to fetch named (the loopback tests name theirs).
Result<UvRuntime> ensure_uv_runtime(const std::filesystem::path& folder, const std::filesystem::path& home,
                                    const std::optional<UvRelease>& release);

}  // namespace tamlix::popup_voice
