// The keeper server's output reaches the client line by line, and the
// channel closes when the output ends, breaks, or nobody listens any more.
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "keeper/tessmoor_output.hpp"

using namespace tamlix::keeper;

namespace {

// The destructor leaves the read end alone, because the tests hand it to the reader thread, which
// closes it itself.
struct Pipe {
  int read_end = -1, write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  void write(const std::string& s) const { ASSERT_EQ(::write(write_end, s.data(), s.size()), ssize_t(s.size())); }
  void close_writer() {
    ::close(write_end);
    // Marks the end as closed, so the destructor does not close the same descriptor number twice.
    write_end = -1;
  }
  ~Pipe() {
    if (write_end >= 0) ::close(write_end);
  }
};

// Blocks until the channel closes, so the write end must be closed first unless the reader stops
// by itself.
std::vector<std::string> drain(LineReceiver& r) {
  std::vector<std::string> out;
  while (auto line = r.receive()) out.push_back(*line);
  return out;
}

}  // namespace

TEST(TessmoorOutput, LinesArriveInOrderWithoutTheirEnds) {
  struct Case {
    std::string output;
    std::vector<std::string> lines;
  };
  const std::string long_line(20000, 'k');
  const Case cases[] = {
      {"one\ntwo\r\nthree", {"one", "two", "three"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"cr alone\r", {"cr alone\r"}},
      {"inner\rcr\n", {"inner\rcr"}},
      {long_line + "\nafter\n", {long_line, "after"}},
      {"", {}},
      {"ok\nbad \xff\nnever\n", {"ok"}},  // a line that is not UTF-8 ends the reading
  };
  for (const Case& c : cases) {
    Pipe pipe;
    auto [sender, receiver] = line_channel();
    auto thread = start_tessmoor_output_reader(pipe.read_end, std::move(sender));
    ASSERT_TRUE(thread);
    pipe.write(c.output);
    pipe.close_writer();
    EXPECT_EQ(drain(receiver), c.lines) << c.output.substr(0, 40);
    thread->join();
  }
}

TEST(TessmoorOutput, LinesComeAsTheyAreWritten) {
  Pipe pipe;
  auto [sender, receiver] = line_channel();
  auto thread = start_tessmoor_output_reader(pipe.read_end, std::move(sender));
  ASSERT_TRUE(thread);
  pipe.write("{\"id\":1}\n");
  EXPECT_EQ(receiver.receive(), "{\"id\":1}");
  // Half a line must be held back: the next receive gives the two writes joined, not a broken
  // piece of JSON.
  pipe.write("{\"id\":");
  pipe.write("2}\n");
  EXPECT_EQ(receiver.receive(), "{\"id\":2}");
  pipe.close_writer();
  EXPECT_EQ(receiver.receive(), std::nullopt);
  thread->join();
}

TEST(TessmoorOutput, StopsAndClosesThePipeWhenTheReceiverIsGone) {
  ::signal(SIGPIPE, SIG_IGN);
  Pipe pipe;
  auto channel = std::make_optional(line_channel());
  auto thread = start_tessmoor_output_reader(pipe.read_end, std::move(channel->sender));
  ASSERT_TRUE(thread);
  pipe.write("first\n");
  EXPECT_EQ(channel->receiver.receive(), "first");
  // The sender was moved into the reader, so this destroys the one receiver while the write end
  // stays open.
  channel.reset();
  // Gives the reader a line it cannot deliver. That join then returns shows it stopped without
  // waiting for the end of the output.
  pipe.write("nobody listens\n");
  thread->join();
  // The reader closed its end: the server now writes into a broken pipe.
  EXPECT_EQ(::write(pipe.write_end, "x\n", 2), -1);
  EXPECT_EQ(errno, EPIPE);
}
