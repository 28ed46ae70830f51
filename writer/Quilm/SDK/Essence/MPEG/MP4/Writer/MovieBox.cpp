// rebuildMovieBox: the template's 'moov' with every track's sample tables
// and durations made for the chunks given.

#include <algorithm>
#include <map>
#include <optional>

#include "Quilm/SDK/Essence/MPEG/MP4/FourCharacterCode.h"
#include "Quilm/SDK/Essence/MPEG/MP4/Writer/BoxTree.h"
#include "Quilm/SDK/Essence/MPEG/MP4/Writer/BoxWriters.h"
#include "Quilm/SDK/Essence/MPEG/MP4/Writer/MovieWriter.h"

namespace Quilm::SDK::Essence::MPEG::Writer {

namespace {

// The sample tables of the track's chunks, after the template's 'stsd'.
void rebuildTables(Box& stbl, const WrittenTrack& track, std::uint64_t samples) {
  std::optional<Box> description;
  std::uint32_t templateCommonSize = 0;
  for (const Box& child : stbl.children) {
    if (child.type == fourCharacterCode("stsd")) description = child;
    if (child.type == fourCharacterCode("stsz")) templateCommonSize = read32(child.body, 4);
  }
  if (!description) throw MovieWriteError("a track of the reference has no 'stsd'");
  stbl.children = {*description, Boxes::timeToSampleBox(track.durations, samples)};
  if (!track.syncSamples.empty()) stbl.children.push_back(Boxes::syncSampleBox(track.syncSamples));
  if (!track.compositionOffsets.empty()) stbl.children.push_back(Boxes::compositionOffsetBox(track.compositionOffsets));
  stbl.children.push_back(Boxes::sampleToChunkBox(track.chunks));
  stbl.children.push_back(Boxes::sampleSizeBox(track, samples, templateCommonSize));
  stbl.children.push_back(Boxes::chunkOffsetBox(track.chunks));
}

// The decode time at which sample `sample` ends: the durations of samples
// 0 .. sample summed.
std::uint64_t decodeEnd(const WrittenTrack& track, std::uint64_t sample) {
  std::uint64_t end = 0;
  std::uint64_t first = 0;
  for (const auto& [count, duration] : track.durations) {
    const std::uint64_t taken = std::min<std::uint64_t>(count, sample + 1 - first);
    end += taken * duration;
    first += taken;
    if (first > sample) break;
  }
  return end;
}

// The media's duration: every sample's summed.
std::uint64_t mediaDurationOf(const WrittenTrack& track, std::uint64_t samples) {
  return samples == 0 ? 0 : decodeEnd(track, samples - 1);
}

// Where the last sample to present ends, in the media's time scale: the
// decode end, or later when composition offsets move a sample past it.
std::uint64_t presentationEnd(const WrittenTrack& track, std::uint64_t samples) {
  std::uint64_t end = mediaDurationOf(track, samples);
  std::uint64_t sample = 0;
  for (const auto& run : track.compositionOffsets) {
    // The run's last sample presents latest of its samples.
    sample += run.first;
    const std::uint64_t runEnd = sample == 0 ? 0 : decodeEnd(track, sample - 1);  // the end of sample `sample - 1`
    const std::int64_t shown = static_cast<std::int64_t>(runEnd) + run.second;
    if (shown > 0) end = std::max(end, static_cast<std::uint64_t>(shown));
  }
  return end;
}

}  // namespace

std::vector<std::uint8_t> rebuildMovieBox(const std::vector<std::uint8_t>& templateMovie,
                                          const std::vector<WrittenTrack>& tracks) {
  std::vector<Box> top = parseBoxes(templateMovie, 0, templateMovie.size());
  if (top.size() != 1 || top[0].type != fourCharacterCode("moov"))
    throw MovieWriteError("the reference's 'moov' is not one box");
  Box& moov = top[0];
  Box* mvhd = moov.child(fourCharacterCode("mvhd"));
  if (mvhd == nullptr) throw MovieWriteError("the reference's 'moov' has no 'mvhd'");
  const std::uint32_t movieScale = Boxes::timeScaleOf(*mvhd);
  std::map<std::uint32_t, const WrittenTrack*> given;
  for (const WrittenTrack& track : tracks) given[track.trackId] = &track;
  std::uint64_t movieDuration = 0;
  for (Box& trak : moov.children) {
    if (trak.type != fourCharacterCode("trak")) continue;
    Box* tkhd = trak.child(fourCharacterCode("tkhd"));
    Box* mdia = trak.child(fourCharacterCode("mdia"));
    Box* mdhd = mdia != nullptr ? mdia->child(fourCharacterCode("mdhd")) : nullptr;
    Box* minf = mdia != nullptr ? mdia->child(fourCharacterCode("minf")) : nullptr;
    Box* stbl = minf != nullptr ? minf->child(fourCharacterCode("stbl")) : nullptr;
    if (tkhd == nullptr || mdhd == nullptr || stbl == nullptr) {
      throw MovieWriteError("a track of the reference lacks 'tkhd', 'mdhd' or 'stbl'");
    }
    const auto found = given.find(Boxes::trackIdOf(*tkhd));
    const WrittenTrack empty{Boxes::trackIdOf(*tkhd), {}, {}, 0, {}, {}, {}};
    const WrittenTrack& track = found != given.end() ? *found->second : empty;
    std::uint64_t samples = 0;
    for (const WrittenChunk& chunk : track.chunks) samples += chunk.samples;
    rebuildTables(*stbl, track, samples);
    const std::uint32_t mediaScale = Boxes::timeScaleOf(*mdhd);
    const std::uint64_t mediaDuration = mediaDurationOf(track, samples);
    Boxes::writeDuration(*mdhd, mediaDuration);
    std::uint64_t trackDuration = Boxes::rescaleUp(mediaDuration, mediaScale, movieScale);
    Box* edts = trak.child(fourCharacterCode("edts"));
    Box* elst = edts != nullptr ? edts->child(fourCharacterCode("elst")) : nullptr;
    if (elst != nullptr) {
      const std::optional<std::uint64_t> edited =
          Boxes::coverPresentation(*elst, presentationEnd(track, samples), mediaScale, movieScale);
      if (edited) trackDuration = *edited;
    }
    Boxes::writeDuration(*tkhd, trackDuration);
    movieDuration = std::max(movieDuration, trackDuration);
  }
  Boxes::writeDuration(*mvhd, movieDuration);
  return moov.bytes();
}

}  // namespace Quilm::SDK::Essence::MPEG::Writer
