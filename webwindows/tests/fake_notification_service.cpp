// A stand-in for the desktop's notification service, for the permissions
// tests: on the session bus at argv[1] it owns org.freedesktop.Notifications
// and answers Notify, appending "<summary>|<body>" for each call, one a
// line, to the file argv[2], whose first line "ready" says the name is
// owned. It runs until it is ended by a signal.
//
// A program of its own rather than a thread of the test: GDBus's worker
// thread lives in GLib, which ThreadSanitizer cannot see into.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

constexpr char kInterface[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/>"
    "<arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/>"
    "</method></interface></node>";

// Where the calls are written (main thread only).
FILE* record = nullptr;

void onCall(GDBusConnection*, const char*, const char*, const char*,
            const char* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, void*) {
  if (std::string(method) != "Notify") {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    return;
  }
  const char* summary = nullptr;
  const char* body = nullptr;
  g_variant_get_child(parameters, 3, "&s", &summary);
  g_variant_get_child(parameters, 4, "&s", &body);
  std::fprintf(record, "%s|%s\n", summary, body);
  std::fflush(record);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <bus address> <record file>\n", argv[0]);
    return 2;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      argv[1],
      static_cast<GDBusConnectionFlags>(
          G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable table{&onCall, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                    node->interfaces[0], &table, nullptr,
                                    nullptr, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!owned) {
    std::fprintf(stderr, "name not owned: %s\n", error->message);
    return 1;
  }
  g_variant_unref(owned);
  record = std::fopen(argv[2], "a");
  if (!record) return 1;
  std::fprintf(record, "ready\n");
  std::fflush(record);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}
