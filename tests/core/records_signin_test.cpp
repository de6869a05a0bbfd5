/*
 * Checks the JSON of the provider rows and of a sign-in in progress, mostly through a small
 * Snapshot record that holds both. A provider row writes null for what it lacks, while a pending
 * sign-in leaves the key out, so the two must not be expected to look alike.
 */
#include "support/json_text.hpp"
#include "core/records_signin.hpp"

#include <gtest/gtest.h>

using namespace tamlix::core;

namespace sign_in_test {

// The two members as the sign-in snapshot of Settings → Brains declares them.
struct Snapshot {
  std::vector<ProviderStatus> providers;
  std::optional<PendingSignIn> sign_in;
};
// The sign_in member goes out under the key signIn, while providers keeps its own name. An empty
// sign_in is still written, as null.
TAMLIX_RECORD(Snapshot, (providers, req), (sign_in, "signIn", opt));

}  // namespace sign_in_test

namespace {

std::string snapshot(const std::vector<ProviderStatus>& rows, const std::optional<PendingSignIn>& pending) {
  return json::write_compact(sign_in_test::Snapshot{rows, pending});
}

}  // namespace

TEST(SignInStatus, EmptySnapshot) {
  EXPECT_EQ(snapshot({}, std::nullopt), R"({"providers":[],"signIn":null})");
}

TEST(SignInStatus, ARowWithNothingFoundStillWritesEveryKey) {
  // Sets two fields and leaves the rest at their defaults, among them the auth state, which starts
  // as "unknown".
  ProviderStatus row;
  row.provider = "gemini";
  row.sign_in = "unsupported";
  EXPECT_EQ(snapshot({row}, std::nullopt),
            R"({"providers":[{"provider":"gemini","enabled":false,"installed":false,"binary":null,"auth":"unknown",)"
            R"("method":null,"account":null,"signInKinds":[],"wired":false,"checkedAt":null,"stale":false,)"
            R"("refusedAt":null,"detail":null,"installHint":null,"versionNote":null,"canInstall":false,"installing":false,)"
            R"("signIn":"unsupported","signInCommand":null,"signOut":false}],"signIn":null})");
}

TEST(SignInStatus, AccountAndStatesAsWords) {
  ProviderAccount account{.email = "a@b.c", .org = std::nullopt, .kind = "personal", .label = "Pro"};
  EXPECT_EQ(tamlix::test::compact(account), R"({"email":"a@b.c","org":null,"kind":"personal","label":"Pro"})");
  // The words use a hyphen where the enumerators have an underscore, so they cannot be taken from
  // the C++ names.
  EXPECT_EQ(json::word_of(AuthState::signed_in), "signed-in");
  EXPECT_EQ(json::word_of(AuthState::signed_out), "signed-out");
}

TEST(SignInStatus, PendingSignInLeavesOutWhatItLacks) {
  struct Case {
    std::optional<SignInStage> stage;
    std::optional<std::string> url;
    std::optional<std::string> error;
    const char* out;
  };
  // Stage, url and error are independent of each other: with none set, just provider, startedAt
  // and mode remain.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, R"({"provider":"codex","startedAt":5,"mode":"paste"})"},
      {SignInStage::waiting_for_code, "https://x.test/a", std::nullopt,
       R"({"provider":"codex","startedAt":5,"mode":"paste","stage":"waiting-for-code","url":"https://x.test/a"})"},
      {SignInStage::failed, std::nullopt, "timed out",
       R"({"provider":"codex","startedAt":5,"mode":"paste","stage":"failed","error":"timed out"})"},
  };
  for (const auto& c : cases) {
    PendingSignIn p{.provider = "codex", .started_at = 5, .mode = "paste", .stage = c.stage, .url = c.url, .error = c.error};
    // Doubled braces stand for literal ones in the format string, and the single pair takes the
    // expected sign-in object.
    EXPECT_EQ(snapshot({}, p), fmt::format(R"({{"providers":[],"signIn":{}}})", c.out));
  }
}
