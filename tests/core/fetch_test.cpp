/*
 * Checks the https fetch and the guard around curl, then the text helpers for addresses, percent
 * escapes and MIME types. The curl tests run a shell script in place of the real program, so they
 * can see the arguments and environment it would get. Commands that did not keep what curl_command
 * sets up must be refused before anything starts. The remaining tests are tables that pass text to
 * one helper and compare the answer.
 */
#include "core/fetch.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "support/test_support.hpp"

using namespace tamlix::core;
namespace fs = std::filesystem;

TEST(HttpFetch, RefusesAnythingButHttps) {
  // The scheme is compared exactly and nothing is trimmed first, so capital HTTPS and a leading
  // space are refused too. A refusal gives the same nullopt as a failed transfer, and a caller
  // cannot tell them apart.
  for (const char* address : {"", "https:/", "http://example.com/", "HTTPS://example.com/", "ftp://example.com/",
                              " https://example.com/"})
    EXPECT_EQ(http_fetch(address, 5, "Tamlix-test", 1000, {}), std::nullopt) << address;
}

TEST(HttpFetch, AFailedTransferGivesNothing) {
  // Nothing listens on port 1 of this computer: curl starts and fails.
  EXPECT_EQ(http_fetch("https://127.0.0.1:1/x", 5, "Tamlix-test", 1000, {"X-Test: 1"}), std::nullopt);
}

// A stand-in curl that says how it was started: its first argument and the
// two folders its configuration would come from.
TEST(CurlCommand, EveryCurlStartsReadingNoConfigurationAndOneBuiltAnyOtherWayDoesNotStart) {
  tamlix::test::TempDir t;
  const fs::path fake = t / "bin" / "curl";
  tamlix::test::write_file(fake, "#!/bin/sh\nprintf '%s %s %s' \"$1\" \"$CURL_HOME\" \"$XDG_CONFIG_HOME\"\n");
  ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);

  Command guarded = curl_command({"--silent"});
  // Only the program is swapped; the arguments and environment stay as curl_command made them, and
  // those are what the guard looks at.
  guarded.program = fake.string();
  auto ran = run_command_for(guarded, "curl", std::chrono::seconds(20));
  ASSERT_TRUE(ran) << ran.error().reason;
  // -q has to be the first argument for curl to skip its default configuration file, so --silent
  // must come after it.
  EXPECT_EQ(ran->out, "-q /dev/null /dev/null");

  // Has the right arguments but none of the environment settings, which shows that -q alone is not
  // enough.
  Command by_hand;
  by_hand.program = fake.string();
  by_hand.args = {"-q", "--silent"};
  Command without_q = guarded;
  // Removes the -q that curl_command puts first.
  without_q.args.erase(without_q.args.begin());
  Command home_back = guarded;
  // A later entry for the same name would win over /dev/null, so the mere presence of the guarded
  // entry must not satisfy the check.
  home_back.env_set.emplace_back("CURL_HOME", t.path().string());
  Command on_path = guarded;
  // A bare name found through PATH must be recognised as curl as well, not just a full path.
  on_path.program = "curl";
  on_path.env_set.emplace_back("PATH", (t / "bin").string());
  on_path.env_set.emplace_back("XDG_CONFIG_HOME", (t / "config").string());
  const std::pair<const char*, const Command*> refused[] = {
      {"built by hand", &by_hand}, {"without -q", &without_q}, {"CURL_HOME given back", &home_back},
      {"found on PATH, its configuration folder given back", &on_path}};
  for (const auto& [what, command] : refused) {
    auto r = run_command_for(*command, "curl", std::chrono::seconds(20));
    // The streamed text is evaluated only if the assertion fails, so r->out is read only when
    // there is a result.
    ASSERT_FALSE(r) << what << " ran: " << r->out;
    EXPECT_EQ(r.error().kind, RunFault::Kind::start) << what;
    // The reason must name curl_command, to tell a maintainer which function to build the command
    // with.
    EXPECT_NE(r.error().reason.find("curl_command"), std::string::npos) << what << ": " << r.error().reason;
    // The piped way of starting a child has to apply the same rule, or it would be a way round the
    // first.
    EXPECT_FALSE(start_piped_child(*command)) << what;
  }
}

// The runner refuses any other curl; this finds one started without the
// runner, by its path written out anywhere but in curl_command's own file.
TEST(CurlCommand, NoOtherSourceNamesTheCurlProgram) {
  const fs::path src = fs::path(tamlix::test::source_dir()) / "src";
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const fs::path& p = entry.path();
    if (!entry.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".hpp")) continue;
    // The one file allowed to hold the path.
    if (p == src / "core" / "fetch.cpp") continue;
    // The quotes are part of the search, so a string literal that is exactly this path is found
    // while a plain mention in a comment is not.
    if (tamlix::test::read_all(p).find("\"/usr/bin/curl\"") != std::string::npos) found.push_back(p.string());
  }
  EXPECT_TRUE(found.empty()) << "curl is started by hand in " << ::testing::PrintToString(found);
}

TEST(CurlConfig, ValuesAreQuotedAndEscaped) {
  EXPECT_EQ(escape_curl_config_value(""), "\"\"");
  EXPECT_EQ(escape_curl_config_value("a\"b"), "\"a\\\"b\"");
  // Four characters for a, backslash, quote and b, plus the two outer quotes, make 6; the
  // backslash is really in the text and not just in this source.
  EXPECT_EQ(escape_curl_config_value("a\"b").size(), 6u);
  EXPECT_EQ(escape_curl_config_value("c:\\d\nx\r"), "\"c:\\\\d\\nx\\r\"");
}

TEST(UrlHost, FollowsTheBrowsersParser) {
  struct Case {
    const char* address;
    const char* host;
  };
  // Numeric hosts are normalised: in 127.1 the last number fills the remaining three bytes, and
  // 0177 is octal for 127. A backslash ends the host as a slash does, so evil.example is the host
  // and the text after it is path. With several @ signs the last one ends the user part. The foo
  // scheme keeps its capitals, and a port above 65535 makes the whole address invalid.
  const Case cases[] = {
      {"https://Example.COM/path", "example.com"},
      {"HTTPS://EXAMPLE.com", "example.com"},
      {"  https://example.com\t/x  ", "example.com"},
      {"https://b\xC3\xBC" "cher.example/x", "xn--bcher-kva.example"},
      {"https://exa%4Dple.com/", "example.com"},
      {"http://[0:0:0:0:0:0:0:1]:8080/", "[::1]"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "[2001:db8::1:0:0:1]"},
      {"http://[::ffff:127.0.0.1]/", "[::ffff:7f00:1]"},
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://127.1/", "127.0.0.1"},
      {"http://0177.0.0.1./", "127.0.0.1"},
      {"https://user:pw@host.example:443/", "host.example"},
      {"https://a@b@c.example/", "c.example"},
      {"https://evil.example\\@good.example/", "evil.example"},
      {"https:example.com/x", "example.com"},
      {"https:///example.com/x", "example.com"},
      {"https://example.com:/x", "example.com"},
      {"foo://Host.Example/x", "Host.Example"},
      {"https://", ""},
      {"https://host:99999/", ""},
      {"https://host:8a/", ""},
      {"https://ex ample.com/", ""},
      {"https://exa%2Fmple.com/", ""},
      {"http://1.2.3.4.5/", ""},
      {"http://999.1.1.1/", ""},
      {"http://[::1/", ""},
      {"http://[fe80::1%25eth0]/", ""},
      {"example.com", ""},
      {"not a url", ""},
      {"mailto:a@b.example", ""},
      {"file:///etc/passwd", ""},
      {"file://localhost/etc", ""},
      {"file://server/share", "server"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_host(c.address), c.host) << c.address;
  EXPECT_EQ(address_host("https://Example.com/"), "example.com");
  // Where url_host gives an empty text, address_host gives "?", so the two are not interchangeable
  // in a comparison.
  EXPECT_EQ(address_host("not a url"), "?");
}

TEST(LocalHost, HomeNetworkAndThisComputerOnly) {
  // 172.16 and 172.31 are the two ends of that private range; the list below tries 172.15 and
  // 172.32 just outside it.
  for (const char* yes : {"[::1]", "::1", "LOCALHOST", "localhost", "127.0.0.1", "127.9.9.9", "10.1.2.3",
                          "172.16.0.1", "172.31.0.1", "192.168.1.20", "169.254.3.4", "[[127.0.0.1]]"})
    EXPECT_TRUE(is_local_network_host(yes)) << yes;
  for (const char* no : {"172.32.0.1", "172.15.0.1", "localhost.example", "localhostx", "::ffff:127.0.0.1",
                         "[::ffff:127.0.0.1]", "8.8.8.8", "192.169.0.1", "fe80::1", "", "010.0.0.1", "example.com"})
    EXPECT_FALSE(is_local_network_host(no)) << no;
}

TEST(LocalHost, ThisComputerOnly) {
  for (const char* yes : {"[::1]", "::1", "LocalHost", "127.0.0.1", "127.9.9.9"}) EXPECT_TRUE(is_local_host(yes)) << yes;
  // Addresses of the home network pass the test above but must fail here, where only loopback
  // counts.
  for (const char* no : {"10.1.2.3", "172.16.0.1", "192.168.1.20", "169.254.3.4", "printer.local", "::ffff:127.0.0.1",
                         "fe80::1", "", "localhost.example"})
    EXPECT_FALSE(is_local_host(no)) << no;
}

TEST(PercentEncoding, EncodeEveryByteOutsideTheUnreservedSet) {
  EXPECT_EQ(percent_encode(" "), "%20");
  // Works byte by byte: é is two bytes in UTF-8 and becomes two escapes, in capital hex digits.
  EXPECT_EQ(percent_encode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(percent_encode("a/b"), "a%2Fb");
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("a+b&c=d"), "a%2Bb%26c%3Dd");
}

TEST(PercentEncoding, StrictAndLenientDecoding) {
  struct Case {
    const char* text;
    std::optional<std::string> strict;
    std::string lenient;
  };
  // Strict decoding gives nothing for a broken escape or for bytes that are not UTF-8; lenient
  // decoding keeps the broken escape as text and puts in the replacement character. Both decode
  // once, so %2541 becomes %41 and not "A", and both leave "+" alone.
  const Case cases[] = {
      {"", "", ""},
      {"%41%62", "Ab", "Ab"},
      {"%e2%82%ac", "\u20ac", "\u20ac"},
      {"a+b", "a+b", "a+b"},
      {"%zz", std::nullopt, "%zz"},
      {"abc%4", std::nullopt, "abc%4"},
      {"100%", std::nullopt, "100%"},
      {"%FF", std::nullopt, "\uFFFD"},
      {"%2541", "%41", "%41"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.text), c.strict) << c.text;
    EXPECT_EQ(decode_percent_text(c.text), c.lenient) << c.text;
  }
}

TEST(MimeType, ByTheLastExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Only the last part of the path counts, so the dot in dir.d gives no type, while a slash at the
  // end is ignored. A leading dot starts a name and not an extension, and in archive.tar.gz only
  // gz is looked up.
  const Case cases[] = {
      {"README", "application/octet-stream"},
      {".bashrc", "application/octet-stream"},
      {"photo.JPG", "image/jpeg"},
      {"/a/b.c/app.MJS", "text/javascript; charset=utf-8"},
      {"notes.markdown", "text/plain; charset=utf-8"},
      {"data.json/", "application/json"},
      {"archive.tar.gz", "application/octet-stream"},
      {"dir.d/file", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"model.glb", "model/gltf-binary"},
      {"font.woff2", "font/woff2"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_for_path(c.path), c.type) << c.path;
}
