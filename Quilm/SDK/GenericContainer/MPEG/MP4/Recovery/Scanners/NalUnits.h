#pragma once

// Internal to the reader module: what recovery reads of H.264 and HEVC NAL
// units without decoding a picture: parameter sets, the slice header up to
// the fields that tell one picture from the next and its order of display,
// and the picture order count.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

enum class NalCoding { Avc, Hevc };

// How the stream's units are stored: their coding, the size of their
// lengths, and the longest unit that the data may end inside of (a longer
// length there is not taken for a unit's).
struct NalStreamShape {
  NalCoding coding = NalCoding::Avc;
  unsigned lengthSize = 4;
  std::uint64_t longestUnit = 0;
};

// What a slice header needs of a sequence parameter set, and what compares
// one reference with the data.
struct SequenceFacts {
  std::uint32_t id = 0;
  std::uint32_t profile = 0;
  std::uint32_t width = 0;   // in luma samples, before cropping
  std::uint32_t height = 0;  // in luma samples, before cropping
  std::uint32_t chromaFormat = 1;
  bool separateColourPlanes = false;
  unsigned frameNumBits = 0;  // H.264
  std::uint32_t pocType = 0;  // H.264
  unsigned pocLsbBits = 0;
  bool deltaPocAlwaysZero = false;  // H.264, type 1
  std::int32_t offsetForNonRef = 0;
  std::int32_t offsetTopToBottom = 0;
  std::vector<std::int32_t> refFrameOffsets;
  bool frameMbsOnly = true;        // H.264
  bool frameNumGaps = false;       // H.264
  std::int32_t qpOffset = 0;       // QpBdOffset: 6 per bit of luma depth above 8
  std::uint32_t pictureUnits = 0;  // macroblocks (H.264) or coding tree blocks (HEVC) of a picture
  unsigned highestTemporalId = 0;  // HEVC: sps_max_sub_layers_minus1, the highest TemporalId of a slice
  bool sameStream(const SequenceFacts& other) const {
    return profile == other.profile && width == other.width && height == other.height &&
           chromaFormat == other.chromaFormat;
  }
};

struct PictureFacts {
  std::uint32_t id = 0;
  std::uint32_t sequenceId = 0;
  // H.264
  bool cabac = false;
  bool bottomFieldPicOrderPresent = false;
  std::uint32_t refIdxL0 = 0;  // num_ref_idx_default_active_minus1
  std::uint32_t refIdxL1 = 0;
  bool weightedPred = false;
  std::uint32_t weightedBipred = 0;
  std::int32_t initQp = 26;  // 26 + pic_init_qp_minus26
  std::int32_t initQs = 26;  // 26 + pic_init_qs_minus26
  bool deblockingControl = false;
  bool redundantPicCount = false;
  // HEVC
  bool dependentSlices = false;
  bool outputFlagPresent = false;
  unsigned extraSliceHeaderBits = 0;
};

// One slice's header, as far as the walk reads it.
struct SliceFacts {
  unsigned nalType = 0;
  unsigned nalRefIdc = 0;   // H.264
  unsigned temporalId = 0;  // HEVC
  bool firstInPicture = false;
  bool dependent = false;  // HEVC: a dependent slice segment, whose header is its slice's
  std::uint32_t pictureId = 0;
  std::uint32_t frameNum = 0;
  bool randomAccess = false;  // IDR (H.264), IRAP (HEVC)
  bool resetsOrder = false;   // IDR, BLA: the picture order count starts again
  std::uint32_t pocLsb = 0;
  std::int32_t deltaPocBottom = 0;
  std::int32_t deltaPoc[2] = {0, 0};
  bool memoryReset = false;  // H.264 memory_management_control_operation 5
};

// The parameter sets in force, by ID.
struct ParameterSets {
  std::map<std::uint32_t, SequenceFacts> sequences;
  std::map<std::uint32_t, PictureFacts> pictures;
};

// The kinds of NAL unit the walk tells apart.
enum class NalKind {
  Unknown,        // reserved or unspecified: no sample of a known writer holds it
  Slice,          // a coded slice of a picture
  Delimiter,      // an access unit delimiter
  ParameterSet,   // VPS, SPS, PPS and their extensions
  PrefixSei,      // supplemental information before the slices
  SuffixSei,      // HEVC: supplemental information after them
  EndOfSequence,  // end of sequence or of stream
  Filler,         // filler data
  OtherPrefix,    // other units that only come before the first slice
};

struct NalHeader {
  NalKind kind = NalKind::Unknown;
  unsigned type = 0;
  unsigned refIdc = 0;
  unsigned temporalId = 0;
  std::size_t headerBytes = 1;
};

// The NAL unit header: unset when the forbidden bit is set, or (HEVC) the
// layer is not the base one or the temporal ID is zero.
std::optional<NalHeader> readNalHeader(NalCoding coding, const unsigned char* bytes, std::size_t size);

// Parses a parameter set into `sets`; false when it does not parse. An SPS
// whose ID is known but states another stream sets `conflict`.
bool readParameterSet(NalCoding coding, const NalHeader& header, const unsigned char* bytes, std::size_t size,
                      ParameterSets& sets, bool& conflict);

// The slice header's fields, with every value in its range; unset when it
// does not parse with `sets`.
std::optional<SliceFacts> readSliceHeader(NalCoding coding, const NalHeader& header, const unsigned char* bytes,
                                          std::size_t size, const ParameterSets& sets);

// Whether an SEI unit's messages fill it exactly, up to its trailing bits.
bool seiFits(const NalHeader& header, const unsigned char* bytes, std::size_t size);

// The parameter sets of an 'avcC' or 'hvcC' record's body (after the box
// header) and its NAL length size; unset for a record that does not parse.
struct DecoderRecord {
  unsigned lengthSize = 4;
  ParameterSets sets;
};
std::optional<DecoderRecord> readDecoderRecord(NalCoding coding, const unsigned char* bytes, std::size_t size);

// The picture order count of each picture in decode order, as a decoder
// derives it, and the pictures' periods (an IDR or BLA starts one).
class PictureOrderCounter {
 public:
  explicit PictureOrderCounter(NalCoding coding) : coding_(coding) {}
  // The count of the picture whose first slice is `slice`; advances the state.
  std::int64_t next(const SliceFacts& slice, const SequenceFacts& sequence);
  // Whether the frame number may follow the previous picture's (H.264,
  // without gaps allowed); always true for the first picture and for HEVC.
  bool frameNumFollows(const SliceFacts& slice, const SequenceFacts& sequence) const;

 private:
  NalCoding coding_;
  bool started_ = false;
  std::int64_t prevMsb_ = 0;
  std::int64_t prevLsb_ = 0;
  std::uint32_t prevFrameNum_ = 0;
  std::uint32_t prevRefFrameNum_ = 0;
  std::int64_t prevFrameNumOffset_ = 0;
  bool prevMemoryReset_ = false;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
