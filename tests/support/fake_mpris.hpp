/*
 * Starts a message bus of the test's own and puts scripted players on it. PrivateBus yields the
 * address that FakePlayers connects to, so it has to be built first. FakePlayers runs one GLib
 * loop on its own thread, where the players' calls and property reads are answered; the test
 * thread looks at the results through status() and calls(). Both threads share the player records,
 * which the mutex guards once the loop is running.
 */
#pragma once
// A private session bus (a real dbus-daemon child) and media players on it
// that answer the media player interface, for the tests of the hush.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tamlix::test {

inline constexpr const char* kIntrospection =
    "<node><interface name='org.mpris.MediaPlayer2.Player'><method name='Pause'/><method name='Play'/>"
    "<property name='PlaybackStatus' type='s' access='read'/></interface></node>";

// A private session bus: a real dbus-daemon child, ended with the fixture.
struct PrivateBus {
  GPid pid = 0;
  std::string address;
  PrivateBus() {
    // Without --nofork the daemon could leave this process behind, and pid would no longer lead to
    // it.
    gchar* argv[] = {const_cast<gchar*>("dbus-daemon"), const_cast<gchar*>("--session"),
                     const_cast<gchar*>("--nofork"), const_cast<gchar*>("--print-address=1"), nullptr};
    gint out = -1;
    GError* e = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &pid, nullptr, &out,
                                  nullptr, &e)) {
      ADD_FAILURE() << "dbus-daemon did not start: " << e->message;
      g_error_free(e);
      return;
    }
    // Blocks until the daemon has printed its address line, so a client can connect as soon as the
    // constructor returns. If the output ends early, address holds only what came before.
    char c = 0;
    while (::read(out, &c, 1) == 1 && c != '\n') address += c;
    ::close(out);
  }
  ~PrivateBus() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      g_spawn_close_pid(pid);
    }
  }
};

// Media players on that bus, each on a connection of its own, answered on a thread of their own.
struct FakePlayers {
  struct Player {
    std::string name;
    std::string status;
    // Method names in the order they arrived, such as Pause, Play.
    std::vector<std::string> calls;
    GDBusConnection* bus = nullptr;
  };
  std::mutex lock;
  std::vector<Player> players;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread thread;
  std::atomic<int> owned{0};

  FakePlayers(const std::string& address, std::vector<std::pair<std::string, std::string>> wanted) {
    for (auto& [name, status] : wanted) players.push_back({name, status, {}, nullptr});
    // Started in the body, when every member is built and players has its final size: the thread
    // keeps indexes into it. The address is copied because the argument may be gone while the
    // thread still runs.
    thread = std::thread([this, address] {
      // GDBus delivers calls and name events to the context that is the thread's default at
      // registration, so this has to come before the objects and names are set up.
      g_main_context_push_thread_default(context);
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
             GDBusMethodInvocation* call, gpointer data) {
            auto* p = static_cast<std::pair<FakePlayers*, std::size_t>*>(data);
            {
              std::lock_guard hold(p->first->lock);
              Player& me = p->first->players[p->second];
              me.calls.emplace_back(method);
              // The interface offers just Pause and Play, so anything but Pause means Play.
              me.status = std::string(method) == "Pause" ? "Paused" : "Playing";
            }
            // Answered after the record is updated and the lock released: a caller that has the
            // reply already finds the new status.
            g_dbus_method_invocation_return_value(call, nullptr);
          },
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
             gpointer data) -> GVariant* {
            auto* p = static_cast<std::pair<FakePlayers*, std::size_t>*>(data);
            std::lock_guard hold(p->first->lock);
            return g_variant_new_string(p->first->players[p->second].status.c_str());
          },
          nullptr, {}};
      for (std::size_t i = 0; i < players.size(); ++i) {
        // Every player sits at the same object path, and a connection takes an interface only once
        // per path, so they can't share one.
        GDBusConnection* c = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        // A player without a connection stays in the list, so indexes hold, but it never adds to
        // owned.
        if (c == nullptr) continue;
        players[i].bus = c;
        g_dbus_connection_register_object(c, "/org/mpris/MediaPlayer2", info->interfaces[0], &vtable,
                                          new std::pair<FakePlayers*, std::size_t>(this, i), nullptr, nullptr);
        g_bus_own_name_on_connection(c, players[i].name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                     [](GDBusConnection*, const gchar*, gpointer self) {
                                       // Runs once the bus has granted the name; a test can wait
                                       // for owned to reach the number of players before it looks
                                       // for them.
                                       ++static_cast<FakePlayers*>(self)->owned;
                                     },
                                     nullptr, this, nullptr);
      }
      g_dbus_node_info_unref(info);
      g_main_loop_run(loop);
      for (auto& p : players)
        if (p.bus != nullptr) {
          g_dbus_connection_close_sync(p.bus, nullptr, nullptr);
          g_object_unref(p.bus);
        }
      g_main_context_pop_thread_default(context);
    });
  }
  ~FakePlayers() {
    // The thread closes the connections after its loop ends, so it is joined before the loop and
    // context it uses are released.
    g_main_loop_quit(loop);
    g_main_context_wakeup(context);
    thread.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
  std::string status(std::size_t i) {
    std::lock_guard hold(lock);
    return players[i].status;
  }
  std::vector<std::string> calls(std::size_t i) {
    std::lock_guard hold(lock);
    return players[i].calls;
  }
};

}  // namespace tamlix::test
