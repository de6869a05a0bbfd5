/*
 * Checks that the record emitters send events with the right name and JSON payload, and what
 * becomes of a delivery that fails. Heard listens to the core's events and RefusingSink installs a
 * window port whose delivery fails; both undo their registration in the destructor, so block scope
 * decides which one a case sees. The emitters differ on failure: the holds one writes a debug line
 * to stderr, the tessmoor and hotkeys ones return the error, and the read-elsewhere one stays
 * silent.
 */
#include "core/events_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/events.hpp"
#include "support/test_support.hpp"

using namespace tamlix::core;
using tamlix::test::TempDir;
using tamlix::test::write_all;

namespace {

using Event = std::pair<std::string, std::string>;

// Collects the events the core's listeners hear while it lives.
struct Heard {
  std::vector<Event> events;
  // Declared after events, so the vector exists before the constructor registers a listener that
  // appends to it.
  std::uint64_t id;
  // The listener captures this, so a Heard must stay where it was built.
  Heard() : id(add_event_listener([this](const std::string& n, const std::string& p) { events.emplace_back(n, p); })) {}
  ~Heard() { remove_event_listener(id); }
};

// A window whose delivery refuses everything while it lives.
struct RefusingSink {
  RefusingSink() {
    WindowPort port;
    // Runs the step at once on the calling thread, so nothing posted is left waiting when the port
    // is removed.
    port.post_to_main = [](std::function<void()> step) -> Result<void> {
      step();
      return {};
    };
    port.read_main_window = [] { return MainWindowReading{}; };
    port.is_open = [](const std::string&) { return false; };
    port.open = [](const WindowRequest&) -> Result<void> { return fail("no window"); };
    port.close = [](const std::string&) -> Result<void> { return fail("no window"); };
    port.navigate = [](const std::string&, const std::string&) -> Result<void> { return fail("no window"); };
    port.emit = [](const std::string&, const std::string&, EventTarget) -> Result<void> { return fail("no window"); };
    // A constructor cannot use ASSERT_TRUE, which returns from the function, so a refused install
    // is recorded and the test goes on.
    EXPECT_TRUE(install_window_port(std::move(port)));
  }
  ~RefusingSink() { remove_window_port(); }
};

}  // namespace

TEST(RecordsEvents, HoldsChangedSendsTheListOrOneDebugLine) {
  TempDir dir;
  {
    Heard heard;
    // No holds.json exists yet, and that counts as an empty list: the first event carries "[]".
    emit_holds_changed(dir.path());
    write_all(dir / "holds.json", R"({"holds":[{"id":"h-5-1","text":"a","ts":5,"ask_id":"d-1"}]})");
    emit_holds_changed(dir.path());
    ASSERT_EQ(heard.events.size(), 2u);
    EXPECT_EQ(heard.events[0], (Event{"dovrin://holds-changed", "[]"}));
    EXPECT_EQ(heard.events[1].second, R"([{"id":"h-5-1","text":"a","ts":5,"ask_id":"d-1"}])");
  }
  {
    Heard heard;
    // One brace opens an object that never ends, so reading fails at column 1 and no event goes
    // out.
    write_all(dir / "holds.json", "{");
    testing::internal::CaptureStderr();
    emit_holds_changed(dir.path());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(heard.events.empty());
    EXPECT_EQ(err, "TAMLIX_DEBUG could not read the holds to broadcast them: " + (dir / "holds.json").string() +
                       " could not be read as held messages: EOF while parsing an object at line 1 column 1\n");
  }
  {
    RefusingSink sink;
    // The list is readable again, so the debug line can come from the delivery alone.
    write_all(dir / "holds.json", R"({"holds":[]})");
    testing::internal::CaptureStderr();
    emit_holds_changed(dir.path());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "TAMLIX_DEBUG could not emit dovrin://holds-changed: no window\n");
  }
}

TEST(RecordsEvents, RecordPayloadsAndFailures) {
  TessmoorSaveOffer offer{3, "bank.example", "sam", "update", "Bank", "ask", "", true};
  {
    Heard heard;
    ASSERT_TRUE(emit_tessmoor_save(offer));
    ASSERT_TRUE(emit_hotkeys_changed(HotkeysView{}));
    emit_read_elsewhere({"t1-0", 9, "phone"});
    ASSERT_EQ(heard.events.size(), 3u);
    EXPECT_EQ(heard.events[0].first, "dovrin://tessmoor-save");
    EXPECT_EQ(heard.events[0].second, tessmoor_save_json(offer));
    EXPECT_EQ(heard.events[1].first, "dovrin://hotkeys-changed");
    EXPECT_EQ(heard.events[2], (Event{"dovrin://read-elsewhere", R"({"id":"t1-0","ts":9,"by":"phone"})"}));
  }
  RefusingSink sink;
  EXPECT_EQ(emit_tessmoor_save(offer).error(), "no window");
  EXPECT_EQ(emit_hotkeys_changed(HotkeysView{}).error(), "no window");
  testing::internal::CaptureStderr();
  emit_read_elsewhere({"t1-0", 9, "phone"});
  // The refused event leaves no trace: the call gives no error and writes nothing to stderr.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
