// Whole-process figures of the App Store client, a program of its own:
//   store_figures range-setup <data>          a web store whose 8 MiB video is freshly cached
//   store_figures range <data> <calls>         ranged zorvstore: answers of 64 KiB from it,
//                                              printing their median in microseconds
//   store_figures view-setup <dir> <apps>      a signed store view of that many apps, with the
//                                              catalog and index its store serves
//   store_figures view <dir> <repeats>         checking the view head and entries and
//                                              rebuilding and comparing both files, printing
//                                              the median in milliseconds
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "store/store_download.hpp"
#include "store/store_site.hpp"
#include "store/store_view.hpp"

namespace fs = std::filesystem;
using namespace tamlix;
using Json = nlohmann::ordered_json;

namespace {


// Runs one of four modes chosen by the first argument: two write files into a folder and two time
// work over those files. Setup and measurement are separate processes, so the setup's work stays
// out of the measured one, and the folder is all they share: range-setup must run before range,
// and view-setup before view. The view modes meet through the key file: view-setup signs with this
// fixed seed and stores its public half, which view loads as its one trusted key. A measuring mode
// collects one sample per call and prints the median. The exit code is 0 when done, 1 on a failure
// and 2 on wrong usage.
core::Ed25519Seed bench_seed() {
  core::Ed25519Seed s;
  s.bytes.fill(7);
  return s;
}

// The payload is dumped once and that same text is both encoded and signed. The signature covers
// the raw JSON text, not its base64 form, so dumping a second time with another key order or
// spacing would no longer match it.
Json sealed(const Json& payload, const core::Ed25519Seed& seed, const std::string& key_id) {
  const std::string text = payload.dump();
  return {{"format", "tamlix.signed/1"},
          {"payload", core::base64_encode(text)},
          {"signatures", Json::array({{{"algorithm", "ed25519"}, {"keyId", key_id},
                                       {"signature", core::base64_encode(core::ed25519_sign(seed, text))}}})}};
}

int fail_with(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  return 1;
}

// Takes its own copy, so sorting leaves the caller's samples in order. With an even count it gives
// the upper of the two middle values: of 4 samples, the one at index 2. It needs at least one
// sample.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  // range-setup uses this one address both for the stores it writes and for the cache path of the
  // clip, so the cached file belongs to the configured store.
  const store::StoreSource source{store::StoreSource::Kind::web, "http://127.0.0.1:9/", "", ""};
  if (what == "range-setup" && argc == 3) {
    const fs::path data = argv[2];
    store::Stores stores;
    stores.store_url = source.address;
    if (auto w = store::write_stores(data, stores); !w) return fail_with(w.error());
    std::string video(8u << 20, '\0');
    // The cast keeps the low byte, so the pattern repeats every 256 bytes: i = 9 gives 279, stored
    // as 23.
    for (std::size_t i = 0; i < video.size(); ++i) video[i] = static_cast<char>(i * 31);
    const fs::path file = store::store_cache_file(data, source, "media/clip.mp4");
    fs::create_directories(file.parent_path());
    if (auto w = core::write_bytes_atomic(file, video); !w) return fail_with(w.error());
    return 0;
  }
  if (what == "range" && argc == 4) {
    const fs::path data = argv[2];
    const int calls = std::atoi(argv[3]);
    std::vector<double> micros;
    for (int i = 0; i < calls; ++i) {
      // Steps through the video in 64 KiB pieces and wraps after 128 of them: call 127 starts at
      // 8323072 and ends on the last byte, 8388607, and call 128 starts at 0 again. No range runs
      // past the end.
      const std::uint64_t start = (static_cast<std::uint64_t>(i) * 65536) % (8u << 20);
      // Both ends of an HTTP byte range are inclusive, hence 65535 for 65536 bytes.
      const std::string range = "bytes=" + std::to_string(start) + "-" + std::to_string(start + 65535);
      const auto t0 = std::chrono::steady_clock::now();
      const auto answer = store::serve_store_request(data, data, "/media/clip.mp4", range);
      // The sample is taken before the answer is checked, so the check costs nothing in the
      // figure.
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
      // Status 206 is a partial answer. A whole file or an error would be different work, so one
      // such answer ends the run without a median.
      if (answer.status != 206 || answer.body.size() != 65536) return fail_with("not a 206 of 64 KiB");
    }
    std::printf("ranged zorvstore: answer median %.0f us over %d calls\n", median(micros), calls);
    return 0;
  }
  if (what == "view-setup" && argc == 4) {
    const fs::path dir = argv[2];
    const int apps = std::atoi(argv[3]);
    const auto seed = bench_seed();
    const std::string raw = core::ed25519_public_of(seed);
    const std::string key_id = core::spki_key_id(core::ed25519_spki(raw));
    // The head holds what belongs to the whole store, with apps left null; each app's own rows
    // travel in its signed entry below.
    Json head = {{"format", "tamlix.store-head/1"}, {"version", 3}, {"madeAt", "2026-06-01T00:00:00Z"},
                 {"expires", "2099-01-01T00:00:00Z"}, {"org", "acme"}, {"store", "Acme"},
                 {"catalog", {{"title", "Acme"}, {"apps", nullptr}, {"today", Json::array({{{"title", "New"}}})},
                              {"sections", Json::array({{{"id", "work"}}, {{"id", "play"}}})},
                              {"spotlight", nullptr}, {"developers", nullptr}}},
                 {"revoked", Json::array()}};
    Json entries = Json::array();
    std::vector<Json> payloads;
    for (int i = 0; i < apps; ++i) {
      const std::string id = "app-" + std::to_string(i);
      // The size and hash are made up from the number and the id; no package file is written.
      const Json package = {{"path", "catalog/packages/" + id + ".vapp"}, {"bytes", 1000 + i},
                            {"sha256", core::sha256_hex(id)}};
      // The entries differ in a regular way: odd apps go to work and even ones to play, and 40
      // publishers are shared in turn, so app-0 and app-40 both have dev-0. With 3 apps, "at" runs
      // 3, 2, 1 while the place under "today" runs 0, 1, 2.
      Json e = {{"format", "tamlix.store-entry/1"}, {"store", "Acme"}, {"org", "acme"}, {"version", 3},
                {"madeAt", head["madeAt"]}, {"expires", head["expires"]}, {"id", id},
                {"catalog", {{"id", id}, {"build", 1}, {"package", package}, {"name", "App " + std::to_string(i)},
                             {"section", i % 2 ? "work" : "play"},
                             {"publisher", {{"id", "dev-" + std::to_string(i % 40)}, {"name", "Dev"}}}}},
                {"index", {{"id", id}, {"build", 1}, {"package", package}}},
                {"at", apps - i},
                {"today", Json::array({{{"card", 0}, {"at", i}}})}};
      entries.push_back(sealed(e, seed, key_id));
      // Parsed back from the same text that sealed signs, so the builder gets the entry as it
      // reads from JSON.
      payloads.push_back(Json::parse(e.dump()));
    }
    const Json view = {{"format", "tamlix.store-view/1"}, {"head", sealed(head, seed, key_id)}, {"entries", entries}};
    // The same builder that view runs makes the served files, so a later rebuild from the signed
    // parts has to give equal values.
    const auto files = store::build_store_view(Json::parse(head["catalog"].dump()), payloads);
    fs::create_directories(dir);
    for (const auto& [name, value] : {std::pair{"signed.json", view}, {"catalog.json", files.catalog},
                                      {"index.json", files.index}})
      if (auto w = core::write_file_atomic(dir / name, value.dump()); !w) return fail_with(w.error());
    // Only the public key is written, as hex.
    if (auto w = core::write_file_atomic(dir / "key", core::hex_encode(raw)); !w) return fail_with(w.error());
    return 0;
  }
  if (what == "view" && argc == 4) {
    const fs::path dir = argv[2];
    const int repeats = std::atoi(argv[3]);
    // A key file that can't be read becomes empty text, and the parse result decides whether to go
    // on.
    auto key = store::parse_public_key_raw(core::read_file_or_empty(dir / "key").value_or(""));
    if (!key) return fail_with(key.error());
    const std::vector<store::TrustedKey> keys{*key};
    std::vector<double> millis;
    for (int r = 0; r < repeats; ++r) {
      // The clock starts before the files are read, so each sample holds reading, parsing,
      // checking, rebuilding and comparing.
      const auto t0 = std::chrono::steady_clock::now();
      // What a company store's check reads and decides, the network aside.
      auto view = core::json::parse_text(core::read_file_or_empty(dir / "signed.json").value_or(""));
      auto catalog = core::json::parse_text(core::read_file_or_empty(dir / "catalog.json").value_or(""));
      auto index = core::json::parse_text(core::read_file_or_empty(dir / "index.json").value_or(""));
      if (!view || !catalog || !index) return fail_with("the view's files didn't read");
      // "acme" is the org that view-setup put in the head and in each entry.
      auto checked = store::check_store_view(*view, keys, static_cast<std::int64_t>(core::now_unix_ms()), 0, "acme");
      if (!checked) return fail_with(checked.error());
      // Rebuilds from what the check returned, not from the raw view.
      const auto files = store::build_store_view(checked->head.payload["catalog"], checked->entries);
      if (core::json::json_values_differ(files.catalog, *catalog) || core::json::json_values_differ(files.index, *index))
        return fail_with("the rebuilt files differ");
      millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::printf("store view checked and rebuilt: median %.1f ms over %d\n", median(millis), repeats);
    return 0;
  }
  // Reached by an unknown mode and also by a known one with the wrong number of arguments, such as
  // range without its call count.
  std::fprintf(stderr, "usage: store_figures range-setup|range|view-setup|view ...\n");
  return 2;
}
