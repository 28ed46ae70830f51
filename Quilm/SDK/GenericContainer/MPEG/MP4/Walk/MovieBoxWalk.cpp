#include "Quilm/SDK/GenericContainer/MPEG/MP4/Walk/MovieBoxWalk.h"

#include <algorithm>
#include <string>

#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Details/AudioLayout.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/Presentation.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Walk/FragmentWalk.h"
#include "Quilm/SDK/Platform/Platform.h"
#include "Quilm/SDK/Templates/Enforce.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

using namespace Essence::MPEG;

namespace {

using Cause = FailureCause;

std::vector<Timeline::Edit> editsOf(const std::vector<MP4EditListBox::Entry>& entries) {
  std::vector<Timeline::Edit> edits;
  for (const MP4EditListBox::Entry& entry : entries) {
    const std::uint32_t rate =
        std::uint32_t(std::uint16_t(entry.mediaRateInteger)) << 16 | std::uint16_t(entry.mediaRateFraction);
    edits.push_back({entry.segmentDuration, entry.mediaTime, static_cast<std::int32_t>(rate)});
  }
  return edits;
}
// The checks' stable source name, kept from before the module had folders: tools and tests print it.
const char* const kSource = "Quilm/SDK/GenericContainer/MPEG/MP4/MovieBoxWalk";

// The handler name as the package name: the bytes up to the first NUL,
// without the count byte that QuickTime's counted strings put in front.
std::wstring packageNameFrom(const std::string& handlerName) {
  std::string text(handlerName.c_str());
  if (!text.empty() && static_cast<unsigned char>(text[0]) == text.size() - 1) text.erase(0, 1);
  return Platform::stringToWstring(text.c_str());
}

}  // namespace

void MovieBoxWalker::walk() {
  MP4Box initialBox;
  initialBox.load(reader_);
  context_.noteTopLevel(initialBox);
  if (checkFileType_) {
    QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::NoFileType, initialBox.type == MP4BOX_FILE_TYPE, "initialBox.type == MP4BOX_FILE_TYPE", L"Expected 'ftyp' box at the beginning of the file.");
  }
  if (initialBox.type == MP4BOX_FILE_TYPE) readFileType(initialBox);
  // Without the file-type check, a movie may start right away with 'moov'.
  const bool startsWithMovie = !checkFileType_ && initialBox.type == MP4BOX_MOVIE;
  loadMovieBox(startsWithMovie ? initialBox.offset : initialBox.nextBox());
}

// The brands of a whole 'ftyp'; one too short for its fixed fields, or cut
// by the end of the file, says nothing, and is not refused: the walk never
// needed it. The reader stands after the box's header.
void MovieBoxWalker::readFileType(const MP4Box& ftypBox) {
  constexpr std::uint64_t FIXED_FIELDS = 8;
  constexpr std::uint64_t MAX_BRANDS = 64;
  const std::uint64_t position = reader_.absoluteOffset();
  const std::uint64_t end = ftypBox.nextBox();
  if (end > context_.fileSize || position > end || end - position < FIXED_FIELDS) return;
  FileType fileType;
  reader_.readBigEndian(fileType.majorBrand);
  reader_.readBigEndian(fileType.minorVersion);
  const std::uint64_t brands = std::min<std::uint64_t>((end - position - FIXED_FIELDS) / 4, MAX_BRANDS);
  for (std::uint64_t index = 0; index < brands; ++index) {
    std::uint32_t brand = 0;
    reader_.readBigEndian(brand);
    fileType.compatibleBrands.push_back(brand);
  }
  context_.facts.fileType_ = fileType;
}

// The top-level boxes from searchStart on, the media data included, are
// passed over until 'moov'; the answer is where it starts. A 'moof' passed
// over is one the reader does not map.
std::uint64_t MovieBoxWalker::findMovieBox(std::uint64_t searchStart) {
  context_.source.seek(searchStart);
  for (;;) {
    QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::NoMovieBox, !reader_.endOfStream(), L"Unable to retrieve mandatory 'moov' box");
    MP4Box mp4Box;
    mp4Box.load(reader_);
    context_.noteTopLevel(mp4Box);
    if (mp4Box.type == MP4BOX_MOVIE) return mp4Box.offset;
    if (mp4Box.type == MP4BOX_MOVIE_FRAGMENT && context_.facts.unmapped_ == UnmappedFragments::None) {
      context_.facts.unmapped_ = UnmappedFragments::BeforeMovie;
    }
    context_.seekToNextBox(mp4Box);
    QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::NoMovieBox, reader_.absoluteOffset() == mp4Box.nextBox(), "reader_.absoluteOffset () == mp4Box.nextBox ()", L"Unable to retrieve mandatory 'moov' box");
  }
}

void MovieBoxWalker::loadMovieBox(std::uint64_t searchStart) {
  const std::uint64_t movieBoxPosition = findMovieBox(searchStart);
  context_.source.seek(movieBoxPosition);
  QUILM_CHECK(kSource, Cause::Internal, reader_.absoluteOffset() == movieBoxPosition, "reader_.absoluteOffset () == movieBoxPosition");
  MP4MovieBox movieBox;
  movieBox.load(reader_);
  QUILM_CHECK(kSource, Cause::Internal, movieBox.type == MP4BOX_MOVIE, "movieBox.type == MP4BOX_MOVIE");

  // A movie cut short ends where the data ends.
  MovieWalk movie;
  context_.walkChildren(movieBox.nextBox(), WalkEnd::AtEndOfData, [&](const MP4Box& box) {
    switch (box.type) {
      case MP4BOX_MOVIE_HEADER:
        loadMovieHeader(box);
        return true;
      case MP4BOX_TRACK:
        loadTrackBox(box, movie);
        return true;
      case MP4BOX_MOVIE_EXTENDS:
        loadMovieExtends(box, movie);
        return true;
      default:
        return false;
    }
  });
  if (movieBox.nextBox() > context_.fileSize) {
    context_.facts.truncation_ = {MP4BOX_MOVIE, movieBox.nextBox() - context_.fileSize};
  }
  // 'mvhd' may follow the tracks: its time scale is given to them all here.
  if (sawMovieHeader_) {
    for (auto& entry : context_.facts.details_) {
      if (!entry.second.movieTimeScale) entry.second.movieTimeScale = context_.map.clock().movieTimeScale();
    }
  }
  if (reader_.absoluteOffset() == movieBox.nextBox()) walkFragmentsAfter(movieBox, movie);
}

// Only a movie that says fragments may follow has its fragments mapped; of
// any other, a fragment is only noted. Either way the top level is walked
// on after 'moov'.
void MovieBoxWalker::walkFragmentsAfter(const MP4Box& movieBox, MovieWalk& movie) {
  FragmentWalker fragments(context_, movie);
  if (movie.hasFragments) {
    fragments.walk(movieBox.nextBox());
  } else {
    fragments.findUnmapped(movieBox.nextBox());
  }
}

void MovieBoxWalker::loadMovieHeader(const MP4Box& box) {
  MP4MovieHeaderBox movieHeader;
  movieHeader.loadFromHeader(box, reader_);
  context_.facts.creationTime_ = movieHeader.creationTime;
  context_.facts.movieDuration_ = movieHeader.duration;
  context_.facts.movieTimeScale_ = movieHeader.timeScale;
  context_.map.clock().setMovieTimeScale(movieHeader.timeScale);
  sawMovieHeader_ = true;
}

void MovieBoxWalker::loadMovieExtends(const MP4Box& mvexBox, MovieWalk& movie) {
  movie.hasFragments = true;
  context_.walkChildren(mvexBox.nextBox(), WalkEnd::AtParentEnd, [&](const MP4Box& box) {
    if (box.type == MP4BOX_MOVIE_EXTENDS_HEADER) return loadMovieExtendsHeader(box);
    if (box.type != MP4BOX_TRACK_EXTENDS) return false;
    MP4TrackExtendsBox extends;
    extends.loadFromHeader(box, reader_);
    movie.extends.emplace(extends.trackId, TrackExtends{extends.defaultSampleDuration, extends.defaultSampleSize,
                                                        extends.defaultSampleFlags});
    return true;
  });
}

// The fragmented movie's duration. The walk never needed 'mehd': one that
// is cut or malformed is passed over, not refused.
bool MovieBoxWalker::loadMovieExtendsHeader(const MP4Box& box) {
  if (box.nextBox() > context_.fileSize) return false;
  MP4MovieExtendsHeaderBox header;
  try {
    header.loadFromHeader(box, reader_);
  } catch (const Exceptions::InvalidFormat& refusal) {
    if (refusal.cause() != static_cast<int>(Cause::MalformedBox)) throw;
    return false;
  }
  if (!context_.facts.fragmentDuration_) context_.facts.fragmentDuration_ = header.fragmentDuration;
  return true;
}

void MovieBoxWalker::loadTrackBox(const MP4Box& trakBox, MovieWalk& movie) {
  TrackWalk track;
  context_.walkChildren(trakBox.nextBox(), WalkEnd::AtParentEnd, [&](const MP4Box& box) {
    switch (box.type) {
      case MP4BOX_MEDIA:
        loadMediaBox(box, track);
        return true;
      case MP4BOX_TRACK_HEADER: {
        MP4TrackHeaderBox trackHeader;
        trackHeader.loadFromHeader(box, reader_);
        track.info.trackId = trackHeader.trackId;
        track.details.takeTrackHeader(trackHeader);
        return true;
      }
      case MP4BOX_EDIT:
        loadEditBox(box, track);
        return true;
      case fourCharacterCode("tref"):
        loadTrackReferences(box, track);
        return true;
      default:
        return false;
    }
  });
  if (track.details.edits) {
    track.tableIn(context_.map).setEdits(editsOf(*track.details.edits));
  }
  context_.facts.tracks_.emplace(track.info.trackId, track.info);
  fileTrackDetails(track.info, track.details, context_.facts.details_, context_.facts.firstSamples_);
  movie.tracks.emplace(track.info.trackId, track);
}

// Only the references are read, from the box's first bytes: a 'tref' the
// file does not hold whole, or bytes that are no boxes, give what is there
// and no failure; the walk goes on after the box.
void MovieBoxWalker::loadTrackReferences(const MP4Box& trefBox, TrackWalk& track) {
  constexpr std::uint64_t MOST_BYTES = 4096;
  const std::uint64_t start = reader_.absoluteOffset();
  const std::uint64_t end = std::min(trefBox.nextBox(), context_.fileSize);
  std::vector<std::uint8_t> bytes;
  if (end > start) bytes.resize(static_cast<std::size_t>(std::min(end - start, MOST_BYTES)) / 4 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 4) {
    std::uint32_t word = 0;
    reader_.readBigEndian(word);
    for (std::size_t k = 0; k < 4; ++k) bytes[at + k] = static_cast<std::uint8_t>(word >> (24 - 8 * k));
  }
  std::vector<TrackReference>& references = track.details.details.references;
  for (std::size_t at = 0; at < bytes.size();) {
    const auto header = MP4BoxHeader::decode(bytes.data() + at, bytes.size() - at);
    if (!header || header->size < header->headerSize || header->size > bytes.size() - at) break;
    TrackReference reference{header->type, {}};
    for (std::uint64_t k = header->headerSize; k + 4 <= header->size; k += 4) {
      const std::uint8_t* id = bytes.data() + at + k;
      reference.trackIds.push_back(std::uint32_t(id[0]) << 24 | std::uint32_t(id[1]) << 16 | std::uint32_t(id[2]) << 8 |
                                   id[3]);
    }
    references.push_back(std::move(reference));
    if (header->size == 0) break;
    at += static_cast<std::size_t>(header->size);
  }
  context_.seekToNextBox(trefBox);
}

void MovieBoxWalker::loadEditBox(const MP4Box& edtsBox, TrackWalk& track) {
  context_.walkChildren(edtsBox.nextBox(), WalkEnd::AtParentEnd, [&](const MP4Box& box) {
    if (box.type != MP4BOX_EDIT_LIST) return false;
    MP4EditListBox editList;
    editList.loadFromHeader(box, reader_);
    if (!track.details.edits) track.details.edits = std::move(editList.entries);
    return true;
  });
}

void MovieBoxWalker::loadMediaBox(const MP4Box& mdiaBox, TrackWalk& track) {
  context_.walkChildren(mdiaBox.nextBox(), WalkEnd::AtParentEnd, [&](const MP4Box& box) {
    switch (box.type) {
      case MP4BOX_HANDLER_REF: {
        MP4HandlerReferenceBox handler;
        handler.loadFromHeader(box, reader_);
        track.info.handlerType = handler.handlerType;
        context_.facts.packageName_ = packageNameFrom(handler.name);
        return true;
      }
      case MP4BOX_MEDIA_HEADER: {
        MP4MediaHeaderBox mediaHeader;
        mediaHeader.loadFromHeader(box, reader_);
        takeMediaTimeScale(mediaHeader.timeScale, track);
        track.details.takeMediaHeader(mediaHeader);
        return true;
      }
      case MP4BOX_MEDIA_INFORMATION:
        loadMediaInformationBox(box, track);
        return true;
      default:
        return false;
    }
  });
}

void MovieBoxWalker::loadMediaInformationBox(const MP4Box& minfBox, TrackWalk& track) {
  context_.walkChildren(minfBox.nextBox(), WalkEnd::AtParentEnd, [&](const MP4Box& box) {
    if (box.type != MP4BOX_SAMPLE_TABLE) return false;
    loadSampleTableBox(box, track);
    return true;
  });
}

void MovieBoxWalker::loadSampleTableBox(const MP4Box& stblBox, TrackWalk& track) {
  MP4SampleToChunckBox sampleToChunck;
  MP4SampleSizeBox sampleSize;
  MP4TimeToSampleBox timeToSample;
  MP4ChunckOffsetBox chunckOffsets;
  MP4SyncSampleBox syncSamples;
  MP4CompositionOffsetBox compositionOffsets;
  std::optional<std::int16_t> rollDistance;
  ListedEntries listedSizes;
  ListedEntries listedOffsets;
  context_.walkChildren(stblBox.nextBox(), WalkEnd::AtParentEnd, [&](const MP4Box& box) {
    switch (box.type) {
      case MP4BOX_SYNC_SAMPLE:
        return loadSyncSamples(box, syncSamples);
      case MP4BOX_COMPOSITION_OFFSET:
        return loadOptional(box, compositionOffsets);
      case MP4BOX_SAMPLE_GROUP_DESCRIPTION: {
        MP4SampleGroupDescriptionBox groups;
        if (!loadOptional(box, groups)) return false;
        if (groups.rollDistance && !rollDistance) rollDistance = groups.rollDistance;
        return true;
      }
      case MP4BOX_SAMPLE_DESCRIPTION:
        loadSampleDescription(box, track);
        return true;
      case MP4BOX_TIME_TO_SAMPLE:
        timeToSample.loadFromHeader(box, reader_);
        return true;
      case MP4BOX_SAMPLE_SIZE:
        loadSampleSizes(box, sampleSize, listedSizes);
        return true;
      case MP4BOX_SAMPLE_TO_CHUNCK:
        sampleToChunck.loadFromHeader(box, reader_);
        return true;
      case MP4BOX_SAMPLE_OFFSET:
      case MP4BOX_SAMPLE_OFFSET_64:
        loadChunkOffsets(box, chunckOffsets, listedOffsets);
        return true;
      case MP4BOX_COMPACT_SAMPLE_SIZE:
        QUILM_FAIL(Exceptions::NotImplemented, kSource, Cause::CompactSampleSizes, L"Compact sample size box is not supported.");
      default:
        return false;
    }
  });

  createMediaDataBoxEntriesMap(track, sampleToChunck, sampleSize, chunckOffsets, listedSizes, listedOffsets);
  track.details.takeFirstSample(listedOffsets.first, sampleSize.sampleSize, listedSizes.first);
  if (timeToSample.loaded) takeDurations(timeToSample, sampleSize.sampleCount, track);
  takeSyncSamples(syncSamples, sampleSize.sampleCount, track);
  takeCompositionOffsets(compositionOffsets, sampleSize.sampleCount, track);
  takePreroll(rollDistance, track);
  if (track.info.handlerType == MP4HANDLER_REFERENCE_VIDEO) {
    QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::MissingBox, timeToSample.loaded, L"Unable to read file since mandatory box 'stts' was not found.");
    const std::size_t entryCount = std::min<std::size_t>(timeToSample.entryCount, timeToSample.entries.size());
    if (context_.map.clock().takeVideoDurations(timeToSample.entries, entryCount, track.mediaTimeScale)) {
      track.timesEditRate = true;
    }
  }
}

void MovieBoxWalker::loadSampleDescription(const MP4Box& stsdBox, TrackWalk& track) {
  MP4SampleDescriptionBox description(track.info.handlerType);
  description.loadFromHeader(stsdBox, reader_);
  if (description.entries.empty()) return;  // no entry to take the coding from

  const MP4SampleEntry& initialEntry = description.entries.front();
  const std::size_t entryCount = std::min<std::size_t>(description.entryCount, description.entries.size());
  for (std::size_t index = 1; index < entryCount; ++index) {
    const MP4SampleEntry& currentEntry = description.entries[index];
    QUILM_ENFORCE(Exceptions::NotImplemented, kSource, Cause::MixedCodings, initialEntry.codingName == currentEntry.codingName, "initialEntry.codingName == currentEntry.codingName", L"Different codingName received in SampleDescriptionBox SampleEntry list.");
  }

  track.info.codingName = initialEntry.codingName;
  if (track.info.handlerType == MP4HANDLER_REFERENCE_AUDIO) {
    takeAudioParameters(initialEntry, track.info);
    track.bytesPerFrame = bytesPerFrameOf(initialEntry.audio);
  }
  track.details.takeSampleEntry(initialEntry, track.info.handlerType, track.info.bitsPerSample);
}

// A track's media time scale, wherever its 'mdhd' stands among its boxes:
// when the track's sample duration is already the edit rate's, the rate
// counts in this time scale.
void MovieBoxWalker::takeMediaTimeScale(std::uint32_t timeScale, TrackWalk& track) {
  track.mediaTimeScale = timeScale;
  if (track.timeline) context_.map.track(*track.timeline).setTimeScale(timeScale);
  if (track.timesEditRate) context_.map.clock().takeMediaTimeScale(timeScale);
}

// The durations of the samples the tables hold, in decode order, for the
// track's timeline. Durations past them time no sample: a writer that
// delays 'moov' may leave them there, and the fragments time their own.
void MovieBoxWalker::takeDurations(const MP4TimeToSampleBox& timeToSample, std::uint64_t samples, TrackWalk& track) {
  TrackTableBuilder table = track.tableIn(context_.map);
  table.markTimed();
  const std::size_t entryCount = std::min<std::size_t>(timeToSample.entryCount, timeToSample.entries.size());
  for (std::size_t index = 0; index < entryCount && samples != 0; ++index) {
    const std::uint64_t times = std::min<std::uint64_t>(timeToSample.entries[index].first, samples);
    table.addDurations(timeToSample.entries[index].second, times);
    samples -= times;
  }
}

// Boxes that only selection needs: one that is malformed is passed over
// as though it were absent.
template <typename Box>
bool MovieBoxWalker::loadOptional(const MP4Box& box, Box& loaded) {
  try {
    loaded.loadFromHeader(box, reader_);
  } catch (const Exceptions::InvalidFormat& refusal) {
    if (refusal.cause() != static_cast<int>(Cause::MalformedBox)) throw;
    loaded = Box();
    return false;
  }
  return true;
}

// The composition offsets of the samples the tables hold; entries past
// them offset none.
void MovieBoxWalker::takeCompositionOffsets(const MP4CompositionOffsetBox& offsets, std::uint64_t samples,
                                            TrackWalk& track) {
  if (!offsets.loaded || !track.timeline) return;
  TrackTableBuilder table = context_.map.track(*track.timeline);
  const std::size_t entryCount = std::min<std::size_t>(offsets.entryCount, offsets.entries.size());
  for (std::size_t index = 0; index < entryCount && samples != 0; ++index) {
    const std::uint64_t times = std::min<std::uint64_t>(offsets.entries[index].first, samples);
    table.addCompositionOffsets(offsets.entries[index].second, times);
    samples -= times;
  }
}

// Compressed audio needs samples decoded before the first it plays: as
// many as a 'roll' grouping says, else one for AAC, AC-3 and E-AC-3 (whose
// transforms overlap the frame before). MPEG audio's depend on its frames:
// selection reads them.
void MovieBoxWalker::takePreroll(std::optional<std::int16_t> rollDistance, TrackWalk& track) {
  if (!track.timeline || track.info.handlerType != MP4HANDLER_REFERENCE_AUDIO) return;
  TrackTableBuilder table = context_.map.track(*track.timeline);
  if (rollDistance) {
    table.setPreroll(*rollDistance < 0 ? static_cast<std::uint32_t>(-std::int32_t(*rollDistance)) : 0);
  } else {
    // MPEG audio in 'mp4a' needs what its frames say, found when selecting.
    const std::uint32_t coding = track.info.codingName;
    const bool aac = coding == fourCharacterCode("mp4a") && !isMpegAudio(coding, track.details.details);
    if (aac || coding == fourCharacterCode("ac-3") || coding == fourCharacterCode("ec-3")) table.setPreroll(1);
  }
}

// The reader never needed 'stss' to deliver: one that is malformed is
// passed over, and the track's sync samples are left unknown.
bool MovieBoxWalker::loadSyncSamples(const MP4Box& box, MP4SyncSampleBox& syncSamples) {
  try {
    syncSamples.loadFromHeader(box, reader_);
  } catch (const Exceptions::InvalidFormat& refusal) {
    if (refusal.cause() != static_cast<int>(Cause::MalformedBox)) throw;
    syncSamples = MP4SyncSampleBox();
    syncSamples.unreadable = true;
    return false;
  }
  return true;
}

// Which of the samples the tables hold are sync samples: those 'stss'
// lists, else every one. Numbers out of order or past the samples are
// passed over.
void MovieBoxWalker::takeSyncSamples(const MP4SyncSampleBox& syncSamples, std::uint64_t samples, TrackWalk& track) {
  if (!track.timeline) return;  // the tables hold no samples
  TrackTableBuilder table = context_.map.track(*track.timeline);
  if (syncSamples.unreadable) {
    table.markSyncUnknown();
    return;
  }
  if (!syncSamples.loaded) {
    table.addSyncStates(true, samples);
    return;
  }
  const std::size_t entryCount = std::min<std::size_t>(syncSamples.entryCount, syncSamples.sampleNumbers.size());
  std::uint64_t next = 1;  // the number of the first sample not yet placed
  for (std::size_t index = 0; index < entryCount; ++index) {
    const std::uint64_t number = syncSamples.sampleNumbers[index];
    if (number < next || number > samples) continue;
    table.addSyncStates(false, number - next);
    table.addSyncStates(true, 1);
    next = number + 1;
  }
  table.addSyncStates(false, samples + 1 - next);
}

// Whether the file holds the whole box, and the box its fields (from
// where the reader stands, after the box's header).
bool MovieBoxWalker::holdsWhole(const MP4Box& box, std::uint64_t fields) const {
  const std::uint64_t position = reader_.absoluteOffset();
  return box.nextBox() <= context_.fileSize && position <= box.nextBox() && box.nextBox() - position >= fields;
}

void MovieBoxWalker::readFullBoxFields(const MP4Box& box, MP4FullBox& table) {
  table.takeHeader(box);
  std::uint32_t versionAndFlags = 0;
  reader_.readBigEndian(versionAndFlags);
  table.takeVersionAndFlags(versionAndFlags);
}

// Version and flags, the common size and the count, then the sizes when
// there is no common size, 4 bytes each. A box the file does not hold
// whole, or whose entries do not fill it, is loaded by its box model, so
// that it is refused with the box model's own exception (or, in a file
// grown since initialize began, read: its entries are read again from the
// file when folded).
void MovieBoxWalker::loadSampleSizes(const MP4Box& box, MP4SampleSizeBox& sampleSize, ListedEntries& sizes) {
  constexpr std::uint64_t FIELDS = 12;
  const std::uint64_t position = reader_.absoluteOffset();
  if (holdsWhole(box, FIELDS)) {
    readFullBoxFields(box, sampleSize);
    std::uint32_t common = 0;
    std::uint32_t count = 0;
    reader_.readBigEndian(common);
    reader_.readBigEndian(count);
    const std::uint64_t listed = common == 0 ? count : 0;
    if (box.nextBox() - position - FIELDS == listed * 4) {
      sampleSize.sampleSize = common;
      sampleSize.sampleCount = count;
      sampleSize.loaded = true;
      std::uint32_t first = 0;
      if (listed != 0) reader_.readBigEndian(first);
      sizes.add({position + FIELDS, listed, 4}, first);
      context_.source.seek(box.nextBox());
      return;
    }
    context_.source.seek(position);
  }
  const std::size_t before = sampleSize.entriesSize.size();
  sampleSize.loadFromHeader(box, reader_);
  if (sampleSize.entriesSize.size() == before) return;
  sizes.add({position + FIELDS, sampleSize.entriesSize.size() - before, 4}, sampleSize.entriesSize[before]);
  sampleSize.entriesSize = Templates::GrowableArray<std::uint32_t>();
}

// Version and flags and the count, then the offsets, 4 bytes each in
// 'stco', 8 in 'co64'; boxes otherwise as 'stsz'.
void MovieBoxWalker::loadChunkOffsets(const MP4Box& box, MP4ChunckOffsetBox& chunckOffsets, ListedEntries& offsets) {
  constexpr std::uint64_t FIELDS = 8;
  const std::uint32_t width = box.type == MP4BOX_SAMPLE_OFFSET_64 ? 8 : 4;
  const std::uint64_t position = reader_.absoluteOffset();
  if (holdsWhole(box, FIELDS)) {
    readFullBoxFields(box, chunckOffsets);
    std::uint32_t count = 0;
    reader_.readBigEndian(count);
    if (box.nextBox() - position - FIELDS == std::uint64_t(count) * width) {
      chunckOffsets.entryCount = count;
      chunckOffsets.loaded = true;
      std::uint64_t first = 0;
      if (count != 0 && width == 8) reader_.readBigEndian(first);
      if (count != 0 && width == 4) {
        std::uint32_t narrow = 0;
        reader_.readBigEndian(narrow);
        first = narrow;
      }
      offsets.add({position + FIELDS, count, width}, first);
      context_.source.seek(box.nextBox());
      return;
    }
    context_.source.seek(position);
  }
  const std::size_t before = chunckOffsets.chunckOffset.size();
  chunckOffsets.loadFromHeader(box, reader_);
  if (chunckOffsets.chunckOffset.size() == before) return;
  offsets.add({position + FIELDS, chunckOffsets.chunckOffset.size() - before, width},
              chunckOffsets.chunckOffset[before]);
  chunckOffsets.chunckOffset = Templates::GrowableArray<std::uint64_t>();
}

void MovieBoxWalker::createMediaDataBoxEntriesMap(TrackWalk& track, const MP4SampleToChunckBox& sampleToChunck,
                                                  const MP4SampleSizeBox& sampleSize,
                                                  const MP4ChunckOffsetBox& chunckOffsets, const ListedEntries& sizes,
                                                  const ListedEntries& offsets) {
  QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::MissingBox, sampleToChunck.loaded, L"Unable to read file since mandatory box 'stsc' was not found.");
  QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::MissingBox, sampleSize.loaded, L"Unable to read file since mandatory box 'stsz' was not found.");
  QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::MissingBox, chunckOffsets.loaded, L"Unable to read file since mandatory box 'stco' or 'co64' were not found.");
  // The listed sizes end the box, which ends right after them.
  const std::uint64_t sizesOffset =
      sampleSize.sampleSize == 0 ? sampleSize.nextBox() - std::uint64_t(sampleSize.sampleCount) * 4 : 0;
  FileEntries<std::uint32_t> sizeEntries(context_.source, reader_, sizes.stretches);
  FileEntries<std::uint64_t> offsetEntries(context_.source, reader_, offsets.stretches);
  // The map keeps a run's first chunk and sample count; the sample
  // description index does not place a chunk.
  std::vector<ChunkRun> runs;
  runs.reserve(sampleToChunck.samplesToChunck.size());
  for (const auto& entry : sampleToChunck.samplesToChunck) runs.push_back({entry.firstChunck, entry.samplesPerChunck});
  const TableChunks tables{runs,
                           sampleSize.sampleSize,
                           sizeEntries,
                           offsetEntries,
                           byteFactor(track.info, track.bytesPerFrame, sampleSize.sampleSize),
                           sizesOffset};
  // A table with no chunks opens no timeline.
  if (runs.empty() && offsetEntries.size() == 0) return;
  TrackTableBuilder table = track.tableIn(context_.map);
  // The fold reads the entries where they lie; the walk goes on from here.
  const std::uint64_t resume = reader_.absoluteOffset();
  table.addTableChunks(tables);
  context_.source.seek(resume);
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
