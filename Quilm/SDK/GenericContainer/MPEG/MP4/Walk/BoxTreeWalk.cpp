#include "Quilm/SDK/GenericContainer/MPEG/MP4/Walk/BoxTreeWalk.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "Quilm/SDK/Essence/MPEG/MP4/FourCharacterCode.h"
#include "Quilm/SDK/Essence/MPEG/MP4/MP4BoxHeader.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

namespace {

using Essence::MPEG::fourCharacterCode;
using Essence::MPEG::MP4BoxHeader;

// Boxes whose body is only child boxes.
constexpr std::uint32_t CONTAINERS[] = {
    fourCharacterCode("moov"), fourCharacterCode("trak"), fourCharacterCode("mdia"), fourCharacterCode("minf"),
    fourCharacterCode("stbl"), fourCharacterCode("edts"), fourCharacterCode("dinf"), fourCharacterCode("udta"),
    fourCharacterCode("mvex"), fourCharacterCode("moof"), fourCharacterCode("traf"), fourCharacterCode("mfra"),
    fourCharacterCode("ilst"), fourCharacterCode("sinf"), fourCharacterCode("schi"), fourCharacterCode("tref"),
    fourCharacterCode("wave"), fourCharacterCode("gmhd")};

// Full boxes: a version byte and 24 bits of flags start their body. 'meta'
// is one where it follows the ISO layout; see BoxTreeWalk::inside.
constexpr std::uint32_t FULL_BOXES[] = {
    fourCharacterCode("mvhd"), fourCharacterCode("tkhd"), fourCharacterCode("mdhd"), fourCharacterCode("hdlr"),
    fourCharacterCode("vmhd"), fourCharacterCode("smhd"), fourCharacterCode("hmhd"), fourCharacterCode("nmhd"),
    fourCharacterCode("sthd"), fourCharacterCode("gmin"), fourCharacterCode("dref"), fourCharacterCode("url "),
    fourCharacterCode("urn "), fourCharacterCode("alis"), fourCharacterCode("rsrc"), fourCharacterCode("stsd"),
    fourCharacterCode("stts"), fourCharacterCode("ctts"), fourCharacterCode("cslg"), fourCharacterCode("stss"),
    fourCharacterCode("stps"), fourCharacterCode("stsz"), fourCharacterCode("stz2"), fourCharacterCode("stsc"),
    fourCharacterCode("stco"), fourCharacterCode("co64"), fourCharacterCode("stsh"), fourCharacterCode("sdtp"),
    fourCharacterCode("sbgp"), fourCharacterCode("sgpd"), fourCharacterCode("subs"), fourCharacterCode("saiz"),
    fourCharacterCode("saio"), fourCharacterCode("padb"), fourCharacterCode("stdp"), fourCharacterCode("elst"),
    fourCharacterCode("mehd"), fourCharacterCode("trex"), fourCharacterCode("leva"), fourCharacterCode("mfhd"),
    fourCharacterCode("tfhd"), fourCharacterCode("tfdt"), fourCharacterCode("trun"), fourCharacterCode("tfra"),
    fourCharacterCode("mfro"), fourCharacterCode("sidx"), fourCharacterCode("ssix"), fourCharacterCode("prft"),
    fourCharacterCode("emsg"), fourCharacterCode("pssh"), fourCharacterCode("schm"), fourCharacterCode("tenc"),
    fourCharacterCode("senc"), fourCharacterCode("iloc"), fourCharacterCode("pitm"), fourCharacterCode("iinf"),
    fourCharacterCode("iref"), fourCharacterCode("elng"), fourCharacterCode("cprt"), fourCharacterCode("kind"),
    fourCharacterCode("esds"), fourCharacterCode("pcmC"), fourCharacterCode("chnl"), fourCharacterCode("dfLa"),
    fourCharacterCode("keys"), fourCharacterCode("tcmi")};

constexpr std::uint32_t META = fourCharacterCode("meta");
constexpr std::uint32_t SAMPLE_DESCRIPTION = fourCharacterCode("stsd");
constexpr std::uint32_t DATA_REFERENCE = fourCharacterCode("dref");
constexpr std::uint32_t ITEM_LIST = fourCharacterCode("ilst");
constexpr std::uint32_t HANDLER = fourCharacterCode("hdlr");
constexpr std::uint32_t MEDIA = fourCharacterCode("mdia");
constexpr std::uint32_t TRACK = fourCharacterCode("trak");
constexpr std::uint32_t VIDEO = fourCharacterCode("vide");
constexpr std::uint32_t SOUND = fourCharacterCode("soun");
constexpr std::uint32_t TIMECODE = fourCharacterCode("tmcd");

// The bytes before the child boxes: a full box's version and flags, and
// for 'stsd' and 'dref' the count of entries after them.
constexpr std::uint64_t FULL_BOX_FIELDS = 4;
constexpr std::uint64_t ENTRY_TABLE_FIELDS = 8;
// A sample entry's fields after its header, before its child boxes: the
// 8 every entry has (reserved bytes and the data reference index) and
// those of its kind.
constexpr std::uint64_t ENTRY_FIELDS = 8;
constexpr std::uint64_t VISUAL_ENTRY_FIELDS = 78;
constexpr std::uint64_t TIMECODE_ENTRY_FIELDS = 26;
// A sound entry's, by its version (the 16 bits after the common 8).
constexpr std::array<std::uint64_t, 3> SOUND_ENTRY_FIELDS = {28, 44, 64};

template <std::size_t N>
bool among(const std::uint32_t (&codes)[N], std::uint32_t type) {
  return std::find(std::begin(codes), std::end(codes), type) != std::end(codes);
}

std::uint32_t bigEndian32(const std::uint8_t* bytes) {
  return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

}  // namespace

BoxTreeWalk::BoxTreeWalk(DataIO::RandomAccessDataSource& source, std::uint64_t fileSize, std::uint32_t levels)
    : source_(source), fileSize_(fileSize), levels_(std::min(levels, MAX_DEPTH)) {}

void BoxTreeWalk::run(BoxSink& sink) {
  path_.clear();
  path_.reserve(MAX_DEPTH);
  path_.push_back(Open{0, 0, fileSize_, Children::Boxes});
  handler_ = 0;
  while (!path_.empty()) {
    if (path_.back().next >= path_.back().end) {
      path_.pop_back();
    } else {
      step(sink);
    }
  }
}

// The next child of the innermost open box: its line, and its own children
// opened when it has some and they are to be shown.
void BoxTreeWalk::step(BoxSink& sink) {
  Open& parent = path_.back();
  BoxLine line;
  line.depth = static_cast<std::uint32_t>(path_.size() - 1);
  line.offset = parent.next;
  const std::uint64_t left = parent.end - parent.next;
  std::uint8_t bytes[MP4BoxHeader::LARGE_LENGTH];
  const auto available = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof bytes));
  const std::optional<MP4BoxHeader> header =
      readAt(line.offset, bytes, available) ? MP4BoxHeader::decode(bytes, available) : std::nullopt;
  if (!header) {
    line.size = left;
    line.notes = NOT_A_BOX;
    parent.next = parent.end;
    sink.box(line);
    return;
  }
  line.type = header->type;
  line.headerSize = header->headerSize;
  line.size = header->size;
  if (header->headerSize == MP4BoxHeader::LARGE_LENGTH) line.notes |= LARGE_SIZE;
  if (header->runsToTheEnd()) {
    line.size = left;
    line.notes |= SIZE_ZERO;
  } else if (!header->holdsItsHeader()) {
    // Where the next box would start is unknown: the rest of the parent is left.
    line.notes |= BAD_SIZE;
    parent.next = parent.end;
    sink.box(line);
    return;
  }
  if (line.size > left) line.notes |= TRUNCATED;
  const std::uint64_t held = std::min(line.size, left);
  parent.next = line.offset + held;
  if (parent.children == Children::Boxes && among(FULL_BOXES, header->type)) readFullBoxFields(line, held);
  if (header->type == TRACK) handler_ = 0;
  noteHandler(line, held, parent);
  const std::optional<Inside> body = inside(line, held, parent);
  const bool deeper = body && line.depth + 1 < levels_;
  if (body && line.depth + 1 >= MAX_DEPTH) line.notes |= TOO_DEEP;
  sink.box(line);
  // `parent` is not used past here: opening a box may move the path.
  const std::uint64_t first = line.offset + line.headerSize + (body ? body->skip : 0);
  if (deeper && first < line.offset + held)
    path_.push_back(Open{*line.type, first, line.offset + held, body->children});
}

// Whether the box has children to walk, and where they start. A 'meta' is
// a full box in the ISO layout and a plain container in QuickTime's, whose
// first child, the handler, starts right after the header: the two are told
// apart by that handler's type.
std::optional<BoxTreeWalk::Inside> BoxTreeWalk::inside(BoxLine& line, std::uint64_t held, const Open& parent) {
  const std::uint32_t type = *line.type;
  if (parent.children == Children::SampleEntries) return Inside{sampleEntryFields(line, held), Children::Boxes};
  // Each item of a list of metadata holds its value in boxes.
  if (parent.type == ITEM_LIST || among(CONTAINERS, type)) return Inside{0, Children::Boxes};
  if (type == SAMPLE_DESCRIPTION) return Inside{ENTRY_TABLE_FIELDS, Children::SampleEntries};
  if (type == DATA_REFERENCE) return Inside{ENTRY_TABLE_FIELDS, Children::Boxes};
  if (type != META) return std::nullopt;
  std::uint8_t peek[8];
  if (held >= line.headerSize + sizeof peek && readAt(line.offset + line.headerSize, peek, sizeof peek) &&
      bigEndian32(peek + 4) == HANDLER) {
    return Inside{0, Children::Boxes};
  }
  readFullBoxFields(line, held);
  return Inside{FULL_BOX_FIELDS, Children::Boxes};
}

// The fixed fields of a sample entry, by the kind of its track (its
// handler); a sound entry's also by its version. An unknown sound version
// leaves the entry's children where they cannot be found: none are walked.
std::uint64_t BoxTreeWalk::sampleEntryFields(const BoxLine& line, std::uint64_t held) {
  if (handler_ == VIDEO) return VISUAL_ENTRY_FIELDS;
  if (handler_ == TIMECODE) return TIMECODE_ENTRY_FIELDS;
  if (handler_ != SOUND) return ENTRY_FIELDS;
  std::uint8_t version[2];
  if (held < line.headerSize + ENTRY_FIELDS + sizeof version ||
      !readAt(line.offset + line.headerSize + ENTRY_FIELDS, version, sizeof version)) {
    return held;
  }
  const unsigned number = unsigned(version[0]) << 8 | version[1];
  return number < SOUND_ENTRY_FIELDS.size() ? SOUND_ENTRY_FIELDS[number] : held;
}

void BoxTreeWalk::readFullBoxFields(BoxLine& line, std::uint64_t held) {
  std::uint8_t fields[FULL_BOX_FIELDS];
  if (held < line.headerSize + FULL_BOX_FIELDS || !readAt(line.offset + line.headerSize, fields, sizeof fields)) return;
  line.version = fields[0];
  line.flags = bigEndian32(fields) & 0xFFFFFF;
}

// A track's handler type, from the 'hdlr' of its 'mdia': after the version,
// flags and 4 bytes of pre_defined.
void BoxTreeWalk::noteHandler(const BoxLine& line, std::uint64_t held, const Open& parent) {
  constexpr std::uint64_t AT = 8;
  std::uint8_t type[4];
  if (*line.type != HANDLER || parent.type != MEDIA || held < line.headerSize + AT + sizeof type) return;
  if (readAt(line.offset + line.headerSize + AT, type, sizeof type)) handler_ = bigEndian32(type);
}

bool BoxTreeWalk::readAt(std::uint64_t offset, std::uint8_t* bytes, std::size_t count) {
  source_.seek(offset);
  return source_.read(bytes, count) == count;
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
