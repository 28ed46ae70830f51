#pragma once

// The lines a report writes to stderr, whatever the output's form:
// "quilm-mp4: FILE: warning: TEXT [CODE]" as each warning arises, and a failure
// with its hint (or the usage line for a bad argument). Control characters
// of names and texts are escaped here as on stdout: a name cannot drive the
// terminal.

#include <cstdio>
#include <string>

#include "Options.h"
#include "Report.h"
#include "Text.h"

namespace quilm {
namespace tool {

class Diagnostics {
 public:
  Diagnostics(std::FILE* err, const std::string& file) : err_(err), file_(printable(file)) {}

  void warning(const Warning& warning) const {
    std::fprintf(err_, "quilm-mp4: %s: warning: %s [%s]\n", file_.c_str(), printable(warning.text).c_str(),
                 warning.code);
  }

  void failure(const Failure& failure) const {
    switch (failure.kind) {
      case Failure::Kind::BadPath:  // the text names the file
        std::fprintf(err_, "quilm-mp4: %s\n%s\n", printable(failure.text).c_str(), USAGE);
        return;
      case Failure::Kind::Usage:
        std::fprintf(err_, "quilm-mp4: %s: %s\n%s\n", file_.c_str(), printable(failure.text).c_str(), USAGE);
        return;
      case Failure::Kind::Tool:
        std::fprintf(err_, "quilm-mp4: %s: %s\n", file_.c_str(), printable(failure.text).c_str());
        return;
      case Failure::Kind::Reader: {
        // A reference's failure is told under the reference's name.
        const std::string who = failure.reference ? "the reference " + printable(*failure.reference) : file_;
        std::fprintf(err_, "quilm-mp4: %s: %s%s (%d): %s [%s:%d]\n", who.c_str(),
                     failure.emptyFile ? "empty file: " : "", failure.className.c_str(), failure.code,
                     printable(failure.text).c_str(), failure.source.c_str(), failure.line);
        if (failure.hint) std::fprintf(err_, "quilm-mp4: %s: hint: %s\n", who.c_str(), failure.hint->c_str());
        return;
      }
    }
  }

 private:
  std::FILE* err_;
  std::string file_;
};

}  // namespace tool
}  // namespace quilm
