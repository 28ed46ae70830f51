/*
 * The code maps an MP4 or QuickTime file into tracks, chunks and timing facts, then hands the
 * chunks out and answers queries from that map. MP4Reader is a thin shell over Impl, which holds
 * the source reference, the map, the facts, the delivery state and the frame selection. The map is
 * filled by initialize or initializeFromReference, and both go through mapAnew, which ends
 * delivery and selection, runs a producer and seals the result. Calls that read the file first
 * seek the one shared source, so its position belongs to no single call. Failures are given a
 * cause on the way out by withCause, and a host gets it back through failureCauseOf.
 */
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Delivery/SampleLocator.h"

#include <algorithm>
#include <optional>

#include "Quilm/SDK/DataIO/SliceReader.h"
#include "Quilm/SDK/DataIO/SliceSource.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Delivery/ChunkDelivery.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Delivery/FrameSelector.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Delivery/SampleCursor.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Delivery/SelectedBytes.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Details/MpegAudioHeader.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Details/TrackDetails.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/MovieFacts.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/MovieMap.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/TrackFactsAtSeal.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/ForeignFrames.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/PayloadWalk.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/RecoveredMap.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/RecoveryTemplate.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/StoppedRecording.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/TrackPace.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/CreationDate.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Walk/BoxTreeWalk.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Walk/BoxWalk.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Walk/MovieBoxWalk.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Walk/SliceDataSourceAdapter.h"
#include "Quilm/SDK/Platform/Platform.h"
#include "Quilm/SDK/Templates/Enforce.h"
#include "Quilm/SDK/Templates/SharedPtr.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4 {

namespace {

using Cause = FailureCause;
const char* const kSource = "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader";
using AdapterOwner = Templates::SharedPtr<DataIO::SliceSource, Templates::LockedCounter>;

// Gives a failure of the host-header code the reader carries (a short
// read, a failed internal check) the cause it means here; the reader's own
// checks give theirs where they throw.
template <typename Operation>
auto withCause(Operation operation) -> decltype(operation()) {
  try {
    // Returning the call directly lets the same wrapper serve operations that return nothing,
    // since a void expression may be returned from a void function.
    return operation();
  } catch (Exceptions::BaseException& e) {
    // A cause of 0 means none has been set yet, so a cause given nearer to the failure wins, even
    // when calls to withCause are nested. Exceptions outside BaseException are not caught here and
    // pass through untouched.
    if (e.cause() == 0 && dynamic_cast<const Exceptions::NotEnoughData*>(&e) != nullptr) {
      e.setCause(static_cast<int>(Cause::Truncated));
    } else if (e.cause() == 0 && dynamic_cast<const Exceptions::Assertion*>(&e) != nullptr) {
      e.setCause(static_cast<int>(Cause::Internal));
    }
    // The exception was caught by reference and is rethrown without an operand, so the host
    // receives the same object with its derived type and the cause just set. Writing throw e would
    // copy it as a plain BaseException.
    throw;
  }
}

}  // namespace

// The reader's state: its input, the movie map and facts that initialize
// fills, and delivery over the map. Hidden: the module exports the reader
// class, not its implementation.
struct __attribute__((visibility("hidden"))) MP4Reader::Impl {
  // A chunk as delivery reads it; the name is fixed by the interface and must not be "corrected".
  using EditBlockSample = detail::EditBlockSample;
  // Where a frame lies; the name is fixed by the interface and must not be "corrected".
  using FrameToChunckInfo = detail::FrameToChunckInfo;

  // Delegation gives the new adapter a name, so that the other constructor can first copy it into
  // reader_ and then let its own handle go.
  Impl(DataIO::RandomAccessDataSource& source, bool checkFileType)
      : Impl(source, checkFileType, AdapterOwner(new detail::SliceDataSourceAdapter(source))) {}

  Impl(DataIO::RandomAccessDataSource& source, bool checkFileType, AdapterOwner adapter)
      : source_(source), reader_(adapter), checkFileType_(checkFileType) {
    // The reader keeps its own copy; this one goes, leaving the reader the
    // adapter's only owner.
    adapter.release();
  }

  TrackMap initialize();
  TrackMap initializeFromReference(DataIO::RandomAccessDataSource& reference);
  std::vector<detail::ReferenceChunk> chunkList() const;
  template <typename Produce>
  void mapAnew(Produce produce);
  std::optional<Timecode> startTimecode(std::uint32_t trackId);
  std::optional<MpegAudioHeader> firstMpegAudioHeader(std::uint32_t trackId);
  // A selector is built for each call over the current state, while mpegAudio_ belongs to Impl and
  // so outlives the selectors it is passed to.
  detail::FrameSelector selector() { return detail::FrameSelector(map_, delivery_, facts_, mpegAudio_); }

  // Allocation goes through malloc_alloc, whose deallocate needs the size, hence the sized forms
  // of delete below.
  static void* operator new(std::size_t size) { return Platform::malloc_alloc::allocate(size); }
  static void* operator new[](std::size_t size) { return Platform::malloc_alloc::allocate(size); }
  static void operator delete(void* pointer, std::size_t size) noexcept {
    Platform::malloc_alloc::deallocate(pointer, size);
  }
  static void operator delete[](void* pointer, std::size_t size) noexcept {
    Platform::malloc_alloc::deallocate(pointer, size);
  }
  // Declaring any operator new in a class hides the global ones, so the placement forms must be
  // declared again for construction in given storage to compile. The matching deletes run only
  // when a constructor throws during placement new, and there is nothing to free then.
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  static void* operator new[](std::size_t, void* place) noexcept { return place; }
  static void operator delete(void*, void*) noexcept {}
  static void operator delete[](void*, void*) noexcept {}

  DataIO::RandomAccessDataSource& source_;
  DataIO::SliceReader reader_;
  bool checkFileType_;
  detail::MovieMap map_;
  detail::MovieFacts facts_;
  // Members are initialized in the order of declaration, and this initializer uses source_ and
  // map_. They must stay above it; the same holds for map_, source_ and reader_ and the
  // initializer of mpegAudio_.
  detail::ChunkDelivery delivery_{source_, map_.chunks()};
  // Written only by initializeFromReference. A plain initialize leaves an earlier report as it
  // was.
  std::optional<RecoveryReport> recovery_;
  // What selectedBytes answers from. It has to follow the selection delivery works under:
  // selectFrames fills it, and setBounds and mapAnew clear it.
  detail::SelectedBytes selected_;
  detail::MpegAudioPreroll mpegAudio_{map_, source_, reader_};
};

// Maps the file anew through `produce`, which fills the map and the facts.
// A failure leaves what was mapped so far, and delivery goes on where it stood.
template <typename Produce>
void MP4Reader::Impl::mapAnew(Produce produce) {
  // The size is taken at position 0, so that it counts the source from its start and not from
  // wherever the last read left it.
  source_.seek(0);
  const std::uint64_t fileSize = source_.bytesAvailable();
  facts_.beginMapping();
  // The old selection and delivery are ended before the map is begun again, because delivery_ was
  // built over the chunks of this same map.
  delivery_.endSelection();
  delivery_.settle();
  selected_.clear();
  map_.beginMapping(fileSize);
  try {
    produce(fileSize);
  } catch (...) {
    // The map is sealed as failed before delivery is told, and then the failure goes on to the
    // caller. The steps after the try block are skipped, so no track facts are derived from a
    // partial map.
    map_.seal(false);
    delivery_.afterSeal(false);
    throw;
  }
  // Producers fill the map first and the per-track facts are derived from it here, so a normal
  // walk and a recovery share this step. It runs before the map is sealed.
  detail::deriveTrackFacts(map_.mappedTracks(), map_.clock().movieTimeScale(), facts_.details_);
  const auto& mapped = map_.mappedTracks();
  // One fragmented track is enough to set this. durationSeconds uses it to decide whether a track
  // may outlast the movie header.
  facts_.fragmentSamples_ =
      std::any_of(mapped.begin(), mapped.end(), [](const detail::Timeline& track) { return track.fragmented; });
  map_.seal(true);
  delivery_.afterSeal(true);
}

MP4Reader::TrackMap MP4Reader::Impl::initialize() {
  // Cleared here and not in mapAnew, because initializeFromReference fills this list by its own
  // scan before it calls mapAnew, and that list has to survive.
  facts_.topLevel_.clear();
  mapAnew([&](std::uint64_t fileSize) {
    // The context ties the walker to this reader's map and facts, so the walk returns nothing and
    // leaves its results there.
    detail::WalkContext context{source_, reader_, map_, facts_, fileSize};
    detail::MovieBoxWalker(context, checkFileType_).walk();
  });
  return facts_.tracks_;
}

// Copies the chunks out of the index in its own order. Recovery uses it on the reference, where
// the template and the pace check need the chunks as a list.
std::vector<detail::ReferenceChunk> MP4Reader::Impl::chunkList() const {
  std::vector<detail::ReferenceChunk> list;
  const detail::ChunkIndex& chunks = map_.chunks();
  for (auto c = chunks.begin(); !c.atEnd(); ++c) {
    list.push_back({c.trackId(), c.offset(), c.size(), c.sampleCount(), c.bytesPerSample()});
  }
  return list;
}

// The reference is read first, whatever this file holds, so that an
// unreadable one fails as initialize fails on it. A file with a 'moov' is
// read as it is; one without is walked under the reference's template, and
// mapped only when the walk found samples.
MP4Reader::TrackMap MP4Reader::Impl::initializeFromReference(DataIO::RandomAccessDataSource& referenceSource) {
  // The reference gets a complete Impl of its own, under the same file type check. It must live to
  // the end of this function, since its facts are used again while the recovered map is filled.
  Impl reference(referenceSource, checkFileType_);
  reference.initialize();
  // This replaces the list that topLevelBoxes gives, even when a later step refuses the file.
  const detail::TopLevelShape shape = detail::scanTopLevel(source_, &facts_.topLevel_);
  const std::optional<RecoveryPayload> payload = detail::stoppedRecordingOf(shape);
  if (!payload) {
    TrackMap tracks = initialize();
    // A default report stands for a file that needed no recovery. It is stored only after
    // initialize has returned, so it never describes a mapping that threw in this call.
    recovery_ = RecoveryReport();
    return tracks;
  }
  // The reference is scanned again for where its media data lies. Offset 0 stands in when the scan
  // finds none.
  const std::optional<RecoveryPayload> referencePayload = detail::scanTopLevel(referenceSource).media;
  const detail::ReferenceMovie movie{reference.facts_.tracks_,
                                     reference.facts_.details_,
                                     reference.map_.timelines(),
                                     reference.chunkList(),
                                     referenceSource,
                                     referencePayload ? referencePayload->offset : 0,
                                     reference.facts_.topLevel_.first(Codes::MOVIE)};
  // From here to mapAnew nothing touches this reader's map. The template is learned, the payload
  // is walked once, and the checks judge that result, so a file refused by one of them leaves the
  // earlier map and delivery as they stood.
  const detail::RecoveryTemplate learned = detail::learnTemplate(movie);
  const detail::PayloadWalkResult walk = detail::walkPayload(learned, source_, payload->offset, payload->end);
  detail::refuseUnrecovered(learned, walk);
  detail::TrackPace(learned, movie.chunks).refuseLostPace(walk);
  detail::refuseForeignFrames(learned, walk, source_);
  detail::refuseForeignBytes(walk);

  // The file size is not needed here, because the walk has already placed the samples. The
  // producer only writes them into the map.
  mapAnew([&](std::uint64_t) {
    // Set inside the producer because mapAnew begins the facts anew before calling it. The value
    // comes from the scan, as no box walk runs on this path.
    facts_.fileType_ = shape.fileType;
    detail::mapRecovered(learned, walk, reference.facts_, map_, facts_);
  });
  // The report is made last, so it is stored only once the recovered map has been sealed.
  recovery_ = detail::reportOf(learned, walk, *payload);
  return facts_.tracks_;
}

// The one read of media bytes: a timecode sample holds its frame number in
// its first 4 bytes, big-endian.
std::optional<MP4Reader::Timecode> MP4Reader::Impl::startTimecode(std::uint32_t trackId) {
  const auto details = facts_.details_.find(trackId);
  const auto sample = facts_.firstSamples_.find(trackId);
  // The track must have both a timecode description and a first sample. An unknown track ID fails
  // the same lookups and is answered as unset, not with an exception.
  if (details == facts_.details_.end() || !details->second.timecode || sample == facts_.firstSamples_.end()) {
    return std::nullopt;
  }
  const TimecodeDescription& description = *details->second.timecode;
  // In counter mode the sample holds a plain count and not a time of day, so there is no timecode
  // to give.
  if (description.counter) return std::nullopt;
  // A first sample is a pair of file offset and size in bytes: the size is checked here and the
  // offset is the seek target below. A short timecode sample throws, while firstMpegAudioHeader
  // answers a short sample as unset.
  QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::MalformedBox, sample->second.second >= 4, L"Timecode sample is shorter than 4 bytes.");
  source_.seek(sample->second.first);
  std::uint32_t value = 0;
  // The slice reader reads through an adapter over source_, so the seek above decides where these
  // bytes come from. Bytes 00 01 51 80 give frame number 86400, which is one hour at 24 frames a
  // second.
  reader_.readBigEndian(value);
  return detail::timecodeOf(value, description);
}

std::optional<MP4Reader::MpegAudioHeader> MP4Reader::Impl::firstMpegAudioHeader(std::uint32_t trackId) {
  const auto track = facts_.tracks_.find(trackId);
  const auto details = facts_.details_.find(trackId);
  const auto sample = facts_.firstSamples_.find(trackId);
  // The order matters: each iterator is compared with end before it is dereferenced by a later
  // test. A size of exactly 4 bytes passes, as that is all the header read needs.
  if (track == facts_.tracks_.end() || details == facts_.details_.end() ||
      !detail::isMpegAudio(track->second.codingName, details->second) || sample == facts_.firstSamples_.end() ||
      sample->second.second < 4) {
    return std::nullopt;
  }
  source_.seek(sample->second.first);
  std::uint32_t word = 0;
  reader_.readBigEndian(word);
  return detail::mpegAudioHeaderOf(word);
}

// Building Impl runs inside withCause, so a failure in the constructor carries a cause just as one
// in a later call does.
MP4Reader::MP4Reader(DataIO::RandomAccessDataSource& source, bool checkFileType)
    : impl_(withCause([&] { return new Impl(source, checkFileType); })) {}

MP4Reader::~MP4Reader() { delete impl_; }

MP4Reader::TrackMap MP4Reader::initialize() {
  return withCause([&] { return impl_->initialize(); });
}

MP4Reader::TrackMap MP4Reader::initializeFromReference(DataIO::RandomAccessDataSource& reference) {
  return withCause([&] { return impl_->initializeFromReference(reference); });
}

std::optional<MP4Reader::RecoveryReport> MP4Reader::recovery() const { return impl_->recovery_; }

std::optional<MP4Reader::RecoveryPayload> MP4Reader::stoppedRecording() {
  // The scan fills the reader's top-level list as a side effect, so topLevelBoxes answers from
  // this scan afterwards. The map and delivery are left alone.
  return withCause(
      [&] { return detail::stoppedRecordingOf(detail::scanTopLevel(impl_->source_, &impl_->facts_.topLevel_)); });
}

std::uint64_t MP4Reader::setBounds(std::uint64_t firstFrame, std::int64_t count) {
  // Cleared before the bounds are chosen, so selectedBytes stops answering for the old selection
  // even if choosing the new range throws.
  impl_->selected_.clear();
  return withCause([&] { return impl_->selector().setBounds(firstFrame, count); });
}

MP4Reader::FrameSelection MP4Reader::selectFrames(std::uint64_t firstFrame, std::int64_t count) {
  FrameSelection selection = impl_->selector().selectFrames(firstFrame, count);
  // The selection is recorded next to the one delivery follows, so that selectedBytes can later
  // tell how much of each delivered chunk belongs to it.
  impl_->selected_.select(selection, impl_->facts_.details_);
  return selection;
}

// Delivery reads no field through the slice reader: its own checks give
// their cause, and what the host's seek or value throws is the host's.
void MP4Reader::nextEditBlock(EditBlock& editBlock) { impl_->delivery_.nextEditBlock(editBlock); }

bool MP4Reader::nextChunk(Chunk& chunk) { return impl_->delivery_.nextChunk(chunk); }

std::size_t MP4Reader::nextChunks(Chunk* out, std::size_t capacity) {
  return impl_->delivery_.nextChunks(out, capacity);
}

std::optional<MP4Reader::SampleBytes> MP4Reader::sampleBytes(const Chunk& chunk, std::uint32_t first,
                                                             std::uint32_t count) {
  return withCause(
      [&] { return detail::SampleLocator(impl_->map_, impl_->source_, impl_->reader_).locate(chunk, first, count); });
}

// Keeps the internal cursor type out of the public header, which only declares State and holds a
// pointer to it.
struct MP4Reader::SampleCursor::State {
  detail::SampleCursor cursor;
};

// Ownership of the state moves and the source is left null. A cursor that was moved from may only
// be destroyed or assigned to, because its other methods dereference state_ without a test.
MP4Reader::SampleCursor::SampleCursor(SampleCursor&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }

MP4Reader::SampleCursor& MP4Reader::SampleCursor::operator=(SampleCursor&& other) noexcept {
  // Without this test, a cursor moved onto itself would delete its state and then go on with a
  // dangling pointer.
  if (this != &other) {
    delete state_;
    state_ = other.state_;
    other.state_ = nullptr;
  }
  return *this;
}

MP4Reader::SampleCursor::~SampleCursor() { delete state_; }

std::uint64_t MP4Reader::SampleCursor::sampleCount() const { return state_->cursor.sampleCount(); }

std::uint32_t MP4Reader::SampleCursor::timeScale() const { return state_->cursor.timeScale(); }

std::int64_t MP4Reader::SampleCursor::timelineShift() const { return state_->cursor.timelineShift(); }

bool MP4Reader::SampleCursor::next(Sample& sample) {
  return withCause([&] {
    detail::SampleCursor& cursor = state_->cursor;
    // Tested before sample is written, which is what keeps the caller's sample unchanged at the
    // end. Below, the sample is taken before the cursor steps, so the first call gives the sample
    // the cursor stands on and not the one after it.
    if (cursor.atEnd()) return false;
    sample = cursor.sample();
    cursor.next();
    return true;
  });
}

void MP4Reader::SampleCursor::seek(std::uint64_t number) {
  withCause([&] { state_->cursor.seek(number); });
}

std::optional<MP4Reader::SampleCursor> MP4Reader::sampleCursor(std::uint32_t trackId) {
  // A linear search by track ID, in which the first timeline that matches decides the answer,
  // including an unset one when its chunks cannot be walked in sample order.
  for (const detail::Timeline& timeline : impl_->map_.timelines()) {
    if (timeline.trackId != trackId) continue;
    if (!detail::SampleCursor::walkable(impl_->map_, timeline)) return std::nullopt;
    return withCause([&] {
      // The new state passes straight to the public cursor, whose destructor deletes it.
      return SampleCursor(
          new SampleCursor::State{detail::SampleCursor(impl_->map_, timeline, impl_->source_, impl_->reader_)});
    });
  }
  return std::nullopt;
}

std::optional<MP4Reader::SampleBytes> MP4Reader::selectedBytes(const Chunk& chunk) {
  return withCause([&] {
    detail::SampleLocator locator(impl_->map_, impl_->source_, impl_->reader_);
    return impl_->selected_.of(chunk, impl_->map_, locator);
  });
}

std::uint64_t MP4Reader::duration() const { return impl_->map_.duration(); }

std::uint64_t MP4Reader::playedFrames() const { return impl_->map_.presentedFrames().count; }

std::optional<double> MP4Reader::playedSeconds() const {
  const detail::PresentedFrames& frames = impl_->map_.presentedFrames();
  // A null timeline means that no video track is presented. That is kept apart from a presentation
  // of 0 seconds, which playedFrames alone could not show.
  if (frames.timeline == nullptr) return std::nullopt;
  return frames.playedSeconds;
}

Templates::Rational<int> MP4Reader::editRate() const { return impl_->map_.clock().editRate(); }

MP4Reader::Truncation MP4Reader::truncation() const { return impl_->facts_.truncation_; }

MP4Reader::UnmappedFragments MP4Reader::unmappedFragments() const { return impl_->facts_.unmapped_; }

// The movie header's duration, else the fragments' ('mehd'), else the
// longest track's. A movie header written before its fragments times only
// the samples of 'moov': with samples in fragments, a longer track holds.
std::optional<double> MP4Reader::durationSeconds() const {
  const detail::MovieFacts& facts = impl_->facts_;
  const std::uint32_t scale = facts.movieTimeScale_;
  std::optional<double> longest;
  for (const auto& entry : facts.details_) {
    // Only tracks that are also in the track map count, and those without a known duration are
    // passed over. If none remains, longest stays unset.
    if (!facts.tracks_.count(entry.first) || !entry.second.durationSeconds) continue;
    if (!longest || *entry.second.durationSeconds > *longest) longest = entry.second.durationSeconds;
  }
  std::optional<double> header;
  // A zero time scale rules out both header values, as it would be the divisor for each. A
  // duration of 6000 at scale 600 gives 10 seconds.
  if (scale != 0 && detail::durationGiven(facts.movieDuration_)) {
    header = double(facts.movieDuration_) / scale;
  } else if (scale != 0 && facts.fragmentDuration_ && detail::durationGiven(*facts.fragmentDuration_)) {
    // The fragments' duration is counted in the movie's time scale, so it is divided by the same
    // number.
    header = double(*facts.fragmentDuration_) / scale;
  }
  if (!header) return longest;
  // With a header of 10 seconds and a longest track of 12.5, a file with samples in fragments
  // gives 12.5 and one without gives 10. A track shorter than the header never lowers the result.
  if (facts.fragmentSamples_ && longest && *longest > *header) return longest;
  return header;
}

std::optional<MP4Reader::FileType> MP4Reader::fileType() const { return impl_->facts_.fileType_; }

std::vector<MP4Reader::TopLevelBox> MP4Reader::topLevelBoxes() const { return impl_->facts_.topLevel_.list(); }

std::uint64_t MP4Reader::topLevelBoxesLeftOut() const { return impl_->facts_.topLevel_.leftOut(); }

MP4Reader::TrackDetailsMap MP4Reader::trackDetails() const { return impl_->facts_.details_; }

std::optional<MP4Reader::Timecode> MP4Reader::startTimecode(std::uint32_t trackId) {
  return withCause([&] { return impl_->startTimecode(trackId); });
}

std::optional<MP4Reader::MpegAudioHeader> MP4Reader::firstMpegAudioHeader(std::uint32_t trackId) {
  return withCause([&] { return impl_->firstMpegAudioHeader(trackId); });
}

void MP4Reader::walkBoxes(std::uint32_t levels, BoxSink& sink) {
  withCause([&] {
    // The tree walk starts at offset 0 and takes its length from there, whatever was read before.
    // It writes to the sink and not to the map or the facts.
    impl_->source_.seek(0);
    detail::BoxTreeWalk(impl_->source_, impl_->source_.bytesAvailable(), levels).run(sink);
  });
}

MP4Reader::FailureCause MP4Reader::failureCauseOf(const Exceptions::BaseException& e) noexcept {
  const int cause = e.cause();
  // Accepts 1 up to NoCompleteSample, so that must stay the highest cause: one numbered above it
  // would be reported as Unknown. 0 and negative values are Unknown as well, which covers
  // exceptions that never had a cause set.
  return cause > 0 && cause <= static_cast<int>(Cause::NoCompleteSample) ? static_cast<Cause>(cause) : Cause::Unknown;
}

const char* MP4Reader::failureCauseName(FailureCause cause) noexcept {
  // There is no default label, so a compiler that checks switches over enumerations can point out
  // a cause without a name. A value outside the enumeration falls through to the last return.
  switch (cause) {
    case Cause::NoMovieBox:
      return "no-movie-box";
    case Cause::NoFileType:
      return "no-file-type";
    case Cause::Truncated:
      return "truncated";
    case Cause::SizeOutOfRange:
      return "size-out-of-range";
    case Cause::MalformedBox:
      return "malformed-box";
    case Cause::MissingBox:
      return "missing-box";
    case Cause::InconsistentTables:
      return "inconsistent-tables";
    case Cause::CompactSampleSizes:
      return "compact-sample-sizes";
    case Cause::MixedCodings:
      return "mixed-codings";
    case Cause::BoundsLayout:
      return "bounds-layout";
    case Cause::Internal:
      return "internal";
    case Cause::ReferenceMismatch:
      return "reference-mismatch";
    case Cause::NoCompleteSample:
      return "no-complete-sample";
    case Cause::Unknown:
      break;
  }
  return "unknown";
}

const char* MP4Reader::audioObjectTypeName(std::uint8_t type) noexcept { return detail::audioObjectTypeName(type); }

// The pointer leads into a string the reader owns. It is valid only while the reader lives and
// that string is unchanged, so a host that needs it longer must copy it.
const wchar_t* MP4Reader::packageName() const { return impl_->facts_.packageName_.c_str(); }

std::uint64_t MP4Reader::creationTime() const { return impl_->facts_.creationTime_; }

std::optional<std::int32_t> MP4Reader::creationDateUtcOffset() const {
  const std::uint64_t seconds = impl_->facts_.creationTime_;
  // A time of 0 means the writer left it unset, so no offset is worked out for it.
  // originalCreationDate has no such test and converts 0 like any other time.
  return seconds == 0 ? std::nullopt : detail::utcOffsetAt(seconds);
}

// Seconds since 1904 in local time.
Types::Timestamp MP4Reader::originalCreationDate() const {
  return detail::localTimestampAt(impl_->facts_.creationTime_);
}

// These are defined out of line, so a host's new and delete of a reader both run this module's
// allocator and memory is freed by the one that gave it.
void* MP4Reader::operator new(std::size_t size) { return Platform::malloc_alloc::allocate(size); }
void* MP4Reader::operator new[](std::size_t size) { return Platform::malloc_alloc::allocate(size); }
void MP4Reader::operator delete(void* pointer, std::size_t size) noexcept {
  Platform::malloc_alloc::deallocate(pointer, size);
}
void MP4Reader::operator delete[](void* pointer, std::size_t size) noexcept {
  Platform::malloc_alloc::deallocate(pointer, size);
}
void* MP4Reader::operator new(std::size_t, void* place) noexcept { return place; }
void* MP4Reader::operator new[](std::size_t, void* place) noexcept { return place; }
void MP4Reader::operator delete(void*, void*) noexcept {}
void MP4Reader::operator delete[](void*, void*) noexcept {}

#if defined(__ELF__)
// Hosts built while the records were nested in MP4Reader look up the three
// members that take one by the names that spelling mangled to
// (MP4Reader::EditBlock, MP4Reader::Chunk); those names stay exported and
// forward to the members. A member takes `this` as its first argument, so
// each is a function of the reader and the member's own arguments.
[[gnu::visibility("default")]] void nextEditBlockByEarlierName(MP4Reader* reader, EditBlock& editBlock) asm(
    "_ZN5Quilm3SDK16GenericContainer4MPEG3MP49MP4Reader13nextEditBlockERNS4_9EditBlockE");
// The symbol name is attached to a separate declaration because GCC does not accept an asm label
// on a function definition. The definitions below take the names over from these declarations, so
// the signatures must match exactly.
[[gnu::visibility("default")]] bool nextChunkByEarlierName(MP4Reader* reader, Chunk& chunk) asm(
    "_ZN5Quilm3SDK16GenericContainer4MPEG3MP49MP4Reader9nextChunkERNS4_5ChunkE");
[[gnu::visibility("default")]] std::optional<SampleBytes> sampleBytesByEarlierName(
    MP4Reader* reader, const Chunk& chunk, std::uint32_t first,
    std::uint32_t count) asm("_ZN5Quilm3SDK16GenericContainer4MPEG3MP49MP4Reader11sampleBytesERKNS4_5ChunkEjj");

// The call goes through the public member, so callers by the earlier name get the same delivery
// state, and calls under both names can be mixed.
void nextEditBlockByEarlierName(MP4Reader* reader, EditBlock& editBlock) { reader->nextEditBlock(editBlock); }
bool nextChunkByEarlierName(MP4Reader* reader, Chunk& chunk) { return reader->nextChunk(chunk); }
std::optional<SampleBytes> sampleBytesByEarlierName(MP4Reader* reader, const Chunk& chunk, std::uint32_t first,
                                                    std::uint32_t count) {
  return reader->sampleBytes(chunk, first, count);
}
#endif

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4
