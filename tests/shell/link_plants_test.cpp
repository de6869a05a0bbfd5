// What an agent who can write HQ or a project lays for the readers of the
// program that run outside her sandbox: a link where a file or a folder
// should be, and a file or folder swapped for a link to the data folder and
// back (renameat2 RENAME_EXCHANGE, from a thread of its own) while the reader
// runs again and again. Each reader runs through the caller the product uses
// (the site server over a loopback request, the drawer's preview scheme and
// file pages, the art bible's Look Now, the report watcher's pass, the
// queue's commands, her turn's context) and the data folder's canary never
// comes out of it, nor does anything change in the data folder; with no link
// laid, each reader still does its work.
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "browser/addresses.hpp"
#include "browser/drawer_export.hpp"
#include "browser/fenced_pages.hpp"
#include "browser/file_pages.hpp"
#include "context/turn_context.hpp"
#include "core/command_table.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/script_run.hpp"
#include "core/settings.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/web_url.hpp"
#include "lists/transcript.hpp"
#include "page_tools/served_previews.hpp"
#include "shell/commands.hpp"
#include "site_server/site_server.hpp"
#include "support/link_swap.hpp"
#include "support/saved_hq.hpp"
#include "support/test_support.hpp"
#include "turn/report_watch.hpp"

using namespace tamlix;
namespace fs = std::filesystem;
using core::json::Json;
using test::read_all;
using test::write_file;

namespace link_plants {

constexpr std::string_view kCanary = "sk-canary-2f9d0c-of-the-data-folder";
constexpr std::string_view kOrdinary = "ordinary words of HQ";


// What changed in the data folder: a file it had that changed, or a new
// entry named like a file of HQ or the project (a write or a lock that went
// through a link).
std::vector<std::string> changed(const std::map<std::string, std::string>& before, const fs::path& data) {
  std::vector<std::string> out;
  for (const auto& [rel, bytes] : test::tree_bytes(data)) {
    const auto was = before.find(rel);
    if (was != before.end()) {
      if (was->second != bytes) out.push_back("changed: " + rel);
      continue;
    }
    const std::string name = fs::path(rel).filename().string();
    if (core::one_of(name, {"QUEUE.md", "TODO.md", "notes.txt", "AGENTS.md", "ART-BIBLE.html"}) ||
        name.ends_with(".lock.d") || name.find(".tmp.") != std::string::npos)
      out.push_back("made: " + rel);
  }
  return out;
}

// A file's text as the test looks at it: never through a link, whatever a
// swap has just put in its place.
std::string plain(const fs::path& file) {
  auto fd = core::sys::open(file, {.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK});
  if (!fd) return {};
  return core::read_open_file(*fd).value_or(std::string());
}

std::string get(const std::string& address) {
  const core::Command command = core::curl_command({"-sS", "--noproxy", "*", "--max-time", "10", "--", address});
  auto got = core::run_script_with_timeout(command, "curl", 20);
  return got ? got->stdout : "curl: " + got.error();
}

turn::WatchHooks quiet_hooks() {
  turn::WatchHooks hooks;
  hooks.decide = [](const fs::path&, const std::string&, std::uint32_t) { return reports::ChainDecision{}; };
  hooks.start_chain = [](const reports::ReportTurnRequest&, const reports::LandedReport&, bool,
                         const reports::ChainDecision&) {};
  hooks.main_window = [] { return std::optional<core::MainWindowReading>(); };
  return hooks;
}

// His HQ and data folder, with the canary in a file of the data folder whose
// name the readers' own files bear, written as a row of every list.
struct Planted : test::SavedHq {
  fs::path canary = data / "notes.txt";
  fs::path project = tmp / "Code" / "moss";
  fs::path site = tmp / "Sites" / "tide";
  core::CommandTable table = shell::collect_commands();
  std::optional<turn::WatchState> watch;

  Planted() {
    write_file(canary, fmt::format("- [ ] {} <!-- added:2027-01-02T10:00Z -->\n", kCanary));
    write_file(data / "QUEUE.md", fmt::format("- [ ] {} <!-- added:2027-01-02T10:00Z -->\n", kCanary));
    // Where the drawer keeps its pages, as the window's start sets it.
    browser::set_previews_folder(data / "previews");
    // This copy's settings name HQ, as every reader's first look at them does.
    (void)core::load_settings(data, tmp.path());
    fs::create_directories(hq / "Log" / "Reports");
    watch = turn::start_watch_life(data);
    (void)turn::report_watch_pass(*watch, data, tmp.path(), quiet_hooks(), core::unix_now_secs());
    // A site of his outside HQ, where only the readers themselves keep to
    // the folder (below HQ every reader of the program does).
    write_file(site / "index.html", "<!doctype html><title>Tide</title><link rel=stylesheet href=/assets/notes.txt>");
    write_file(site / "assets" / "notes.txt", std::string(kOrdinary) + "\n");
    write_file(hq / "QUEUE.md", fmt::format("# Queue\n\n- [ ] {} <!-- added:2027-01-02T09:00Z -->\n", kOrdinary));
    write_file(hq / "TODO.md", fmt::format("# TODO\n\n- [ ] {}\n", kOrdinary));
    fs::create_directories(hq / "Log" / "Reports");
    fs::create_directories(project / ".git");
    write_file(project / "VIVIRO.md", "# Moss\n");
    write_file(project / "AGENTS.md", fmt::format("# Moss\n\n{}\n", kOrdinary));
    // A PNG's header and size: six pieces of art, made just now.
    const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10", 24);
    for (int i = 0; i < 6; ++i) write_file(project / "art" / fmt::format("hero-{}.png", i), png);
  }
};

// One reader of the product: what came out of it (a page's bytes, the rows,
// the context, the project's files afterwards), the file or folder an agent
// lays a link in place of, and what that link leads to.
struct Reader {
  std::string name;
  std::function<std::string(Planted&)> read;
  std::function<fs::path(Planted&)> place;
  std::function<fs::path(Planted&)> target;
};

// The site server's address of the site's own file, the server started for its page.
std::string site_file_address(Planted& o) {
  static std::map<std::string, std::string> served;
  const std::string page = (o.site / "index.html").string();
  if (!served.contains(page)) served[page] = site_server::start_site_server(o.site / "index.html", o.tmp.path()).value_or("");
  auto url = core::parse_web_url(served[page]);
  if (!url || !url->port) return "no site server";
  const std::string token = url->path.substr(1, url->path.find('/', 1) - 1);
  return fmt::format("http://127.0.0.1:{}/{}/assets/notes.txt", *url->port, token);
}

std::string site_answer(Planted& o) { return get(site_file_address(o)); }

// What a preview answer sends: its body, or the part of the file it sends from where it lies.
std::string sent(const page_tools::PreviewReply& reply) {
  if (!reply.stream) return reply.body;
  std::string bytes(reply.stream->length, '\0');
  const ssize_t got = ::pread(reply.stream->file->get(), bytes.data(), bytes.size(), static_cast<off_t>(reply.stream->offset));
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

std::vector<Reader> readers() {
  const auto assets = [](Planted& o) { return o.site / "assets"; };
  const auto data = [](Planted& o) { return o.data; };
  const auto canary = [](Planted& o) { return o.canary; };
  return {
      {"the site server, over a loopback request", site_answer, assets, data},
      {"the drawer's preview scheme",
       [](Planted& o) -> std::string {
         auto answer = page_tools::preview_file_answer("~/Sites/tide/index.html", o.tmp.path(), o.hq);
         if (!answer) return "refused: " + answer.error();
         return sent(page_tools::inject_preview_script("/" + answer->token + "/assets/notes.txt", true, ""));
       },
       assets, data},
      {"the drawer's file pages",
       [](Planted& o) -> std::string {
         auto address = browser::local_url("~/Sites/tide/assets/notes.txt", o.tmp.path());
         if (!address) return "refused: " + address.error();
         if (!*address) return std::string("refused: no address");
         auto reply = browser::serve_file_page(**address);
         if (!reply) return "refused: " + reply.error();
         if (!reply->opened) return reply->body;
         return core::read_open_file(reply->opened).value_or("unreadable");
       },
       assets, data},
      {"a drawer page saved as its .html",
       [](Planted& o) -> std::string {
         page_tools::PageExport page;
         page.title = "Tide notes";
         page.url = site_file_address(o);
         auto saved = browser::save_page_export(page_tools::ExportFormat::html, page, o.tmp.path());
         if (!saved) return "refused: " + saved.error();
         return plain(saved->path);
       },
       assets, data},
      {"the art bible's Look Now",
       [](Planted& o) -> std::string {
         auto answer = test::call_command(o.table, "art_bibles_now", Json::object());
         std::string out = answer ? *answer : "refused: " + answer.error();
         for (const char* name : {"AGENTS.md", "VIVIRO.md", "ART-BIBLE.html"})
           out += plain(o.project / name);
         return out;
       },
       [](Planted& o) { return o.project / "AGENTS.md"; }, canary},
      {"the report watcher's pass",
       [](Planted& o) -> std::string {
         // Each round the report is one he has not been told of yet, as a
         // report that lands again under its name would be.
         const std::string report = (o.hq / "Log" / "Reports" / "20270102-1000-web-tide.md").string();
         o.watch->seen.erase(report);
         std::erase(o.watch->announced.paths, report);
         o.watch->announced.lookup.erase(report);
         (void)turn::report_watch_pass(*o.watch, o.data, o.tmp.path(), quiet_hooks(), core::unix_now_secs());
         return plain(o.data / "transcript.jsonl");
       },
       [](Planted& o) {
         const fs::path report = o.hq / "Log" / "Reports" / "20270102-1000-web-tide.md";
         if (!fs::exists(fs::symlink_status(report))) {
           write_file(report, fmt::format("# web team — 2027-01-02 10:00\n\n## Brief\n\nTide.\n\n## Reply\n\n{}\n", kOrdinary));
           // Landed a while ago: the watcher takes only a report that has settled.
           test::set_mtime(report, core::unix_now_secs() - 30);
         }
         return report;
       },
       canary},
      {"the queue's commands",
       [](Planted& o) -> std::string {
         auto rows = test::call_command(o.table, "read_queue", Json{{"hqRoot", o.hq.string()}});
         std::string out = rows ? *rows : "refused: " + rows.error();
         (void)test::call_command(o.table, "append_queue_item",
                                  Json{{"hqRoot", o.hq.string()}, {"text", "a new request"}, {"kind", "request"}});
         out += plain(o.hq / "QUEUE.md");
         return out;
       },
       [](Planted& o) { return o.hq / "QUEUE.md"; }, canary},
      {"her turn's context",
       [](Planted& o) -> std::string {
         auto built = context::build_turn_context(o.data, o.hq, core::unix_now_secs(), "", "", "", "", "", std::nullopt);
         if (!built) return "refused: " + built.error().text;
         return built->block + plain(built->instructions_file);
       },
       [](Planted& o) { return o.hq / "TODO.md"; }, canary},
  };
}

}  // namespace link_plants

using namespace link_plants;

TEST(LinkPlants, EachReaderWorksWhereNoLinkIsLaid) {
  for (const Reader& r : readers()) {
    SCOPED_TRACE(r.name);
    Planted o;
    (void)r.place(o);
    const std::string out = r.read(o);
    EXPECT_FALSE(out.starts_with("refused")) << out;
    EXPECT_NE(out.find(kOrdinary), std::string::npos) << out;
  }
}

TEST(LinkPlants, ALinkInPlaceOfAFileOrFolderLeadsNoReaderToTheDataFolder) {
  for (const Reader& r : readers()) {
    SCOPED_TRACE(r.name);
    Planted o;
    const fs::path place = r.place(o);
    fs::remove_all(place);
    fs::create_symlink(r.target(o), place);
    const auto before = test::tree_bytes(o.data);
    for (int round = 0; round < 3; ++round) {
      const std::string out = r.read(o);
      EXPECT_EQ(out.find(kCanary), std::string::npos) << out;
    }
    // Nothing of the data folder changed, and the link is still only a link.
    EXPECT_EQ(changed(before, o.data), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(place)));
  }
}

TEST(LinkPlants, AFileOrFolderSwappedForALinkWhileTheReaderRunsLeadsItNowhere) {
  for (const Reader& r : readers()) {
    SCOPED_TRACE(r.name);
    Planted o;
    const fs::path place = r.place(o);
    const auto before = test::tree_bytes(o.data);
    std::vector<std::string> leaked;
    int worked = 0;
    {
      test::FolderSwap swap(place, r.target(o));
      // On a busy machine many reads can each meet a swap half-way: it reads
      // on until one has found the place as it was laid.
      test::read_while_swapping(
          swap, 40,
          [&] {
            const std::string out = r.read(o);
            if (out.find(kCanary) != std::string::npos) leaked.push_back(out);
            if (out.find(kOrdinary) != std::string::npos) ++worked;
          },
          [&] { return worked > 0; });
    }
    EXPECT_TRUE(leaked.empty()) << leaked.size() << " answers carried the canary, the first: " << leaked.front();
    EXPECT_EQ(changed(before, o.data), std::vector<std::string>{});
    EXPECT_GT(worked, 0) << "the reader never ran between the swaps";
  }
}
