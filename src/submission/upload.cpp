/*
 * Sends an app package to the App Store's intake in parts. upload_in_parts opens the upload and
 * checks the plan it gets back, then runs passes of up to three worker threads and asks the intake
 * to complete, sending again the parts it reports missing. Each worker takes part numbers from a
 * shared counter; for each try it asks for an upload address and feeds that slice of the package
 * to a curl process. The workers share one UploadShare per pass, whose first recorded failure
 * stops them from taking more parts.
 */
#include "submission/upload.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>
#include <glib.h>

#include "core/app_log.hpp"
#include "core/crypto.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "submission/board.hpp"
#include "submission/intake.hpp"
#include "submission/rules.hpp"
#include "submission/stopped.hpp"

namespace tamlix::submission {
namespace {

namespace fs = std::filesystem;

// The bounds an intake's plan must keep: parts of 5 MiB to 512 MiB, and at most 10'000 of them.
constexpr std::uint64_t kMinPart = 5'242'880, kMaxPart = 536'870'912, kMaxParts = 10'000;
constexpr int kAttempts = 3;

// "again" lets the worker retry the part, while "final" ends the whole upload. The default is
// "ok", so an empty Attempt reports success.
struct Attempt {
  enum Kind { ok, again, final } kind = ok;
  std::string text;
};
Attempt again(std::string text) { return {Attempt::again, std::move(text)}; }
Attempt final_failure(std::string text) { return {Attempt::final, std::move(text)}; }

bool is_space_or_control(gunichar c) {
  return c <= 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 ||
         c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

struct CurlRun {
  std::string out, err;
  Result<std::uint64_t> written = 0;
};

// curl reads the part on standard input while its answer is collected; its
// address comes from the private configuration file.
Result<CurlRun> run_part_curl(const fs::path& config, bool http, int file, std::uint64_t count) {
  // The empty Content-Type and Expect headers make curl leave both out. A transfer below 4096
  // bytes a second for 120 seconds is given up, but there is no limit on the total time. The -w
  // text puts the HTTP status on a line of its own after the body, for split_curl_output to take
  // apart.
  core::Command curl = core::curl_command({"-sS", "--speed-limit", "4096", "--speed-time", "120", "--connect-timeout",
                                           "10", "--proto", http ? "=http" : "=https", "-X", "PUT", "-H",
                                           "Content-Type:", "-H", "Expect:", "--data-binary", "@-", "-o", "-", "-w",
                                           "\n%{http_code}", "-K", core::path_text(config)});
  // Proxy settings and the like in this program's environment would otherwise steer curl.
  curl.inherit_env = false;
  curl.env_set.insert(curl.env_set.end(), {{"PATH", "/usr/bin:/bin"}, {"HOME", "/nonexistent"}, {"LC_ALL", "C"}});
  auto child = core::start_piped_child(curl, true);
  if (!child) return fail(fmt::format("couldn't run curl: {}", child.error()));
  const pid_t pid = child->pid;
  const core::sys::Fd out(child->output), err(child->errors);

  CurlRun run;
  const int input = child->input;
  // Writing needs its own thread: curl may fill its output pipes while it still takes input, and
  // one thread doing both in turn could block for good. The writer owns both descriptors and
  // closes them. It sets run.written, which may be read only after the join.
  auto writer = core::start_thread("upload part writer", [&] { run.written = pipe_part_to_curl(file, input, count); });
  if (!writer) {
    // Without a writer curl sees its body end at once and the part is tried again.
    core::sys::close(input);
    core::sys::close(file);
    run.written = fail("couldn't read the package");
  }
  // Both pipes are drained in one loop, since curl would stall on a full error pipe if only its
  // output were read.
  pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    if (!core::sys::poll(fds, -1)) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const std::size_t n = core::sys::read_some(fds[i].fd, buf, sizeof buf, "curl's output").value_or(0);
      if (n > 0) {
        (i == 0 ? run.out : run.err).append(buf, n);
      } else {
        // poll skips negative descriptors, so a finished pipe is no longer watched. A read error
        // counts as the end too.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  (void)core::sys::wait(pid);
  // Once curl has exited, a writer still blocked on the pipe gets a write error, so this join
  // doesn't hang.
  if (writer) writer->join();
  return run;
}

// Makes one try at one part, asking for a new upload address each time. A failed request to the
// intake, or an answer that doesn't fit the part, is final; trouble with the address, the local
// file, curl or the storage's answer can be tried again.
Attempt send_part(UploadShare& share, std::uint64_t n, std::uint64_t offset, std::uint64_t size) {
  core::json::Json ask = core::json::Json::object();
  ask["parts"] = core::json::Json::array({n});
  auto answer = intake_curl(share.intake, "POST", fmt::format("uploads/{}/parts", share.upload_id),
                            share.token, ask);
  if (!answer) return final_failure(answer.error());
  if (answer->status == 401) return final_failure("the App Store signed you out");
  if (answer->status != 200) return final_failure(intake_error_text(answer->status, answer->body));
  const core::json::Json* entry = nullptr;
  if (answer->body.is_object() && answer->body.contains("parts") && answer->body["parts"].is_array())
    for (const core::json::Json& p : answer->body["parts"])
      if (p.is_object() && p.contains("part") && p["part"].is_number_unsigned() && p["part"].get<std::uint64_t>() == n) {
        entry = &p;
        break;
      }
  const std::string wrong = fmt::format("the App Store's intake gave part {} the wrong size", n);
  // The intake's byte count must equal the slice worked out here, or the stored parts wouldn't add
  // up to the package.
  if (!entry || !entry->contains("bytes") || !(*entry)["bytes"].is_number_unsigned() ||
      (*entry)["bytes"].get<std::uint64_t>() != size)
    return final_failure(wrong);
  if (entry->contains("method") && (*entry)["method"].is_string() && (*entry)["method"] != "PUT")
    return final_failure(wrong);
  const std::string url = entry->contains("url") && (*entry)["url"].is_string() ? (*entry)["url"].get<std::string>() : "";
  if (!upload_address_allowed(url)) return again("the App Store's intake gave an upload address Tamlix won't send to");

  auto random = core::random_hex(8);
  if (!random) return again(random.error());
  // The address goes into a private file because a command line can be seen by other processes.
  // The random name keeps workers that send at the same time from sharing a file.
  const fs::path config = share.data_dir / "submit" / ("part-" + *random);
  if (auto written = core::write_private_file_atomic(config, fmt::format("url = \"{}\"\n", url)); !written)
    return again(written.error());
  // Removes the configuration file on each return below. It is made only after the write
  // succeeded.
  struct Removed {
    fs::path file;
    ~Removed() {
      std::error_code ec;
      fs::remove(file, ec);
    }
  } removed{config};
  // Each try opens the package for itself, because workers read different offsets at once and a
  // shared descriptor would share one file position.
  auto opened = core::sys::open(share.package, {.flags = O_RDONLY});
  if (opened) {
    if (auto moved = core::sys::seek(*opened, offset, share.package); !moved) opened = core::fail(moved.error());
  }
  if (!opened) return again(fmt::format("could not read the package: {}", core::sys::system_reason(opened.error())));
  // From here the part's writer owns the descriptor and closes it.
  const int file = opened->release();
  auto run = run_part_curl(config, url.starts_with("http://"), file, size);
  if (!run) {
    // run_part_curl fails only before its writer exists, so the descriptor is still owned here.
    core::sys::close(file);
    return again(run.error());
  }
  const std::string said(core::trim_text(core::lossy_utf8(run->err)));
  if (!run->written) return again(run->written.error());
  // The byte count is judged before the HTTP status, so a 200 for a body that was cut short
  // doesn't count as stored.
  if (*run->written < size) return again(fmt::format("curl stopped after {} of {} bytes: {}", *run->written, size, said));
  const auto stored = core::split_curl_output(core::lossy_utf8(run->out));
  if (!stored) return again(fmt::format("couldn't reach the upload address ({}): {}", core::address_host(url), said));
  const unsigned status = stored->status;
  if (status != 200) return again(fmt::format("the upload answered {}", status));
  return {};
}

void record_failure(UploadShare& share, std::string text) {
  std::lock_guard hold(share.failure_lock);
  // The first failure is kept and later ones are dropped, so the owner hears the one that stopped
  // the pass.
  if (!share.failure) share.failure = std::move(text);
}

// One pass of workers over the parts.
std::optional<std::string> run_pass(UploadShare& share) {
  // Two parts get two workers, five parts get three. If a thread can't be started, that is
  // recorded as the pass's failure even when others run.
  const std::size_t workers = std::min<std::size_t>(3, share.parts.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < workers; ++i) {
    auto started = core::start_thread(fmt::format("upload part {}", i + 1), [&share] { upload_parts_worker(share); });
    if (started) threads.push_back(std::move(*started));
    else record_failure(share, started.error());
  }
  // Workers hold a reference to the caller's share, so they must all have ended before it goes out
  // of scope.
  for (auto& t : threads) t.join();
  std::lock_guard hold(share.failure_lock);
  return share.failure;
}

}  // namespace

bool upload_address_allowed(std::string_view address) {
  // The loop below steps with g_utf8_next_char, which needs valid UTF-8.
  if (address.size() > 4096 || !g_utf8_validate(address.data(), static_cast<gssize>(address.size()), nullptr))
    return false;
  for (const char* p = address.data(); p < address.data() + address.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    // send_part writes the address between double quotes in curl's configuration file, where a
    // quote, a backslash or a line break would change how the line is read.
    if (is_space_or_control(c) || c == '"' || c == '\\') return false;
  }
  const std::string text(address);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  const std::string host = core::ascii_lower(g_uri_get_host(uri) ? g_uri_get_host(uri) : "");
  const bool plain = !g_uri_get_userinfo(uri) && !g_uri_get_fragment(uri);
  g_uri_unref(uri);
  if (!plain || host.empty()) return false;
  // Plain http is accepted only for a loopback host; https also takes hosts under the storage
  // suffix, but not the bare suffix itself.
  if (scheme == "http") return is_loopback_host(host);
  if (scheme != "https") return false;
  return is_loopback_host(host) || (host.size() > kStorageSuffix.size() && host.ends_with(kStorageSuffix));
}

// Accepts ids such as "u7k-0123456789ab": lower-case letters or digits between the "u" and the
// first dash, then exactly 12 lower-case hex digits. The id becomes part of request paths, so a
// slash or another separator must not get in.
bool is_intake_id(std::string_view id) {
  if (!id.starts_with('u')) return false;
  const std::size_t dash = id.find('-');
  if (dash == std::string_view::npos || dash < 2) return false;
  for (char c : id.substr(1, dash - 1))
    if (!(g_ascii_islower(c) || g_ascii_isdigit(c))) return false;
  const std::string_view tail = id.substr(dash + 1);
  return tail.size() == 12 && std::all_of(tail.begin(), tail.end(), [](char c) {
           return g_ascii_isdigit(c) || (c >= 'a' && c <= 'f');
         });
}

// Copies count bytes from the file's current position and closes both descriptors however it ends.
// A read error or a file that ends early is a failure. When curl goes away the result is a smaller
// count instead: 1'048'576 of 5'242'880, say, which send_part compares with the part's size.
Result<std::uint64_t> pipe_part_to_curl(int file, int curl_input, std::uint64_t count) {
  // A curl that went away ends the write; its SIGPIPE is taken back here
  // rather than ending the program.
  sigset_t pipe_only, before;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
  bool broke = false;
  std::string buffer(1 << 20, '\0');
  std::uint64_t left = count;
  std::optional<std::string> failure;
  bool stopped = false;
  while (left > 0 && !stopped) {
    // Capped by what is left of the part, since the file goes on with the next part's bytes.
    const auto got = core::sys::read_some(
        file, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left)), "the package");
    if (!got) {
      failure = fmt::format("could not read the package: {}", core::sys::system_reason(got.error()));
      break;
    }
    const std::size_t n = *got;
    if (n == 0) {
      failure = "the package got shorter while it was sent";
      break;
    }
    std::size_t at = 0;
    while (at < n) {
      const auto w = core::sys::write_some(curl_input, std::string_view(buffer).substr(at, n - at), "curl");
      if (!w || *w == 0) {
        // A SIGPIPE may be pending for this thread: it is taken back below.
        broke = true;
        stopped = true;
        break;
      }
      at += *w;
      left -= *w;
    }
  }
  core::sys::close(file);
  // curl sees the end of the body only when this end of the pipe closes.
  core::sys::close(curl_input);
  // The pending SIGPIPE has to be taken before the old mask returns, or it would be delivered
  // then. With a zero timeout the call returns at once when none is pending, as after another kind
  // of write error.
  if (broke) {
    const timespec none{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (failure) return fail(*failure);
  return count - left;
}

void upload_parts_worker(UploadShare& share) {
  for (;;) {
    {
      // Looked at between parts only: a worker in the middle of a part finishes it before it
      // stops.
      std::lock_guard hold(share.failure_lock);
      if (share.failure) return;
    }
    // The atomic step gives each index to one worker, so no list entry is sent by two of them.
    const std::uint64_t index = share.next.fetch_add(1);
    if (index >= share.parts.size()) return;
    const std::uint64_t n = share.parts[index];
    // Part numbers start at 1. For 12'582'912 bytes in parts of 5'242'880, part 3 starts at
    // 10'485'760 and has the remaining 2'097'152 bytes. A number past the last part would make the
    // subtraction wrap around.
    const std::uint64_t offset = share.part_bytes * (n - 1);
    const std::uint64_t size = std::min(share.part_bytes, share.package_bytes - offset);
    Attempt last;
    // Tries follow each other without a pause. The third "again" becomes final, so the worker
    // below sees only success or a final failure.
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      last = send_part(share, n, offset, size);
      if (last.kind != Attempt::again) break;
      if (attempt < kAttempts)
        core::debug_line(fmt::format("submit: upload {} part {}: {}; trying again", share.upload_id, n, last.text));
      else
        last = final_failure(fmt::format("part {} wouldn't go ({})", n, last.text));
    }
    if (last.kind == Attempt::final) {
      record_failure(share, last.text);
      return;
    }
    const std::uint64_t before = share.sent->fetch_add(size);
    // Called on worker threads, possibly at the same time and with totals out of order. A part
    // sent again in a later pass is counted twice, hence the cap at the package's size.
    if (share.progress) share.progress(std::min(before + size, share.package_bytes), share.package_bytes);
  }
}

std::vector<std::string> problem_list(const core::json::Json& body) {
  const core::json::Json list = member(body, "problems");
  return core::json_string_list(list.is_array() ? &list : nullptr);
}

std::string abort_upload(std::string_view intake, const std::string& token,
                         std::string_view upload_id, std::string_view why) {
  (void)intake_curl(intake, "DELETE", fmt::format("uploads/{}", upload_id), token, std::nullopt);
  return fmt::format("the upload stopped, and the App Store kept nothing of it: {}", why);
}

// Returns an outcome for each way the upload can end, rather than throwing. A 401 also drops the
// saved sign-in, while 404 and a 503 "not-ready" get kinds of their own so the caller can tell
// them from a plain stop.
UploadOutcome upload_in_parts(const fs::path& data_dir, std::string_view intake, const std::string& token,
                              const UploadPackage& package, const Route& route, const core::json::Json& listing, bool by_name,
                              const UploadProgress& progress) {
  using Kind = UploadOutcome::Kind;
  auto stopped = [](std::string text) { return UploadOutcome{Kind::stopped, core::json::Json(), {}, std::move(text)}; };
  const std::uint64_t bytes = package.bytes;
  core::json::Json open = core::json::Json::object();
  open["bytes"] = bytes;
  open["sha256"] = package.sha256;
  open["listing"] = listing;
  // The store is named only for an internal route or when by_name is set; otherwise the key is
  // left out of the request.
  if (route.kind == "internal") open["store"] = route.org.value_or("");
  else if (by_name) open["store"] = "app-store";
  const auto opened = intake_curl(intake, "POST", "uploads", token, open);
  if (!opened) return stopped(opened.error());
  switch (opened->status) {
    case 201:
      break;
    case 401:
      forget_sign_in(data_dir);
      return stopped(kSignedOutAllow);
    case 404:
      return {Kind::no_uploads, core::json::Json(), {}, ""};
    case 422:
      return {Kind::refused, core::json::Json(), problem_list(opened->body),
              store_words(intake_error_text(opened->status, opened->body))};
    default:
      if (opened->status == 503 && member_text(opened->body, "error") == "not-ready")
        return {Kind::not_ready, core::json::Json(), {}, intake_error_text(opened->status, opened->body)};
      return stopped(intake_error_text(opened->status, opened->body));
  }
  const core::json::Json upload = member(opened->body, "upload");
  // A missing or wrongly typed number becomes 0, which the checks below turn away.
  auto number = [&](const char* key) -> std::uint64_t {
    const core::json::Json v = member(upload, key);
    return v.is_number_unsigned() ? v.get<std::uint64_t>() : 0;
  };
  const std::string id = member_text(upload, "id");
  const std::uint64_t part_bytes = number("partBytes"), parts = number("parts");
  // The lower bound on part_bytes is tested before the division, so a 0 never divides. The part
  // count must be the rounded-up quotient: 12'582'912 bytes in parts of 5'242'880 need 3. The
  // workers' offsets rely on that.
  if (!is_intake_id(id) || part_bytes < kMinPart || part_bytes > kMaxPart || parts < 1 || parts > kMaxParts ||
      parts != (bytes + part_bytes - 1) / part_bytes)
    return stopped("the App Store's intake answered an upload Tamlix doesn't understand");
  core::debug_line(fmt::format("submit: upload {}: {} bytes in {} parts of {}", id, bytes, parts, part_bytes));
  if (progress) progress(0, bytes);

  // Lives outside the loop, so progress carries on over resends, while each pass gets a new share
  // with its counter and failure reset.
  std::atomic<std::uint64_t> sent{0};
  std::vector<std::uint64_t> list;
  for (std::uint64_t n = 1; n <= parts; ++n) list.push_back(n);
  for (int resends = 0;; ++resends) {
    UploadShare share;
    share.data_dir = data_dir;
    share.intake = std::string(intake);
    share.token = token;
    share.upload_id = id;
    share.package = package.file;
    share.part_bytes = part_bytes;
    share.package_bytes = bytes;
    share.parts = list;
    share.sent = &sent;
    share.progress = progress;
    if (auto failure = run_pass(share)) return stopped(abort_upload(intake, token, id, *failure));
    const auto done = intake_curl(intake, "POST", fmt::format("uploads/{}/complete", id), token, std::nullopt);
    // Without an answer it isn't known whether the upload was completed, so no DELETE is sent
    // here.
    if (!done) return stopped(done.error());
    const std::string said = intake_error_text(done->status, done->body);
    if (done->status == 200) {
      const core::json::Json state = member(member(done->body, "upload"), "state");
      core::debug_line(fmt::format("submit: upload {} complete: {}", id, state.is_string() ? state.get<std::string>() : "?"));
      return {Kind::uploaded, member(done->body, "upload"), {}, ""};
    }
    if (done->status == 401) {
      forget_sign_in(data_dir);
      return stopped(kSignedOutAllow);
    }
    if (done->status == 422) return {Kind::refused, core::json::Json(), problem_list(done->body), said};
    const bool missing = done->status == 409 && member_text(done->body, "error") == "parts-missing";
    // At most two resends, so three passes in all. Any other answer ends the upload at once.
    if (!missing || resends >= 2) return stopped(abort_upload(intake, token, id, said));
    list.clear();
    for (const core::json::Json& m : member(done->body, "missing").is_array() ? done->body["missing"] : core::json::Json::array())
      if (m.is_number_unsigned() && m.get<std::uint64_t>() >= 1 && m.get<std::uint64_t>() <= parts)
        list.push_back(m.get<std::uint64_t>());
    // With no usable part number left, another pass would send nothing.
    if (list.empty()) return stopped(abort_upload(intake, token, id, said));
  }
}

}  // namespace tamlix::submission
