#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Quilm/SDK/DataIO/DataSource.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/FailureCause.h"
#include "Quilm/SDK/KLV/Value.h"
#include "Quilm/SDK/Templates/Rational.h"
#include "Quilm/SDK/Types/Timestamp.h"

#if defined(_WIN32)
#define QUILM_MP4_API __declspec(dllexport)
#else
#define QUILM_MP4_API __attribute__((visibility("default")))
#endif

namespace Quilm::SDK::GenericContainer::MPEG::MP4 {

// A four-character code as the integer of its four ASCII characters read
// big-endian ('moov' is 0x6d6f6f76), as box and handler types are compared.
constexpr std::uint32_t fourCharacterCode(const char (&text)[5]) {
  return std::uint32_t(static_cast<unsigned char>(text[0])) << 24 |
         std::uint32_t(static_cast<unsigned char>(text[1])) << 16 |
         std::uint32_t(static_cast<unsigned char>(text[2])) << 8 | std::uint32_t(static_cast<unsigned char>(text[3]));
}

// Reads the structure of an ISO base media (MP4 / QuickTime) file and hands
// out every chunk of every track, in file order, as a value over the data
// source. Media bytes are never read by the reader itself.
//
// Lifecycle: construct over a source that outlives the reader and every value
// it hands out; initialize(); optionally setBounds(); nextEditBlock() until a
// block comes back without a value. One thread at a time.
class QUILM_MP4_API MP4Reader {
 public:
  // Four-character codes the reader's answers hold.
  struct Codes {
    static constexpr std::uint32_t MOVIE = fourCharacterCode("moov");
    static constexpr std::uint32_t MOVIE_FRAGMENT = fourCharacterCode("moof");
    static constexpr std::uint32_t HANDLER_AUDIO = fourCharacterCode("soun");
    static constexpr std::uint32_t HANDLER_VIDEO = fourCharacterCode("vide");
    static constexpr std::uint32_t HANDLER_TIMECODE = fourCharacterCode("tmcd");
  };

  using FailureCause = MP4::FailureCause;
  // The cause an exception carries (Unknown for one the reader did not throw).
  static FailureCause failureCauseOf(const Exceptions::BaseException& e) noexcept;
  // A stable name for programs: "no-movie-box", "truncated", ...
  static const char* failureCauseName(FailureCause cause) noexcept;

  // Sole owner of a delivered value; putting in a new value deletes the one
  // held before (unless it is the same object).
  class ValuePointer {
   public:
    ValuePointer() = default;
    ~ValuePointer() { reset(); }
    ValuePointer(const ValuePointer&) = delete;
    ValuePointer& operator=(const ValuePointer&) = delete;

    void reset(KLV::Value* value = nullptr) {
      if (value == value_) return;
      delete value_;
      value_ = value;
    }
    KLV::Value* get() const { return value_; }
    KLV::Value* operator->() const { return value_; }
    KLV::Value& operator*() const { return *value_; }
    explicit operator bool() const { return value_ != nullptr; }

   private:
    KLV::Value* value_ = nullptr;
  };

  struct EditBlock {
    std::uint32_t trackId = 0;
    std::uint32_t sampleCount = 0;
    ValuePointer value;  // null once no chunk is left
  };

  struct TrackInfo {
    std::uint32_t trackId = 0;
    std::uint32_t handlerType = 0;  // 'soun', 'vide' or any code as read
    std::uint32_t codingName = 0;   // format of the first sample entry, e.g. 'twos'
    std::uint16_t channelCount = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint32_t sampleRate = 0;               // Hz, integer part
    std::uint16_t soundDescriptionVersion = 0;  // QuickTime sound description version (audio only)
  };

  using TrackMap = std::map<std::uint32_t, TrackInfo>;

  // What a track's boxes say beyond TrackInfo. An unset field is one the
  // file does not give: unknown is never written as zero.
  enum class PcmByteOrder { BigEndian, LittleEndian };
  enum class PcmSampleType { SignedInteger, UnsignedInteger, Float };
  struct PcmFormat {
    PcmByteOrder byteOrder = PcmByteOrder::BigEndian;
    PcmSampleType sampleType = PcmSampleType::SignedInteger;
    std::uint16_t bitsPerSample = 0;
    std::string shortName;  // "s16be", "s24le", "f32be", "u8", ...
    // Empty, or what in the entry contradicts its coding (an 'enda' on
    // 'twos', format flags that name no format); the coding decided.
    std::string conflict;
  };
  // MPEG-4 audio ('mp4a'): the decoder configuration of 'esds'.
  struct Mpeg4Audio {
    std::uint8_t objectTypeIndication = 0;  // 0x40: MPEG-4 audio
    // From the AudioSpecificConfig, for object type indication 0x40 (and
    // the MPEG-2 AAC indications 0x66 to 0x68).
    std::optional<std::uint8_t> audioObjectType;       // 2: AAC LC, 5: SBR, 29: PS
    std::optional<std::uint32_t> sampleRate;           // Hz
    std::optional<std::uint32_t> extensionSampleRate;  // SBR output rate, for object types 5 and 29
    std::optional<std::uint8_t> channelConfiguration;
    std::optional<std::uint16_t> channelCount;  // unset for configuration 0 (given in the bitstream)
  };
  struct PixelAspect {
    std::uint32_t horizontalSpacing = 0;
    std::uint32_t verticalSpacing = 0;
  };
  struct FieldInfo {
    std::uint8_t count = 0;  // 1 progressive, 2 interlaced
    std::uint8_t order = 0;  // 1 top first, 6 bottom first, 9 and 14 interleaved (top, bottom first)
  };
  struct ColourInfo {
    std::uint32_t colourType = 0;  // 'nclc', 'nclx', or an ICC profile's kind ('prof', 'rICC')
    std::optional<std::uint16_t> primaries;
    std::optional<std::uint16_t> transfer;
    std::optional<std::uint16_t> matrix;
    std::optional<bool> fullRange;  // 'nclx' only
    // The codes named as ITU-T H.273 names them ("BT.709", "PQ (SMPTE ST
    // 2084)", ...); empty for a reserved code or an unset one.
    std::string primariesName;
    std::string transferName;
    std::string matrixName;
  };
  struct Picture {
    std::uint16_t width = 0;  // of the visual sample entry
    std::uint16_t height = 0;
    std::optional<std::uint32_t> presentationWidth;  // 'tkhd', 16.16 fixed point
    std::optional<std::uint32_t> presentationHeight;
    std::string compressorName;  // the entry's counted string, as bytes
    std::optional<PixelAspect> pixelAspect;
    std::optional<FieldInfo> fields;
    std::optional<ColourInfo> colour;
  };
  struct Edit {
    std::uint64_t segmentDuration = 0;  // movie time scale
    std::int64_t mediaTime = 0;         // media time scale; -1 an empty edit
    std::int32_t mediaRate = 0;         // 16.16 fixed point: 0x10000 is normal speed
  };
  struct EditList {
    std::vector<Edit> edits;
    // Set unless the list is one edit of the whole track from media time 0
    // at normal speed: then the media plays as stored.
    bool changesTimeline = false;
    // Whether frames and selections follow it: a leading empty edit at
    // most, then edits at normal speed of contiguous media. Any other list
    // is not applied at all, and the track keeps its unedited timeline.
    bool applied = false;
  };
  struct TimecodeDescription {
    std::uint32_t flags = 0;
    bool dropFrame = false;        // 0x1
    bool wrapsAt24Hours = false;   // 0x2
    bool negativeAllowed = false;  // 0x4
    bool counter = false;          // 0x8: samples count ticks, not frames
    std::uint32_t timeScale = 0;
    std::uint32_t frameDuration = 0;
    std::uint8_t framesPerSecond = 0;  // whole frames per second (30 for 29.97)
  };
  struct Timecode {
    bool negative = false;
    std::uint32_t hours = 0;
    std::uint8_t minutes = 0;
    std::uint8_t seconds = 0;
    std::uint8_t frames = 0;
    bool dropFrame = false;
    std::int64_t frameNumber = 0;  // as the sample holds it
  };
  // The header of the first frame of an MPEG-1/2 audio track (MP3 and its
  // layers): what only the media says, such as a mono stream.
  struct MpegAudioHeader {
    std::uint8_t version = 1;  // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
    std::uint8_t layer = 3;
    std::uint32_t bitRate = 0;  // bit/s; 0 for free format
    std::uint32_t sampleRate = 0;
    std::uint8_t channelMode = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    std::uint16_t channelCount = 2;
    bool crcProtected = false;
  };
  // A configuration or extension box of the sample entry whose fields are
  // malformed: the entry was read on after it, its detail left unset.
  struct UnreadableBox {
    std::uint32_t boxType = 0;  // 'esds', 'colr', 'dac3', ...
    std::string text;           // the refusal's text (what() of the exception once thrown)
  };
  // 'avcC': H.264 profile and level; chroma format and bit depths only from
  // the extension that high profiles' records may carry.
  struct AvcConfiguration {
    std::uint8_t profile = 0;                  // profile_idc: 66 Baseline, 77 Main, 100 High, 110 High 10, ...
    std::uint8_t profileCompatibility = 0;     // the constraint flags byte
    std::uint8_t level = 0;                    // level_idc: ten times the level (31 is 3.1)
    std::string profileName;                   // "Baseline", "High 4:2:2", ...; empty for an unknown profile
    std::optional<std::uint8_t> chromaFormat;  // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
    std::optional<std::uint8_t> bitDepthLuma;
    std::optional<std::uint8_t> bitDepthChroma;
  };
  // 'hvcC': HEVC profile, tier and level, and the record's format fields.
  struct HevcConfiguration {
    std::uint8_t profileSpace = 0;
    std::uint8_t profile = 0;       // general_profile_idc: 1 Main, 2 Main 10, 3 Main Still Picture, 4 range extensions
    bool highTier = false;          // general_tier_flag
    std::uint8_t level = 0;         // general_level_idc: thirty times the level (93 is 3.1)
    std::string profileName;        // empty for an unknown profile
    std::uint8_t chromaFormat = 0;  // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
    std::uint8_t bitDepthLuma = 0;
    std::uint8_t bitDepthChroma = 0;
  };
  // 'dac3': the AC-3 stream's parameters.
  struct Ac3Configuration {
    std::uint8_t sampleRateCode = 0;          // fscod
    std::optional<std::uint32_t> sampleRate;  // Hz; unset for the reserved code 3
    std::uint8_t bitStreamId = 0;             // bsid
    std::uint8_t bitStreamMode = 0;           // bsmod
    std::uint8_t audioCodingMode = 0;         // acmod: 0 is 1+1, 1 mono, 2 stereo, ... 7 is 3/2
    bool lfe = false;                         // lfeon
    std::uint16_t channelCount = 0;           // acmod's channels, plus one for the LFE
    std::uint8_t bitRateCode = 0;             // bit_rate_code
    std::optional<std::uint32_t> bitRate;     // kbit/s; unset for codes above 18
  };
  // 'dec3': the E-AC-3 stream's data rate and its first independent substream.
  struct Eac3Configuration {
    std::uint16_t dataRate = 0;               // kbit/s
    std::uint8_t independentSubstreams = 0;   // how many
    std::uint8_t sampleRateCode = 0;          // of the first independent substream
    std::optional<std::uint32_t> sampleRate;  // Hz; unset for code 3 (reduced rates)
    std::uint8_t bitStreamId = 0;
    std::uint8_t audioCodingMode = 0;
    bool lfe = false;
    std::uint16_t channelCount = 0;        // its acmod's channels plus the LFE
    std::uint8_t dependentSubstreams = 0;  // of the first independent substream
  };
  // 'alac': the Apple Lossless magic cookie.
  struct AlacConfiguration {
    std::uint32_t frameLength = 0;  // samples per frame
    std::uint8_t bitDepth = 0;
    std::uint8_t channelCount = 0;
    std::uint32_t maxFrameBytes = 0;
    std::uint32_t averageBitRate = 0;  // bit/s
    std::uint32_t sampleRate = 0;      // Hz
  };
  // 'dOps': the Opus stream's header fields.
  struct OpusConfiguration {
    std::uint8_t version = 0;
    std::uint8_t channelCount = 0;            // output channels
    std::uint16_t preSkip = 0;                // samples at 48 kHz to drop at the start
    std::uint32_t inputSampleRate = 0;        // Hz, of the original input (informational)
    std::int16_t outputGain = 0;              // dB in Q7.8
    std::uint8_t mappingFamily = 0;           // 0 mono/stereo, 1 Vorbis order, 255 undefined
    std::optional<std::uint8_t> streamCount;  // mapping families other than 0
    std::optional<std::uint8_t> coupledCount;
  };
  // 'dfLa': the FLAC STREAMINFO block.
  struct FlacConfiguration {
    std::uint16_t minimumBlockSize = 0;
    std::uint16_t maximumBlockSize = 0;
    std::uint32_t sampleRate = 0;  // Hz
    std::uint8_t channelCount = 0;
    std::uint8_t bitsPerSample = 0;
    std::optional<std::uint64_t> totalSamples;  // per channel; unset when the stream says 0 (unknown)
  };
  // Fragment runs of uncompressed audio whose bytes are not a whole number
  // of sample frames: each is delivered whole and counts the whole frames
  // it holds.
  struct PartialFrameRuns {
    std::uint64_t count = 0;
    std::uint64_t firstOffset = 0;  // the offset of the first such run's chunk
  };
  struct TrackDetails {
    std::uint32_t trackId = 0;
    std::optional<std::uint32_t> mediaTimeScale;  // 'mdhd'
    std::optional<std::uint64_t> mediaDuration;   // 'mdhd', media time scale
    std::optional<std::uint16_t> language;        // 'mdhd', as read
    // The ISO 639-2/T code when the language is packed (values of 0x400 and
    // above); empty for a QuickTime language code (below 0x400).
    std::string isoLanguage;
    // The ISO 639-2/T code that a QuickTime (Macintosh) language code
    // stands for ("eng" for 0, "und" for 32767 unspecified); empty for a
    // packed code and for a QuickTime code without a mapping.
    std::string quickTimeLanguage;
    std::optional<std::uint64_t> trackDuration;  // 'tkhd', movie time scale
    // The media's duration in seconds: 'mdhd' (duration over time scale);
    // when 'mdhd' says 0, its samples' durations summed ('stts' and its
    // movie fragments). Unset when neither gives a duration, or the time
    // scale is 0. A double: exact for any duration below 2^53 ticks.
    std::optional<double> durationSeconds;
    // 'mvhd': the scale of trackDuration and of edit segment durations.
    std::optional<std::uint32_t> movieTimeScale;
    // Whether a decoder cannot start at some sample: 'stss' (absent: every
    // sample can start) and the fragments' sample flags. Unset when the
    // track's samples were not seen.
    std::optional<bool> hasNonSyncSamples;
    // Unset unless a fragment run of the track's PCM is not whole frames.
    std::optional<PartialFrameRuns> partialFrameRuns;
    std::optional<std::uint16_t> soundDescriptionVersion;
    std::optional<Picture> picture;  // video tracks
    std::optional<PcmFormat> pcm;    // uncompressed audio
    std::optional<Mpeg4Audio> mpeg4Audio;
    std::optional<EditList> editList;
    std::optional<TimecodeDescription> timecode;  // 'tmcd' tracks
    // What the first sample entry's coding is, in words: "Apple ProRes 422
    // HQ", "H.264", "AAC LC", "PCM s16be", ...; empty for a code not known.
    std::string codingDescription;
    // The decoder configuration's object type indication ('esds' of any
    // entry) and its name ("MPEG-4 Audio", "MPEG-1 Audio (MP3)", ...; empty
    // for an indication not known).
    std::optional<std::uint8_t> objectTypeIndication;
    std::string objectTypeName;
    std::optional<AvcConfiguration> avc;    // 'avcC' of 'avc1'/'avc3' entries
    std::optional<HevcConfiguration> hevc;  // 'hvcC' of 'hvc1'/'hev1' entries
    std::optional<Ac3Configuration> ac3;    // 'dac3'
    std::optional<Eac3Configuration> eac3;  // 'dec3'
    std::optional<AlacConfiguration> alac;  // the 'alac' cookie
    std::optional<OpusConfiguration> opus;  // 'dOps'
    std::optional<FlacConfiguration> flac;  // 'dfLa'
    // The sample entry's configuration and extension boxes that could not
    // be read, in file order (the first 8 of them); initialize read on past
    // each of them.
    std::vector<UnreadableBox> unreadable;
  };
  using TrackDetailsMap = std::map<std::uint32_t, TrackDetails>;

  // 'ftyp': the brands the file says it follows.
  struct FileType {
    std::uint32_t majorBrand = 0;  // 'qt  ', 'isom', 'mp42', ...
    std::uint32_t minorVersion = 0;
    std::vector<std::uint32_t> compatibleBrands;
  };

  // A box at the top level of the file, as its header declares it.
  struct TopLevelBox {
    std::uint64_t offset = 0;
    // As declared (the 64-bit size when the header has one): the last box
    // of a file cut short may claim bytes past its end. A box declared to
    // run to the end of the file (size 0) has the bytes from its offset to
    // the end.
    std::uint64_t size = 0;
    std::uint32_t type = 0;        // 'ftyp', 'moov', 'mdat', ...
    std::uint32_t headerSize = 8;  // 16 with a 64-bit size
  };
  // topLevelBoxes() keeps at most this many boxes (2^20 less 16, which
  // fills the blocks of its storage), 8 bytes each: a file of millions of
  // tiny boxes costs the list no more than 8 MiB, and it holds every box of
  // a movie cut into one-frame fragments for five hours.
  static constexpr std::size_t TOP_LEVEL_BOXES_KEPT = (std::size_t(1) << 20) - 16;

  // A structure box that the file ends inside of: the movie box ('moov'),
  // or a movie fragment ('moof') of a fragmented movie. The reader keeps
  // what it could read, so tracks or fragments may be missing.
  struct Truncation {
    std::uint32_t boxType = 0;       // 0: the structure was whole
    std::uint64_t missingBytes = 0;  // declared bytes of the box beyond the end of the file
  };

  // What selectFrames chose of one track: delivery gives the chunks that hold
  // its samples to copy; the first `skipSamples` samples of the first of
  // them come before those, and `sampleCount` samples are to be copied (for
  // video, from the sync sample decoding starts at to the last selected
  // frame in decode order; for compressed audio, with the samples its
  // decoder needs first).
  struct TrackSelection {
    std::uint32_t trackId = 0;
    std::uint64_t skipSamples = 0;
    std::uint64_t sampleCount = 0;
    // The video track only: its last sync sample (its number in the track,
    // from 0) at or before the first sample the selected frames need, where
    // decoding must start. Unset for other tracks, and when no sample up to
    // it is a sync sample.
    std::optional<std::uint64_t> firstSyncSample;
    // In the track's media time scale: from the decode time of the first
    // copied sample to the first instant to show (rounded down), and how
    // long to show from there (rounded up): what the edit list of a copy
    // needs. leadIn is negative only when a frame presents before its
    // sync sample decodes.
    std::int64_t leadIn = 0;
    std::uint64_t keep = 0;
    std::uint32_t timeScale = 0;  // of leadIn and keep
    // In the movie time scale (rounded down): how long after the first
    // frame the track starts to show, as an empty edit delays it; 0 when
    // it shows from the first frame on.
    std::uint64_t delay = 0;
  };
  enum class SelectionResult {
    Selected,
    NoVideo,               // no video track, or one without frames: nothing is delivered
    FirstFrameOutOfRange,  // the first frame is not in the movie: nothing is delivered
    EmptyRange,            // a count of 0 (or below -1): nothing is delivered
  };
  struct FrameSelection {
    SelectionResult result = SelectionResult::NoVideo;
    std::uint64_t firstFrame = 0;
    std::uint64_t frameCount = 0;        // the frames selected: the count, up to the last played frame
    std::vector<TrackSelection> tracks;  // by track ID, every track with a selected sample
  };

  // A recording that stopped before its index ('moov') was written: where
  // its media data box ('mdat') lies.
  struct RecoveryPayload {
    std::uint64_t offset = 0;     // the first payload byte, after the box header
    std::uint64_t end = 0;        // the end of the payload as the file holds it
    std::uint64_t sizeField = 0;  // the box's size as written: 0 (to the end), or the 32- or 64-bit size
    std::uint32_t header = 0;     // header bytes: 8, or 16 with a 64-bit size
  };
  enum class RecoveryStatus { Recovered, NotNeeded };
  enum class RecoveryStop {
    EndOfData,         // every byte of the payload belongs to a recovered chunk
    Truncated,         // the data ends inside a sample, or too soon to verify the next chunk
    UnrecognisedData,  // bytes that no track's rule explains
  };
  // The partial end left out of the map.
  struct RecoveryTail {
    std::uint32_t trackId = 0;  // the track whose sample it begins; 0 when no rule can tell
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
  };
  struct RecoveredTrack {
    std::uint32_t trackId = 0;
    std::uint64_t chunks = 0;
    std::uint64_t samples = 0;
    std::uint64_t bytes = 0;
    std::string rule;  // how its samples were found: "pcm", "prores", "dnx", "mjpeg", "h264", "hevc", "pattern"
  };
  struct RecoveryReport {
    RecoveryStatus status = RecoveryStatus::NotNeeded;
    RecoveryPayload payload;  // of a recovered file
    std::uint64_t stopOffset = 0;
    RecoveryStop stop = RecoveryStop::EndOfData;
    std::optional<RecoveryTail> tail;
    std::vector<RecoveredTrack> tracks;  // by track ID
  };

  // With checkFileType set, initialize() requires the file to start with 'ftyp'.
  MP4Reader(DataIO::RandomAccessDataSource& source, bool checkFileType);
  ~MP4Reader();
  MP4Reader(const MP4Reader&) = delete;
  MP4Reader& operator=(const MP4Reader&) = delete;

  // Reads the file's structure; returns its tracks by track ID.
  TrackMap initialize();
  // Recovery mode, instead of initialize(), for a file whose 'moov' was
  // never written: the reference (a healthy recording made with the same
  // settings) is read as initialize() reads a file, and throws what it
  // throws; its tracks, sample descriptions and interleave are then found
  // again in this file's media data, and mapped so that delivery,
  // selection and the queries answer as they do for an intact file. A file
  // whose 'moov' is readable is mapped as initialize() maps it (status
  // NotNeeded). Returns the tracks, which are the reference's.
  TrackMap initializeFromReference(DataIO::RandomAccessDataSource& reference);
  // What the last initializeFromReference found; unset before one.
  std::optional<RecoveryReport> recovery() const;
  // What the recovered map holds of one track's samples beyond their
  // places (which sampleBytes gives), in decode order, as a rebuilt index
  // lists it.
  struct RecoveredSamples {
    // The sync samples, numbered from 1; empty when every sample is one.
    std::vector<std::uint64_t> syncSamples;
    // Composition offsets in the media time scale, as runs of (sample
    // count, offset); empty when every sample presents at its decode time.
    std::vector<std::pair<std::uint64_t, std::int64_t>> compositionOffsets;
  };
  // Of the last initializeFromReference that recovered the file; unset for
  // another track, or when it did not.
  std::optional<RecoveredSamples> recoveredSamples(std::uint32_t trackId) const;
  // Where the media data of a stopped recording lies: set when the file's
  // top-level boxes hold an 'mdat' and no 'moov'. Reads the box headers
  // through the source now.
  std::optional<RecoveryPayload> stoppedRecording();
  // Restricts delivery to the chunks around frames firstFrame .. firstFrame +
  // count (count -1: to the end). Returns the first frame's index inside its
  // chunk, 0 for an empty range, or all ones when no range could be chosen.
  std::uint64_t setBounds(std::uint64_t firstFrame, std::int64_t count);
  // Selects frames firstFrame .. firstFrame + count - 1 of the video track
  // as a player shows them (count -1: to its end): numbered in presentation
  // order, of the samples that present inside its edit list. Of every other
  // timed track, the samples whose presented spans overlap theirs on the
  // movie's timeline, compared exactly in integers. Delivery then gives, in
  // file order, only the chunks that hold selected samples, whatever the
  // interleave. Never throws.
  // initialize() and setBounds() end the selection.
  FrameSelection selectFrames(std::uint64_t firstFrame, std::int64_t count);
  // Fills editBlock with the next chunk; its value is null when none is left.
  void nextEditBlock(EditBlock& editBlock);
  // Where a chunk lies, without a value over its bytes.
  struct Chunk {
    std::uint32_t trackId = 0;
    std::uint32_t sampleCount = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    // The bytes of each of its samples when the tables give them all one
    // size (uncompressed audio: the bytes of one counted sample), else 0.
    std::uint64_t bytesPerSample = 0;
  };
  // Moves on exactly as nextEditBlock does (the same chunks, in the same
  // order, after the same bounds or selection; the two may be mixed), but
  // gives the chunk's place instead of a value: for a host that needs only
  // the map. False, with chunk unchanged, once no chunk is left.
  bool nextChunk(Chunk& chunk);
  // Where samples lie inside a chunk: from the chunk's offset, the bytes
  // before sample `first` of it and the bytes of samples first .. first +
  // count - 1, so that a host can copy exactly the samples a selection
  // names (the first delivered chunk of a track from skipSamples on, its
  // last up to sampleCount).
  struct SampleBytes {
    std::uint64_t from = 0;
    std::uint64_t length = 0;
  };
  // For a chunk as nextChunk gave it. Samples of one size are answered at
  // once. Otherwise their sizes are read now, through the source, from the
  // table that lists them ('stsz', or the fragment run's own 'trun'): 4
  // bytes for each of the chunk's first first + count samples, and for a
  // chunk of the 'moov' tables a walk over its table's chunks before it;
  // nothing is kept. A recovered map's sizes are taken from the map, after
  // the same walk. Unset when first + count passes the chunk's samples,
  // for a chunk the reader does not hold as given, and where the sizes
  // cannot be found or do not fit in the chunk (a table whose chunks lie
  // out of offset order, or that a second initialize mapped again; a 'trun'
  // stored after its data or 4 GiB or more before it; PCM that is not whole
  // frames). Throws as delivery does when the bytes cannot be read.
  std::optional<SampleBytes> sampleBytes(const Chunk& chunk, std::uint32_t first, std::uint32_t count);

  std::uint64_t duration() const;  // in frames
  // The frames a player shows of the first video track, in presentation
  // order inside its edit list (when the reader applies it), and the sum
  // of their shown durations in seconds: what selectFrames numbers. 0 and
  // unset without video.
  std::uint64_t playedFrames() const;
  std::optional<double> playedSeconds() const;
  Templates::Rational<int> editRate() const;
  const wchar_t* packageName() const;
  Types::Timestamp originalCreationDate() const;
  // The movie header's creation time as read: seconds since 1904-01-01
  // 00:00 UTC; 0 when the writer left it unset.
  std::uint64_t creationTime() const;
  // The local time zone's offset from UTC, in seconds east, at the creation
  // time (that of originalCreationDate). Unset for a creation time of 0 and
  // for one that the calendar cannot represent.
  std::optional<std::int32_t> creationDateUtcOffset() const;
  // What the last initialize found cut short.
  Truncation truncation() const;
  // Movie fragments among the top-level boxes that the reader does not map:
  // a 'moof' before 'moov', or a 'moof' when 'moov' holds no 'mvex'.
  enum class UnmappedFragments { None, BeforeMovie, WithoutMovieExtends };
  UnmappedFragments unmappedFragments() const;
  // The movie's duration in seconds, of the last initialize: 'mvhd'
  // (duration over time scale); when it says 0 (or all ones, unknown), the
  // 'mehd' in 'mvex'; else the longest track's durationSeconds. Unset when
  // none of these gives one.
  std::optional<double> durationSeconds() const;
  // The 'ftyp' box the file of the last initialize starts with; unset for
  // a file that starts otherwise, or whose 'ftyp' is too short for its two
  // fixed fields or lies partly beyond the end of the file. At most the
  // first 64 compatible brands are kept.
  std::optional<FileType> fileType() const;
  // The top-level boxes of the last initialize, in file order, as its walk
  // passed them (nothing is read now): from the first box through 'moov'
  // and on to the end of the file, up to and with the first box the file
  // does not hold whole, and up to a box smaller than its own header (what
  // follows is no known box). A walk that failed leaves the boxes it
  // passed. initializeFromReference and stoppedRecording leave the boxes of
  // their scan of the file (an initializeFromReference that needs no
  // recovery, those of its initialize). The first TOP_LEVEL_BOXES_KEPT are
  // kept; topLevelBoxesLeftOut() counts the boxes passed after them.
  std::vector<TopLevelBox> topLevelBoxes() const;
  std::uint64_t topLevelBoxesLeftOut() const;
  // The details of the tracks of the last initialize, by track ID (the
  // same tracks as its track map).
  TrackDetailsMap trackDetails() const;
  // The start timecode of a 'tmcd' track: its first sample's 4 bytes, read
  // through the source now. Unset for a track without a timecode
  // description or without samples, and in counter mode. Throws as
  // delivery does when the bytes cannot be read.
  std::optional<Timecode> startTimecode(std::uint32_t trackId);
  // The first frame header of an MPEG-1/2 audio track ('.mp3', or an 'esds'
  // naming MPEG-1 or MPEG-2 audio): its first sample's first 4 bytes, read
  // through the source now. Unset for another track, a track without
  // samples in its sample tables, a first sample shorter than 4 bytes, or
  // bytes that are not a frame header. Throws as delivery does when the
  // bytes cannot be read.
  std::optional<MpegAudioHeader> firstMpegAudioHeader(std::uint32_t trackId);

  static void* operator new(std::size_t size);
  static void* operator new[](std::size_t size);
  static void operator delete(void* pointer, std::size_t size) noexcept;
  static void operator delete[](void* pointer, std::size_t size) noexcept;
  static void* operator new(std::size_t size, void* place) noexcept;
  static void* operator new[](std::size_t size, void* place) noexcept;
  static void operator delete(void* pointer, void* place) noexcept;
  static void operator delete[](void* pointer, void* place) noexcept;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4
