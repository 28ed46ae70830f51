#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/PayloadWalk.h"

#include <algorithm>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/Scanners/AacRawBlock.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/Scanners/AccessUnitScan.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/Scanners/BlockWindow.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/Scanners/JpegScan.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

namespace {

using Stop = RecoveryStop;

std::uint32_t bigEndian32(const unsigned char* bytes) {
  return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 |
         std::uint32_t(bytes[3]);
}

// How far a JPEG image is scanned for its end: well past the reference's
// largest, so that a bigger image of the same settings is still found, and
// never beyond a bound of its own, which holds the window's memory.
std::uint64_t jpegScanBound(const TrackTemplate& track) {
  constexpr std::uint64_t LONGEST_SCAN = 64ull << 20;
  return std::min(std::max<std::uint64_t>(track.largestSample * 4, 1u << 20), LONGEST_SCAN);
}

// What a track's rule says of the bytes at one offset.
struct Check {
  enum class Verdict {
    No,         // not this track's sample
    Short,      // fewer bytes than the rule needs to tell
    Sample,     // a whole sample of `size` bytes
    Truncated,  // the sample starts here, and the data ends inside it
    Mismatch,   // a sample of the coding, but not of the reference's picture or compression
  };
  Verdict verdict = Verdict::No;
  std::uint64_t size = 0;
  std::size_t track = 0;
};

std::uint64_t bytesNeeded(RecoveryRule rule) {
  switch (rule) {
    case RecoveryRule::ProRes:
      return 20;
    case RecoveryRule::Dnx:
      return 0x2C;
    case RecoveryRule::Mjpeg:
      return 4;
    case RecoveryRule::Avc:
    case RecoveryRule::Hevc:
      return 16;  // a length, a unit header and the first fields of a slice header
    case RecoveryRule::Pcm:
    case RecoveryRule::Pattern:
    case RecoveryRule::Aac:  // a block cut by the end of the data is told apart by its walk
      break;
  }
  return 0;
}

class Walker {
 public:
  Walker(const RecoveryTemplate& learned, DataIO::RandomAccessDataSource& source, std::uint64_t start,
         std::uint64_t end)
      : learned_(learned), window_(source, end), start_(start), end_(end) {
    result_.tracks.resize(learned.tracks.size());
    for (const TrackTemplate& track : learned.tracks) {
      need_ = std::max(need_, bytesNeeded(track.rule));
      streams_.emplace_back(track.rule == RecoveryRule::Hevc ? NalCoding::Hevc : NalCoding::Avc);
      streams_.back().sets = track.parameterSets;
    }
  }

  PayloadWalkResult walk() {
    std::uint64_t position = start_;
    if (window_.available(position) < learned_.firstChunkDistance) {
      stopWithTail(0, position);
      return std::move(result_);
    }
    position += learned_.firstChunkDistance;
    if (learned_.selfDelimiting) {
      walkFramed(position);
      findResumption();
    } else {
      walkPattern(position);
    }
    return std::move(result_);
  }

 private:
  void stop(Stop reason, std::uint64_t offset) {
    result_.stop = reason;
    result_.stopOffset = offset;
  }
  void stopWithTail(std::uint32_t trackId, std::uint64_t offset) {
    if (offset == end_) return stop(Stop::EndOfData, offset);
    stop(Stop::Truncated, offset);
    result_.tail = RecoveryTail{trackId, offset, end_ - offset};
  }

  void addChunk(std::size_t track, std::uint64_t offset, std::uint64_t size, std::uint32_t samples) {
    RecoveredTrackData& data = result_.tracks[track];
    data.chunks.push_back({offset, size, samples});
    data.samples += samples;
    data.bytes += size;
    lastTrack_ = track;
  }
  // One sample of a video track: a chunk of its own, or the next sample of
  // the chunk just before it when the reference's chunks hold several.
  void addSample(std::size_t track, std::uint64_t offset, std::uint64_t size) {
    RecoveredTrackData& data = result_.tracks[track];
    const TrackTemplate& shape = learned_.tracks[track];
    data.sampleSizes.push_back(static_cast<std::uint32_t>(size));
    const bool joins =
        lastTrack_ == track && !data.chunks.empty() && data.chunks.back().offset + data.chunks.back().size == offset;
    // Audio samples back to back share a chunk up to the reference's bound;
    // a track alone grows its chunks by their size; other video chunks hold
    // at most as many samples as the reference's.
    const bool room = joins && (shape.rule == RecoveryRule::Aac
                                    ? shape.aacChunkBytes == 0 || data.chunks.back().size + size <= shape.aacChunkBytes
                                : shape.aloneChunkBytes != 0 ? data.chunks.back().size + size < shape.aloneChunkBytes
                                                             : data.chunks.back().samples < shape.maxSamplesPerChunk);
    if (room) {
      data.chunks.back().size += size;
      ++data.chunks.back().samples;
      ++data.samples;
      data.bytes += size;
      return;
    }
    addChunk(track, offset, size, 1);
  }

  Check checkProRes(const TrackTemplate& track, std::uint64_t at) {
    const std::uint64_t available = window_.available(at);
    if (available < 20) return {Check::Verdict::Short};
    const unsigned char* bytes = window_.at(at, 20);
    if (bigEndian32(bytes + 4) != fourCharacterCode("icpf")) return {};
    const std::uint64_t size = bigEndian32(bytes);
    const std::uint16_t headerSize = static_cast<std::uint16_t>(bytes[8] << 8 | bytes[9]);
    const std::uint16_t width = static_cast<std::uint16_t>(bytes[16] << 8 | bytes[17]);
    const std::uint16_t height = static_cast<std::uint16_t>(bytes[18] << 8 | bytes[19]);
    if (headerSize != track.proresHeaderSize || bigEndian32(bytes + 12) != track.proresCreator ||
        width != track.width || height != track.height) {
      return {Check::Verdict::Mismatch};
    }
    if (size < 8u + headerSize) return {};
    if (size > available) return {Check::Verdict::Truncated};
    return {Check::Verdict::Sample, size};
  }

  Check checkDnx(const TrackTemplate& track, std::uint64_t at) {
    const std::uint64_t available = window_.available(at);
    if (available < 0x2C) return {Check::Verdict::Short};
    const unsigned char* bytes = window_.at(at, 0x2C);
    if (!std::equal(track.dnxPrefix, track.dnxPrefix + 5, bytes)) return {};
    if (bigEndian32(bytes + 0x28) != track.dnxCompressionId) return {Check::Verdict::Mismatch};
    const std::uint64_t size = track.constantSampleSize;
    if (size > available) return {Check::Verdict::Truncated};
    if (bigEndian32(window_.at(at + size - 4, 4)) != 0x600DC0DE) return {};
    return {Check::Verdict::Sample, size};
  }

  Check checkMjpeg(const TrackTemplate& track, std::uint64_t at) {
    const std::uint64_t available = window_.available(at);
    if (available < 4) return {Check::Verdict::Short};
    const unsigned char* start = window_.at(at, 4);
    if (start[0] != 0xFF || start[1] != 0xD8 || start[2] != 0xFF) return {};
    const std::uint64_t bound = std::min(available, jpegScanBound(track));
    const JpegImage image = scanJpegImage(window_.at(at, bound), bound);
    const bool samePicture = !image.frameSize || *image.frameSize == std::make_pair(track.width, track.height);
    if (!samePicture) return {Check::Verdict::Mismatch};
    if (image.verdict == JpegImage::Verdict::Whole && image.frameSize) return {Check::Verdict::Sample, image.size};
    if (image.verdict == JpegImage::Verdict::Cut && bound == available) return {Check::Verdict::Truncated};
    return {};
  }

  Check checkAccessUnit(const TrackTemplate& track, std::size_t t, std::uint64_t at) {
    AccessUnit unit = scanAccessUnit(window_, at, nalShapeOf(track), streams_[t]);
    switch (unit.verdict) {
      case AccessUnit::Verdict::No:
        return {};
      case AccessUnit::Verdict::Short:
        return {Check::Verdict::Short};
      case AccessUnit::Verdict::Truncated:
        return {Check::Verdict::Truncated};
      case AccessUnit::Verdict::Mismatch:
        return {Check::Verdict::Mismatch};
      case AccessUnit::Verdict::Whole:
        break;
    }
    const std::uint64_t size = unit.size;
    lastUnit_ = std::move(unit);
    return {Check::Verdict::Sample, size};
  }

  // Takes on what a verified access unit changes of its track's stream.
  void takeUnit(std::size_t track, const AccessUnit& unit) {
    RecoveredTrackData& data = result_.tracks[track];
    const std::uint64_t sample = data.pictureOrders.size();
    if (unit.firstSlice.resetsOrder || sample == 0) data.orderRestarts.push_back(sample);
    data.pictureOrders.push_back(takeAccessUnit(streams_[track], unit));
    data.syncStates.push_back(unit.firstSlice.randomAccess);
  }

  Check checkAac(const TrackTemplate& track, std::uint64_t at) {
    const std::uint64_t available = window_.available(at);
    if (available == 0) return {Check::Verdict::Short};
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(available, aacLargestBlock(*track.aac)));
    const AacBlock block = measureAacRawBlock(window_.at(at, count), count, *track.aac);
    switch (block.verdict) {
      case AacBlock::Verdict::Whole:
        return {Check::Verdict::Sample, block.size};
      case AacBlock::Verdict::Cut:
        return {Check::Verdict::Truncated};
      case AacBlock::Verdict::Invalid:
        break;
    }
    return {};
  }

  // The first framed track whose sample starts at `at`: the rules that
  // look for a marker first, then AAC, whose blocks hold none.
  Check checkFramed(std::uint64_t at) {
    lastUnit_.reset();
    const Check marked = checkMarked(at);
    const bool shortData = marked.verdict == Check::Verdict::Short;
    if (marked.verdict != Check::Verdict::No && !shortData) return marked;
    for (std::size_t t = 0; t < learned_.tracks.size(); ++t) {
      if (learned_.tracks[t].rule != RecoveryRule::Aac) continue;
      Check check = checkAac(learned_.tracks[t], at);
      check.track = t;
      // A block that ends in the data counts; one cut by its end is no
      // more certain than a framed start too short to tell.
      if (check.verdict == Check::Verdict::Sample) return check;
      if (check.verdict == Check::Verdict::Truncated && !shortData) return check;
    }
    return marked;
  }

  Check checkMarked(std::uint64_t at) {
    bool shortData = false;
    for (std::size_t t = 0; t < learned_.tracks.size(); ++t) {
      const TrackTemplate& track = learned_.tracks[t];
      Check check;
      switch (track.rule) {
        case RecoveryRule::ProRes:
          check = checkProRes(track, at);
          break;
        case RecoveryRule::Dnx:
          check = checkDnx(track, at);
          break;
        case RecoveryRule::Mjpeg:
          check = checkMjpeg(track, at);
          break;
        case RecoveryRule::Avc:
        case RecoveryRule::Hevc:
          check = checkAccessUnit(track, t, at);
          break;
        case RecoveryRule::Pcm:
        case RecoveryRule::Pattern:
        case RecoveryRule::Aac:
          continue;
      }
      check.track = t;
      if (check.verdict == Check::Verdict::Short) shortData = true;
      if (check.verdict != Check::Verdict::No && check.verdict != Check::Verdict::Short) return check;
    }
    return {shortData ? Check::Verdict::Short : Check::Verdict::No};
  }

  // A reference of one track that marks its samples (ProRes, DNx, JPEG,
  // NAL units) lays them back to back. Where the walk stopped at bytes that
  // are not all zeros (data a recorder lost reads as zeros), the next
  // sample that verifies soon after them shows them to be another track's.
  void findResumption() {
    constexpr std::uint64_t LEAST_BOUND = 1u << 20;
    if (result_.stop != Stop::UnrecognisedData || result_.mismatch || learned_.tracks.size() != 1) return;
    const TrackTemplate& track = learned_.tracks.front();
    if (track.rule == RecoveryRule::Aac || track.rule == RecoveryRule::Pcm || track.rule == RecoveryRule::Pattern) {
      return;
    }
    const std::uint64_t from = result_.stopOffset;
    const std::uint64_t bound = std::min(end_ - from, std::max(LEAST_BOUND, track.largestSample * 4));
    bool foreign = false;
    for (std::uint64_t at = from + 1; at < from + bound; ++at) {
      foreign = foreign || *window_.at(at - 1, 1) != 0;
      if (checkMarked(at).verdict == Check::Verdict::Sample) {
        if (foreign) result_.resumesAt = at;
        return;
      }
    }
  }

  void walkFramed(std::uint64_t position) {
    for (;;) {
      if (position == end_) return stop(Stop::EndOfData, position);
      const Check check = checkFramed(position);
      switch (check.verdict) {
        case Check::Verdict::Sample:
          if (lastUnit_) takeUnit(check.track, *lastUnit_);
          addSample(check.track, position, check.size);
          position += check.size;
          continue;
        case Check::Verdict::Truncated:
          return stopWithTail(learned_.tracks[check.track].info.trackId, position);
        case Check::Verdict::Mismatch:
          result_.mismatch = true;
          return stop(Stop::UnrecognisedData, position);
        case Check::Verdict::Short:
          return stopWithTail(0, position);
        case Check::Verdict::No:
          break;
      }
      if (learned_.pcmOrder.empty()) return stop(Stop::UnrecognisedData, position);
      if (!walkPcmRun(position)) return;
    }
  }

  // PCM from `position` up to the next framed sample, at one of the run
  // lengths the reference shows. False once the walk stopped.
  bool walkPcmRun(std::uint64_t& position) {
    for (const std::uint64_t run : learned_.pcmRunSizes) {
      if (run == 0) continue;
      if (run > window_.available(position) || window_.available(position + run) < need_) {
        return pcmToTheEnd(position);
      }
      const Check next = checkFramed(position + run);
      if (next.verdict != Check::Verdict::Sample && next.verdict != Check::Verdict::Truncated) continue;
      if (!splitRun(position, run)) continue;
      position += run;
      return true;
    }
    stop(Stop::UnrecognisedData, position);
    return false;
  }

  // The PCM chunks of a run: one track's chunks up to its largest, or
  // several tracks' packets in the reference's order. False, with nothing
  // added, when the run cannot be split so.
  bool splitRun(std::uint64_t position, std::uint64_t run) {
    std::vector<RecoveredChunk> pieces;
    std::vector<std::size_t> owners;
    std::uint64_t left = run;
    if (learned_.pcmOrder.size() == 1) {
      const std::size_t t = learned_.pcmOrder.front();
      const std::uint64_t largest = std::max(learned_.tracks[t].maxChunkBytes, learned_.tracks[t].unitBytes);
      while (left != 0) {
        const std::uint64_t size = std::min(left, largest);
        pieces.push_back({position + run - left, size, 0});
        owners.push_back(t);
        left -= size;
      }
    } else {
      for (std::size_t turn = 0; left != 0; ++turn) {
        const std::size_t t = learned_.pcmOrder[turn % learned_.pcmOrder.size()];
        const std::uint64_t size = learned_.tracks[t].granuleBytes;
        if (size == 0 || size > left) return false;
        pieces.push_back({position + run - left, size, 0});
        owners.push_back(t);
        left -= size;
      }
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) addPcm(owners[i], pieces[i].offset, pieces[i].size);
    return true;
  }

  void addPcm(std::size_t track, std::uint64_t offset, std::uint64_t size) {
    const std::uint64_t unit = learned_.tracks[track].unitBytes;
    addChunk(track, offset, size, static_cast<std::uint32_t>(size / unit));
  }

  // The data ends before the next framed sample could be verified: the PCM
  // keeps its whole frames, except bytes after a packet boundary too few to
  // tell a framed sample's start, which are left out.
  bool pcmToTheEnd(std::uint64_t position) {
    const std::uint64_t left = window_.available(position);
    const std::uint64_t longest = *learned_.pcmRunSizes.rbegin();
    if (left >= longest + need_) {
      stop(Stop::UnrecognisedData, position);
      return false;
    }
    std::uint64_t at = position;
    std::size_t turn = 0;
    std::size_t t = learned_.pcmOrder.front();
    if (learned_.pcmOrder.size() > 1) {
      // Whole packets in turn first.
      for (;; ++turn) {
        t = learned_.pcmOrder[turn % learned_.pcmOrder.size()];
        const std::uint64_t packet = learned_.tracks[t].granuleBytes;
        if (packet == 0 || window_.available(at) < packet) break;
        addPcm(t, at, packet);
        at += packet;
      }
    } else {
      const std::uint64_t packet = learned_.tracks[t].granuleBytes;
      const std::uint64_t boundary = packet == 0 ? 0 : left / packet * packet;
      if (boundary != 0 && left - boundary < need_) {
        addPcmSplit(t, at, boundary);
        stopWithTail(0, at + boundary);
        return false;
      }
    }
    const std::uint64_t rest = window_.available(at);
    if (rest != 0 && rest < need_ && at != position) {
      stopWithTail(0, at);
      return false;
    }
    const std::uint64_t unit = learned_.tracks[t].unitBytes;
    const std::uint64_t whole = rest / unit * unit;
    if (whole != 0) addPcmSplit(t, at, whole);
    stopWithTail(learned_.tracks[t].info.trackId, at + whole);
    return false;
  }

  // One track's PCM bytes as chunks no larger than its largest.
  void addPcmSplit(std::size_t track, std::uint64_t offset, std::uint64_t bytes) {
    const std::uint64_t largest = std::max(learned_.tracks[track].maxChunkBytes, learned_.tracks[track].unitBytes);
    while (bytes != 0) {
      const std::uint64_t size = std::min(bytes, largest);
      addPcm(track, offset, size);
      offset += size;
      bytes -= size;
    }
  }

  // Chunks placed by the reference's interleave, repeated with its period.
  void walkPattern(std::uint64_t position) {
    const auto& pattern = learned_.pattern;
    for (std::size_t index = 0;; ++index) {
      if (position == end_) return stop(Stop::EndOfData, position);
      if (pattern.empty() || (index >= pattern.size() && learned_.period >= pattern.size())) {
        return stop(Stop::UnrecognisedData, position);
      }
      const RecoveryTemplate::PatternChunk& next = pattern[index < pattern.size() ? index : index % learned_.period];
      const TrackTemplate& track = learned_.tracks[next.track];
      const std::uint64_t left = window_.available(position);
      if (!v210Words(track, position, std::min(left, next.bytes), next.samples)) {
        return stop(Stop::UnrecognisedData, position);
      }
      if (next.bytes <= left) {
        addPatternChunk(next.track, position, next.bytes, next.samples);
        position += next.bytes;
        continue;
      }
      // The end splits this chunk: its whole samples stay.
      const std::uint64_t sampleBytes =
          track.rule == RecoveryRule::Pcm ? track.unitBytes : (next.samples == 0 ? 0 : next.bytes / next.samples);
      const std::uint64_t samples = sampleBytes == 0 ? 0 : left / sampleBytes;
      if (samples != 0)
        addPatternChunk(next.track, position, samples * sampleBytes, static_cast<std::uint32_t>(samples));
      return stopWithTail(track.info.trackId, position + samples * sampleBytes);
    }
  }

  // v210 packs three 10-bit components into each little-endian 32-bit
  // word and leaves its top two bits clear: the first words of each sample
  // of a v210 chunk (of `bytes` at `at`, the data's) must do so.
  bool v210Words(const TrackTemplate& track, std::uint64_t at, std::uint64_t bytes, std::uint32_t samples) {
    constexpr std::uint64_t CHECKED_BYTES = 64;
    if (track.rule != RecoveryRule::Pattern || track.info.codingName != fourCharacterCode("v210") || samples == 0) {
      return true;
    }
    const std::uint64_t sampleBytes = track.constantSampleSize != 0 ? track.constantSampleSize : bytes / samples;
    for (std::uint64_t start = at; sampleBytes != 0 && start < at + bytes; start += sampleBytes) {
      const std::uint64_t count = std::min({CHECKED_BYTES, sampleBytes, at + bytes - start}) / 4 * 4;
      if (count == 0) break;
      const unsigned char* words = window_.at(start, static_cast<std::size_t>(count));
      for (std::uint64_t i = 3; i < count; i += 4) {
        if ((words[i] & 0xC0) != 0) return false;
      }
    }
    return true;
  }

  void addPatternChunk(std::size_t track, std::uint64_t offset, std::uint64_t bytes, std::uint32_t samples) {
    if (learned_.tracks[track].rule == RecoveryRule::Pcm) return addPcm(track, offset, bytes);
    RecoveredTrackData& data = result_.tracks[track];
    for (std::uint32_t s = 0; s < samples; ++s) data.sampleSizes.push_back(static_cast<std::uint32_t>(bytes / samples));
    addChunk(track, offset, bytes, samples);
  }

  const RecoveryTemplate& learned_;
  BlockWindow window_;
  std::uint64_t start_;
  std::uint64_t end_;
  std::uint64_t need_ = 0;
  std::optional<std::size_t> lastTrack_;
  std::vector<NalStreamState> streams_;  // by track; used by H.264 and HEVC tracks
  std::optional<AccessUnit> lastUnit_;   // of the last check, when it found an access unit
  PayloadWalkResult result_;
};

}  // namespace

PayloadWalkResult walkPayload(const RecoveryTemplate& learned, DataIO::RandomAccessDataSource& source,
                              std::uint64_t start, std::uint64_t end) {
  return Walker(learned, source, start, end).walk();
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
