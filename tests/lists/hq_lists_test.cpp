/*
 * Puts a pipe, a symbolic link or binary bytes where a list file belongs and checks the sentence
 * each reader answers with. The readers return different types, so small wrappers reduce them to
 * an optional error, and one table can then drive the queue, its counts, the asks and the to-do
 * list. Every case gets a fresh folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lists/asks.hpp"
#include "lists/queue.hpp"
#include "lists/todo.hpp"
#include "support/stuck_reads.hpp"
#include "support/test_support.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;

using test::times_in;

// A list that cannot be read is never an empty list: each reader answers at
// once with the sentence the page shows, naming the file once.
TEST(HqLists, AListThatCannotBeReadAnswersWithASentence) {
  using Read = std::function<std::optional<std::string>(const fs::path& hq)>;
  // The error of a reader, none when it answered.
  const auto error_of = [](const auto& answer) -> std::optional<std::string> {
    // Success becomes an empty optional, so a reader that wrongly accepts the file is caught by
    // the ASSERT_TRUE in the loop.
    if (answer) return std::nullopt;
    return answer.error();
  };
  const Read queue = [&](const fs::path& hq) { return error_of(read_queue(hq, 0, false)); };
  const Read counts = [&](const fs::path& hq) { return error_of(read_queue_counts(hq)); };
  const Read asks = [&](const fs::path& hq) { return error_of(read_asks_rows(hq, 0, default_asks_sources())); };
  const Read todo = [&](const fs::path& hq) { return error_of(read_todo_items(hq)); };
  enum class Kind { fifo, link, binary };
  // The last field is just the reason; the loop puts "could not read", the path and a colon before
  // it.
  struct Case {
    const char* file;
    Kind kind;
    Read read;
    const char* why;
  } cases[] = {
      {"QUEUE.md", Kind::fifo, queue, "it is a named pipe, not a regular file"},
      {"QUEUE.md", Kind::link, queue, "it is a symbolic link, which is not followed here"},
      {"QUEUE.md", Kind::binary, queue, "it is not text (it holds NUL bytes)"},
      {"QUEUE.md", Kind::fifo, counts, "it is a named pipe, not a regular file"},
      {"ASKS.md", Kind::link, asks, "it is a symbolic link, which is not followed here"},
      {"ASKS.md", Kind::fifo, asks, "it is a named pipe, not a regular file"},
      {"TODO.md", Kind::fifo, todo, "it is a named pipe, not a regular file"},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    const fs::path hq = tmp.path() / "HQ";
    fs::create_directories(hq);
    const fs::path file = hq / c.file;
    // The link's target holds a well-formed row, so a reader that followed the link would succeed
    // and fail the case.
    test::write_file(tmp.path() / "elsewhere.md", "- [ ] a row  <!-- id:q-1 state:open status:queued -->\n");
    switch (c.kind) {
      case Kind::fifo: test::make_fifo(file); break;
      case Kind::link: fs::create_symlink(tmp.path() / "elsewhere.md", file); break;
      // The length is given because the text holds NUL bytes; built from the literal alone, the
      // string would end before the first of them.
      case Kind::binary: test::write_file(file, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR- [ ] x\n", 22)); break;
    }
    // Opening a pipe for reading normally blocks until a writer appears, and none comes here, so
    // the reader has to find out what the file is before it opens it that way.
    const std::optional<std::string> error = test::answer_of([&] { return c.read(hq); }, {file});
    ASSERT_TRUE(error) << c.file << " answered as if it could be read";
    EXPECT_EQ(*error, "could not read " + file.string() + ": " + c.why);
    EXPECT_EQ(times_in(*error, c.file), 1u) << *error;
  }
}

}  // namespace
}  // namespace tamlix::lists
