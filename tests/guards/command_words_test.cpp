#include "guards/command_words.hpp"

#include <gtest/gtest.h>

using namespace tamlix::guards;
using Words = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

TEST(CommandWords, Assignments) {
  struct Case {
    std::string word;
    std::optional<std::pair<std::string, std::string>> want;
  };
  const Case cases[] = {
      {"=x", std::nullopt},
      {"1A=x", std::nullopt},
      {"A-B=x", std::nullopt},
      {"plain", std::nullopt},
      {"A.B=x", std::nullopt},
      {"A_1=", std::pair<std::string, std::string>{"A_1", ""}},
      {"_x=a=b", std::pair<std::string, std::string>{"_x", "a=b"}},
      {"Path9=/usr/bin", std::pair<std::string, std::string>{"Path9", "/usr/bin"}},
  };
  for (const Case& c : cases) EXPECT_EQ(env_assignment(c.word), c.want) << c.word;
}

TEST(CommandWords, Wrappers) {
  struct Case {
    Words in;
    Words out;
    Env env = {};
  };
  const Case cases[] = {
      {{"/usr/bin/env", "-i", "FOO=1", "BAR=2", "nohup", "tamlix"}, {"tamlix"}, {{"FOO", "1"}, {"BAR", "2"}}},
      {{"timeout", "10", "sudo", "-E", "x"}, {"x"}},
      {{"nice", "-n", "5", "x", "-y"}, {"x", "-y"}},
      {{"ionice", "-c", "3", "x"}, {"x"}},
      {{"gtimeout", "-k", "5", "-s", "KILL", "30s", "x"}, {"x"}},
      {{"timeout", "--foreground", "x"}, {"x"}},
      {{"env", "-S", "whole command"}, {}},
      {{"env", "-u", "HOME", "-C", "/tmp", "A=1", "A=2", "x"}, {"x"}, {{"A", "2"}}},
      {{"env", "--", "x"}, {"x"}},
      {{"caffeinate", "-i", "make"}, {"make"}},
      {{"/usr/bin/sudo", "-u", "root", "x"}, {"root", "x"}},
      {{"!", "do", "if", "then", "else", "elif", "while", "until", "exec", "-a", "x"}, {"x"}},
      {{"command", "-v", "stdbuf", "-oL", "setsid", "noglob", "builtin", "time", "doas", "x"}, {"x"}},
      {{"sudo"}, {}},
      {{"ls", "sudo"}, {"ls", "sudo"}},
  };
  for (const Case& c : cases) {
    Words w = c.in;
    Env env;
    strip_wrappers(w, env);
    EXPECT_EQ(w, c.out) << c.in.front() << " " << c.in.size();
    EXPECT_EQ(env, c.env) << c.in.front();
  }
}

TEST(CommandWords, KillTargets) {
  using K = KillTarget::Kind;
  struct Case {
    Words args;
    std::optional<std::vector<std::pair<K, std::string>>> want;
  };
  const Case cases[] = {
      {{"-9", "123", "%1", "$!"}, {{{K::named, "123"}}}},
      {{"--", "-1"}, {{{K::every, "-1"}}}},
      {{"-s", "0", "123"}, std::nullopt},
      {{"-n", "0", "123"}, std::nullopt},
      {{"-s", "TERM", "123"}, {{{K::named, "123"}}}},
      {{"-1", "123"}, {{{K::named, "123"}}}},
      {{"-1"}, {{}}},
      {{"-l"}, std::nullopt},
      {{"-L"}, std::nullopt},
      {{"-0", "5"}, std::nullopt},
      {{"0"}, {{{K::every, "0"}}}},
      {{"-TERM", "$PID", "$(cat p)", "${!}"}, {{{K::named, "$PID"}, {K::named, "$(cat p)"}}}},
      // Only the first word may be an option.
      {{"123", "-9"}, {{{K::named, "123"}, {K::named, "-9"}}}},
      {{"--", "-4242"}, {{{K::named, "-4242"}}}},
      {{"-TERM", "--", "$P"}, {{{K::named, "$P"}}}},
      {{"-s", "TERM", "--", "-1"}, {{{K::every, "-1"}}}},
      {{}, {{}}},
  };
  for (const Case& c : cases) {
    const auto got = kill_targets(c.args);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << testing::PrintToString(c.args);
    if (!got) continue;
    std::vector<std::pair<K, std::string>> seen;
    for (const KillTarget& t : *got) seen.emplace_back(t.kind, t.word);
    EXPECT_EQ(seen, *c.want) << testing::PrintToString(c.args);
  }
}

TEST(CommandWords, WholeWords) {
  struct Case {
    std::string text;
    std::vector<std::string_view> words;
    bool want;
  };
  const Case cases[] = {
      {"tell it to quit", {"quit"}, true},
      {"quit now", {"quit"}, true},
      {"say \"quit\"", {"quit"}, true},
      {"quitter", {"quit"}, false},
      {"my_quit", {"quit"}, false},
      {"quit2", {"quit"}, false},
      {"quitter then quit", {"quit"}, true},
      {"rm(p)", {"x", "p"}, true},
      {"", {"p"}, false},
      {"p", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(contains_whole_word(c.text, c.words), c.want) << c.text;
}
