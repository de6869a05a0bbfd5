/*
 * Tests the path patterns and the two scopes built from them, one for assets and one for files. A
 * scope starts with grants and denials under the home folder, and a denial beats a grant. Granting
 * another folder later widens the scope but brings the denials along, so the tests check paths
 * both before and after that call.
 */
#include "frontend/scopes.hpp"

#include <gtest/gtest.h>

using namespace tamlix::frontend;

TEST(Scopes, PatternsMatchWholeComponents) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  } cases[] = {
      {"/h/Dovrin/**", "/h/Dovrin/Log/a.png", true},
      {"/h/Dovrin/**", "/h/Dovrin", true},
      {"/h/Dovrin/**", "/h/DovrinX/a.png", false},
      {"/h/**/.git/**", "/h/Tamlix/projects/x/.git/config", true},
      {"/h/**/.git/**", "/h/Tamlix/projects/x/.gitignore", false},
      {"/h/**/*.pem", "/h/a.pem", true},
      {"/h/**/*.pem", "/h/Tamlix/deep/er/cert.pem", true},
      {"/h/**/*.pem", "/h/Tamlix/cert.pem.txt", false},
      {"/h/**/.env.*", "/h/Tamlix/.env.local", true},
      {"/h/**/.env", "/h/Tamlix/.envrc", false},
      {"/h/**/secrets/**", "/h/Dovrin/secrets/key.txt", true},
      {"/h/Dovrin", "/h/Dovrin/", true},
      {"relative/**", "/h/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope_pattern_matches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
}

TEST(Scopes, DenyWinsAndTheChosenHqJoinsWithTheDenials) {
  PathScope assets = asset_scope("/home/o");
  // The path with ".." begins with a granted folder as text but leads out of it, so comparing
  // prefixes alone would wrongly let it through.
  struct Case {
    const char* path;
    bool allowed;
  } cases[] = {
      {"/home/o/Dovrin/Log/shot.png", true},
      {"/home/o/Dovrin/secrets/shot.png", false},
      {"/home/o/Dovrin/Log/.env", false},
      {"/home/o/Tamlix/x/server.pem", false},
      {"/home/o/Tamlix/repo/.git/HEAD", false},
      {"/home/o/Dovrin/../.ssh/id_rsa", false},
      {"/home/o/.ssh/id_rsa", false},
      {"/srv/HQ/Log/shot.png", false},
  };
  for (const auto& c : cases) EXPECT_EQ(assets.allows(c.path), c.allowed) << c.path;

  // After the owner moves HQ outside the home folder, its files load and the
  // denials still apply there.
  assets.allow_folder("/srv/HQ/");
  EXPECT_TRUE(assets.allows("/srv/HQ/Log/shot.png"));
  EXPECT_TRUE(assets.allows("/srv/HQ"));
  EXPECT_FALSE(assets.allows("/srv/HQ/.git/config"));
  EXPECT_FALSE(assets.allows("/srv/HQ/keys/app.p8"));
  // HQX shares its first letters with the granted folder but is another component.
  EXPECT_FALSE(assets.allows("/srv/HQX/shot.png"));
}

TEST(Scopes, TheFileScopeHoldsTheFoldersThemselves) {
  PathScope files = file_scope("/home/o/");
  EXPECT_TRUE(files.allows("/home/o/Dovrin"));
  EXPECT_TRUE(files.allows("/home/o/Dovrin/notes.md"));
  EXPECT_FALSE(files.allows("/home/o/Dovrin/sub/.env"));
  EXPECT_FALSE(files.allows("/home/o/notes.md"));
}

TEST(Scopes, CredentialsAndTheDataFoldersSecretsStayOutWhereverHqLies) {
  // The second argument names the data folder, whose own secrets are then denied as well.
  PathScope assets = asset_scope("/home/o", "/home/o/.local/share/com.tamlix.app");
  PathScope files = file_scope("/home/o", "/home/o/.local/share/com.tamlix.app");
  // The owner chose the home folder itself as HQ: everything in it is granted
  // except what no page may ever read.
  for (PathScope* scope : {&assets, &files}) {
    scope->allow_folder("/home/o");
    struct Case {
      // Denials in the data folder go by entry: settings.json stays readable beside
      // brain-keys.json. A key such as backup/id_rsa is refused by its file name, outside any .ssh
      // folder.
      const char* path;
      bool allowed;
    } cases[] = {
        {"/home/o/QUEUE.md", true},
        {"/home/o/.local/share/com.tamlix.app/settings.json", true},
        {"/home/o/.ssh/id_ed25519", false},
        {"/home/o/Code/x/.ssh/config", false},
        {"/home/o/.netrc", false},
        {"/home/o/.aws/credentials", false},
        {"/home/o/.config/gcloud/application_default_credentials.json", false},
        {"/home/o/.gnupg/private-keys-v1.d/a.key", false},
        {"/home/o/backup/id_rsa", false},
        {"/home/o/.local/share/com.tamlix.app/brain-keys.json", false},
        {"/home/o/.local/share/com.tamlix.app/phone.json", false},
        {"/home/o/.local/share/com.tamlix.app/apps/x/oauth-token.json", false},
        {"/home/o/.local/share/com.tamlix.app/webkit/data/localstorage/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(scope->allows(c.path), c.allowed) << c.path;
  }
  // An HQ outside the home folder keeps the credential denials inside it.
  assets.allow_folder("/srv/HQ");
  EXPECT_TRUE(assets.allows("/srv/HQ/Log/a.png"));
  EXPECT_FALSE(assets.allows("/srv/HQ/.ssh/id_rsa"));
  EXPECT_FALSE(assets.allows("/srv/HQ/deploy/.aws/credentials"));
}
