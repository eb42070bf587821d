#pragma once

// The desktop's default handler of addresses for engine tests: the recorder that the end-to-end
// tests install (tests/e2e/url_recorder.py), installed into this process's XDG folders, so that
// whatever the shell hands to the system lands in its log instead of a browser or mail program.

#include <string>
#include <vector>

namespace pelmora::testing {

class UrlRecorder {
 public:
  // Makes the recorder the default handler (again, if need be) and empties its log.
  UrlRecorder();

  // Every address handed over since the log was last emptied, in the order they arrived. The
  // hand-over runs on the event loop and in a process of its own: wait for them.
  std::vector<std::string> uris() const;
  void clear() const;

 private:
  std::string log_;
};

}  // namespace pelmora::testing
