// The page export and preview figures, each a median over repetitions:
//   xlsx_5000_by_10   the spreadsheet of a 5,000 by 10 table, numbers and
//                     words mixed, written whole in memory
//   preview_1mb_page_5000_root_refs
//                     the preview scheme's answer for a 1 MB page holding
//                     5,000 root-relative references: look-up, read,
//                     rewrite under the token
// Both run against a temporary folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/files.hpp"
#include "page_tools/page_export.hpp"
#include "page_tools/served_previews.hpp"

namespace {

namespace fs = std::filesystem;

void xlsx_5000_by_10(benchmark::State& state) {
  tamlix::page_tools::PageExport page;
  page.title = "Counts";
  page.table.emplace();
  for (int r = 0; r < 5000; ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < 10; ++c) row.push_back(c % 2 ? fmt::format("{},{:03}.{}", r, c, r % 10) : fmt::format("cell {} & {}", r, c));
    page.table->push_back(std::move(row));
  }
  for (auto _ : state) {
    auto bytes = tamlix::page_tools::export_xlsx(page);
    benchmark::DoNotOptimize(bytes->data());
  }
}

void preview_1mb_page_5000_root_refs(benchmark::State& state) {
  std::string tmpl = (fs::temp_directory_path() / "tamlix-pages-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return;
  const fs::path folder(tmpl);
  std::string page = "<!doctype html><title>refs</title>";
  for (int i = 0; page.size() < 1000000; ++i) {
    if (i < 5000) page += fmt::format("<img src=\"/pics/p{}.png\" alt=\"picture {}\">", i, i);
    else page += "<p>Plain words of a long page, repeated to make it big enough.</p>";
  }
  (void)tamlix::core::write_file_atomic(folder / "index.html", page);
  const auto token = tamlix::page_tools::register_served_preview(tamlix::core::below(folder), std::nullopt);
  const std::string path = "/" + token.value_or("") + "/index.html";
  for (auto _ : state) {
    auto reply = tamlix::page_tools::inject_preview_script(path, true, "");
    if (reply.status != 200) {
      state.SkipWithError(reply.body.c_str());
      break;
    }
    benchmark::DoNotOptimize(reply.body.data());
  }
  fs::remove_all(folder);
}

}  // namespace

BENCHMARK(xlsx_5000_by_10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(15)
    ->ReportAggregatesOnly(true);
BENCHMARK(preview_1mb_page_5000_root_refs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)
    ->Repetitions(15)->ReportAggregatesOnly(true);
