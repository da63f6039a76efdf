/*
 * Holds the display-awake assertion as an open file descriptor that logind hands back over D-Bus,
 * and sends suspend and power-off as plain method calls on the same manager object. Each request
 * takes its own reference to the system bus and blocks the calling thread until the reply, an
 * error or the timeout. A second implementation touches no bus: it logs every call and answers
 * from two refusal switches. Callers reach one or the other through a replaceable process-wide
 * pointer.
 */
#include "power.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

namespace power {
namespace {

constexpr const char *kLogindName = "org.freedesktop.login1";
constexpr const char *kLogindPath = "/org/freedesktop/login1";
constexpr const char *kLogindManager = "org.freedesktop.login1.Manager";
constexpr int kCallTimeoutMs = 5000;

// Gives the caller a reference to unref, or null when the bus cannot be reached; the error text is
// dropped, since callers only test for null.
GDBusConnection *SystemBus() {
  GError *error = nullptr;
  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (error) g_error_free(error);
  return bus;
}

}  // namespace

// Locks still held end with the service, because each lasts only as long as its descriptor is
// open.
LogindPowerService::~LogindPowerService() {
  for (auto &[id, fd] : locks_) ::close(fd);
}

uint32_t LogindPowerService::CreateAssertion(const std::string & /*type*/, int level, const std::string &name) {
  if (level <= 0) return 0;
  GDBusConnection *bus = SystemBus();
  if (!bus) return 0;
  GUnixFDList *fds = nullptr;
  GError *error = nullptr;
  GVariant *reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, kLogindName, kLogindPath, kLogindManager, "Inhibit",
      g_variant_new("(ssss)", "idle", "Lumetta+", name.c_str(), "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &error);
  g_object_unref(bus);
  if (error) g_error_free(error);
  int fd = -1;
  if (reply && fds) {
    gint32 index = -1;
    // The reply carries an index into the descriptor list, not a descriptor.
    g_variant_get(reply, "(h)", &index);
    // GLib returns a duplicate here, so it stays open after the list is freed below and is ours to
    // close.
    fd = g_unix_fd_list_get(fds, index, nullptr);
  }
  if (reply) g_variant_unref(reply);
  if (fds) g_object_unref(fds);
  // Still -1 after a failed call, a missing list or a failed duplication, so one test covers them
  // all and no id is used up.
  if (fd < 0) return 0;
  uint32_t id = next_id_++;
  locks_[id] = fd;
  return id;
}

bool LogindPowerService::ReleaseAssertion(uint32_t id) {
  auto found = locks_.find(id);
  if (found == locks_.end()) return false;
  ::close(found->second);  // closing the descriptor ends the inhibitor lock
  // The entry must go with the descriptor: the system may reuse the number, and a later close of
  // it would hit some other file.
  locks_.erase(found);
  return true;
}

bool LogindPowerService::Call(const char *method) {
  GDBusConnection *bus = SystemBus();
  if (!bus) return false;
  GError *error = nullptr;
  // Not interactive: no authentication prompt; a refusal comes back as an error.
  GVariant *reply = g_dbus_connection_call_sync(bus, kLogindName, kLogindPath, kLogindManager, method,
                                                g_variant_new("(b)", FALSE), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                kCallTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (error) g_error_free(error);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

bool LogindPowerService::Sleep() { return Call("Suspend"); }
bool LogindPowerService::Shutdown() { return Call("PowerOff"); }

// The call is logged before the refusal is looked at, so refused attempts show up in `calls` too,
// but they take no id and add nothing to `held`.
uint32_t RecordingPowerService::CreateAssertion(const std::string &type, int level, const std::string &name) {
  calls.push_back("create " + type + " " + std::to_string(level) + " " + name);
  if (refuse_assertions) return 0;
  uint32_t id = next_id_++;
  held[id] = name;
  return id;
}

bool RecordingPowerService::ReleaseAssertion(uint32_t id) {
  calls.push_back("release " + std::to_string(id));
  return held.erase(id) == 1;
}

bool RecordingPowerService::Sleep() {
  calls.push_back("sleep");
  return !refuse_requests;
}

bool RecordingPowerService::Shutdown() {
  calls.push_back("shutdown");
  return !refuse_requests;
}

namespace {
// Not owned; null selects the logind service.
PowerService *g_service = nullptr;
}

PowerService *DefaultPowerService() {
  // Built on the first call and the same object from then on, even while another service is set.
  static LogindPowerService logind;
  return g_service ? g_service : &logind;
}

void SetDefaultPowerService(PowerService *service) { g_service = service; }

}  // namespace power
