/*
 * Parses H.264 and HEVC NAL units just far enough to tell whether bytes belong to a stream, and
 * works out picture order counts. Sequence and picture parameter sets are stored by id; a slice
 * header names a picture set, which names a sequence set, and these two give the widths and
 * presence of the slice's fields. Sequence sets therefore have to be read before the picture sets
 * that use them, and both before slices. Values out of range make a parser fail, which is what
 * separates real units from chance bytes. The order counter carries state from picture to picture,
 * so it must be advanced once per picture in decoding order, while its frame number test changes
 * nothing.
 */
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/Scanners/NalUnits.h"

#include <algorithm>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Details/BitReader.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

namespace {

// A field read as an unsigned code must stay at most `limit`.
bool within(std::uint32_t value, std::uint32_t limit) { return value <= limit; }
bool within(std::int32_t value, std::int32_t low, std::int32_t high) { return value >= low && value <= high; }
// A signed field whose range is -(2^31 - 1) .. 2^31 - 1: every value but the
// one code past it, which the exp-Golomb reader gives as the lowest.
bool withinSigned32(std::int32_t value) { return value != INT32_MIN; }

// The number of bits that can tell `value` different items apart: 510 needs 9, 512 also 9, 513
// needs 10, and 1 needs none. The 64-bit shift keeps the loop finite for values above 2^31.
unsigned ceilLog2(std::uint32_t value) {
  unsigned bits = 0;
  while ((std::uint64_t(1) << bits) < value) ++bits;
  return bits;
}

// Sequence sets of these profiles carry chroma format, bit depths and scaling lists. A profile
// missing here would have those bits misread as the fields that follow.
bool isHighProfile(std::uint32_t profile) {
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
      return true;
    default:
      return false;
  }
}

// False for a step outside -128 .. 127, which no scaling list holds.
bool skipScalingList(BitReader& bits, unsigned size) {
  std::int32_t last = 8;
  std::int32_t next = 8;
  for (unsigned j = 0; j < size && !bits.failed(); ++j) {
    // A next value of 0 means that the rest of the list repeats the last one, so no more bits are
    // read for it.
    if (next != 0) {
      const std::int32_t delta = bits.se();
      if (delta < -128 || delta > 127) return false;
      // Adding 256 keeps the dividend from going negative: from 8, a step of -10 gives 254.
      next = (last + delta + 256) % 256;
    }
    if (next != 0) last = next;
  }
  // Also reached when the bits ran out; the sequence parser's final check catches that.
  return true;
}

// Fields are of variable length, so even those of no interest must be read in order to reach the
// next. `sps` must come in fresh, since the offsets of order type 1 are appended to it.
bool readAvcSequence(BitReader& bits, SequenceFacts& sps) {
  sps.profile = bits.bits(8);
  bits.skip(16);  // constraint flags, level
  sps.id = bits.ue();
  if (!within(sps.id, 31)) return false;
  std::uint32_t bitDepth = 0;
  if (isHighProfile(sps.profile)) {
    sps.chromaFormat = bits.ue();
    if (!within(sps.chromaFormat, 3)) return false;
    if (sps.chromaFormat == 3) sps.separateColourPlanes = bits.flag();
    bitDepth = bits.ue();
    // The chroma depth is read inside the condition. Skipping that read when the luma depth fails
    // does no harm, as parsing stops there.
    if (!within(bitDepth, 6) || !within(bits.ue(), 6)) return false;
    bits.skip(1);
    if (bits.flag()) {
      // Six lists of 16 entries come first, then two of 64, or six of 64 for 4:4:4 chroma.
      const unsigned lists = sps.chromaFormat != 3 ? 8 : 12;
      for (unsigned i = 0; i < lists; ++i) {
        if (bits.flag() && !skipScalingList(bits, i < 6 ? 16 : 64)) return false;
      }
    }
  }
  // Each bit of depth above 8 widens the quantiser range by 6: 10-bit video, coded as 2, gives 12.
  sps.qpOffset = 6 * static_cast<std::int32_t>(bitDepth);
  const std::uint32_t frameNumBits = bits.ue();
  if (!within(frameNumBits, 12)) return false;
  // Stored as the width less 4, so the field has 4 to 16 bits and the shifts by this width
  // elsewhere stay in range.
  sps.frameNumBits = frameNumBits + 4;
  sps.pocType = bits.ue();
  if (!within(sps.pocType, 2)) return false;
  if (sps.pocType == 0) {
    const std::uint32_t lsbBits = bits.ue();
    if (!within(lsbBits, 12)) return false;
    sps.pocLsbBits = lsbBits + 4;
  } else if (sps.pocType == 1) {
    sps.deltaPocAlwaysZero = bits.flag();
    sps.offsetForNonRef = bits.se();
    sps.offsetTopToBottom = bits.se();
    const std::uint32_t cycle = bits.ue();
    // The bound on the cycle length is tested before the loop, so a chance value cannot make the
    // list grow beyond 255 entries.
    if (!within(cycle, 255) || !withinSigned32(sps.offsetForNonRef) || !withinSigned32(sps.offsetTopToBottom))
      return false;
    for (std::uint32_t i = 0; i < cycle && !bits.failed(); ++i) {
      sps.refFrameOffsets.push_back(bits.se());
      if (!withinSigned32(sps.refFrameOffsets.back())) return false;
    }
  }
  if (!within(bits.ue(), 16)) return false;  // max_num_ref_frames
  sps.frameNumGaps = bits.flag();
  const std::uint32_t widthMbs = bits.ue() + 1;
  const std::uint32_t heightUnits = bits.ue() + 1;
  sps.frameMbsOnly = bits.flag();
  if (!sps.frameMbsOnly) bits.skip(1);
  // Checked before the multiplications, which then stay small: at most 1024 * 2048 macroblocks.
  if (widthMbs > 1024 || heightUnits > 1024) return false;
  // Where fields are allowed, a height unit is a pair of macroblock rows: 34 units make 68 rows,
  // or 1,088 lines. This is the coded height, before any cropping.
  const std::uint32_t heightMbs = heightUnits * (sps.frameMbsOnly ? 1 : 2);
  sps.width = widthMbs * 16;
  sps.height = heightMbs * 16;
  sps.pictureUnits = widthMbs * heightMbs;
  // One test at the end covers the reads above that were not checked singly.
  return !bits.failed();
}

bool readAvcPicture(BitReader& bits, const ParameterSets& sets, PictureFacts& pps) {
  pps.id = bits.ue();
  pps.sequenceId = bits.ue();
  // A picture set is worthless without its sequence set, and the lookup below relies on the entry
  // being there.
  if (!within(pps.id, 255) || sets.sequences.count(pps.sequenceId) == 0) return false;
  pps.cabac = bits.flag();
  pps.bottomFieldPicOrderPresent = bits.flag();
  if (bits.ue() != 0) return false;  // slice groups: no writer recovery serves uses them
  // These are highest indexes, not counts, and serve as defaults that a slice header may override.
  pps.refIdxL0 = bits.ue();
  pps.refIdxL1 = bits.ue();
  if (!within(pps.refIdxL0, 31) || !within(pps.refIdxL1, 31)) return false;
  pps.weightedPred = bits.flag();
  pps.weightedBipred = bits.bits(2);
  // Mode 1 puts a weight table in B slice headers, mode 2 derives the weights without one, and 3
  // is reserved.
  if (!within(pps.weightedBipred, 2)) return false;
  const std::int32_t qp = bits.se();
  const std::int32_t qpOffset = sets.sequences.at(pps.sequenceId).qpOffset;
  const std::int32_t qs = bits.se();
  // With 10-bit video the offset is 12, so the first value may run from -38 to 25; it is relative
  // to a quantiser of 26.
  if (!within(qp, -(26 + qpOffset), 25) || !within(qs, -26, 25) || !within(bits.se(), -12, 12)) return false;
  pps.initQp = 26 + qp;
  pps.initQs = 26 + qs;
  pps.deblockingControl = bits.flag();
  bits.skip(1);  // constrained_intra_pred_flag
  pps.redundantPicCount = bits.flag();
  // The optional 8x8 transform fields that may follow are left unread, because no slice header
  // field depends on them.
  return !bits.failed();
}

// profile_tier_level(): the general profile, what the walk compares.
std::uint32_t readProfileTierLevel(BitReader& bits, unsigned subLayers) {
  bits.skip(3);  // general_profile_space, general_tier_flag
  const std::uint32_t profile = bits.bits(5);
  bits.skip(32);
  bits.skip(48);
  bits.skip(8);  // compatibility flags, constraint flags, level
  // The presence flags of all sub-layers come before the first sub-layer's data, so they have to
  // be kept for the second loop.
  std::vector<bool> profilePresent(subLayers);
  std::vector<bool> levelPresent(subLayers);
  for (unsigned i = 0; i < subLayers; ++i) {
    profilePresent[i] = bits.flag();
    levelPresent[i] = bits.flag();
  }
  // The flags are padded to eight pairs whenever there are any: with two sub-layers, 12 more bits
  // follow.
  if (subLayers > 0) bits.skip(std::uint64_t(2) * (8 - subLayers));
  for (unsigned i = 0; i < subLayers; ++i) {
    if (profilePresent[i]) bits.skip(88);
    if (levelPresent[i]) bits.skip(8);
  }
  return profile;
}

bool readHevcSequence(BitReader& bits, SequenceFacts& sps) {
  bits.skip(4);  // sps_video_parameter_set_id
  const unsigned subLayers = bits.bits(3);
  // The field holds the number of sub-layers less one; 7 is not allowed.
  if (subLayers > 6) return false;
  sps.highestTemporalId = subLayers;
  bits.skip(1);
  sps.profile = readProfileTierLevel(bits, subLayers);
  sps.id = bits.ue();
  sps.chromaFormat = bits.ue();
  if (!within(sps.id, 15) || !within(sps.chromaFormat, 3)) return false;
  if (sps.chromaFormat == 3) sps.separateColourPlanes = bits.flag();
  sps.width = bits.ue();
  sps.height = bits.ue();
  if (bits.flag()) {
    // The window's offsets are read past but not applied, so width and height remain the coded
    // size.
    for (int i = 0; i < 4; ++i) bits.ue();  // conformance window
  }
  const std::uint32_t depthLuma = bits.ue();
  if (!within(depthLuma, 8) || !within(bits.ue(), 8)) return false;
  sps.qpOffset = 6 * static_cast<std::int32_t>(depthLuma);
  const std::uint32_t lsbBits = bits.ue();
  if (!within(lsbBits, 12)) return false;
  sps.pocLsbBits = lsbBits + 4;
  const bool orderingForEach = bits.flag();
  // Without the flag, one triple stands for all sub-layers, and starting at the last index runs
  // the loop once. With it, two as the highest index means three triples.
  for (unsigned i = orderingForEach ? 0 : subLayers; i <= subLayers; ++i) {
    bits.ue();
    bits.ue();
    bits.ue();
  }
  const std::uint32_t minCb = bits.ue() + 3;
  const std::uint32_t ctb = minCb + bits.ue();
  // These are base-2 logarithms: coding tree blocks measure 16 to 64 samples. Testing them, and
  // the reader, here keeps the shifts below in range.
  if (minCb > 6 || ctb > 6 || ctb < 4 || bits.failed()) return false;
  const std::uint32_t minSize = 1u << minCb;
  if (sps.width == 0 || sps.height == 0 || sps.width % minSize != 0 || sps.height % minSize != 0) return false;
  if (sps.width > 16888 || sps.height > 16888) return false;
  const std::uint32_t ctbSize = 1u << ctb;
  // Blocks cut by the right or bottom edge count too: 1920 by 1080 with 64-sample blocks gives 30
  // * 17 = 510. This count sets the width of slice addresses.
  sps.pictureUnits = ((sps.width + ctbSize - 1) / ctbSize) * ((sps.height + ctbSize - 1) / ctbSize);
  return true;
}

// Only the leading fields are read, since these are the ones the slice parser consults.
bool readHevcPicture(BitReader& bits, const ParameterSets& sets, PictureFacts& pps) {
  pps.id = bits.ue();
  pps.sequenceId = bits.ue();
  if (!within(pps.id, 63) || sets.sequences.count(pps.sequenceId) == 0) return false;
  pps.dependentSlices = bits.flag();
  pps.outputFlagPresent = bits.flag();
  pps.extraSliceHeaderBits = bits.bits(3);
  return !bits.failed();
}

bool isHevcIrap(unsigned type) { return type >= 16 && type <= 21; }

// ref_pic_list_modification() of H.264: a list of operations ended by 3.
bool skipListModification(BitReader& bits) {
  if (!bits.flag()) return true;
  // The bound stops the walk over bytes that never give the closing 3; such a list is refused.
  for (int i = 0; i < 34; ++i) {
    const std::uint32_t operation = bits.ue();
    if (operation == 3) return !bits.failed();
    if (operation > 3) return false;
    // Operations 0 to 2 carry one value each.
    bits.ue();
    if (bits.failed()) return false;
  }
  return false;
}

bool skipWeights(BitReader& bits, std::uint32_t count, bool chroma) {
  // `count` is the highest reference index, so the loop includes it: 0 still means one entry.
  for (std::uint32_t i = 0; i <= count; ++i) {
    if (bits.flag()) {
      if (!within(bits.se(), -128, 127) || !within(bits.se(), -128, 127)) return false;
    }
    if (chroma && bits.flag()) {
      // Two rounds, for Cb and Cr, each a weight and a wider-ranged offset.
      for (int j = 0; j < 2; ++j) {
        if (!within(bits.se(), -128, 127) || !within(bits.se(), -512, 511)) return false;
      }
    }
  }
  return !bits.failed();
}

// Walks the whole header although few fields are kept: the range checks along the way are what
// make a false match unlikely. Any field misread shifts all those after it.
std::optional<SliceFacts> readAvcSlice(const NalHeader& header, BitReader& bits, const ParameterSets& sets) {
  SliceFacts slice;
  slice.nalType = header.type;
  slice.nalRefIdc = header.refIdc;
  const bool idr = header.type == 5;
  slice.randomAccess = idr;
  slice.resetsOrder = idr;
  const std::uint32_t firstMb = bits.ue();
  const std::uint32_t sliceType = bits.ue();
  slice.pictureId = bits.ue();
  if (!within(sliceType, 9) || bits.failed()) return std::nullopt;
  const auto pps = sets.pictures.find(slice.pictureId);
  if (pps == sets.pictures.end()) return std::nullopt;
  const SequenceFacts& sps = sets.sequences.at(pps->second.sequenceId);
  // The first macroblock must lie inside the picture, and address 0 marks the start of one.
  if (firstMb >= sps.pictureUnits) return std::nullopt;
  slice.firstInPicture = firstMb == 0;
  const std::uint32_t kind = sliceType % 5;  // 0 P, 1 B, 2 I, 3 SP, 4 SI
  if (idr && kind != 2 && kind != 4) return std::nullopt;
  // The plane id takes two bits, of which only 0 to 2 are in use.
  if (sps.separateColourPlanes && bits.bits(2) == 3) return std::nullopt;
  slice.frameNum = bits.bits(sps.frameNumBits);
  if (idr && slice.frameNum != 0) return std::nullopt;
  bool field = false;
  if (!sps.frameMbsOnly) {
    field = bits.flag();
    if (field) bits.skip(1);
  }
  if (idr && !within(bits.ue(), 65535)) return std::nullopt;
  if (sps.pocType == 0) {
    slice.pocLsb = bits.bits(sps.pocLsbBits);
    // A single field has its own order count, so the difference to the bottom field is present for
    // frames only.
    if (pps->second.bottomFieldPicOrderPresent && !field) slice.deltaPocBottom = bits.se();
  } else if (sps.pocType == 1 && !sps.deltaPocAlwaysZero) {
    slice.deltaPoc[0] = bits.se();
    if (pps->second.bottomFieldPicOrderPresent && !field) slice.deltaPoc[1] = bits.se();
  }
  if (!withinSigned32(slice.deltaPocBottom) || !withinSigned32(slice.deltaPoc[0]) || !withinSigned32(slice.deltaPoc[1]))
    return std::nullopt;
  if (pps->second.redundantPicCount && !within(bits.ue(), 127)) return std::nullopt;
  const bool b = kind == 1;
  const bool p = kind == 0 || kind == 3;
  if (b) bits.skip(1);  // direct_spatial_mv_pred_flag
  std::uint32_t l0 = pps->second.refIdxL0;
  std::uint32_t l1 = pps->second.refIdxL1;
  // The flag announces counts for this slice alone; otherwise the picture set's defaults stand.
  // The weight tables below have one entry per index, so these values decide how much is read.
  if ((p || b) && bits.flag()) {
    l0 = bits.ue();
    if (b) l1 = bits.ue();
    if (!within(l0, 31) || !within(l1, 31)) return std::nullopt;
  }
  if (kind != 2 && kind != 4 && !skipListModification(bits)) return std::nullopt;
  if (b && !skipListModification(bits)) return std::nullopt;
  // Monochrome video and separately coded planes have no chroma weights in the table.
  const bool chroma = !sps.separateColourPlanes && sps.chromaFormat != 0;
  if ((pps->second.weightedPred && p) || (pps->second.weightedBipred == 1 && b)) {
    if (!within(bits.ue(), 7)) return std::nullopt;
    if (chroma && !within(bits.ue(), 7)) return std::nullopt;
    if (!skipWeights(bits, l0, chroma)) return std::nullopt;
    if (b && !skipWeights(bits, l1, chroma)) return std::nullopt;
  }
  if (header.refIdc != 0) {
    if (idr) {
      // An IDR picture has two plain flags here in place of the list of marking operations.
      bits.skip(2);
    } else if (bits.flag()) {
      bool ended = false;
      // As with the list modifications, the bound ends the walk when no closing 0 turns up.
      for (int i = 0; i < 70 && !ended; ++i) {
        const std::uint32_t operation = bits.ue();
        if (operation > 6 || bits.failed()) return std::nullopt;
        if (operation == 0) ended = true;
        // Operations 1, 2, 4 and 6 carry one value and 3 carries two, the second read below; 5
        // carries none.
        if (operation == 1 || operation == 2 || operation == 3 || operation == 6 || operation == 4) bits.ue();
        if (operation == 3) bits.ue();
        // Kept because the order counter starts afresh after a picture that clears the reference
        // memory.
        if (operation == 5) slice.memoryReset = true;
      }
      if (!ended) return std::nullopt;
    }
  }
  if (pps->second.cabac && kind != 2 && kind != 4 && !within(bits.ue(), 2)) return std::nullopt;
  // SliceQPY = 26 + pic_init_qp_minus26 + slice_qp_delta lies in
  // -QpBdOffsetY .. 51, and QSY of SP and SI slices in 0 .. 51: each delta
  // is checked before it is added.
  const std::int32_t initQp = pps->second.initQp;
  // For 8-bit video with an initial quantiser of 30, the delta may run from -30 to 21.
  if (!within(bits.se(), -sps.qpOffset - initQp, 51 - initQp)) return std::nullopt;
  if (kind == 3) bits.skip(1);
  if ((kind == 3 || kind == 4) && !within(bits.se(), -pps->second.initQs, 51 - pps->second.initQs)) return std::nullopt;
  if (pps->second.deblockingControl) {
    const std::uint32_t disable = bits.ue();
    if (!within(disable, 2)) return std::nullopt;
    // A value of 1 turns the filter off, and then no offsets follow.
    if (disable != 1 && (!within(bits.se(), -6, 6) || !within(bits.se(), -6, 6))) return std::nullopt;
  }
  if (bits.failed()) return std::nullopt;
  return slice;
}

std::optional<SliceFacts> readHevcSlice(const NalHeader& header, BitReader& bits, const ParameterSets& sets) {
  SliceFacts slice;
  slice.nalType = header.type;
  slice.temporalId = header.temporalId;
  slice.randomAccess = isHevcIrap(header.type);
  slice.resetsOrder = header.type >= 16 && header.type <= 20;  // BLA and IDR
  slice.firstInPicture = bits.flag();
  // Random access pictures have one extra flag, no_output_of_prior_pics_flag, before the picture
  // set id.
  if (slice.randomAccess) bits.skip(1);
  slice.pictureId = bits.ue();
  const auto pps = sets.pictures.find(slice.pictureId);
  // The reader is tested along with the lookup, since an id from exhausted data might happen to
  // match a stored set.
  if (bits.failed() || pps == sets.pictures.end()) return std::nullopt;
  const SequenceFacts& sps = sets.sequences.at(pps->second.sequenceId);
  // A slice's TemporalId is at most sps_max_sub_layers_minus1.
  if (header.temporalId > sps.highestTemporalId) return std::nullopt;
  bool dependent = false;
  if (!slice.firstInPicture) {
    if (pps->second.dependentSlices) dependent = bits.flag();
    // The address has as many bits as the picture's block count needs: 9 for 510 blocks. Address 0
    // is refused below, as it belongs to the first slice segment alone.
    const std::uint32_t address = bits.bits(ceilLog2(sps.pictureUnits));
    if (address == 0 || address >= sps.pictureUnits) return std::nullopt;
  }
  slice.dependent = dependent;
  // A dependent segment takes the remaining fields from the slice before it, so its order count is
  // left at its default and must not be compared.
  if (!dependent) {
    bits.skip(pps->second.extraSliceHeaderBits);
    const std::uint32_t sliceType = bits.ue();  // 0 B, 1 P, 2 I
    if (!within(sliceType, 2) || (slice.randomAccess && sliceType != 2)) return std::nullopt;
    if (pps->second.outputFlagPresent) bits.skip(1);
    if (sps.separateColourPlanes) bits.skip(2);
    // IDR pictures (19 and 20) carry no order count bits; theirs is 0 by definition.
    if (header.type != 19 && header.type != 20) {
      slice.pocLsb = bits.bits(sps.pocLsbBits);
      bits.skip(1);  // short_term_ref_pic_set_sps_flag
    }
  }
  if (bits.failed()) return std::nullopt;
  return slice;
}

// sei_message()s up to the trailing bits: each type and size as runs of
// 0xFF bytes and a last byte, then its payload.
bool seiMessagesFit(const unsigned char* bytes, std::size_t size, std::size_t at) {
  // The payload without emulation prevention bytes.
  std::vector<unsigned char> payload;
  unsigned zeros = 0;
  for (std::size_t i = at; i < size; ++i) {
    // After two zero bytes a 3 is only an escape: 00 00 03 01 stands for 00 00 01. Sizes count the
    // bytes without it, so it is dropped first.
    if (zeros >= 2 && bytes[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = bytes[i] == 0 ? zeros + 1 : 0;
    payload.push_back(bytes[i]);
  }
  std::size_t i = 0;
  bool any = false;
  while (i < payload.size()) {
    // A lone 0x80 as the last byte is the trailing bits, but only after at least one message;
    // elsewhere it is read as a message type.
    if (any && payload[i] == 0x80 && i + 1 == payload.size()) return true;
    for (int field = 0; field < 2; ++field) {
      std::uint64_t value = 0;
      // Each 0xFF adds 255 and a smaller byte ends the number: FF 2D is 300.
      while (i < payload.size() && payload[i] == 0xFF) {
        value += 255;
        ++i;
      }
      if (i == payload.size()) return false;
      value += payload[i++];
      if (field == 1) {
        // The size is held against the bytes left before moving on, so the index cannot pass the
        // end.
        if (value > payload.size() - i) return false;
        i += static_cast<std::size_t>(value);
      }
    }
    any = true;
  }
  // The messages used up all bytes and left no trailing bits.
  return false;
}

}  // namespace

std::optional<NalHeader> readNalHeader(NalCoding coding, const unsigned char* bytes, std::size_t size) {
  NalHeader header;
  if (coding == NalCoding::Avc) {
    // The top bit is forbidden_zero_bit, which is 0 in a valid unit.
    if (size < 1 || (bytes[0] & 0x80) != 0) return std::nullopt;
    // A first byte of 0x67 gives type 7, a sequence set, and a reference value of 3.
    header.type = bytes[0] & 0x1F;
    header.refIdc = bytes[0] >> 5 & 3;
    header.headerBytes = 1;
    switch (header.type) {
      case 1:
      case 5:
        header.kind = NalKind::Slice;
        break;
      case 6:
        header.kind = NalKind::PrefixSei;
        break;
      case 7:
      case 8:
      case 13:
      case 15:
        header.kind = NalKind::ParameterSet;
        break;
      case 9:
        header.kind = NalKind::Delimiter;
        break;
      case 10:
      case 11:
        header.kind = NalKind::EndOfSequence;
        break;
      case 12:
        header.kind = NalKind::Filler;
        break;
      case 14:
        header.kind = NalKind::OtherPrefix;
        break;
      default:
        // The header is well formed but the type is not one the walk handles; an impossible header
        // gives no result at all.
        header.kind = NalKind::Unknown;
    }
    // An IDR slice is a reference picture; these units never are.
    if (header.type == 5 && header.refIdc == 0) return std::nullopt;
    if ((header.type == 6 || (header.type >= 9 && header.type <= 12)) && header.refIdc != 0) return std::nullopt;
    if ((header.type == 7 || header.type == 8) && header.refIdc == 0) return std::nullopt;
    return header;
  }
  if (size < 2 || (bytes[0] & 0x80) != 0) return std::nullopt;
  // The bytes 42 01 give type 33, a sequence set, layer 0 and temporal id 0.
  header.type = bytes[0] >> 1 & 0x3F;
  const unsigned layer = (bytes[0] & 1u) << 5 | bytes[1] >> 3;
  const unsigned temporalPlusOne = bytes[1] & 7u;
  // Enhancement layers are refused. The temporal id is stored plus one, so 0 there is invalid.
  if (layer != 0 || temporalPlusOne == 0) return std::nullopt;
  header.temporalId = temporalPlusOne - 1;
  header.headerBytes = 2;
  const unsigned t = header.type;
  if (t <= 9 || (t >= 16 && t <= 21)) {
    header.kind = NalKind::Slice;
  } else if (t >= 32 && t <= 34) {
    header.kind = NalKind::ParameterSet;
  } else if (t == 35) {
    header.kind = NalKind::Delimiter;
  } else if (t == 36 || t == 37) {
    header.kind = NalKind::EndOfSequence;
  } else if (t == 38) {
    header.kind = NalKind::Filler;
  } else if (t == 39) {
    header.kind = NalKind::PrefixSei;
  } else if (t == 40) {
    header.kind = NalKind::SuffixSei;
  } else {
    header.kind = NalKind::Unknown;
  }
  // Random access pictures, parameter sets and the ends of a sequence belong to the lowest sub-layer.
  const bool lowest = (t >= 16 && t <= 21) || (t >= 32 && t <= 33) || t == 36 || t == 37;
  // Picture sets (34) are left out of the test, as they may belong to a higher sub-layer.
  if (lowest && header.temporalId != 0) return std::nullopt;
  return header;
}

bool readParameterSet(NalCoding coding, const NalHeader& header, const unsigned char* bytes, std::size_t size,
                      ParameterSets& sets, bool& conflict) {
  if (size < header.headerBytes) return false;
  BitReader bits(bytes + header.headerBytes, size - header.headerBytes, BitReader::Bytes::NalPayload);
  const bool sequence = coding == NalCoding::Avc ? header.type == 7 : header.type == 33;
  const bool picture = coding == NalCoding::Avc ? header.type == 8 : header.type == 34;
  if (sequence) {
    SequenceFacts sps;
    if (!(coding == NalCoding::Avc ? readAvcSequence(bits, sps) : readHevcSequence(bits, sps))) return false;
    const auto known = sets.sequences.find(sps.id);
    // The same id with other stream facts is reported through `conflict` with a result of true:
    // the set parsed, but the stored one is kept.
    if (known != sets.sequences.end() && !known->second.sameStream(sps)) {
      conflict = true;
      return true;
    }
    sets.sequences[sps.id] = sps;
    return true;
  }
  if (picture) {
    PictureFacts pps;
    if (!(coding == NalCoding::Avc ? readAvcPicture(bits, sets, pps) : readHevcPicture(bits, sets, pps))) return false;
    // Unlike sequence sets, a picture set replaces one of the same id without comparison.
    sets.pictures[pps.id] = pps;
    return true;
  }
  if (coding == NalCoding::Hevc && header.type == 32) {
    // These 16 bits lead up to the fixed pattern, the one thing tested in a video parameter set;
    // nothing of it is stored.
    bits.skip(4 + 2 + 6 + 3 + 1);
    return bits.bits(16) == 0xFFFF && !bits.failed();  // vps_reserved_0xffff_16bits
  }
  return size > header.headerBytes;  // extensions the walk does not read
}

std::optional<SliceFacts> readSliceHeader(NalCoding coding, const NalHeader& header, const unsigned char* bytes,
                                          std::size_t size, const ParameterSets& sets) {
  if (size <= header.headerBytes) return std::nullopt;
  BitReader bits(bytes + header.headerBytes, size - header.headerBytes, BitReader::Bytes::NalPayload);
  return coding == NalCoding::Avc ? readAvcSlice(header, bits, sets) : readHevcSlice(header, bits, sets);
}

bool seiFits(const NalHeader& header, const unsigned char* bytes, std::size_t size) {
  return size > header.headerBytes && seiMessagesFit(bytes, size, header.headerBytes);
}

std::optional<DecoderRecord> readDecoderRecord(NalCoding coding, const unsigned char* bytes, std::size_t size) {
  DecoderRecord record;
  std::size_t at = 0;
  // Reads `count` units of a 16-bit length each.
  const auto readUnits = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      // `at` never passes `size`, so the subtraction cannot wrap.
      if (size - at < 2) return false;
      const std::size_t length = std::size_t(bytes[at]) << 8 | bytes[at + 1];
      at += 2;
      if (size - at < length) return false;
      const auto header = readNalHeader(coding, bytes + at, length);
      bool conflict = false;
      // Units of other kinds are stepped over by their length, while a parameter set that does not
      // parse spoils the record.
      if (header && header->kind == NalKind::ParameterSet &&
          !readParameterSet(coding, *header, bytes + at, length, record.sets, conflict)) {
        return false;
      }
      at += length;
    }
    return true;
  };
  if (coding == NalCoding::Avc) {
    if (size < 7 || bytes[0] != 1) return std::nullopt;
    // The low two bits hold the length size less one: 0xFF gives 4.
    record.lengthSize = (bytes[4] & 3u) + 1;
    at = 6;
    // The low five bits count the sequence sets, so 0xE1 means one. The picture sets have a count
    // byte of their own after them.
    if (!readUnits(bytes[5] & 0x1Fu) || size - at < 1) return std::nullopt;
    const std::size_t pictures = bytes[at++];
    if (!readUnits(pictures)) return std::nullopt;
  } else {
    if (size < 23 || bytes[0] != 1) return std::nullopt;
    record.lengthSize = (bytes[21] & 3u) + 1;
    const std::size_t arrays = bytes[22];
    at = 23;
    for (std::size_t a = 0; a < arrays; ++a) {
      // Each array opens with a type byte and a 16-bit count. The type is not used, because each
      // unit's own header states it.
      if (size - at < 3) return std::nullopt;
      const std::size_t count = std::size_t(bytes[at + 1]) << 8 | bytes[at + 2];
      at += 3;
      if (!readUnits(count)) return std::nullopt;
    }
  }
  // Three-byte lengths are not allowed. Having a picture set implies having its sequence set, so
  // testing the pictures is enough.
  if (record.lengthSize == 3 || record.sets.pictures.empty()) return std::nullopt;
  return record;
}

bool PictureOrderCounter::frameNumFollows(const SliceFacts& slice, const SequenceFacts& sequence) const {
  // Nothing to compare with in HEVC, before the first picture or at an IDR, and a stream that
  // allows gaps may skip numbers.
  if (coding_ != NalCoding::Avc || !started_ || slice.resetsOrder || sequence.frameNumGaps) return true;
  const std::uint32_t maxFrameNum = 1u << sequence.frameNumBits;
  // With 4-bit frame numbers, 15 may be followed by 15 or by 0.
  return slice.frameNum == prevRefFrameNum_ || slice.frameNum == (prevRefFrameNum_ + 1) % maxFrameNum;
}

std::int64_t PictureOrderCounter::next(const SliceFacts& slice, const SequenceFacts& sequence) {
  const bool first = !started_;
  started_ = true;
  if (coding_ == NalCoding::Hevc) {
    const std::int64_t maxLsb = std::int64_t(1) << sequence.pocLsbBits;
    const std::int64_t lsb = slice.pocLsb;
    std::int64_t msb = 0;
    // A random access picture that the decoding starts at: IDR, BLA, or a CRA first.
    const bool restart = slice.resetsOrder || (slice.nalType == 21 && first);
    if (!restart) {
      // The low bits wrapped if they fell by half their range or more: with 4 bits, 2 after 14
      // adds 16 to the high part, so 14 is followed by 18.
      if (lsb < prevLsb_ && prevLsb_ - lsb >= maxLsb / 2) {
        msb = prevMsb_ + maxLsb;
      } else if (lsb > prevLsb_ && lsb - prevLsb_ > maxLsb / 2) {
        // The reverse case: a jump up by more than half means a picture from before the last wrap.
        msb = prevMsb_ - maxLsb;
      } else {
        msb = prevMsb_;
      }
    }
    // The next picture's counts follow the last of the lowest sub-layer that
    // is neither a leading picture nor a sub-layer non-reference picture.
    const bool leading = slice.nalType >= 6 && slice.nalType <= 9;
    const bool subLayerNonReference = slice.nalType <= 14 && slice.nalType % 2 == 0;
    // Pictures that a decoder may drop must not move the reference point, or later counts would
    // depend on whether they were present.
    if (slice.temporalId == 0 && !leading && !subLayerNonReference) {
      prevLsb_ = lsb;
      prevMsb_ = msb;
    }
    return msb + lsb;
  }
  const std::uint32_t maxFrameNum = 1u << sequence.frameNumBits;
  std::int64_t frameNumOffset = 0;
  if (!slice.resetsOrder) {
    const std::int64_t before = prevMemoryReset_ ? 0 : prevFrameNumOffset_;
    // A frame number below the previous one has wrapped: with 4 bits, 0 after 15 raises the offset
    // by 16.
    frameNumOffset = prevFrameNum_ > slice.frameNum ? before + maxFrameNum : before;
  }
  std::int64_t top = 0;
  std::int64_t bottom = 0;
  if (sequence.pocType == 0) {
    // Counting restarts at an IDR picture and also at the picture after a memory reset.
    if (slice.resetsOrder || prevMemoryReset_) {
      prevMsb_ = 0;
      prevLsb_ = 0;
    }
    const std::int64_t maxLsb = std::int64_t(1) << sequence.pocLsbBits;
    const std::int64_t lsb = slice.pocLsb;
    std::int64_t msb = prevMsb_;
    if (lsb < prevLsb_ && prevLsb_ - lsb >= maxLsb / 2) {
      msb = prevMsb_ + maxLsb;
    } else if (lsb > prevLsb_ && lsb - prevLsb_ > maxLsb / 2) {
      msb = prevMsb_ - maxLsb;
    }
    top = msb + lsb;
    bottom = top + slice.deltaPocBottom;
    // Only reference pictures become the base for the next count; the others are measured against
    // it and leave it alone.
    if (slice.nalRefIdc != 0) {
      prevMsb_ = slice.memoryReset ? 0 : msb;
      prevLsb_ = slice.memoryReset ? 0 : lsb;
    }
  } else if (sequence.pocType == 1) {
    const std::int64_t cycle = static_cast<std::int64_t>(sequence.refFrameOffsets.size());
    // An empty cycle gives 0 here, which also keeps the divisions below from dividing by zero.
    std::int64_t absFrameNum = cycle != 0 ? frameNumOffset + slice.frameNum : 0;
    if (slice.nalRefIdc == 0 && absFrameNum > 0) --absFrameNum;
    std::int64_t expected = 0;
    if (absFrameNum > 0) {
      std::int64_t perCycle = 0;
      for (const std::int32_t offset : sequence.refFrameOffsets) perCycle += offset;
      // With offsets 2 and 4 and frame 5, two full cycles give 12 and the first offset of the
      // third adds 2, so 14 is expected.
      const std::int64_t cycles = (absFrameNum - 1) / cycle;
      const std::int64_t inCycle = (absFrameNum - 1) % cycle;
      expected = cycles * perCycle;
      for (std::int64_t i = 0; i <= inCycle; ++i) expected += sequence.refFrameOffsets[static_cast<std::size_t>(i)];
    }
    if (slice.nalRefIdc == 0) expected += sequence.offsetForNonRef;
    top = expected + slice.deltaPoc[0];
    bottom = top + sequence.offsetTopToBottom + slice.deltaPoc[1];
  } else {
    // Output follows decoding order here: frame 3 counts as 6 if it is a reference picture and as
    // 5 if not.
    const std::int64_t count = 2 * (frameNumOffset + slice.frameNum) - (slice.nalRefIdc == 0 ? 1 : 0);
    top = slice.resetsOrder ? 0 : count;
    bottom = top;
  }
  // Updated last, since the offset above needs the previous picture's values. After a memory reset
  // the next picture compares its number with 0.
  prevFrameNum_ = slice.memoryReset ? 0 : slice.frameNum;
  prevFrameNumOffset_ = frameNumOffset;
  prevMemoryReset_ = slice.memoryReset;
  // Non-reference pictures are left out, because the frame number test measures from the last
  // reference picture.
  if (slice.nalRefIdc != 0) prevRefFrameNum_ = slice.memoryReset ? 0 : slice.frameNum;
  // A frame is ordered by whichever of its two fields comes first.
  return std::min(top, bottom);
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
