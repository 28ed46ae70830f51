#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "Quilm/SDK/DataIO/Slice.h"
#include "Quilm/SDK/DataIO/SliceSource.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/Templates/Enforce.h"
#include "Quilm/SDK/Templates/SharedPtr.h"

namespace Quilm {
namespace SDK {
namespace DataIO {

// Reads a slice source without reading ahead, so its position is always the
// source's own position. Wholly inline: the module builds it over its own
// slice source, and the host library has no part in it.
class SliceReader : public SliceSource {
 public:
  explicit SliceReader(const Templates::SharedPtr<SliceSource, Templates::LockedCounter>& source) : source_(source) {}
  ~SliceReader() override = default;

  // Inline: every field read passes here.
  std::unique_ptr<Slice> readAligned(std::uint64_t count) { return source_->read(count); }

  std::unique_ptr<Slice> read(std::uint64_t count) override { return source_->read(count); }
  std::uint64_t absoluteOffset() const override { return source_->absoluteOffset(); }
  bool endOfStream() const override { return source_->endOfStream(); }
  void skip(std::uint64_t count) override { source_->skip(count); }

  // Reads the next sizeof(T) bytes as a big-endian integer. On a short read
  // value is left as it was and Exceptions::NotEnoughData is thrown.
  template <typename T>
  [[gnu::always_inline]] void readBigEndian(T& value);
  // Reads `count` big-endian integers one after another and hands each to
  // sink, in order. The bytes come a few thousand values per slice, so a
  // table costs a few slices, not one per value; nothing is sized from
  // count. On a short read, the whole values that came are given and
  // Exceptions::NotEnoughData is thrown as readBigEndian throws it.
  template <typename T, typename Sink>
  void readBigEndianRun(std::uint64_t count, Sink&& sink);

 private:
  Templates::SharedPtr<SliceSource, Templates::LockedCounter> source_;
};

template <typename T>
inline void SliceReader::readBigEndian(T& value) {
  static_assert(std::is_integral<T>::value && sizeof(T) <= 8, "integers of 1 to 8 bytes");
  constexpr std::uint64_t COUNT = sizeof(T);
  const std::unique_ptr<Slice> data = readAligned(COUNT);
  QUILM_ENFORCE(Exceptions::NotEnoughData, "Quilm/SDK/DataIO/SliceReader", 0, data->size() == COUNT, "data -> size () == COUNT", "Not enough data to read item");
  std::uint64_t assembled = 0;
  const std::uint8_t* bytes = data->data();
  for (std::uint64_t i = 0; i < COUNT; ++i) assembled = (assembled << 8) | bytes[i];
  // Narrowing through the unsigned type keeps the two's-complement bits for
  // signed T without relying on implementation-defined conversions.
  const auto narrowed = static_cast<typename std::make_unsigned<T>::type>(assembled);
  std::memcpy(&value, &narrowed, sizeof(T));
}

template <typename T, typename Sink>
inline void SliceReader::readBigEndianRun(std::uint64_t count, Sink&& sink) {
  static_assert(std::is_integral<T>::value && std::is_unsigned<T>::value && sizeof(T) <= 8, "unsigned integers");
  constexpr std::uint64_t PER_SLICE = 4096;
  while (count != 0) {
    const std::uint64_t values = count < PER_SLICE ? count : PER_SLICE;
    const std::uint64_t COUNT = values * sizeof(T);
    const std::unique_ptr<Slice> data = readAligned(COUNT);
    // The whole values that came are given first, as reading them one by
    // one would have.
    const std::uint64_t whole = data->size() / sizeof(T);
    const std::uint8_t* bytes = data->data();
    for (std::uint64_t v = 0; v < whole; ++v, bytes += sizeof(T)) {
      std::uint64_t assembled = 0;
      for (std::size_t i = 0; i < sizeof(T); ++i) assembled = (assembled << 8) | bytes[i];
      sink(static_cast<T>(assembled));
    }
    QUILM_ENFORCE(Exceptions::NotEnoughData, "Quilm/SDK/DataIO/SliceReader", 0, data->size() == COUNT, "data -> size () == COUNT", "Not enough data to read item");
    count -= values;
  }
}

}  // namespace DataIO
}  // namespace SDK
}  // namespace Quilm
