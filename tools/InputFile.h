#pragma once

// The FILE argument, opened once. It is checked on its descriptor, and the
// reader, the extraction and every other read of the report use that
// descriptor: a file renamed over FILE during the run changes nothing that
// is read.

#include <string>

namespace quilm {
namespace tool {

class InputFile {
 public:
  // The FILE that names standard input.
  static constexpr const char* STANDARD_INPUT = "-";

  // Throws UsageError for a FILE that is missing, a directory, or not a
  // regular file or block device; Exceptions::IOError when it exists but
  // cannot be opened (no permission, no descriptor left). Standard input
  // ("-") is read in place when it is a file or a block device; a pipe is
  // first copied to an anonymous temporary file, which no name reaches and
  // which goes with its descriptor whatever happens.
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  int descriptor() const { return descriptor_; }

 private:
  void openStandardInput();
  void copyStandardInput();

  int descriptor_ = -1;
};

}  // namespace tool
}  // namespace quilm
