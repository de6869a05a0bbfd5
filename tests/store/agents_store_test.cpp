/*
 * Tests the agents store: the catalog built from installed agents, the bookings and relay settings
 * kept as JSON files, and the commands through which the page reaches them. The fixture gives each
 * test a temporary data folder and a git setup of its own, and agents are installed as real clones
 * of small repositories made on the spot. Tests read and write through the store's own functions,
 * and put raw text in the files where a broken one is wanted. The command test at the end is
 * different: there the data folder comes from the environment, not from an argument.
 */
#include "store/agents_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/data_dir.hpp"
#include "core/json.hpp"
#include "org/shared_agents.hpp"
#include "org/shared_git.hpp"
#include "store/agents_catalog.hpp"
#include "store/commands.hpp"
#include "store/request_relays.hpp"
#include "support/test_support.hpp"

namespace tamlix::store {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The store reaches the shared agents through these two functions. The tests hand it the real
// ones, so listing and removing work on actual folders.
const SharedAgentsAccess kAgents{org::list_shared_agents, org::remove_shared_agent};

// The title is left empty so that the catalog has to make one up. In nlohmann's lists, pairs that
// start with a string become an object while lists of plain strings stay arrays, so knows and
// askers come out as arrays.
ordered_json card_json(const std::string& name, const std::string& team = "Finance") {
  return {{"card", 1},       {"name", name},   {"title", ""},           {"team", team},
          {"owner", "Ana Ruiz"}, {"description", "Answers tax questions."}, {"knows", {"vat", "invoices"}},
          {"askers", {"*"}}};
}

// A request-taking demo business: its own domain and number must never get a request.
ordered_json garage_card(const std::string& name) {
  ordered_json c = card_json(name, "Quayside Motors");
  c["title"] = "Quayside service desk";
  // The line holds two addresses and the last one would be the default for requests. It lies in
  // the domain that never_relay names below, which is what the blanked view in a later test
  // depends on.
  c["owner"] = "Service desk <desk@quayside-motors.example> (after hours <night@quayside-motors.example>)";
  c["store"] = {{"publisher", "Quayside Motors"}, {"category", "Cars"},
                {"tagline", "Book a service"},    {"demo", true},
                {"actions", {"request"}},         {"try", "Can I bring my car in on Friday?"},
                {"disclaimer", "A made-up garage."}, {"never_relay", {"@quayside-motors.example", "5550123"}}};
  return c;
}

// Only the code, status and time vary, so bookings that share a code can be told apart by their
// place in the list and their status.
Booking booking(std::string code, std::string status, std::uint64_t at) {
  return Booking{.agent = "garage", .slot = "2026-10-08T14:30", .what = "Oil change", .with = "Sam",
                 .code = std::move(code), .at = at, .demo = true, .status = std::move(status), .to = ""};
}

class AgentsStoreTest : public ::testing::Test {
 protected:
  // Comes first because the paths below are built from it, and members are set up in the order
  // they are declared.
  test::TempDir tmp;
  fs::path data = tmp / "data";
  // HOME and the config folder point into the temp folder and the system file is switched off, so
  // git finds no personal settings that could change how it commits or clones.
  test::ScopedEnv home_env{"HOME", (tmp / "home").string()};
  test::ScopedEnv xdg_env{"XDG_CONFIG_HOME", (tmp / "home/.config").string()};
  test::ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};

  // data/store is deliberately not made here: one test checks that reading alone does not create
  // it.
  void SetUp() override {
    fs::create_directories(tmp / "home");
    fs::create_directories(data);
  }

  // The assertion leaves this helper and not the test that called it, so after a failed git step
  // the test runs on and may show further failures.
  static void git(const fs::path& folder, const std::vector<std::string>& args) {
    auto out = org::run_shared_git(folder, args);
    ASSERT_TRUE(out) << out.error();
  }

  // A team's repository holding the card.
  static void make_repo(const fs::path& repo, const ordered_json& card) {
    fs::create_directories(repo);
    // The branch is named so that git's configured default plays no part.
    git(repo, {"init", "--quiet", "-b", "main"});
    test::write_file(repo / "card.json", card.dump(2));
    test::write_file(repo / "PROMPT.md", "Answer from the knowledge folder.\n");
    git(repo, {"add", "-A"});
    // The temporary HOME has no git identity, and a commit without one would fail, so it is passed
    // for this one call.
    git(repo, {"-c", "user.name=Team", "-c", "user.email=team@example.com", "commit", "--quiet", "-m", "card"});
  }

  // Installs the repository as the shared agent `name`: a real clone whose
  // recorded source is the repository's path.
  void install(const std::string& name, const fs::path& repo) {
    // Clone runs inside this folder and is given just the name, so the folder has to exist first.
    fs::create_directories(data / "shared-agents");
    git(data / "shared-agents", {"clone", "--quiet", repo.string(), name});
  }

  // The repository and the clone both take the card's own name. For a card whose name differs from
  // its folder, call make_repo and install separately.
  void install_card(const ordered_json& card) {
    const fs::path repo = tmp / "repos" / card["name"].get<std::string>();
    make_repo(repo, card);
    install(card["name"], repo);
  }

  // Through the store's own writer, as a booking request leaves them.
  void write_bookings(const std::vector<Booking>& list) {
    // The change replaces the list it is handed, so whatever an earlier call wrote is gone.
    ASSERT_TRUE(update_bookings(data, [&](std::vector<Booking>& kept) -> Result<void> {
      kept = list;
      return {};
    }));
  }
};

// All three reads run before the folder check, so a read that created data/store on its way would
// be caught.
TEST_F(AgentsStoreTest, NothingThereReadsAsEmpty) {
  EXPECT_TRUE(load_bookings(data).empty());
  EXPECT_TRUE(load_relays(data).empty());
  EXPECT_EQ(core::json::write_compact(build_store_catalog(data, kAgents)), R"({"agents":[],"bookings":[],"relays":[]})");
  EXPECT_FALSE(fs::exists(data / "store"));
}

// The booking without status and to must leave both members out, not write them as empty strings,
// while the second has both. Reading turns the absent ones back into empty strings.
TEST_F(AgentsStoreTest, BookingsFileFormat) {
  Booking settled = booking("Q-1", "requested", 7);
  settled.to = "me@example.com";
  write_bookings({booking("B-1", "", 5), settled});
  EXPECT_EQ(test::read_all(bookings_path(data)),
            "[\n  {\n    \"agent\": \"garage\",\n    \"slot\": \"2026-10-08T14:30\",\n    \"what\": \"Oil change\",\n"
            "    \"with\": \"Sam\",\n    \"code\": \"B-1\",\n    \"at\": 5,\n    \"demo\": true\n  },\n  {\n"
            "    \"agent\": \"garage\",\n    \"slot\": \"2026-10-08T14:30\",\n    \"what\": \"Oil change\",\n"
            "    \"with\": \"Sam\",\n    \"code\": \"Q-1\",\n    \"at\": 7,\n    \"demo\": true,\n"
            "    \"status\": \"requested\",\n    \"to\": \"me@example.com\"\n  }\n]");
  const auto back = load_bookings(data);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].status, "");
  EXPECT_EQ(back[0].to, "");
  EXPECT_EQ(back[1].to, "me@example.com");
  // An empty list is still written out as a file holding an empty array; the file is not removed.
  write_bookings({});
  EXPECT_EQ(test::read_all(bookings_path(data)), "[]");
}

TEST_F(AgentsStoreTest, OneBadBookingEmptiesTheList) {
  const std::string good = R"({"agent":"a","slot":"s","what":"w","with":"x","code":"c","at":1,"demo":false})";
  const std::string cases[] = {
      R"({"agent":"a","slot":"s","what":"w","with":"x","code":"c","demo":false})",          // no "at"
      R"({"agent":"a","slot":"s","what":"w","with":"x","code":"c","at":-1,"demo":false})",  // not unsigned
      R"({"agent":"a","slot":"s","what":"w","with":"x","code":"c","at":1,"demo":"no"})",    // wrong type
      R"({"agent":"a","agent":"b","slot":"s","what":"w","with":"x","code":"c","at":1,"demo":false})",  // repeated
      R"("not a booking")",
  };
  for (const std::string& bad : cases) {
    // The good booking stands in front of the bad one, so an empty result proves that the whole
    // list is dropped and not just the faulty entry.
    test::write_file(bookings_path(data), "[" + good + "," + bad + "]");
    EXPECT_TRUE(load_bookings(data).empty()) << bad;
  }
  // Here the file fails as a whole: an object where an array belongs, an array that never closes,
  // and a string that is not valid UTF-8.
  for (const std::string& whole : {std::string("{}"), std::string("[") + good, std::string("[\"\xff\"]")}) {
    test::write_file(bookings_path(data), whole);
    EXPECT_TRUE(load_bookings(data).empty()) << whole;
  }
  test::write_file(bookings_path(data), "[" + good + R"(,{"agent":"a","slot":"s","what":"w","with":"x","code":"d","at":2,"demo":true,"extra":1}])");
  EXPECT_EQ(load_bookings(data).size(), 2u) << "members it does not know are skipped";
}

TEST_F(AgentsStoreTest, RelaysFileFormat) {
  // The agents are out of order, some members are absent and one is unknown, so the rewrite below
  // has something to sort, fill in and drop.
  test::write_file(relay_path(data), R"({"zed":{"email":"z@example.com"},"abe":{"sms":"+15550000001","via":"text","x":1}})");
  const Relays relays = load_relays(data);
  ASSERT_EQ(relays.size(), 2u);
  EXPECT_EQ(relays.at("zed").email, "z@example.com");
  EXPECT_EQ(relays.at("zed").sms, "");
  EXPECT_EQ(relays.at("zed").via, "");
  // Written back whole by the store's writer, sorted, every member present.
  ASSERT_TRUE(update_relays(data, [](Relays&) -> Result<void> { return {}; }));
  // The change did nothing, yet the file is written anew in the store's own form: abe moves first,
  // empty members appear and x is gone.
  EXPECT_EQ(test::read_all(relay_path(data)),
            "{\n  \"abe\": {\n    \"email\": \"\",\n    \"sms\": \"+15550000001\",\n    \"via\": \"text\"\n  },\n"
            "  \"zed\": {\n    \"email\": \"z@example.com\",\n    \"sms\": \"\",\n    \"via\": \"\"\n  }\n}");
  ASSERT_TRUE(update_relays(data, [](Relays& all) -> Result<void> {
    all.clear();
    return {};
  }));
  EXPECT_EQ(test::read_all(relay_path(data)), "{}");
  // A repeated member, an array for an object, a number for a string and a cut-off file all read
  // as no settings. As with bookings, one fault empties the whole.
  for (const char* bad : {R"({"a":{"email":"x","email":"y"}})", "[]", R"({"a":{"email":5}})", "{"}) {
    test::write_file(relay_path(data), bad);
    EXPECT_TRUE(load_relays(data).empty()) << bad;
  }
}

// A file that does not read is kept beside the new one, never lost to a save.
TEST_F(AgentsStoreTest, UnreadableFileIsKeptAsideBeforeASave) {
  test::write_file(relay_path(data), "{ the owner's half-typed edit");
  // The change starts from an empty set because the old text does not read, so the new file holds
  // just the one setting added here.
  ASSERT_TRUE(update_relays(data, [](Relays& r) -> Result<void> {
    r["garage"] = Relay{"me@example.com", "", "email"};
    return {};
  }));
  EXPECT_EQ(load_relays(data).size(), 1u);
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(data / "store"))
    if (e.path().filename().string().starts_with("relay.json.bad-")) aside.push_back(e.path());
  // Exactly one copy: the save moves the unreadable file once, under a name that starts with
  // relay.json.bad-.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test::read_all(aside[0]), "{ the owner's half-typed edit");

  // A change that refuses writes nothing and moves nothing.
  test::write_file(bookings_path(data), "not json");
  // The order matters here: the old file may be moved aside only after the change has agreed,
  // otherwise a refusal would leave the owner without it.
  EXPECT_FALSE(update_bookings(data, [](std::vector<Booking>&) -> Result<void> { return fail("no"); }));
  EXPECT_EQ(test::read_all(bookings_path(data)), "not json");
}

// Each change reads and writes under the file's lock: none is lost.
TEST_F(AgentsStoreTest, OverlappingChangesAllLand) {
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    // The number is captured by value, since the loop's own variable moves on while the threads
    // run. Each thread adds a different key, so a lost update shows as a count below 8.
    writers.emplace_back([this, i] {
      auto done = update_relays(data, [i](Relays& r) -> Result<void> {
        r[fmt::format("agent-{}", i)] = Relay{"me@example.com", "", "email"};
        return {};
      });
      EXPECT_TRUE(done) << done.error();
    });
  }
  // All threads have to finish before the file is read, and they use the fixture's data path while
  // they run.
  for (auto& w : writers) w.join();
  EXPECT_EQ(load_relays(data).size(), 8u);
}

TEST(RequestRelays, SendGuard) {
  core::Card card;
  card.store = core::StoreInfo{};
  // The odd spacing and capitals are matched loosely, but a hit returns the entry exactly as
  // written here. The empty entry must match nothing, or it would block every address.
  card.store->never_relay = {" @Quayside-Motors.example ", "5550123", ""};
  struct Case {
    const char* address;
    const char* hit;
  } cases[] = {
      {"desk@quayside-motors.example", " @Quayside-Motors.example "},
      {"  DESK@Service.QUAYSIDE-motors.EXAMPLE ", " @Quayside-Motors.example "},
      {"desk@notquayside-motors.example", nullptr},
      {"+1 (555) 012-4", nullptr},
      {"+1 (555) 0123", "5550123"},
      {"555.0123", "5550123"},
      {"5550123@quayside.example", nullptr},  // a number entry never blocks an e-mail
      {"   ", nullptr},
  };
  // A domain entry covers the domain and its subdomains but needs a boundary before it, so
  // notquayside-motors.example goes through. Numbers are compared by digits: +1 (555) 0123 becomes
  // 15550123, which ends in 5550123, while +1 (555) 012-4 becomes 15550124 and does not.
  for (const auto& c : cases) {
    auto hit = never_relay_hit(card, c.address);
    if (c.hit) EXPECT_EQ(hit.value_or("(none)"), c.hit) << c.address;
    else EXPECT_FALSE(hit) << c.address << " hit " << *hit;
  }
  // A card without store details has no list to check, so nothing is blocked.
  core::Card plain;
  EXPECT_FALSE(never_relay_hit(plain, "desk@quayside-motors.example"));
}

TEST(RequestRelays, EmailAndPhoneRules) {
  // The domain part takes 12 characters, so the local part gets 242 and the address comes to
  // exactly 254, the longest accepted. The first bad case adds one letter and makes 255.
  const std::string long_local(254 - std::string("@example.com").size(), 'a');
  for (const std::string& ok : {std::string("me@example.com"), long_local + "@example.com", std::string("a@b.c")})
    EXPECT_TRUE(looks_like_email(ok)) << ok;
  // The domain needs a dot that is neither its first nor its last character. A no-break space, the
  // delete character and a two-byte control character are refused like an ordinary space, so
  // invisible characters cannot slip into an address.
  for (const std::string& bad :
       {"a" + long_local + "@example.com", std::string("@example.com"), std::string("me@example"),
        std::string("me@.example.com"), std::string("me@example.com."), std::string("me@ex@ample.com"),
        std::string(" me@example.com"), std::string("me\u00A0x@example.com"), std::string("me\x7f@example.com"),
        std::string("me\xc2\x85@example.com"), std::string("m,e@example.com"), std::string("me?@example.com")})
    EXPECT_FALSE(looks_like_email(bad)) << bad;

  // Punctuation and spaces go and a leading plus stays. No country code is added to a number that
  // lacks one.
  EXPECT_EQ(phone_number_form("+1 (555) 010-0000").value_or("-"), "+15550100000");
  EXPECT_EQ(phone_number_form("555.0100").value_or("-"), "5550100");
  EXPECT_EQ(phone_number_form("1234567").value_or("-"), "1234567");
  EXPECT_EQ(phone_number_form("1234567890123456").value_or("-"), "1234567890123456");
  // Six and seventeen digits fall just outside the accepted 7 to 16. A plus in the middle or a
  // letter refuses the text; neither is dropped as punctuation would be.
  for (const char* bad : {"123456", "12345678901234567", "555+0100000", "555 0100 x2", ""})
    EXPECT_FALSE(phone_number_form(bad)) << bad;
}

// The last pair of angle brackets wins and its content is trimmed. Reversed brackets, or content
// that is no address, give an empty string, which callers see as having no default.
TEST(RequestRelays, DefaultAddressFromTheOwner) {
  const std::pair<const char*, const char*> cases[] = {
      {"Ana <ana@example.com>", "ana@example.com"},
      {"Ana <old@example.com> now <  new@example.com >", "new@example.com"},
      {"Ana >ana@example.com<", ""},
      {"Ana <not an address>", ""},
      {"Ana", ""},
  };
  for (const auto& [owner, address] : cases) {
    core::Card card;
    card.owner = owner;
    EXPECT_EQ(default_relay_address(card), address) << owner;
  }
}

TEST_F(AgentsStoreTest, RelayViewsAndSaving) {
  // The card goes through the JSON reader, so the test works on what a card file would give.
  core::Card garage = core::json::read_text<core::Card>(garage_card("garage").dump()).value();
  core::Card shop = garage;
  shop.name = "shop";
  // Actions are compared exactly, capitals included, so this card takes no requests and gets no
  // view.
  shop.store->actions = {"Request", "book"};  // not "request"
  const std::vector<core::Card> cards{garage, shop};

  // Its owner line's last address is the business's own: the view blanks it.
  auto views = relay_views(data, cards);
  ASSERT_EQ(views.size(), 1u);
  // The title shown is the publisher, not the card's own title, Quayside service desk.
  EXPECT_EQ(core::json::write_compact(views[0]),
            R"({"agent":"garage","title":"Quayside Motors","email":"","sms":"","via":"email","custom":false,"demo":true})");

  struct Refusal {
    const char* name;
    const char* email;
    const char* sms;
    const char* via;
    const char* says;
  } refusals[] = {
      {"shop", "me@example.com", "", "email", "shop is not an installed agent that sends requests"},
      {"nobody", "me@example.com", "", "email", "nobody is not an installed agent that sends requests"},
      {"garage", " desk@@Quayside-Motors.example ", "", "email",
       "desk@@Quayside-Motors.example belongs to the real business: this demo never sends there. Use your own test "
       "inbox or phone."},
      {"garage", "", "555 0123", "text",
       "555 0123 belongs to the real business: this demo never sends there. Use your own test inbox or phone."},
      {"garage", "me@example", "", "email", "me@example doesn't look like an e-mail address"},
      {"garage", "", "555+01000", "text", "555+01000 isn't a phone number (7 to 16 digits)"},
      {"garage", "me@example.com", "", "text", "to send by text, give a mobile number"},
      {"garage", "", "5550100000", "email", "to send by e-mail, give an e-mail address"},
  };
  for (const auto& r : refusals) {
    // The business check comes before the format check: desk@@Quayside-Motors.example is malformed
    // too, yet the answer names the business. Messages quote the input trimmed. The chosen way
    // must have its own address, so an e-mail address alone does not do for text.
    auto saved = save_relay(data, cards, r.name, r.email, r.sms, r.via);
    ASSERT_FALSE(saved) << r.name << " " << r.email;
    EXPECT_EQ(saved.error(), r.says);
  }
  EXPECT_FALSE(fs::exists(relay_path(data))) << "a refusal writes nothing";

  ASSERT_TRUE(save_relay(data, cards, "garage", " me@example.com ", "+1 555 010 0000", "sms"));
  // The way given was sms, which is not one the store keeps; it is saved as email and not refused.
  EXPECT_EQ(load_relays(data).at("garage").via, "email");
  EXPECT_EQ(load_relays(data).at("garage").sms, "+15550100000");
  ASSERT_TRUE(save_relay(data, cards, "garage", "", "(555) 010-0000", "text"));
  views = relay_views(data, cards);
  // The second save replaced the first completely: the e-mail address is gone, and the new number
  // has no plus because none was typed.
  EXPECT_EQ(core::json::write_compact(views[0]),
            R"({"agent":"garage","title":"Quayside Motors","email":"","sms":"5550100000","via":"text","custom":true,"demo":true})");

  // A setting that reached the business some other way is blanked but still the owner's.
  test::write_file(relay_path(data), R"({"garage":{"email":"desk@quayside-motors.example","via":"email"}})");
  views = relay_views(data, cards);
  EXPECT_EQ(views[0].email, "");
  EXPECT_TRUE(views[0].custom);

  // Both fields empty clears the setting: the card's default is back.
  core::Card own = garage;
  own.owner = "Me <me@example.com>";
  // The way is text and no number is given, which would be refused if either field were filled.
  // Two blank fields mean clear, and that is decided first.
  ASSERT_TRUE(save_relay(data, {own}, "garage", " ", "", "text"));
  EXPECT_TRUE(load_relays(data).empty());
  views = relay_views(data, {own});
  EXPECT_EQ(views[0].email, "me@example.com");
  EXPECT_EQ(views[0].via, "email");
  EXPECT_FALSE(views[0].custom);
}

TEST_F(AgentsStoreTest, CatalogListsTheClones) {
  install_card(garage_card("garage"));
  ordered_json plain = card_json("tax");
  // A title of nothing but spaces counts as none, so the listing below falls back to Finance team
  // agent, made from the team's name.
  plain["title"] = "   ";
  install_card(plain);
  // A card that now names another agent than its folder.
  const fs::path renamed = tmp / "repos" / "renamed";
  make_repo(renamed, card_json("other-name"));
  install("renamed", renamed);
  // A folder whose card does not load at all is left out.
  fs::create_directories(data / "shared-agents" / "broken");

  const StoreCatalog catalog = build_store_catalog(data, kAgents);
  // Four folders give three rows. The positions used below hold whether rows are sorted by folder
  // or by card name, since renamed and other-name both fall between garage and tax.
  ASSERT_EQ(catalog.agents.size(), 3u);
  const AgentListing& g = catalog.agents[0];
  EXPECT_EQ(g.name, "garage");
  EXPECT_EQ(g.title, "Quayside service desk");
  EXPECT_EQ(g.publisher, "Quayside Motors");
  EXPECT_EQ(g.category, "Cars");
  EXPECT_EQ(g.try_line, "Can I bring my car in on Friday?");
  EXPECT_TRUE(g.demo);
  EXPECT_TRUE(g.installed);
  EXPECT_FALSE(g.installable);
  // The source is the path the clone was made from, not the folder it is installed in.
  EXPECT_EQ(g.source, (tmp / "repos" / "garage").string());
  EXPECT_EQ(g.commit.size(), 7u);

  const AgentListing& r = catalog.agents[1];
  EXPECT_EQ(r.name, "other-name");
  // The row appears under the card's name, but no folder of that name exists, so it does not count
  // as installed.
  EXPECT_FALSE(r.installed);

  const AgentListing& t = catalog.agents[2];
  // Without store details the team stands in as publisher and the category is Team. The commit is
  // taken from the row itself because it changes with each run; the doubled braces are fmt's
  // escape for single ones.
  EXPECT_EQ(core::json::write_compact(t),
            fmt::format(R"({{"name":"tax","title":"Finance team agent","publisher":"Finance","category":"Team",)"
                        R"("description":"Answers tax questions.","tagline":"","knows":["vat","invoices"],"actions":[],)"
                        R"("demo":false,"installed":true,"source":"{}","commit":"{}","try_line":"",)"
                        R"("installable":false,"disclaimer":""}})",
                        (tmp / "repos" / "tax").string(), t.commit));

  // Of the three cards only the garage has the request action, so it alone has a relay row.
  ASSERT_EQ(catalog.relays.size(), 1u);
  EXPECT_EQ(catalog.relays[0].agent, "garage");
}

TEST_F(AgentsStoreTest, WithdrawnListingsGoInTwoSteps) {
  const std::string withdrawn(kWithdrawnDemoListings[0]);
  // The listing is installed from the store's own sources folder, and that recorded source is what
  // marks it as the store's own demo.
  const fs::path sources = store_sources_path(data, withdrawn);
  make_repo(sources, garage_card(withdrawn));
  install(withdrawn, sources);

  remove_withdrawn_demo_listings(data, kAgents);
  EXPECT_FALSE(fs::exists(data / "shared-agents" / withdrawn));
  EXPECT_TRUE(fs::exists(sources)) << "its sources stay this time";
  // Building the catalog does the clearing too: no other call stands between the check that the
  // sources exist and the check that they are gone.
  EXPECT_TRUE(build_store_catalog(data, kAgents).agents.empty());
  EXPECT_FALSE(fs::exists(sources)) << "and go at the next run";

  // One of the same name from the owner's own repository is never touched.
  const std::string second(kWithdrawnDemoListings[1]);
  const fs::path own = tmp / "repos" / "own";
  make_repo(own, card_json(second));
  install(second, own);
  // The sources folder exists as well, but the clone's recorded source is another repository.
  // Neither the clone nor those sources may go while it is installed.
  make_repo(store_sources_path(data, second), card_json(second));
  remove_withdrawn_demo_listings(data, kAgents);
  EXPECT_TRUE(fs::exists(data / "shared-agents" / second));
  EXPECT_TRUE(fs::exists(store_sources_path(data, second)));
}

TEST_F(AgentsStoreTest, SettlingARequest) {
  // One code appears three times, once already settled and twice waiting, and B-1 is a plain
  // booking with no status. Together they show which entry a settle picks.
  write_bookings({booking("B-1", "", 1), booking("Q-1", "confirmed", 2), booking("Q-1", "requested", 3),
                  booking("Q-1", "requested", 4)});
  const std::string before = test::read_all(bookings_path(data));

  auto refused = store_settle_body(data, kAgents, "Q-1", "Confirmed");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Confirmed is not confirmed or declined");
  // B-1 does exist, but it was never a request, so it gets the same answer as an unknown code.
  refused = store_settle_body(data, kAgents, "B-1", "declined");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no request B-1 is waiting");
  // The file is compared as text, so a refusal that merely rewrote it in another layout would fail
  // too.
  EXPECT_EQ(test::read_all(bookings_path(data)), before);

  auto settled = store_settle_body(data, kAgents, "Q-1", "declined");
  ASSERT_TRUE(settled) << settled.error();
  std::vector<std::string> states;
  for (const Booking& b : settled->bookings) states.push_back(b.status);
  // The first waiting Q-1 in file order is settled and the other keeps waiting; the one confirmed
  // earlier is passed over.
  EXPECT_EQ(states, (std::vector<std::string>{"", "confirmed", "declined", "requested"}));
  // This takes the last waiting one, which is why the same call fails straight after.
  ASSERT_TRUE(store_settle_body(data, kAgents, "Q-1", "confirmed"));
  refused = store_settle_body(data, kAgents, "Q-1", "confirmed");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no request Q-1 is waiting");

  // One bad element hides them all, so nothing waits.
  test::write_file(bookings_path(data), R"([{"agent":"a","slot":"s","what":"w","with":"x","code":"Q-2","demo":false,"status":"requested"}])");
  refused = store_settle_body(data, kAgents, "Q-2", "confirmed");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no request Q-2 is waiting");
}

TEST_F(AgentsStoreTest, RemovingAndInstalling) {
  install_card(garage_card("garage"));
  // The agent must be installed before this line, because a setting is accepted only for a card
  // that takes requests.
  ASSERT_TRUE(save_relay(data, installed_agent_cards(org::list_shared_agents(data)), "garage", "me@example.com", "",
                         "email"));
  write_bookings({booking("Q-1", "requested", 1)});

  auto missing = store_remove_body(data, kAgents, "nobody");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no agent by that name");
  // The form of the name is checked before the lookup, so this gets a different answer from a
  // well-formed name that is not installed.
  auto bad = store_remove_body(data, kAgents, "Not A Name");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "not an agent name");

  auto removed = store_remove_body(data, kAgents, "garage");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(removed->agents.empty());
  // Relay rows are built from installed cards, so the row disappears although the saved setting
  // stays in the file.
  EXPECT_TRUE(removed->relays.empty());
  EXPECT_EQ(removed->bookings.size(), 1u) << "its bookings stay";
  EXPECT_EQ(load_relays(data).size(), 1u) << "and so does its setting";

  // Having demo in its card does not make garage one of the store's demos; it is refused just like
  // a name nobody uses.
  for (const char* name : {"garage", "anything"}) {
    auto installed = install_store_demo(data, tmp / "home", name);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), fmt::format("{} is not one of the store's demos", name));
  }
}

TEST_F(AgentsStoreTest, SetRelayAnswersTheCatalog) {
  install_card(garage_card("garage"));
  auto saved = store_set_relay_body(data, kAgents, "garage", "me@example.com", "", "email");
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->relays.size(), 1u);
  EXPECT_EQ(saved->relays[0].email, "me@example.com");
  // The answer is built after the save, so it already shows the new setting as the owner's own.
  EXPECT_TRUE(saved->relays[0].custom);
  // The command goes through the same guard as a direct save, and its refusal comes back in place
  // of a catalog.
  auto refused = store_set_relay_body(data, kAgents, "garage", "desk@quayside-motors.example", "", "email");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("desk@quayside-motors.example belongs to the real business"));
}

// The page's road: the commands read their arguments, work off the main
// thread, and answer the catalog as compact JSON or one sentence.
TEST_F(AgentsStoreTest, CommandsAnswerThePage) {
  test::ScopedEnv xdg_data{"XDG_DATA_HOME", (tmp / "xdg").string()};
  // Clears the variable for this test, so a value in the developer's shell cannot influence which
  // folder is used.
  test::ScopedEnv instance{"TAMLIX_INSTANCE", std::nullopt};
  const fs::path folder = core::app_config_dir().value();
  // The commands below write to this folder, so the test stops here if it turns out to lie outside
  // the temp folder.
  ASSERT_TRUE(folder.string().starts_with(tmp.path().string())) << folder;
  core::CommandTable table;
  register_agents_store_commands(table, kAgents);
  auto run = [&](const char* name, core::json::Json args) {
    const core::RegisteredCommand* command = table.find(name);
    if (!command) return Result<std::string>(fail(fmt::format("{} is not registered", name)));
    // The body is called directly on the test's own thread, so where a command is meant to run is
    // checked by its registration alone.
    EXPECT_EQ(command->runs, core::Runs::pool) << name;
    core::Call call;
    call.name = name;
    call.args = std::move(args);
    return command->body(call);
  };
  // Written to the folder the commands find for themselves; a booking in the fixture's data folder
  // would not show up.
  ASSERT_TRUE(update_bookings(folder, [](std::vector<Booking>& kept) -> Result<void> {
    kept = {booking("Q-1", "requested", 1)};
    return {};
  }));
  auto listed = run("store_catalog", core::json::Json::object());
  ASSERT_TRUE(listed) << listed.error();
  // The booking's part comes from the same writer, so this line checks how the answer is put
  // together, and BookingsFileFormat checks the members.
  EXPECT_EQ(*listed, fmt::format(R"({{"agents":[],"bookings":[{}],"relays":[]}})",
                                 core::json::write_compact(booking("Q-1", "requested", 1))));
  auto settled = run("store_settle", {{"code", "Q-1"}, {"status", "confirmed"}});
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_NE(settled->find(R"("code":"Q-1","at":1,"demo":true,"status":"confirmed"})"), std::string::npos) << *settled;
  EXPECT_EQ(run("store_settle", {{"code", "Q-1"}, {"status", "Confirmed"}}).error(), "Confirmed is not confirmed or declined");
  // The via argument is left out, and the call fails while its arguments are read, before the
  // store can complain about the agent.
  auto missing = run("store_set_relay", {{"name", "garage"}, {"email", ""}, {"sms", ""}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing required key via"), std::string::npos) << missing.error();
  EXPECT_EQ(run("store_install", {{"name", "garage"}}).error(), "garage is not one of the store's demos");
  EXPECT_EQ(run("store_remove", {{"name", "garage"}}).error(), "no agent by that name");
}

}  // namespace
}  // namespace tamlix::store
