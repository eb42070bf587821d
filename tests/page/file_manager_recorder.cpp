/*
 * Runs a Python recorder as a child process and reads back what it was asked to show. The two
 * sides share just a log file: the child's standard output goes into it, one JSON record a line,
 * and calls() parses it anew each time. The constructor returns only after the session bus reports
 * the name as owned, so a test may send calls right away.
 */
#include "file_manager_recorder.hpp"

#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace pelmora::testing {
namespace {

// A failed bus call gives a null reply and counts as not owned, so the caller simply tries again.
bool name_owned(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.FileManager1"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned != FALSE;
}

}  // namespace

FileManagerRecorder::FileManagerRecorder()
    : log_(std::string(g_get_user_data_dir()) + "/gestor-de-archivos.jsonl") {
  std::ofstream(log_, std::ios::trunc);
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
  g_subprocess_launcher_set_stdout_file_path(launcher, log_.c_str());
  GError* error = nullptr;
  process_ = g_subprocess_launcher_spawn(
      launcher, &error, "/usr/bin/python3", PELMORA_URL_RECORDER_DIR "/dbus_recorder.py",
      "--no-notifications", "--no-badges", "--file-manager", nullptr);
  g_object_unref(launcher);
  if (!process_) {
    const std::string message = error ? error->message : "?";
    if (error) g_error_free(error);
    throw std::runtime_error("no se inició el gestor de archivos de prueba: " + message);
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  bool owned = false;
  // Up to 200 tries with 50 ms between them, so about 10 seconds for the child to start; without a
  // bus the loop is skipped and the throw below follows.
  for (int tries = 0; bus && tries < 200 && !owned; ++tries) {
    owned = name_owned(bus);
    if (!owned) g_usleep(50000);
  }
  if (bus) g_object_unref(bus);
  if (!owned) throw std::runtime_error("el gestor de archivos de prueba no ocupó su nombre");
}

FileManagerRecorder::~FileManagerRecorder() {
  g_subprocess_send_signal(process_, SIGTERM);
  // Waiting for the exit means the bus name is free before another recorder looks for it.
  g_subprocess_wait(process_, nullptr, nullptr);
  g_object_unref(process_);
}

std::vector<FileManagerRecorder::Call> FileManagerRecorder::calls() const {
  std::vector<Call> found;
  std::ifstream log(log_);
  for (std::string line; std::getline(log, line);) {
    const auto record = nlohmann::json::parse(line, nullptr, false);
    // A line still being written does not parse, yields a non-object and is skipped; a later call
    // reads it whole.
    if (!record.is_object() || record.value("kind", "") != "file-manager") continue;
    found.push_back({record.at("method").get<std::string>(),
                     record.at("uris").get<std::vector<std::string>>(),
                     record.at("startup_id").get<std::string>()});
  }
  return found;
}

}  // namespace pelmora::testing
