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
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "credentials/keystore.h"

// For the D-Bus path calls (unlocking, searching by path), part of
// libsecret's ABI since 0.7 but kept out of its "stable" headers.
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
  decltype(&secret_service_search_for_dbus_paths_sync) searchPaths;
  decltype(&secret_service_unlock_dbus_paths) unlockPaths;
  decltype(&secret_service_unlock_dbus_paths_finish) unlockPathsFinish;
  decltype(&secret_service_read_alias_dbus_path_sync) readAlias;
  decltype(&secret_collection_new_for_dbus_path_sync) collectionGet;
  decltype(&secret_collection_get_locked) collectionLocked;
  decltype(&secret_collection_create) collectionCreate;
  decltype(&secret_collection_create_finish) collectionCreateFinish;
  decltype(&secret_service_store_sync) store;
  decltype(&secret_item_get_secret) itemSecret;
  decltype(&secret_value_new) valueNew;
  decltype(&secret_value_get) valueGet;
  decltype(&secret_value_unref) valueUnref;
  decltype(&g_dbus_proxy_get_object_path) objectPath;
  decltype(&g_dbus_proxy_get_connection) proxyConnection;
  decltype(&g_dbus_proxy_get_name) proxyName;
  decltype(&g_dbus_connection_call_sync) call;
  decltype(&g_variant_get) variantGet;
  decltype(&g_variant_unref) variantUnref;
  decltype(&g_bus_get_sync) busGet;
  decltype(&g_dbus_connection_set_exit_on_close) setExitOnClose;
  decltype(&g_cancellable_new) cancellableNew;
  decltype(&g_cancellable_cancel) cancellableCancel;
  decltype(&g_cancellable_is_cancelled) cancellableIsCancelled;
  decltype(&g_cancellable_source_new) cancellableSourceNew;
  decltype(&g_source_set_callback) sourceSetCallback;
  decltype(&g_source_attach) sourceAttach;
  decltype(&g_source_destroy) sourceDestroy;
  decltype(&g_source_unref) sourceUnref;
  decltype(&g_main_context_new) contextNew;
  decltype(&g_main_context_unref) contextUnref;
  decltype(&g_main_context_push_thread_default) contextPush;
  decltype(&g_main_context_pop_thread_default) contextPop;
  decltype(&g_object_ref) objectRef;
  decltype(&g_hash_table_new) hashNew;
  decltype(&g_hash_table_insert) hashInsert;
  decltype(&g_hash_table_unref) hashUnref;
  decltype(&g_str_hash) strHash;
  decltype(&g_str_equal) strEqual;
  decltype(&g_list_free_full) listFreeFull;
  decltype(&g_strfreev) strfreev;
  decltype(&g_free) free;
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
      resolve(lib, "secret_service_search_for_dbus_paths_sync", s.searchPaths) &&
      resolve(lib, "secret_service_unlock_dbus_paths", s.unlockPaths) &&
      resolve(lib, "secret_service_unlock_dbus_paths_finish", s.unlockPathsFinish) &&
      resolve(lib, "secret_service_read_alias_dbus_path_sync", s.readAlias) &&
      resolve(lib, "secret_collection_new_for_dbus_path_sync", s.collectionGet) &&
      resolve(lib, "secret_collection_get_locked", s.collectionLocked) &&
      resolve(lib, "secret_collection_create", s.collectionCreate) &&
      resolve(lib, "secret_collection_create_finish", s.collectionCreateFinish) &&
      resolve(lib, "secret_service_store_sync", s.store) &&
      resolve(lib, "secret_item_get_secret", s.itemSecret) &&
      resolve(lib, "secret_value_new", s.valueNew) &&
      resolve(lib, "secret_value_get", s.valueGet) &&
      resolve(lib, "secret_value_unref", s.valueUnref) &&
      resolve(lib, "g_dbus_proxy_get_object_path", s.objectPath) &&
      resolve(lib, "g_dbus_proxy_get_connection", s.proxyConnection) &&
      resolve(lib, "g_dbus_proxy_get_name", s.proxyName) &&
      resolve(lib, "g_dbus_connection_call_sync", s.call) &&
      resolve(lib, "g_variant_get", s.variantGet) &&
      resolve(lib, "g_variant_unref", s.variantUnref) && resolve(lib, "g_bus_get_sync", s.busGet) &&
      resolve(lib, "g_dbus_connection_set_exit_on_close", s.setExitOnClose) &&
      resolve(lib, "g_cancellable_new", s.cancellableNew) &&
      resolve(lib, "g_cancellable_cancel", s.cancellableCancel) &&
      resolve(lib, "g_cancellable_is_cancelled", s.cancellableIsCancelled) &&
      resolve(lib, "g_cancellable_source_new", s.cancellableSourceNew) &&
      resolve(lib, "g_source_set_callback", s.sourceSetCallback) &&
      resolve(lib, "g_source_attach", s.sourceAttach) &&
      resolve(lib, "g_source_destroy", s.sourceDestroy) &&
      resolve(lib, "g_source_unref", s.sourceUnref) &&
      resolve(lib, "g_main_context_new", s.contextNew) &&
      resolve(lib, "g_main_context_unref", s.contextUnref) &&
      resolve(lib, "g_main_context_push_thread_default", s.contextPush) &&
      resolve(lib, "g_main_context_pop_thread_default", s.contextPop) &&
      resolve(lib, "g_object_ref", s.objectRef) && resolve(lib, "g_hash_table_new", s.hashNew) &&
      resolve(lib, "g_hash_table_insert", s.hashInsert) &&
      resolve(lib, "g_hash_table_unref", s.hashUnref) && resolve(lib, "g_str_hash", s.strHash) &&
      resolve(lib, "g_str_equal", s.strEqual) && resolve(lib, "g_list_free_full", s.listFreeFull) &&
      resolve(lib, "g_strfreev", s.strfreev) && resolve(lib, "g_free", s.free) &&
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
// reached; its cancellable follows the call's context. A failed operation
// drops libsecret's shared connection, so that the next one starts afresh
// (the keyring daemon may have been restarted).
class Session {
 public:
  explicit Session(const Context& ctx) {
    if (!sessionBusConfigured()) return;
    lib_ = libsecret();
    if (!lib_) return;
    cancellable_ = lib_->cancellableNew();
    // g_cancellable_cancel may be called from any thread.
    cancelOnStop_.emplace(ctx.token(), [this] { lib_->cancellableCancel(cancellable_); });
    GError* error = nullptr;
    // The process must outlive the bus: GLib's default is to exit with it.
    if (GDBusConnection* bus = lib_->busGet(G_BUS_TYPE_SESSION, cancellable_, &error)) {
      lib_->setExitOnClose(bus, FALSE);
      lib_->objectUnref(bus);
    } else {
      failed(error);
      return;
    }
    service_ = lib_->serviceGet(SECRET_SERVICE_NONE, cancellable_, &error);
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
    cancelOnStop_.reset();  // waits for a cancel running on another thread
    if (attributes_) lib_->hashUnref(attributes_);
    if (service_) lib_->objectUnref(service_);
    if (cancellable_) lib_->objectUnref(cancellable_);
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
  GCancellable* cancellable() const { return cancellable_; }

  // Frees error (if any) and forgets the shared connection.
  void failed(GError* error) {
    if (error) lib_->errorFree(error);
    lib_->serviceDisconnect();
  }

  // The object path of the collection that writes go to (the "default"
  // alias); empty when there is none, nullopt when the service cannot say.
  std::optional<std::string> defaultCollection() {
    GError* error = nullptr;
    gchar* path = lib_->readAlias(service_, "default", cancellable_, &error);
    if (error) {
      failed(error);
      return std::nullopt;
    }
    std::string out = path ? path : "";
    lib_->free(path);
    return out;
  }

 private:
  const Libsecret* lib_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::optional<std::stop_callback<std::function<void()>>> cancelOnStop_;
  SecretService* service_ = nullptr;
  GHashTable* attributes_ = nullptr;
};

bool inCollection(const std::string& item, const std::string& collection) {
  return !collection.empty() && item.size() > collection.size() &&
         item.compare(0, collection.size(), collection) == 0 && item[collection.size()] == '/';
}

// Where an asynchronous call's result lands. Allocated for good: a call
// given up on may still complete later (see awaitPrompting).
struct Landing {
  const Libsecret* lib;
  GAsyncResult* result = nullptr;
};

void land(GObject*, GAsyncResult* result, gpointer data) {
  auto* landing = static_cast<Landing*>(data);
  landing->result = static_cast<GAsyncResult*>(landing->lib->objectRef(result));
}

gboolean wakeOnly(gpointer) { return G_SOURCE_REMOVE; }

// Runs an asynchronous call that may show the keyring's prompt, on a main
// context of its own, until it completes or the call is cancelled. The
// result to finish, or null when cancelled first.
//
// The prompting call itself is never given the cancellable. libsecret would
// then ask the service to dismiss the prompt, and gnome-keyring (42 at
// least) aborts on that ("perform_next_unlock: assertion failed"), losing
// the user's unlocked keyrings; and had it lived, it never reports a
// dismissed prompt completed, so libsecret's own wait (every _sync call)
// would go on for good. So on cancel only the wait here ends: the window
// stays for the user to answer or close, which is harmless, and the
// abandoned call keeps a few bytes and a context that nothing runs again.
GAsyncResult* awaitPrompting(Session& s, const std::function<void(Landing*)>& start) {
  const Libsecret& lib = s.lib();
  GMainContext* context = lib.contextNew();
  lib.contextPush(context);
  auto* landing = new Landing{&lib};
  start(landing);
  // Wakes the loop below when the call is cancelled.
  GSource* cancelled = lib.cancellableSourceNew(s.cancellable());
  lib.sourceSetCallback(cancelled, wakeOnly, nullptr, nullptr);
  lib.sourceAttach(cancelled, context);
  while (!landing->result && !lib.cancellableIsCancelled(s.cancellable())) {
    lib.iterate(context, TRUE);
  }
  lib.sourceDestroy(cancelled);
  lib.sourceUnref(cancelled);
  lib.contextPop(context);
  GAsyncResult* result = landing->result;
  if (result) delete landing;
  lib.contextUnref(context);
  return result;
}

// The only calls that may open the keyring's prompt; they wait for the
// user until the call is cancelled.
void unlockItems(const Context& ctx, bool forChange) {
  Session s(ctx);
  if (!s) return;
  const Libsecret& lib = s.lib();
  std::vector<std::string> paths;
  if (forChange) {
    std::optional<std::string> target = s.defaultCollection();
    if (!target) return;
    if (target->empty()) {
      // A desktop without a default keyring: the service asks the user for
      // the new keyring's password.
      GAsyncResult* done = awaitPrompting(s, [&](Landing* landing) {
        lib.collectionCreate(s.service(), "Default keyring", "default",
                             SECRET_COLLECTION_CREATE_NONE, nullptr, land, landing);
      });
      if (!done) {
        s.failed(nullptr);
        return;
      }
      GError* error = nullptr;
      SecretCollection* made = lib.collectionCreateFinish(done, &error);
      lib.objectUnref(done);
      if (!made) {
        s.failed(error);
        return;
      }
      lib.objectUnref(made);
    } else {
      paths.push_back(*target);
    }
  }
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  GError* error = nullptr;
  if (!lib.searchPaths(s.service(), nullptr, s.attributes(), s.cancellable(), &unlocked, &locked,
                       &error)) {
    s.failed(error);
    return;
  }
  for (gchar** p = locked; p && *p; ++p) paths.emplace_back(*p);
  lib.strfreev(unlocked);
  lib.strfreev(locked);
  if (paths.empty()) return;
  // The service skips what is unlocked already, without asking.
  std::vector<const gchar*> list;
  for (const std::string& p : paths) list.push_back(p.c_str());
  list.push_back(nullptr);
  GAsyncResult* done = awaitPrompting(s, [&](Landing* landing) {
    lib.unlockPaths(s.service(), list.data(), nullptr, land, landing);
  });
  if (!done) {
    s.failed(nullptr);
    return;
  }
  if (lib.unlockPathsFinish(s.service(), done, nullptr, &error) < 0 || error) s.failed(error);
  lib.objectUnref(done);
}

CredentialStore::ReadStatus readItem(const Context& ctx, std::string& secret, std::string& entry) {
  using Status = CredentialStore::ReadStatus;
  Session s(ctx);
  if (!s) return Status::Failed;
  const Libsecret& lib = s.lib();
  GError* error = nullptr;
  // Every match, with the secrets of those that are unlocked; a locked one
  // stays locked (no prompt here).
  GList* items =
      lib.search(s.service(), nullptr, s.attributes(),
                 static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                 s.cancellable(), &error);
  if (error) {
    lib.listFreeFull(items, lib.objectUnref);
    s.failed(error);
    return Status::Failed;
  }
  if (!items) return Status::Absent;
  // Of several matches (other collections), the one in the collection that
  // writes go to, so that a save reads back what it wrote; else the first.
  auto* item = static_cast<SecretItem*>(items->data);
  if (items->next) {
    std::string target = s.defaultCollection().value_or("");
    for (GList* l = items; l; l = l->next) {
      auto* candidate = static_cast<SecretItem*>(l->data);
      if (inCollection(lib.objectPath(reinterpret_cast<GDBusProxy*>(candidate)), target)) {
        item = candidate;
        break;
      }
    }
  }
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

bool writeItem(const Context& ctx, std::string_view secret) {
  Session s(ctx);
  if (!s) return false;
  const Libsecret& lib = s.lib();
  // Storing into a locked collection would make the service ask for its
  // password: refuse instead (the caller holds the gate's lock).
  std::string target = s.defaultCollection().value_or("");
  if (target.empty()) return false;
  GError* error = nullptr;
  SecretCollection* collection = lib.collectionGet(s.service(), target.c_str(),
                                                   SECRET_COLLECTION_NONE, s.cancellable(), &error);
  if (!collection) {
    s.failed(error);
    return false;
  }
  bool locked = lib.collectionLocked(collection);
  lib.objectUnref(collection);
  if (locked) return false;
  SecretValue* value = lib.valueNew(secret.empty() ? "" : secret.data(),
                                    static_cast<gssize>(secret.size()), "text/plain");
  // No schema: libsecret would add an "xdg:schema" attribute for one. The
  // service replaces an item with the same attributes in that collection.
  gboolean ok = lib.store(s.service(), nullptr, s.attributes(), target.c_str(), kLabel, value,
                          s.cancellable(), &error);
  lib.valueUnref(value);
  if (!ok) s.failed(error);
  return ok;
}

// The item's own Delete, asked over D-Bus rather than through libsecret,
// which would run whatever prompt the service returns (KeePassXC asks the
// user to confirm a client's deletion) while the caller holds the gate's
// lock, and would count a dismissed prompt as deleted. A prompt here means
// the item stays: the removal fails, and the prompt is never shown.
bool eraseItem(const Context& ctx, const std::string& entry) {
  Session s(ctx);
  if (!s) return false;
  const Libsecret& lib = s.lib();
  auto* proxy = reinterpret_cast<GDBusProxy*>(s.service());
  GError* error = nullptr;
  GVariant* reply = lib.call(lib.proxyConnection(proxy), lib.proxyName(proxy), entry.c_str(),
                             "org.freedesktop.Secret.Item", "Delete", nullptr,
                             reinterpret_cast<const GVariantType*>("(o)"), G_DBUS_CALL_FLAGS_NONE,
                             -1, s.cancellable(), &error);
  if (!reply) {
    s.failed(error);
    return false;
  }
  const gchar* prompt = nullptr;
  lib.variantGet(reply, "(&o)", &prompt);
  bool deleted = prompt && std::string_view(prompt) == "/";
  lib.variantUnref(reply);
  return deleted;
}

}  // namespace

const CredentialStore& systemCredentialStore() {
  static const CredentialStore store{unlockItems, readItem, writeItem, eraseItem};
  return store;
}

}  // namespace stridemark
