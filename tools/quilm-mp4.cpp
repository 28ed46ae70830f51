// quilm-mp4: shows what the reader sees in movie files, and extracts the
// chunks of a track.

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Details.h"
#include "Extraction.h"
#include "Json.h"
#include "Output.h"
#include "Quilm/SDK/DataIO/FileDataSource.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"
#include "Quilm/SDK/Platform/Platform.h"
#include "Text.h"

namespace {

using namespace quilm::tool;
namespace Exceptions = Quilm::SDK::Exceptions;

const char* const USAGE =
    "usage: quilm-mp4 [--require-ftyp] [--bounds FIRST COUNT | --frames FIRST COUNT] [--blocks] [--json] [--strict] "
    "[-j N] [--extract TRACK --out PATH] [FILE...]";

const char* const HELP =
    "Shows the tracks, timing and chunks of MP4 or QuickTime movies as the reader sees them.\n"
    "Without FILE, reads the sample movie that ships with the tool.\n"
    "\n"
    "  --require-ftyp        refuse a file that does not start with an 'ftyp' box\n"
    "  --bounds FIRST COUNT  deliver only the chunks around frames FIRST .. FIRST+COUNT; a COUNT\n"
    "                        whose end lies before FIRST (-1, or any negative COUNT) delivers to\n"
    "                        the end of the file, as the reader defines\n"
    "  --frames FIRST COUNT  deliver only what plays with frames FIRST .. FIRST+COUNT-1: those\n"
    "                        video frames and the samples of every other track that overlap\n"
    "                        them in time, on any interleave (COUNT -1: to the end)\n"
    "  --blocks              list every delivered chunk: index, track, samples, offset, size\n"
    "  --json                print one JSON document per file, one per line, instead of text\n"
    "  --strict              exit with status 1 when there is a warning (a file cut short,\n"
    "                        fragments not mapped, an edit list, no video for a frame option)\n"
    "  -j N                  read up to N files at once (default: the number of CPUs when\n"
    "                        more than one FILE is given)\n"
    "  --extract TRACK       write the bytes of every delivered chunk of TRACK, in order,\n"
    "  --out PATH            to PATH (never the input file itself, nor anything but a\n"
    "                        regular file); PATH is replaced only once every chunk is whole;\n"
    "                        one FILE only\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 success, 1 a file could not be read (or a warning with --strict),\n"
    "2 bad arguments; with several files, the worst of them.\n";

constexpr std::uint64_t ALL_ONES = UINT64_MAX;
constexpr std::uint32_t HANDLER_VIDEO = 0x76696465;  // 'vide'
// Seconds between the movie epoch (1904-01-01) and the Unix epoch.
constexpr std::int64_t MOVIE_TO_UNIX_EPOCH = 2082844800;

struct Options {
  bool requireFileType = false;
  bool blocks = false;
  bool json = false;
  bool strict = false;
  std::optional<std::pair<std::uint64_t, std::int64_t>> bounds;
  std::optional<std::pair<std::uint64_t, std::int64_t>> frames;
  std::optional<std::uint32_t> extractTrack;
  std::string outPath;
  std::vector<std::string> files;
  std::optional<unsigned> jobs;
  bool sample = false;
};

struct UsageError {
  std::string message;
};

bool parseUnsigned(const char* text, std::uint64_t max, std::uint64_t& value) {
  if (text == nullptr || *text == '\0' || *text == '-' || *text == '+' || *text == ' ') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed > max) return false;
  value = parsed;
  return true;
}

bool parseSigned(const char* text, std::int64_t& value) {
  if (text == nullptr || *text == '\0' || *text == ' ' || *text == '+') return false;
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = parsed;
  return true;
}

Options parseArguments(int argc, char** argv) {
  Options options;
  bool onlyFiles = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&](const char* what) -> const char* {
      if (i + 1 >= argc) throw UsageError{arg + " needs " + what};
      return argv[++i];
    };
    if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-") {
      options.files.push_back(arg);
    } else if (arg == "--") {
      onlyFiles = true;
    } else if (arg == "--require-ftyp") {
      options.requireFileType = true;
    } else if (arg == "--blocks") {
      options.blocks = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--strict") {
      options.strict = true;
    } else if (arg == "-j" || arg == "--jobs") {
      std::uint64_t jobs = 0;
      const char* text = next("N");
      if (!parseUnsigned(text, 4096, jobs) || jobs == 0) {
        throw UsageError{std::string("-j needs a number of files from 1 to 4096, not '") + text + "'"};
      }
      options.jobs = static_cast<unsigned>(jobs);
    } else if (arg == "--bounds" || arg == "--frames") {
      std::uint64_t first = 0;
      std::int64_t count = 0;
      const char* firstText = next("FIRST and COUNT");
      const char* countText = next("COUNT");
      if (!parseUnsigned(firstText, UINT64_MAX, first)) {
        throw UsageError{std::string("FIRST must be a frame number from 0 to 18446744073709551615, not '") + firstText +
                         "'"};
      }
      if (!parseSigned(countText, count)) {
        throw UsageError{std::string("COUNT must be a whole number of frames (-1: to the end), not '") + countText +
                         "'"};
      }
      (arg == "--bounds" ? options.bounds : options.frames) = std::make_pair(first, count);
    } else if (arg == "--extract") {
      std::uint64_t track = 0;
      const char* text = next("TRACK");
      if (!parseUnsigned(text, UINT32_MAX, track)) {
        throw UsageError{std::string("TRACK must be a track ID from 0 to 4294967295, not '") + text + "'"};
      }
      options.extractTrack = static_cast<std::uint32_t>(track);
    } else if (arg == "--out") {
      options.outPath = next("PATH");
      if (options.outPath.empty()) throw UsageError{"--out needs a PATH"};
    } else {
      throw UsageError{"unknown option '" + arg + "'"};
    }
  }
  if (options.extractTrack && options.outPath.empty()) throw UsageError{"--extract needs --out PATH"};
  if (options.bounds && options.frames) throw UsageError{"--bounds and --frames cannot be combined"};
  if (!options.extractTrack && !options.outPath.empty()) throw UsageError{"--out needs --extract TRACK"};
  if (options.extractTrack && options.files.size() > 1) throw UsageError{"--extract reads one FILE only"};
  return options;
}

std::string directoryOfExecutable() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return ".";
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The sample sits beside the tool in a build tree and under share/ once installed.
std::string findSampleMovie() {
  const std::string here = directoryOfExecutable();
  for (const std::string& candidate : {here + "/sample.mov", here + "/../share/quilm-mp4/sample.mov"}) {
    struct stat status {};
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      char* resolved = ::realpath(candidate.c_str(), nullptr);
      std::string path = resolved != nullptr ? resolved : candidate;
      std::free(resolved);
      return path;
    }
  }
  throw UsageError{"no FILE given and the sample movie is not installed beside the tool"};
}

// A path below the working directory is shown relative to it.
std::string shownPath(const std::string& path) {
  std::vector<char> buffer(4096);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return path;
  const std::string prefix = std::string(buffer.data()) + "/";
  return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

std::string className(const Exceptions::BaseException& e) {
  if (dynamic_cast<const Exceptions::Assertion*>(&e) != nullptr) return "Assertion";
  if (dynamic_cast<const Exceptions::InvalidFormat*>(&e) != nullptr) return "InvalidFormat";
  if (dynamic_cast<const Exceptions::NotEnoughData*>(&e) != nullptr) return "NotEnoughData";
  if (dynamic_cast<const Exceptions::NotImplemented*>(&e) != nullptr) return "NotImplemented";
  if (dynamic_cast<const Exceptions::IOError*>(&e) != nullptr) return "IOError";
  return "BaseException";
}

// What a reader error means in a user's words, where its cause is known.
std::optional<std::string> hintFor(const Exceptions::BaseException& e) {
  const std::string text = e.what();
  const auto says = [&](const char* part) { return text.find(part) != std::string::npos; };
  if (says("mandatory 'moov' box")) {
    return "this is not a movie file, or a recording cut before its index ('moov') was written";
  }
  if (says("Expected Audio")) {
    return "--bounds needs audio stored before each video frame; use --frames, which works on any interleave";
  }
  if (says("Expected 'ftyp' box")) {
    return "the file does not start with 'ftyp'; without --require-ftyp a movie may start with 'moov'";
  }
  if (says("Compact sample size box")) return "the file lists compact sample sizes ('stz2'), which are not read";
  if (dynamic_cast<const Exceptions::NotEnoughData*>(&e) != nullptr) {
    return "the file is cut short: it ends inside its structure (an incomplete copy, or a recording still being "
           "written)";
  }
  return std::nullopt;
}

std::string selectionText(MP4Reader::SelectionResult result) {
  switch (result) {
    case MP4Reader::SelectionResult::Selected:
      return "selected";
    case MP4Reader::SelectionResult::NoVideo:
      return "no video frames";
    case MP4Reader::SelectionResult::FirstFrameOutOfRange:
      return "the first frame is past the end";
    case MP4Reader::SelectionResult::EmptyRange:
      return "an empty range";
  }
  return "unknown";
}

std::string dateText(const Quilm::SDK::Types::Timestamp& t, char separator) {
  return format("%04u-%02u-%02u%c%02u:%02u:%02u", t.year, t.month, t.day, separator, t.hour, t.minute, t.second);
}

// The local time zone's offset from UTC at the movie's creation time, as
// "+HH:MM"; unset when the time has no place in the calendar.
std::optional<std::string> utcOffsetAt(std::uint64_t movieSeconds) {
  if (movieSeconds > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  const std::int64_t unixSeconds = static_cast<std::int64_t>(movieSeconds) - MOVIE_TO_UNIX_EPOCH;
  const auto asTime = static_cast<time_t>(unixSeconds);
  struct tm broken {};
  if (static_cast<std::int64_t>(asTime) != unixSeconds || localtime_r(&asTime, &broken) == nullptr) return std::nullopt;
  const long offset = broken.tm_gmtoff;
  const long magnitude = offset < 0 ? -offset : offset;
  return format("%c%02ld:%02ld", offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
}

// What the top-level boxes say of fragments the reader does not map: a
// 'moof' before 'moov', or any 'moof' when 'moov' holds no 'mvex'. Reads
// box headers only, and stops at the first such fragment.
std::optional<std::string> unmappedFragments(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  const std::uint64_t fileSize = ::fstat(fd, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  struct Header {
    std::uint64_t size = 0;
    std::uint32_t type = 0;
  };
  const auto header = [&](std::uint64_t at, std::uint64_t end, Header& out) {
    unsigned char bytes[16];
    if (at + 8 > end || ::pread(fd, bytes, sizeof bytes, static_cast<off_t>(at)) < 8) return false;
    const auto word = [&](int i) {
      return std::uint32_t(bytes[i]) << 24 | std::uint32_t(bytes[i + 1]) << 16 | std::uint32_t(bytes[i + 2]) << 8 |
             std::uint32_t(bytes[i + 3]);
    };
    out.type = word(4);
    out.size = word(0);
    if (out.size == 1) out.size = std::uint64_t(word(8)) << 32 | word(12);
    if (out.size == 0) out.size = end - at;
    return out.size >= 8 && out.size <= end - at;
  };
  constexpr std::uint32_t MOOV = 0x6d6f6f76, MOOF = 0x6d6f6f66, MVEX = 0x6d766578;
  constexpr int MOST_BOXES = 1 << 20;  // the walk of a file of countless tiny boxes ends here
  std::optional<std::string> found;
  bool sawMovie = false;
  bool movieHasExtends = false;
  Header box;
  std::uint64_t at = 0;
  for (int n = 0; n < MOST_BOXES && !found && header(at, fileSize, box); ++n, at += box.size) {
    if (box.type == MOOV && !sawMovie) {
      sawMovie = true;
      Header child;
      for (std::uint64_t c = at + 8; header(c, at + box.size, child); c += child.size) {
        if (child.type == MVEX) movieHasExtends = true;
      }
      if (movieHasExtends) break;  // the reader maps every fragment after it
    } else if (box.type == MOOF) {
      if (!sawMovie) {
        found = "the file has movie fragments ('moof') before its 'moov', which the reader does not map";
      } else if (!movieHasExtends) {
        found = "the file has movie fragments ('moof') but its 'moov' holds no 'mvex': they are not mapped";
      }
    }
  }
  ::close(fd);
  return found;
}

struct TrackTotals {
  std::uint64_t chunks = 0;
  std::uint64_t samples = 0;
  std::uint64_t bytes = 0;
};

// The chunks that end past the end of the file, which a copy cut short has.
struct PastEnd {
  std::uint64_t count = 0;
  std::uint32_t firstTrack = 0;
  std::uint64_t firstOffset = 0;
};

// One file read and reported, as text or as one JSON document, to `out`;
// warnings and errors go to `err` as "quilm-mp4: FILE: ..." lines.
class FileReport {
 public:
  FileReport(const Options& options, std::string file, std::FILE* out, std::FILE* err)
      : options_(options), file_(std::move(file)), out_(out), err_(err) {}

  int run() {
    try {
      checkPath();
    } catch (const UsageError& e) {
      std::fprintf(err_, "quilm-mp4: %s\n%s\n", e.message.c_str(), USAGE);
      if (options_.json) {
        std::string doc = "{" + fileFields() + "\"error\": {\"class\": \"Usage\", \"code\": 2, \"text\": ";
        appendJsonString(doc, e.message);
        out_ << doc << "}}\n";
      }
      return 2;
    }
    try {
      return read();
    } catch (const ToolError& e) {
      return failed(e.message, e.status == 2 ? "Usage" : "Tool", e.status, std::nullopt, nullptr);
    } catch (const Exceptions::BaseException& e) {
      const std::string name = className(e);
      std::fprintf(err_, "quilm-mp4: %s: %s (%d): %s [%s:%d]\n", file_.c_str(), name.c_str(), e.errorCode(), e.what(),
                   e.file(), e.line());
      const auto hint = hintFor(e);
      if (hint) std::fprintf(err_, "quilm-mp4: %s: hint: %s\n", file_.c_str(), hint->c_str());
      return failed(e.what(), name, 1, hint, &e);
    } catch (const std::exception& e) {
      return failed(e.what(), "Tool", 1, std::nullopt, nullptr);
    }
  }

  bool outputFailed() { return !out_.flush(); }

 private:
  void checkPath() const {
    struct stat status {};
    if (::stat(file_.c_str(), &status) != 0) throw UsageError{file_ + ": " + std::strerror(errno)};
    if (S_ISDIR(status.st_mode)) throw UsageError{file_ + ": is a directory"};
    // A FIFO or a device has no size to seek within (and a FIFO without a
    // writer would block the open): refused before it is opened.
    if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) throw UsageError{file_ + ": not a regular file"};
  }

  // "file" (and "fileBytes" when the name is not UTF-8) as JSON members.
  std::string fileFields() const {
    std::string fields = "\"file\": ";
    appendJsonString(fields, file_);
    if (!isValidUtf8(file_)) fields += ", \"fileBytes\": \"" + hexBytes(file_) + "\"";
    return fields + ", ";
  }

  // A failure: on stderr (a tool error here; reader errors are printed by
  // the caller), and with --json as the document's "error", which ends a
  // document already begun or makes one of its own.
  int failed(const std::string& text, const std::string& name, int status, const std::optional<std::string>& hint,
             const Exceptions::BaseException* e) {
    if (e == nullptr) {
      std::fprintf(err_, "quilm-mp4: %s: %s\n", file_.c_str(), text.c_str());
      if (status == 2) std::fprintf(err_, "%s\n", USAGE);
    }
    if (!options_.json) return status;
    std::string error = "\"error\": {\"class\": " + jsonString(name) +
                        format(", \"code\": %d, \"text\": ", e ? e->errorCode() : status);
    appendJsonString(error, text);
    if (e != nullptr) error += ", \"source\": " + jsonString(e->file()) + format(", \"line\": %d", e->line());
    if (hint) error += ", \"hint\": " + jsonString(*hint);
    error += "}";
    if (documentBegun_) {
      if (inBlocks_) out_ << "]";
      out_ << ", " << error << ", \"warnings\": " << warningsJson() << "}\n";
    } else {
      out_ << "{" << fileFields() << error << "}\n";
    }
    return status;
  }

  void warn(const std::string& text) {
    std::fprintf(err_, "quilm-mp4: %s: warning: %s\n", file_.c_str(), text.c_str());
    warnings_.push_back(text);
  }

  std::string warningsJson() const {
    std::string out = "[";
    for (std::size_t i = 0; i < warnings_.size(); ++i) {
      if (i != 0) out += ", ";
      appendJsonString(out, warnings_[i]);
    }
    return out + "]";
  }

  int read();
  void warnBeforeDelivery(const MP4Reader& reader, const MP4Reader::TrackMap& tracks);
  void readStartTimecodes(MP4Reader& reader);
  void printHeader(const MP4Reader& reader, const MP4Reader::TrackMap& tracks);
  void printFooter(const MP4Reader::TrackMap& tracks);
  void deliver(MP4Reader& reader);

  const Options& options_;
  std::string file_;
  Output out_;
  std::FILE* err_;
  std::vector<std::string> warnings_;
  bool documentBegun_ = false;
  bool inBlocks_ = false;

  MP4Reader::TrackDetailsMap details_;
  std::map<std::uint32_t, std::optional<MP4Reader::Timecode>> starts_;
  std::map<std::uint32_t, std::string> startErrors_;
  std::optional<std::uint64_t> boundsResult_;
  std::optional<MP4Reader::FrameSelection> selection_;
  std::optional<Extraction> extraction_;
  std::map<std::uint32_t, TrackTotals> totals_;
  std::uint64_t fileSize_ = 0;
  PastEnd pastEnd_;
};

int FileReport::read() {
  Quilm::SDK::DataIO::FileDataSource source(file_);
  fileSize_ = source.bytesAvailable();
  MP4Reader reader(source, options_.requireFileType);
  const MP4Reader::TrackMap tracks = reader.initialize();
  if (options_.extractTrack && tracks.count(*options_.extractTrack) == 0) {
    throw ToolError{format("--extract: the file has no track %" PRIu32, *options_.extractTrack), 2};
  }
  details_ = reader.trackDetails();
  readStartTimecodes(reader);
  warnBeforeDelivery(reader, tracks);
  if (options_.bounds) boundsResult_ = reader.setBounds(options_.bounds->first, options_.bounds->second);
  if (options_.frames) selection_ = reader.selectFrames(options_.frames->first, options_.frames->second);
  if (options_.extractTrack) extraction_.emplace(file_, options_.outPath);

  printHeader(reader, tracks);
  deliver(reader);
  if (extraction_) extraction_->finish();
  if (pastEnd_.count != 0) {
    warn(format("%" PRIu64 " chunk%s run%s past the end of the file, the first (track %" PRIu32 ") at offset %" PRIu64
                ": the file looks truncated",
                pastEnd_.count, pastEnd_.count == 1 ? "" : "s", pastEnd_.count == 1 ? "s" : "", pastEnd_.firstTrack,
                pastEnd_.firstOffset));
  }
  printFooter(tracks);
  if (!out_.flush()) return 1;
  return options_.strict && !warnings_.empty() ? 1 : 0;
}

// Start timecodes are read before delivery: the only media bytes read.
void FileReport::readStartTimecodes(MP4Reader& reader) {
  for (const auto& entry : details_) {
    if (!entry.second.timecode) continue;
    try {
      starts_[entry.first] = reader.startTimecode(entry.first);
    } catch (const Exceptions::BaseException& e) {
      startErrors_[entry.first] = e.what();
    }
  }
}

void FileReport::warnBeforeDelivery(const MP4Reader& reader, const MP4Reader::TrackMap& tracks) {
  const MP4Reader::Truncation cut = reader.truncation();
  if (cut.missingBytes != 0) {
    const bool movieBox = cut.boxType == 0x6d6f6f76;  // 'moov'; otherwise a 'moof'
    warn(format("the file ends %" PRIu64 " bytes before the end of its '%s': %s", cut.missingBytes,
                codeText(cut.boxType).c_str(), movieBox ? "tracks may be missing" : "fragments may be missing"));
  }
  if (const auto fragments = unmappedFragments(file_)) warn(*fragments);
  for (const auto& entry : details_) {
    const MP4Reader::TrackDetails& details = entry.second;
    if (details.editList && details.editList->changesTimeline) {
      warn(format("track %" PRIu32 " has an edit list that changes its timeline (", entry.first) +
           editListText(*details.editList, details, details.movieTimeScale.value_or(0)) +
           "); its chunks are delivered as stored");
    }
  }
  for (const auto& entry : startErrors_) {
    warn(format("the start timecode of track %" PRIu32 " cannot be read: ", entry.first) + entry.second);
  }
  const bool hasVideo = std::any_of(tracks.begin(), tracks.end(),
                                    [](const auto& entry) { return entry.second.handlerType == HANDLER_VIDEO; });
  if (!hasVideo && options_.bounds) warn("--bounds: the file has no video track, so no frames can be bounded");
  if (!hasVideo && options_.frames) warn("--frames: the file has no video track, so no frames can be selected");
}

void FileReport::printHeader(const MP4Reader& reader, const MP4Reader::TrackMap& tracks) {
  const auto rate = reader.editRate();
  const std::uint64_t duration = reader.duration();
  const auto created = reader.originalCreationDate();
  const std::uint64_t creationTime = reader.creationTime();
  const std::optional<std::string> offset = creationTime == 0 ? std::nullopt : utcOffsetAt(creationTime);
  const std::string packageName = Quilm::SDK::Platform::wstringToUtf8(reader.packageName());

  if (options_.json) {
    std::string doc = "{" + fileFields() + "\"tracks\": [";
    bool first = true;
    for (const auto& entry : tracks) {
      const MP4Reader::TrackInfo& t = entry.second;
      doc += first ? "" : ", ";
      first = false;
      doc +=
          format("{\"trackId\": %" PRIu32
                 ", \"handlerType\": %s, \"codingName\": %s, \"channelCount\": %u, "
                 "\"bitsPerSample\": %u, \"sampleRate\": %" PRIu32 ", \"soundDescriptionVersion\": %u, \"details\": ",
                 t.trackId, jsonString(codeText(t.handlerType)).c_str(), jsonString(codeText(t.codingName)).c_str(),
                 t.channelCount, t.bitsPerSample, t.sampleRate, t.soundDescriptionVersion);
      const auto found = details_.find(t.trackId);
      const auto start = starts_.find(t.trackId);
      doc += found == details_.end()
                 ? std::string("null")
                 : detailsJson(found->second, start == starts_.end() ? std::nullopt : start->second);
      doc += "}";
    }
    doc += format("], \"editRate\": {\"num\": %d, \"den\": %d}, \"duration\": ", rate.num, rate.den);
    doc += duration == ALL_ONES ? std::string("null") : std::to_string(duration);
    doc += ", \"creationDate\": " + jsonString(dateText(created, 'T'));
    doc += ", \"creationDateOffset\": " + (offset ? jsonString(*offset) : std::string("null"));
    doc += std::string(", \"creationTimeSet\": ") + (creationTime != 0 ? "true" : "false");
    doc += ", \"packageName\": " + jsonString(packageName);
    if (options_.bounds) {
      doc += format(", \"bounds\": {\"firstFrame\": %" PRIu64 ", \"count\": %" PRId64 ", \"result\": ",
                    options_.bounds->first, options_.bounds->second);
      doc += (*boundsResult_ == ALL_ONES ? std::string("null") : std::to_string(*boundsResult_)) + "}";
    }
    if (selection_) {
      doc +=
          format(", \"selection\": {\"firstFrame\": %" PRIu64 ", \"count\": %" PRIu64 ", \"result\": %s, \"tracks\": [",
                 selection_->firstFrame, selection_->frameCount, jsonString(selectionText(selection_->result)).c_str());
      for (std::size_t i = 0; i < selection_->tracks.size(); ++i) {
        const auto& t = selection_->tracks[i];
        doc += format("%s{\"trackId\": %" PRIu32 ", \"skipSamples\": %" PRIu64 ", \"sampleCount\": %" PRIu64 "}",
                      i == 0 ? "" : ", ", t.trackId, t.skipSamples, t.sampleCount);
      }
      doc += "]}";
    }
    out_ << doc << ", \"editBlocks\": [";
    documentBegun_ = true;
    inBlocks_ = true;
    return;
  }
  std::string text;
  if (options_.sample) text += "Sample movie (no FILE given): " + file_ + "\n";
  text += "File:          " + printable(file_) + "\n";
  if (rate.num == 0) {
    text += "Edit rate:     0/1 (no video timing)\n";
  } else {
    text += format("Edit rate:     %d/%d (%.3f frames per second)\n", rate.num, rate.den,
                   static_cast<double>(rate.num) / rate.den);
  }
  text += duration == ALL_ONES ? std::string("Duration:      unknown (no video track)\n")
                               : format("Duration:      %" PRIu64 " frames\n", duration);
  if (creationTime == 0) {
    text += "Created:       not set\n";
  } else {
    text += "Created:       " + dateText(created, ' ') + (offset ? " " + *offset : std::string()) + "\n";
  }
  text += "Package name:  " + printable(packageName) + "\n";
  if (options_.bounds) {
    text += format("Bounds:        first frame %" PRIu64 ", count %" PRId64 ": ", options_.bounds->first,
                   options_.bounds->second);
    text += *boundsResult_ == ALL_ONES ? std::string("no range could be selected, delivering every chunk\n")
                                       : format("the first frame is frame %" PRIu64 " of its chunk\n", *boundsResult_);
  }
  if (selection_) {
    text += format("Frames:        first frame %" PRIu64 ", count %" PRId64 ": ", options_.frames->first,
                   options_.frames->second);
    if (selection_->result != MP4Reader::SelectionResult::Selected) {
      text += selectionText(selection_->result) + ", delivering nothing\n";
    } else {
      text += format("frames %" PRIu64 " to %" PRIu64 "\n", selection_->firstFrame,
                     selection_->firstFrame + selection_->frameCount - 1);
      for (const auto& t : selection_->tracks) {
        text += format("               track %" PRIu32 ": %" PRIu64 " samples, after skipping %" PRIu64
                       " of the first chunk\n",
                       t.trackId, t.sampleCount, t.skipSamples);
      }
    }
  }
  if (options_.blocks) text += "\nBlock    Track    Samples          Offset        Size\n";
  out_ << text;
}

// Every delivered block is counted, checked against the file's end,
// printed and extracted as it comes; none is kept.
void FileReport::deliver(MP4Reader& reader) {
  // With --frames, a PCM track is extracted trimmed to its selected samples.
  std::uint64_t skipLeft = 0;
  std::uint64_t samplesLeft = 0;
  bool trim = false;
  const auto extracted = options_.extractTrack ? details_.find(*options_.extractTrack) : details_.end();
  if (selection_ && extracted != details_.end() && extracted->second.pcm) {
    trim = true;
    for (const auto& t : selection_->tracks) {
      if (t.trackId == *options_.extractTrack) skipLeft = t.skipSamples, samplesLeft = t.sampleCount;
    }
  }
  std::uint32_t lastTrack = 0;
  TrackTotals* last = nullptr;
  // The map comes from nextChunk, which walks the chunks nextEditBlock
  // walks without making a value over each.
  MP4Reader::Chunk chunk;
  for (std::uint64_t index = 0; reader.nextChunk(chunk); ++index) {
    const std::uint64_t offset = chunk.offset;
    const std::uint64_t length = chunk.size;
    if (last == nullptr || chunk.trackId != lastTrack) last = &totals_[chunk.trackId], lastTrack = chunk.trackId;
    ++last->chunks;
    last->samples += chunk.sampleCount;
    last->bytes += length;
    if (length > fileSize_ || offset > fileSize_ - length) {
      if (pastEnd_.count++ == 0) pastEnd_.firstTrack = chunk.trackId, pastEnd_.firstOffset = offset;
    }
    if (options_.json) {
      static constexpr char FIRST[] = "{\"trackId\": ";
      static constexpr char NEXT[] = ", {\"trackId\": ";
      static constexpr char SAMPLES[] = ", \"sampleCount\": ";
      static constexpr char OFFSET[] = ", \"offset\": ";
      static constexpr char SIZE[] = ", \"size\": ";
      if (index == 0) {
        out_.literal(FIRST);
      } else {
        out_.literal(NEXT);
      }
      out_.number(chunk.trackId).literal(SAMPLES).number(chunk.sampleCount);
      out_.literal(OFFSET).number(offset).literal(SIZE).number(length).literal("}");
    } else if (options_.blocks) {
      std::string number = std::to_string(index);
      number.resize(std::max<std::size_t>(number.size(), 7), ' ');
      out_ << number;
      out_.padded(chunk.trackId, 7).padded(chunk.sampleCount, 11).padded(offset, 16).padded(length, 12) << '\n';
    }
    if (extraction_ && chunk.trackId == *options_.extractTrack) {
      const std::uint64_t samples = chunk.sampleCount;
      if (!trim || samples == 0 || length % samples != 0) {
        extraction_->write(chunk.trackId, offset, length, 0, length);
      } else {
        // PCM samples are all alike: the selected ones lie at a fixed stride.
        const std::uint64_t stride = length / samples;
        const std::uint64_t begin = std::min(skipLeft, samples);
        const std::uint64_t take = std::min(samplesLeft, samples - begin);
        extraction_->write(chunk.trackId, offset, length, begin * stride, take * stride);
        skipLeft = 0;
        samplesLeft -= take;
      }
    }
  }
  if (options_.json) out_ << "]";
  inBlocks_ = false;
}

void FileReport::printFooter(const MP4Reader::TrackMap& tracks) {
  if (options_.json) {
    if (extraction_) {
      out_ << format(", \"extract\": {\"trackId\": %" PRIu32 ", \"path\": ", *options_.extractTrack)
           << jsonString(options_.outPath)
           << format(", \"chunks\": %" PRIu64 ", \"bytes\": %" PRIu64 "}", extraction_->chunks(),
                     extraction_->written());
    }
    out_ << ", \"warnings\": " << warningsJson() << "}\n";
    return;
  }
  std::string text = "\nTrack  Handler  Coding  Ver  Channels  Bits     Rate    Chunks    Samples          Bytes\n";
  TrackTotals all;
  for (const auto& entry : tracks) {
    const MP4Reader::TrackInfo& t = entry.second;
    const auto found = totals_.find(entry.first);
    const TrackTotals sums = found != totals_.end() ? found->second : TrackTotals();
    const bool audio = t.channelCount != 0 || t.bitsPerSample != 0 || t.sampleRate != 0;
    text += format("%5" PRIu32 "  %-7s  %-6s  %3s  %8s  %4s  %7s  %8" PRIu64 "  %9" PRIu64 "  %13" PRIu64 "\n",
                   t.trackId, codeText(t.handlerType).c_str(), codeText(t.codingName).c_str(),
                   audio ? std::to_string(t.soundDescriptionVersion).c_str() : "-",
                   audio ? std::to_string(t.channelCount).c_str() : "-",
                   audio ? std::to_string(t.bitsPerSample).c_str() : "-",
                   audio ? std::to_string(t.sampleRate).c_str() : "-", sums.chunks, sums.samples, sums.bytes);
  }
  // Chunks of tracks filed under another ID (a repeated track ID) still
  // count. Samples of different tracks are different units (video frames,
  // audio frames): the total sums chunks and bytes only.
  for (const auto& entry : totals_) all.chunks += entry.second.chunks, all.bytes += entry.second.bytes;
  text += format("Total%57" PRIu64 "  %9s  %13" PRIu64 "\n", all.chunks, "", all.bytes);
  text += "\n";
  for (const auto& entry : tracks) {
    const auto found = details_.find(entry.first);
    if (found == details_.end()) continue;
    const auto start = starts_.find(entry.first);
    const auto error = startErrors_.find(entry.first);
    text += detailsText(entry.second, found->second, start == starts_.end() ? std::nullopt : start->second,
                        error == startErrors_.end() ? std::string() : error->second);
  }
  if (extraction_) {
    text += format("\nExtracted %" PRIu64 " bytes of track %" PRIu32 " to %s\n", extraction_->written(),
                   *options_.extractTrack, options_.outPath.c_str());
  }
  out_ << text;
}

int worse(int a, int b) { return std::max(a, b); }

// A progress line, for more than a few files when someone watches stderr.
bool showsProgress(std::size_t files) { return ::isatty(STDERR_FILENO) != 0 && files > 4; }

// Reads the files in order, one at a time, straight to stdout.
int readInTurn(const Options& options) {
  const std::size_t count = options.files.size();
  const bool progress = showsProgress(count);
  int status = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0 && !options.json) std::fputs("\n", stdout);
    FileReport report(options, options.files[i], stdout, stderr);
    status = worse(status, report.run());
    if (report.outputFailed()) status = worse(status, 1);
    if (progress) std::fprintf(stderr, "\rquilm-mp4: %zu of %zu files done", i + 1, count);
  }
  if (progress) std::fprintf(stderr, "\r\033[K");
  return status;
}

// Reads up to `jobs` files at once, each on one thread with its own reader;
// each report goes to a temporary file and is copied to stdout in the order
// the files were given, as soon as those before it are done.
int readAtOnce(const Options& options, unsigned jobs) {
  const std::size_t count = options.files.size();
  struct Slot {
    std::FILE* out = nullptr;
    int status = 0;
    bool done = false;
  };
  std::vector<Slot> slots(count);
  std::mutex mutex;
  std::condition_variable doneChanged;
  std::condition_variable printedChanged;
  std::atomic<std::size_t> next{0};
  // Reports wait in open temporary files: the workers run at most `ahead`
  // files beyond the last one printed, so a slow first file cannot make
  // them open one descriptor per file.
  const std::size_t ahead = std::max<std::size_t>(64, std::size_t{4} * jobs);
  std::size_t printed = 0;
  const auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        printedChanged.wait(lock, [&] { return i < printed + ahead; });
      }
      std::FILE* out = std::tmpfile();
      int status = 1;
      if (out == nullptr) {
        std::fprintf(stderr, "quilm-mp4: %s: cannot make a temporary file: %s\n", options.files[i].c_str(),
                     std::strerror(errno));
      } else {
        FileReport report(options, options.files[i], out, stderr);
        status = report.run();
        if (report.outputFailed()) status = worse(status, 1);
      }
      const std::lock_guard<std::mutex> lock(mutex);
      slots[i].out = out;
      slots[i].status = status;
      slots[i].done = true;
      doneChanged.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < std::min<std::size_t>(jobs, count); ++t) threads.emplace_back(work);

  const bool progress = showsProgress(count);
  int status = 0;
  std::vector<char> buffer(1 << 16);
  for (std::size_t i = 0; i < count; ++i) {
    Slot slot;
    {
      std::unique_lock<std::mutex> lock(mutex);
      doneChanged.wait(lock, [&] { return slots[i].done; });
      slot = slots[i];
    }
    status = worse(status, slot.status);
    if (slot.out != nullptr) {
      if (i != 0 && !options.json) std::fputs("\n", stdout);
      std::rewind(slot.out);
      for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), slot.out)) > 0;) {
        if (std::fwrite(buffer.data(), 1, n, stdout) != n) status = worse(status, 1);
      }
      std::fclose(slot.out);
    }
    {
      const std::lock_guard<std::mutex> lock(mutex);
      printed = i + 1;
    }
    printedChanged.notify_all();
    if (progress) std::fprintf(stderr, "\rquilm-mp4: %zu of %zu files done", i + 1, count);
  }
  if (progress) std::fprintf(stderr, "\r\033[K");
  for (std::thread& thread : threads) thread.join();
  if (std::fflush(stdout) != 0) status = worse(status, 1);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("%s\n\n%s", USAGE, HELP);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("quilm-mp4 %s\n", QUILM_VERSION);
      return 0;
    }
    if (std::strcmp(argv[i], "--json") == 0) json = true;
  }
  Options options;
  try {
    options = parseArguments(argc, argv);
    if (options.files.empty()) {
      options.files.push_back(shownPath(findSampleMovie()));
      options.sample = true;
      if (options.json)
        std::fprintf(stderr, "quilm-mp4: no FILE given, reading the sample movie %s\n", options.files[0].c_str());
    }
  } catch (const UsageError& e) {
    std::fprintf(stderr, "quilm-mp4: %s\n%s\n", e.message.c_str(), USAGE);
    if (json) {
      std::printf("{\"error\": {\"class\": \"Usage\", \"code\": 2, \"text\": %s}}\n", jsonString(e.message).c_str());
    }
    return 2;
  }
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  const unsigned jobs = options.jobs ? *options.jobs : options.files.size() > 1 ? cpus : 1;
  return jobs > 1 && options.files.size() > 1 ? readAtOnce(options, jobs) : readInTurn(options);
}
