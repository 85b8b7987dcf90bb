/* A Secret Service that asks before it deletes, as KeePassXC does by
 * default: one unlocked item holding our key, whose Delete answers with a
 * prompt and leaves the item in place. The prompt, if anyone runs it, is
 * dismissed three seconds later, as by a user who closes the question.
 *
 *   dbus-run-session -- fake_secret_service COMMAND [ARG...]
 *
 * Takes org.freedesktop.secrets on the session bus, runs the command with
 * STRIDEMARK_TEST_FAKE_SECRET_SERVICE=1 and exits with its status. What a
 * client did is read back with
 *   org.stridemark.FakeSecretService.Prompted() -> u
 * (how many times a prompt was run) on /org/freedesktop/secrets.
 *
 * With --hiding the collection is locked and, like a KeePassXC database,
 * names none of its items until it is unlocked; a search then waits for
 * the service's own unlock window, which no one answers (it never
 * replies). Unlock answers with the prompt, dismissed three seconds after
 * it is run. The command sees STRIDEMARK_TEST_FAKE_SECRET_SERVICE=hiding,
 * and org.stridemark.FakeSecretService.Searched() -> u counts the searches.
 *
 * With --refuse-first-session the first OpenSession fails, as kwalletd 5
 * fails a few sessions in a thousand ("Client public key size is
 * invalid"); the command sees STRIDEMARK_TEST_FAKE_SECRET_SERVICE=refusing,
 * and org.stridemark.FakeSecretService.Sessions() -> u counts the
 * OpenSession calls.
 *
 * Only what libsecret's search, read and unlock of one item need is here;
 * secrets travel with the "plain" algorithm. */
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

// Fixed object paths: the fake has one collection, one item, one session and one prompt, so each
// gets a single constant path that every reply reuses.
#define SERVICE_PATH "/org/freedesktop/secrets"
#define COLLECTION_PATH SERVICE_PATH "/collection/login"
#define ITEM_PATH COLLECTION_PATH "/1"
#define SESSION_PATH SERVICE_PATH "/session/1"
#define PROMPT_PATH SERVICE_PATH "/prompt/1"
// The bytes GetSecrets hands back as the stored key, sent without the terminating NUL and
// unencrypted, since only the plain algorithm is accepted.
#define SECRET "saved-in-fake"

// Introspection for the five interfaces that main registers; their order here is the index that
// objects[].iface picks, so reordering them changes which object gets which interface.
static const char introspection[] =
    "<node>"
    " <interface name='org.freedesktop.Secret.Service'>"
    "  <method name='OpenSession'>"
    "   <arg direction='in' type='s'/><arg direction='in' type='v'/>"
    "   <arg direction='out' type='v'/><arg direction='out' type='o'/>"
    "  </method>"
    "  <method name='SearchItems'>"
    "   <arg direction='in' type='a{ss}'/>"
    "   <arg direction='out' type='ao'/><arg direction='out' type='ao'/>"
    "  </method>"
    "  <method name='Unlock'>"
    "   <arg direction='in' type='ao'/>"
    "   <arg direction='out' type='ao'/><arg direction='out' type='o'/>"
    "  </method>"
    "  <method name='GetSecrets'>"
    "   <arg direction='in' type='ao'/><arg direction='in' type='o'/>"
    "   <arg direction='out' type='a{o(oayays)}'/>"
    "  </method>"
    "  <method name='ReadAlias'>"
    "   <arg direction='in' type='s'/><arg direction='out' type='o'/>"
    "  </method>"
    "  <property name='Collections' type='ao' access='read'/>"
    " </interface>"
    " <interface name='org.stridemark.FakeSecretService'>"
    "  <method name='Prompted'><arg direction='out' type='u'/></method>"
    "  <method name='Searched'><arg direction='out' type='u'/></method>"
    "  <method name='Sessions'><arg direction='out' type='u'/></method>"
    " </interface>"
    " <interface name='org.freedesktop.Secret.Item'>"
    "  <method name='Delete'><arg direction='out' type='o'/></method>"
    "  <property name='Locked' type='b' access='read'/>"
    "  <property name='Attributes' type='a{ss}' access='read'/>"
    "  <property name='Label' type='s' access='read'/>"
    "  <property name='Created' type='t' access='read'/>"
    "  <property name='Modified' type='t' access='read'/>"
    " </interface>"
    " <interface name='org.freedesktop.Secret.Prompt'>"
    "  <method name='Prompt'><arg direction='in' type='s'/></method>"
    "  <method name='Dismiss'/>"
    "  <signal name='Completed'><arg type='b'/><arg type='v'/></signal>"
    " </interface>"
    " <interface name='org.freedesktop.Secret.Collection'>"
    "  <property name='Items' type='ao' access='read'/>"
    "  <property name='Locked' type='b' access='read'/>"
    "  <property name='Label' type='s' access='read'/>"
    "  <property name='Created' type='t' access='read'/>"
    "  <property name='Modified' type='t' access='read'/>"
    " </interface>"
    "</node>";

// State shared by the handlers and main; the three counters are what Prompted, Searched and
// Sessions report, and the two flags come from the command-line option.
static GDBusConnection* bus;
static GMainLoop* loop;
static guint prompted;
static guint searched;
static guint sessions;
static gboolean hiding;
static gboolean refuseFirstSession;
// Replaced by childEnded before the loop quits, and the loop only quits there, so main returns the
// command's own status.
static int childStatus = 1;

// Emits Completed on the prompt path with dismissed set to TRUE and an empty object-path list as
// result, as a prompt the user closed reports; both the timer and an explicit Dismiss end up here.
static void completeDismissed(void) {
  const gchar* none[] = {NULL};
  g_dbus_connection_emit_signal(bus, NULL, PROMPT_PATH, "org.freedesktop.Secret.Prompt",
                                "Completed",
                                g_variant_new("(bv)", TRUE, g_variant_new_objv(none, -1)), NULL);
}

// Timer callback for Prompt; returning G_SOURCE_REMOVE makes each scheduled dismissal fire once.
static gboolean dismissLater(gpointer unused) {
  (void)unused;
  completeDismissed();
  return G_SOURCE_REMOVE;
}

// The single item as an 'ao' value, used by SearchItems and by the Items property when not hiding.
static GVariant* itemPaths(void) {
  const gchar* paths[] = {ITEM_PATH, NULL};
  return g_variant_new_objv(paths, -1);
}

// One handler for every method on every registered object, told apart by method name alone, so a
// name gets the same answer whatever path or interface it was called on.
static void serviceCall(GDBusConnection* c, const gchar* sender, const gchar* path,
                        const gchar* iface, const gchar* method, GVariant* args,
                        GDBusMethodInvocation* call, gpointer unused) {
  (void)c, (void)sender, (void)path, (void)iface, (void)unused;
  if (strcmp(method, "OpenSession") == 0) {
    // The post-increment counts every OpenSession, refused or not: with --refuse-first-session
    // only the very first call fails and Sessions reads 1 after it; later calls go on to the
    // algorithm check.
    if (sessions++ == 0 && refuseFirstSession) {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.InvalidArgs",
                                                 "Client public key size is invalid");
      return;
    }
    const gchar* algorithm = NULL;
    // "&s" borrows the algorithm string from args, and the NULL skips the variant input, which
    // plain sessions do not use.
    g_variant_get(args, "(&sv)", &algorithm, NULL);
    if (strcmp(algorithm, "plain") != 0) {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.NotSupported",
                                                 "plain only");
      return;
    }
    // Plain needs no key exchange, so the output is an empty string variant together with the
    // fixed session path.
    g_dbus_method_invocation_return_value(
        call, g_variant_new("(vo)", g_variant_new_string(""), SESSION_PATH));
  } else if (strcmp(method, "SearchItems") == 0) {
    // Counted before the hiding check, so Searched also counts searches that never get a reply.
    searched++;
    // No reply is sent, so the caller's SearchItems stays unanswered until its own timeout.
    if (hiding) return;  // waits for an unlock window no one answers
    const gchar* none[] = {NULL};
    g_dbus_method_invocation_return_value(
        call, g_variant_new("(@ao@ao)", itemPaths(), g_variant_new_objv(none, -1)));
  } else if (strcmp(method, "Unlock") == 0 && hiding) {
    // While hiding nothing unlocks at once: an empty unlocked list plus a prompt path tells the
    // client to run the prompt, whose Completed later reports it dismissed.
    const gchar* none[] = {NULL};
    g_dbus_method_invocation_return_value(call,
                                          g_variant_new("(@ao@o)", g_variant_new_objv(none, -1),
                                                        g_variant_new_object_path(PROMPT_PATH)));
  } else if (strcmp(method, "Unlock") == 0) {
    // Without hiding every requested object counts as already unlocked and is echoed back; "/" as
    // the prompt means no prompt is needed.
    GVariant* objects = g_variant_get_child_value(args, 0);
    g_dbus_method_invocation_return_value(
        call, g_variant_new("(@ao@o)", objects, g_variant_new_object_path("/")));
    // Drops the reference taken by g_variant_get_child_value; the reply keeps its own.
    g_variant_unref(objects);
  } else if (strcmp(method, "GetSecrets") == 0) {
    // Whatever items were asked for, the answer is ITEM_PATH in this session, with empty
    // parameters (plain has no IV), SECRET's bytes and the text/plain content type.
    GVariantBuilder secrets;
    g_variant_builder_init(&secrets, G_VARIANT_TYPE("a{o(oayays)}"));
    g_variant_builder_add(&secrets, "{o(o@ay@ays)}", ITEM_PATH, SESSION_PATH,
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, SECRET, strlen(SECRET), 1),
                          "text/plain");
    g_dbus_method_invocation_return_value(call, g_variant_new("(a{o(oayays)})", &secrets));
  } else if (strcmp(method, "ReadAlias") == 0) {
    // Every alias name, "default" included, resolves to the one collection.
    g_dbus_method_invocation_return_value(call, g_variant_new("(o)", COLLECTION_PATH));
  } else if (strcmp(method, "Prompted") == 0) {
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", prompted));
  } else if (strcmp(method, "Searched") == 0) {
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", searched));
  } else if (strcmp(method, "Sessions") == 0) {
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", sessions));
  } else if (strcmp(method, "Delete") == 0) {
    // Delete never removes anything; it only returns the prompt path, so the item stays in place
    // whether or not the prompt is run.
    g_dbus_method_invocation_return_value(call, g_variant_new("(o)", PROMPT_PATH));
  } else if (strcmp(method, "Prompt") == 0) {
    // Each Prompt call counts once for Prompted; the method replies at once and Completed follows
    // three seconds later, so a client has to wait for the signal, not just the reply.
    prompted++;
    g_timeout_add_seconds(3, dismissLater, NULL);
    g_dbus_method_invocation_return_value(call, NULL);
  } else if (strcmp(method, "Dismiss") == 0) {
    // The reply is sent first and the signal after it on the same connection, so the caller sees
    // Dismiss return before Completed arrives.
    g_dbus_method_invocation_return_value(call, NULL);
    completeDismissed();
  } else {
    // Any name not handled above is answered with UnknownMethod, carrying the method name as its
    // message.
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod",
                                               method);
  }
}

// One getter for the properties of every object, chosen by name; the object path matters only for
// Locked.
static GVariant* serviceProperty(GDBusConnection* c, const gchar* sender, const gchar* path,
                                 const gchar* iface, const gchar* name, GError** error,
                                 gpointer unused) {
  (void)c, (void)sender, (void)iface, (void)error, (void)unused;
  if (strcmp(name, "Collections") == 0) {
    const gchar* paths[] = {COLLECTION_PATH, NULL};
    return g_variant_new_objv(paths, -1);
  }
  if (strcmp(name, "Locked") == 0) {
    // Only the collection ever reads as locked, and only with --hiding; the item always reads
    // unlocked.
    return g_variant_new_boolean(hiding && strcmp(path, COLLECTION_PATH) == 0);
  }
  if (strcmp(name, "Items") == 0) {
    // A hiding collection lists no items, so its key can only be found after an unlock, which
    // never succeeds here.
    if (hiding) {
      const gchar* none[] = {NULL};
      return g_variant_new_objv(none, -1);
    }
    return itemPaths();
  }
  if (strcmp(name, "Attributes") == 0) {
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    // The attributes a client would search by; SearchItems ignores the query it receives and
    // returns the item whatever was asked.
    g_variant_builder_add(&attributes, "{ss}", "service", "Stridemark Desktop");
    g_variant_builder_add(&attributes, "{ss}", "username", "personal-api-key");
    return g_variant_builder_end(&attributes);
  }
  if (strcmp(name, "Label") == 0) return g_variant_new_string("fake");
  // Created and Modified are the names that reach this point, and both read as zero.
  return g_variant_new_uint64(0);  // Created, Modified
}

// Records the command's status the way a shell reports it, 128 plus the signal number when the
// command was killed (SIGKILL, 9, gives 137), then quits the loop so main returns that status.
static void childEnded(GPid pid, gint status, gpointer unused) {
  (void)unused;
  childStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  g_spawn_close_pid(pid);
  g_main_loop_quit(loop);
}

int main(int argc, char** argv) {
  // Only one option is read, and only in the first position, so --hiding and
  // --refuse-first-session cannot be combined.
  if (argc > 1 && strcmp(argv[1], "--hiding") == 0) {
    hiding = TRUE;
    // After the shift argv[1] is the command to run, which the argc check and the spawn both rely
    // on.
    argv++, argc--;
  } else if (argc > 1 && strcmp(argv[1], "--refuse-first-session") == 0) {
    refuseFirstSession = TRUE;
    argv++, argc--;
  }
  if (argc < 2) {
    fprintf(stderr,
            "usage: fake_secret_service [--hiding | --refuse-first-session] COMMAND [ARG...]\n");
    return 2;
  }
  GError* error = NULL;
  // Under dbus-run-session this is the private bus that the command will see as well.
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (!bus) {
    fprintf(stderr, "fake_secret_service: no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, &error);
  if (!node) {
    fprintf(stderr, "fake_secret_service: %s\n", error->message);
    return 1;
  }
  // One vtable serves every object; with no set_property handler, every property is read-only.
  static const GDBusInterfaceVTable vtable = {serviceCall, serviceProperty, NULL, {0}};
  const struct {
    const char* path;
    int iface;
  } objects[] = {
      {SERVICE_PATH, 0}, {SERVICE_PATH, 1}, {ITEM_PATH, 2}, {PROMPT_PATH, 3}, {COLLECTION_PATH, 4}};
  // The objects are registered before the name is claimed, so they already exist when a client
  // first reaches the service by name.
  for (size_t i = 0; i < G_N_ELEMENTS(objects); i++) {
    if (!g_dbus_connection_register_object(bus, objects[i].path, node->interfaces[objects[i].iface],
                                           &vtable, NULL, NULL, &error)) {
      fprintf(stderr, "fake_secret_service: %s\n", error->message);
      return 1;
    }
  }
  // With the do-not-queue flag RequestName fails at once if another process owns the name instead
  // of waiting in line; a reply of 1 means this connection became the primary owner.
  GVariant* owner = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, NULL, &error);
  guint32 answer = 0;
  // If the call itself failed, owner is NULL and answer stays 0, which is reported the same way as
  // a name already taken.
  if (owner) g_variant_get(owner, "(u)", &answer);
  if (answer != 1) {
    fprintf(stderr, "fake_secret_service: org.freedesktop.secrets is taken\n");
    return 1;
  }
  // Set in this process's environment before the spawn so that the command inherits it.
  g_setenv("STRIDEMARK_TEST_FAKE_SECRET_SERVICE",
           hiding               ? "hiding"
           : refuseFirstSession ? "refusing"
                                : "1",
           TRUE);
  GPid pid;
  // DO_NOT_REAP_CHILD keeps the pid valid for g_child_watch_add, which reaps it instead;
  // SEARCH_PATH lets the command be named without a path.
  if (!g_spawn_async(NULL, argv + 1, NULL, G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD, NULL,
                     NULL, &pid, &error)) {
    fprintf(stderr, "fake_secret_service: %s\n", error->message);
    return 1;
  }
  // The loop serves bus calls and the dismiss timers until childEnded quits it, so the service
  // runs exactly as long as the command does.
  loop = g_main_loop_new(NULL, FALSE);
  g_child_watch_add(pid, childEnded, NULL);
  g_main_loop_run(loop);
  return childStatus;
}
