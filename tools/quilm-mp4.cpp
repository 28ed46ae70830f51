// quilm-mp4: shows what the reader sees in movie files, and extracts the
// chunks of a track.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FileReport.h"
#include "Json.h"
#include "Options.h"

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

// The command line, one argument at a time.
class Arguments {
 public:
  Arguments(int argc, char** argv) : argc_(argc), argv_(argv) {}
  bool more() const { return at_ < argc_; }
  std::string next() { return argv_[at_++]; }
  // The argument after `option`, which needs `what`.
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
               : arg == "--strict"     ? &options.strict
                                       : nullptr;
  if (flag != nullptr) *flag = true;
  return flag != nullptr;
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
  } else if (arg == "--out") {
    options.outPath = args.valueOf(arg, "PATH");
    if (options.outPath.empty()) throw UsageError{"--out needs a PATH"};
  } else {
    return false;
  }
  return true;
}

void checkCombination(const Options& options) {
  if (options.extractTrack && options.outPath.empty()) throw UsageError{"--extract needs --out PATH"};
  if (options.bounds && options.frames) throw UsageError{"--bounds and --frames cannot be combined"};
  if (!options.extractTrack && !options.outPath.empty()) throw UsageError{"--out needs --extract TRACK"};
  if (options.extractTrack && options.files.size() > 1) throw UsageError{"--extract reads one FILE only"};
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
    } else if (!takeFlag(arg, options) && !takeOption(arg, args, options)) {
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
class ReadingAtOnce {
 public:
  ReadingAtOnce(const Options& options, unsigned jobs)
      : options_(options),
        jobs_(jobs),
        slots_(options.files.size()),
        ahead_(std::max<std::size_t>(64, std::size_t{4} * jobs)) {}

  int run() {
    const std::size_t count = slots_.size();
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::min<std::size_t>(jobs_, count); ++t) threads.emplace_back([this] { work(); });
    const bool progress = showsProgress(count);
    int status = 0;
    for (std::size_t i = 0; i < count; ++i) {
      status = worse(status, print(i));
      if (progress) std::fprintf(stderr, "\rquilm-mp4: %zu of %zu files done", i + 1, count);
    }
    if (progress) std::fprintf(stderr, "\r\033[K");
    for (std::thread& thread : threads) thread.join();
    if (std::fflush(stdout) != 0) status = worse(status, 1);
    return status;
  }

 private:
  struct Slot {
    std::FILE* out = nullptr;
    int status = 0;
    bool done = false;
  };

  // A worker: takes the next file until none is left.
  void work() {
    for (std::size_t i = next_++; i < slots_.size(); i = next_++) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        printedChanged_.wait(lock, [&] { return i < printed_ + ahead_; });
      }
      std::FILE* out = std::tmpfile();
      const int status = out != nullptr ? report(options_.files[i], out) : noTemporaryFile(options_.files[i]);
      const std::lock_guard<std::mutex> lock(mutex_);
      slots_[i] = Slot{out, status, true};
      doneChanged_.notify_all();
    }
  }

  int report(const std::string& file, std::FILE* out) {
    FileReport report(options_, file, out, stderr);
    const int status = report.run();
    return report.outputFailed() ? worse(status, 1) : status;
  }

  static int noTemporaryFile(const std::string& file) {
    std::fprintf(stderr, "quilm-mp4: %s: cannot make a temporary file: %s\n", file.c_str(), std::strerror(errno));
    return 1;
  }

  // Waits for report i, copies it to stdout and lets the workers move on.
  int print(std::size_t i) {
    Slot slot;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      doneChanged_.wait(lock, [&] { return slots_[i].done; });
      slot = slots_[i];
    }
    int status = slot.status;
    if (slot.out != nullptr) {
      if (i != 0 && !options_.json) std::fputs("\n", stdout);
      std::rewind(slot.out);
      for (std::size_t n; (n = std::fread(buffer_.data(), 1, buffer_.size(), slot.out)) > 0;) {
        if (std::fwrite(buffer_.data(), 1, n, stdout) != n) status = worse(status, 1);
      }
      std::fclose(slot.out);
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      printed_ = i + 1;
    }
    printedChanged_.notify_all();
    return status;
  }

  const Options& options_;
  unsigned jobs_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable doneChanged_;
  std::condition_variable printedChanged_;
  std::atomic<std::size_t> next_{0};
  // Reports wait in open temporary files: the workers run at most `ahead_`
  // files beyond the last one printed, so a slow first file cannot make
  // them open one descriptor per file.
  std::size_t ahead_;
  std::size_t printed_ = 0;
  std::vector<char> buffer_ = std::vector<char>(1 << 16);
};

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
  return jobs > 1 && options.files.size() > 1 ? ReadingAtOnce(options, jobs).run() : readInTurn(options);
}
