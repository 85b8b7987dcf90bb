// The entry as a freedesktop Secret Service item, through libsecret.
//
// libsecret is loaded with dlopen on first use rather than linked: linking
// pulls GLib and GIO into every start of the server, which costs start-up
// time and memory even when no tool call ever reads the key.
//
// The item is stored with no schema, so it carries exactly the two
// attributes and no "xdg:schema"; `secret-tool lookup service "Stridemark
// Desktop" username personal-api-key` finds it, and an item stored that way
// by secret-tool is found here.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "credentials/keystore.h"

// For secret_service_delete_item_dbus_path_sync, part of libsecret's ABI
// since 0.7 but kept out of its "stable" headers.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

namespace stridemark {

namespace {

constexpr char kLabel[] = "Password for 'personal-api-key' on 'Stridemark Desktop'";
const std::string kService(kCredentialService);
const std::string kUser(kCredentialUser);

// The entry points used, resolved once.
struct Libsecret {
  decltype(&secret_service_get_sync) serviceGet;
  decltype(&secret_service_disconnect) serviceDisconnect;
  decltype(&secret_service_search_sync) search;
  decltype(&secret_service_store_sync) store;
  decltype(&secret_service_delete_item_dbus_path_sync) deleteItem;
  decltype(&secret_item_get_secret) itemSecret;
  decltype(&secret_value_new) valueNew;
  decltype(&secret_value_get) valueGet;
  decltype(&secret_value_unref) valueUnref;
  decltype(&g_dbus_proxy_get_object_path) objectPath;
  decltype(&g_bus_get_sync) busGet;
  decltype(&g_dbus_connection_set_exit_on_close) setExitOnClose;
  decltype(&g_hash_table_new) hashNew;
  decltype(&g_hash_table_insert) hashInsert;
  decltype(&g_hash_table_unref) hashUnref;
  decltype(&g_str_hash) strHash;
  decltype(&g_str_equal) strEqual;
  decltype(&g_list_free_full) listFreeFull;
  decltype(&g_object_unref) objectUnref;
  decltype(&g_error_free) errorFree;
  decltype(&g_log_set_default_handler) logSetDefaultHandler;
  decltype(&g_log_set_writer_func) logSetWriterFunc;
  decltype(&g_main_context_iteration) iterate;
};

void dropLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}
GLogWriterOutput dropLogRecord(GLogLevelFlags, const GLogField*, gsize, gpointer) {
  return G_LOG_WRITER_HANDLED;
}

template <class F>
bool resolve(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

// Null when libsecret (or one of its entry points) is missing.
const Libsecret* loadLibsecret() {
  void* lib = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  static Libsecret s;
  bool ok =
      resolve(lib, "secret_service_get_sync", s.serviceGet) &&
      resolve(lib, "secret_service_disconnect", s.serviceDisconnect) &&
      resolve(lib, "secret_service_search_sync", s.search) &&
      resolve(lib, "secret_service_store_sync", s.store) &&
      resolve(lib, "secret_service_delete_item_dbus_path_sync", s.deleteItem) &&
      resolve(lib, "secret_item_get_secret", s.itemSecret) &&
      resolve(lib, "secret_value_new", s.valueNew) &&
      resolve(lib, "secret_value_get", s.valueGet) &&
      resolve(lib, "secret_value_unref", s.valueUnref) &&
      resolve(lib, "g_dbus_proxy_get_object_path", s.objectPath) &&
      resolve(lib, "g_bus_get_sync", s.busGet) &&
      resolve(lib, "g_dbus_connection_set_exit_on_close", s.setExitOnClose) &&
      resolve(lib, "g_hash_table_new", s.hashNew) &&
      resolve(lib, "g_hash_table_insert", s.hashInsert) &&
      resolve(lib, "g_hash_table_unref", s.hashUnref) && resolve(lib, "g_str_hash", s.strHash) &&
      resolve(lib, "g_str_equal", s.strEqual) && resolve(lib, "g_list_free_full", s.listFreeFull) &&
      resolve(lib, "g_object_unref", s.objectUnref) && resolve(lib, "g_error_free", s.errorFree) &&
      resolve(lib, "g_log_set_default_handler", s.logSetDefaultHandler) &&
      resolve(lib, "g_log_set_writer_func", s.logSetWriterFunc) &&
      resolve(lib, "g_main_context_iteration", s.iterate);
  if (!ok) return nullptr;  // the library stays loaded; it is never unloaded anyway
  // GLib's warnings would go to stderr, which belongs to the protocol's host.
  s.logSetDefaultHandler(dropLog, nullptr);
  s.logSetWriterFunc(dropLogRecord, nullptr, nullptr);
  return &s;
}

const Libsecret* libsecret() {
  static const Libsecret* lib = loadLibsecret();
  return lib;
}

// Without a session bus address GLib would try to autolaunch a bus through
// dbus-launch; there is no keyring to reach then, so fail at once instead.
bool sessionBusConfigured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st;
  return stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// One operation's hold on the Secret Service, or nothing when it cannot be
// reached. A failed operation drops libsecret's shared connection, so that
// the next one starts afresh (the keyring daemon may have been restarted).
class Session {
 public:
  Session() {
    if (!sessionBusConfigured()) return;
    lib_ = libsecret();
    if (!lib_) return;
    GError* error = nullptr;
    // The process must outlive the bus: GLib's default is to exit with it.
    if (GDBusConnection* bus = lib_->busGet(G_BUS_TYPE_SESSION, nullptr, &error)) {
      lib_->setExitOnClose(bus, FALSE);
      lib_->objectUnref(bus);
    } else {
      failed(error);
      return;
    }
    service_ = lib_->serviceGet(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service_) {
      failed(error);
      return;
    }
    attributes_ = lib_->hashNew(lib_->strHash, lib_->strEqual);
    lib_->hashInsert(attributes_, const_cast<char*>("service"),
                     const_cast<char*>(kService.c_str()));
    lib_->hashInsert(attributes_, const_cast<char*>("username"), const_cast<char*>(kUser.c_str()));
  }
  ~Session() {
    if (attributes_) lib_->hashUnref(attributes_);
    if (service_) lib_->objectUnref(service_);
    // GDBus leaves the last of an item's clean-up (signal unsubscriptions,
    // deferred frees) as idle callbacks on GLib's default main context. No
    // loop runs it here, so run them now or they pile up, about 1 KiB a read.
    // Returns at once when another thread is running them.
    if (lib_) {
      while (lib_->iterate(nullptr, FALSE)) {
      }
    }
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  explicit operator bool() const { return service_ != nullptr; }
  const Libsecret& lib() const { return *lib_; }
  SecretService* service() const { return service_; }
  GHashTable* attributes() const { return attributes_; }

  // Frees error (if any) and forgets the shared connection.
  void failed(GError* error) {
    if (error) lib_->errorFree(error);
    lib_->serviceDisconnect();
  }

 private:
  const Libsecret* lib_ = nullptr;
  SecretService* service_ = nullptr;
  GHashTable* attributes_ = nullptr;
};

CredentialStore::ReadStatus readItem(std::string& secret, std::string& entry) {
  using Status = CredentialStore::ReadStatus;
  Session s;
  if (!s) return Status::Failed;
  const Libsecret& lib = s.lib();
  GError* error = nullptr;
  // Unlocks a locked keyring (the desktop may ask for its password) and
  // fetches the secret of one matching item.
  GList* items =
      lib.search(s.service(), nullptr, s.attributes(),
                 static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                 nullptr, &error);
  if (error) {
    lib.listFreeFull(items, lib.objectUnref);
    s.failed(error);
    return Status::Failed;
  }
  if (!items) return Status::Absent;
  auto* item = static_cast<SecretItem*>(items->data);
  Status status = Status::Failed;  // still locked: no secret was loaded
  if (SecretValue* value = lib.itemSecret(item)) {
    gsize length = 0;
    const gchar* bytes = lib.valueGet(value, &length);
    if (bytes) {
      secret.assign(bytes, length);
    } else {
      secret.clear();
    }
    entry = lib.objectPath(reinterpret_cast<GDBusProxy*>(item));  // SecretItem is a GDBusProxy
    lib.valueUnref(value);
    status = Status::Found;
  }
  lib.listFreeFull(items, lib.objectUnref);
  return status;
}

bool writeItem(std::string_view secret) {
  Session s;
  if (!s) return false;
  const Libsecret& lib = s.lib();
  SecretValue* value = lib.valueNew(secret.empty() ? "" : secret.data(),
                                    static_cast<gssize>(secret.size()), "text/plain");
  GError* error = nullptr;
  // No schema: libsecret would add an "xdg:schema" attribute for one. The
  // service replaces an item with the same attributes.
  gboolean ok = lib.store(s.service(), nullptr, s.attributes(), SECRET_COLLECTION_DEFAULT, kLabel,
                          value, nullptr, &error);
  lib.valueUnref(value);
  if (!ok) s.failed(error);
  return ok;
}

bool eraseItem(const std::string& entry) {
  Session s;
  if (!s) return false;
  GError* error = nullptr;
  gboolean ok = s.lib().deleteItem(s.service(), entry.c_str(), nullptr, &error);
  if (!ok) s.failed(error);
  return ok;
}

}  // namespace

const CredentialStore& systemCredentialStore() {
  static const CredentialStore store{readItem, writeItem, eraseItem};
  return store;
}

}  // namespace stridemark
