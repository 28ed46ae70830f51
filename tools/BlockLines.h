#pragma once

// The line of each delivered block, as --blocks prints it and as --json
// lists it in "editBlocks", written straight into the output buffer. A
// line is the text before its offset, the offset's digits and the text
// after them; the texts around the offset are kept per track and made
// again only when what they show changes. Every copy is of a fixed size,
// longer than what it carries, so that it compiles to a few moves: a
// writer needs MOST bytes of room for a line.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Digits.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"

namespace quilm {
namespace tool {

using Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader;

// The texts around a block's offset, for each track: the head (made from
// the track ID and the sample count) and the tail (from the size). Along a
// track the sample count seldom changes and the size of uncompressed audio
// never does, so most lines copy both. A track's texts sit in a slot its
// ID's low bits choose; a track whose slot another one took has them made
// again: a movie has a few tracks, and two whose IDs share their low bits
// rarely alternate.
class TrackTexts {
 public:
  // The bytes copied of a head and of a tail, which hold up to that many.
  static constexpr std::size_t HEAD_COPIED = 64;
  static constexpr std::size_t TAIL_COPIED = 32;
  // Each writes its text to `out` (up to the bytes copied of it) and
  // returns its length.
  using MakeHead = std::size_t (*)(char* out, std::uint32_t trackId, std::uint32_t sampleCount);
  using MakeTail = std::size_t (*)(char* out, std::uint64_t size);

  struct Slot {
    std::uint64_t key = 0;  // the track ID with bit 32 set; 0 while empty
    std::uint32_t sampleCount = 0;
    std::uint64_t size = 0;
    std::size_t headLength = 0;
    std::size_t tailLength = 0;
    // Room past the bytes copied: a head may be copied from a few bytes in.
    char head[HEAD_COPIED + 16] = {};
    char tail[TAIL_COPIED] = {};
  };

  TrackTexts(MakeHead makeHead, MakeTail makeTail) : makeHead_(makeHead), makeTail_(makeTail) {}

  // The texts of the chunk's track, as they are for this chunk.
  const Slot& of(const MP4Reader::Chunk& chunk) {
    Slot& slot = slots_[chunk.trackId % SLOTS];
    const std::uint64_t key = chunk.trackId | (std::uint64_t{1} << 32);
    if (slot.key != key) {
      slot.key = key;
      makeHead(slot, chunk);
      makeTail(slot, chunk);
      return slot;
    }
    if (slot.sampleCount != chunk.sampleCount) makeHead(slot, chunk);
    if (slot.size != chunk.size) makeTail(slot, chunk);
    return slot;
  }

 private:
  static constexpr std::size_t SLOTS = 16;

  void makeHead(Slot& slot, const MP4Reader::Chunk& chunk) {
    slot.sampleCount = chunk.sampleCount;
    slot.headLength = makeHead_(slot.head, chunk.trackId, chunk.sampleCount);
  }
  void makeTail(Slot& slot, const MP4Reader::Chunk& chunk) {
    slot.size = chunk.size;
    slot.tailLength = makeTail_(slot.tail, chunk.size);
  }

  MakeHead makeHead_;
  MakeTail makeTail_;
  std::array<Slot, SLOTS> slots_{};
};

// One entry of "editBlocks":
// {"trackId": 1, "sampleCount": 1920, "offset": 36, "size": 7680}, with ", "
// before every entry but the first.
class JsonBlockLines {
 public:
  static constexpr std::size_t MOST = 128;

  JsonBlockLines() : texts_(makeHead, makeTail) {}

  // Writes the entry at `at` and returns where it ends.
  char* write(char* at, bool first, const MP4Reader::Chunk& chunk) {
    const TrackTexts::Slot& texts = texts_.of(chunk);
    const std::size_t skip = first ? SEPARATOR_LENGTH : 0;
    std::memcpy(at, texts.head + skip, TrackTexts::HEAD_COPIED);
    at = decimal(at + (texts.headLength - skip), chunk.offset);
    std::memcpy(at, texts.tail, TrackTexts::TAIL_COPIED);
    return at + texts.tailLength;
  }

 private:
  static constexpr std::size_t SEPARATOR_LENGTH = 2;  // ", "

  // ', {"trackId": ID, "sampleCount": COUNT, "offset": '
  static std::size_t makeHead(char* out, std::uint32_t trackId, std::uint32_t sampleCount) {
    static constexpr char TRACK[] = ", {\"trackId\": ";
    static constexpr char SAMPLES[] = ", \"sampleCount\": ";
    static constexpr char OFFSET[] = ", \"offset\": ";
    char* at = out;
    std::memcpy(at, TRACK, sizeof TRACK - 1);
    at = decimal(at + (sizeof TRACK - 1), trackId);
    std::memcpy(at, SAMPLES, sizeof SAMPLES - 1);
    at = decimal(at + (sizeof SAMPLES - 1), sampleCount);
    std::memcpy(at, OFFSET, sizeof OFFSET - 1);
    return static_cast<std::size_t>(at - out) + (sizeof OFFSET - 1);
  }
  // ', "size": SIZE}'
  static std::size_t makeTail(char* out, std::uint64_t size) {
    static constexpr char SIZE[] = ", \"size\": ";
    std::memcpy(out, SIZE, sizeof SIZE - 1);
    char* const end = decimal(out + (sizeof SIZE - 1), size);
    *end = '}';
    return static_cast<std::size_t>(end - out) + 1;
  }

  TrackTexts texts_;
};

// The index of each line of --blocks, left-aligned in 6 characters. Blocks
// come one after another, so the index is kept as text and carried up by
// one digit by digit; an index that is not the next one is made anew.
class BlockIndexColumn {
 public:
  BlockIndexColumn() { std::memset(text_, ' ', sizeof text_); }

  // Writes the column at `at` and returns where it ends.
  char* write(char* at, std::uint64_t index) {
    if (index != next_ || length_ == 0)
      start(index);
    else
      step();
    next_ = index + 1;
    std::memcpy(at, text_, sizeof text_);
    return at + (length_ > WIDTH ? length_ : WIDTH);
  }

  // Bytes a column may take (20 digits at most), with the copy's slack.
  static constexpr std::size_t COPIED = 24;

 private:
  static constexpr unsigned WIDTH = 6;

  void start(std::uint64_t index) {
    std::memset(text_, ' ', sizeof text_);
    length_ = static_cast<unsigned>(decimal(text_, index) - text_);
  }
  // One more: the nines at the end become zeros and the digit before them
  // rises; when every digit was a nine, the number gains a leading one.
  void step() {
    for (unsigned at = length_; at-- > 0;) {
      if (text_[at] != '9') {
        ++text_[at];
        return;
      }
      text_[at] = '0';
    }
    text_[0] = '1';
    text_[length_++] = '0';
  }

  char text_[COPIED];  // the digits, then spaces
  unsigned length_ = 0;
  std::uint64_t next_ = 0;
};

// One line of --blocks: the block's index left-aligned in 6 characters,
// then the track ID, sample count, offset and size right-aligned in columns
// of 8, 11, 16 and 12, each with at least one space before its value.
class TextBlockLines {
 public:
  static constexpr std::size_t MOST = 128;

  TextBlockLines() : texts_(makeHead, makeTail) {}

  // Writes the line, with its newline, at `at` and returns where it ends.
  char* write(char* at, std::uint64_t index, const MP4Reader::Chunk& chunk) {
    at = index_.write(at, index);
    const TrackTexts::Slot& texts = texts_.of(chunk);
    std::memcpy(at, texts.head, TrackTexts::HEAD_COPIED);
    at = column(at + texts.headLength, chunk.offset, OFFSET_WIDTH);
    std::memcpy(at, texts.tail, TrackTexts::TAIL_COPIED);
    return at + texts.tailLength;
  }

 private:
  static constexpr char SPACES[] = "                ";
  static constexpr unsigned OFFSET_WIDTH = 16;

  // A column of up to 16 characters: the value after as many spaces as
  // fill `width`, or after one when it needs more.
  static char* column(char* at, std::uint64_t value, unsigned width) {
    std::memcpy(at, SPACES, 16);
    const unsigned used = decimalDigits(value) + 1;
    char* const end = at + (used > width ? used : width);
    digitsBefore(end, value);
    return end;
  }
  // The track ID's and the sample count's columns.
  static std::size_t makeHead(char* out, std::uint32_t trackId, std::uint32_t sampleCount) {
    return static_cast<std::size_t>(column(column(out, trackId, 8), sampleCount, 11) - out);
  }
  // The size's column and the newline.
  static std::size_t makeTail(char* out, std::uint64_t size) {
    char* const end = column(out, size, 12);
    *end = '\n';
    return static_cast<std::size_t>(end - out) + 1;
  }

  BlockIndexColumn index_;
  TrackTexts texts_;
};

}  // namespace tool
}  // namespace quilm
