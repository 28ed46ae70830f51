#pragma once

// A file written beside PATH and moved into place only once it is whole:
// the safe output of --extract and --picture.

#include <sys/types.h>
#include <cstddef>

#include <cstdint>
#include <string>

#include "Signals.h"

namespace quilm {
namespace tool {

// A failure of the tool's own, after the reader succeeded.
struct ToolError {
  std::string message;
  int status;
};

// PATH must be a regular file if it exists: a device, FIFO, directory or
// symlink there is never replaced, nor is the input file. The new file has
// a name nobody can guess and is created exclusively, never through a link
// planted in its place; it keeps the permissions of the file it replaces.
// Until finish() it is removed when the object goes or a signal ends the
// process. Refusals name the option that gave PATH ("--out PATH ...").
class ReplacingFile {
 public:
  // `input` is the open input file, which stays the caller's.
  ReplacingFile(int input, const std::string& path, const std::string& option);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Throws the refusal the constructor would for PATH, without making a
  // file; else gives the permissions the new file is to have.
  static mode_t check(int input, const std::string& path, const std::string& option);

  // Writes all `length` bytes.
  void write(const void* data, std::size_t length);
  // Closes the file, which stays beside PATH (and is removed as before)
  // until publish().
  void close();
  // Moves the closed file over PATH.
  void publish();
  // Closes the file and moves it over PATH.
  void finish() {
    close();
    publish();
  }

 private:
  void createTemporary();
  [[noreturn]] void failWith(int error);

  std::string path_;
  std::string temporary_;
  RemovalOnSignal removal_;
  int file_ = -1;
  bool closed_ = false;  // closed whole, and not yet moved over PATH
};

}  // namespace tool
}  // namespace quilm
