#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "Quilm/SDK/DataIO/DataSource.h"
#include "Quilm/SDK/KLV/Value.h"
#include "Quilm/SDK/Templates/Rational.h"
#include "Quilm/SDK/Types/Timestamp.h"

#if defined(_WIN32)
#define QUILM_MP4_API __declspec(dllexport)
#else
#define QUILM_MP4_API __attribute__((visibility("default")))
#endif

namespace Quilm {
namespace SDK {
namespace GenericContainer {
namespace MPEG {
namespace MP4 {

// Reads the structure of an ISO base media (MP4 / QuickTime) file and hands
// out every chunk of every track, in file order, as a value over the data
// source. Media bytes are never read by the reader itself.
//
// Lifecycle: construct over a source that outlives the reader and every value
// it hands out; initialize(); optionally setBounds(); nextEditBlock() until a
// block comes back without a value. One thread at a time.
class QUILM_MP4_API MP4Reader {
 public:
  // Sole owner of a delivered value; putting in a new value deletes the one
  // held before (unless it is the same object).
  class ValuePointer {
   public:
    ValuePointer() = default;
    ~ValuePointer() { reset(); }
    ValuePointer(const ValuePointer&) = delete;
    ValuePointer& operator=(const ValuePointer&) = delete;

    void reset(KLV::Value* value = nullptr) {
      if (value == value_) return;
      delete value_;
      value_ = value;
    }
    KLV::Value* get() const { return value_; }
    KLV::Value* operator->() const { return value_; }
    KLV::Value& operator*() const { return *value_; }
    explicit operator bool() const { return value_ != nullptr; }

   private:
    KLV::Value* value_ = nullptr;
  };

  struct EditBlock {
    std::uint32_t trackId = 0;
    std::uint32_t sampleCount = 0;
    ValuePointer value;  // null once no chunk is left
  };

  struct TrackInfo {
    std::uint32_t trackId = 0;
    std::uint32_t handlerType = 0;  // 'soun', 'vide' or any code as read
    std::uint32_t codingName = 0;   // format of the first sample entry, e.g. 'twos'
    std::uint16_t channelCount = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint32_t sampleRate = 0;               // Hz, integer part
    std::uint16_t soundDescriptionVersion = 0;  // QuickTime sound description version (audio only)
  };

  using TrackMap = std::map<std::uint32_t, TrackInfo>;

  // A structure box that the file ends inside of: the movie box ('moov'),
  // or a movie fragment ('moof') of a fragmented movie. The reader keeps
  // what it could read, so tracks or fragments may be missing.
  struct Truncation {
    std::uint32_t boxType = 0;       // 0: the structure was whole
    std::uint64_t missingBytes = 0;  // declared bytes of the box beyond the end of the file
  };

  // What selectFrames chose of one track: delivery gives the chunks that hold
  // its selected samples; the first `skipSamples` samples of the first of
  // them come before the selection, and `sampleCount` samples are selected.
  struct TrackSelection {
    std::uint32_t trackId = 0;
    std::uint64_t skipSamples = 0;
    std::uint64_t sampleCount = 0;
  };
  enum class SelectionResult {
    Selected,
    NoVideo,               // no video track, or one without frames: nothing is delivered
    FirstFrameOutOfRange,  // the first frame is not in the movie: nothing is delivered
    EmptyRange,            // a count of 0 (or below -1): nothing is delivered
  };
  struct FrameSelection {
    SelectionResult result = SelectionResult::NoVideo;
    std::uint64_t firstFrame = 0;
    std::uint64_t frameCount = 0;        // the frames selected: the count, up to the end of the video track
    std::vector<TrackSelection> tracks;  // by track ID, every track with a selected sample
  };

  // With checkFileType set, initialize() requires the file to start with 'ftyp'.
  MP4Reader(DataIO::RandomAccessDataSource& source, bool checkFileType);
  ~MP4Reader();
  MP4Reader(const MP4Reader&) = delete;
  MP4Reader& operator=(const MP4Reader&) = delete;

  // Reads the file's structure; returns its tracks by track ID.
  TrackMap initialize();
  // Restricts delivery to the chunks around frames firstFrame .. firstFrame +
  // count (count -1: to the end). Returns the first frame's index inside its
  // chunk, 0 for an empty range, or all ones when no range could be chosen.
  std::uint64_t setBounds(std::uint64_t firstFrame, std::int64_t count);
  // Selects frames firstFrame .. firstFrame + count - 1 of the video track
  // (count -1: to its end) and, of every other timed track, the samples
  // whose time spans overlap theirs, compared exactly in each track's own
  // time scale. Delivery then gives, in file order, only the chunks that
  // hold selected samples, whatever the interleave. Never throws.
  // initialize() and setBounds() end the selection.
  FrameSelection selectFrames(std::uint64_t firstFrame, std::int64_t count);
  // Fills editBlock with the next chunk; its value is null when none is left.
  void nextEditBlock(EditBlock& editBlock);

  std::uint64_t duration() const;  // in frames
  Templates::Rational<int> editRate() const;
  const wchar_t* packageName() const;
  Types::Timestamp originalCreationDate() const;
  // What the last initialize found cut short.
  Truncation truncation() const;

  static void* operator new(std::size_t size);
  static void* operator new[](std::size_t size);
  static void operator delete(void* pointer, std::size_t size) noexcept;
  static void operator delete[](void* pointer, std::size_t size) noexcept;
  static void* operator new(std::size_t size, void* place) noexcept;
  static void* operator new[](std::size_t size, void* place) noexcept;
  static void operator delete(void* pointer, void* place) noexcept;
  static void operator delete[](void* pointer, void* place) noexcept;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace MP4
}  // namespace MPEG
}  // namespace GenericContainer
}  // namespace SDK
}  // namespace Quilm
