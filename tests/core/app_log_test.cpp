#include "core/app_log.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "build_info.hpp"
#include "support/test_support.hpp"

using namespace tamlix::core;
using tamlix::test::read_all;
using tamlix::test::ScopedEnv;
using tamlix::test::TempDir;
using tamlix::test::write_all;

namespace {

// Points this process's standard error at `fd` for the scope and restores it.
class StderrTo {
 public:
  explicit StderrTo(int fd) : saved_(::dup(STDERR_FILENO)) { ::dup2(fd, STDERR_FILENO); }
  ~StderrTo() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  StderrTo(const StderrTo&) = delete;
  StderrTo& operator=(const StderrTo&) = delete;

 private:
  int saved_;
};

int open_file(const std::filesystem::path& p) { return ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600); }

std::string banner_of(const char* version) { return fmt::format("==== Tamlix {} (0123456789) started x ====", version); }

}  // namespace

TEST(Redaction, WordRules) {
  struct Case {
    std::string line, want;
  };
  const std::string tok16 = "abcdefghijklmnop";
  const Case cases[] = {
      // Outside addresses lose their path; closing punctuation stays.
      {"GET https://api.example.com/v1/items?key=abc", "GET https://api.example.com/\u2026"},
      {"\"https://example.com/a/b\"),", "\"https://example.com/\u2026\"),"},
      {"wss://push.example.com?id=1", "wss://push.example.com/\u2026"},
      {"https://example.com", "https://example.com"},
      {"(https://example.com)", "(https://example.com)"},
      {"HTTPS://example.com/private/path", "HTTPS://example.com/private/path"},
      {"://example.com/x", "://example.com/x"},
      // Loopback addresses go on to the later rules.
      {"http://127.0.0.1:8477/p/" + tok16 + "/view", "http://127.0.0.1:8477/p/<secret>/view"},
      {"http://127.0.0.1:8477/p/" + tok16.substr(1) + "/view", "http://127.0.0.1:8477/p/" + tok16.substr(1) + "/view"},
      {"http://localhost:3000/cb?code=abcdefgh12", "http://localhost:3000/cb?code=<secret>"},
      {"http://[::1]/p/" + tok16, "http://[::1]/p/<secret>"},
      // Key and value: only the first '=' counts.
      {"x=1&token=abcdefghij", "x=1&token=abcdefghij"},
      {"access_token=123456789", "access_token=<secret>"},
      {"--API-Key=supersecretvalue", "--API-Key=<secret>"},
      {"mode=abcdefgh", "mode=abcdefgh"},
      {"token=short", "token=short"},
      // Token prefixes, case-sensitive, 16 bytes or more after leading punctuation.
      {"key sk-abcdefghijklmnop1234 used", "key <secret> used"},
      {"(ghp_abcdefghijklmnopqrstu)", "(<secret>"},
      {"sk-short", "sk-short"},
      {"SK-abcdefghijklmnop1234", "SK-abcdefghijklmnop1234"},
      {std::string(kAccountTokenPrefix) + "0123456789abcdef", "<secret>"},
      {"eyJhbGciOiJIUzI1NiJ9.e30.sig", "<secret>"},
      {"AKIAIOSFODNN7EXAMPLE", "<secret>"},
      // Spacing is kept exactly.
      {"  a  b ", "  a  b "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_log_line(c.line), c.want) << c.line;
}

TEST(Redaction, SecretsInAddressesFieldsHeadersAndOptionsAreCut) {
  struct Case {
    std::string line, want;
    std::string secret;  // must not survive; empty for text that stays as it is
  };
  const std::string tok16 = "abcdefghijklmnop";
  const Case cases[] = {
      // The user and password of an address, on this computer too.
      {"clone https://ann:gh0token9@github.com/org/repo.git", "clone https://<secret>@github.com/\u2026", "gh0token9"},
      {"https://ann:pw4@example.com", "https://<secret>@example.com", "pw4"},
      {"http://admin:hunter2@127.0.0.1:8477/status", "http://<secret>@127.0.0.1:8477/status", "hunter2"},
      {"ws://tok9@localhost:9000/socket", "ws://<secret>@localhost:9000/socket", "tok9"},
      {"postgres://app:s3cr3t@db.internal/app", "postgres://<secret>@db.internal/app", "s3cr3t"},
      // Quoted fields, any spacing, and JSON quoted inside a string.
      {R"({"api_key":"abc123def456"})", R"({"api_key":"<secret>"})", "abc123def456"},
      {R"({"password": "hunter2", "user": "ann"})", R"({"password": "<secret>", "user": "ann"})", "hunter2"},
      {"\"password\"  :\t \"hunter2\"", "\"password\"  :\t \"<secret>\"", "hunter2"},
      {"{'client_secret': 'abc'}", "{'client_secret': '<secret>'}", "abc"},
      {R"(body {\"accessToken\":\"abcdefghijkl\"})", R"(body {\"accessToken\":\"<secret>\"})", "abcdefghijkl"},
      {R"({"token": abcdefghij12, "n": 1})", R"({"token": <secret>, "n": 1})", "abcdefghij12"},
      {R"({"Authorization":"Basic dXNlcjpwYXNzd29yZA=="})", R"({"Authorization":"<secret>"})", "dXNlcjpw"},
      {R"({"password": "unterminated)", R"({"password": "<secret>)", "unterminated"},
      // Headers, names compared without case; the value runs to the line's end.
      {"curl -H X-Api-Key:\tabc123def", "curl -H X-Api-Key: <secret>", "abc123def"},
      {"x-api-key: abc def", "x-api-key: <secret>", "abc def"},
      {"-H 'X-AUTH-TOKEN: abcdef'", "-H 'X-AUTH-TOKEN: <secret>", "abcdef"},
      {"Authorization: token ghs_abc", "Authorization: <secret>", "ghs_abc"},
      {"authorization:\ttoken ghs_abc", "authorization: <secret>", "ghs_abc"},
      {"sent Bearer\tabc", "sent Bearer\t <secret>", "abc"},
      {"{apiKey: abcdefgh}", "{apiKey: <secret>", "abcdefgh"},
      {"Password: pw1", "Password: <secret>", "pw1"},
      // Options named for a secret, with the value as the next word or after '='.
      {"gh auth login --token abcdefghij1234 --hostname x", "gh auth login --token <secret> --hostname x",
       "abcdefghij1234"},
      {"tool --password hunter2", "tool --password <secret>", "hunter2"},
      {"tool --api-key  abcdefghijk", "tool --api-key  <secret>", "abcdefghijk"},
      {"tool --token=abcdefghijkl", "tool --token=<secret>", "abcdefghijkl"},
      {"tool --password=pw", "tool --password=<secret>", "=pw"},
      // Every secret of a loopback address's query and fragment.
      {"http://127.0.0.1:8477/x?a=1&token=abcdefghij", "http://127.0.0.1:8477/x?a=1&token=<secret>", "abcdefghij"},
      {"http://localhost:3000/cb?state=ok&code=abcdefgh12&mode=dark",
       "http://localhost:3000/cb?state=ok&code=<secret>&mode=dark", "abcdefgh12"},
      {"http://127.0.0.1/cb#access_token=abcdefghij&expires=3600", "http://127.0.0.1/cb#access_token=<secret>&expires=3600",
       "abcdefghij"},
      {"http://[::1]:9/x?q=sk-abcdefghijklmnop12", "http://[::1]:9/x?q=<secret>", "sk-abcdefghijklmnop12"},
      {"http://127.0.0.1:8477/p/" + tok16 + "/view?token=abcdefghij", "http://127.0.0.1:8477/p/<secret>/view?token=<secret>",
       "abcdefghij"},
      // Ordinary text stays as it is.
      {"google session: refreshed for ann", "google session: refreshed for ann", ""},
      {"drawer keys: 3 saved", "drawer keys: 3 saved", ""},
      {"hotkey: ctrl+space registered", "hotkey: ctrl+space registered", ""},
      {"key: value pairs", "key: value pairs", ""},
      {R"({"code": 404, "message": "not found"})", R"({"code": 404, "message": "not found"})", ""},
      {R"({"session": "main"})", R"({"session": "main"})", ""},
      {"--verbose --key 1 --token short", "--verbose --key 1 --token short", ""},
      {"http://127.0.0.1:8477/x?a=1&mode=darkness", "http://127.0.0.1:8477/x?a=1&mode=darkness", ""},
      {"mail ann@example.com at 12:30:45", "mail ann@example.com at 12:30:45", ""},
      {"x=1&token=abcdefghij", "x=1&token=abcdefghij", ""},
  };
  for (const auto& c : cases) {
    const std::string out = redact_log_line(c.line);
    EXPECT_EQ(out, c.want) << c.line;
    if (!c.secret.empty()) {
      EXPECT_EQ(out.find(c.secret), std::string::npos) << c.line;
    }
  }
}

TEST(Redaction, HeaderWordsCutTheRestOfTheLine) {
  EXPECT_EQ(redact_log_line("curl -H Authorization: Bearer abc def"), "curl -H Authorization: <secret>");
  EXPECT_EQ(redact_log_line("sent bearer xyz"), "sent bearer  <secret>");
  EXPECT_EQ(redact_log_line("BEARER xyz then authorization: q"), "BEARER  <secret>");
  // The text before the header is still redacted word by word.
  EXPECT_EQ(redact_log_line("https://x.example/a authorization: q"), "https://x.example/\u2026 authorization: <secret>");
}

TEST(VersionTriple, Parse) {
  struct Case {
    const char* text;
    std::optional<VersionTriple> want;
  };
  const Case cases[] = {
      {"0.2.103", VersionTriple{0, 2, 103}},
      {"+1.+2.3", VersionTriple{1, 2, 3}},
      {"1.2.3.4", VersionTriple{1, 2, 3}},
      {"1.2.3.", VersionTriple{1, 2, 3}},
      {"1.2.3.x", VersionTriple{1, 2, 3}},
      {"1.2", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {"dev", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version_triple(c.text), c.want) << c.text;
  EXPECT_LT(*parse_version_triple("0.2.99"), *parse_version_triple("0.2.103"));
  EXPECT_EQ(current_version_triple(), *parse_version_triple(kVersion));
}

TEST(StartBanner, NamesVersionCommitTimeAndMachine) {
  EXPECT_EQ(start_banner_line(0).substr(0, start_banner_line(0).rfind(" on ")),
            fmt::format("==== Tamlix {} ({}) started 1970-01-01T00:00:00Z", kVersion, kCommit));
  EXPECT_TRUE(start_banner_line(0).ends_with(" ===="));
  EXPECT_NE(start_banner_line(0).find(" on linux "), std::string::npos);
}

TEST(Scrub, OnlyOlderOrUnreadableSectionsAreCleaned) {
  TempDir dir;
  auto log = dir / "tamlix.log";
  const std::string current = start_banner_line(0);
  const std::string text = "early sk-aaaaaaaaaaaaaaaaaaaa\n"
                           "\n" + banner_of("0.2.99") + "\n"
                           "old https://example.com/x/y\n" +
                           banner_of("dev") + "\n"
                           "dev token=abcdefghijk\n" +
                           current + "\n"
                           "new sk-bbbbbbbbbbbbbbbbbbbbbb\n" +
                           banner_of("999.0.0") + "\n"
                           "newer sk-dddddddddddddddddddddd\n" +
                           banner_of("0.0.1") + "\n"
                           "again sk-cccccccccccccccccccc\r\n"
                           "\xff tail";
  write_all(log, text);
  auto message = scrub_log_file(log, current_version_triple());
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(*message, "4 in tamlix.log");
  EXPECT_EQ(read_all(log), "early <secret>\n"
                           "\n" + banner_of("0.2.99") + "\n"
                           "old https://example.com/\u2026\n" +
                           banner_of("dev") + "\n"
                           "dev token=<secret>\n" +
                           current + "\n"
                           "new sk-bbbbbbbbbbbbbbbbbbbbbb\n" +
                           banner_of("999.0.0") + "\n"
                           "newer sk-dddddddddddddddddddddd\n" +
                           banner_of("0.0.1") + "\n"
                           "again <secret>\n"  // the carriage return was part of the token word
                           "\uFFFD tail");
}

TEST(Scrub, CleanOrMissingFileIsLeftAlone) {
  TempDir dir;
  auto log = dir / "tamlix.log";
  const std::string text = "nothing secret here\n\xff\n";
  write_all(log, text);
  EXPECT_EQ(scrub_log_file(log, current_version_triple()), std::nullopt);
  EXPECT_EQ(read_all(log), text);  // not even re-encoded
  EXPECT_EQ(scrub_log_file(dir / "missing.log", current_version_triple()), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.log"));
}

TEST(Scrub, LineStepTracksTheFlagAndCount) {
  ScrubState state{VersionTriple{0, 2, 103}};
  EXPECT_EQ(scrub_log_line("k token=123456789", state), "k token=<secret>");
  EXPECT_EQ(scrub_log_line(banner_of("0.2.103"), state), banner_of("0.2.103"));
  EXPECT_FALSE(state.redacting);
  EXPECT_EQ(scrub_log_line("k token=123456789", state), "k token=123456789");
  EXPECT_EQ(scrub_log_line(banner_of("0.2.99"), state), banner_of("0.2.99"));
  EXPECT_TRUE(state.redacting);
  EXPECT_EQ(scrub_log_line("plain", state), "plain");
  EXPECT_EQ(state.changed, 1u);
}

TEST(DebugLine, EveryLineIsMarkedAndCleaned) {
  TempDir dir;
  int fd = open_file(dir / "err.txt");
  ASSERT_GE(fd, 0);
  {
    StderrTo to(fd);
    debug_line("area: fetched https://api.example.com/v1?key=1 with sk-abcdefghijklmnopqrst\nsecond token=abcdefghijk");
    debug_linef("count {} of {}", 2, "x");
  }
  ::close(fd);
  EXPECT_EQ(read_all(dir / "err.txt"),
            "TAMLIX_DEBUG area: fetched https://api.example.com/\u2026 with <secret>\nsecond token=<secret>\n"
            "TAMLIX_DEBUG count 2 of x\n");
}

TEST(DebugLine, ConcurrentLinesStayWhole) {
  TempDir dir;
  int fd = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(fd, 0);
  const std::string body(300, 'x');
  {
    StderrTo to(fd);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) debug_line(fmt::format("t{} {}", t, body));
      });
    for (auto& t : threads) t.join();
  }
  ::close(fd);
  std::string all = read_all(dir / "err.txt");
  std::size_t lines = 0;
  for (std::size_t pos = 0; pos < all.size(); ++lines) {
    std::size_t nl = all.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    std::string_view line(all.data() + pos, nl - pos);
    ASSERT_TRUE(line.starts_with("TAMLIX_DEBUG t") && line.ends_with(body)) << line.substr(0, 40);
    ASSERT_EQ(line.size(), std::string_view("TAMLIX_DEBUG t0 ").size() + body.size());
    pos = nl + 1;
  }
  EXPECT_EQ(lines, 1200u);
}

TEST(LogPaths, LiveInTheLogsFolder) {
  EXPECT_EQ(log_file_path("/d"), std::filesystem::path("/d/logs/tamlix.log"));
  EXPECT_EQ(old_log_file_path("/d"), std::filesystem::path("/d/logs/tamlix.1.log"));
}

TEST(Redirect, TerminalOrOptOutLeavesStderrAlone) {
  TempDir dir;
  {
    ScopedEnv env("TAMLIX_LOG_STDERR", std::nullopt);
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int tty = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(tty, 0);
    {
      StderrTo to(tty);
      redirect_stderr_to_log(dir.path());
    }
    ::close(tty);
    ::close(master);
    EXPECT_FALSE(std::filesystem::exists(dir / "logs"));
  }
  {
    ScopedEnv env("TAMLIX_LOG_STDERR", "");
    int fd = open_file(dir / "err.txt");
    {
      StderrTo to(fd);
      redirect_stderr_to_log(dir.path());
      debug_line("still here");
    }
    ::close(fd);
    EXPECT_FALSE(std::filesystem::exists(dir / "logs"));
    EXPECT_EQ(read_all(dir / "err.txt"), "TAMLIX_DEBUG still here\n");
  }
}

TEST(Redirect, CleansOldLinesWritesBannerAndSendsStderrToTheLog) {
  TempDir dir;
  ScopedEnv env("TAMLIX_LOG_STDERR", std::nullopt);
  std::filesystem::create_directories(dir / "logs");
  write_all(dir / "logs" / "tamlix.log", "old Authorization: Bearer abc\n");
  ::chmod((dir / "logs" / "tamlix.log").c_str(), 0644);
  int fd = open_file(dir / "before.txt");
  {
    StderrTo to(fd);
    redirect_stderr_to_log(dir.path());
    debug_line("after: token=abcdefghijk");
  }
  ::close(fd);
  EXPECT_EQ(read_all(dir / "before.txt"), "");
  const auto log = log_file_path(dir.path());
  std::string text = read_all(log);
  const std::string head = fmt::format("old Authorization: <secret>\n\n==== Tamlix {} ({}) started ", kVersion, kCommit);
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find(" ====\nTAMLIX_DEBUG app log: lines an older build wrote with a full address or a token, "
                      "cut: 1 in tamlix.log\nTAMLIX_DEBUG log: " + log.string() + "\nTAMLIX_DEBUG after: token=<secret>\n"),
            std::string::npos)
      << text;
  struct stat st{};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Redirect, RotatesOnlyAboveTwoMebibytes) {
  for (std::size_t size : {std::size_t{2'097'152}, std::size_t{2'097'153}}) {
    TempDir dir;
    ScopedEnv env("TAMLIX_LOG_STDERR", std::nullopt);
    std::filesystem::create_directories(dir / "logs");
    std::string old(size, 'a');
    for (std::size_t i = 99; i < old.size(); i += 100) old[i] = '\n';
    write_all(dir / "logs" / "tamlix.log", old);
    int fd = open_file(dir / "before.txt");
    {
      StderrTo to(fd);
      redirect_stderr_to_log(dir.path());
    }
    ::close(fd);
    std::string now = read_all(log_file_path(dir.path()));
    if (size == 2'097'152) {
      EXPECT_FALSE(std::filesystem::exists(old_log_file_path(dir.path())));
      EXPECT_EQ(now.substr(0, size), old);
      EXPECT_TRUE(now.substr(size).starts_with("\n==== Tamlix "));
    } else {
      EXPECT_EQ(read_all(old_log_file_path(dir.path())), old);
      EXPECT_TRUE(now.starts_with("\n==== Tamlix ")) << now.substr(0, 40);
    }
  }
}

// The log quotes what children printed: the data folder, logs/ and the
// rotated log are owner-only, whether new or left wide by an older build.
TEST(Redirect, KeepsTheDataFolderTheLogsAndTheRotatedLogOwnerOnly) {
  auto mode = [](const std::filesystem::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  };
  ScopedEnv env("TAMLIX_LOG_STDERR", std::nullopt);
  const mode_t old_umask = ::umask(022);
  TempDir tmp;
  const auto fresh = tmp / "fresh";
  const auto wide = tmp / "wide";
  std::filesystem::create_directories(wide / "logs");
  ::chmod(wide.c_str(), 0755);
  ::chmod((wide / "logs").c_str(), 0775);
  write_all(log_file_path(wide), std::string(2'097'153, '\n'));
  ::chmod(log_file_path(wide).c_str(), 0644);
  for (const auto& data : {fresh, wide}) {
    int fd = open_file(tmp / "before.txt");
    {
      StderrTo to(fd);
      redirect_stderr_to_log(data);
    }
    ::close(fd);
  }
  ::umask(old_umask);
  for (const auto& data : {fresh, wide}) {
    EXPECT_EQ(mode(data), 0700u) << data;
    EXPECT_EQ(mode(data / "logs"), 0700u) << data;
    EXPECT_EQ(mode(log_file_path(data)), 0600u) << data;
  }
  ASSERT_TRUE(std::filesystem::exists(old_log_file_path(wide)));
  EXPECT_EQ(mode(old_log_file_path(wide)), 0600u);
}
