#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "projects/project_lookup.hpp"

namespace tamlix::projects {
namespace {

TEST(ProjectLookup, FileNamesThatMayBeRead) {
  struct Case {
    std::string name;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"README.md", true},     {"main.RS", true},        {"Makefile", true},       {"LICENSE", true},
      {".env", false},         {"app.min.js", false},    {"app.js.map", false},    {"Cargo.lock", false},
      {"my_secrets.md", false}, {"id_rsa.txt", false},  {"service-account.json", false},
      {"photo.png", false},    {"notes", false},         {"archive.tar.gz", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sensitive_file_names(c.name), c.ok) << c.name;
}

TEST(ProjectLookup, LinesThatLookSecret) {
  struct Case {
    std::string line;
    bool secret;
  };
  const std::vector<Case> cases = {
      {"const API_KEY = 'x'", true},
      {"-----BEGIN OPENSSH PRIVATE KEY-----", true},
      {"Authorization: Bearer abc", true},
      {"see https://user:pw@example.com/x", true},
      {"see https://example.com/a@b", false},
      {"key ghp_0123456789abcdefghij", true},
      {"abcdefghijklmnopqrstuvwxyzABCDEF", false},
      {"abcdefghijklmnopqrstuvwxyzABCDE1", true},
      {"run the build, then the tests", false},
  };
  for (const Case& c : cases) EXPECT_EQ(secret_patterns(c.line), c.secret) << c.line;
}

}  // namespace
}  // namespace tamlix::projects
