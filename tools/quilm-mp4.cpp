// quilm-mp4: shows what the reader sees in a movie file, and extracts the
// chunks of a track.

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Quilm/SDK/DataIO/FileDataSource.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"
#include "Quilm/SDK/Platform/Platform.h"

namespace {

using Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader;
namespace Exceptions = Quilm::SDK::Exceptions;

const char* const USAGE =
    "usage: quilm-mp4 [--require-ftyp] [--bounds FIRST COUNT | --frames FIRST COUNT] [--blocks] [--json] [--strict] "
    "[--extract TRACK --out PATH] [FILE]";

const char* const HELP =
    "Shows the tracks, timing and chunks of an MP4 or QuickTime movie as the reader sees them.\n"
    "Without FILE, reads the sample movie that ships with the tool.\n"
    "\n"
    "  --require-ftyp        refuse a file that does not start with an 'ftyp' box\n"
    "  --bounds FIRST COUNT  deliver only the chunks around frames FIRST .. FIRST+COUNT\n"
    "                        (COUNT -1: to the end of the file)\n"
    "  --frames FIRST COUNT  deliver only what plays with frames FIRST .. FIRST+COUNT-1: those\n"
    "                        video frames and the samples of every other track that overlap\n"
    "                        them in time, on any interleave (COUNT -1: to the end)\n"
    "  --blocks              list every delivered chunk: index, track, samples, offset, size\n"
    "  --json                print one JSON document instead of text\n"
    "  --strict              exit with status 1 when there is a warning (a file cut short)\n"
    "  --extract TRACK       write the bytes of every delivered chunk of TRACK, in order,\n"
    "  --out PATH            to PATH (never the input file itself, nor anything but a\n"
    "                        regular file); PATH is replaced only once every chunk is whole\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 success, 1 the file could not be read, 2 bad arguments.\n";

struct Options {
  bool requireFileType = false;
  bool blocks = false;
  bool json = false;
  bool strict = false;
  std::optional<std::pair<std::uint64_t, std::int64_t>> bounds;
  std::optional<std::pair<std::uint64_t, std::int64_t>> frames;
  std::optional<std::uint32_t> extractTrack;
  std::string outPath;
  std::string file;
  bool sample = false;
};

struct UsageError {
  std::string message;
};

struct ToolError {  // a failure of the tool's own, after the reader succeeded
  std::string message;
  int status;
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
  bool fileGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&](const char* what) -> const char* {
      if (i + 1 >= argc) throw UsageError{arg + " needs " + what};
      return argv[++i];
    };
    if (arg == "--require-ftyp") {
      options.requireFileType = true;
    } else if (arg == "--blocks") {
      options.blocks = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--strict") {
      options.strict = true;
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
    } else if (arg == "--") {
      if (i + 1 < argc) {
        if (fileGiven || i + 2 < argc) throw UsageError{"only one FILE may be given"};
        options.file = argv[++i];
        fileGiven = true;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw UsageError{"unknown option '" + arg + "'"};
    } else {
      if (fileGiven) throw UsageError{"only one FILE may be given"};
      options.file = arg;
      fileGiven = true;
    }
  }
  if (options.extractTrack && options.outPath.empty()) throw UsageError{"--extract needs --out PATH"};
  if (options.bounds && options.frames) throw UsageError{"--bounds and --frames cannot be combined"};
  if (!options.extractTrack && !options.outPath.empty()) throw UsageError{"--out needs --extract TRACK"};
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

std::string codeText(std::uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((code >> shift) & 0xFF);
    if (c < 0x20 || c > 0x7E) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08" PRIx32, code);
      return hex;
    }
    text += c;
  }
  return text;
}

void appendJsonString(std::string& out, const std::string& utf8) {
  out += '"';
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Control characters of file-supplied text are shown as escapes, so a
// name can never move the terminal's cursor or clear its screen.
std::string printable(const std::string& utf8) {
  std::string out;
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string jsonString(const std::string& utf8) {
  std::string out;
  appendJsonString(out, utf8);
  return out;
}

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  // One pass into a small buffer; a second, with a copy of the arguments,
  // only for the rare text that does not fit.
  va_list args;
  va_list again;
  va_start(args, pattern);
  va_copy(again, args);
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, pattern, args);
  va_end(args);
  std::string out;
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
    out.assign(small, static_cast<std::size_t>(n));
  } else if (n >= 0) {
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(&out[0], out.size(), pattern, again);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  return out;
}

std::string className(const Exceptions::BaseException& e) {
  if (dynamic_cast<const Exceptions::Assertion*>(&e) != nullptr) return "Assertion";
  if (dynamic_cast<const Exceptions::InvalidFormat*>(&e) != nullptr) return "InvalidFormat";
  if (dynamic_cast<const Exceptions::NotEnoughData*>(&e) != nullptr) return "NotEnoughData";
  if (dynamic_cast<const Exceptions::NotImplemented*>(&e) != nullptr) return "NotImplemented";
  if (dynamic_cast<const Exceptions::IOError*>(&e) != nullptr) return "IOError";
  return "BaseException";
}

struct Block {
  std::uint32_t trackId;
  std::uint32_t sampleCount;
  std::uint64_t offset;
  std::uint64_t size;
};

struct TrackTotals {
  std::uint64_t chunks = 0;
  std::uint64_t samples = 0;
  std::uint64_t bytes = 0;
};

// Writes the extracted chunks to a new file beside PATH and moves it into
// place only once every chunk has been written whole. PATH must be a
// regular file if it exists: a device, FIFO, directory or symlink there is
// never replaced. The new file has a name nobody can guess and is created
// exclusively, never through a link planted in its place.
class Extraction {
 public:
  Extraction(const std::string& input, const std::string& out) : out_(out), buffer_(1 << 20) {
    struct stat in {
    }, existing{};
    if (::stat(out.c_str(), &existing) == 0 && ::stat(input.c_str(), &in) == 0 && in.st_dev == existing.st_dev &&
        in.st_ino == existing.st_ino) {
      throw ToolError{"--out " + out + " is the input file; it is never overwritten", 2};
    }
    mode_t mode = 0;
    if (::lstat(out.c_str(), &existing) == 0) {
      if (!S_ISREG(existing.st_mode)) {
        throw ToolError{"--out " + out + " is not a regular file; it is never replaced", 2};
      }
      mode = existing.st_mode & 07777;  // the file keeps its permissions
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    const std::string::size_type slash = out.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : out.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? out : out.substr(slash + 1);
    int descriptor = -1;
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
      std::uint64_t random = 0;
      if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) break;
      temporary_ = directory;
      temporary_ += "." + base;
      temporary_ += format(".%016" PRIx64 ".part", random);
      descriptor = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (descriptor < 0 && errno != EEXIST) break;
    }
    if (descriptor < 0) throw ToolError{"cannot write " + out + ": " + std::strerror(errno), 1};
    if (::fchmod(descriptor, mode) != 0 || (file_ = ::fdopen(descriptor, "wb")) == nullptr) {
      const int error = errno;
      ::close(descriptor);
      ::unlink(temporary_.c_str());
      throw ToolError{"cannot write " + out + ": " + std::strerror(error), 1};
    }
  }
  ~Extraction() {
    if (file_ != nullptr) {
      std::fclose(file_);
      ::unlink(temporary_.c_str());
    }
  }
  Extraction(const Extraction&) = delete;
  Extraction& operator=(const Extraction&) = delete;

  std::uint64_t written() const { return written_; }

  // Writes `length` bytes of the value from `from` on.
  void write(const Quilm::SDK::KLV::Value& value, std::uint32_t trackId, std::uint64_t from, std::uint64_t length) {
    written_ += length;
    for (std::uint64_t at = from; at < from + length;) {
      const std::uint64_t want = std::min<std::uint64_t>(buffer_.size(), from + length - at);
      const std::uint64_t got = value.read(at, buffer_.data(), want);
      if (got != want) {
        throw ToolError{format("the chunk of track %" PRIu32 " at offset %" PRIu64 " (%" PRIu64
                               " bytes) runs past the end of the file",
                               trackId, value.absoluteOffset(), value.length()),
                        1};
      }
      if (std::fwrite(buffer_.data(), 1, got, file_) != got) {
        throw ToolError{"cannot write " + out_ + ": " + std::strerror(errno), 1};
      }
      at += got;
    }
  }
  void finish() {
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok || std::rename(temporary_.c_str(), out_.c_str()) != 0) {
      const int error = errno;
      ::unlink(temporary_.c_str());
      throw ToolError{"cannot write " + out_ + ": " + std::strerror(error), 1};
    }
  }

 private:
  std::string out_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
  std::vector<unsigned char> buffer_;  // one for every chunk
  std::uint64_t written_ = 0;
};

bool isPcm(std::uint32_t coding) {
  for (const char* code : {"raw ", "twos", "sowt", "in24", "in32", "fl32", "fl64", "lpcm"}) {
    if (coding == (std::uint32_t(std::uint8_t(code[0])) << 24 | std::uint32_t(std::uint8_t(code[1])) << 16 |
                   std::uint32_t(std::uint8_t(code[2])) << 8 | std::uint32_t(std::uint8_t(code[3])))) {
      return true;
    }
  }
  return false;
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

// Track details as the tool shows them.
std::string seconds(std::int64_t count, std::uint32_t timeScale) {
  return format("%.3f s", static_cast<double>(count) / timeScale);
}

std::uint64_t greatestCommonDivisor(std::uint64_t a, std::uint64_t b) {
  while (b != 0) {
    const std::uint64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

std::string aspectText(const MP4Reader::PixelAspect& aspect) {
  const std::uint64_t divisor = greatestCommonDivisor(aspect.horizontalSpacing, aspect.verticalSpacing);
  if (divisor == 0) return "0:0";
  return format("%" PRIu64 ":%" PRIu64, aspect.horizontalSpacing / divisor, aspect.verticalSpacing / divisor);
}

// QuickTime's field detail, in the short form video tools use.
std::string fieldOrderCode(const MP4Reader::FieldInfo& fields) {
  if (fields.count == 1) return "progressive";
  if (fields.count != 2) return "unknown";
  switch (fields.order) {
    case 1:
      return "tt";
    case 6:
      return "bb";
    case 9:
      return "tb";
    case 14:
      return "bt";
    default:
      return "interlaced";
  }
}

std::string fieldOrderText(const MP4Reader::FieldInfo& fields) {
  std::string code = fieldOrderCode(fields);
  if (code == "tt") return "interlaced, top field first";
  if (code == "bb") return "interlaced, bottom field first";
  if (code == "tb") return "interlaced, top field coded first, bottom shown first";
  if (code == "bt") return "interlaced, bottom field coded first, top shown first";
  return code;
}

std::string audioObjectName(std::uint8_t type) {
  switch (type) {
    case 1:
      return "AAC Main";
    case 2:
      return "AAC LC";
    case 3:
      return "AAC SSR";
    case 4:
      return "AAC LTP";
    case 5:
      return "HE-AAC";
    case 29:
      return "HE-AAC v2";
    case 23:
      return "AAC LD";
    case 39:
      return "AAC ELD";
    default:
      return format("MPEG-4 audio object type %u", type);
  }
}

std::string timecodeText(const MP4Reader::Timecode& timecode) {
  return format("%s%02" PRIu32 ":%02u:%02u%c%02u", timecode.negative ? "-" : "", timecode.hours, timecode.minutes,
                timecode.seconds, timecode.dropFrame ? ';' : ':', timecode.frames);
}

std::string editListText(const MP4Reader::EditList& list, const MP4Reader::TrackDetails& details,
                         std::uint32_t movieTimeScale) {
  std::string text = format("%zu edit%s", list.edits.size(), list.edits.size() == 1 ? "" : "s");
  if (!list.changesTimeline) return text + ", plays the media as stored";
  std::uint64_t delay = 0;
  const MP4Reader::Edit* firstPlayed = nullptr;
  for (const MP4Reader::Edit& edit : list.edits) {
    if (edit.mediaTime == -1) {
      if (firstPlayed == nullptr) delay += edit.segmentDuration;
    } else if (firstPlayed == nullptr) {
      firstPlayed = &edit;
    }
  }
  if (delay != 0 && movieTimeScale != 0)
    text += ", delayed by " + seconds(static_cast<std::int64_t>(delay), movieTimeScale);
  if (firstPlayed != nullptr) {
    if (details.mediaTimeScale && *details.mediaTimeScale != 0) {
      text += ", starts " + seconds(firstPlayed->mediaTime, *details.mediaTimeScale) + " into the media";
    } else {
      text += format(", starts at media time %" PRId64, firstPlayed->mediaTime);
    }
    if (firstPlayed->mediaRate != 0x10000) text += format(", at rate %.4g", firstPlayed->mediaRate / 65536.0);
    if (movieTimeScale != 0) {
      text += ", plays " + seconds(static_cast<std::int64_t>(firstPlayed->segmentDuration), movieTimeScale);
    }
  } else {
    text += ", no media plays";
  }
  return text;
}

// The details block under the track table: a few labelled lines per track.
std::string detailsText(const MP4Reader::TrackInfo& track, const MP4Reader::TrackDetails& details,
                        const std::optional<MP4Reader::Timecode>& start, const std::string& startError) {
  const std::uint32_t movieTimeScale = details.movieTimeScale.value_or(0);
  std::string out = format("Track %" PRIu32 " (%s)\n", track.trackId, codeText(track.handlerType).c_str());
  if (details.mediaTimeScale) {
    out += format("  Media:      time scale %" PRIu32, *details.mediaTimeScale);
    if (details.mediaDuration) {
      out += format(", duration %" PRIu64, *details.mediaDuration);
      if (*details.mediaTimeScale != 0) {
        out += " (" + seconds(static_cast<std::int64_t>(*details.mediaDuration), *details.mediaTimeScale) + ")";
      }
    }
    if (details.language) {
      out += details.isoLanguage.empty() ? format(", QuickTime language code %u", *details.language)
                                         : ", language " + details.isoLanguage;
    }
    out += "\n";
  }
  if (details.pcm) {
    out += format("  Format:     %s, %u ch, %" PRIu32 " Hz\n", details.pcm->shortName.c_str(), track.channelCount,
                  track.sampleRate);
    if (!details.pcm->conflict.empty()) out += "              note: " + details.pcm->conflict + "\n";
  }
  if (details.mpeg4Audio) {
    const MP4Reader::Mpeg4Audio& audio = *details.mpeg4Audio;
    if (audio.audioObjectType) {
      out += "  Format:     " + audioObjectName(*audio.audioObjectType);
      out += audio.channelCount ? format(", %u ch", *audio.channelCount) : std::string(", channels in the stream");
      const auto rate = audio.extensionSampleRate ? audio.extensionSampleRate : audio.sampleRate;
      if (rate) out += format(", %" PRIu32 " Hz", *rate);
      out += "\n";
    } else {
      out += format("  Format:     object type indication 0x%02x\n", audio.objectTypeIndication);
    }
  }
  if (details.picture) {
    const MP4Reader::Picture& picture = *details.picture;
    out += format("  Picture:    %ux%u", picture.width, picture.height);
    if (picture.pixelAspect) out += ", " + aspectText(*picture.pixelAspect);
    if (picture.fields) out += ", " + fieldOrderText(*picture.fields);
    if (picture.presentationWidth && picture.presentationHeight && *picture.presentationWidth != 0 &&
        (*picture.presentationWidth >> 16 != picture.width || *picture.presentationHeight >> 16 != picture.height)) {
      out += format(", shown at %" PRIu32 "x%" PRIu32, *picture.presentationWidth >> 16,
                    *picture.presentationHeight >> 16);
    }
    if (picture.colour && picture.colour->primaries) {
      out +=
          format(", colour %u-%u-%u", *picture.colour->primaries, *picture.colour->transfer, *picture.colour->matrix);
    }
    if (!picture.compressorName.empty()) out += ", '" + printable(picture.compressorName) + "'";
    out += "\n";
  }
  if (details.timecode) {
    const MP4Reader::TimecodeDescription& timecode = *details.timecode;
    out += "  Timecode:   ";
    out += start ? timecodeText(*start) : startError.empty() ? "start unknown" : "start unreadable: " + startError;
    out += format(" (%u fps, %s)\n", timecode.framesPerSecond, timecode.dropFrame ? "drop-frame" : "non-drop");
  }
  if (details.editList) {
    out += "  Edit list:  " + editListText(*details.editList, details, movieTimeScale) + "\n";
  }
  return out;
}

template <typename T>
std::string jsonOptional(const std::optional<T>& value) {
  return value ? std::to_string(+*value) : std::string("null");
}

std::string jsonBool(bool value) { return value ? "true" : "false"; }

std::string detailsJson(const MP4Reader::TrackDetails& details, const std::optional<MP4Reader::Timecode>& start) {
  std::string out = "{\"mediaTimeScale\": " + jsonOptional(details.mediaTimeScale);
  out += ", \"mediaDuration\": " + jsonOptional(details.mediaDuration);
  out += ", \"language\": " + jsonOptional(details.language);
  out += ", \"isoLanguage\": " + (details.isoLanguage.empty() ? std::string("null") : jsonString(details.isoLanguage));
  out += ", \"trackDuration\": " + jsonOptional(details.trackDuration);
  out += ", \"movieTimeScale\": " + jsonOptional(details.movieTimeScale);
  out += ", \"soundDescriptionVersion\": " + jsonOptional(details.soundDescriptionVersion);
  out += ", \"pcm\": ";
  if (details.pcm) {
    const MP4Reader::PcmFormat& pcm = *details.pcm;
    const char* type = pcm.sampleType == MP4Reader::PcmSampleType::Float             ? "float"
                       : pcm.sampleType == MP4Reader::PcmSampleType::UnsignedInteger ? "unsigned"
                                                                                     : "signed";
    out += "{\"shortName\": " + jsonString(pcm.shortName);
    out += format(", \"byteOrder\": \"%s\", \"sampleType\": \"%s\", \"bitsPerSample\": %u",
                  pcm.byteOrder == MP4Reader::PcmByteOrder::LittleEndian ? "little" : "big", type, pcm.bitsPerSample);
    out += ", \"conflict\": " + (pcm.conflict.empty() ? std::string("null") : jsonString(pcm.conflict)) + "}";
  } else {
    out += "null";
  }
  out += ", \"mpeg4Audio\": ";
  if (details.mpeg4Audio) {
    const MP4Reader::Mpeg4Audio& audio = *details.mpeg4Audio;
    out += format("{\"objectTypeIndication\": %u", audio.objectTypeIndication);
    out += ", \"audioObjectType\": " + jsonOptional(audio.audioObjectType);
    out += ", \"sampleRate\": " + jsonOptional(audio.sampleRate);
    out += ", \"extensionSampleRate\": " + jsonOptional(audio.extensionSampleRate);
    out += ", \"channelConfiguration\": " + jsonOptional(audio.channelConfiguration);
    out += ", \"channelCount\": " + jsonOptional(audio.channelCount) + "}";
  } else {
    out += "null";
  }
  out += ", \"picture\": ";
  if (details.picture) {
    const MP4Reader::Picture& picture = *details.picture;
    out += format("{\"width\": %u, \"height\": %u", picture.width, picture.height);
    out += ", \"presentationWidth\": " + jsonOptional(picture.presentationWidth);
    out += ", \"presentationHeight\": " + jsonOptional(picture.presentationHeight);
    out += ", \"compressorName\": " + jsonString(picture.compressorName);
    out += ", \"pixelAspect\": ";
    out += picture.pixelAspect ? format("{\"horizontalSpacing\": %" PRIu32 ", \"verticalSpacing\": %" PRIu32 "}",
                                        picture.pixelAspect->horizontalSpacing, picture.pixelAspect->verticalSpacing)
                               : std::string("null");
    out += ", \"fields\": ";
    out += picture.fields ? format("{\"count\": %u, \"order\": %u, \"fieldOrder\": %s}", picture.fields->count,
                                   picture.fields->order, jsonString(fieldOrderCode(*picture.fields)).c_str())
                          : std::string("null");
    out += ", \"colour\": ";
    if (picture.colour) {
      const MP4Reader::ColourInfo& colour = *picture.colour;
      out += "{\"colourType\": " + jsonString(codeText(colour.colourType));
      out += ", \"primaries\": " + jsonOptional(colour.primaries);
      out += ", \"transfer\": " + jsonOptional(colour.transfer);
      out += ", \"matrix\": " + jsonOptional(colour.matrix);
      out += ", \"fullRange\": " + (colour.fullRange ? jsonBool(*colour.fullRange) : std::string("null")) + "}";
    } else {
      out += "null";
    }
    out += "}";
  } else {
    out += "null";
  }
  out += ", \"editList\": ";
  if (details.editList) {
    out += "{\"changesTimeline\": " + jsonBool(details.editList->changesTimeline) + ", \"edits\": [";
    for (std::size_t i = 0; i < details.editList->edits.size(); ++i) {
      const MP4Reader::Edit& edit = details.editList->edits[i];
      out += format("%s{\"segmentDuration\": %" PRIu64 ", \"mediaTime\": %" PRId64 ", \"mediaRate\": %" PRId32 "}",
                    i == 0 ? "" : ", ", edit.segmentDuration, edit.mediaTime, edit.mediaRate);
    }
    out += "]}";
  } else {
    out += "null";
  }
  out += ", \"timecode\": ";
  if (details.timecode) {
    const MP4Reader::TimecodeDescription& timecode = *details.timecode;
    out += format("{\"flags\": %" PRIu32
                  ", \"dropFrame\": %s, \"wrapsAt24Hours\": %s, \"negativeAllowed\": %s, "
                  "\"counter\": %s, \"timeScale\": %" PRIu32 ", \"frameDuration\": %" PRIu32
                  ", \"framesPerSecond\": %u, \"start\": ",
                  timecode.flags, jsonBool(timecode.dropFrame).c_str(), jsonBool(timecode.wrapsAt24Hours).c_str(),
                  jsonBool(timecode.negativeAllowed).c_str(), jsonBool(timecode.counter).c_str(), timecode.timeScale,
                  timecode.frameDuration, timecode.framesPerSecond);
    out += (start ? jsonString(timecodeText(*start)) : std::string("null")) + "}";
  } else {
    out += "null";
  }
  return out + "}";
}

std::string dateText(const Quilm::SDK::Types::Timestamp& t, char separator) {
  return format("%04u-%02u-%02u%c%02u:%02u:%02u", t.year, t.month, t.day, separator, t.hour, t.minute, t.second);
}

int run(const Options& options) {
  Quilm::SDK::DataIO::FileDataSource source(options.file);
  MP4Reader reader(source, options.requireFileType);
  const MP4Reader::TrackMap tracks = reader.initialize();
  if (options.extractTrack && tracks.count(*options.extractTrack) == 0) {
    throw ToolError{format("--extract: the file has no track %" PRIu32, *options.extractTrack), 2};
  }
  std::vector<std::string> warnings;
  const MP4Reader::Truncation cut = reader.truncation();
  if (cut.missingBytes != 0) {
    const bool movieBox = cut.boxType == 0x6d6f6f76;  // 'moov'; otherwise a 'moof'
    warnings.push_back(format("the file ends %" PRIu64 " bytes before the end of its '%s': %s", cut.missingBytes,
                              codeText(cut.boxType).c_str(),
                              movieBox ? "tracks may be missing" : "fragments may be missing"));
  }
  const MP4Reader::TrackDetailsMap details = reader.trackDetails();
  // Start timecodes are read before delivery: the only media bytes read.
  std::map<std::uint32_t, std::optional<MP4Reader::Timecode>> starts;
  std::map<std::uint32_t, std::string> startErrors;
  for (const auto& entry : details) {
    if (!entry.second.timecode) continue;
    try {
      starts[entry.first] = reader.startTimecode(entry.first);
    } catch (const Exceptions::BaseException& e) {
      startErrors[entry.first] = e.what();
      warnings.push_back(format("the start timecode of track %" PRIu32 " cannot be read: %s", entry.first, e.what()));
    }
  }
  for (const std::string& warning : warnings) {
    std::fprintf(stderr, "quilm-mp4: %s: warning: %s\n", options.file.c_str(), warning.c_str());
  }
  std::optional<std::uint64_t> boundsResult;
  if (options.bounds) boundsResult = reader.setBounds(options.bounds->first, options.bounds->second);
  std::optional<MP4Reader::FrameSelection> selection;
  if (options.frames) selection = reader.selectFrames(options.frames->first, options.frames->second);
  // With --frames, a PCM track is extracted trimmed to its selected samples.
  std::uint64_t skipLeft = 0;
  std::uint64_t samplesLeft = 0;
  bool trim = false;
  if (selection && options.extractTrack && isPcm(tracks.at(*options.extractTrack).codingName)) {
    trim = true;
    for (const auto& t : selection->tracks) {
      if (t.trackId == *options.extractTrack) skipLeft = t.skipSamples, samplesLeft = t.sampleCount;
    }
  }

  std::optional<Extraction> extraction;
  if (options.extractTrack) extraction.emplace(options.file, options.outPath);

  std::vector<Block> blocks;
  std::map<std::uint32_t, TrackTotals> totals;
  MP4Reader::EditBlock block;
  for (;;) {
    reader.nextEditBlock(block);
    if (!block.value) break;
    blocks.push_back({block.trackId, block.sampleCount, block.value->absoluteOffset(), block.value->length()});
    TrackTotals& t = totals[block.trackId];
    ++t.chunks;
    t.samples += block.sampleCount;
    t.bytes += block.value->length();
    if (extraction && block.trackId == *options.extractTrack) {
      const std::uint64_t length = block.value->length();
      const std::uint64_t samples = block.sampleCount;
      if (!trim || samples == 0 || length % samples != 0) {
        extraction->write(*block.value, block.trackId, 0, length);
      } else {
        // PCM samples are all alike: the selected ones lie at a fixed stride.
        const std::uint64_t stride = length / samples;
        const std::uint64_t begin = std::min(skipLeft, samples);
        const std::uint64_t take = std::min(samplesLeft, samples - begin);
        extraction->write(*block.value, block.trackId, begin * stride, take * stride);
        skipLeft = 0;
        samplesLeft -= take;
      }
    }
  }
  const std::uint64_t extractedBytes = extraction ? extraction->written() : 0;
  if (extraction) extraction->finish();

  const auto rate = reader.editRate();
  const std::uint64_t duration = reader.duration();
  const auto created = reader.originalCreationDate();
  const std::string packageName = Quilm::SDK::Platform::wstringToUtf8(reader.packageName());

  std::string out;
  if (options.json) {
    out += "{\"file\": " + jsonString(options.file) + ", \"tracks\": [";
    bool first = true;
    for (const auto& entry : tracks) {
      const MP4Reader::TrackInfo& t = entry.second;
      out += first ? "" : ", ";
      first = false;
      out += format("{\"trackId\": %" PRIu32
                    ", \"handlerType\": %s, \"codingName\": %s, \"channelCount\": %u, "
                    "\"bitsPerSample\": %u, \"sampleRate\": %" PRIu32 ", \"details\": ",
                    t.trackId, jsonString(codeText(t.handlerType)).c_str(), jsonString(codeText(t.codingName)).c_str(),
                    t.channelCount, t.bitsPerSample, t.sampleRate);
      const auto found = details.find(t.trackId);
      const auto start = starts.find(t.trackId);
      out += found == details.end() ? std::string("null")
                                    : detailsJson(found->second, start == starts.end() ? std::nullopt : start->second);
      out += "}";
    }
    out += format("], \"editRate\": {\"num\": %d, \"den\": %d}, \"duration\": %" PRIu64 ", ", rate.num, rate.den,
                  duration);
    out += "\"creationDate\": " + jsonString(dateText(created, 'T')) + ", \"packageName\": " + jsonString(packageName);
    if (options.bounds) {
      out += format(", \"bounds\": {\"firstFrame\": %" PRIu64 ", \"count\": %" PRId64 ", \"result\": %" PRIu64 "}",
                    options.bounds->first, options.bounds->second, *boundsResult);
    }
    if (selection) {
      out +=
          format(", \"selection\": {\"firstFrame\": %" PRIu64 ", \"count\": %" PRIu64 ", \"result\": %s, \"tracks\": [",
                 selection->firstFrame, selection->frameCount, jsonString(selectionText(selection->result)).c_str());
      for (std::size_t i = 0; i < selection->tracks.size(); ++i) {
        const auto& t = selection->tracks[i];
        out += format("%s{\"trackId\": %" PRIu32 ", \"skipSamples\": %" PRIu64 ", \"sampleCount\": %" PRIu64 "}",
                      i == 0 ? "" : ", ", t.trackId, t.skipSamples, t.sampleCount);
      }
      out += "]}";
    }
    out += ", \"warnings\": [";
    for (std::size_t i = 0; i < warnings.size(); ++i) out += (i == 0 ? "" : ", ") + jsonString(warnings[i]);
    out += "]";
    out += ", \"editBlocks\": [";
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const Block& b = blocks[i];
      out += format("%s{\"trackId\": %" PRIu32 ", \"sampleCount\": %" PRIu32 ", \"offset\": %" PRIu64
                    ", \"size\": %" PRIu64 "}",
                    i == 0 ? "" : ", ", b.trackId, b.sampleCount, b.offset, b.size);
    }
    out += "]}\n";
  } else {
    if (options.sample) out += "Sample movie (no FILE given): " + options.file + "\n";
    out += "File:          " + printable(options.file) + "\n";
    if (rate.num == 0) {
      out += "Edit rate:     0/1 (no video timing)\n";
    } else {
      out += format("Edit rate:     %d/%d (%.3f frames per second)\n", rate.num, rate.den,
                    static_cast<double>(rate.num) / rate.den);
    }
    if (duration == UINT64_MAX) {
      out += "Duration:      unknown (no video track)\n";
    } else {
      out += format("Duration:      %" PRIu64 " frames\n", duration);
    }
    out += "Created:       " + dateText(created, ' ') + "\n";
    out += "Package name:  " + printable(packageName) + "\n";
    if (options.bounds) {
      out += format("Bounds:        first frame %" PRIu64 ", count %" PRId64 ": ", options.bounds->first,
                    options.bounds->second);
      if (*boundsResult == UINT64_MAX) {
        out += "no range could be selected, delivering every chunk\n";
      } else {
        out += format("the first frame is frame %" PRIu64 " of its chunk\n", *boundsResult);
      }
    }
    if (selection) {
      out += format("Frames:        first frame %" PRIu64 ", count %" PRId64 ": ", options.frames->first,
                    options.frames->second);
      if (selection->result != MP4Reader::SelectionResult::Selected) {
        out += selectionText(selection->result) + ", delivering nothing\n";
      } else {
        out += format("frames %" PRIu64 " to %" PRIu64 "\n", selection->firstFrame,
                      selection->firstFrame + selection->frameCount - 1);
        for (const auto& t : selection->tracks) {
          out += format("               track %" PRIu32 ": %" PRIu64 " samples, after skipping %" PRIu64
                        " of the first chunk\n",
                        t.trackId, t.sampleCount, t.skipSamples);
        }
      }
    }
    out += "\nTrack  Handler  Coding  Ver  Channels  Bits     Rate    Chunks    Samples          Bytes\n";
    TrackTotals all;
    for (const auto& entry : tracks) {
      const MP4Reader::TrackInfo& t = entry.second;
      const TrackTotals& sums = totals.count(entry.first) ? totals.at(entry.first) : TrackTotals();
      all.chunks += sums.chunks, all.samples += sums.samples, all.bytes += sums.bytes;
      const bool audio = t.channelCount != 0 || t.bitsPerSample != 0 || t.sampleRate != 0;
      out += format("%5" PRIu32 "  %-7s  %-6s  %3s  %8s  %4s  %7s  %8" PRIu64 "  %9" PRIu64 "  %13" PRIu64 "\n",
                    t.trackId, codeText(t.handlerType).c_str(), codeText(t.codingName).c_str(),
                    audio ? std::to_string(t.soundDescriptionVersion).c_str() : "-",
                    audio ? std::to_string(t.channelCount).c_str() : "-",
                    audio ? std::to_string(t.bitsPerSample).c_str() : "-",
                    audio ? std::to_string(t.sampleRate).c_str() : "-", sums.chunks, sums.samples, sums.bytes);
    }
    // Chunks of tracks filed under another ID (a repeated track ID) still count.
    for (const auto& entry : totals) {
      if (tracks.count(entry.first) == 0) {
        all.chunks += entry.second.chunks, all.samples += entry.second.samples, all.bytes += entry.second.bytes;
      }
    }
    out += format("Total%57" PRIu64 "  %9" PRIu64 "  %13" PRIu64 "\n", all.chunks, all.samples, all.bytes);
    out += "\n";
    for (const auto& entry : tracks) {
      const auto found = details.find(entry.first);
      if (found == details.end()) continue;
      const auto start = starts.find(entry.first);
      const auto error = startErrors.find(entry.first);
      out += detailsText(entry.second, found->second, start == starts.end() ? std::nullopt : start->second,
                         error == startErrors.end() ? std::string() : error->second);
    }
    if (options.blocks) {
      out += "\nBlock    Track    Samples          Offset        Size\n";
      for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Block& b = blocks[i];
        out += format("%-7zu  %5" PRIu32 "  %9" PRIu32 "  %14" PRIu64 "  %10" PRIu64 "\n", i, b.trackId, b.sampleCount,
                      b.offset, b.size);
      }
    }
    if (options.extractTrack) {
      out += format("\nExtracted %" PRIu64 " bytes of track %" PRIu32 " to %s\n", extractedBytes, *options.extractTrack,
                    options.outPath.c_str());
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (std::fflush(stdout) != 0) return 1;
  return options.strict && !warnings.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("%s\n\n%s", USAGE, HELP);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("quilm-mp4 %s\n", QUILM_VERSION);
      return 0;
    }
  }
  Options options;
  try {
    options = parseArguments(argc, argv);
    if (options.file.empty()) {
      options.file = shownPath(findSampleMovie());
      options.sample = true;
      if (options.json)
        std::fprintf(stderr, "quilm-mp4: no FILE given, reading the sample movie %s\n", options.file.c_str());
    }
    struct stat status {};
    if (::stat(options.file.c_str(), &status) != 0) {
      throw UsageError{options.file + ": " + std::strerror(errno)};
    }
    if (S_ISDIR(status.st_mode)) throw UsageError{options.file + ": is a directory"};
    // A FIFO or a device has no size to seek within (and a FIFO without a
    // writer would block the open): refused before it is opened.
    if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) {
      throw UsageError{options.file + ": not a regular file"};
    }
  } catch (const UsageError& e) {
    std::fprintf(stderr, "quilm-mp4: %s\n%s\n", e.message.c_str(), USAGE);
    return 2;
  }

  try {
    return run(options);
  } catch (const ToolError& e) {
    std::fprintf(stderr, "quilm-mp4: %s: %s\n", options.file.c_str(), e.message.c_str());
    if (e.status == 2) std::fprintf(stderr, "%s\n", USAGE);
    return e.status;
  } catch (const Exceptions::BaseException& e) {
    const std::string name = className(e);
    std::fprintf(stderr, "quilm-mp4: %s: %s (%d): %s [%s:%d]\n", options.file.c_str(), name.c_str(), e.errorCode(),
                 e.what(), e.file(), e.line());
    if (options.json) {
      std::printf("{\"error\": {\"class\": %s, \"code\": %d, \"text\": %s, \"source\": %s, \"line\": %d}}\n",
                  jsonString(name).c_str(), e.errorCode(), jsonString(e.what()).c_str(), jsonString(e.file()).c_str(),
                  e.line());
    }
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quilm-mp4: %s: %s\n", options.file.c_str(), e.what());
    return 1;
  }
}
