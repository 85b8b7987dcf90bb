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
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/library-posix.h"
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
struct Libsecret : RuntimeLibrary {
  Function<decltype(secret_service_get_sync)> serviceGet{*this, "secret_service_get_sync"};
  Function<decltype(secret_service_disconnect)> serviceDisconnect{*this,
                                                                  "secret_service_disconnect"};
  Function<decltype(secret_service_search_sync)> search{*this, "secret_service_search_sync"};
  Function<decltype(secret_service_search_for_dbus_paths_sync)> searchPaths{
      *this, "secret_service_search_for_dbus_paths_sync"};
  Function<decltype(secret_service_unlock_dbus_paths)> unlockPaths{
      *this, "secret_service_unlock_dbus_paths"};
  Function<decltype(secret_service_unlock_dbus_paths_finish)> unlockPathsFinish{
      *this, "secret_service_unlock_dbus_paths_finish"};
  Function<decltype(secret_service_read_alias_dbus_path_sync)> readAlias{
      *this, "secret_service_read_alias_dbus_path_sync"};
  Function<decltype(secret_collection_new_for_dbus_path_sync)> collectionGet{
      *this, "secret_collection_new_for_dbus_path_sync"};
  Function<decltype(secret_collection_get_locked)> collectionLocked{*this,
                                                                    "secret_collection_get_locked"};
  Function<decltype(secret_collection_create)> collectionCreate{*this, "secret_collection_create"};
  Function<decltype(secret_collection_create_finish)> collectionCreateFinish{
      *this, "secret_collection_create_finish"};
  Function<decltype(secret_service_prompt_at_dbus_path)> promptPath{
      *this, "secret_service_prompt_at_dbus_path"};
  Function<decltype(secret_service_prompt_at_dbus_path_finish)> promptPathFinish{
      *this, "secret_service_prompt_at_dbus_path_finish"};
  Function<decltype(secret_service_ensure_session_sync)> ensureSession{
      *this, "secret_service_ensure_session_sync"};
  Function<decltype(secret_service_encode_dbus_secret)> encodeSecret{
      *this, "secret_service_encode_dbus_secret"};
  Function<decltype(secret_item_get_secret)> itemSecret{*this, "secret_item_get_secret"};
  Function<decltype(secret_value_new)> valueNew{*this, "secret_value_new"};
  Function<decltype(secret_value_get)> valueGet{*this, "secret_value_get"};
  Function<decltype(secret_value_unref)> valueUnref{*this, "secret_value_unref"};
  Function<decltype(g_dbus_proxy_get_object_path)> objectPath{*this,
                                                              "g_dbus_proxy_get_object_path"};
  Function<decltype(g_dbus_proxy_get_connection)> proxyConnection{*this,
                                                                  "g_dbus_proxy_get_connection"};
  Function<decltype(g_dbus_proxy_get_name)> proxyName{*this, "g_dbus_proxy_get_name"};
  Function<decltype(g_dbus_proxy_get_cached_property)> cachedProperty{
      *this, "g_dbus_proxy_get_cached_property"};
  Function<decltype(g_variant_n_children)> variantChildren{*this, "g_variant_n_children"};
  Function<decltype(g_dbus_connection_call_sync)> call{*this, "g_dbus_connection_call_sync"};
  Function<decltype(g_variant_get)> variantGet{*this, "g_variant_get"};
  Function<decltype(g_variant_new)> variantNew{*this, "g_variant_new"};
  Function<decltype(g_variant_new_parsed)> variantNewParsed{*this, "g_variant_new_parsed"};
  Function<decltype(g_variant_unref)> variantUnref{*this, "g_variant_unref"};
  Function<decltype(g_bus_get_sync)> busGet{*this, "g_bus_get_sync"};
  Function<decltype(g_dbus_connection_set_exit_on_close)> setExitOnClose{
      *this, "g_dbus_connection_set_exit_on_close"};
  Function<decltype(g_cancellable_new)> cancellableNew{*this, "g_cancellable_new"};
  Function<decltype(g_cancellable_cancel)> cancellableCancel{*this, "g_cancellable_cancel"};
  Function<decltype(g_cancellable_is_cancelled)> cancellableIsCancelled{
      *this, "g_cancellable_is_cancelled"};
  Function<decltype(g_cancellable_source_new)> cancellableSourceNew{*this,
                                                                    "g_cancellable_source_new"};
  Function<decltype(g_timeout_source_new)> timeoutSourceNew{*this, "g_timeout_source_new"};
  Function<decltype(g_source_set_callback)> sourceSetCallback{*this, "g_source_set_callback"};
  Function<decltype(g_source_attach)> sourceAttach{*this, "g_source_attach"};
  Function<decltype(g_source_destroy)> sourceDestroy{*this, "g_source_destroy"};
  Function<decltype(g_source_unref)> sourceUnref{*this, "g_source_unref"};
  Function<decltype(g_main_context_new)> contextNew{*this, "g_main_context_new"};
  Function<decltype(g_main_context_unref)> contextUnref{*this, "g_main_context_unref"};
  Function<decltype(g_main_context_push_thread_default)> contextPush{
      *this, "g_main_context_push_thread_default"};
  Function<decltype(g_main_context_pop_thread_default)> contextPop{
      *this, "g_main_context_pop_thread_default"};
  Function<decltype(g_object_ref)> objectRef{*this, "g_object_ref"};
  Function<decltype(g_hash_table_new)> hashNew{*this, "g_hash_table_new"};
  Function<decltype(g_hash_table_insert)> hashInsert{*this, "g_hash_table_insert"};
  Function<decltype(g_hash_table_unref)> hashUnref{*this, "g_hash_table_unref"};
  Function<decltype(g_str_hash)> strHash{*this, "g_str_hash"};
  Function<decltype(g_str_equal)> strEqual{*this, "g_str_equal"};
  Function<decltype(g_list_free_full)> listFreeFull{*this, "g_list_free_full"};
  Function<decltype(g_strfreev)> strfreev{*this, "g_strfreev"};
  Function<decltype(g_free)> free{*this, "g_free"};
  Function<decltype(g_object_unref)> objectUnref{*this, "g_object_unref"};
  Function<decltype(g_error_free)> errorFree{*this, "g_error_free"};
  Function<decltype(g_log_set_default_handler)> logSetDefaultHandler{*this,
                                                                     "g_log_set_default_handler"};
  Function<decltype(g_log_set_writer_func)> logSetWriterFunc{*this, "g_log_set_writer_func"};
  Function<decltype(g_main_context_iteration)> iterate{*this, "g_main_context_iteration"};
};

void dropLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}
GLogWriterOutput dropLogRecord(GLogLevelFlags, const GLogField*, gsize, gpointer) {
  return G_LOG_WRITER_HANDLED;
}

// Null when libsecret (or one of its entry points) is missing.
const Libsecret* loadLibsecret() {
  static Libsecret s;
  if (!s.open("libsecret-1.so.0")) return nullptr;
  // GLib's warnings would go to stderr, which belongs to the protocol's host.
  s.logSetDefaultHandler(dropLog, nullptr);
  s.logSetWriterFunc(dropLogRecord, nullptr, nullptr);
  return &s;
}

const Libsecret* libsecret() {
  static const Libsecret* lib = loadLibsecret();
  return lib;
}

// Releases what libsecret or GLib made with the library's own function;
// such an object exists only once the library is loaded.
template <auto release>
struct Release {
  template <class T>
  void operator()(T* p) const {
    (libsecret()->*release)(p);
  }
};
template <class T, auto release = &Libsecret::objectUnref>
using Owned = std::unique_ptr<T, Release<release>>;
using OwnedError = Owned<GError, &Libsecret::errorFree>;

// A search's items, each holding a reference.
struct ReleaseItems {
  void operator()(GList* items) const {
    libsecret()->listFreeFull(items, libsecret()->objectUnref);
  }
};
// A source attached to a context: taken off it, then released.
struct ReleaseSource {
  void operator()(GSource* source) const {
    libsecret()->sourceDestroy(source);
    libsecret()->sourceUnref(source);
  }
};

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

// Runs what GDBus leaves on GLib's default main context when its owner
// goes (see ServiceAccess).
class DrainDefaultContext {
 public:
  explicit DrainDefaultContext(const Libsecret* lib) : lib_(lib) {}
  ~DrainDefaultContext() {
    if (lib_) {
      while (lib_->iterate(nullptr, FALSE)) {
      }
    }
  }
  DrainDefaultContext(const DrainDefaultContext&) = delete;
  DrainDefaultContext& operator=(const DrainDefaultContext&) = delete;

 private:
  const Libsecret* lib_;
};

// One operation's access to the Secret Service, or nothing when it cannot be
// reached; its cancellable follows the call's context. A failed operation
// drops libsecret's shared connection, so that the next one starts afresh
// (the keyring daemon may have been restarted).
class ServiceAccess {
 public:
  explicit ServiceAccess(const Context& ctx)
      : lib_(sessionBusConfigured() ? libsecret() : nullptr), drain_(lib_) {
    if (!lib_) return;
    cancellable_.reset(lib_->cancellableNew());
    // g_cancellable_cancel may be called from any thread.
    cancelOnStop_.emplace(ctx.token(), [this] { lib_->cancellableCancel(cancellable_.get()); });
    OwnedError error;
    Owned<GDBusConnection> bus(lib_->busGet(G_BUS_TYPE_SESSION, cancellable_.get(), out(error)));
    if (!bus) {
      failed();
      return;
    }
    // The process must outlive the bus: GLib's default is to exit with it.
    lib_->setExitOnClose(bus.get(), FALSE);
    service_.reset(lib_->serviceGet(SECRET_SERVICE_NONE, cancellable_.get(), out(error)));
    if (!service_) {
      failed();
      return;
    }
    attributes_.reset(lib_->hashNew(lib_->strHash, lib_->strEqual));
    lib_->hashInsert(attributes_.get(), const_cast<char*>("service"),
                     const_cast<char*>(kService.c_str()));
    lib_->hashInsert(attributes_.get(), const_cast<char*>("username"),
                     const_cast<char*>(kUser.c_str()));
  }
  ServiceAccess(const ServiceAccess&) = delete;
  ServiceAccess& operator=(const ServiceAccess&) = delete;

  explicit operator bool() const { return service_ != nullptr; }
  const Libsecret& lib() const { return *lib_; }
  SecretService* service() const { return service_.get(); }
  GHashTable* attributes() const { return attributes_.get(); }
  GCancellable* cancellable() const { return cancellable_.get(); }

  // Forgets the shared connection.
  void failed() { lib_->serviceDisconnect(); }

  // A new connection to the service, so a new session with it the next
  // time a secret travels: whether it was made. A service may refuse a
  // session's key, or derive the session's AES key otherwise than its
  // client, in a few sessions of a thousand (kwalletd 5 takes a public
  // key short of its leading zero bytes for a bad one, and drops the
  // shared secret's leading zero bytes before it derives the key); then
  // no secret gets through that session, and a new one does.
  bool reconnect() {
    failed();
    OwnedError error;
    service_.reset(lib_->serviceGet(SECRET_SERVICE_NONE, cancellable_.get(), out(error)));
    return service_ != nullptr;
  }

  // The object path of the collection that writes go to (the "default"
  // alias); empty when there is none, nullopt when the service cannot say.
  std::optional<std::string> defaultCollection() {
    OwnedError error;
    Owned<gchar, &Libsecret::free> path(
        lib_->readAlias(service_.get(), "default", cancellable_.get(), out(error)));
    if (error) {
      failed();
      return std::nullopt;
    }
    return std::string(path ? path.get() : "");
  }

  // How the collection at `path` stands. A locked collection still names
  // its items, so that a client can find and unlock them; a service that
  // cannot read them before it is unlocked (KeePassXC's databases) names
  // none, and may show its unlock window when a search reaches it. An
  // empty locked collection looks the same, and is treated the same.
  enum class Lock { Open, Locked, LockedHidingItems };
  Lock lockOf(const std::string& path) {
    if (path.empty()) return Lock::Open;
    OwnedError error;
    Owned<SecretCollection> collection(lib_->collectionGet(
        service_.get(), path.c_str(), SECRET_COLLECTION_NONE, cancellable_.get(), out(error)));
    if (!collection || !lib_->collectionLocked(collection.get())) return Lock::Open;
    Owned<GVariant, &Libsecret::variantUnref> items(
        lib_->cachedProperty(reinterpret_cast<GDBusProxy*>(collection.get()), "Items"));
    return items && lib_->variantChildren(items.get()) > 0 ? Lock::Locked : Lock::LockedHidingItems;
  }

 private:
  // Released in the reverse order: the cancel callback first (it waits for
  // a cancel running on another thread), then the objects; last, GDBus's
  // leftovers of an item's clean-up (signal unsubscriptions, deferred
  // frees), which it queues as idle callbacks on GLib's default main context
  // and no loop runs here: they would pile up, about 1 KiB a read. The drain
  // returns at once when another thread is running them.
  const Libsecret* lib_;
  DrainDefaultContext drain_;
  Owned<GCancellable> cancellable_;
  Owned<SecretService> service_;
  Owned<GHashTable, &Libsecret::hashUnref> attributes_;
  std::optional<std::stop_callback<std::function<void()>>> cancelOnStop_;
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

// Makes a main context the calling thread's default for as long as it lives.
class ThreadDefaultContext {
 public:
  ThreadDefaultContext(const Libsecret& lib, GMainContext* context) : lib_(lib), context_(context) {
    lib_.contextPush(context_);
  }
  ~ThreadDefaultContext() { lib_.contextPop(context_); }
  ThreadDefaultContext(const ThreadDefaultContext&) = delete;
  ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;

 private:
  const Libsecret& lib_;
  GMainContext* context_;
};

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
Owned<GAsyncResult> awaitPrompting(ServiceAccess& s, const std::function<void(Landing*)>& start) {
  const Libsecret& lib = s.lib();
  Owned<GMainContext, &Libsecret::contextUnref> context(lib.contextNew());
  auto* landing = new Landing{&lib};
  {
    ThreadDefaultContext threadDefault(lib, context.get());
    start(landing);
    // Wakes the loop below when the call is cancelled.
    std::unique_ptr<GSource, ReleaseSource> cancelled(lib.cancellableSourceNew(s.cancellable()));
    lib.sourceSetCallback(cancelled.get(), wakeOnly, nullptr, nullptr);
    lib.sourceAttach(cancelled.get(), context.get());
    while (!landing->result && !lib.cancellableIsCancelled(s.cancellable())) {
      lib.iterate(context.get(), TRUE);
    }
  }
  Owned<GAsyncResult> result(landing->result);
  if (result) delete landing;
  return result;
}

// How long a prompt run under the gate's lock may take. A service may
// answer a creation or a deletion with a prompt that asks nobody and
// completes at once (KeePassXC 2.7 answers every one so); a prompt still
// open after this is one that waits for the user, and is dismissed.
constexpr std::chrono::milliseconds kQuickPrompt{2000};

gboolean cancelWhenDue(gpointer giveUp) {
  libsecret()->cancellableCancel(static_cast<GCancellable*>(giveUp));
  return G_SOURCE_REMOVE;
}

gboolean cancelWithCall(GCancellable*, gpointer giveUp) { return cancelWhenDue(giveUp); }

// Runs a prompt that should need no one, on a main context of its own:
// whether it completed, not dismissed, within kQuickPrompt (and before the
// call was cancelled). One still open then is dismissed, and given up on a
// second later if the service never reports it completed.
bool runQuickPrompt(ServiceAccess& s, const std::string& prompt) {
  const Libsecret& lib = s.lib();
  Owned<GMainContext, &Libsecret::contextUnref> context(lib.contextNew());
  Owned<GCancellable> giveUp(lib.cancellableNew());
  auto* landing = new Landing{&lib};
  {
    ThreadDefaultContext threadDefault(lib, context.get());
    lib.promptPath(s.service(), prompt.c_str(), nullptr, giveUp.get(), land, landing);
    // Dismisses the prompt when due or when the call is cancelled; libsecret
    // sends the Dismiss.
    std::unique_ptr<GSource, ReleaseSource> due(
        lib.timeoutSourceNew(static_cast<guint>(kQuickPrompt.count())));
    lib.sourceSetCallback(due.get(), cancelWhenDue, giveUp.get(), nullptr);
    lib.sourceAttach(due.get(), context.get());
    std::unique_ptr<GSource, ReleaseSource> cancelled(lib.cancellableSourceNew(s.cancellable()));
    lib.sourceSetCallback(cancelled.get(), G_SOURCE_FUNC(cancelWithCall), giveUp.get(), nullptr);
    lib.sourceAttach(cancelled.get(), context.get());
    std::unique_ptr<GSource, ReleaseSource> abandon(
        lib.timeoutSourceNew(static_cast<guint>((kQuickPrompt + std::chrono::seconds(1)).count())));
    bool abandoned = false;
    auto markAbandoned = [](gpointer flag) -> gboolean {
      *static_cast<bool*>(flag) = true;
      return G_SOURCE_REMOVE;
    };
    lib.sourceSetCallback(abandon.get(), markAbandoned, &abandoned, nullptr);
    lib.sourceAttach(abandon.get(), context.get());
    while (!landing->result && !abandoned) lib.iterate(context.get(), TRUE);
  }
  if (!landing->result) return false;  // the landing stays for a late completion
  Owned<GAsyncResult> result(landing->result);
  delete landing;
  OwnedError error;
  Owned<GVariant, &Libsecret::variantUnref> value(
      lib.promptPathFinish(s.service(), result.get(), out(error)));
  return value != nullptr && !error;
}

// Unlocks what `paths` name, asking the user as the service sees fit, until
// it completes or the call is cancelled; whether it completed.
bool unlockPaths(ServiceAccess& s, const std::vector<std::string>& paths) {
  if (paths.empty()) return true;
  const Libsecret& lib = s.lib();
  // The service skips what is unlocked already, without asking.
  std::vector<const gchar*> list;
  for (const std::string& p : paths) list.push_back(p.c_str());
  list.push_back(nullptr);
  Owned<GAsyncResult> done = awaitPrompting(s, [&](Landing* landing) {
    lib.unlockPaths(s.service(), list.data(), nullptr, land, landing);
  });
  if (!done) {
    s.failed();
    return false;
  }
  OwnedError error;
  if (lib.unlockPathsFinish(s.service(), done.get(), nullptr, out(error)) < 0 || error) {
    s.failed();
    return false;
  }
  return true;
}

// The only calls that may open the keyring's prompt; they wait for the
// user until the call is cancelled.
void unlockItems(const Context& ctx, bool forChange) {
  ServiceAccess s(ctx);
  if (!s) return;
  const Libsecret& lib = s.lib();
  std::optional<std::string> target = s.defaultCollection();
  if (!target) return;
  if (forChange && target->empty()) {
    // A desktop without a default keyring: the service asks the user for
    // the new keyring's password.
    Owned<GAsyncResult> done = awaitPrompting(s, [&](Landing* landing) {
      lib.collectionCreate(s.service(), "Default keyring", "default", SECRET_COLLECTION_CREATE_NONE,
                           nullptr, land, landing);
    });
    if (!done) {
      s.failed();
      return;
    }
    OwnedError error;
    Owned<SecretCollection> made(lib.collectionCreateFinish(done.get(), out(error)));
    if (!made) {
      s.failed();
      return;
    }
  } else if (forChange || s.lockOf(*target) == ServiceAccess::Lock::LockedHidingItems) {
    // Before the search: the collection that writes go to is where a
    // change lands, and one that hides its items may hold the key. Still
    // locked afterwards, the user said no: nothing more is asked.
    if (!unlockPaths(s, {*target}) || s.lockOf(*target) != ServiceAccess::Lock::Open) return;
  }
  std::vector<std::string> paths;
  {
    Owned<gchar*, &Libsecret::strfreev> unlocked;
    Owned<gchar*, &Libsecret::strfreev> locked;
    OwnedError error;
    if (!lib.searchPaths(s.service(), nullptr, s.attributes(), s.cancellable(), out(unlocked),
                         out(locked), out(error))) {
      s.failed();
      return;
    }
    for (gchar** p = locked.get(); p && *p; ++p) paths.emplace_back(*p);
  }
  unlockPaths(s, paths);
}

CredentialStore::ReadStatus readOnce(ServiceAccess& s, std::string& secret, std::string& entry) {
  using Status = CredentialStore::ReadStatus;
  const Libsecret& lib = s.lib();
  // The collection that writes go to, when it hides its items, may hold
  // the key: there is no answer until it is unlocked (and a search could
  // open its unlock window, also under the gate's lock).
  std::string target = s.defaultCollection().value_or("");
  if (s.lockOf(target) == ServiceAccess::Lock::LockedHidingItems) return Status::Failed;
  OwnedError error;
  // Every match, with the secrets of those that are unlocked; a locked one
  // stays locked (no prompt here).
  std::unique_ptr<GList, ReleaseItems> items(
      lib.search(s.service(), nullptr, s.attributes(),
                 static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                 s.cancellable(), out(error)));
  if (error) {
    s.failed();
    return Status::Failed;
  }
  if (!items) return Status::Absent;
  // Of several matches (other collections), the one in the collection that
  // writes go to, so that a save reads back what it wrote; else the first.
  auto* item = static_cast<SecretItem*>(items->data);
  if (items->next) {
    for (GList* l = items.get(); l; l = l->next) {
      auto* candidate = static_cast<SecretItem*>(l->data);
      if (inCollection(lib.objectPath(reinterpret_cast<GDBusProxy*>(candidate)), target)) {
        item = candidate;
        break;
      }
    }
  }
  Owned<SecretValue, &Libsecret::valueUnref> value(lib.itemSecret(item));
  if (!value) return Status::Failed;  // still locked: no secret was loaded
  gsize length = 0;
  const gchar* bytes = lib.valueGet(value.get(), &length);
  if (bytes) {
    secret.assign(bytes, length);
  } else {
    secret.clear();
  }
  entry = lib.objectPath(reinterpret_cast<GDBusProxy*>(item));  // SecretItem is a GDBusProxy
  return Status::Found;
}

// A failed read is made once more on a new connection: the session's
// secrets may not have got through (see ServiceAccess::reconnect). What
// fails for another reason, a locked item, fails again.
CredentialStore::ReadStatus readItem(const Context& ctx, std::string& secret, std::string& entry) {
  using Status = CredentialStore::ReadStatus;
  ServiceAccess s(ctx);
  if (!s) return Status::Failed;
  Status status = readOnce(s, secret, entry);
  if (status == Status::Failed && s.reconnect()) status = readOnce(s, secret, entry);
  return status;
}

// A method of the Secret Service called over D-Bus as it is, so that
// libsecret cannot run a prompt that the answer names. `params` is
// consumed. The reply, or null on failure.
Owned<GVariant, &Libsecret::variantUnref> callService(ServiceAccess& s, const std::string& path,
                                                      const char* interface, const char* method,
                                                      GVariant* params, const char* replyType) {
  const Libsecret& lib = s.lib();
  auto* proxy = reinterpret_cast<GDBusProxy*>(s.service());
  OwnedError error;
  Owned<GVariant, &Libsecret::variantUnref> reply(
      lib.call(lib.proxyConnection(proxy), lib.proxyName(proxy), path.c_str(), interface, method,
               params, reinterpret_cast<const GVariantType*>(replyType), G_DBUS_CALL_FLAGS_NONE, -1,
               s.cancellable(), out(error)));
  if (!reply) s.failed();
  return reply;
}

// Writes into the collection that writes go to, never asking the user (the
// caller holds the gate's lock):
// - its item of ours, when it has one, gets the new secret in place
//   (Item.SetSecret). A service may ask before a client replaces an item
//   it did not make (KeePassXC does), and one that keeps labels unique
//   may keep a second item beside the old one;
// - otherwise a new item is made (Collection.CreateItem), and a prompt in
//   the answer runs only as long as it asks nobody (runQuickPrompt).
// A locked collection, or a locked item of ours in it, fails too: only the
// preparation made before the gate unlocks.
bool writeItem(const Context& ctx, std::string_view secret) {
  ServiceAccess s(ctx);
  if (!s) return false;
  const Libsecret& lib = s.lib();
  std::string target = s.defaultCollection().value_or("");
  if (target.empty()) return false;
  OwnedError error;
  Owned<SecretCollection> collection(lib.collectionGet(
      s.service(), target.c_str(), SECRET_COLLECTION_NONE, s.cancellable(), out(error)));
  if (!collection) {
    s.failed();
    return false;
  }
  if (lib.collectionLocked(collection.get())) return false;
  std::string existing;
  {
    Owned<gchar*, &Libsecret::strfreev> unlocked;
    Owned<gchar*, &Libsecret::strfreev> locked;
    if (!lib.searchPaths(s.service(), nullptr, s.attributes(), s.cancellable(), out(unlocked),
                         out(locked), out(error))) {
      s.failed();
      return false;
    }
    for (gchar** p = locked.get(); p && *p; ++p) {
      if (inCollection(*p, target)) return false;
    }
    for (gchar** p = unlocked.get(); p && *p && existing.empty(); ++p) {
      if (inCollection(*p, target)) existing = *p;
    }
  }
  Owned<SecretValue, &Libsecret::valueUnref> value(lib.valueNew(
      secret.empty() ? "" : secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  // The secret travels encrypted in libsecret's session with the service;
  // refused, it is sent once more in a new session (see
  // ServiceAccess::reconnect).
  Owned<GVariant, &Libsecret::variantUnref> reply;
  for (int attempt = 0; attempt < 2 && !reply; attempt++) {
    if (attempt > 0 && !s.reconnect()) return false;
    error.reset();
    if (!lib.ensureSession(s.service(), s.cancellable(), out(error))) {
      s.failed();
      continue;
    }
    GVariant* encoded = lib.encodeSecret(s.service(), value.get());
    if (!encoded) return false;
    if (!existing.empty()) {
      reply = callService(s, existing, "org.freedesktop.Secret.Item", "SetSecret",
                          lib.variantNew("(@(oayays))", encoded), "()");
      continue;
    }
    // No schema: libsecret would add an "xdg:schema" attribute for one.
    GVariant* properties = lib.variantNewParsed(
        "{'org.freedesktop.Secret.Item.Label': <%s>,"
        " 'org.freedesktop.Secret.Item.Attributes': <{'service': %s, 'username': %s}>}",
        kLabel, kService.c_str(), kUser.c_str());
    reply = callService(s, target, "org.freedesktop.Secret.Collection", "CreateItem",
                        lib.variantNew("(@a{sv}@(oayays)b)", properties, encoded, FALSE), "(oo)");
  }
  if (!reply) return false;
  if (!existing.empty()) return true;
  const gchar* item = nullptr;
  const gchar* prompt = nullptr;
  lib.variantGet(reply.get(), "(&o&o)", &item, &prompt);
  if (!prompt || !item) return false;
  if (std::string_view(prompt) == "/") return std::string_view(item) != "/";
  return runQuickPrompt(s, prompt);
}

// The item's own Delete, asked over D-Bus rather than through libsecret,
// which would run whatever prompt the service returns (KeePassXC asks the
// user to confirm a client's deletion) while the caller holds the gate's
// lock, as long as the user takes, and would count a dismissed prompt as
// deleted. A prompt here runs only as long as it asks nobody; dismissed,
// the item stays and the removal fails.
bool eraseItem(const Context& ctx, const std::string& entry) {
  ServiceAccess s(ctx);
  if (!s) return false;
  Owned<GVariant, &Libsecret::variantUnref> reply =
      callService(s, entry, "org.freedesktop.Secret.Item", "Delete", nullptr, "(o)");
  if (!reply) return false;
  const gchar* prompt = nullptr;
  s.lib().variantGet(reply.get(), "(&o)", &prompt);
  if (!prompt) return false;
  return std::string_view(prompt) == "/" || runQuickPrompt(s, prompt);
}

}  // namespace

const CredentialStore& systemCredentialStore() {
  static const CredentialStore store{unlockItems, readItem, writeItem, eraseItem};
  return store;
}

}  // namespace stridemark
