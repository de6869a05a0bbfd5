/*
 * Covers turning a position into a short place name, using a local geocoding server in place of
 * the public one. The tests start the server with a table of places, point the lookup at it
 * through an environment variable, and compare the names returned. They also pin the time limit
 * and the rule that a lookup made during another gives up at once.
 */
#include "platform/place_names.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>

#include "support/port_service.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A Nominatim stand-in on the loopback address with the places it knows,
// keyed by latitude, in the place of the service GNOME's programs use.
struct Geocoder {
  // Declared first and so destroyed last: the server's files outlive the server.
  test::TempDir dir;
  fs::path places = dir / "places.json";
  std::optional<test::PortService> server;
  std::optional<test::ScopedEnv> base;

  explicit Geocoder(const nlohmann::json& known) {
    // The table must be on disk before the server starts, and the address can be built only once
    // the server has written its port.
    test::write_file(places, known.dump());
    server.emplace("nominatim-server",
                   std::vector<std::string>{(dir / "port").string(), places.string(), (dir / "log").string()});
    base.emplace("TAMLIX_GEOCODE_URL", "http://127.0.0.1:" + test::read_all(dir / "port"));
  }
};

nlohmann::json at(nlohmann::json address, double delay = 0) { return {{"address", address}, {"delay", delay}}; }

}  // namespace

TEST(PlaceNames, APositionIsNamedByItsTownAndRegion) {
  Geocoder g({{"52.2", at({{"city", "Cambridge"}, {"state", "England"}, {"country", "United Kingdom"}})},
              {"1.3", at({{"city", "Singapore"}, {"state", "Singapore"}})},
              {"10.5", at({{"state", "Bavaria"}, {"country", "Germany"}})},
              {"11.5", at({{"city", "   "}, {"state", "Tyrol"}})},
              {"12.5", at({{"country", "Nowhere"}})}});
  ASSERT_TRUE(g.server->started());
  struct Case {
    double lat;
    std::optional<std::string> name;
  };
  // The country is never used, so 12.5 has no name. A blank city falls back to the region, and
  // 40.0 is not in the table.
  for (const Case& c : {Case{52.2, "Cambridge, England"}, Case{1.3, "Singapore"}, Case{10.5, "Bavaria"},
                        Case{11.5, "Tyrol"}, Case{12.5, std::nullopt}, Case{40.0, std::nullopt}})
    EXPECT_EQ(platform::reverse_geocode(c.lat, 0.1), c.name) << c.lat;
  EXPECT_NE(test::read_all(g.dir / "log").find("lat=52.2"), std::string::npos) << test::read_all(g.dir / "log");
}

TEST(PlaceNames, ALateAnswerOrABusyLookupGivesNoName) {
  Geocoder g({{"20.5", at({{"city", "Late"}}, 3)}, {"21.5", at({{"city", "Later"}}, 1)}});
  ASSERT_TRUE(g.server->started());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::reverse_geocode(20.5, 0.1, 300ms), std::nullopt);
  // Fails if the call sat out the late answer instead of stopping at its own 300 ms limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  // While one lookup runs, a second answers at once with no name.
  auto first = std::async(std::launch::async, [] { return platform::reverse_geocode(21.5, 0.1, 10s); });
  // Wait until the server has logged the first request; otherwise the second lookup might start
  // before it.
  EXPECT_TRUE(test::eventually([&] { return fs::exists(g.dir / "log") && test::times_in(test::read_all(g.dir / "log"), "lat=21.5") == 1; }));
  const auto second = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::reverse_geocode(52.2, 0.1), std::nullopt);
  // The second call must not queue behind the first.
  EXPECT_LT(std::chrono::steady_clock::now() - second, 500ms);
  // The refused lookup leaves the running one undisturbed.
  EXPECT_EQ(first.get(), "Later");
}

TEST(PlaceNames, TheNameOfItsParts) {
  struct Case {
    platform::PlaceParts parts;
    std::optional<std::string> name;
  };
  // Parts are trimmed, blank ones skipped, and equal ones given once.
  for (const Case& c : {Case{{" Cambridge ", "England"}, "Cambridge, England"}, Case{{"Singapore", "Singapore"}, "Singapore"},
                        Case{{"", "Bavaria"}, "Bavaria"}, Case{{"Oslo", " "}, "Oslo"}, Case{{" ", ""}, std::nullopt}})
    EXPECT_EQ(platform::place_name(c.parts), c.name) << c.parts.locality << "|" << c.parts.area;
}
