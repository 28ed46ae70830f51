// libFuzzer target over the whole public API of the reader. The first input
// byte chooses the options; the rest is the movie. Every exception of the
// module is an expected outcome; anything else (another exception, a crash,
// a leak, a sanitizer report, a broken promise) is a finding.
//
// Options:
//   bit 0     the file must start with 'ftyp'
//   bit 1     setBounds before delivery, after a sweep of selectFrames and
//             setBounds arguments
//   bit 2     the first frame of that call is taken modulo 64
//   bits 3-4  its count: -1, 0, a small one (-2 .. 5), or the input's tail
//   bits 5-6  the source: memory, a file (through a memfd), a source that
//             stops short at a point the input's tail chooses, or memory
//             whose bytes change before a second initialize
//   bit 7     a second initialize, compared with a fresh reader

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CutSource.h"
#include "Quilm/SDK/DataIO/FileDataSource.h"
#include "Quilm/SDK/DataIO/MemoryDataSource.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"

namespace {

using Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader;
namespace DataIO = Quilm::SDK::DataIO;
namespace Exceptions = Quilm::SDK::Exceptions;

std::uint64_t tailWord(const std::uint8_t* data, std::size_t size, std::size_t fromEnd) {
  std::uint64_t value = 0;
  if (size >= fromEnd) std::memcpy(&value, data + size - fromEnd, sizeof value);
  return value;
}

bool isModuleException(const Exceptions::BaseException& e) {
  return dynamic_cast<const Exceptions::Assertion*>(&e) != nullptr ||
         dynamic_cast<const Exceptions::InvalidFormat*>(&e) != nullptr ||
         dynamic_cast<const Exceptions::NotEnoughData*>(&e) != nullptr ||
         dynamic_cast<const Exceptions::NotImplemented*>(&e) != nullptr;
}

using ChangingSource = quilm::support::CutSource;

// The movie as a file that the file data source opens (an anonymous memory
// file, so that nothing is written to disk).
class MemoryFile {
 public:
  MemoryFile(const std::uint8_t* data, std::size_t size) {
    descriptor_ = ::memfd_create("quilm-fuzz", MFD_CLOEXEC);
    if (descriptor_ < 0) return;
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::write(descriptor_, data + done, size - done);
      if (n <= 0) __builtin_trap();
      done += static_cast<std::size_t>(n);
    }
  }
  ~MemoryFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  std::string path() const { return "/proc/self/fd/" + std::to_string(descriptor_); }
  bool ok() const { return descriptor_ >= 0; }

 private:
  int descriptor_ = -1;
};

// Values and places alternate: every third chunk comes from nextChunk, and
// it must lie beyond the value before it, as delivery is in offset order.
void deliverAndRead(MP4Reader& reader) {
  MP4Reader::EditBlock block;
  MP4Reader::Chunk chunk;
  std::uint8_t bytes[64];
  std::uint64_t previous = 0;
  for (unsigned n = 0;; ++n) {
    if (n % 3 == 2) {
      if (!reader.nextChunk(chunk)) break;
      if (n != 0 && chunk.offset <= previous) __builtin_trap();
      previous = chunk.offset;
      continue;
    }
    reader.nextEditBlock(block);
    if (!block.value) break;
    if (n != 0 && block.value->absoluteOffset() <= previous) __builtin_trap();
    previous = block.value->absoluteOffset();
    // The head and tail of each value: reading it must stay inside the data.
    (void)block.value->read(0, bytes, sizeof bytes);
    if (block.value->length() > sizeof bytes) {
      (void)block.value->read(block.value->length() - sizeof bytes, bytes, sizeof bytes);
    }
  }
  // Delivery stays finished.
  reader.nextEditBlock(block);
  if (block.value || reader.nextChunk(chunk)) __builtin_trap();
}

void boundsQuietly(MP4Reader& reader, std::uint64_t first, std::int64_t count) {
  try {
    (void)reader.setBounds(first, count);
  } catch (const Exceptions::BaseException& e) {
    if (!isModuleException(e)) throw;
  }
}

// A selection of frames answers without throwing, and what it delivers is
// in offset order and only of the tracks it selected.
void selectQuietly(MP4Reader& reader, std::uint64_t first, std::int64_t count) {
  const MP4Reader::FrameSelection selection = reader.selectFrames(first, count);
  if (selection.result != MP4Reader::SelectionResult::Selected && !selection.tracks.empty()) __builtin_trap();
  MP4Reader::EditBlock block;
  std::uint64_t previous = 0;
  for (int n = 0; n < 64; ++n) {
    reader.nextEditBlock(block);
    if (!block.value) break;
    if (n != 0 && block.value->absoluteOffset() <= previous) __builtin_trap();
    previous = block.value->absoluteOffset();
    bool selected = false;
    for (const auto& track : selection.tracks) selected = selected || track.trackId == block.trackId;
    if (!selected) __builtin_trap();
  }
}

// Delivery after any setBounds stays in offset order and finishes.
void sweepBounds(MP4Reader& reader, const std::uint8_t* data, std::size_t size) {
  const std::uint64_t frames = reader.duration();
  const std::uint64_t firsts[] = {0, 1, 2, frames - 1, frames, frames + 1, tailWord(data, size, 8)};
  const std::int64_t counts[] = {-2, -1, 0, 1, 2, static_cast<std::int64_t>(tailWord(data, size, 16))};
  MP4Reader::EditBlock block;
  for (const std::uint64_t first : firsts) {
    for (const std::int64_t count : counts) {
      selectQuietly(reader, first, count);
      boundsQuietly(reader, first, count);
      std::uint64_t previous = 0;
      for (int n = 0; n < 4; ++n) {
        reader.nextEditBlock(block);
        if (!block.value) break;
        if (n != 0 && block.value->absoluteOffset() <= previous) __builtin_trap();
        previous = block.value->absoluteOffset();
      }
    }
  }
}

void exercise(DataIO::RandomAccessDataSource& source, ChangingSource* changing, std::uint8_t options,
              const std::uint8_t* data, std::size_t size) {
  MP4Reader reader(source, (options & 1) != 0);
  (void)reader.duration();
  (void)reader.editRate();
  const MP4Reader::TrackMap tracks = reader.initialize();
  (void)tracks.size();
  (void)reader.duration();
  (void)reader.editRate();
  (void)reader.packageName();
  (void)reader.originalCreationDate();
  (void)reader.truncation();
  // Details come from the walk; a start timecode reads 4 media bytes.
  for (const auto& entry : reader.trackDetails()) {
    if (!entry.second.timecode) continue;
    try {
      (void)reader.startTimecode(entry.first);
    } catch (const Exceptions::BaseException&) {
      // A cut or lying timecode sample is refused like any other read.
    }
  }
  if ((options & 2) != 0) {
    sweepBounds(reader, data, size);
    std::uint64_t firstFrame = tailWord(data, size, 8);
    if ((options & 4) != 0) firstFrame %= 64;
    std::int64_t count = -1;
    switch ((options >> 3) & 3) {
      case 0:
        count = -1;
        break;
      case 1:
        count = 0;
        break;
      case 2:
        count = static_cast<std::int64_t>(tailWord(data, size, 24) % 8) - 2;
        break;
      default:
        count = static_cast<std::int64_t>(tailWord(data, size, 16));
        break;
    }
    boundsQuietly(reader, firstFrame, count);
  }

  if (changing != nullptr) {
    // Half of the chunks delivered, then the bytes change and initialize runs
    // again. If it fails, delivery goes on where it stood: in offset order,
    // past the last chunk delivered, holding every chunk still due before.
    // Initialize on the same bytes restarts delivery over every chunk.
    (void)reader.initialize();
    MP4Reader::EditBlock block;
    std::vector<std::uint64_t> due;
    for (reader.nextEditBlock(block); block.value; reader.nextEditBlock(block)) {
      due.push_back(block.value->absoluteOffset());
    }
    (void)reader.initialize();
    std::uint64_t last = 0;
    bool delivered = false;
    const std::size_t half = due.size() / 2;
    for (std::size_t n = 0; n < half; ++n) {
      reader.nextEditBlock(block);
      if (!block.value) __builtin_trap();
      last = block.value->absoluteOffset();
      delivered = true;
    }
    std::vector<std::uint8_t> changed = changing->bytes();
    const std::uint64_t seed = tailWord(data, size, 8);
    if (!changed.empty()) {
      changed[seed % changed.size()] ^= static_cast<std::uint8_t>(seed >> 8) | 1;
      changed.resize(changed.size() - (seed >> 16) % changed.size());
    }
    changing->change(std::move(changed));
    bool failed = false;
    try {
      (void)reader.initialize();
    } catch (const Exceptions::BaseException& e) {
      if (!isModuleException(e)) throw;
      failed = true;
    }
    if (failed) {
      std::vector<std::uint64_t> rest;
      for (reader.nextEditBlock(block); block.value; reader.nextEditBlock(block)) {
        const std::uint64_t at = block.value->absoluteOffset();
        if ((delivered && at <= last) || (!rest.empty() && at <= rest.back())) __builtin_trap();
        rest.push_back(at);
      }
      std::size_t r = 0;
      for (std::size_t d = half; d < due.size(); ++d) {
        while (r < rest.size() && rest[r] < due[d]) ++r;
        if (r == rest.size() || rest[r] != due[d]) __builtin_trap();
      }
    }
    return;
  }

  deliverAndRead(reader);
  if ((options & 0x80) != 0) {
    // Reading the same file again must deliver exactly what a fresh reader
    // delivers: the chunks mapped twice neither show twice nor go missing.
    (void)reader.initialize();
    MP4Reader fresh(source, (options & 1) != 0);
    (void)fresh.initialize();
    MP4Reader::EditBlock block;
    MP4Reader::EditBlock other;
    for (;;) {
      reader.nextEditBlock(block);
      fresh.nextEditBlock(other);
      if (!block.value || !other.value) {
        if (block.value || other.value) __builtin_trap();
        break;
      }
      if (block.value->absoluteOffset() != other.value->absoluteOffset() ||
          block.value->length() != other.value->length() || block.trackId != other.trackId ||
          block.sampleCount != other.sampleCount) {
        __builtin_trap();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  const std::uint8_t* movie = data + 1;
  const std::size_t movieSize = size - 1;
  try {
    switch ((options >> 5) & 3) {
      case 0: {
        DataIO::MemoryDataSource source(movie, movieSize);
        exercise(source, nullptr, options, data, size);
        break;
      }
      case 1: {
        const MemoryFile file(movie, movieSize);
        if (!file.ok()) return 0;
        DataIO::FileDataSource source(file.path());
        exercise(source, nullptr, options, data, size);
        break;
      }
      case 2: {
        ChangingSource source(std::vector<std::uint8_t>(movie, movie + movieSize),
                              tailWord(data, size, 8) % (movieSize + 1));
        exercise(source, nullptr, options, data, size);
        break;
      }
      default: {
        ChangingSource source(std::vector<std::uint8_t>(movie, movie + movieSize));
        exercise(source, &source, options, data, size);
        break;
      }
    }
  } catch (const Exceptions::BaseException& e) {
    if (!isModuleException(e)) throw;
  }
  return 0;
}
