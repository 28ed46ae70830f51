/*
 * Turns the bytes of a 'moov' into a tree of boxes and turns such a tree back into bytes. Parsing
 * descends into the container types and copies the body of every other box unread, so a caller can
 * patch or replace single boxes and leave the rest alone. Sizes are not kept in the tree: they are
 * worked out from the content when it is written, so an edit may change a body's length freely.
 * Malformed input ends in MovieWriteError.
 */
#include "Quilm/SDK/Essence/MPEG/MP4/Writer/BoxTree.h"

#include <optional>

#include "Quilm/SDK/Essence/MPEG/MP4/FourCharacterCode.h"
#include "Quilm/SDK/Essence/MPEG/MP4/MP4BoxHeader.h"
#include "Quilm/SDK/Essence/MPEG/MP4/Writer/MovieWriter.h"

namespace Quilm::SDK::Essence::MPEG::Writer {

// The texts name the template "the reference's 'moov'": what recovery
// rebuilds from, and what the tool reports them as.
namespace {

// A field may end exactly at the body's end: in 8 bytes, offset 4 passes and offset 5 throws.
void checkField(const ByteVector& bytes, std::size_t at) {
  if (at + 4 > bytes.size()) throw MovieWriteError("a box of the reference's 'moov' is shorter than its fields");
}

// Only types whose body is nothing but boxes belong here. 'stsd' has fields ahead of its entries,
// so parsing it as a container would take those fields for a box header.
bool isContainer(std::uint32_t type) {
  return type == fourCharacterCode("moov") || type == fourCharacterCode("trak") || type == fourCharacterCode("mdia") ||
         type == fourCharacterCode("minf") || type == fourCharacterCode("stbl") || type == fourCharacterCode("edts");
}

}  // namespace

std::uint32_t read32(const ByteVector& bytes, std::size_t at) {
  checkField(bytes, at);
  return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8 |
         bytes[at + 3];
}

std::uint64_t read64(const ByteVector& bytes, std::size_t at) {
  return std::uint64_t(read32(bytes, at)) << 32 | read32(bytes, at + 4);
}

void overwrite32(ByteVector& bytes, std::size_t at, std::uint32_t value) {
  checkField(bytes, at);
  // The shift falls from 24 to 0, so 0x00010203 is stored as 00 01 02 03.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

void overwrite64(ByteVector& bytes, std::size_t at, std::uint64_t value) {
  overwrite32(bytes, at, static_cast<std::uint32_t>(value >> 32));
  overwrite32(bytes, at + 4, static_cast<std::uint32_t>(value));
}

void append32(ByteVector& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (24 - 8 * i)));
}

void append64(ByteVector& bytes, std::uint64_t value) {
  append32(bytes, static_cast<std::uint32_t>(value >> 32));
  append32(bytes, static_cast<std::uint32_t>(value));
}

Box Box::leaf(std::uint32_t type, ByteVector body) {
  Box box;
  box.type = type;
  box.body = std::move(body);
  return box;
}

// The pointer leads into `children`, so adding, erasing or reassigning children can leave it
// dangling; look the box up again afterwards.
Box* Box::child(std::uint32_t childType) {
  for (Box& box : children) {
    if (box.type == childType) return &box;
  }
  return nullptr;
}

const Box* Box::child(std::uint32_t childType) const {
  for (const Box& box : children) {
    if (box.type == childType) return &box;
  }
  return nullptr;
}

ByteVector Box::bytes() const {
  ByteVector out;
  appendTo(out);
  return out;
}

void Box::appendTo(ByteVector& out) const {
  // The children are written to a buffer first, because the size that precedes them is known only
  // once they are complete.
  ByteVector content;
  if (container) {
    for (const Box& box : children) box.appendTo(content);
  }
  // The flag alone decides what is written: a container's `body` and a leaf's `children` are
  // ignored.
  const ByteVector& written = container ? content : body;
  const std::uint64_t size = written.size() + MP4BoxHeader::LENGTH;
  if (size > 0xFFFFFFFFu) {
    append32(out, MP4BoxHeader::LARGE_SIZE);
    append32(out, type);
    // The 64-bit size also counts its own 8 bytes. A body of 4294967288 bytes makes `size`
    // 4294967296, one too many for 32 bits, and 4294967304 is written.
    append64(out, size + 8);
  } else {
    append32(out, static_cast<std::uint32_t>(size));
    append32(out, type);
  }
  out.insert(out.end(), written.begin(), written.end());
}

std::vector<Box> parseBoxes(const ByteVector& bytes, std::size_t begin, std::size_t end) {
  std::vector<Box> boxes;
  while (begin < end) {
    if (end - begin < MP4BoxHeader::LENGTH) throw MovieWriteError("the reference's 'moov' ends inside a box header");
    // Decoded from all the bytes left, so that only a 64-bit size cut off
    // by the end of the 'moov' makes a box shorter than its fields.
    const std::optional<MP4BoxHeader> header = MP4BoxHeader::decode(bytes.data() + begin, bytes.size() - begin);
    if (!header) throw MovieWriteError("a box of the reference's 'moov' is shorter than its fields");
    // A box that runs to the end takes what is left of the enclosing range, not of the whole
    // vector.
    const std::uint64_t size = header->runsToTheEnd() ? end - begin : header->size;
    // The lower bound makes each pass move `begin` forward, so the loop ends. The upper bound
    // keeps a child inside its parent: with 20 bytes left, a stated size of 24 throws.
    if (size < header->headerSize || size > end - begin) {
      throw MovieWriteError("a box of the reference's 'moov' overruns it");
    }
    Box box;
    box.type = header->type;
    const std::size_t bodyBegin = begin + header->headerSize;
    const std::size_t boxEnd = begin + static_cast<std::size_t>(size);
    box.container = isContainer(box.type);
    if (box.container) {
      // An empty body gives no children, which is valid.
      box.children = parseBoxes(bytes, bodyBegin, boxEnd);
    } else {
      box.body.assign(bytes.begin() + static_cast<std::ptrdiff_t>(bodyBegin),
                      bytes.begin() + static_cast<std::ptrdiff_t>(boxEnd));
    }
    boxes.push_back(std::move(box));
    begin = boxEnd;
  }
  return boxes;
}

}  // namespace Quilm::SDK::Essence::MPEG::Writer
