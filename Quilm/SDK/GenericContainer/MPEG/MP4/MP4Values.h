#pragma once

// The values the reader hands out: its records, their enumerations and the
// four-character codes they hold. Plain types at namespace level, so that
// the module's own code names them without the reader class; MP4Reader
// names every one of them as well (MP4Reader::TrackInfo is TrackInfo).

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Quilm/SDK/Essence/MPEG/MP4/FourCharacterCode.h"
#include "Quilm/SDK/KLV/Value.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4 {

// Codes are compared as integers: fourCharacterCode("moov") is 0x6d6f6f76.
using Essence::MPEG::fourCharacterCode;

// Four-character codes the reader's answers hold.
struct Codes {
  static constexpr std::uint32_t MOVIE = fourCharacterCode("moov");
  static constexpr std::uint32_t MOVIE_FRAGMENT = fourCharacterCode("moof");
  static constexpr std::uint32_t HANDLER_AUDIO = fourCharacterCode("soun");
  static constexpr std::uint32_t HANDLER_VIDEO = fourCharacterCode("vide");
  static constexpr std::uint32_t HANDLER_TIMECODE = fourCharacterCode("tmcd");
};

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
  // 'tkhd': the transformation matrix as stored, a, b, u, c, d, v, x, y, w
  // (a point (p, q) shows at (a p + c q + x, b p + d q + y)); 16.16 fixed
  // point except u, v and w, which are 2.30.
  std::optional<std::array<std::int32_t, 9>> matrix;
  // Where the matrix turns the picture by a quarter turn, mirrored left to
  // right first or not, and does nothing else but move it: the turn in
  // degrees clockwise as shown (0, 90, 180 or 270); unset for any other matrix.
  std::optional<std::uint16_t> rotation;
  std::optional<bool> mirrored;  // set with rotation: the picture is mirrored left to right before the turn
  // The size shown, 16.16 fixed point, set with rotation: the presentation
  // size (the entry's where 'tkhd' gives none), swapped for 90 and 270.
  std::optional<std::uint32_t> displayWidth;
  std::optional<std::uint32_t> displayHeight;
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
// A track reference ('tref'): the kind ('tmcd' a timecode track, 'chap'
// chapters, 'hint', 'sync', 'cdsc' a description of, ...) and the track
// IDs it names.
struct TrackReference {
  std::uint32_t type = 0;
  std::vector<std::uint32_t> trackIds;
};
struct UnreadableBox {
  std::uint32_t boxType = 0;  // 'esds', 'colr', 'dac3', ...
  std::string text;           // the refusal's text (what() of the exception once thrown)
};
// 'avcC': H.264 profile and level; chroma format and bit depths from the
// extension that high profiles' records may carry, and for Baseline, Main
// and Extended (8-bit 4:2:0 by their profile) from the profile.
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
// What a decoder of an audio track puts out, and where each value comes
// from. Writers leave the sample entry's fields at placeholders for many
// codings (2 channels for a mono AAC or MP3, 0 Hz for a rate past 65535):
// the coding's configuration, or the first frame header, says better.
enum class AudioFactSource {
  SampleEntry,       // the entry's fields, as TrackInfo keeps them
  Configuration,     // the coding's configuration box ('esds', 'dac3', 'dec3', 'alac', 'dOps', 'dfLa')
  FirstFrameHeader,  // the first MPEG-1/2 audio frame header (firstMpegAudioHeader)
};
struct AudioOutput {
  std::uint16_t channelCount = 0;
  std::uint32_t sampleRate = 0;  // Hz
  AudioFactSource channelsFrom = AudioFactSource::SampleEntry;
  AudioFactSource rateFrom = AudioFactSource::SampleEntry;
};
// Fragment runs of uncompressed audio whose bytes are not a whole number
// of sample frames: each is delivered whole and counts the whole frames
// it holds.
struct PartialFrameRuns {
  std::uint64_t count = 0;
  std::uint64_t firstOffset = 0;  // the offset of the first such run's chunk
};
// How long a track's samples last, in its media time scale, from the
// durations its table gives. A last sample shorter than the one before is
// left out of shortest, longest and constant: streams often end on one.
struct SampleDurations {
  std::uint32_t timeScale = 0;  // of the durations: the media's
  std::uint32_t shortest = 0;   // ticks, of the samples that last (above 0)
  std::uint32_t longest = 0;
  bool constant = false;      // every sample lasts the same
  std::uint64_t samples = 0;  // every sample, the last included
  std::uint64_t ticks = 0;    // their durations summed
};
// Where a decoder can start in a video track, and whether its frames
// present in another order than they decode in.
struct GopStructure {
  std::uint64_t syncSamples = 0;
  // Frames from one sync sample to the next, fewest and most; unset with
  // fewer than two sync samples.
  std::optional<std::uint64_t> shortestSyncInterval;
  std::optional<std::uint64_t> longestSyncInterval;
  bool compositionOffsets = false;  // some frame presents away from its decode time
  // The most frames that decode before a frame and present after it: 0
  // when frames present in decode order (counted up to 256).
  std::uint32_t reorderDepth = 0;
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
  // Unset unless a fragment run's entry of the track's PCM lasts less than
  // its frames' sample periods (its frames are then timed inside it): how many.
  std::optional<std::uint64_t> pcmEntriesShorterThanFrames;
  std::optional<SampleDurations> frameDurations;   // video tracks: the frame rate; unset when no frame lasts
  std::optional<GopStructure> gop;                 // video tracks; unset when the sync states are not known
  std::optional<SampleDurations> packetDurations;  // audio tracks: how long packets last; unset when none lasts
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
  // Audio tracks: the channels and rate the coding's configuration gives,
  // else those of the sample entry. An MPEG-1/2 audio track's first frame
  // header, read on demand, is not taken here.
  std::optional<AudioOutput> audioOutput;
  // The sample entry's configuration and extension boxes that could not
  // be read, in file order (the first 8 of them); initialize read on past
  // each of them.
  std::vector<UnreadableBox> unreadable;
  // The track's references in the order 'tref' lists them; empty without one.
  std::vector<TrackReference> references;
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
// The reader keeps at most this many top-level boxes (2^20 less 16, which
// fills the blocks of its storage), 8 bytes each: a file of millions of
// tiny boxes costs the list no more than 8 MiB, and it holds every box of
// a movie cut into one-frame fragments for five hours.
inline constexpr std::size_t TOP_LEVEL_BOXES_KEPT = (std::size_t(1) << 20) - 16;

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
  // The first sample to copy: its number in the track, from 0 (the
  // sample `skipSamples` into the first delivered chunk of the track).
  std::uint64_t firstSample = 0;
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

// The file's box tree as MP4Reader::walkBoxes finds it, a box at a time.
// A container is walked at most this many levels down.
inline constexpr std::uint32_t BOX_TREE_MOST_LEVELS = 64;
// What a box line says beyond its place, size and type; each a bit, and a
// word in the text and the JSON (see boxNoteNames).
enum BoxNote : unsigned {
  LARGE_SIZE = 1u << 0,  // the header holds a 64-bit size
  SIZE_ZERO = 1u << 1,   // a size of 0: the box runs to its parent's end (the end of the file at the top)
  TRUNCATED = 1u << 2,   // claims more than its parent holds: its size is the claim, its children what is there
  BAD_SIZE = 1u << 3,    // a size smaller than its own header: what follows in its parent is not walked
  NOT_A_BOX = 1u << 4,   // bytes at a parent's end too few for a box header: their offset and count
  TOO_DEEP = 1u << 5,    // a container BOX_TREE_MOST_LEVELS levels down: its children are not walked
};

// The note words in bit order.
inline constexpr const char* BOX_NOTE_NAMES[] = {"large-size", "size-0",    "truncated",
                                                 "bad-size",   "not-a-box", "too-deep"};

// One box as the walk found it.
struct BoxLine {
  std::uint32_t depth = 0;  // 0 at the top level
  std::uint64_t offset = 0;
  // Its bytes: the declared size; for a size of 0, what it runs over; for
  // bytes that are not a box, their count.
  std::uint64_t size = 0;
  std::uint32_t headerSize = 0;  // 8 or 16; 0 for bytes that are not a box
  std::optional<std::uint32_t> type;
  // A full box's version and flags, when the box holds them.
  std::optional<std::uint8_t> version;
  std::optional<std::uint32_t> flags;
  unsigned notes = 0;
};

// Takes each box line as the walk finds it.
class BoxSink {
 public:
  virtual ~BoxSink() = default;
  virtual void box(const BoxLine& line) = 0;
};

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

// Where samples lie inside a chunk: from the chunk's offset, the bytes
// before sample `first` of it and the bytes of samples first .. first +
// count - 1, so that a host can copy exactly the samples a selection
// names (the first delivered chunk of a track from skipSamples on, its
// last up to sampleCount).
struct SampleBytes {
  std::uint64_t from = 0;
  std::uint64_t length = 0;
};

// One sample of a track in decode order, as its sample tables, its
// fragments or a recovery place it.
struct Sample {
  std::uint64_t number = 0;        // in decode order, from 0
  std::uint64_t chunk = 0;         // the track's chunk that holds it, numbered from 0 in sample order
  std::uint64_t chunkOffset = 0;   // where that chunk lies
  std::uint32_t chunkSamples = 0;  // the samples of that chunk
  std::uint32_t indexInChunk = 0;
  // Where its bytes lie. Unset (offset is then the chunk's, size 0) where
  // the tables cannot say: a fragment run whose 'trun' lies out of reach,
  // sizes that do not fit in the chunk.
  bool located = false;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  // In the track's media time scale: its decode time as stored (a sample
  // beyond the durations the tables give lies at their end, lasting 0),
  // and where it presents: decodeTime + compositionOffset.
  std::uint64_t decodeTime = 0;
  std::uint32_t duration = 0;
  std::int32_t compositionOffset = 0;
  std::int64_t presentationTime() const { return std::int64_t(decodeTime) + compositionOffset; }
  // A decoder can start at it ('stss', a fragment's sample flags; every
  // sample of a track without such a table). False where the track's
  // sync table could not be read.
  bool sync = false;
};

// Movie fragments among the top-level boxes that the reader does not map:
// a 'moof' before 'moov', or a 'moof' when 'moov' holds no 'mvex'.
enum class UnmappedFragments { None, BeforeMovie, WithoutMovieExtends };

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4
