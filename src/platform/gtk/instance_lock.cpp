#include "instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/base/config.hpp"

namespace pelmora::gtk {

InstanceLockFile::~InstanceLockFile() {
  if (fd_ >= 0) (void)::close(fd_);  // releases the lock; nothing else to do at the end
}

InstanceLock InstanceLockFile::acquire(const std::filesystem::path& file) {
  if (fd_ >= 0) return InstanceLock::acquired;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return InstanceLock::unavailable;
  // Close-on-exec: a helper process of the engine that outlived the application would otherwise
  // keep the next launch out.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return InstanceLock::unavailable;
  int locked = -1;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const bool held = errno == EWOULDBLOCK;
    (void)::close(fd);
    return held ? InstanceLock::held_elsewhere : InstanceLock::unavailable;
  }
  fd_ = fd;
  return InstanceLock::acquired;
}

InstanceDecision claim_instance(GApplication* app, InstanceLockFile& lock) {
  if (g_application_get_is_remote(app)) return {};
  const std::filesystem::path folder =
      std::filesystem::path(g_get_user_data_dir()) / app_config().bundle_identifier;
  return decide_instance(lock.acquire(folder / INSTANCE_LOCK_FILE),
                         g_application_get_dbus_connection(app) != nullptr);
}

}  // namespace pelmora::gtk
