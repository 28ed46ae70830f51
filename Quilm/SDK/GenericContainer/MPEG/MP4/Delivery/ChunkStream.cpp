/*
 * Merges the runs of a chunk index into one sequence of rising offsets, decoding each run a block
 * at a time. A lane holds a run's decoder and the window, from at up to held, of chunks not yet
 * given in the block of the same number; topUp refills these windows before they are read. fill
 * then either copies chunks in a repeating order of lanes, or compares the lanes' heads in merge,
 * which also notes the order for the pattern to learn. A copied layout counts only once its
 * offsets are checked; otherwise the same chunks are merged.
 */
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Delivery/ChunkStream.h"

#include <algorithm>
#include <cstring>

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

namespace {

constexpr std::size_t FIRST_STRETCH = 64;
constexpr std::size_t LONGEST_STRETCH = 4096;
// Chunks laid out by the pattern at once: a failed check costs no more.
constexpr std::size_t MOST_PATTERNED = 768;

// The four columns move together, so one position still names one chunk.
void moveDown(DecodedChunks& block, std::size_t from, std::size_t count) {
  std::memmove(block.offset, block.offset + from, count * sizeof(block.offset[0]));
  std::memmove(block.size, block.size + from, count * sizeof(block.size[0]));
  std::memmove(block.bytesPerSample, block.bytesPerSample + from, count * sizeof(block.bytesPerSample[0]));
  std::memmove(block.sampleCount, block.sampleCount + from, count * sizeof(block.sampleCount[0]));
}

}  // namespace

ChunkStream::ChunkStream(const ChunkIndex& index, std::uint64_t from, bool bounded, std::uint64_t to)
    : mergeStretch_(FIRST_STRETCH) {
  for (std::size_t r = 0; r < index.runCount(); ++r) {
    ChunkIndex::RunDecoder decoder(index, r, from, bounded, to);
    // A run with no chunks in the range gets no lane. Lanes keep the order of the runs, which
    // decides between equal offsets in merge.
    if (decoder.remaining() != 0) lanes_.push_back({decoder, 0, 0});
  }
  blocks_.resize(lanes_.size());
}

// On return every lane left has at least one decoded chunk, which nextOffset and followPattern
// rely on when they read a head or keep one chunk back.
void ChunkStream::topUp() {
  constexpr std::size_t CAPACITY = DecodedChunks::CAPACITY;
  bool dropped = false;
  for (std::size_t l = 0; l < lanes_.size();) {
    Lane& lane = lanes_[l];
    const std::size_t left = lane.held - lane.at;
    // Waiting until less than half a block is left makes each decode bring more than half a block,
    // or all that remains of the run.
    if (lane.decoder.remaining() != 0 && left < CAPACITY / 2) {
      moveDown(blocks_[l], lane.at, left);
      const std::size_t count = std::min(CAPACITY - left, lane.decoder.remaining());
      lane.decoder.decode(blocks_[l], left, count);
      lane.at = 0;
      lane.held = left + count;
    } else if (left == 0) {
      // Lane and block are erased together to keep their numbers matched, and l stays put because
      // the next lane has moved into its place.
      lanes_.erase(lanes_.begin() + static_cast<std::ptrdiff_t>(l));
      blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(l));
      dropped = true;
      continue;
    }
    ++l;
  }
  // Erasing renumbers the lanes behind, and the pattern refers to lanes by number.
  if (dropped) pattern_.forget();
}

std::optional<std::uint64_t> ChunkStream::nextOffset() {
  topUp();
  std::optional<std::uint64_t> least;
  for (std::size_t l = 0; l < lanes_.size(); ++l) {
    const std::uint64_t head = blocks_[l].offset[lanes_[l].at];
    if (!least || head < *least) least = head;
  }
  return least;
}

std::size_t ChunkStream::fill(Chunk* out, std::size_t room) {
  std::size_t filled = 0;
  while (filled < room) {
    topUp();
    if (lanes_.empty()) break;
    if (pattern_.held()) {
      bool broke = false;
      const std::size_t laid = followPattern(out + filled, room - filled, broke);
      filled += laid;
      if (laid != 0) continue;
      // Laying out nothing for want of room or decoded chunks keeps the pattern; only a failed
      // check drops it. Either way merge below makes progress, since each lane has a head.
      if (broke) pattern_.drop();
    }
    filled += merge(out + filled, room - filled, mergeStretch_);
    if (!pattern_.held()) {
      // While nothing is learned the stretch doubles from 64 up to 4096, so irregular files try to
      // learn less and less often.
      mergeStretch_ = pattern_.learn() ? FIRST_STRETCH : std::min(2 * mergeStretch_, LONGEST_STRETCH);
    }
  }
  return filled;
}

// The chunks the pattern lays out are the merge's exactly when their offsets
// rise strictly and every lane's next chunk lies after the last of them:
// then they are the smallest offsets left, each once, in order.
std::size_t ChunkStream::followPattern(Chunk* out, std::size_t room, bool& broke) {
  const std::size_t period = pattern_.period();
  // Only whole periods are laid out. With room for 1000 and a period of 5, 768 / 5 gives 153
  // periods; a lane with 3 turns, 100 chunks left and more to decode lowers that to 99 / 3 = 33.
  std::size_t periods = std::min(room, MOST_PATTERNED) / period;
  for (std::size_t l = 0; l < lanes_.size() && periods != 0; ++l) {
    const std::size_t turns = pattern_.turnsOf(l);
    if (turns == 0) continue;
    // A lane with chunks still to decode keeps one back for the check.
    const std::size_t left = lanes_[l].held - lanes_[l].at;
    const std::size_t usable = lanes_[l].decoder.remaining() != 0 ? left - 1 : left;
    periods = std::min(periods, usable / turns);
  }
  if (periods == 0) return 0;
  // Each slot is filled across all periods before the next slot. For lanes A B A, slot 2 has rank
  // 1 and step 2, so it reads A's chunks at + 1, at + 3 and so on into out[2], out[5].
  for (std::size_t slot = 0; slot < period; ++slot) {
    const std::size_t l = pattern_.laneOf(slot);
    const DecodedChunks& block = blocks_[l];
    const std::uint32_t trackId = lanes_[l].decoder.trackId();
    const std::size_t step = pattern_.turnsOf(l);
    std::size_t p = lanes_[l].at + pattern_.rankOf(slot);
    Chunk* o = out + slot;
    for (std::size_t j = 0; j < periods; ++j, p += step, o += period) {
      o->trackId = trackId;
      o->sampleCount = block.sampleCount[p];
      o->offset = block.offset[p];
      o->size = block.size[p];
      o->bytesPerSample = block.bytesPerSample[p];
    }
  }
  const std::size_t laid = periods * period;
  bool rising = true;
  // Equal offsets fail too, which leaves them to merge, where one chunk is given for both.
  for (std::size_t i = 1; i < laid; ++i) rising &= out[i].offset > out[i - 1].offset;
  const std::uint64_t last = out[laid - 1].offset;
  for (std::size_t l = 0; l < lanes_.size(); ++l) {
    // A lane without turns is checked at its present head, as its chunk might belong among those
    // laid out.
    const std::size_t next = lanes_[l].at + periods * pattern_.turnsOf(l);
    if (next < lanes_[l].held) rising &= blocks_[l].offset[next] > last;
  }
  // No lane has moved yet, so merge starts from the same chunks and writes over what was laid out
  // here.
  if (!rising) {
    broke = true;
    return 0;
  }
  for (std::size_t l = 0; l < lanes_.size(); ++l) lanes_[l].at += periods * pattern_.turnsOf(l);
  return laid;
}

std::size_t ChunkStream::merge(Chunk* out, std::size_t room, std::size_t most) {
  const std::size_t lanes = lanes_.size();
  const std::size_t limit = std::min(room, most);
  std::size_t filled = 0;
  while (filled < limit) {
    std::size_t least = lanes;
    std::uint64_t offset = 0;
    for (std::size_t l = 0; l < lanes; ++l) {
      // An empty lane here is a finished run, because the loop stops as soon as a lane with more
      // to decode runs dry.
      if (lanes_[l].at == lanes_[l].held) continue;
      const std::uint64_t head = blocks_[l].offset[lanes_[l].at];
      // The strict comparison leaves a tie with the earlier lane: if lanes 0 and 2 both stand at
      // 800, lane 0's chunk is given.
      if (least == lanes || head < offset) least = l, offset = head;
    }
    if (least == lanes) break;
    const DecodedChunks& block = blocks_[least];
    const std::size_t p = lanes_[least].at;
    out[filled++] = {lanes_[least].decoder.trackId(), block.sampleCount[p], offset, block.size[p],
                     block.bytesPerSample[p]};
    pattern_.note(least);
    // Every lane holding the offset moves past it; the earliest one's chunk
    // is the one shown.
    bool starved = false;
    for (std::size_t l = 0; l < lanes; ++l) {
      Lane& lane = lanes_[l];
      if (lane.at == lane.held || blocks_[l].offset[lane.at] != offset) continue;
      if (++lane.at == lane.held && lane.decoder.remaining() != 0) starved = true;
    }
    // The dry lane's next offset is unknown until topUp decodes it, and going on could give a
    // larger offset before it.
    if (starved) break;
  }
  return filled;
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
