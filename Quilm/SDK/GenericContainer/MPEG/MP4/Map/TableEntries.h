#pragma once

// Internal to the reader module: the entries of a sample table ('stsz'
// sizes, 'stco'/'co64' offsets) as the fold reads them, a bounded slice at
// a time: from a table held in memory, or straight from the file, so that
// no track's whole table is ever held while it is folded.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Quilm/SDK/DataIO/DataSource.h"
#include "Quilm/SDK/DataIO/SliceReader.h"
#include "Quilm/SDK/Templates/GrowableArray.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// Entries per slice: the slice reader's own run length, so that a slice of
// entries is one read of the data source.
inline constexpr std::size_t ENTRIES_PER_SLICE = 4096;

// A table's entries, in table order.
template <typename T>
class EntrySource {
 public:
  virtual std::uint64_t size() const = 0;
  // Points `entries` at the next ones and says how many there are; 0 once
  // all were given. They stay valid until the next call.
  virtual std::size_t next(const T*& entries) = 0;

 protected:
  ~EntrySource() = default;
};

// The entries of a table held in memory (a recovered track's, a test's).
template <typename T>
class HeldEntries final : public EntrySource<T> {
 public:
  explicit HeldEntries(const Templates::GrowableArray<T>& table, std::size_t slice = ENTRIES_PER_SLICE)
      : at_(table.begin()), end_(table.end()), size_(table.size()), slice_(std::max<std::size_t>(slice, 1)) {}

  std::uint64_t size() const override { return size_; }
  std::size_t next(const T*& entries) override {
    buffer_.clear();
    for (; at_ != end_ && buffer_.size() < slice_; ++at_) buffer_.push_back(*at_);
    entries = buffer_.data();
    return buffer_.size();
  }

 private:
  typename Templates::GrowableArray<T>::const_iterator at_;
  typename Templates::GrowableArray<T>::const_iterator end_;
  std::uint64_t size_;
  std::size_t slice_;
  std::vector<T> buffer_;
};

// Where one table box's entries lie in the file: `count` big-endian values
// of `width` bytes (4 or 8) from `position` on.
struct EntryStretch {
  std::uint64_t position;
  std::uint64_t count;
  std::uint32_t width;
};

// The entries of one or more table boxes of a track (a second box of a
// kind adds its entries after the first's), read from the file a slice at
// a time. The data source is seeked to each slice, so whoever reads it
// meanwhile must seek it back to where it wants to stand.
template <typename T>
class FileEntries final : public EntrySource<T> {
 public:
  FileEntries(DataIO::RandomAccessDataSource& source, DataIO::SliceReader& reader, std::vector<EntryStretch> stretches,
              std::size_t slice = ENTRIES_PER_SLICE)
      : source_(source), reader_(reader), stretches_(std::move(stretches)), slice_(std::max<std::size_t>(slice, 1)) {
    for (const EntryStretch& stretch : stretches_) size_ += stretch.count;
  }

  std::uint64_t size() const override { return size_; }
  std::size_t next(const T*& entries) override {
    while (stretch_ < stretches_.size() && read_ == stretches_[stretch_].count) {
      ++stretch_;
      read_ = 0;
    }
    entries = buffer_.data();
    if (stretch_ == stretches_.size()) return 0;
    const EntryStretch& stretch = stretches_[stretch_];
    const std::uint64_t count = std::min<std::uint64_t>(slice_, stretch.count - read_);
    // The buffer is sized once, for the largest slice, and written through
    // a pointer: no room test per entry, so the loop that turns the file's
    // bytes round is a plain one.
    if (buffer_.empty()) buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(slice_, size_)));
    source_.seek(stretch.position + read_ * stretch.width);
    T* out = buffer_.data();
    const auto keep = [&out](auto value) { *out++ = static_cast<T>(value); };
    if (stretch.width == 8) {
      reader_.readBigEndianRun<std::uint64_t>(count, keep);
    } else {
      reader_.readBigEndianRun<std::uint32_t>(count, keep);
    }
    read_ += count;
    entries = buffer_.data();
    return static_cast<std::size_t>(out - buffer_.data());
  }

 private:
  DataIO::RandomAccessDataSource& source_;
  DataIO::SliceReader& reader_;
  std::vector<EntryStretch> stretches_;
  std::size_t slice_;
  std::uint64_t size_ = 0;
  std::size_t stretch_ = 0;  // the stretch being read
  std::uint64_t read_ = 0;   // entries of it read so far
  std::vector<T> buffer_;
};

// Reads a source's entries one by one, or in runs that lie together.
template <typename T>
class EntryCursor {
 public:
  explicit EntryCursor(EntrySource<T>& source) : source_(source) {}

  // The entries that lie together from here on; 0 once the source is done.
  std::size_t available() {
    if (at_ == end_) refill();
    return static_cast<std::size_t>(end_ - at_);
  }
  const T* data() const { return at_; }
  void advance(std::size_t count) { at_ += count; }
  bool atEnd() { return available() == 0; }
  // The next entry; the cursor must not be at its end.
  T take() { return *at_++; }

 private:
  void refill() {
    const T* entries = nullptr;
    const std::size_t count = source_.next(entries);
    at_ = entries;
    end_ = entries + count;
  }

  EntrySource<T>& source_;
  const T* at_ = nullptr;
  const T* end_ = nullptr;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
