/*
 * Runs ffprobe on a file under a time limit and reads the one number it prints as the length in
 * seconds.
 */
#include "core/video_facts.hpp"

#include <charconv>
#include <cmath>

#include "core/script_run.hpp"
#include "core/text.hpp"

namespace tamlix::core {

Result<double> video_duration(const std::filesystem::path& path) {
  constexpr std::uint64_t kProbeLimitSecs = 20;
  Command probe;
  probe.program = "ffprobe";
  // The "file:" prefix keeps a path that begins with "-" or holds a colon from being read as an
  // option or a protocol.
  probe.args = {"-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1",
                "file:" + path.string()};
  auto run = run_script_with_timeout(probe, "ffprobe", kProbeLimitSecs);
  if (!run || !run->success) return fail("no asset");
  const std::string_view text = trim_text(run->stdout);
  double secs = 0;
  // from_chars also reads "inf" and "nan", hence the isfinite test below.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), secs);
  // A stream without a known length ("N/A") is taken at its start.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(secs)) return 0.0;
  return secs;
}

}  // namespace tamlix::core
