// libFuzzer target over the whole public API of the reader. The first input
// byte chooses the options; the rest is the movie. Every exception of the
// module is an expected outcome; anything else (another exception, a crash,
// a leak, a sanitizer report) is a finding.

#include <cstdint>
#include <cstring>
#include <vector>

#include "Quilm/SDK/DataIO/MemoryDataSource.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"

namespace {

using Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader;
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

void exercise(Quilm::SDK::DataIO::MemoryDataSource& source, std::uint8_t options, const std::uint8_t* data,
              std::size_t size) {
  MP4Reader reader(source, (options & 1) != 0);
  (void)reader.duration();
  (void)reader.editRate();
  const MP4Reader::TrackMap tracks = reader.initialize();
  (void)tracks.size();
  (void)reader.duration();
  (void)reader.editRate();
  (void)reader.packageName();
  (void)reader.originalCreationDate();

  if ((options & 2) != 0) {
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
        count = static_cast<std::int64_t>(options >> 5) - 2;
        break;
      default:
        count = static_cast<std::int64_t>(tailWord(data, size, 16));
        break;
    }
    try {
      (void)reader.setBounds(firstFrame, count);
    } catch (const Exceptions::BaseException& e) {
      if (!isModuleException(e)) throw;
    }
  }

  MP4Reader::EditBlock block;
  std::uint8_t bytes[64];
  for (;;) {
    reader.nextEditBlock(block);
    if (!block.value) break;
    // The head and tail of each value: reading it must stay inside the data.
    (void)block.value->read(0, bytes, sizeof bytes);
    if (block.value->length() > sizeof bytes) {
      (void)block.value->read(block.value->length() - sizeof bytes, bytes, sizeof bytes);
    }
  }
  // Delivery stays finished.
  reader.nextEditBlock(block);
  if (block.value) __builtin_trap();
  if ((options & 0x80) != 0) {
    // Reading the same file again must deliver exactly what a fresh reader
    // delivers: the chunks mapped twice neither show twice nor go missing.
    (void)reader.initialize();
    MP4Reader fresh(source, (options & 1) != 0);
    (void)fresh.initialize();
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
  Quilm::SDK::DataIO::MemoryDataSource source(data + 1, size - 1);
  try {
    exercise(source, options, data, size);
  } catch (const Exceptions::BaseException& e) {
    if (!isModuleException(e)) throw;
  }
  return 0;
}
