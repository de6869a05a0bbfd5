#include "upkeep/usage.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cmath>

#include "core/data_dir.hpp"
#include "core/json.hpp"
#include "core/run_records.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::upkeep {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::size_t kModelLines = 40;
constexpr std::size_t kPromptChars = 90;
constexpr std::uint64_t kDefaultLimit = 50;
constexpr std::uint64_t kMostLimit = 500;

bool priced(const core::RunMeta& run) { return run.cost_usd && std::isfinite(*run.cost_usd) && *run.cost_usd >= 0; }

// The model of one stream line when it is the system init event; `decided`
// says whether the line was that event at all.
std::optional<std::string> init_model(std::string_view line, bool& decided) {
  auto parsed = core::json::parse_text(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& v = *parsed;
  auto type = v.find("type");
  auto subtype = v.find("subtype");
  if (type == v.end() || *type != "system" || subtype == v.end() || *subtype != "init") return std::nullopt;
  decided = true;
  auto model = v.find("model");
  if (model != v.end() && model->is_string()) return model->get<std::string>();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> stream_model(const fs::path& stream) {
  auto fd = core::sys::open(stream, {.flags = O_RDONLY, .missing_ok = true});
  if (!fd || !*fd) return std::nullopt;
  std::string pending;
  std::size_t lines = 0;
  char chunk[64 * 1024];
  bool eof = false;
  while (lines < kModelLines) {
    std::size_t nl = pending.find('\n');
    if (nl == std::string::npos && !eof) {
      auto got = core::sys::read_some(*fd, chunk, sizeof chunk, stream);
      if (!got) return std::nullopt;
      if (*got == 0) eof = true;
      pending.append(chunk, *got);
      continue;
    }
    if (nl == std::string::npos) {
      if (pending.empty()) return std::nullopt;
      nl = pending.size();
    }
    bool decided = false;
    auto model = init_model(std::string_view(pending).substr(0, nl), decided);
    if (decided) return model;
    ++lines;
    pending.erase(0, std::min(nl + 1, pending.size()));
  }
  return std::nullopt;
}

std::string short_prompt(std::string_view prompt) {
  std::string one = core::split_words(prompt);
  if (core::char_count(one) <= kPromptChars) return one;
  std::string cut(core::trim_text(core::first_chars_view(one, kPromptChars)));
  return cut + "…";
}

UsageTotals usage_of_runs(const fs::path& data_dir, std::int64_t day_start, std::optional<std::uint64_t> limit) {
  const std::size_t take = std::min(limit.value_or(kDefaultLimit), kMostLimit);
  std::vector<core::RunMeta> runs = core::list_runs(data_dir);
  UsageTotals out;
  out.day_start = day_start;
  for (const auto& run : runs) {
    if (!out.since || run.started_at < *out.since) out.since = run.started_at;
    if (priced(run)) {
      ++out.priced;
      out.total_usd += *run.cost_usd;
      if (run.started_at >= day_start) {
        ++out.priced_today;
        out.today_usd += *run.cost_usd;
      }
    } else if (run.status == "running") {
      ++out.running;
    } else {
      ++out.unpriced;
    }
  }
  std::sort(runs.begin(), runs.end(), [](const core::RunMeta& a, const core::RunMeta& b) {
    if (a.started_at != b.started_at) return a.started_at > b.started_at;
    return a.run_id > b.run_id;
  });
  if (runs.size() > take) runs.resize(take);
  for (auto& run : runs) {
    RecentRun r;
    r.run_id = run.run_id;
    r.started_at = run.started_at;
    r.finished_at = run.finished_at;
    r.brain = run.brain;
    if (auto folder = core::run_folder(data_dir, run.run_id)) r.model = stream_model(*folder / "stream.jsonl");
    if (priced(run)) r.cost_usd = run.cost_usd;
    r.num_turns = run.num_turns;
    r.outcome = run.outcome;
    r.running = run.status == "running";
    r.report_turn = run.report.has_value();
    r.prompt = short_prompt(run.prompt);
    out.recent.push_back(std::move(r));
  }
  return out;
}

Result<UsageTotals> read_usage(const ReadUsageArgs& args) {
  auto data = TAMLIX_TRY(core::app_config_dir());
  return usage_of_runs(data, args.day_start, args.limit);
}

}  // namespace tamlix::upkeep
