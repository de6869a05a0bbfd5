#include "platform/secret_store.hpp"

#include <dlfcn.h>
#include <glib.h>

#include <mutex>

#include <fmt/format.h>

#include "platform/library_symbol.hpp"

namespace tamlix::platform {

namespace {

// libsecret's calls that take their attributes as a table; a null schema
// leaves the attributes unchecked, so no header of the library is needed.
using StoreFn = gboolean (*)(const void* schema, GHashTable* attributes, const gchar* collection, const gchar* label,
                             const gchar* password, void* cancellable, GError** error);
using LookupFn = gchar* (*)(const void* schema, GHashTable* attributes, void* cancellable, GError** error);
using ClearFn = gboolean (*)(const void* schema, GHashTable* attributes, void* cancellable, GError** error);
using FreeFn = void (*)(gchar* password);

struct Library {
  StoreFn store = nullptr;
  LookupFn lookup = nullptr;
  ClearFn clear = nullptr;
  FreeFn free_password = nullptr;
  bool loaded() const { return store && lookup && clear && free_password; }
};

const Library& library() {
  static Library lib;
  static std::once_flag once;
  std::call_once(once, [] {
    void* handle = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    lib.store = library_symbol<StoreFn>(handle, "secret_password_storev_sync");
    lib.lookup = library_symbol<LookupFn>(handle, "secret_password_lookupv_sync");
    lib.clear = library_symbol<ClearFn>(handle, "secret_password_clearv_sync");
    lib.free_password = library_symbol<FreeFn>(handle, "secret_password_free");
  });
  return lib;
}

// The attributes the secret is found by; the table borrows the key's texts.
struct Attributes {
  GHashTable* table;
  explicit Attributes(const SecretKey& key) : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(key.service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(key.account.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

// The keyring's own error; one of reaching it (no session bus, no Secret
// Service on it) says the keyring is not available.
std::string keyring_error(GError* error, std::string_view what) {
  const std::string text = error && error->message ? error->message : "";
  const bool unreachable = !error || error->domain == g_quark_try_string("g-dbus-error-quark") ||
                           error->domain == g_quark_try_string("g-io-error-quark");
  if (error) g_error_free(error);
  if (unreachable) return fmt::format("{} ({})", no_keyring_sentence, text.empty() ? what : std::string_view(text));
  return fmt::format("the keyring could not {}: {}", what, text);
}

}  // namespace

Result<void> store_secret(const SecretKey& key, std::string_view label, std::string_view secret) {
  const Library& lib = library();
  if (!lib.loaded()) return fail(std::string(no_keyring_sentence));
  const Attributes attrs(key);
  const std::string label_text(label), secret_text(secret);
  GError* error = nullptr;
  if (!lib.store(nullptr, attrs.table, nullptr, label_text.c_str(), secret_text.c_str(), nullptr, &error))
    return fail(keyring_error(error, "keep the secret"));
  return {};
}

Result<std::optional<std::string>> lookup_secret(const SecretKey& key) {
  const Library& lib = library();
  if (!lib.loaded()) return fail(std::string(no_keyring_sentence));
  const Attributes attrs(key);
  GError* error = nullptr;
  gchar* found = lib.lookup(nullptr, attrs.table, nullptr, &error);
  if (error) return fail(keyring_error(error, "read the secret"));
  if (!found) return std::optional<std::string>();
  std::string out(found);
  lib.free_password(found);  // wipes the library's copy
  return std::optional<std::string>(std::move(out));
}

Result<void> clear_secret(const SecretKey& key) {
  const Library& lib = library();
  if (!lib.loaded()) return fail(std::string(no_keyring_sentence));
  const Attributes attrs(key);
  GError* error = nullptr;
  // Nothing to clear is no failure.
  if (!lib.clear(nullptr, attrs.table, nullptr, &error) && error) return fail(keyring_error(error, "clear the secret"));
  return {};
}

}  // namespace tamlix::platform
