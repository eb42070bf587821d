#include "gtk_sandbox.hpp"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/base/config.hpp"
#include "gobject_ptr.hpp"
#include "gtk_environment.hpp"

namespace pelmora::gtk {
namespace {

// Where the engine runs them from: the paths are compiled into it.
constexpr const char* BUBBLEWRAP = "/usr/bin/bwrap";
constexpr const char* BUS_PROXY = "/usr/bin/xdg-dbus-proxy";

// A system-call filter that lets everything through, in a file as bubblewrap reads one: whether
// bubblewrap may install a filter at all is what is asked, not what the engine's filter blocks.
// Returns the descriptor, or -1 with errno set.
int allow_everything_filter() {
  const int fd = memfd_create("pelmora-sandbox-probe", MFD_CLOEXEC);
  if (fd < 0) return -1;
  const sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  if (write(fd, &allow, sizeof allow) != static_cast<ssize_t>(sizeof allow) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

SandboxProbe probe_sandbox() {
  for (const auto& [tool, path] : {std::pair{SandboxTool::bubblewrap, BUBBLEWRAP},
                                   std::pair{SandboxTool::bus_proxy, BUS_PROXY}}) {
    if (access(path, X_OK) != 0) {
      return {SandboxProbe::Outcome::missing, tool, path, g_strerror(errno)};
    }
  }
  const auto refused = [](std::string detail) {
    return SandboxProbe{SandboxProbe::Outcome::refused, SandboxTool::bubblewrap, BUBBLEWRAP,
                        std::move(detail)};
  };
  const int filter = allow_everything_filter();
  if (filter < 0) return refused(g_strerror(errno));

  auto launcher = GObjectPtr<GSubprocessLauncher>::adopt(
      g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                              G_SUBPROCESS_FLAGS_STDERR_PIPE)));
  g_subprocess_launcher_take_fd(launcher.get(), filter, filter);
  const std::string filter_fd = std::to_string(filter);
  // What the engine asks of bubblewrap for a page process and for its bus proxy: new PID, UTS,
  // network and IPC namespaces, a mount namespace holding a fresh /dev, /proc and /tmp and the
  // system's libraries read-only, and a system-call filter. It asks for no user namespace:
  // bubblewrap makes one by itself for a user other than root, and root keeps its own.
  const std::vector<const char*> argv = {BUBBLEWRAP,
                                         "--unshare-pid",
                                         "--unshare-uts",
                                         "--unshare-net",
                                         "--unshare-ipc",
                                         "--ro-bind",
                                         "/etc",
                                         "/etc",
                                         "--dev",
                                         "/dev",
                                         "--proc",
                                         "/proc",
                                         "--tmpfs",
                                         "/tmp",
                                         "--ro-bind-try",
                                         "/lib",
                                         "/lib",
                                         "--ro-bind-try",
                                         "/usr/lib",
                                         "/usr/lib",
                                         "--ro-bind-try",
                                         "/lib64",
                                         "/lib64",
                                         "--ro-bind-try",
                                         "/usr/lib64",
                                         "/usr/lib64",
                                         "--ro-bind",
                                         BUS_PROXY,
                                         BUS_PROXY,
                                         "--seccomp",
                                         filter_fd.c_str(),
                                         "--",
                                         BUS_PROXY,
                                         "--version",
                                         nullptr};
  GError* error = nullptr;
  auto process = GObjectPtr<GSubprocess>::adopt(
      g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &error));
  if (!process) {
    SandboxProbe missing{SandboxProbe::Outcome::missing, SandboxTool::bubblewrap, BUBBLEWRAP,
                         error->message};
    g_error_free(error);
    return missing;
  }
  GBytes* said = nullptr;
  if (!g_subprocess_communicate(process.get(), nullptr, nullptr, nullptr, &said, &error)) {
    auto failed = refused(error->message);
    g_error_free(error);
    return failed;
  }
  std::string detail;
  if (said) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(said, &size));
    detail.assign(data ? data : "", size);
    g_bytes_unref(said);
  }
  if (g_subprocess_get_successful(process.get())) return {};
  return refused(std::move(detail));
}

void confine_web_processes(WebKitWebContext* context) {
  const auto choice = choose_sandbox(environment_variable(SANDBOX_OFF_VARIABLE), probe_sandbox);
  // As bytes: the notice is UTF-8 whatever the locale, as the other messages on standard error.
  if (choice.notice) std::fprintf(stderr, "%s\n", choice.notice->c_str());
  if (choice.confine) webkit_web_context_set_sandbox_enabled(context, TRUE);
}

void keep_media_registry_in_own_cache() {
  if (g_getenv("GST_REGISTRY") || g_getenv("GST_REGISTRY_1_0")) return;
  const std::string folder = std::string(g_get_user_cache_dir()) + "/" +
                             std::string(app_config().bundle_identifier) + "/gstreamer-1.0";
  // Where the folder cannot be made, the engine makes nothing writable for the registry, and
  // GStreamer rebuilds it in memory each time: slower media, nothing lost.
  (void)g_mkdir_with_parents(folder.c_str(), 0700);
  // Programs the application starts inherit it, and GStreamer rebuilds a registry that does
  // not match its plugins: sharing it costs them a rescan at most.
  g_setenv("GST_REGISTRY", (folder + "/registry.bin").c_str(), TRUE);
}

}  // namespace pelmora::gtk
