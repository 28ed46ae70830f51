/*
 * Walks a file's top-level boxes from the start and reports whether a movie box was met, the
 * brands of a leading 'ftyp', and where the first 'mdat' payload lies. Each step reads one box
 * header and jumps by the box's size, so payloads are not read. The walk stops at a header it
 * cannot read or a box that reaches past the file's end, and returns what it has found by then.
 */
#include "Quilm/SDK/GenericContainer/MPEG/MP4/StoppedRecording.h"

#include <algorithm>
#include <vector>

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

namespace {

std::uint32_t bigEndian32(const unsigned char* bytes) {
  return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 |
         std::uint32_t(bytes[3]);
}

std::uint64_t bigEndian64(const unsigned char* bytes) {
  return std::uint64_t(bigEndian32(bytes)) << 32 | bigEndian32(bytes + 4);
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
  // The major brand and minor version take 8 bytes, so a body of 24 holds 4 brands; the cap also
  // bounds the buffer, whatever size the box states.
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

TopLevelShape scanTopLevel(DataIO::RandomAccessDataSource& source) {
  constexpr std::uint32_t FTYP = fourCharacterCode("ftyp");
  constexpr std::uint32_t MOOV = fourCharacterCode("moov");
  constexpr std::uint32_t MDAT = fourCharacterCode("mdat");
  source.seek(0);
  const std::uint64_t fileSize = source.bytesAvailable();
  TopLevelShape shape;
  std::uint64_t offset = 0;
  while (offset < fileSize && fileSize - offset >= 8) {
    unsigned char header[16];
    if (!readAt(source, offset, header, 8)) break;
    const std::uint32_t size32 = bigEndian32(header);
    const std::uint32_t type = bigEndian32(header + 4);
    std::uint64_t headerSize = 8;
    std::uint64_t size = size32;
    if (size32 == 1) {
      if (fileSize - offset < 16 || !readAt(source, offset + 8, header + 8, 8)) break;
      headerSize = 16;
      size = bigEndian64(header + 8);
    }
    const bool toTheEnd = size32 == 0;
    if (!toTheEnd && size < headerSize) break;  // no box can be this small: nothing after it is known
    const std::uint64_t room = fileSize - offset;
    // Compared with the room left, because offset + size could wrap for a 64-bit size. A box that
    // passes leaves offset within the file.
    const bool pastTheEnd = toTheEnd || size > room;
    if (type == MOOV) shape.hasMovie = true;
    if (type == FTYP && offset == 0 && !pastTheEnd) shape.fileType = fileTypeAt(source, headerSize, size - headerSize);
    // Only the first 'mdat' is kept. In a file of 1000 bytes, one at 100 with an 8-byte header and
    // a stated size of 5000 gives offset 108, end 1000 and sizeField 5000.
    if (type == MDAT && !shape.media) {
      RecoveryPayload payload;
      payload.offset = offset + headerSize;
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
