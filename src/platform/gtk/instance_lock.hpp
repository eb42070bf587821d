#pragma once

#include <gio/gio.h>

#include <filesystem>

#include "core/app/single_instance.hpp"

namespace pelmora::gtk {

// An exclusive advisory lock on a file, held while this object lives (the process's end
// releases it too, however it ends). Never inherited by the engine's helper processes.
class InstanceLockFile {
 public:
  InstanceLockFile() = default;
  ~InstanceLockFile();
  InstanceLockFile(const InstanceLockFile&) = delete;
  InstanceLockFile& operator=(const InstanceLockFile&) = delete;

  InstanceLock acquire(const std::filesystem::path& file);

 private:
  int fd_ = -1;
};

// For a registered application: a launch that hands over to the instance on the bus runs on to
// do so; any other takes the lock beside the engine's data, held by `lock` from then on, and
// the core decides.
InstanceDecision claim_instance(GApplication* app, InstanceLockFile& lock);

}  // namespace pelmora::gtk
