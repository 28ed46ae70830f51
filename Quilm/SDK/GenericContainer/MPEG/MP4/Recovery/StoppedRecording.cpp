/*
 * Walks a file's top-level boxes from offset 0, hopping from header to header by each box's size,
 * and records whether a movie box exists, where the first media data lies and which brands a
 * leading 'ftyp' lists. Box bodies are skipped, except that 'ftyp'. Each read seeks first, so no
 * step relies on where the previous one left the source. The walk ends at a short read, an
 * unusable size or a box reaching past the end, and keeps what it found so far.
 */
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/StoppedRecording.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "Quilm/SDK/Essence/MPEG/MP4/MP4BoxHeader.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

namespace {

std::uint32_t bigEndian32(const unsigned char* bytes) {
  // Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more would
  // overflow the sign bit at << 24.
  return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 |
         std::uint32_t(bytes[3]);
}

// Reads exactly `count` bytes at `offset`, or says it could not.
bool readAt(DataIO::RandomAccessDataSource& source, std::uint64_t offset, unsigned char* into, std::uint64_t count) {
  source.seek(offset);
  return source.read(into, count) == count;
}

// The brands of a whole 'ftyp' (the first 64), as the walk of a movie keeps them.
std::optional<FileType> fileTypeAt(DataIO::RandomAccessDataSource& source, std::uint64_t bodyOffset,
                                   std::uint64_t bodySize) {
  constexpr std::uint64_t MAX_BRANDS = 64;
  if (bodySize < 8) return std::nullopt;
  // A 24-byte body gives (24 - 8) / 4 = 4 brands; one to three odd bytes at the end are dropped.
  // The cap keeps a huge stated size from driving the allocation below.
  const std::uint64_t brands = std::min<std::uint64_t>((bodySize - 8) / 4, MAX_BRANDS);
  std::vector<unsigned char> body(8 + brands * 4);
  if (!readAt(source, bodyOffset, body.data(), body.size())) return std::nullopt;
  FileType fileType;
  fileType.majorBrand = bigEndian32(body.data());
  fileType.minorVersion = bigEndian32(body.data() + 4);
  for (std::uint64_t index = 0; index < brands; ++index) {
    fileType.compatibleBrands.push_back(bigEndian32(body.data() + 8 + index * 4));
  }
  return fileType;
}

}  // namespace

TopLevelShape scanTopLevel(DataIO::RandomAccessDataSource& source, TopLevelBoxes* boxes) {
  using Essence::MPEG::MP4BoxHeader;
  constexpr std::uint32_t FTYP = fourCharacterCode("ftyp");
  constexpr std::uint32_t MOOV = fourCharacterCode("moov");
  constexpr std::uint32_t MDAT = fourCharacterCode("mdat");
  source.seek(0);
  const std::uint64_t fileSize = source.bytesAvailable();
  if (boxes != nullptr) boxes->clear();
  TopLevelShape shape;
  std::uint64_t offset = 0;
  while (offset < fileSize && fileSize - offset >= MP4BoxHeader::LENGTH) {
    unsigned char bytes[MP4BoxHeader::LARGE_LENGTH];
    if (!readAt(source, offset, bytes, MP4BoxHeader::LENGTH)) break;
    std::optional<MP4BoxHeader> header = MP4BoxHeader::decode(bytes, MP4BoxHeader::LENGTH);
    if (!header) {  // the 64-bit size follows
      const std::uint64_t rest = MP4BoxHeader::LARGE_LENGTH - MP4BoxHeader::LENGTH;
      if (fileSize - offset < MP4BoxHeader::LARGE_LENGTH ||
          !readAt(source, offset + MP4BoxHeader::LENGTH, bytes + MP4BoxHeader::LENGTH, rest))
        break;
      header = MP4BoxHeader::decode(bytes, MP4BoxHeader::LARGE_LENGTH);
    }
    if (boxes != nullptr) boxes->add(offset, *header, fileSize);
    const std::uint64_t headerSize = header->headerSize;
    const std::uint64_t size = header->size;
    // An 'mdat' whose 64-bit size is still 0: the recorder reserved the
    // large header and stopped before it wrote the size; it runs to the end
    // as a 32-bit size of 0 does.
    const bool unwrittenLargeSize =
        header->type == MDAT && header->headerSize == MP4BoxHeader::LARGE_LENGTH && header->size == 0;
    const bool toTheEnd = header->runsToTheEnd() || unwrittenLargeSize;
    // This must come before the size is used: one smaller than the header would wrap size -
    // headerSize, and a size of 0 would never advance the offset.
    if (!toTheEnd && !header->holdsItsHeader()) break;  // nothing after it is known
    const std::uint64_t room = fileSize - offset;
    // Compared with the room left, since offset + size could overflow for a 64-bit size.
    const bool pastTheEnd = toTheEnd || size > room;
    // Set before the exit below, so a 'moov' cut off by the end of the file still counts.
    if (header->type == MOOV) shape.hasMovie = true;
    if (header->type == FTYP && offset == 0 && !pastTheEnd) {
      shape.fileType = fileTypeAt(source, headerSize, size - headerSize);
    }
    if (header->type == MDAT && !shape.media) {
      RecoveryPayload payload;
      payload.offset = offset + headerSize;
      // With 1000 bytes in the file, an 'mdat' at 32 claiming 5000 ends at 1000, while sizeField
      // keeps 5000.
      payload.end = pastTheEnd ? fileSize : offset + size;
      payload.sizeField = toTheEnd ? 0 : size;
      payload.header = static_cast<std::uint32_t>(headerSize);
      shape.media = payload;
    }
    if (pastTheEnd) break;
    offset += size;
  }
  source.seek(0);
  return shape;
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
