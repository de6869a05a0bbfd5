#include "collab/claims.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "collab/hub_fixture.hpp"
#include "support/test_support.hpp"

namespace tamlix::collab {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;
using test_hub::git_out;

hub::Claim claim_of(const std::string& email, const std::string& branch) { return {email, "", branch, 7}; }

// A change that takes `section` for `email`, refusing when another holds it.
std::function<Result<void>(hub::Claims&)> take(std::string section, std::string email) {
  return [section, email](hub::Claims& c) -> Result<void> {
    if (auto it = c.sections.find(section); it != c.sections.end() && it->second.email != email)
      return fail(fmt::format("{} already holds {}", it->second.email, section));
    c.sections[section] = claim_of(email, "section/" + section);
    return {};
  };
}

class ClaimsHub : public ::testing::Test {
 protected:
  void SetUp() override {
    test_hub::make_hub_and_clone(tmp / "seed", hub, ann, {{"README.md", "x\n"}});
    git_out(tmp.path(), {"clone", "--quiet", "--origin", "tamlix-hub", hub.string(), bob.string()});
  }
  void TearDown() override { set_before_push({}); }
  GitContext as_ann() const { return {ann, Me{"ann@example.com", "Ann"}}; }
  GitContext as_bob() const { return {bob, Me{"bob@example.com", "Bob"}}; }
  std::string on_hub() { return git_out(hub, {"show", fmt::format("{}:{}", CLAIMS_REF, CLAIMS_FILE)}); }
  test::IsolatedHome home;
  TempDir tmp;
  fs::path hub = tmp / "hubs/game.git", ann = tmp / "ann", bob = tmp / "bob";
  ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
};

TEST(ClaimsFile, WrittenInIdOrderWithoutAFinalLineFeed) {
  hub::Claims claims;
  EXPECT_EQ(write_claims_json(claims), "{\n  \"sections\": {}\n}");
  claims.sections["zz"] = claim_of("b@x.y", "section/zz");
  claims.sections["Zz"] = claim_of("a@x.y", "section/Zz");
  const std::string text = write_claims_json(claims);
  EXPECT_LT(text.find("\"Zz\""), text.find("\"zz\"")) << text;
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\"email\": \"a@x.y\",\n      \"name\": \"\",\n      \"branch\": \"section/Zz\",\n      \"since\": 7"),
            std::string::npos)
      << text;
}

TEST_F(ClaimsHub, TheFirstChangeStartsTheChainAndEveryChangeIsACommit) {
  EXPECT_TRUE(read_claims(as_ann()).sections.empty());
  auto first = update_hub_claims(as_ann(), "Tamlix: ann takes art", take("art", "ann@example.com"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(git_out(hub, {"rev-list", "--count", std::string(CLAIMS_REF)}), "1");
  EXPECT_EQ(git_out(hub, {"log", "-1", "--format=%s|%ae", std::string(CLAIMS_REF)}), "Tamlix: ann takes art|ann@example.com");
  EXPECT_EQ(git_out(hub, {"ls-tree", "--name-only", std::string(CLAIMS_REF)}), "claims.json");
  EXPECT_EQ(read_claims(as_ann()).sections.at("art").email, "ann@example.com");
  EXPECT_TRUE(read_claims(as_bob()).sections.empty()) << "Bob hasn't fetched yet";
  fetch_hub_claims(as_bob());
  EXPECT_EQ(read_claims(as_bob()).sections.at("art").email, "ann@example.com");
  // Refused by the change: nothing is written.
  auto refused = update_hub_claims(as_bob(), "Tamlix: bob takes art", take("art", "bob@example.com"));
  EXPECT_EQ(refused.error(), "ann@example.com already holds art");
  // A change that changes nothing still commits.
  auto again = update_hub_claims(as_ann(), "Tamlix: claims", [](hub::Claims&) { return Result<void>{}; });
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(git_out(hub, {"rev-list", "--count", std::string(CLAIMS_REF)}), "2");
}

TEST_F(ClaimsHub, ExtraKeysReadAndGoWithTheNextChange) {
  const std::string with_extra =
      R"({"sections":{"art":{"email":"a@x.y","branch":"section/art","since":1,"colour":"red"}},"note":1})";
  auto read = hub::read_claims(with_extra);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->sections.at("art").name, "");
  EXPECT_FALSE(hub::read_claims(R"({"sections":{"art":{"email":"a@x.y","branch":"b"}}})"));
  const auto first = update_hub_claims(as_ann(), "m", [&](hub::Claims& c) {
    c = *read;
    return Result<void>{};
  });
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(on_hub().find("colour"), std::string::npos);
}

TEST_F(ClaimsHub, ChangesAtTheSameMomentBothLand) {
  // Bob's take lands between Ann's fetch and her push: hers is refused, then redone on his.
  int seen = 0;
  set_before_push([&](const GitContext& who, std::string_view, std::string_view destination) {
    if (who.folder != ann || seen++ > 0) return;
    EXPECT_EQ(destination, CLAIMS_REF);
    ASSERT_TRUE(update_hub_claims(as_bob(), "Tamlix: bob takes code", take("code", "bob@example.com")));
  });
  auto anns = update_hub_claims(as_ann(), "Tamlix: ann takes art", take("art", "ann@example.com"));
  ASSERT_TRUE(anns) << anns.error();
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(anns->sections.size(), 2u);
  set_before_push({});

  // Two threads take one section: one wins, the other is told who holds it.
  std::atomic<int> ready = 0;
  Result<hub::Claims> a = fail("not run"), b = fail("not run");
  auto race = [&](Result<hub::Claims>& out, GitContext ctx, std::string email) {
    ++ready;
    while (ready < 2) std::this_thread::yield();
    out = update_hub_claims(ctx, "Tamlix: takes sound", take("sound", email));
  };
  std::thread ta(race, std::ref(a), as_ann(), "ann@example.com");
  std::thread tb(race, std::ref(b), as_bob(), "bob@example.com");
  ta.join();
  tb.join();
  EXPECT_NE(a.has_value(), b.has_value()) << (a ? "both won" : a.error() + " / " + b.error());
  const std::string loser = a ? b.error() : a.error();
  EXPECT_TRUE(loser.ends_with("already holds sound")) << loser;
  fetch_hub_claims(as_ann());
  EXPECT_EQ(read_claims(as_ann()).sections.size(), 3u);
}

TEST_F(ClaimsHub, AnUnreadableTableIsSeenAsEmptyButNeverReplaced) {
  ASSERT_TRUE(update_hub_claims(as_bob(), "m", take("art", "bob@example.com")));
  // Someone puts a broken table on the hub by hand.
  auto broken = commit_one_file(as_bob(), rev_parse_commit(as_bob(), HUB_CLAIMS_REF), CLAIMS_FILE, "{ not json", "m");
  ASSERT_TRUE(broken) << broken.error();
  git_out(bob, {"push", "--quiet", "tamlix-hub", fmt::format("{}:{}", *broken, CLAIMS_REF)});
  fetch_hub_claims(as_ann());
  EXPECT_TRUE(read_claims(as_ann()).sections.empty());
  auto anns = update_hub_claims(as_ann(), "Tamlix: ann takes code", take("code", "ann@example.com"));
  ASSERT_FALSE(anns);
  EXPECT_TRUE(anns.error().starts_with("the hub's claims (who holds which section) can't be read")) << anns.error();
  EXPECT_EQ(git_out(hub, {"rev-parse", std::string(CLAIMS_REF)}), *broken);
}

}  // namespace
}  // namespace tamlix::collab
