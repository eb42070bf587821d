#pragma once

// The desktop's file manager for engine tests: the recorder that the end-to-end tests run
// (tests/e2e/dbus_recorder.py, with --file-manager), started on the test's session bus, where it
// owns org.freedesktop.FileManager1 and writes down every file it is asked to show.

#include <gio/gio.h>

#include <string>
#include <vector>

namespace pelmora::testing {

class FileManagerRecorder {
 public:
  // One call, as the file manager received it.
  struct Call {
    std::string method;
    std::vector<std::string> uris;
    std::string startup_id;
  };

  // Starts the recorder and returns once it owns the name; throws when it cannot.
  FileManagerRecorder();
  ~FileManagerRecorder();
  FileManagerRecorder(const FileManagerRecorder&) = delete;
  FileManagerRecorder& operator=(const FileManagerRecorder&) = delete;

  // Every call so far, oldest first. They arrive while the event loop runs: wait for them.
  std::vector<Call> calls() const;

 private:
  std::string log_;
  GSubprocess* process_ = nullptr;
};

}  // namespace pelmora::testing
