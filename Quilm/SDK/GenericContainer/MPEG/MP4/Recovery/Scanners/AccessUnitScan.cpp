/*
 * Finds where one access unit of length-prefixed NAL units ends. A scan walks from the given
 * offset, reads each length and header through the window, and lets the unit's kind decide whether
 * it is taken, ends the walk or spoils it. In-band parameter sets go into a copy, so a scan leaves
 * the caller's stream state as it was and can be tried at another offset. Taking an access unit is
 * the second step: it stores those sets and advances the picture order counter, so it has to
 * follow the scan, once per unit kept and in stream order.
 */
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/Scanners/AccessUnitScan.h"

#include <algorithm>
#include <vector>

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

namespace {

// A slice header lies within the first bytes of its unit; parameter sets
// and supplemental information are read whole up to a bound of their own.
constexpr std::uint64_t SLICE_HEADER_BYTES = 512;
// 65,536 bytes. Beyond it a parameter set is rejected, a prefix SEI is taken unread, and a suffix
// SEI or filler unit ends the access unit before it.
constexpr std::uint64_t WHOLE_UNIT_BYTES = 64u << 10;

using Verdict = AccessUnit::Verdict;

// Whether a later slice `b` belongs to the picture whose first slice is `a`:
// the fields that tell pictures apart agree (a dependent segment states
// only its picture parameter set).
bool samePicture(const SliceFacts& a, const SliceFacts& b) {
  if (a.pictureId != b.pictureId || a.nalType != b.nalType) return false;
  if (b.dependent) return true;
  // The values of nal_ref_idc may differ between slices of one picture; what must agree is whether
  // they are zero, so 2 and 3 match, and 0 and 2 do not.
  return a.frameNum == b.frameNum && a.pocLsb == b.pocLsb && a.randomAccess == b.randomAccess &&
         (a.nalRefIdc == 0) == (b.nalRefIdc == 0);
}

class Scan {
 public:
  // Window and state are held by reference and must outlive the scan, which serves a single run.
  Scan(BlockWindow& window, const NalStreamShape& shape, const NalStreamState& state)
      : window_(window),
        coding_(shape.coding),
        lengthSize_(shape.lengthSize),
        longestUnit_(shape.longestUnit),
        state_(state) {}

  AccessUnit run(std::uint64_t at) {
    AccessUnit unit;
    const std::size_t headerBytes = coding_ == NalCoding::Avc ? 1 : 2;
    std::uint64_t position = at;
    for (;;) {
      const std::uint64_t available = window_.available(position);
      if (available == 0) break;
      if (available < lengthSize_ + headerBytes) {
        if (sawSlice_) break;  // too few bytes to tell: the unit counts as complete
        // Too few bytes at the very start prove nothing, hence Short; after units already taken,
        // they mean the data stops inside the access unit.
        unit.verdict = position == at ? Verdict::Short : Verdict::Truncated;
        return unit;
      }
      const unsigned char* prefix = window_.at(position, lengthSize_);
      std::uint64_t length = 0;
      // The length is big-endian: the four bytes 00 00 01 2C give 300.
      for (unsigned i = 0; i < lengthSize_; ++i) length = length << 8 | prefix[i];
      const std::uint64_t inData = available - lengthSize_;
      const bool cut = length > inData;
      const std::uint64_t readable = std::min(length, inData);
      // A length that runs past the data cannot be confirmed by a following unit, so it is
      // believed only up to the longest unit allowed for the stream.
      const bool plausible = length >= headerBytes && (!cut || length <= longestUnit_);
      const std::optional<NalHeader> header = plausible ? headerAt(position, readable) : std::nullopt;
      if (!header || header->kind == NalKind::Unknown) {
        // Once a slice is taken, bytes that make no sense merely end the access unit, since
        // anything may follow it. Before that, the verdict stays No.
        if (sawSlice_) break;
        return unit;
      }
      const Step step = consider(*header, position, readable, cut, position == at);
      // The position still points at the start of this unit, so the size leaves it out.
      if (step == Step::EndBefore) break;
      if (step == Step::Reject) {
        if (sawSlice_) break;
        return unit;
      }
      if (step == Step::Conflict) {
        unit.verdict = Verdict::Mismatch;
        return unit;
      }
      // Tested after the unit was judged, so a cut unit must first look right as far as it goes
      // before the verdict is Truncated.
      if (cut) {
        unit.verdict = Verdict::Truncated;
        return unit;
      }
      position += lengthSize_ + length;
      if (step == Step::TakeAndEnd) break;
    }
    // Without a slice, the loop is left here only when the data ran out exactly between two units.
    if (!sawSlice_) {
      unit.verdict = position == at ? Verdict::Short : Verdict::Truncated;
      return unit;
    }
    unit.verdict = Verdict::Whole;
    unit.size = position - at;
    unit.firstSlice = first_;
    unit.sets = std::move(sets_);
    return unit;
  }

 private:
  enum class Step { Take, TakeAndEnd, EndBefore, Reject, Conflict };

  std::optional<NalHeader> headerAt(std::uint64_t position, std::uint64_t readable) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(readable, 2));
    return readNalHeader(coding_, window_.at(position + lengthSize_, count), count);
  }

  // The unit's bytes, at most `bound` of them, copied out of the window.
  const std::vector<unsigned char>& bytesOf(std::uint64_t position, std::uint64_t readable, std::uint64_t bound) {
    const std::size_t count = static_cast<std::size_t>(std::min(readable, bound));
    const unsigned char* bytes = window_.at(position + lengthSize_, count);
    // The copy is needed because the window's pointer lasts only until its next call. The copy
    // itself lasts until the next call of this method.
    buffer_.assign(bytes, bytes + count);
    return buffer_;
  }

  const ParameterSets& sets() const { return sets_ ? *sets_ : state_.sets; }

  Step consider(const NalHeader& header, std::uint64_t position, std::uint64_t readable, bool cut, bool first) {
    switch (header.kind) {
      case NalKind::Slice:
        return considerSlice(header, position, readable);
      case NalKind::Delimiter:
        // A delimiter can only open an access unit: after a slice it belongs to the next one, and
        // after other units it is out of place.
        if (sawSlice_) return Step::EndBefore;
        return first ? Step::Take : Step::Reject;
      case NalKind::ParameterSet: {
        if (sawSlice_) return Step::EndBefore;
        if (readable > WHOLE_UNIT_BYTES) return Step::Reject;
        const auto& bytes = bytesOf(position, readable, readable);
        // The copy starts from the sets in force, because an in-band picture set may refer to a
        // sequence set that came earlier in the stream.
        if (!sets_) sets_ = state_.sets;
        bool conflict = false;
        // A set the data ends inside of counts when what is left of it parses.
        if (!readParameterSet(coding_, header, bytes.data(), bytes.size(), *sets_, conflict)) return Step::Reject;
        return conflict ? Step::Conflict : Step::Take;
      }
      case NalKind::PrefixSei:
      case NalKind::OtherPrefix:
        // Information the data ends inside of cannot be verified.
        if (sawSlice_) return Step::EndBefore;
        if (cut) return Step::Reject;
        return readable > WHOLE_UNIT_BYTES || header.kind == NalKind::OtherPrefix || seiAt(header, position, readable)
                   ? Step::Take
                   : Step::Reject;
      case NalKind::SuffixSei:
        if (!sawSlice_) return Step::Reject;
        // Trailing units that cannot be verified do not undo the picture already found; the access
        // unit then ends in front of them.
        return !cut && readable <= WHOLE_UNIT_BYTES && seiAt(header, position, readable) ? Step::Take : Step::EndBefore;
      case NalKind::EndOfSequence:
        // An empty unit, which ends the access unit.
        if (!sawSlice_) return Step::Reject;
        return !cut && readable == header.headerBytes ? Step::TakeAndEnd : Step::EndBefore;
      case NalKind::Filler:
        if (!sawSlice_) return Step::Reject;
        return !cut && readable <= WHOLE_UNIT_BYTES && fillerAt(header, position, readable) ? Step::Take
                                                                                            : Step::EndBefore;
      case NalKind::Unknown:
        break;
    }
    return Step::Reject;
  }

  bool seiAt(const NalHeader& header, std::uint64_t position, std::uint64_t readable) {
    const auto& bytes = bytesOf(position, readable, readable);
    return seiFits(header, bytes.data(), bytes.size());
  }

  // Filler data: bytes of 0xFF up to the trailing bits.
  bool fillerAt(const NalHeader& header, std::uint64_t position, std::uint64_t readable) {
    const auto& bytes = bytesOf(position, readable, readable);
    // In H.264, 0C FF FF 80 passes: the header, two filler bytes and the trailing bits.
    if (bytes.size() <= header.headerBytes || bytes.back() != 0x80) return false;
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(header.headerBytes), bytes.end() - 1,
                       [](unsigned char b) { return b == 0xFF; });
  }

  Step considerSlice(const NalHeader& header, std::uint64_t position, std::uint64_t readable) {
    const auto& bytes = bytesOf(position, readable, SLICE_HEADER_BYTES);
    const std::optional<SliceFacts> slice = readSliceHeader(coding_, header, bytes.data(), bytes.size(), sets());
    if (!slice) return Step::Reject;
    if (slice->firstInPicture) {
      if (sawSlice_) return Step::EndBefore;
      // The lookup finds an entry, because the slice header has just been parsed with this same
      // picture set.
      const auto pps = sets().pictures.find(slice->pictureId);
      // A frame number that does not continue the stream shows that these bytes are not its next
      // picture, even though the header parses.
      if (!state_.counter.frameNumFollows(*slice, sets().sequences.at(pps->second.sequenceId))) return Step::Reject;
      first_ = *slice;
      sawSlice_ = true;
      return Step::Take;
    }
    // A later slice of the picture begun; another picture's cannot start it.
    if (!sawSlice_) return Step::Reject;
    // Each later slice is compared with the first one, not with its neighbour, so a dependent
    // segment never becomes the yardstick.
    return samePicture(first_, *slice) ? Step::Take : Step::EndBefore;
  }

  BlockWindow& window_;
  NalCoding coding_;
  unsigned lengthSize_;
  std::uint64_t longestUnit_;
  const NalStreamState& state_;
  // Unset until a parameter set is met in band; until then the caller's sets apply.
  std::optional<ParameterSets> sets_;
  bool sawSlice_ = false;
  SliceFacts first_;
  std::vector<unsigned char> buffer_;
};

}  // namespace

AccessUnit scanAccessUnit(BlockWindow& window, std::uint64_t at, const NalStreamShape& shape,
                          const NalStreamState& state) {
  return Scan(window, shape, state).run(at);
}

std::int64_t takeAccessUnit(NalStreamState& state, const AccessUnit& unit) {
  // The sets must be stored before the lookup below, as the first slice may use a picture set that
  // came with this very unit.
  if (unit.sets) state.sets = *unit.sets;
  const auto pps = state.sets.pictures.find(unit.firstSlice.pictureId);
  return state.counter.next(unit.firstSlice, state.sets.sequences.at(pps->second.sequenceId));
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
