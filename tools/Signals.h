#pragma once

// While an extraction or a picture writes its temporary file, a signal
// that ends the process (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ) first
// removes that file: PATH stays as it was. The process then ends by the same signal, so
// its status is the usual one (128 + N in a shell), after one line on
// stderr.

#include <string>

namespace quilm {
namespace tool {

class RemovalOnSignal {
 public:
  // Installs the handlers (a signal the process ignores stays ignored)
  // when no other guard has. Up to MAX_GUARDS may exist at a time: an
  // extraction and a picture.
  RemovalOnSignal();
  // Restores the handlers that were there before, when it is the last.
  ~RemovalOnSignal();
  static constexpr int MAX_GUARDS = 2;
  RemovalOnSignal(const RemovalOnSignal&) = delete;
  RemovalOnSignal& operator=(const RemovalOnSignal&) = delete;

  // From now on a signal removes `path` (set before the file is created,
  // so that no moment is left in which it exists unguarded).
  void arm(const std::string& path);
  // Once the file is renamed into place or removed.
  void disarm();

 private:
  int slot_;
};

}  // namespace tool
}  // namespace quilm
