/*
 * Fills MP4 box types from a slice source, in file order, turning big-endian fields into members
 * and refusing boxes whose contents and declared size disagree. A header is read first;
 * loadFromHeader then copies it into a concrete box, wraps the source in an MP4FieldReader and
 * calls that type's loadSpecificBoxFields, which checks the type, reads the fields and finishes
 * with checkEnd. Full boxes take version and flags before anything else, because those decide
 * field widths and which fields exist. Sample entries go another way: their handler type must be
 * set before load, it selects the layout, and a walk over the extension boxes follows. A malformed
 * extension is noted and passed over, so it does not cost the whole entry.
 */
#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"

#include <algorithm>
#include <cstring>

#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/FailureCause.h"
#include "Quilm/SDK/Templates/Enforce.h"

namespace Quilm {
namespace SDK {
namespace Essence {
namespace MPEG {

namespace {

using Cause = GenericContainer::MPEG::MP4::FailureCause;
const char* const kSource = "Quilm/SDK/Essence/MPEG/MP4/MP4Types";

// Times and durations are 64-bit in version 1 and 32-bit, widened without
// sign, in every other version (ISO/IEC 14496-12, 8.2.2 and 8.3.2).
void readVersionedTime(MP4FieldReader& reader, std::uint8_t version, std::uint64_t& value) {
  if (version == 1) {
    reader.readBigEndian(value);
  } else {
    // The width read follows the variable's type, so a 32-bit local is what makes four bytes be
    // consumed; reading straight into value would take eight and displace every later field. FF FF
    // FF FF becomes 4294967295, not -1.
    std::uint32_t narrow = 0;
    reader.readBigEndian(narrow);
    value = narrow;
  }
}

// T and N are deduced from the member array, so its declaration fixes how many bytes are consumed:
// N times the size of T. Changing such an array changes the layout that is parsed.
template <typename T, std::size_t N>
void readArray(MP4FieldReader& reader, T (&values)[N]) {
  for (T& value : values) reader.readBigEndian(value);
}

// The size and the type, read as one value: MP4BoxHeader::lengthOf tells
// from them whether a 64-bit size follows.
std::uint64_t readSizeAndType(DataIO::SliceReader& reader) {
  std::uint64_t sizeAndType = 0;
  reader.readBigEndian(sizeAndType);
  return sizeAndType;
}

}  // namespace

MP4Box::~MP4Box() = default;

// The header bytes are already consumed when a concrete box is built, so the box cannot read them
// again. Its type check and its end checks work from these copied values.
void MP4Box::takeHeader(const MP4Box& header) {
  size = header.size;
  type = header.type;
  offset = header.offset;
  headerSize = header.headerSize;
}

void MP4Box::loadHeaderFields(DataIO::SliceReader& reader) {
  // Taken before any byte is read: the offset is where the box starts, and the header reads below
  // move the source on.
  offset = reader.absoluteOffset();
  const std::uint64_t sizeAndType = readSizeAndType(reader);
  std::uint64_t largeSize = 0;
  // The eight bytes after the type belong to the header only when the 32-bit size is 1. In any
  // other case they are the start of the body and must stay unread.
  if (MP4BoxHeader::lengthOf(sizeAndType) == MP4BoxHeader::LARGE_LENGTH) reader.readBigEndian(largeSize);
  // For example, 00 00 00 20 6d 6f 6f 76 gives size 32, type 'moov' and a header of 8 bytes. With
  // 00 00 00 01 in front, the size comes from largeSize and the header is 16 bytes.
  const MP4BoxHeader fields = MP4BoxHeader::of(sizeAndType, largeSize);
  size = fields.size;
  type = fields.type;
  headerSize = fields.headerSize;
}

// Reads a header in one of three ways. With neither rule set it returns true or throws. With
// wholeOnly it returns false for a box that is not all there. With extension it returns false for
// a tail too short to be a box, after skipping it, and throws for a box that does not fit before
// rules.end.
bool MP4Box::loadHeader(DataIO::SliceReader& reader, const HeaderRules& rules) {
  // Inside the tree, the common case, nothing but the size is checked.
  if (!rules.wholeOnly && !rules.extension) {
    loadHeaderFields(reader);
    // At offset 100 a size of 0 gives 100 > 100, and a size of 2^64 - 50 wraps to 50 > 100; both
    // are refused. A 32-bit size of 0 therefore does not mean "to the end" on this path.
    if (!header().movesOnFrom(offset)) {
      QUILM_FAIL(Exceptions::InvalidFormat, kSource, Cause::SizeOutOfRange, L"Box size is zero or exceeds the 64-bit range.");
    }
    return true;
  }
  const std::uint64_t position = reader.absoluteOffset();
  // Held at 0 when the source already stands at or past the end; the plain subtraction would wrap
  // to a huge room and let any size through.
  const std::uint64_t room = position < rules.end ? rules.end - position : 0;
  if (rules.extension && room < MP4BoxHeader::LENGTH) {
    // A remainder of 1 to 7 bytes cannot hold a header. Skipping it leaves the source exactly at
    // the end, so the walk can stop on false without further adjustment.
    reader.skip(room);
    return false;
  }
  // No byte has been consumed and no member changed at this point, unlike the later returns of
  // false.
  if (rules.wholeOnly && room < MP4BoxHeader::LENGTH) return false;
  offset = position;
  const std::uint64_t sizeAndType = readSizeAndType(reader);
  // Set before the 64-bit size is looked at, so the type is known even when the rest of the header
  // is not there.
  type = MP4BoxHeader::of(sizeAndType).type;
  std::uint64_t largeSize = 0;
  if (MP4BoxHeader::lengthOf(sizeAndType) == MP4BoxHeader::LARGE_LENGTH) {
    // By now eight bytes are consumed and offset and type are set, but size and headerSize still
    // hold their earlier values. A caller that gets false must not use those two.
    if (rules.wholeOnly && room < MP4BoxHeader::LARGE_LENGTH) return false;
    if (rules.extension)
      QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::SizeOutOfRange, room >= MP4BoxHeader::LARGE_LENGTH, L"Sample entry extension box does not fit its entry.");
    reader.readBigEndian(largeSize);
  }
  const MP4BoxHeader fields = MP4BoxHeader::of(sizeAndType, largeSize);
  headerSize = fields.headerSize;
  // An extension with a 32-bit size of 0 gets all that is left: starting at 200 with an end of
  // 260, its size becomes 60. Under wholeOnly the 0 is kept, and the next line turns it down.
  size = fields.runsToTheEnd() && rules.extension ? room : fields.size;
  // A zero size and a box cut short both give false here, not an exception. Comparing with the
  // room, instead of adding size to the offset, keeps a huge 64-bit size from wrapping.
  if (rules.wholeOnly) return size != 0 && size <= room;
  // Either 8 or 16. A size below it would put the box's end behind the source, and the skips to
  // that end, computed by subtraction, would wrap.
  const std::uint64_t headerRead = reader.absoluteOffset() - position;
  QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::SizeOutOfRange, size >= headerRead && size <= room, L"Sample entry extension box does not fit its entry.");
  return true;
}

// The result can be dropped because the plain path reports a bad size by throwing.
void MP4Box::load(DataIO::SliceReader& reader) { loadHeader(reader, HeaderRules()); }

bool MP4Box::loadWhole(DataIO::SliceReader& reader, std::uint64_t bytesLeft) {
  HeaderRules rules;
  rules.wholeOnly = true;
  const std::uint64_t position = reader.absoluteOffset();
  // Saturates where the sum would wrap. At position 100 with bytesLeft of 2^64 - 1 the end becomes
  // 2^64 - 1; a plain addition would give 99, behind the source, and every box would look cut
  // short.
  rules.end = bytesLeft > ~std::uint64_t(0) - position ? ~std::uint64_t(0) : position + bytesLeft;
  return loadHeader(reader, rules);
}

MP4MovieBox::~MP4MovieBox() = default;

MP4FullBox::~MP4FullBox() = default;

// Continues after a header that someone else has read, so slices must stand on the first byte
// after it. The header is taken before the field reader is built over this box, since the reader's
// refusals refer to the box's end.
void MP4FullBox::loadFromHeader(const MP4Box& header, DataIO::SliceReader& slices) {
  takeHeader(header);
  MP4FieldReader reader(slices, *this);
  std::uint32_t versionAndFlags = 0;
  reader.readBigEndian(versionAndFlags);
  // Must come before the specific fields: they test version for 32-bit or 64-bit times and has()
  // for optional fields.
  takeVersionAndFlags(versionAndFlags);
  loadSpecificBoxFields(reader);
  // Reached only when every field was read and the end matched; if anything above throws, the flag
  // keeps its earlier value.
  loaded = true;
}

MP4FieldReader::MP4FieldReader(DataIO::SliceReader& reader, const MP4Box& box)
    : reader_(reader), box_(box), position_(reader.absoluteOffset()) {}

void MP4FieldReader::refuse() const { box_.refuseFieldsPastEnd(); }

// Brings the reader back in step after an inner load threw partway through a box. The source may
// have moved without position_ following, so position_ is set from it before the skip. With the
// source at 130 and an end of 160, 30 bytes are skipped; with the source at 170 the result is
// false, as nothing here can move it backwards.
bool MP4FieldReader::resumeAt(std::uint64_t end) {
  const std::uint64_t source = reader_.absoluteOffset();
  if (source > end) return false;
  position_ = source;
  skip(end - source);
  return true;
}

// Gives the same condition text and message as checkEnd, so a field that runs past the box is
// reported like a box that ends in the wrong place.
void MP4Box::refuseFieldsPastEnd() const {
  QUILM_REFUSE(Exceptions::InvalidFormat, kSource, Cause::MalformedBox, "reader.absoluteOffset () == this -> nextBox ()", endMessage());
}

// Demands an exact match, so unread bytes are refused as well as an overrun. A box at offset 40 of
// size 16 must leave the source at 56; at 52 it fails. Loaders that ignore a tail have to skip it
// before calling this.
void MP4Box::checkEnd(const MP4FieldReader& reader) const {
  QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::MalformedBox, reader.sourceOffset() == this->nextBox(), "reader.absoluteOffset () == this -> nextBox ()", endMessage());
}

// The weaker form, for use before the fields are finished. Once it passes, nextBox() minus the
// position cannot wrap, which the entry count checks and the colour profile skip rely on.
void MP4Box::checkNotPast(const MP4FieldReader& reader) const {
  QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::MalformedBox, reader.sourceOffset() <= this->nextBox(), "reader.absoluteOffset () <= this -> nextBox ()", endMessage());
}

MP4MovieHeaderBox::~MP4MovieHeaderBox() = default;

void MP4MovieHeaderBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  // A wrong type here is a mistake of the calling code, not of the input, hence the Internal
  // cause. The other loaders open with the same kind of check.
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_MOVIE_HEADER, "type == MP4BOX_MOVIE_HEADER");
  readVersionedTime(reader, version, creationTime);
  readVersionedTime(reader, version, modificationTime);
  reader.readBigEndian(timeScale);
  // The time scale lies between the times and the duration, so the calls cannot be grouped. These
  // four fields take 16 bytes in version 0 and 28 in version 1; a version that disagrees with the
  // box's size shows up in checkEnd.
  readVersionedTime(reader, version, duration);
  reader.readBigEndian(rate);
  reader.readBigEndian(volume);
  readArray(reader, reserved1);
  readArray(reader, reserved2);
  readArray(reader, matrix);
  readArray(reader, preDefined);
  reader.readBigEndian(nextTrackId);
  checkEnd(reader);
}

MP4TrackHeaderBox::~MP4TrackHeaderBox() = default;

void MP4TrackHeaderBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_TRACK_HEADER, "type == MP4BOX_TRACK_HEADER");
  readVersionedTime(reader, version, creationTime);
  readVersionedTime(reader, version, modificationTime);
  reader.readBigEndian(trackId);
  reader.readBigEndian(reserved1);
  // Unlike in the movie and media headers, the track id and a reserved word come before the
  // duration.
  readVersionedTime(reader, version, duration);
  readArray(reader, reserved2);
  reader.readBigEndian(layer);
  reader.readBigEndian(alternateGroup);
  reader.readBigEndian(volume);
  reader.readBigEndian(reserved3);
  readArray(reader, matrix);
  // Width and height are 16.16 fixed point in the file and are kept that way: 1920 pixels reads as
  // 0x07800000. Users must shift by 16 themselves.
  reader.readBigEndian(width);
  reader.readBigEndian(height);
  checkEnd(reader);
}

MP4MediaHeaderBox::~MP4MediaHeaderBox() = default;

void MP4MediaHeaderBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_MEDIA_HEADER, "type == MP4BOX_MEDIA_HEADER");
  readVersionedTime(reader, version, creationTime);
  readVersionedTime(reader, version, modificationTime);
  reader.readBigEndian(timeScale);
  readVersionedTime(reader, version, duration);
  // Kept packed as it stands in the file. An ISO code is three letters of five bits, each less
  // 0x60: 'und' is 0x55C4.
  reader.readBigEndian(language);
  reader.readBigEndian(quality);
  checkEnd(reader);
}

MP4HandlerReferenceBox::~MP4HandlerReferenceBox() = default;

void MP4HandlerReferenceBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_HANDLER_REF, "type == MP4BOX_HANDLER_REF");
  reader.readBigEndian(preDefined);
  reader.readBigEndian(handlerType);
  readArray(reader, reserved);
  // The name runs to a NUL or to the box's end; one byte is always read.
  for (;;) {
    // The byte is appended before it is tested, so a terminating NUL becomes part of name: a
    // terminated "Video" gives a length of 6. A name ended by the box's end has no such NUL.
    std::uint8_t byte = 0;
    reader.readBigEndian(byte);
    name += static_cast<char>(byte);
    if (byte == 0 || reader.absoluteOffset() >= nextBox()) break;
  }
  // Some writers pad the box after the name's NUL; the padding means nothing.
  const std::uint64_t position = reader.absoluteOffset();
  if (position < nextBox()) reader.skip(nextBox() - position);
  checkEnd(reader);
}

MP4SampleEntry::MP4SampleEntry() { clearKindFields(); }

// The kinds share storage, so clearing starts at audio but covers the largest of the three
// structures; clearing audio's size alone could leave bytes of a larger kind behind.
void MP4SampleEntry::clearKindFields() {
  constexpr std::size_t unionSize = std::max({sizeof(AudioFields), sizeof(VideoFields), sizeof(HintFields)});
  std::memset(static_cast<void*>(&audio), 0, unionSize);
}

MP4SampleEntry::~MP4SampleEntry() = default;

// handlerType must be set before this call, as MP4SampleDescriptionBox does: the entry's own bytes
// do not say which kind of fields they hold.
void MP4SampleEntry::load(DataIO::SliceReader& slices) {
  // The entry's own end stops a zero or short size, so the header is read
  // without the walkers' progress check.
  loadHeaderFields(slices);
  MP4FieldReader reader(slices, *this);
  // The box type of a sample entry is also its coding, for example 'avc1' or 'mp4a'.
  codingName = type;
  for (std::uint8_t& byte : reserved) reader.readBigEndian(byte);
  reader.readBigEndian(dataReferenceIndex);
  if (handlerType == MP4HANDLER_REFERENCE_AUDIO) {
    loadAudio(reader);
  } else if (handlerType == MP4HANDLER_REFERENCE_VIDEO) {
    loadVideo(reader);
  } else if (handlerType == MP4HANDLER_REFERENCE_HINT) {
    loadHint(reader);
  } else if (handlerType == MP4HANDLER_REFERENCE_TIMECODE) {
    loadTimecode(reader);
  } else {
    // With an unknown handler the body is not interpreted. Zeroing keeps values of an earlier load
    // from being taken for fields of this entry.
    clearKindFields();
  }
  // Video extension boxes follow the fixed fields directly, so no layout has to be worked out
  // first as it does for audio.
  if (handlerType == MP4HANDLER_REFERENCE_VIDEO) loadExtensions(reader, nextBox(), false);
  if (handlerType == MP4HANDLER_REFERENCE_AUDIO) {
    // A sound description's extension boxes follow the fields of its
    // version; a version 2 description says where they start. Unknown
    // versions, and fields cut short, leave the layout unknown.
    const AudioFields& fields = audio;
    // The length of a version 2 description without additions, counted from the entry's start: 8
    // header bytes, 8 common bytes, 20 basic audio bytes and 36 version 2 bytes.
    constexpr std::uint32_t VERSION2_STRUCT_SIZE = 72;
    // When this is false the remaining bytes are not walked, since ordinary fields would be taken
    // for box headers. They are skipped as a block further down.
    const bool layoutKnown = fields.version == 0 || (fields.version == 1 && fields.hasVersion1Fields) ||
                             (fields.version == 2 && fields.hasVersion2Fields);
    // structSize is counted from the start of the entry, not from its fields. With an entry at
    // 1000 and a structSize of 80, the boxes start at 1080 and the 8 bytes after 1072 are skipped.
    // A value beyond the entry's own size is ignored.
    if (fields.hasVersion2Fields && fields.version2.structSize > VERSION2_STRUCT_SIZE &&
        fields.version2.structSize <= size) {
      const std::uint64_t start = offset + fields.version2.structSize;
      reader.skip(start - reader.absoluteOffset());
    }
    if (layoutKnown) loadExtensions(reader, nextBox(), false);
  }
  // What is left ('avcC', unknown boxes, newer fields) is passed over.
  const std::uint64_t position = reader.absoluteOffset();
  if (position < nextBox()) reader.skip(nextBox() - position);
  checkEnd(reader);
}

void MP4SampleEntry::loadAudio(MP4FieldReader& reader) {
  readArray(reader, audio.reserved1);
  reader.readBigEndian(audio.channelCount);
  reader.readBigEndian(audio.bitsPerSample);
  reader.readBigEndian(audio.preDefined);
  reader.readBigEndian(audio.reserved2);
  std::uint32_t fixedPointRate = 0;
  reader.readBigEndian(fixedPointRate);
  // The rate is 16.16 fixed point and its fraction is dropped: 0xBB800000 gives 48000.
  audio.sampleRate = fixedPointRate >> 16;

  // Newer QuickTime sound descriptions carry more fields; they are read only
  // when the entry's declared size leaves room for all of them.
  audio.version = static_cast<std::uint16_t>(audio.reserved1[0] >> 16);
  // Both flags are reset before the tests, so an unknown version or a short entry is seen as
  // having neither set of fields.
  audio.hasVersion1Fields = false;
  audio.hasVersion2Fields = false;
  const std::uint64_t position = reader.absoluteOffset();
  // Bytes left in the entry, held at 0 rather than wrapping. The limits of 16 and 36 below are the
  // full sizes of the version 1 and version 2 fields, so either the whole group is read or none of
  // it.
  const std::uint64_t room = position < nextBox() ? nextBox() - position : 0;
  if (audio.version == 1 && room >= 16) {
    reader.readBigEndian(audio.version1.samplesPerPacket);
    reader.readBigEndian(audio.version1.bytesPerPacket);
    reader.readBigEndian(audio.version1.bytesPerFrame);
    reader.readBigEndian(audio.version1.bytesPerSample);
    audio.hasVersion1Fields = true;
  } else if (audio.version == 2 && room >= 36) {
    reader.readBigEndian(audio.version2.structSize);
    std::uint64_t rateBits = 0;
    // readBigEndian takes integers only, so the double arrives as its 64 bits and is copied over
    // unchanged. 0x40E7700000000000 becomes 48000.0.
    reader.readBigEndian(rateBits);
    static_assert(sizeof(double) == sizeof(rateBits), "IEEE double of 64 bits");
    std::memcpy(&audio.version2.sampleRate, &rateBits, sizeof rateBits);
    reader.readBigEndian(audio.version2.channelCount);
    reader.readBigEndian(audio.version2.constant);
    reader.readBigEndian(audio.version2.bitsPerChannel);
    reader.readBigEndian(audio.version2.formatFlags);
    reader.readBigEndian(audio.version2.bytesPerPacket);
    reader.readBigEndian(audio.version2.framesPerPacket);
    audio.hasVersion2Fields = true;
  }
}

// These fields take 70 bytes. After an 8-byte header and the 8 bytes common to all entries, the
// extension boxes of a video entry therefore start 86 bytes in.
void MP4SampleEntry::loadVideo(MP4FieldReader& reader) {
  reader.readBigEndian(video.preDefined1);
  reader.readBigEndian(video.reserved1);
  readArray(reader, video.preDefined2);
  reader.readBigEndian(video.width);
  reader.readBigEndian(video.height);
  reader.readBigEndian(video.horizResolution);
  reader.readBigEndian(video.vertResolution);
  reader.readBigEndian(video.reserved2);
  reader.readBigEndian(video.frameCount);
  // The compressor name is kept raw: its first byte is the length of the text, and the rest of the
  // 32 bytes is padding.
  readArray(reader, video.compressorName);
  reader.readBigEndian(video.depth);
  reader.readBigEndian(video.preDefined3);
}

// A hint entry keeps its raw bytes, as many as fit; the surplus is skipped
// with the other unread bytes of the entry.
void MP4SampleEntry::loadHint(MP4FieldReader& reader) {
  hint.dataSize = 0;
  // Both limits are tested before each byte: the first keeps the read inside the entry, the second
  // keeps the index inside hint.data. dataSize grows after the read, so it counts stored bytes
  // even if a read throws.
  while (reader.absoluteOffset() < nextBox() && hint.dataSize < HINT_DATA_CAPACITY) {
    reader.readBigEndian(hint.data[hint.dataSize]);
    ++hint.dataSize;
  }
}

void MP4SampleEntry::loadTimecode(MP4FieldReader& reader) {
  reader.readBigEndian(timecode.reserved1);
  reader.readBigEndian(timecode.flags);
  // The time scale divided by the frame duration gives the exact rate, while numberOfFrames is the
  // rounded count: 30000, 1001 and 30 for 29.97 frames per second.
  reader.readBigEndian(timecode.timeScale);
  reader.readBigEndian(timecode.frameDuration);
  reader.readBigEndian(timecode.numberOfFrames);
  reader.readBigEndian(timecode.reserved2);
}

// Walks boxes from the source's position to end and files what it finds in extensions. Boxes
// inside a sound wave box are treated as if they stood beside it. Only one such level is opened: a
// wave box inside another goes to loadExtension, which skips it as an unknown type.
void MP4SampleEntry::loadExtensions(MP4FieldReader& reader, std::uint64_t end, bool insideWave) {
  MP4Box::HeaderRules rules;
  rules.end = end;
  rules.extension = true;
  while (reader.absoluteOffset() < end) {
    MP4Box child;
    bool found = false;
    reader.loadInner([&](DataIO::SliceReader& slices) { found = child.loadHeader(slices, rules); });
    // False means that fewer than eight bytes were left and have been skipped, so the walk is
    // complete.
    if (!found) return;
    if (child.type == MP4BOX_SOUND_WAVE && !insideWave) {
      // The header check has already held the child's size to the room left, so the inner end
      // cannot lie beyond the outer one.
      loadExtensions(reader, child.nextBox(), true);
    } else {
      loadExtension(child, reader);
    }
    // Each branch must leave the source at the child's end, or the next header would be read from
    // the middle of a box. As an accepted child covers at least its own header, every turn moves
    // on by 8 bytes or more and the loop ends.
    QUILM_CHECK(kSource, Cause::Internal, reader.absoluteOffset() == child.nextBox(), "reader.absoluteOffset () == child.nextBox ()");
  }
}

template <typename Box, typename Take>
void MP4SampleEntry::loadKnownExtension(const MP4Box& header, MP4FieldReader& reader, Take take) {
  // A fresh box for each attempt. What it read reaches extensions only through take, after a
  // complete load, so a box that fails halfway leaves no partial values there.
  Box box;
  try {
    reader.loadInner([&](DataIO::SliceReader& slices) { box.loadFromHeader(header, slices); });
  } catch (const Exceptions::InvalidFormat& refusal) {
    // Only a box whose own fields are wrong is passed over; a source that
    // stands past the box cannot be brought back in step.
    if (refusal.cause() != static_cast<int>(Cause::MalformedBox) || !reader.resumeAt(header.nextBox())) throw;
    // The list is capped, so an entry with very many bad boxes cannot make it grow without limit.
    // Bad boxes beyond the cap are still passed over, just not recorded.
    if (extensions.unreadable.size() < Extensions::UNREADABLE_KEPT) {
      extensions.unreadable.push_back(Unreadable{header.type, refusal.what()});
    }
    return;
  }
  take(box);
}

void MP4SampleEntry::loadExtension(const MP4Box& header, MP4FieldReader& reader) {
  // Every box of a known kind is read and held to its end; the first of
  // each kind is kept.
  switch (header.type) {
    case MP4BOX_ENDIAN:
      return loadKnownExtension<MP4EndianBox>(header, reader, [&](const MP4EndianBox& box) {
        if (!extensions.endianness) extensions.endianness = box.littleEndian;
      });
    case MP4BOX_PCM_CONFIGURATION:
      return loadKnownExtension<MP4PcmConfigurationBox>(header, reader, [&](const MP4PcmConfigurationBox& box) {
        if (!extensions.pcm) extensions.pcm = box.configuration;
      });
    case MP4BOX_ES_DESCRIPTOR:
      return loadKnownExtension<MP4ElementaryStreamDescriptorBox>(header, reader,
                                                                  [&](const MP4ElementaryStreamDescriptorBox& box) {
                                                                    // box.decoder can itself be unset, when the
                                                                    // descriptor held no decoder configuration. The
                                                                    // assignment then changes nothing, and a later box
                                                                    // of this type may still supply one.
                                                                    if (!extensions.decoder)
                                                                      extensions.decoder = box.decoder;
                                                                  });
    case MP4BOX_PIXEL_ASPECT:
      return loadKnownExtension<MP4PixelAspectRatioBox>(header, reader, [&](const MP4PixelAspectRatioBox& box) {
        if (!extensions.pixelAspect) extensions.pixelAspect = box.aspect;
      });
    case MP4BOX_FIELD_INFO:
      return loadKnownExtension<MP4FieldInfoBox>(header, reader, [&](const MP4FieldInfoBox& box) {
        if (!extensions.fields) extensions.fields = box.fields;
      });
    case MP4BOX_COLOUR:
      return loadKnownExtension<MP4ColourInformationBox>(header, reader, [&](const MP4ColourInformationBox& box) {
        if (!extensions.colour) extensions.colour = box.colour;
      });
    case MP4BOX_AVC_CONFIGURATION:
      return loadKnownExtension<MP4AvcConfigurationBox>(header, reader, [&](const MP4AvcConfigurationBox& box) {
        if (!extensions.avc) extensions.avc = box.record;
      });
    case MP4BOX_HEVC_CONFIGURATION:
      return loadKnownExtension<MP4HevcConfigurationBox>(header, reader, [&](const MP4HevcConfigurationBox& box) {
        if (!extensions.hevc) extensions.hevc = box.record;
      });
    case MP4BOX_AC3_CONFIGURATION:
      return loadKnownExtension<MP4Ac3SpecificBox>(header, reader, [&](const MP4Ac3SpecificBox& box) {
        if (!extensions.ac3) extensions.ac3 = box.specific;
      });
    case MP4BOX_EAC3_CONFIGURATION:
      return loadKnownExtension<MP4Eac3SpecificBox>(header, reader, [&](const MP4Eac3SpecificBox& box) {
        if (!extensions.eac3) extensions.eac3 = box.specific;
      });
    case MP4BOX_ALAC_CONFIGURATION:
      return loadKnownExtension<MP4AlacSpecificBox>(header, reader, [&](const MP4AlacSpecificBox& box) {
        if (!extensions.alac) extensions.alac = box.specific;
      });
    case MP4BOX_OPUS_CONFIGURATION:
      return loadKnownExtension<MP4OpusSpecificBox>(header, reader, [&](const MP4OpusSpecificBox& box) {
        if (!extensions.opus) extensions.opus = box.specific;
      });
    case MP4BOX_FLAC_CONFIGURATION:
      return loadKnownExtension<MP4FlacSpecificBox>(header, reader, [&](const MP4FlacSpecificBox& box) {
        // As with the decoder, a box without a usable stream information block leaves this unset
        // and open to a later one.
        if (!extensions.flac) extensions.flac = box.streamInfo;
      });
    default:
      // The subtraction cannot wrap: the header check made the size at least as large as the
      // header bytes already read.
      reader.skip(header.nextBox() - reader.absoluteOffset());
  }
}

// The kind of media is not stated in the description itself, so it comes from the caller and is
// passed on to each entry.
MP4SampleDescriptionBox::MP4SampleDescriptionBox(std::uint32_t handlerType_) : handlerType(handlerType_) {}

MP4SampleDescriptionBox::~MP4SampleDescriptionBox() = default;

void MP4SampleDescriptionBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_SAMPLE_DESCRIPTION, "type == MP4BOX_SAMPLE_DESCRIPTION");
  reader.readBigEndian(entryCount);
  // entryCount is taken from the input and nothing is allocated from it. The list grows by one
  // entry after that entry has been read.
  for (std::uint32_t index = 0; index < entryCount; ++index) {
    // Each entry's header lies inside the description; the entry holds
    // itself to its own end.
    constexpr std::uint64_t HEADER = 8;
    reader.expect(HEADER);
    MP4SampleEntry entry;
    entry.handlerType = handlerType;
    // The entry gets the slice reader itself and builds its own field reader, bounded by the
    // entry's size rather than this box's.
    reader.loadInner([&](DataIO::SliceReader& slices) { entry.load(slices); });
    entries.push_back(entry);
  }
  // Also catches a last entry whose declared size carries it past the description's end.
  checkEnd(reader);
}

namespace {

// Entries of (sample count, value) words, as 'stts' and 'ctts' hold them,
// read as one run of words.
template <typename F>
void readCountedPairs(MP4FieldReader& reader, std::uint32_t entryCount, F onEntry) {
  // Words alternate between count and value: 3, 1001, 2, 1000 gives onEntry(3, 1001) and then
  // onEntry(2, 1000). sampleCount is overwritten by value words too, which does no harm because a
  // count word comes before the next use.
  bool countRead = false;
  std::uint32_t sampleCount = 0;
  // Widened before doubling: in 32 bits an entryCount of 0x80000000 would wrap to 0 and the table
  // would be read as empty.
  reader.readBigEndianRun<std::uint32_t>(std::uint64_t(entryCount) * 2, [&](std::uint32_t word) {
    if (countRead) onEntry(sampleCount, word);
    sampleCount = word;
    countRead = !countRead;
  });
}

}  // namespace

MP4TimeToSampleBox::~MP4TimeToSampleBox() = default;

void MP4TimeToSampleBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_TIME_TO_SAMPLE, "type == MP4BOX_TIME_TO_SAMPLE");
  reader.readBigEndian(entryCount);
  // Entries are added as their words arrive and no space is reserved from entryCount, so a false
  // count costs no more than the bytes that are really there.
  readCountedPairs(reader, entryCount,
                   [&](std::uint32_t count, std::uint32_t delta) { entries.emplace_back(count, delta); });
  checkEnd(reader);
}

MP4SyncSampleBox::~MP4SyncSampleBox() = default;

void MP4SyncSampleBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_SYNC_SAMPLE, "type == MP4BOX_SYNC_SAMPLE");
  reader.readBigEndian(entryCount);
  // Sample numbers count from 1. An empty list from a box that was present means that no sample is
  // a sync sample, whereas a track without the box has sync samples throughout.
  reader.readBigEndianRun<std::uint32_t>(entryCount, [&](std::uint32_t number) { sampleNumbers.push_back(number); });
  checkEnd(reader);
}

MP4CompositionOffsetBox::~MP4CompositionOffsetBox() = default;

void MP4CompositionOffsetBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_COMPOSITION_OFFSET, "type == MP4BOX_COMPOSITION_OFFSET");
  reader.readBigEndian(entryCount);
  // Offsets are taken as signed whatever the version says: the word 0xFFFFFC18 becomes -1000.
  readCountedPairs(reader, entryCount, [&](std::uint32_t count, std::uint32_t offset) {
    entries.emplace_back(count, static_cast<std::int32_t>(offset));
  });
  checkEnd(reader);
}

MP4SampleGroupDescriptionBox::~MP4SampleGroupDescriptionBox() = default;

void MP4SampleGroupDescriptionBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_SAMPLE_GROUP_DESCRIPTION, "type == MP4BOX_SAMPLE_GROUP_DESCRIPTION");
  reader.readBigEndian(groupingType);
  std::uint32_t defaultLength = 0;
  // One word may stand between the grouping type and the entry count: the default length in
  // version 1, an index from version 2 on, nothing in version 0. Missing it would make the count
  // come from the wrong word.
  if (version == 1) reader.readBigEndian(defaultLength);
  if (version >= 2) reader.skip(4);  // default_sample_description_index
  std::uint32_t entries = 0;
  reader.readBigEndian(entries);
  if (groupingType == MP4GROUPING_ROLL && entries != 0) {
    // Version 1 may give each entry its length first.
    if (version == 1 && defaultLength == 0) reader.skip(4);
    // Only the first roll entry is read. The distance is signed, and a negative one counts samples
    // before the current one: FF FF is -1. For other grouping types, or with no entries,
    // rollDistance is not touched.
    std::int16_t distance = 0;
    reader.readBigEndian(distance);
    rollDistance = distance;
  }
  // The other entries are not needed.
  reader.skip(reader.room());
  checkEnd(reader);
}

MP4SampleSizeBox::~MP4SampleSizeBox() = default;

void MP4SampleSizeBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_SAMPLE_SIZE, "type == MP4BOX_SAMPLE_SIZE");
  reader.readBigEndian(sampleSize);
  reader.readBigEndian(sampleCount);
  // A non-zero sampleSize holds for every sample and no table follows, so entriesSize stays empty
  // and sampleCount is the only count. With a sampleSize of 0 and 3 samples, 12 bytes of sizes
  // follow.
  if (sampleSize == 0) {
    reader.readBigEndianRun<std::uint32_t>(sampleCount,
                                           [&](std::uint32_t entrySize) { entriesSize.push_back(entrySize); });
  }
  checkEnd(reader);
}

MP4SampleToChunckBox::~MP4SampleToChunckBox() = default;

void MP4SampleToChunckBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_SAMPLE_TO_CHUNCK, "type == MP4BOX_SAMPLE_TO_CHUNCK");
  reader.readBigEndian(entryCount);
  // Entries of three words, read as one run of words.
  SampleToChunckInfo run{};
  // Says which of the three words comes next, and an entry is stored on the third. The words 1,
  // 10, 1, 5, 4, 1 give ten samples per chunk from chunk 1 and four from chunk 5, both with
  // description 1.
  int field = 0;
  // The 64-bit product matters: 0x55555556 entries times 3 would wrap to 2 in 32 bits.
  reader.readBigEndianRun<std::uint32_t>(std::uint64_t(entryCount) * 3, [&](std::uint32_t word) {
    if (field == 0) run.firstChunck = word;
    if (field == 1) run.samplesPerChunck = word;
    if (field == 2) {
      run.sampleDescriptionIndex = word;
      samplesToChunck.push_back(run);
    }
    field = field == 2 ? 0 : field + 1;
  });
  checkEnd(reader);
}

MP4ChunckOffsetBox::~MP4ChunckOffsetBox() = default;

void MP4ChunckOffsetBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_SAMPLE_OFFSET || type == MP4BOX_SAMPLE_OFFSET_64, "type == MP4BOX_SAMPLE_OFFSET || type == MP4BOX_SAMPLE_OFFSET_64");
  reader.readBigEndian(entryCount);
  // The two box types differ only in the width of an entry. Both fill the same list, 32-bit
  // offsets being widened, so users need not know which one was present.
  if (type == MP4BOX_SAMPLE_OFFSET) {
    reader.readBigEndianRun<std::uint32_t>(entryCount, [&](std::uint32_t offset) { chunckOffset.push_back(offset); });
  } else {
    reader.readBigEndianRun<std::uint64_t>(entryCount, [&](std::uint64_t offset) { chunckOffset.push_back(offset); });
  }
  checkEnd(reader);
}

MP4EditListBox::~MP4EditListBox() = default;

void MP4EditListBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_EDIT_LIST, "type == MP4BOX_EDIT_LIST");
  reader.readBigEndian(entryCount);
  // Compared in remaining form, before any entry is read.
  checkNotPast(reader);
  // Two times and two 16-bit rate parts: 8 + 8 + 2 + 2 in version 1, 4 + 4 + 2 + 2 in the others.
  // With 30 bytes left, version 0 allows 30 / 12 = 2 entries.
  const std::uint64_t entryBytes = version == 1 ? 20 : 12;
  QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::MalformedBox, entryCount <= (nextBox() - reader.absoluteOffset()) / entryBytes, L"EditListBox holds fewer entries than its entry count.");
  for (std::uint32_t index = 0; index < entryCount; ++index) {
    Entry entry{};
    if (version == 1) {
      reader.readBigEndian(entry.segmentDuration);
      reader.readBigEndian(entry.mediaTime);
    } else {
      // Version 0 fields are 32-bit: the duration unsigned, the media time
      // signed (-1 stays -1).
      std::uint32_t duration = 0;
      std::int32_t mediaTime = 0;
      reader.readBigEndian(duration);
      reader.readBigEndian(mediaTime);
      entry.segmentDuration = duration;
      // Widening from the signed type keeps the sign. Through an unsigned one, -1, which marks an
      // empty edit, would turn into 4294967295, a real position.
      entry.mediaTime = mediaTime;
    }
    reader.readBigEndian(entry.mediaRateInteger);
    reader.readBigEndian(entry.mediaRateFraction);
    entries.push_back(entry);
  }
  checkEnd(reader);
}

MP4PlainBox::~MP4PlainBox() = default;

// The counterpart of MP4FullBox::loadFromHeader for boxes without a version and flags word: the
// byte after the header is already the first field.
void MP4PlainBox::loadFromHeader(const MP4Box& header, DataIO::SliceReader& slices) {
  takeHeader(header);
  MP4FieldReader reader(slices, *this);
  loadSpecificBoxFields(reader);
}

MP4EndianBox::~MP4EndianBox() = default;

void MP4EndianBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_ENDIAN, "type == MP4BOX_ENDIAN");
  reader.readBigEndian(littleEndian);
  checkEnd(reader);
}

MP4PcmConfigurationBox::~MP4PcmConfigurationBox() = default;

void MP4PcmConfigurationBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_PCM_CONFIGURATION, "type == MP4BOX_PCM_CONFIGURATION");
  reader.readBigEndian(configuration.formatFlags);
  reader.readBigEndian(configuration.sampleSize);
  checkEnd(reader);
}

namespace {

// MPEG-4 descriptors (ISO/IEC 14496-1, 7.2.2): a tag byte and a size of up
// to four bytes, seven bits each. Returns where the descriptor ends, which
// must lie within its parent's end.
std::uint64_t readDescriptorHeader(MP4FieldReader& reader, std::uint64_t end, std::uint8_t& tag) {
  constexpr int MAX_SIZE_BYTES = 4;
  QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::MalformedBox, reader.absoluteOffset() < end, L"ES descriptor does not fit its parent.");
  reader.readBigEndian(tag);
  std::uint64_t size = 0;
  // A set top bit says that another size byte follows. 81 0A gives (1 << 7) | 10 = 138, and the
  // padded form 80 80 80 05 gives 5. After four bytes the loop stops even if that bit is still
  // set.
  for (int index = 0; index < MAX_SIZE_BYTES; ++index) {
    // Checked again for every byte, since the size itself may be cut off by the parent's end.
    QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::MalformedBox, reader.absoluteOffset() < end, L"ES descriptor does not fit its parent.");
    std::uint8_t byte = 0;
    reader.readBigEndian(byte);
    size = (size << 7) | (byte & 0x7Fu);
    if ((byte & 0x80u) == 0) break;
  }
  const std::uint64_t position = reader.absoluteOffset();
  // The first test keeps end - position from wrapping in the second. Comparing size with what is
  // left avoids adding a size from the input to a position.
  QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::MalformedBox, position <= end && size <= end - position, L"ES descriptor does not fit its parent.");
  return position + size;
}

// Bytes that must still lie within a descriptor before they are read.
void requireDescriptorBytes(const MP4FieldReader& reader, std::uint64_t end, std::uint64_t count) {
  const std::uint64_t position = reader.absoluteOffset();
  QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::MalformedBox, position <= end && count <= end - position, L"ES descriptor is shorter than its fields.");
}

constexpr std::uint8_t ES_DESCRIPTOR_TAG = 0x03;
constexpr std::uint8_t DECODER_CONFIG_TAG = 0x04;
constexpr std::uint8_t DECODER_SPECIFIC_INFO_TAG = 0x05;

}  // namespace

MP4ElementaryStreamDescriptorBox::~MP4ElementaryStreamDescriptorBox() = default;

void MP4ElementaryStreamDescriptorBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_ES_DESCRIPTOR, "type == MP4BOX_ES_DESCRIPTOR");
  checkNotPast(reader);
  while (reader.absoluteOffset() < nextBox()) {
    std::uint8_t tag = 0;
    const std::uint64_t end = readDescriptorHeader(reader, nextBox(), tag);
    // decoder stays unset when an ES descriptor holds no configuration, so a later one is still
    // tried. Once it is set, further descriptors are only skipped.
    if (tag == ES_DESCRIPTOR_TAG && !decoder) {
      loadElementaryStreamDescriptor(reader, end);
    } else {
      reader.skip(end - reader.absoluteOffset());
    }
  }
  checkEnd(reader);
}

// Leaves the source exactly at end: each child is held within end, and each is either read or
// skipped to its own end. The caller's loop depends on that to find the next descriptor.
void MP4ElementaryStreamDescriptorBox::loadElementaryStreamDescriptor(MP4FieldReader& reader, std::uint64_t end) {
  constexpr std::uint8_t STREAM_DEPENDENCE = 0x80;
  constexpr std::uint8_t URL = 0x40;
  constexpr std::uint8_t OCR_STREAM = 0x20;
  // The 16-bit stream id and the flags byte. The flags then announce up to three optional fields,
  // which have to be passed in this order to reach the child descriptors.
  requireDescriptorBytes(reader, end, 3);
  std::uint16_t elementaryStreamId = 0;
  std::uint8_t streamFlags = 0;
  reader.readBigEndian(elementaryStreamId);
  reader.readBigEndian(streamFlags);
  if ((streamFlags & STREAM_DEPENDENCE) != 0) {
    requireDescriptorBytes(reader, end, 2);
    reader.skip(2);
  }
  if ((streamFlags & URL) != 0) {
    requireDescriptorBytes(reader, end, 1);
    std::uint8_t urlLength = 0;
    // The text's length is itself input, so it gets its own bound check after it is read and
    // before the skip.
    reader.readBigEndian(urlLength);
    requireDescriptorBytes(reader, end, urlLength);
    reader.skip(urlLength);
  }
  if ((streamFlags & OCR_STREAM) != 0) {
    requireDescriptorBytes(reader, end, 2);
    reader.skip(2);
  }
  while (reader.absoluteOffset() < end) {
    std::uint8_t tag = 0;
    const std::uint64_t childEnd = readDescriptorHeader(reader, end, tag);
    if (tag == DECODER_CONFIG_TAG && !decoder) {
      loadDecoderConfiguration(reader, childEnd);
    } else {
      reader.skip(childEnd - reader.absoluteOffset());
    }
  }
}

// Keeps the object type and the start of the first specific info, and leaves the source at end.
// The result is built in a local and stored last, so a refusal midway leaves decoder unset.
void MP4ElementaryStreamDescriptorBox::loadDecoderConfiguration(MP4FieldReader& reader, std::uint64_t end) {
  // objectTypeIndication, streamType, bufferSizeDB (24 bits), maxBitrate,
  // avgBitrate.
  constexpr std::uint64_t FIELDS = 13;
  requireDescriptorBytes(reader, end, FIELDS);
  MP4SampleEntry::DecoderConfiguration configuration{};
  reader.readBigEndian(configuration.objectTypeIndication);
  // Passes over the other 12 fixed bytes, 1 + 3 + 4 + 4; the object type was the thirteenth.
  reader.skip(FIELDS - 1);
  bool haveSpecificInfo = false;
  while (reader.absoluteOffset() < end) {
    std::uint8_t tag = 0;
    const std::uint64_t childEnd = readDescriptorHeader(reader, end, tag);
    if (tag == DECODER_SPECIFIC_INFO_TAG && !haveSpecificInfo) {
      // A flag of its own is needed because the first specific info may be empty; testing
      // specificInfo for emptiness would let a second one take its place.
      haveSpecificInfo = true;
      while (reader.absoluteOffset() < childEnd &&
             configuration.specificInfo.size() < MP4SampleEntry::DecoderConfiguration::KEPT) {
        std::uint8_t byte = 0;
        reader.readBigEndian(byte);
        configuration.specificInfo.push_back(byte);
      }
    }
    // Serves both cases: all of a descriptor that is not wanted, or what remains of the specific
    // info beyond KEPT bytes.
    reader.skip(childEnd - reader.absoluteOffset());
  }
  decoder = configuration;
}

MP4PixelAspectRatioBox::~MP4PixelAspectRatioBox() = default;

void MP4PixelAspectRatioBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_PIXEL_ASPECT, "type == MP4BOX_PIXEL_ASPECT");
  // The two numbers form a ratio, width to height of one pixel, such as 10 to 11. They are kept as
  // read, zeros included.
  reader.readBigEndian(aspect.horizontalSpacing);
  reader.readBigEndian(aspect.verticalSpacing);
  checkEnd(reader);
}

MP4FieldInfoBox::~MP4FieldInfoBox() = default;

void MP4FieldInfoBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_FIELD_INFO, "type == MP4BOX_FIELD_INFO");
  reader.readBigEndian(fields.count);
  reader.readBigEndian(fields.order);
  checkEnd(reader);
}

MP4ColourInformationBox::~MP4ColourInformationBox() = default;

void MP4ColourInformationBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_COLOUR, "type == MP4BOX_COLOUR");
  constexpr std::uint32_t NCLC = 0x6e636c63;  // 'nclc'
  constexpr std::uint32_t NCLX = 0x6e636c78;  // 'nclx'
  reader.readBigEndian(colour.colourType);
  if (colour.colourType == NCLC || colour.colourType == NCLX) {
    reader.readBigEndian(colour.primaries);
    reader.readBigEndian(colour.transfer);
    reader.readBigEndian(colour.matrix);
  }
  // The two coded forms share the three fields above, and only 'nclx' adds a byte, whose top bit
  // is the full range flag. If that byte were left unread, checkEnd would find the box one byte
  // short of its end.
  if (colour.colourType == NCLX) {
    std::uint8_t rangeByte = 0;
    reader.readBigEndian(rangeByte);
    colour.fullRange = (rangeByte & 0x80u) != 0;
  }
  if (colour.colourType != NCLC && colour.colourType != NCLX) {
    // An ICC profile: its bytes are passed over.
    checkNotPast(reader);
    reader.skip(nextBox() - reader.absoluteOffset());
  }
  checkEnd(reader);
}

namespace {

// The rest of a box whose tail means nothing to the reader.
void skipToEnd(MP4FieldReader& reader, const MP4Box& box) {
  // A position already past the end is left alone, so that the checkEnd that follows reports it;
  // the subtraction would wrap.
  const std::uint64_t position = reader.absoluteOffset();
  if (position < box.nextBox()) reader.skip(box.nextBox() - position);
}

// shift counts from the lowest bit of the word, and count may be at most 8, as the result is one
// byte. bitsOf(0x61, 5, 2) is 3.
std::uint8_t bitsOf(std::uint32_t word, unsigned shift, unsigned count) {
  return static_cast<std::uint8_t>((word >> shift) & ((1u << count) - 1));
}

}  // namespace

MP4AvcConfigurationBox::~MP4AvcConfigurationBox() = default;

// Each set is a 16-bit length followed by that many bytes. The contents are not kept, but every
// length must be read to find where the next field starts.
void MP4AvcConfigurationBox::skipParameterSets(MP4FieldReader& reader, unsigned count) {
  for (unsigned index = 0; index < count; ++index) {
    std::uint16_t length = 0;
    reader.readBigEndian(length);
    reader.skip(length);
  }
}

void MP4AvcConfigurationBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_AVC_CONFIGURATION, "type == MP4BOX_AVC_CONFIGURATION");
  std::uint8_t configurationVersion = 0;
  std::uint8_t lengthSize = 0;
  std::uint8_t sequenceSets = 0;
  std::uint8_t pictureSets = 0;
  reader.readBigEndian(configurationVersion);
  reader.readBigEndian(record.profile);
  reader.readBigEndian(record.profileCompatibility);
  reader.readBigEndian(record.level);
  // This byte is not kept, yet it has to be consumed to reach the set counts.
  reader.readBigEndian(lengthSize);
  reader.readBigEndian(sequenceSets);
  // The count is in the low five bits: 0xE1 means one set. The picture set count below uses its
  // whole byte.
  skipParameterSets(reader, sequenceSets & 0x1Fu);
  reader.readBigEndian(pictureSets);
  skipParameterSets(reader, pictureSets);
  // Profiles that may code other than 8-bit 4:2:0 add their format after
  // the parameter sets; older writers leave it out.
  const std::uint8_t profile = record.profile;
  const bool highProfile = profile == 100 || profile == 110 || profile == 122 || profile == 144;
  constexpr std::uint64_t EXTENSION_FIELDS = 4;
  // Three format bytes and the count of extension sets. With less room than that the record ends
  // here, and the format members keep the values they had.
  if (highProfile && reader.room() >= EXTENSION_FIELDS) {
    std::uint8_t byte = 0;
    reader.readBigEndian(byte);
    record.chromaFormat = static_cast<std::uint8_t>(byte & 0x03u);
    reader.readBigEndian(byte);
    // Three bits hold the depth less 8: 0xFA gives 2, which is 10-bit luma.
    record.bitDepthLumaMinus8 = static_cast<std::uint8_t>(byte & 0x07u);
    reader.readBigEndian(byte);
    record.bitDepthChromaMinus8 = static_cast<std::uint8_t>(byte & 0x07u);
    std::uint8_t extensionSets = 0;
    reader.readBigEndian(extensionSets);
    skipParameterSets(reader, extensionSets);
  }
  skipToEnd(reader, *this);
  checkEnd(reader);
}

MP4HevcConfigurationBox::~MP4HevcConfigurationBox() = default;

void MP4HevcConfigurationBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_HEVC_CONFIGURATION, "type == MP4BOX_HEVC_CONFIGURATION");
  // The 23 bytes before the arrays.
  constexpr std::uint64_t FIXED_FIELDS = 23;
  // The whole fixed part is required up front, though the reads below take only its first 19
  // bytes; the last four and the arrays are passed over by skipToEnd.
  reader.expect(FIXED_FIELDS);
  std::uint8_t configurationVersion = 0;
  std::uint8_t profileByte = 0;
  reader.readBigEndian(configurationVersion);
  reader.readBigEndian(profileByte);
  // One byte holds three fields: 0x22 gives profile space 0, high tier and profile 2.
  record.profileSpace = bitsOf(profileByte, 6, 2);
  record.highTier = bitsOf(profileByte, 5, 1) != 0;
  record.profile = bitsOf(profileByte, 0, 5);
  reader.skip(4 + 6);  // compatibility flags, constraint indicator flags
  // Kept as coded, which is thirty times the level: 153 stands for level 5.1.
  reader.readBigEndian(record.level);
  reader.skip(2 + 1);  // min_spatial_segmentation_idc, parallelismType
  std::uint8_t byte = 0;
  reader.readBigEndian(byte);
  record.chromaFormat = bitsOf(byte, 0, 2);
  reader.readBigEndian(byte);
  record.bitDepthLumaMinus8 = bitsOf(byte, 0, 3);
  reader.readBigEndian(byte);
  record.bitDepthChromaMinus8 = bitsOf(byte, 0, 3);
  skipToEnd(reader, *this);
  checkEnd(reader);
}

MP4Ac3SpecificBox::~MP4Ac3SpecificBox() = default;

void MP4Ac3SpecificBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_AC3_CONFIGURATION, "type == MP4BOX_AC3_CONFIGURATION");
  // fscod 2, bsid 5, bsmod 3, acmod 3, lfeon 1, bit_rate_code 5, reserved 5.
  std::uint16_t high = 0;
  std::uint8_t low = 0;
  reader.readBigEndian(high);
  reader.readBigEndian(low);
  // The three bytes form one 24-bit word, so shifts count from its lowest bit. 10 3D C0 gives
  // sample rate code 0, stream id 8, mode 0, coding mode 7, the LFE channel present and bit rate
  // code 14. The codes are stored without being turned into rates.
  const std::uint32_t bits = (std::uint32_t(high) << 8) | low;
  specific.sampleRateCode = bitsOf(bits, 22, 2);
  specific.bitStreamId = bitsOf(bits, 17, 5);
  specific.bitStreamMode = bitsOf(bits, 14, 3);
  specific.audioCodingMode = bitsOf(bits, 11, 3);
  specific.lfe = bitsOf(bits, 10, 1) != 0;
  specific.bitRateCode = bitsOf(bits, 5, 5);
  checkEnd(reader);
}

MP4Eac3SpecificBox::~MP4Eac3SpecificBox() = default;

void MP4Eac3SpecificBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_EAC3_CONFIGURATION, "type == MP4BOX_EAC3_CONFIGURATION");
  // data_rate 13, num_ind_sub 3 (the count minus one).
  std::uint16_t head = 0;
  reader.readBigEndian(head);
  // For example, 0x1400 gives a data rate of 640 and one independent substream, its low three bits
  // being 0.
  specific.dataRate = static_cast<std::uint16_t>(head >> 3);
  const unsigned substreams = (head & 0x07u) + 1;
  specific.independentSubstreams = static_cast<std::uint8_t>(substreams);
  for (unsigned index = 0; index < substreams; ++index) {
    // fscod 2, bsid 5, reserved 1, asvc 1, bsmod 3, acmod 3, lfeon 1,
    // reserved 3, num_dep_sub 4, then chan_loc 9 or reserved 1.
    std::uint16_t high = 0;
    std::uint8_t low = 0;
    reader.readBigEndian(high);
    reader.readBigEndian(low);
    const std::uint32_t bits = (std::uint32_t(high) << 8) | low;
    const std::uint8_t dependent = bitsOf(bits, 1, 4);
    // With dependent substreams the last field grows from one bit to nine, so the record takes 4
    // bytes instead of 3. Without this skip the next substream would start a byte early.
    if (dependent != 0) reader.skip(1);  // the rest of chan_loc
    // Only the first substream describes the stream in specific, but the others are still walked,
    // since the box announces them.
    if (index != 0) continue;
    specific.sampleRateCode = bitsOf(bits, 22, 2);
    specific.bitStreamId = bitsOf(bits, 17, 5);
    specific.bitStreamMode = bitsOf(bits, 12, 3);
    specific.audioCodingMode = bitsOf(bits, 9, 3);
    specific.lfe = bitsOf(bits, 8, 1) != 0;
    specific.dependentSubstreams = dependent;
  }
  skipToEnd(reader, *this);
  checkEnd(reader);
}

MP4AlacSpecificBox::~MP4AlacSpecificBox() = default;

// The fields add up to 24 bytes and checkEnd allows nothing after them. During the extension walk
// a box with a longer body is therefore recorded as unreadable, and the entry loads without it.
void MP4AlacSpecificBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_ALAC_CONFIGURATION, "type == MP4BOX_ALAC_CONFIGURATION");
  reader.readBigEndian(specific.frameLength);
  reader.readBigEndian(specific.compatibleVersion);
  reader.readBigEndian(specific.bitDepth);
  reader.skip(3);  // the Rice parameters pb, mb, kb
  reader.readBigEndian(specific.channelCount);
  reader.skip(2);  // maxRun
  reader.readBigEndian(specific.maxFrameBytes);
  reader.readBigEndian(specific.averageBitRate);
  reader.readBigEndian(specific.sampleRate);
  checkEnd(reader);
}

MP4OpusSpecificBox::~MP4OpusSpecificBox() = default;

void MP4OpusSpecificBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_OPUS_CONFIGURATION, "type == MP4BOX_OPUS_CONFIGURATION");
  reader.readBigEndian(specific.version);
  reader.readBigEndian(specific.channelCount);
  reader.readBigEndian(specific.preSkip);
  reader.readBigEndian(specific.inputSampleRate);
  reader.readBigEndian(specific.outputGain);
  reader.readBigEndian(specific.mappingFamily);
  // Family 0 has no mapping table, and streamCount and coupledCount are then not set. Otherwise
  // the table is two bytes plus one per channel: 8 bytes for six channels.
  if (specific.mappingFamily != 0) {
    std::uint8_t streams = 0;
    std::uint8_t coupled = 0;
    reader.readBigEndian(streams);
    reader.readBigEndian(coupled);
    specific.streamCount = streams;
    specific.coupledCount = coupled;
    reader.skip(specific.channelCount);  // the channel mapping, one byte per output channel
  }
  checkEnd(reader);
}

MP4FlacSpecificBox::~MP4FlacSpecificBox() = default;

void MP4FlacSpecificBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_FLAC_CONFIGURATION, "type == MP4BOX_FLAC_CONFIGURATION");
  constexpr std::uint8_t STREAMINFO = 0;
  constexpr std::uint32_t STREAMINFO_LENGTH = 34;
  bool last = false;
  // The blocks end at the one that carries the last flag. Each turn consumes at least a 4-byte
  // header, so blocks without that flag run into the box's end rather than looping forever.
  while (!last) {
    // last-metadata-block flag 1, block type 7, length 24.
    std::uint32_t header = 0;
    reader.readBigEndian(header);
    // 0x80000022 is a last block of type 0 with 34 bytes, the stream information.
    last = (header >> 31) != 0;
    const auto blockType = static_cast<std::uint8_t>((header >> 24) & 0x7Fu);
    const std::uint32_t length = header & 0xFFFFFFu;
    // Blocks of other types, stream information of an unexpected length and any after the first
    // are skipped, but their last flag still counts.
    if (blockType != STREAMINFO || length != STREAMINFO_LENGTH || streamInfo) {
      reader.skip(length);
      continue;
    }
    MP4SampleEntry::FlacStreamInfo info{};
    reader.readBigEndian(info.minimumBlockSize);
    reader.readBigEndian(info.maximumBlockSize);
    reader.skip(6);  // minimum and maximum frame sizes
    // sample rate 20, channels - 1 3, bits per sample - 1 5, total samples 36.
    std::uint64_t packed = 0;
    // 0x0AC442F000000000 gives 44100 Hz, 1 + 1 = 2 channels, 15 + 1 = 16 bits and a total of 0,
    // which in FLAC means that the number of samples is unknown.
    reader.readBigEndian(packed);
    info.sampleRate = static_cast<std::uint32_t>(packed >> 44);
    info.channelCount = static_cast<std::uint8_t>(((packed >> 41) & 0x7u) + 1);
    info.bitsPerSample = static_cast<std::uint8_t>(((packed >> 36) & 0x1Fu) + 1);
    info.totalSamples = packed & 0xFFFFFFFFFull;
    reader.skip(16);  // the MD5 signature
    streamInfo = info;
  }
  checkEnd(reader);
}

MP4TrackExtendsBox::~MP4TrackExtendsBox() = default;

void MP4TrackExtendsBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_TRACK_EXTENDS, "type == MP4BOX_TRACK_EXTENDS");
  reader.readBigEndian(trackId);
  // These defaults hold for the track's fragments where a fragment header or a run does not state
  // its own.
  reader.readBigEndian(defaultSampleDescriptionIndex);
  reader.readBigEndian(defaultSampleDuration);
  reader.readBigEndian(defaultSampleSize);
  reader.readBigEndian(defaultSampleFlags);
  checkEnd(reader);
}

MP4MovieExtendsHeaderBox::~MP4MovieExtendsHeaderBox() = default;

void MP4MovieExtendsHeaderBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_MOVIE_EXTENDS_HEADER, "type == MP4BOX_MOVIE_EXTENDS_HEADER");
  readVersionedTime(reader, version, fragmentDuration);
  checkEnd(reader);
}

MP4MovieFragmentHeaderBox::~MP4MovieFragmentHeaderBox() = default;

void MP4MovieFragmentHeaderBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_MOVIE_FRAGMENT_HEADER, "type == MP4BOX_MOVIE_FRAGMENT_HEADER");
  reader.readBigEndian(sequenceNumber);
  checkEnd(reader);
}

MP4TrackFragmentHeaderBox::~MP4TrackFragmentHeaderBox() = default;

void MP4TrackFragmentHeaderBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_TRACK_FRAGMENT_HEADER, "type == MP4BOX_TRACK_FRAGMENT_HEADER");
  reader.readBigEndian(trackId);
  // Absent fields take no bytes, so the tests must stand in the file's field order. A member whose
  // flag is clear keeps its earlier value, and users have to ask has() before trusting it over the
  // track's defaults.
  if (has(BASE_DATA_OFFSET_PRESENT)) reader.readBigEndian(baseDataOffset);
  if (has(SAMPLE_DESCRIPTION_INDEX_PRESENT)) reader.readBigEndian(sampleDescriptionIndex);
  if (has(DEFAULT_SAMPLE_DURATION_PRESENT)) reader.readBigEndian(defaultSampleDuration);
  if (has(DEFAULT_SAMPLE_SIZE_PRESENT)) reader.readBigEndian(defaultSampleSize);
  if (has(DEFAULT_SAMPLE_FLAGS_PRESENT)) reader.readBigEndian(defaultSampleFlags);
  checkEnd(reader);
}

MP4TrackFragmentDecodeTimeBox::~MP4TrackFragmentDecodeTimeBox() = default;

void MP4TrackFragmentDecodeTimeBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_TRACK_FRAGMENT_DECODE_TIME, "type == MP4BOX_TRACK_FRAGMENT_DECODE_TIME");
  readVersionedTime(reader, version, baseMediaDecodeTime);
  checkEnd(reader);
}

// Adds up to left_ samples to the tally, so only the first part of a long track is weighed: with
// 10 left, add(1001, 25) counts 10. Zero durations and zero counts use up none of it.
void MP4DurationTally::add(std::uint32_t duration, std::uint64_t times) {
  if (left_ == 0 || times == 0 || duration == 0) return;
  const std::uint64_t counted = std::min(times, left_);
  left_ -= counted;
  for (auto& entry : counts_) {
    if (entry.first == duration) {
      entry.second += counted;
      return;
    }
  }
  // A duration first seen when the table is full is dropped, although its samples have already
  // been taken from left_. The limit also keeps the linear search above short.
  if (counts_.size() < MAX_DISTINCT) counts_.emplace_back(duration, counted);
}

// The strict comparison lets the duration seen first win a tie. With nothing counted the result is
// 0.
std::uint32_t MP4DurationTally::mostFrequent() const {
  std::pair<std::uint32_t, std::uint64_t> best{0, 0};
  for (const auto& entry : counts_) {
    if (entry.second > best.second) best = entry;
  }
  return best.first;
}

// The defaults apply to samples whose entries leave a field out. The sinks may be null, which
// turns that report off; otherwise they must outlive the load. compositions is not a parameter, so
// it has to be set on the box before loading if offsets are wanted.
MP4TrackRunBox::MP4TrackRunBox(std::uint32_t defaultSampleDuration_, std::uint32_t defaultSampleSize_,
                               MP4DurationSink* durations_, std::uint32_t defaultSampleFlags_, MP4SyncSink* syncs_)
    : defaultSampleDuration(defaultSampleDuration_),
      defaultSampleSize(defaultSampleSize_),
      durations(durations_),
      defaultSampleFlags(defaultSampleFlags_),
      syncs(syncs_) {}

MP4TrackRunBox::~MP4TrackRunBox() = default;

// Each flagged field adds one 32-bit word, so the result runs from 0, when the samples have no
// entries at all, to 16.
std::uint32_t MP4TrackRunBox::bytesPerSampleEntry() const {
  std::uint32_t bytes = 0;
  for (const std::uint32_t field :
       {SAMPLE_DURATION_PRESENT, SAMPLE_SIZE_PRESENT, SAMPLE_FLAGS_PRESENT, SAMPLE_COMPOSITION_TIME_OFFSETS_PRESENT}) {
    if (has(field)) bytes += 4;
  }
  return bytes;
}

// Reads from the slice reader without a bound check, so the caller must first make sure that
// sampleCount entries of entryBytes each lie inside the box.
void MP4TrackRunBox::loadSamples(DataIO::SliceReader& reader, std::uint32_t entryBytes) {
  // Locals, not members: the duration sink is called between the reads.
  const bool withDuration = has(SAMPLE_DURATION_PRESENT);
  const bool withSize = has(SAMPLE_SIZE_PRESENT);
  const bool withFlags = has(SAMPLE_FLAGS_PRESENT);
  const bool withOffset = has(SAMPLE_COMPOSITION_TIME_OFFSETS_PRESENT);
  std::uint64_t total = 0;
  std::uint32_t first = 0;
  bool differ = false;
  for (std::uint32_t index = 0; index < sampleCount; ++index) {
    std::uint32_t duration = defaultSampleDuration;
    std::uint32_t sampleSize = defaultSampleSize;
    // The first sample's own flags, when the run states them, win over its
    // entry's.
    const bool firstStated = index == 0 && has(FIRST_SAMPLE_FLAGS_PRESENT);
    std::uint32_t sampleFlags = defaultSampleFlags;
    std::uint32_t compositionOffset = 0;
    if (withDuration) reader.readBigEndian(duration);
    if (withSize) reader.readBigEndian(sampleSize);
    if (withFlags) reader.readBigEndian(sampleFlags);
    if (withOffset) reader.readBigEndian(compositionOffset);
    // Applied after the reads, because the entry's own flags must be consumed even when they are
    // overruled.
    if (firstStated) sampleFlags = firstSampleFlags;
    // At most 2^32 - 1 sizes below 2^32 each: the sum fits 64 bits.
    total += sampleSize;
    // Sizes are compared only when the entries state them; with the default size they cannot
    // differ.
    if (withSize) {
      if (index == 0) first = sampleSize;
      differ = differ || sampleSize != first;
    }
    // Without this exit a few bytes of input could demand four billion turns. The total is
    // assigned, not added, because the first sample's size is already in it.
    if (entryBytes == 0) {
      // Every sample is alike: the rest need not be read one by one.
      total = std::uint64_t(sampleSize) * sampleCount;
      if (durations != nullptr) durations->addSized(duration, sampleSize, sampleCount);
      if (syncs != nullptr) {
        // Only the first sample's flags can differ from the rest.
        syncs->add(MP4SyncSink::isSync(sampleFlags), 1);
        // sampleCount is at least 1 inside the loop, so the subtraction cannot wrap; for a single
        // sample the sink gets a count of 0.
        syncs->add(MP4SyncSink::isSync(defaultSampleFlags), sampleCount - 1);
      }
      break;
    }
    if (durations != nullptr) durations->addSized(duration, sampleSize, 1);
    if (syncs != nullptr) syncs->add(MP4SyncSink::isSync(sampleFlags), 1);
    // Version 0 offsets are unsigned, version 1 signed: both kept as signed,
    // as 'ctts' offsets are.
    if (withOffset && compositions != nullptr) compositions->add(static_cast<std::int32_t>(compositionOffset), 1);
  }
  // Members change only after the last read, so a throw leaves them as they were. The sinks,
  // however, have by then been told of the samples before it.
  totalSize += total;
  sizesDiffer = differ;
}

void MP4TrackRunBox::loadSpecificBoxFields(MP4FieldReader& reader) {
  QUILM_CHECK(kSource, Cause::Internal, type == MP4BOX_TRACK_RUN, "type == MP4BOX_TRACK_RUN");
  reader.readBigEndian(sampleCount);
  if (has(DATA_OFFSET_PRESENT)) reader.readBigEndian(dataOffset);
  if (has(FIRST_SAMPLE_FLAGS_PRESENT)) reader.readBigEndian(firstSampleFlags);
  // The samples must fit in what is left of the box; compared in remaining
  // form, so that no product of the file's numbers can wrap.
  checkNotPast(reader);
  const std::uint64_t left = nextBox() - reader.absoluteOffset();
  const std::uint32_t entryBytes = bytesPerSampleEntry();
  // Runs without entries need no bytes, and the test also keeps the division from dividing by
  // zero. With 100 bytes left and 8 per entry, up to 12 samples pass.
  if (entryBytes != 0) {
    QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::MalformedBox, sampleCount <= left / entryBytes, "sampleCount <= left / entryBytes", L"TrackRunBox holds fewer samples than its sample count.");
  }
  // The entries were just found to lie inside the box: they are read
  // without a bound check each.
  const std::uint64_t entries = std::uint64_t(sampleCount) * entryBytes;
  // The samples must use up the box exactly: 12 entries of 8 bytes in 100 leave 4 over, which
  // checkEnd then refuses.
  reader.loadChecked(entries, [&](DataIO::SliceReader& slices) { loadSamples(slices, entryBytes); });
  checkEnd(reader);
}

}  // namespace MPEG
}  // namespace Essence
}  // namespace SDK
}  // namespace Quilm
