#include "keeper/tessmoor_ext.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "build_info.hpp"
#include "core/script_run.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::keeper {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kInitializeLimit = 20;
constexpr std::uint64_t kListLimit = 20;
constexpr auto kCacheAge = std::chrono::seconds(30);

struct CachedLogins {
  Clock::time_point read_at;
  std::vector<Credential> logins;
};

std::mutex cache_lock;
std::optional<CachedLogins>& cache() {
  static auto* c = new std::optional<CachedLogins>();
  return *c;
}

// The keeper runs with the program's own environment and folder: it is the
// owner's program and finds its own store the way his shell would.
core::Command keeper_command(const fs::path& program, std::vector<std::string> args) {
  core::Command command;
  command.program = program.string();
  command.args = std::move(args);
  command.inherit_env = true;
  return command;
}

}  // namespace

std::optional<fs::path> tessmoor_bin(const fs::path& home) {
  if (home.empty()) return std::nullopt;
  fs::path bin = home / ".local" / "bin" / "tessmoor";
  auto st = core::sys::stat(bin, true);
  if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
  if ((st->st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) return std::nullopt;
  return bin;
}

std::optional<Credential> credential_of(const core::json::Json& item) {
  if (!item.is_object()) return std::nullopt;
  auto handle = item.find("handle");
  if (handle == item.end() || !handle->is_string() || handle->get_ref<const std::string&>().empty())
    return std::nullopt;
  Credential c;
  c.handle = handle->get<std::string>();
  auto label = item.find("label");
  c.label = label != item.end() && label->is_string() && !label->get_ref<const std::string&>().empty()
                ? label->get<std::string>()
                : c.handle;
  if (auto kind = item.find("kind"); kind != item.end() && kind->is_string()) c.kind = kind->get<std::string>();
  if (auto two = item.find("two_factor"); two != item.end() && two->is_boolean()) c.two_factor = two->get<bool>();
  if (auto reg = item.find("passkey_registered"); reg != item.end() && reg->is_boolean())
    c.passkey_registered = reg->get<bool>();
  if (auto domains = item.find("allowed_domains"); domains != item.end() && domains->is_array())
    for (const core::json::Json& d : *domains)
      if (d.is_string()) c.allowed_domains.push_back(d.get<std::string>());
  return c;
}

// ---- The connection ----

KeeperConnection::KeeperConnection(KeeperConnection&& other) noexcept
    : next_id(other.next_id),
      pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      input_(std::exchange(other.input_, -1)),
      lines_(std::move(other.lines_)),
      reader_(std::move(other.reader_)) {
  other.lines_.reset();
}

KeeperConnection::~KeeperConnection() { end(); }

void KeeperConnection::end() {
  if (pid_ > 0 && !reaped_) {
    // The keeper leads a process group of its own: whatever it started goes
    // with it, so nothing keeps its output open past its end.
    (void)core::sys::kill_group(pid_, SIGKILL);
    (void)core::sys::kill(pid_, SIGKILL);
    (void)core::sys::wait(pid_);
    reaped_ = true;
  }
  core::sys::close(std::exchange(input_, -1));
  lines_.reset();
  if (reader_.joinable()) reader_.join();
  pid_ = -1;
}

bool KeeperConnection::write_line(std::string_view line) { return input_ >= 0 && core::sys::write_fd(input_, line); }

bool KeeperConnection::running() {
  if (pid_ <= 0 || reaped_) return false;
  auto ended = core::sys::wait_nohang(pid_);
  if (ended && *ended) reaped_ = true;
  return ended && !*ended;
}

Result<KeeperConnection> tessmoor_mcp_start(const fs::path& program, const std::vector<std::string>& extra) {
  std::vector<std::string> args{"serve"};
  args.insert(args.end(), extra.begin(), extra.end());
  core::Command command = keeper_command(program, std::move(args));
  command.errors_to_null = true;
  auto child = core::start_piped_child(command, true);
  if (!child) return core::fail("tessmoor didn't start");
  if (child->input < 0 || child->output < 0) {
    core::sys::close(child->input);
    core::sys::close(child->output);
    (void)core::sys::kill(child->pid, SIGKILL);
    (void)core::sys::wait(child->pid);
    return core::fail("tessmoor didn't start");
  }
  LineChannel channel = line_channel();
  auto reader = start_tessmoor_output_reader(child->output, std::move(channel.sender));
  if (!reader) {
    core::sys::close(child->output);
    KeeperConnection dead(child->pid, child->input, std::move(channel.receiver), std::thread());
    return core::fail("tessmoor didn't start");
  }
  KeeperConnection connection(child->pid, child->input, std::move(channel.receiver), std::move(*reader));
  core::json::Json params = core::json::Json::object();
  params["protocolVersion"] = "2025-06-18";
  params["capabilities"] = core::json::Json::object();
  params["clientInfo"] = core::json::Json{{"name", "tamlix-drawer"}, {"version", core::kVersion}};
  TAMLIX_TRY(tessmoor_mcp_answer(connection, "initialize", params, kInitializeLimit));
  if (!connection.write_line("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"))
    return core::fail("tessmoor stopped");
  return connection;
}

Result<core::json::Json> tessmoor_mcp_answer(KeeperConnection& connection, std::string_view method, const core::json::Json& params,
                                 std::uint64_t limit_secs) {
  const std::uint64_t id = ++connection.next_id;
  core::json::Json request = core::json::Json::object();
  request["jsonrpc"] = "2.0";
  request["id"] = id;
  request["method"] = method;
  request["params"] = params;
  std::string line = request.dump(-1, ' ', false, core::json::Json::error_handler_t::replace);
  line += '\n';
  LineReceiver* lines = connection.lines();
  if (lines == nullptr || !connection.write_line(line)) return core::fail("tessmoor stopped");
  const auto deadline = Clock::now() + std::chrono::seconds(limit_secs);
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return core::fail("tessmoor didn't answer in time");
    auto next = lines->receive_for(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    if (next.state == LineReceiver::Wait::timed_out) return core::fail("tessmoor didn't answer in time");
    if (next.state == LineReceiver::Wait::closed) return core::fail("tessmoor stopped");
    core::json::Json answer = core::json::parse_text(next.line).value_or(core::json::Json());
    if (!answer.is_object()) continue;
    auto got = answer.find("id");
    if (got == answer.end() || !got->is_number_integer()) continue;
    if (got->is_number_unsigned() ? got->get<std::uint64_t>() != id
                                  : (got->get<std::int64_t>() < 0 || static_cast<std::uint64_t>(got->get<std::int64_t>()) != id))
      continue;
    if (auto error = answer.find("error"); error != answer.end()) {
      if (error->is_object())
        if (auto message = error->find("message"); message != error->end() && message->is_string())
          return core::fail(message->get<std::string>());
      return core::fail("tessmoor refused");
    }
    auto result = answer.find("result");
    return result == answer.end() ? core::json::Json(nullptr) : *result;
  }
}

Result<core::json::Json> tessmoor_mcp_call(KeeperConnection& connection, std::string_view tool, const core::json::Json& arguments,
                               std::uint64_t limit_secs) {
  core::json::Json params = core::json::Json::object();
  params["name"] = tool;
  params["arguments"] = arguments;
  core::json::Json result = TAMLIX_TRY(tessmoor_mcp_answer(connection, "tools/call", params, limit_secs));
  if (result.is_object())
    if (auto content = result.find("content"); content != result.end() && content->is_array())
      for (const core::json::Json& item : *content) {
        if (!item.is_object()) continue;
        auto text = item.find("text");
        if (text == item.end() || !text->is_string()) continue;
        auto parsed = core::json::parse_text(text->get_ref<const std::string&>());
        if (!parsed) return core::fail("tessmoor's answer was not readable");
        return std::move(*parsed);
      }
  return core::fail("tessmoor's answer was empty");
}

// ---- The logins ----

Result<std::vector<Credential>> tessmoor_credentials(const fs::path& home) {
  const auto program = tessmoor_bin(home);
  if (!program) return std::vector<Credential>{};
  {
    std::lock_guard lock(cache_lock);
    if (cache() && Clock::now() - cache()->read_at < kCacheAge) return cache()->logins;
  }
  KeeperConnection connection = TAMLIX_TRY(tessmoor_mcp_start(*program, {}));
  core::json::Json answer = TAMLIX_TRY(tessmoor_mcp_call(connection, "list_credentials", core::json::Json::object(), kListLimit));
  std::vector<Credential> logins;
  if (answer.is_object())
    if (auto items = answer.find("credentials"); items != answer.end() && items->is_array())
      for (const core::json::Json& item : *items)
        if (auto c = credential_of(item)) logins.push_back(std::move(*c));
  {
    std::lock_guard lock(cache_lock);
    cache() = CachedLogins{Clock::now(), logins};
  }
  return logins;
}

void forget_tessmoor_cache() {
  std::lock_guard lock(cache_lock);
  cache().reset();
}

// ---- The command-line tool ----

std::string tessmoor_failure(std::string_view errors) {
  std::string_view first = errors.substr(0, errors.find('\n'));
  first = core::trim_text(first);
  if (first.starts_with("error: ")) first = core::trim_text(first.substr(7));
  if (first.starts_with("not approved")) return "not saved: you didn't approve it";
  if (first.empty()) return "tessmoor said no";
  return std::string(first);
}

Result<std::string> run_tessmoor_command(const fs::path& program, const std::vector<std::string>& args) {
  core::Command command = keeper_command(program, args);
  // The keeper may wait on the owner's approval as long as he takes; the
  // limit is only there so a keeper that hangs for ever is not waited on for ever.
  auto run = core::run_command_for(command, "tessmoor", std::chrono::hours(24));
  if (!run) return core::fail(run.error().kind == core::RunFault::Kind::start ? std::string("tessmoor didn't start")
                                                                             : "tessmoor stopped: " + run.error().reason);
  core::ScriptOutput out = core::script_output_of(std::move(*run));
  if (!out.success) return core::fail(tessmoor_failure(out.stderr));
  return std::move(out.stdout);
}

void wipe_text(std::string& text) {
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  text.clear();
}

}  // namespace tamlix::keeper
