#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Quilm/SDK/DataIO/SliceReader.h"
#include "Quilm/SDK/Templates/GrowableArray.h"

// One class per box kind that the reader loads: each reads its fields from a
// slice reader and holds itself to its declared end.
//
// Spelling: the names of the reader's published interface keep "Chunck"
// (MP4SampleToChunckBox, firstChunck, chunckOffset, FrameToChunckInfo), as
// hosts know them; the project's own names say "chunk" (ChunkIndex,
// ChunkSink, chunkCount).

namespace Quilm {
namespace SDK {
namespace Essence {
namespace MPEG {

// Four-character codes: the big-endian value of their four ASCII characters.
constexpr std::uint32_t MP4BOX_FILE_TYPE = 0x66747970;            // 'ftyp'
constexpr std::uint32_t MP4BOX_MOVIE = 0x6d6f6f76;                // 'moov'
constexpr std::uint32_t MP4BOX_MOVIE_HEADER = 0x6d766864;         // 'mvhd'
constexpr std::uint32_t MP4BOX_TRACK = 0x7472616b;                // 'trak'
constexpr std::uint32_t MP4BOX_TRACK_HEADER = 0x746b6864;         // 'tkhd'
constexpr std::uint32_t MP4BOX_MEDIA = 0x6d646961;                // 'mdia'
constexpr std::uint32_t MP4BOX_MEDIA_HEADER = 0x6d646864;         // 'mdhd'
constexpr std::uint32_t MP4BOX_HANDLER_REF = 0x68646c72;          // 'hdlr'
constexpr std::uint32_t MP4BOX_MEDIA_INFORMATION = 0x6d696e66;    // 'minf'
constexpr std::uint32_t MP4BOX_SAMPLE_TABLE = 0x7374626c;         // 'stbl'
constexpr std::uint32_t MP4BOX_SAMPLE_DESCRIPTION = 0x73747364;   // 'stsd'
constexpr std::uint32_t MP4BOX_TIME_TO_SAMPLE = 0x73747473;       // 'stts'
constexpr std::uint32_t MP4BOX_SAMPLE_SIZE = 0x7374737a;          // 'stsz'
constexpr std::uint32_t MP4BOX_COMPACT_SAMPLE_SIZE = 0x73747a32;  // 'stz2'
constexpr std::uint32_t MP4BOX_SAMPLE_TO_CHUNCK = 0x73747363;     // 'stsc'
constexpr std::uint32_t MP4BOX_SAMPLE_OFFSET = 0x7374636f;        // 'stco'
constexpr std::uint32_t MP4BOX_SAMPLE_OFFSET_64 = 0x636f3634;     // 'co64'

constexpr std::uint32_t MP4HANDLER_REFERENCE_AUDIO = 0x736f756e;  // 'soun'
constexpr std::uint32_t MP4HANDLER_REFERENCE_VIDEO = 0x76696465;  // 'vide'
constexpr std::uint32_t MP4HANDLER_REFERENCE_HINT = 0x68696e74;   // 'hint'

// A box header: declared size (the 64-bit escape resolved), type and where
// the box starts.
class MP4Box {
 public:
  virtual ~MP4Box();
  // Reads a header at the reader's position. A size of 0, or one whose end
  // passes 2^64, can never be passed over and is refused here, so every walk
  // can rely on nextBox() lying beyond offset.
  virtual void load(DataIO::SliceReader& reader);
  std::uint64_t nextBox() const { return offset + size; }

  std::uint64_t size = 0;
  std::uint32_t type = 0;
  std::uint64_t offset = 0;

 protected:
  // The header fields alone, without the progress check.
  void loadHeaderFields(DataIO::SliceReader& reader);
  // Every loaded box ends exactly at its declared end; only the message
  // differs from box to box.
  void checkEnd(const DataIO::SliceReader& reader, const wchar_t* message) const;
};

class MP4MovieBox : public MP4Box {
 public:
  ~MP4MovieBox() override;
};

// A box whose header carries a version and 24 bits of flags.
class MP4FullBox : public MP4Box {
 public:
  ~MP4FullBox() override;
  // Takes over a header already read; the reader stands right after it.
  void loadFromHeader(const MP4Box& header, DataIO::SliceReader& reader);
  virtual void loadSpecificBoxFields(DataIO::SliceReader& reader) = 0;

  std::uint8_t version = 0;
  std::uint32_t flags = 0;
  bool loaded = false;
};

class MP4MovieHeaderBox : public MP4FullBox {
 public:
  ~MP4MovieHeaderBox() override;
  void loadSpecificBoxFields(DataIO::SliceReader& reader) override;

  std::uint64_t creationTime = 0;
  std::uint64_t modificationTime = 0;
  std::uint32_t timeScale = 0;
  std::uint64_t duration = 0;
  std::uint32_t rate = 0;
  std::uint16_t volume = 0;
  std::uint8_t reserved1[2] = {};
  std::uint32_t reserved2[2] = {};
  std::uint32_t matrix[9] = {};
  std::uint32_t preDefined[6] = {};
  std::uint32_t nextTrackId = 0;
};

class MP4TrackHeaderBox : public MP4FullBox {
 public:
  ~MP4TrackHeaderBox() override;
  void loadSpecificBoxFields(DataIO::SliceReader& reader) override;

  std::uint64_t creationTime = 0;
  std::uint64_t modificationTime = 0;
  std::uint32_t trackId = 0;
  std::uint32_t reserved1 = 0;
  std::uint64_t duration = 0;
  std::uint32_t reserved2[2] = {};
  std::uint16_t layer = 0;
  std::uint16_t alternateGroup = 0;
  std::uint16_t volume = 0;
  std::uint16_t reserved3 = 0;
  std::uint32_t matrix[9] = {};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// 'mdhd': the media's own time scale, in which its sample durations count.
class MP4MediaHeaderBox : public MP4FullBox {
 public:
  ~MP4MediaHeaderBox() override;
  void loadSpecificBoxFields(DataIO::SliceReader& reader) override;

  std::uint64_t creationTime = 0;
  std::uint64_t modificationTime = 0;
  std::uint32_t timeScale = 0;
  std::uint64_t duration = 0;
  std::uint16_t language = 0;
  std::uint16_t quality = 0;
};

class MP4HandlerReferenceBox : public MP4FullBox {
 public:
  ~MP4HandlerReferenceBox() override;
  void loadSpecificBoxFields(DataIO::SliceReader& reader) override;

  std::uint32_t preDefined = 0;
  std::uint32_t handlerType = 0;
  std::uint32_t reserved[3] = {};
  std::string name;  // raw bytes: up to and including a NUL, or to the box's end
};

// One entry of a sample description. Its box type is the coding of the
// samples; the fields after the common ones depend on the track's handler.
class MP4SampleEntry : public MP4Box {
 public:
  ~MP4SampleEntry() override;
  void load(DataIO::SliceReader& reader) override;

  // Fields that QuickTime sound descriptions of version 1 add.
  struct SoundVersion1Fields {
    std::uint32_t samplesPerPacket;
    std::uint32_t bytesPerPacket;
    std::uint32_t bytesPerFrame;
    std::uint32_t bytesPerSample;
  };
  // Fields that QuickTime sound descriptions of version 2 add; the version 0
  // fields then hold fixed placeholders (3 channels, 16 bits, 1 Hz).
  struct SoundVersion2Fields {
    std::uint32_t structSize;
    double sampleRate;
    std::uint32_t channelCount;
    std::uint32_t constant;  // always 0x7F000000
    std::uint32_t bitsPerChannel;
    std::uint32_t formatFlags;
    std::uint32_t bytesPerPacket;
    std::uint32_t framesPerPacket;
  };
  struct AudioFields {
    std::uint32_t reserved1[2];
    std::uint16_t channelCount;
    std::uint16_t bitsPerSample;
    std::uint16_t preDefined;
    std::uint16_t reserved2;
    std::uint32_t sampleRate;  // integer part of the 16.16 rate
    // QuickTime's description version: the upper half of reserved1[0].
    std::uint16_t version;
    // Set when the entry's size left room for its version's fields.
    bool hasVersion1Fields;
    bool hasVersion2Fields;
    SoundVersion1Fields version1;
    SoundVersion2Fields version2;
  };
  struct VideoFields {
    std::uint16_t preDefined1;
    std::uint16_t reserved1;
    std::uint32_t preDefined2[3];
    std::uint16_t width;
    std::uint16_t height;
    std::uint32_t horizResolution;
    std::uint32_t vertResolution;
    std::uint32_t reserved2;
    std::uint16_t frameCount;
    std::uint8_t compressorName[32];
    std::uint16_t depth;
    std::int16_t preDefined3;
  };
  static constexpr std::uint32_t HINT_DATA_CAPACITY = 72;
  struct HintFields {
    std::uint32_t dataSize;
    std::uint8_t data[HINT_DATA_CAPACITY];
  };

  std::uint32_t handlerType = 0;
  std::uint32_t codingName = 0;
  std::uint8_t reserved[6] = {};
  std::uint16_t dataReferenceIndex = 0;
  union {
    AudioFields audio;
    VideoFields video;
    HintFields hint;
  };

  MP4SampleEntry();

 private:
  void clearKindFields();
  void loadAudio(DataIO::SliceReader& reader);
  void loadVideo(DataIO::SliceReader& reader);
  void loadHint(DataIO::SliceReader& reader);
};

class MP4SampleDescriptionBox : public MP4FullBox {
 public:
  explicit MP4SampleDescriptionBox(std::uint32_t handlerType_);
  ~MP4SampleDescriptionBox() override;
  void loadSpecificBoxFields(DataIO::SliceReader& reader) override;

  std::uint32_t handlerType;
  std::uint32_t entryCount = 0;
  std::vector<MP4SampleEntry> entries;
};

class MP4TimeToSampleBox : public MP4FullBox {
 public:
  ~MP4TimeToSampleBox() override;
  void loadSpecificBoxFields(DataIO::SliceReader& reader) override;

  std::uint32_t entryCount = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;  // (sample count, sample delta)
};

class MP4SampleSizeBox : public MP4FullBox {
 public:
  ~MP4SampleSizeBox() override;
  void loadSpecificBoxFields(DataIO::SliceReader& reader) override;

  std::uint32_t sampleSize = 0;
  std::uint32_t sampleCount = 0;
  Templates::GrowableArray<std::uint32_t> entriesSize;
};

class MP4SampleToChunckBox : public MP4FullBox {
 public:
  struct SampleToChunckInfo {
    std::uint32_t firstChunck;
    std::uint32_t samplesPerChunck;
    std::uint32_t sampleDescriptionIndex;
  };

  ~MP4SampleToChunckBox() override;
  void loadSpecificBoxFields(DataIO::SliceReader& reader) override;

  std::uint32_t entryCount = 0;
  std::vector<SampleToChunckInfo> samplesToChunck;
};

class MP4ChunckOffsetBox : public MP4FullBox {
 public:
  ~MP4ChunckOffsetBox() override;
  void loadSpecificBoxFields(DataIO::SliceReader& reader) override;

  std::uint32_t entryCount = 0;
  Templates::GrowableArray<std::uint64_t> chunckOffset;
};

}  // namespace MPEG
}  // namespace Essence
}  // namespace SDK
}  // namespace Quilm
