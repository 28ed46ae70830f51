// quilm-mp4: shows what the reader sees in movie files, and extracts the
// chunks of a track.

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FileReport.h"
#include "Json.h"
#include "Options.h"
#include "Picture.h"
#include "ReportQueue.h"
#include "Text.h"

namespace {

using namespace quilm::tool;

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
    "  --samples [TRACK]     list every sample of every track (or of TRACK) in decode order:\n"
    "                        offset, size, decode and presentation time, duration, sync; PCM\n"
    "                        one line per chunk; with --frames, the samples the selection copies\n"
    "  --boxes[=N]           list every box of the file in file order instead of the report,\n"
    "                        those the reader passes over too: offset, size, type, a full box's\n"
    "                        version and flags, children indented under their box; N levels\n"
    "                        only (1: the top level)\n"
    "  --json                print one JSON document per file, one per line, instead of text;\n"
    "                        its fields: the README, section \"The tool\", row --json\n"
    "  --strict              exit with status 1 when there is a warning (a file cut short,\n"
    "                        fragments not mapped, an edit list the reader cannot apply, no\n"
    "                        video for a frame option)\n"
    "  --strict=CODE,...     exit with status 1 only on warnings of these codes\n"
    "  --allow=CODE,...      exit with status 1 on every warning but those of these codes; the\n"
    "                        codes: truncated-moov, truncated-moof, chunks-past-end,\n"
    "                        unmapped-fragments, edit-list-not-applied, no-video,\n"
    "                        timecode-unreadable, pcm-partial-frame, detail-unreadable,\n"
    "                        pcm-run-not-whole-frames, samples-not-located, recovery-not-needed,\n"
    "                        no-sample-description, track-duration-unknown, frames-out-of-range,\n"
    "                        pcm-entry-shorter-than-frames\n"
    "  -j N                  read up to N files at once (default: the number of CPUs when\n"
    "                        more than one FILE is given)\n"
    "  --extract TRACK       write the bytes of every delivered chunk of TRACK, in order,\n"
    "  --out PATH            to PATH (never the input file itself, nor anything but a\n"
    "                        regular file); PATH is replaced only once every chunk is whole;\n"
    "                        one FILE only\n"
    "  --picture PATH        also draw the file's interleave as an SVG picture to PATH, written\n"
    "                        as --out is; with several FILEs, PATH must hold %n, which stands\n"
    "                        for each FILE's base name without its extension (pics/%n.svg)\n"
    "  --recover REFERENCE   FILE is a recording that stopped before its index ('moov') was\n"
    "                        written: find its samples again with the tracks and interleave of\n"
    "                        REFERENCE (a healthy recording made with the same settings), and\n"
    "                        report them as for an intact file, with a recovery section; one\n"
    "                        FILE only. A FILE that needs no recovery is read as it is, with a\n"
    "                        warning. With --out FIXED (and no --extract), also writes the\n"
    "                        rebuilt movie to FIXED, as --extract writes (never FILE or REFERENCE)\n"
    "  --cut RANGES          with --out OUT, write a new movie of FILE that plays exactly these\n"
    "                        frames, without re-encoding: segments FIRST..LAST (frames as\n"
    "                        --frames numbers them, both included) or START..ENDs in seconds\n"
    "                        (12.5s..20s: the frames that start in that span) or timecodes\n"
    "                        (01:00:10:00..01:00:20:00, ';' before the frames for drop-frame),\n"
    "                        separated by commas and joined in the order given; one FILE only\n"
    "  --cut-mode MODE       exact (the default: decoding starts at the sync sample a segment\n"
    "                        needs, the frames before its first hidden by an edit) or keyframe\n"
    "                        (each segment starts at its sync sample's frame instead)\n"
    "  --tracks LIST         with --cut, keep only these tracks (IDs separated by commas)\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 success, 1 a file could not be read (or a warning with --strict),\n"
    "2 bad arguments; with several files, the worst of them.\n";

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

unsigned parseJobs(const char* text) {
  std::uint64_t jobs = 0;
  if (!parseUnsigned(text, 4096, jobs) || jobs == 0) {
    throw UsageError{std::string("-j needs a number of files from 1 to 4096, not '") + text + "'"};
  }
  return static_cast<unsigned>(jobs);
}

std::pair<std::uint64_t, std::int64_t> parseRange(const char* firstText, const char* countText) {
  std::uint64_t first = 0;
  std::int64_t count = 0;
  if (!parseUnsigned(firstText, UINT64_MAX, first)) {
    throw UsageError{std::string("FIRST must be a frame number from 0 to 18446744073709551615, not '") + firstText +
                     "'"};
  }
  if (!parseSigned(countText, count)) {
    throw UsageError{std::string("COUNT must be a whole number of frames (-1: to the end), not '") + countText + "'"};
  }
  return {first, count};
}

std::uint32_t parseTrack(const char* text) {
  std::uint64_t track = 0;
  if (!parseUnsigned(text, UINT32_MAX, track)) {
    throw UsageError{std::string("TRACK must be a track ID from 0 to 4294967295, not '") + text + "'"};
  }
  return static_cast<std::uint32_t>(track);
}

// --tracks 1,3: track IDs separated by commas.
std::set<std::uint32_t> parseTrackList(const std::string& list) {
  std::set<std::uint32_t> tracks;
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    std::uint64_t track = 0;
    if (!parseUnsigned(list.substr(at, comma - at).c_str(), UINT32_MAX, track)) {
      throw UsageError{"--tracks needs track IDs separated by commas, not '" + list + "'"};
    }
    tracks.insert(static_cast<std::uint32_t>(track));
    at = comma + 1;
  }
  return tracks;
}

// The command line, one argument at a time.
class Arguments {
 public:
  Arguments(int argc, char** argv) : argc_(argc), argv_(argv) {}
  bool more() const { return at_ < argc_; }
  std::string next() { return argv_[at_++]; }
  // The argument after `option`, which needs `what`.
  // The next argument when it is a number, taken; else null.
  const char* numberIfNext() {
    if (at_ >= argc_) return nullptr;
    const std::string text = argv_[at_];
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return nullptr;
    return argv_[at_++];
  }
  const char* valueOf(const std::string& option, const char* what) {
    if (at_ >= argc_) throw UsageError{option + " needs " + what};
    return argv_[at_++];
  }

 private:
  int argc_;
  char** argv_;
  int at_ = 1;
};

// An option without a value; false for any other argument.
bool takeFlag(const std::string& arg, Options& options) {
  bool* flag = arg == "--require-ftyp" ? &options.requireFileType
               : arg == "--blocks"     ? &options.blocks
               : arg == "--json"       ? &options.json
                                       : nullptr;
  if (flag != nullptr) *flag = true;
  return flag != nullptr;
}

UsageError notAWarningCode(const std::string& option, const std::string& code) {
  std::string known;
  for (const char* c : WARNING_CODES) {
    if (!known.empty()) known += ", ";
    known += c;
  }
  return UsageError{option + ": '" + code + "' is not a warning code (" + known + ")"};
}

// The codes of --strict=CODE,... or --allow=CODE,..., each a known one.
std::set<std::string> parseWarningCodes(const std::string& option, const std::string& list) {
  std::set<std::string> codes;
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    const std::string code = list.substr(at, comma - at);
    if (!isWarningCode(code)) throw notAWarningCode(option, code);
    codes.insert(code);
    at = comma + 1;
  }
  return codes;
}

// --boxes or --boxes=N; false for any other argument.
bool takeBoxes(const std::string& arg, Options& options) {
  constexpr std::size_t PREFIX = sizeof "--boxes=" - 1;
  if (arg == "--boxes") {
    options.boxLevels = UINT32_MAX;
    return true;
  }
  if (arg.compare(0, PREFIX, "--boxes=") != 0) return false;
  std::uint64_t levels = 0;
  if (!parseUnsigned(arg.c_str() + PREFIX, UINT32_MAX, levels) || levels == 0) {
    throw UsageError{"--boxes=N needs a number of levels from 1 (the top level only) to 4294967295, not '" +
                     arg.substr(PREFIX) + "'"};
  }
  options.boxLevels = static_cast<std::uint32_t>(levels);
  return true;
}

// --strict, --strict=CODE,... or --allow=CODE,...; false for any other argument.
bool takeWarningPolicy(const std::string& arg, Options& options) {
  using Mode = WarningPolicy::Mode;
  const auto set = [&](Mode mode, std::set<std::string> codes) {
    if (options.strict.mode() != Mode::None) throw UsageError{"give one of --strict, --strict=CODE,... and --allow"};
    options.strict = WarningPolicy(mode, std::move(codes));
    return true;
  };
  if (arg == "--strict") return set(Mode::All, {});
  if (arg.rfind("--strict=", 0) == 0) return set(Mode::Only, parseWarningCodes("--strict", arg.substr(9)));
  if (arg.rfind("--allow=", 0) == 0) return set(Mode::AllBut, parseWarningCodes("--allow", arg.substr(8)));
  return false;
}

// An option with a value, which it takes from `args`; false for any other argument.
bool takeOption(const std::string& arg, Arguments& args, Options& options) {
  if (arg == "-j" || arg == "--jobs") {
    options.jobs = parseJobs(args.valueOf(arg, "N"));
  } else if (arg == "--bounds" || arg == "--frames") {
    const char* firstText = args.valueOf(arg, "FIRST and COUNT");
    (arg == "--bounds" ? options.bounds : options.frames) = parseRange(firstText, args.valueOf(arg, "COUNT"));
  } else if (arg == "--extract") {
    options.extractTrack = parseTrack(args.valueOf(arg, "TRACK"));
  } else if (arg == "--samples") {
    options.samples = true;
    if (const char* track = args.numberIfNext()) options.samplesTrack = parseTrack(track);
  } else if (arg == "--picture") {
    options.picturePath = args.valueOf(arg, "PATH");
    if (options.picturePath.empty()) throw UsageError{"--picture needs a PATH"};
  } else if (arg == "--recover") {
    options.recoverReference = args.valueOf(arg, "REFERENCE and FILE");
    if (options.recoverReference->empty()) throw UsageError{"--recover needs a REFERENCE"};
  } else if (arg == "--cut") {
    options.cut = parseCutRanges(args.valueOf(arg, "RANGES"));
  } else if (arg == "--cut-mode") {
    options.cutMode = args.valueOf(arg, "MODE");
    if (*options.cutMode != "exact" && *options.cutMode != "keyframe")
      throw UsageError{"--cut-mode is exact or keyframe, not '" + *options.cutMode + "'"};
  } else if (arg == "--tracks") {
    options.cutTracks = parseTrackList(args.valueOf(arg, "LIST"));
  } else if (arg == "--out") {
    options.outPath = args.valueOf(arg, "PATH");
    if (options.outPath.empty()) throw UsageError{"--out needs a PATH"};
  } else {
    return false;
  }
  return true;
}

// Several FILEs need a picture each, and two never share one.
void checkPicturePaths(const Options& options) {
  if (options.picturePath.empty() || options.files.size() < 2) return;
  if (options.picturePath.find("%n") == std::string::npos) {
    throw UsageError{"--picture with several FILEs needs a PATH with %n, which stands for each FILE's base name"};
  }
  std::map<std::string, std::string> drawnFrom;
  for (const std::string& file : options.files) {
    const std::string path = picturePathFor(options.picturePath, file);
    const auto [at, added] = drawnFrom.emplace(path, file);
    if (!added) {
      std::string message = "--picture: ";
      message += at->second;
      message += " and " + file;
      message += " would both be drawn to " + path;
      throw UsageError{message};
    }
  }
}

// A path as its directory resolved and its last name: two spellings of one
// place compare equal whether or not the file exists yet.
std::string placeOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  char* resolved = ::realpath(directory.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string place = resolved;
  std::free(resolved);
  return place + "/" + name;
}

// Whether two paths name one file: one place, or one existing file.
bool samePath(const std::string& a, const std::string& b) {
  if (a == b || placeOf(a) == placeOf(b)) return true;
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// Standard input is read once, and two outputs never share a file.
void checkDistinctPaths(const Options& options) {
  const auto fromInput = static_cast<std::size_t>(std::count(options.files.begin(), options.files.end(), "-")) +
                         (options.recoverReference == std::string("-") ? 1 : 0);
  if (fromInput > 1) throw UsageError{"'-' (standard input) can be read only once"};
  if (options.picturePath.empty() || options.outPath.empty() || options.files.size() != 1) return;
  if (samePath(picturePathFor(options.picturePath, options.files.front()), options.outPath)) {
    throw UsageError{"--picture and --out name the same file: " + options.outPath};
  }
}

void checkCutCombination(const Options& options) {
  if (!options.cut) {
    if (options.cutMode) throw UsageError{"--cut-mode needs --cut RANGES"};
    if (options.cutTracks) throw UsageError{"--tracks needs --cut RANGES"};
    return;
  }
  if (options.extractTrack || options.recoverReference || options.bounds || options.frames ||
      !options.picturePath.empty() || options.samples || options.blocks) {
    throw UsageError{
        "--cut cannot be combined with --extract, --recover, --bounds, --frames, --picture, --samples or "
        "--blocks"};
  }
  if (options.outPath.empty()) throw UsageError{"--cut needs --out OUT"};
  if (options.files.size() > 1) throw UsageError{"--cut reads one FILE only"};
}

// --boxes reads no movie: nothing else that reads one goes with it.
void checkBoxesCombination(const Options& options) {
  if (!options.boxLevels) return;
  if (options.requireFileType || options.bounds || options.frames || options.blocks || options.samples ||
      options.extractTrack || options.recoverReference || options.cut || options.cutMode || options.cutTracks ||
      !options.picturePath.empty() || !options.outPath.empty()) {
    throw UsageError{
        "--boxes cannot be combined with --require-ftyp, --bounds, --frames, --blocks, --samples, --extract, "
        "--recover, --cut, --picture or --out"};
  }
}

void checkCombination(const Options& options) {
  checkBoxesCombination(options);
  checkCutCombination(options);
  if (options.extractTrack && options.outPath.empty()) throw UsageError{"--extract needs --out PATH"};
  if (options.bounds && options.frames) throw UsageError{"--bounds and --frames cannot be combined"};
  if (!options.extractTrack && !options.recoverReference && !options.cut && !options.outPath.empty())
    throw UsageError{"--out needs --extract TRACK"};
  if (options.extractTrack && options.files.size() > 1) throw UsageError{"--extract reads one FILE only"};
  checkPicturePaths(options);
  if (options.recoverReference && options.files.size() != 1) throw UsageError{"--recover needs REFERENCE and one FILE"};
  checkDistinctPaths(options);
}

Options parseArguments(int argc, char** argv) {
  Options options;
  bool onlyFiles = false;
  for (Arguments args(argc, argv); args.more();) {
    const std::string arg = args.next();
    if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-") {
      options.files.push_back(arg);
    } else if (arg == "--") {
      onlyFiles = true;
    } else if (!takeFlag(arg, options) && !takeBoxes(arg, options) && !takeWarningPolicy(arg, options) &&
               !takeOption(arg, args, options)) {
      throw UsageError{"unknown option '" + arg + "'"};
    }
  }
  checkCombination(options);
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

int worse(int a, int b) { return std::max(a, b); }

// Standard output, whose first failed write or close is told once on
// stderr with the system's reason and makes the status 1. A closed pipe
// ends the run quietly: the reader at its other end has gone.
class StandardOutput {
 public:
  // Notes a failure (an errno); 0 is none.
  void failed(int error) {
    if (error == 0 || error_ != 0) return;
    error_ = error;
    if (error != EPIPE) std::fprintf(stderr, "quilm-mp4: cannot write to standard output: %s\n", std::strerror(error));
  }
  bool broken() const { return error_ != 0; }
  // Flushes and closes stdout: the status, made 1 if anything failed.
  int close(int status) {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) failed(errno != 0 ? errno : EIO);
    if (std::fclose(stdout) != 0) failed(errno != 0 ? errno : EIO);
    return broken() ? worse(status, 1) : status;
  }

 private:
  int error_ = 0;
};

// A progress line, for more than a few files when someone watches stderr.
bool showsProgress(std::size_t files) { return ::isatty(STDERR_FILENO) != 0 && files > 4; }

// Reads the files in order, one at a time, straight to stdout.
int readInTurn(const Options& options, StandardOutput& stdoutState) {
  const std::size_t count = options.files.size();
  const bool progress = showsProgress(count);
  ReportBuffer staging;
  int status = 0;
  for (std::size_t i = 0; i < count && !stdoutState.broken(); ++i) {
    if (i != 0 && !options.json) std::fputs("\n", stdout);
    Output out(stdout, staging);
    FileReport report(options, options.files[i], out, stderr);
    status = worse(status, report.run());
    if (report.outputFailed()) {
      stdoutState.failed(report.outputError());
      status = worse(status, 1);
    }
    if (progress) std::fprintf(stderr, "\rquilm-mp4: %zu of %zu files done", i + 1, count);
  }
  if (progress) std::fprintf(stderr, "\r\033[K");
  return status;
}

// The descriptors this process may still open: its limit less those open now.
std::size_t descriptorsLeft() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  // The open ones are listed in /proc/self/fd (less the one that lists
  // them); without it, each possible descriptor below the limit is asked.
  std::size_t open = 0;
  if (DIR* listing = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(listing)) open += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(listing);
    open = open > 0 ? open - 1 : 0;
  } else {
    for (int descriptor = 0; static_cast<rlim_t>(descriptor) < limit.rlim_cur && descriptor < 65536; ++descriptor) {
      if (::fcntl(descriptor, F_GETFD) >= 0) ++open;
    }
  }
  const auto allowed = static_cast<std::size_t>(limit.rlim_cur);
  return allowed > open ? allowed - open : 0;
}

// How many threads read files at once, within the descriptors left: a
// thread holds its file's input and, with --picture, the picture's
// temporary file, and keeps two free for what it calls to open for a
// moment (a sanitizer's memory check takes a pipe); a few stay free for
// the rest of the process. Reports are held in memory and need none.
unsigned threadsFor(unsigned jobs) {
  constexpr std::size_t SPARE = 4;
  const std::size_t left = descriptorsLeft();
  const std::size_t usable = left > SPARE ? left - SPARE : 0;
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(jobs, usable / 4)));
}

// The CPUs this process may run on (its affinity: a container's or
// taskset's share, not the whole machine's).
unsigned usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Without -j: a thread for each CPU the process may use, and no more
// threads than files. (The ordered hand-out is what stops more threads
// from paying: past about eight, tiny reports cost more CPU time than the
// extra readers give, yet every CPU still beats one file at a time.)
unsigned defaultJobs(std::size_t files) {
  if (files < 2) return 1;
  return static_cast<unsigned>(std::min<std::size_t>(files, usableCpus()));
}

// Reads up to `threads` files at once, each on one thread with its own
// reader; each report is built in memory and printed in the order the
// files were given, as soon as those before it are printed. Two reports a
// thread may be in flight: one being written, one finished and waiting.
class ReadingAtOnce {
 public:
  ReadingAtOnce(const Options& options, unsigned threads, StandardOutput& stdoutState)
      : options_(options), threads_(threads), reports_(std::size_t{2} * threads), stdout_(stdoutState) {}

  int run() {
    const std::size_t count = options_.files.size();
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::min<std::size_t>(threads_, count); ++t) threads.emplace_back([this] { work(); });
    const bool progress = showsProgress(count);
    int status = 0;
    for (std::size_t i = 0; i < count; ++i) {
      status = worse(status, print(i));
      if (progress) std::fprintf(stderr, "\rquilm-mp4: %zu of %zu files done", i + 1, count);
    }
    if (progress) std::fprintf(stderr, "\r\033[K");
    for (std::thread& thread : threads) thread.join();
    if (std::fflush(stdout) != 0) {
      stdout_.failed(errno);
      status = worse(status, 1);
    }
    return status;
  }

 private:
  // A worker: takes the next file until none is left.
  void work() {
    for (std::size_t i = next_++; i < options_.files.size(); i = next_++) {
      Output out(reports_.claim(i));
      FileReport report(options_, options_.files[i], out, stderr);
      reports_.finish(i, report.run());
    }
  }

  // Waits for report i, copies it to stdout and lets the workers move on.
  int print(std::size_t i) {
    const ReportQueue::Slot& report = reports_.next();
    int status = report.status;
    if (i != 0 && !options_.json && !stdout_.broken()) std::fputs("\n", stdout);
    const ReportBuffer& bytes = report.bytes;
    if (!stdout_.broken() && bytes.size() != 0 && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
      stdout_.failed(errno);
    }
    if (stdout_.broken()) status = worse(status, 1);
    reports_.release();
    return status;
  }

  const Options& options_;
  unsigned threads_;
  ReportQueue reports_;
  std::atomic<std::size_t> next_{0};
  StandardOutput& stdout_;
};

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--help") == 0) {
      // The help passes stdout's buffer: a write that fails inside printf
      // is told with its own reason.
      StandardOutput help;
      if (std::printf("%s\n\n%s", USAGE, HELP) < 0) help.failed(errno);
      return help.close(0);
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("quilm-mp4 %s\n", QUILM_VERSION);
      return StandardOutput().close(0);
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
        std::fprintf(stderr, "quilm-mp4: no FILE given, reading the sample movie %s\n",
                     printable(options.files[0]).c_str());
    }
  } catch (const UsageError& e) {
    std::fprintf(stderr, "quilm-mp4: %s\n%s\n", printable(e.message).c_str(), USAGE);
    if (json) {
      std::printf("{\"error\": {\"class\": \"Usage\", \"code\": 2, \"text\": %s}}\n", jsonString(e.message).c_str());
    }
    return 2;
  }
  const unsigned jobs = options.jobs ? *options.jobs : defaultJobs(options.files.size());
  StandardOutput stdoutState;
  const int status = jobs > 1 && options.files.size() > 1 ? ReadingAtOnce(options, threadsFor(jobs), stdoutState).run()
                                                          : readInTurn(options, stdoutState);
  return stdoutState.close(status);
}
