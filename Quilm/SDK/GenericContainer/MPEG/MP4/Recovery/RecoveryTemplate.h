#pragma once

// Internal to the reader module: what recovery learns from a healthy
// reference recording: per track the rule that finds its samples and the
// facts that verify them, and the interleave of the tracks' chunks.

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "Quilm/SDK/DataIO/DataSource.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Values.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/Scanners/AacRawBlock.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/Scanners/NalUnits.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/Timeline.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

enum class RecoveryRule {
  Pcm,      // uncompressed audio: whole frames between the verified chunks of other tracks
  ProRes,   // a frame size, then 'icpf' and the frame header
  Dnx,      // DNxHD/DNxHR: a known prefix, a constant frame size, an end marker
  Mjpeg,    // a JPEG image from its SOI to its EOI marker
  Pattern,  // constant-size samples placed by the reference's interleave alone
  Avc,      // H.264 access units of length-prefixed NAL units
  Hevc,     // HEVC access units of length-prefixed NAL units
  Aac,      // AAC LC: each raw data block walked to its end
};

const char* ruleName(RecoveryRule rule);

// One chunk of the reference, as delivery gives it.
struct ReferenceChunk {
  std::uint32_t trackId = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t samples = 0;
  std::uint64_t bytesPerSample = 0;  // 0: its samples differ in size
};

// What the reader mapped of the reference.
struct ReferenceMovie {
  const TrackMap& tracks;
  const TrackDetailsMap& details;
  const std::vector<Timeline>& timelines;
  std::vector<ReferenceChunk> chunks;  // in file order
  DataIO::RandomAccessDataSource& source;
  std::uint64_t payloadOffset = 0;      // where the reference's 'mdat' payload starts
  std::optional<TopLevelBox> movieBox;  // the reference's 'moov', as its initialize found it
};

struct TrackTemplate {
  TrackInfo info;
  RecoveryRule rule = RecoveryRule::Pattern;
  std::uint32_t timeScale = 0;
  std::uint32_t sampleDelta = 0;    // every sample's duration, in timeScale
  std::uint64_t unitBytes = 0;      // PCM: the bytes of one counted sample
  std::uint64_t granuleBytes = 0;   // PCM: the greatest common divisor of its chunk sizes
  std::uint64_t maxChunkBytes = 0;  // the largest chunk of the track
  std::uint32_t maxSamplesPerChunk = 0;
  // A track alone in the interleave: its chunks grow while they stay below
  // this many bytes, whatever their samples; 0 for a track beside others.
  std::uint64_t aloneChunkBytes = 0;
  std::uint64_t constantSampleSize = 0;  // DNx, pattern tracks: every sample's size
  std::uint64_t largestSample = 0;       // MJPEG: bounds the scan of one image
  bool commonSize = false;               // the reference's samples all have one size
  // ProRes: the frame header's size, creator, width and height.
  std::uint16_t proresHeaderSize = 0;
  std::uint32_t proresCreator = 0;
  // DNx: the header prefix's first 5 bytes and the compression ID.
  unsigned char dnxPrefix[5] = {};
  std::uint32_t dnxCompressionId = 0;
  // AAC: the configuration every block must agree with, and the bytes a
  // chunk of back-to-back samples stays within.
  std::optional<AacStreamFacts> aac;
  std::uint64_t aacChunkBytes = 0;
  // ProRes, MJPEG: the picture size the frames must state.
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  // H.264, HEVC: the NAL unit length size and parameter sets of the
  // decoder configuration; the picture order count step of one frame in
  // the reference's samples (0: not seen); the composition offset that the
  // first frame shown has, which its edit list starts the media at.
  unsigned nalLengthSize = 0;
  ParameterSets parameterSets;
  std::int64_t pocStep = 0;
  std::optional<std::int64_t> firstShown;
};

struct RecoveryTemplate {
  std::vector<TrackTemplate> tracks;  // by track ID
  std::uint64_t firstChunkDistance = 0;
  bool selfDelimiting = false;  // the walk is led by ProRes, DNx, MJPEG or AAC samples
  // Led by self-delimiting samples: the byte counts of the PCM runs between
  // two of them that the reference holds (0 included), and the order in
  // which several PCM tracks take their turns in a run.
  std::set<std::uint64_t> pcmRunSizes;
  std::vector<std::size_t> pcmOrder;  // indexes into tracks
  // Otherwise: the reference's chunks as (track index, samples, bytes), in
  // file order, and the period with which the sequence repeats.
  struct PatternChunk {
    std::size_t track;
    std::uint32_t samples;
    std::uint64_t bytes;
    bool operator==(const PatternChunk& other) const {
      return track == other.track && samples == other.samples && bytes == other.bytes;
    }
  };
  std::vector<PatternChunk> pattern;
  std::size_t period = 0;

  std::optional<std::size_t> indexOf(std::uint32_t trackId) const;
};

// H.264, HEVC: how the track's units are stored, and the longest unit the
// data may end inside of: well past the reference's largest sample.
NalStreamShape nalShapeOf(const TrackTemplate& track);

// Learns the template; throws the module's refusals for a reference that
// recovery cannot use (no chunks, a coding without a rule).
RecoveryTemplate learnTemplate(const ReferenceMovie& reference);

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
