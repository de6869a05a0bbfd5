// The chat cards' and turn links' figures, each a median over repetitions:
//   read_transcript_2000_turns_with_cards_and_links
//                     what read_transcript runs for a transcript of 2,000 turns
//                     (the most it keeps), the owner's and hers by turns, her
//                     replies holding a card fence, pages named in inline code
//                     and stored links; warm (the second read on)
//   chat_card_block_12_cards
//                     the command the pages call once per fence, for a block of
//                     twelve place cards with ratings, buttons and a checklist
// Both run against a temporary home (HOME and XDG_DATA_HOME point into it).
#include <benchmark/benchmark.h>

#include "bench_home.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "cards/chat_cards.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/records_replies.hpp"
#include "turn/transcript_view.hpp"

namespace {

namespace fs = std::filesystem;

fs::path temp_home() { return tamlix::bench::bench_home("cards"); }

std::string place_items(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i)
    out += fmt::format(
        "{}{{\"name\":\"Place {}\",\"address\":\"{} Main St\",\"rating\":4.{},\"reviews\":{},\"source\":\"Yelp\","
        "\"hours\":\"Open now until 10pm\",\"phone\":\"+1 555 010 {:04}\",\"url\":\"https://place{}.example/menu\","
        "\"price\":\"$$\",\"snippets\":[\"quiet room\",\"good for groups\"],\"checks\":[\"book\",\"bring cash\"]}}",
        i ? "," : "", i, i + 1, i % 10, 100 + i, i, i);
  return out + "]";
}

void read_transcript_2000_turns_with_cards_and_links(benchmark::State& state) {
  const fs::path home = temp_home();
  const fs::path data = home / "xdg" / "com.tamlix.app";
  const fs::path pages = home / "HQ" / "sites";
  fs::create_directories(pages);
  std::string text;
  for (int i = 0; i < 1000; ++i) {
    const fs::path page = pages / fmt::format("page-{}.html", i % 40);
    if (i < 40) (void)tamlix::core::write_file_atomic(page, "<html><body>ready</body></html>");
    tamlix::core::Turn owner;
    owner.id = fmt::format("t{}-o", i);
    owner.role = "owner";
    owner.text = fmt::format("where shall we eat on day {}?", i);
    owner.turn_id = static_cast<std::uint64_t>(i + 1);
    tamlix::core::Turn reply;
    reply.id = fmt::format("t{}-d", i);
    reply.role = "dovrin";
    reply.turn_id = owner.turn_id;
    reply.text = fmt::format("Three good places:\n\n```card place\n{}\n```\n\nThe plan is at `{}` and [the list]({}).",
                             place_items(3), page.string(), page.string());
    reply.links = {tamlix::core::link_record("html", page.filename().string(), page.string()),
                   tamlix::core::link_record("action-item", "book a table", "")};
    text += tamlix::core::json::write_compact(owner).value_or("") + "\n";
    text += tamlix::core::json::write_compact(reply).value_or("") + "\n";
  }
  (void)tamlix::core::write_file_atomic(data / "transcript.jsonl", text);
  (void)tamlix::turn::read_transcript_view(data, 2000);  // warm: caches and the page cache
  for (auto _ : state) {
    auto view = tamlix::turn::read_transcript_view(data, 2000);
    if (!view || view->size() != 2000) {
      state.SkipWithError(view ? "the view did not hold every line" : view.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(view->data());
  }
  fs::remove_all(home);
}

void chat_card_block_12_cards(benchmark::State& state) {
  const fs::path home = temp_home();
  const std::string body = place_items(12);
  for (auto _ : state) {
    auto block = tamlix::cards::chat_card_block_command({"place", body});
    if (!block) {
      state.SkipWithError(block.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(block->text.data());
  }
  fs::remove_all(home);
}

}  // namespace

BENCHMARK(read_transcript_2000_turns_with_cards_and_links)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
    ->Repetitions(25)->ReportAggregatesOnly(true);
BENCHMARK(chat_card_block_12_cards)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(100)->Repetitions(25)
    ->ReportAggregatesOnly(true);
