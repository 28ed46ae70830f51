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

constexpr const char* INCOMPLETE_TRACK = "a track of the reference lacks 'tkhd', 'mdhd' or 'stbl'";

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

// The track's edit list as the caller states it, in place of the
// template's, just after 'tkhd'; none when it is empty. Returns the track's
// duration: the edits' sum, or the media's without edits.
std::uint64_t replaceEdits(Box& trak, const std::vector<WrittenEdit>& edits, std::uint64_t unedited) {
  auto& children = trak.children;
  children.erase(std::remove_if(children.begin(), children.end(),
                                [](const Box& box) { return box.type == fourCharacterCode("edts"); }),
                 children.end());
  if (edits.empty()) return unedited;
  const auto tkhd = std::find_if(children.begin(), children.end(),
                                 [](const Box& box) { return box.type == fourCharacterCode("tkhd"); });
  children.insert(tkhd == children.end() ? children.begin() : tkhd + 1, Boxes::editsBox(edits));
  std::uint64_t duration = 0;
  for (const WrittenEdit& edit : edits) duration += edit.duration;
  return duration;
}

// The track's new tables and durations; returns its duration in the
// movie's time scale.
std::uint64_t rebuildTrack(Box& trak, const WrittenTrack& track, std::uint32_t movieScale) {
  Box* mdia = trak.child(fourCharacterCode("mdia"));
  Box* mdhd = mdia != nullptr ? mdia->child(fourCharacterCode("mdhd")) : nullptr;
  Box* minf = mdia != nullptr ? mdia->child(fourCharacterCode("minf")) : nullptr;
  Box* stbl = minf != nullptr ? minf->child(fourCharacterCode("stbl")) : nullptr;
  if (mdhd == nullptr || stbl == nullptr) throw MovieWriteError(INCOMPLETE_TRACK);
  std::uint64_t samples = 0;
  for (const WrittenChunk& chunk : track.chunks) samples += chunk.samples;
  rebuildTables(*stbl, track, samples);
  const std::uint32_t mediaScale = Boxes::timeScaleOf(*mdhd);
  const std::uint64_t mediaDuration = mediaDurationOf(track, samples);
  Boxes::writeDuration(*mdhd, mediaDuration);
  std::uint64_t trackDuration = Boxes::rescaleUp(mediaDuration, mediaScale, movieScale);
  if (track.edits) {
    trackDuration = replaceEdits(trak, *track.edits, trackDuration);
  } else {
    Box* edts = trak.child(fourCharacterCode("edts"));
    Box* elst = edts != nullptr ? edts->child(fourCharacterCode("elst")) : nullptr;
    if (elst != nullptr) {
      const std::optional<std::uint64_t> edited =
          Boxes::coverPresentation(*elst, presentationEnd(track, samples), mediaScale, movieScale);
      if (edited) trackDuration = *edited;
    }
  }
  // Replacing the edits moves the track's boxes: its header is found anew.
  Boxes::writeDuration(*trak.child(fourCharacterCode("tkhd")), trackDuration);
  return trackDuration;
}

bool isCompleteTrack(Box& trak) {
  Box* mdia = trak.child(fourCharacterCode("mdia"));
  Box* minf = mdia != nullptr ? mdia->child(fourCharacterCode("minf")) : nullptr;
  return trak.child(fourCharacterCode("tkhd")) != nullptr && mdia != nullptr &&
         mdia->child(fourCharacterCode("mdhd")) != nullptr && minf != nullptr &&
         minf->child(fourCharacterCode("stbl")) != nullptr;
}

}  // namespace

std::vector<std::uint8_t> rebuildMovieBox(const std::vector<std::uint8_t>& templateMovie,
                                          const std::vector<WrittenTrack>& tracks) {
  return rebuildMovieBox(templateMovie, tracks, MovieOptions{});
}

std::vector<std::uint8_t> rebuildMovieBox(const std::vector<std::uint8_t>& templateMovie,
                                          const std::vector<WrittenTrack>& tracks, const MovieOptions& options) {
  std::vector<Box> top = parseBoxes(templateMovie, 0, templateMovie.size());
  if (top.size() != 1 || top[0].type != fourCharacterCode("moov"))
    throw MovieWriteError("the reference's 'moov' is not one box");
  Box& moov = top[0];
  Box* mvhd = moov.child(fourCharacterCode("mvhd"));
  if (mvhd == nullptr) throw MovieWriteError("the reference's 'moov' has no 'mvhd'");
  if (options.timeScale != 0) Boxes::writeTimeScale(*mvhd, options.timeScale);
  const std::uint32_t movieScale = Boxes::timeScaleOf(*mvhd);
  std::map<std::uint32_t, const WrittenTrack*> given;
  for (const WrittenTrack& track : tracks) given[track.trackId] = &track;
  std::uint64_t movieDuration = 0;
  std::vector<Box> kept;
  for (Box& trak : moov.children) {
    if (trak.type != fourCharacterCode("trak")) {
      kept.push_back(std::move(trak));
      continue;
    }
    if (!isCompleteTrack(trak)) throw MovieWriteError(INCOMPLETE_TRACK);
    const std::uint32_t trackId = Boxes::trackIdOf(*trak.child(fourCharacterCode("tkhd")));
    const auto found = given.find(trackId);
    if (found == given.end() && options.onlyTracksGiven) continue;
    WrittenTrack empty;
    empty.trackId = trackId;
    movieDuration =
        std::max(movieDuration, rebuildTrack(trak, found != given.end() ? *found->second : empty, movieScale));
    kept.push_back(std::move(trak));
  }
  moov.children = std::move(kept);
  Boxes::writeDuration(*moov.child(fourCharacterCode("mvhd")), movieDuration);
  return moov.bytes();
}

}  // namespace Quilm::SDK::Essence::MPEG::Writer
