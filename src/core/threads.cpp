#include "core/threads.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

namespace tamlix::core {
namespace {

std::mutex registry_mutex;
std::vector<std::pair<std::uint64_t, std::string>>& registry() {
  static auto* r = new std::vector<std::pair<std::uint64_t, std::string>>();
  return *r;
}
std::uint64_t next_id = 0;

thread_local std::string this_thread_name;

struct Start {
  std::string name;
  std::function<void()> body;
};

// Registers the thread, names it for the kernel (first 15 bytes) and runs it.
void run_named(Start& s) {
  std::uint64_t id;
  {
    std::lock_guard lock(registry_mutex);
    id = ++next_id;
    registry().emplace_back(id, s.name);
  }
  this_thread_name = s.name;
  pthread_setname_np(pthread_self(), s.name.substr(0, 15).c_str());
  struct Unregister {
    std::uint64_t id;
    ~Unregister() {
      std::lock_guard lock(registry_mutex);
      auto& r = registry();
      r.erase(std::remove_if(r.begin(), r.end(), [&](auto& e) { return e.first == id; }), r.end());
    }
  } unregister{id};
  s.body();
}

}  // namespace

Result<std::thread> start_thread(std::string name, std::function<void()> body) {
  auto start = std::make_shared<Start>(Start{std::move(name), std::move(body)});
  try {
    return std::thread([start] { run_named(*start); });
  } catch (const std::system_error& e) {
    return fail(fmt::format("could not start the thread {}: {}", start->name, e.what()));
  }
}

Result<void> start_detached(std::string name, std::function<void()> body) {
  auto t = start_thread(std::move(name), std::move(body));
  if (!t) return fail(t.error());
  t->detach();
  return {};
}

Result<void> run_with_stack(std::string name, std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  auto* start = new Start{std::move(name), std::move(body)};
  pthread_t tid;
  int rc = pthread_create(
      &tid, &attr,
      [](void* p) -> void* {
        run_named(*static_cast<Start*>(p));
        return nullptr;
      },
      start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::string sentence = fmt::format("could not start the thread {}: {}", start->name, std::strerror(rc));
    delete start;
    return fail(sentence);
  }
  pthread_join(tid, nullptr);
  delete start;
  return {};
}

const std::string& current_thread_name() { return this_thread_name; }

std::vector<std::string> running_thread_names() {
  std::lock_guard lock(registry_mutex);
  std::vector<std::string> names;
  for (auto& e : registry()) names.push_back(e.second);
  return names;
}

}  // namespace tamlix::core
