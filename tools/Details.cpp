/*
 * Turns what the MP4 reader found out about one track into either a labelled text block or a JSON
 * object. Small helpers each render one group of facts, and detailsText and detailsJson join their
 * results in a fixed order. The text form leaves out groups that are unset and rounds for reading,
 * while the JSON form writes null for an unset optional and mostly keeps raw stored values. The
 * functions change nothing outside themselves, so one call does not affect another. Both forms
 * share timecodeText, fieldOrderCode and channelModeName, so a change to one of those alters the
 * text and the JSON together.
 */
#include "Details.h"

#include <array>
#include <cinttypes>
#include <cmath>
#include <vector>

#include "BitRates.h"
#include "Json.h"
#include "Text.h"

namespace quilm {
namespace tool {

namespace {

// Track details as the tool shows them.
std::string seconds(std::int64_t count, std::uint32_t timeScale) {
  // The count is converted before dividing, so fractions survive: 1500 ticks at a scale of 1000
  // give "1.500 s". Nothing here guards against a scale of 0; the callers test for that first.
  return format("%.3f s", static_cast<double>(count) / timeScale);
}

// Euclid's algorithm: the pair (a, b) becomes (b, a % b) until b is 0. For 64 and 48 it goes to
// (48, 16), then (16, 0), and returns 16. If one argument is 0 the other comes back, so the result
// is 0 only when both are 0.
std::uint64_t greatestCommonDivisor(std::uint64_t a, std::uint64_t b) {
  while (b != 0) {
    const std::uint64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

std::string aspectText(const MP4Reader::PixelAspect& aspect) {
  // Spacings are reduced to lowest terms, so 64 by 48 shows as 4:3. The divisor is 64 bits wide,
  // which widens both quotients and is why they are printed with PRIu64.
  const std::uint64_t divisor = greatestCommonDivisor(aspect.horizontalSpacing, aspect.verticalSpacing);
  // Only two zero spacings give a divisor of 0, and dividing by it below would be undefined.
  if (divisor == 0) return "0:0";
  return format("%" PRIu64 ":%" PRIu64, aspect.horizontalSpacing / divisor, aspect.verticalSpacing / divisor);
}

// QuickTime's field detail, in the short form video tools use.
std::string fieldOrderCode(const MP4Reader::FieldInfo& fields) {
  // With a single field the order has no meaning and is not looked at. With any count other than 1
  // or 2 the order is not trusted to say anything either.
  if (fields.count == 1) return "progressive";
  if (fields.count != 2) return "unknown";
  switch (fields.order) {
    case 1:
      return "tt";
    case 6:
      return "bb";
    case 9:
      return "tb";
    case 14:
      return "bt";
    default:
      // Two fields in an order not listed above: still interlaced, but with no claim about which
      // field leads.
      return "interlaced";
  }
}

std::string fieldOrderText(const MP4Reader::FieldInfo& fields) {
  // Spells out the four two-letter codes. The other results of fieldOrderCode are already words
  // and pass through unchanged, so a new code there needs a line here too.
  std::string code = fieldOrderCode(fields);
  if (code == "tt") return "interlaced, top field first";
  if (code == "bb") return "interlaced, bottom field first";
  if (code == "tb") return "interlaced, top field coded first, bottom shown first";
  if (code == "bt") return "interlaced, bottom field coded first, top shown first";
  return code;
}

// The reader's name of the object type, or its number.
std::string audioObjectName(std::uint8_t type) {
  const std::string name = MP4Reader::audioObjectTypeName(type);
  return name.empty() ? format("MPEG-4 audio object type %u", type) : name;
}

// Writes hours, minutes, seconds and frames with at least two digits each. Drop-frame timecode has
// a semicolon before the frames, as in 01:00:00;02, and non-drop has a colon there. The JSON form
// uses the same string.
std::string timecodeText(const MP4Reader::Timecode& timecode) {
  return format("%s%02" PRIu32 ":%02u:%02u%c%02u", timecode.negative ? "-" : "", timecode.hours, timecode.minutes,
                timecode.seconds, timecode.dropFrame ? ';' : ':', timecode.frames);
}

}  // namespace

// Sums up an edit list in one phrase, with no label or line end. Two clocks are in play: segment
// durations count in the movie's time scale, media times in the track's own. With a movie scale of
// 1000 and a media scale of 48000, an empty edit of 500 followed by an edit of 10000 from media
// time 1024 gives "2 edits, delayed by 0.500 s, starts 0.021 s into the media, plays 10.000 s".
std::string editListText(const MP4Reader::EditList& list, const MP4Reader::TrackDetails& details,
                         std::uint32_t movieTimeScale) {
  std::string text = format("%zu edit%s", list.edits.size(), list.edits.size() == 1 ? "" : "s");
  // The reader has already decided whether the edits matter; if they don't, their values are not
  // described.
  if (!list.changesTimeline) return text + ", plays the media as stored";
  std::uint64_t delay = 0;
  const MP4Reader::Edit* firstPlayed = nullptr;
  // Finds the first edit that plays media and adds up the empty ones before it. Empty edits after
  // that point are gaps, not a delay, and later playing edits only show in the count of edits.
  for (const MP4Reader::Edit& edit : list.edits) {
    // A media time of -1 marks an empty edit, which shows nothing for its duration.
    if (edit.mediaTime == -1) {
      if (firstPlayed == nullptr) delay += edit.segmentDuration;
    } else if (firstPlayed == nullptr) {
      firstPlayed = &edit;
    }
  }
  // Without a movie time scale the delay can't be turned into seconds, so it is left out rather
  // than divided by 0.
  if (delay != 0 && movieTimeScale != 0)
    text += ", delayed by " + seconds(static_cast<std::int64_t>(delay), movieTimeScale);
  if (firstPlayed != nullptr) {
    // The start falls back to raw ticks when the media time scale is unset or 0, so it is still
    // reported.
    if (details.mediaTimeScale && *details.mediaTimeScale != 0) {
      text += ", starts " + seconds(firstPlayed->mediaTime, *details.mediaTimeScale) + " into the media";
    } else {
      text += format(", starts at media time %" PRId64, firstPlayed->mediaTime);
    }
    // The rate is 16.16 fixed point: 0x10000 is normal speed and goes unmentioned, while 0x8000
    // shows as 0.5.
    if (firstPlayed->mediaRate != 0x10000) text += format(", at rate %.4g", firstPlayed->mediaRate / 65536.0);
    if (movieTimeScale != 0) {
      text += ", plays " + seconds(static_cast<std::int64_t>(firstPlayed->segmentDuration), movieTimeScale);
    }
  } else {
    // Reached when the list has no edits or consists of empty ones only.
    text += ", no media plays";
  }
  return text;
}

namespace {

std::string mediaLine(const MP4Reader::TrackDetails& details, const std::optional<std::uint64_t>& bitRate) {
  // Dereferenced without a test, so the caller must make sure the time scale is set, as
  // detailsText does. It may still be 0.
  const std::uint32_t timeScale = *details.mediaTimeScale;
  std::string out = format("  Media:      time scale %" PRIu32, timeScale);
  if (details.mediaDuration) {
    out += format(", duration %" PRIu64, *details.mediaDuration);
    // A time scale of 0 leaves just the raw tick count on the line.
    if (timeScale != 0) out += " (" + seconds(static_cast<std::int64_t>(*details.mediaDuration), timeScale) + ")";
  }
  if (details.language) {
    // The ISO language is preferred. Without one, the numeric code is shown, followed in brackets
    // by the QuickTime name if there is one.
    out += details.isoLanguage.empty() ? format(", QuickTime language code %u", *details.language)
                                       : ", language " + details.isoLanguage;
    if (details.isoLanguage.empty() && !details.quickTimeLanguage.empty()) {
      out += " (" + details.quickTimeLanguage + ")";
    }
  }
  if (bitRate) out += ", " + bitRateText(*bitRate);
  // Three states: when the optional is unset the line says nothing about sync samples, which
  // differs from saying that every sample is one.
  if (details.hasNonSyncSamples) {
    out += *details.hasNonSyncSamples ? ", not every sample a sync sample" : ", every sample a sync sample";
  }
  return out + "\n";
}

// A level_idc as its level: ten times it for H.264, thirty times for HEVC.
std::string levelText(unsigned tenths) { return format("%u.%u", tenths / 10, tenths % 10); }

// What the configuration boxes say of the coding, after its name.
std::string configurationText(const MP4Reader::TrackDetails& details) {
  // The configurations are tried in a fixed order and the first one set supplies the whole text.
  // Each result starts with a space or a comma because codingLine appends it straight after the
  // coding's name.
  if (details.avc) {
    const auto& avc = *details.avc;
    // A profile without a name is shown by its number.
    std::string out = avc.profileName.empty() ? format(" profile %u", avc.profile) : " " + avc.profileName;
    out += ", level " + levelText(avc.level);
    if (avc.bitDepthLuma) out += format(", %u-bit", *avc.bitDepthLuma);
    return out;
  }
  if (details.hevc) {
    const auto& hevc = *details.hevc;
    std::string out = hevc.profileName.empty() ? format(" profile %u", hevc.profile) : " " + hevc.profileName;
    // Dividing by 3 brings the HEVC level to the tenths that levelText expects: 93 becomes 31 and
    // shows as 3.1.
    out += std::string(hevc.highTier ? ", high tier" : ", main tier") + ", level " + levelText(hevc.level / 3u);
    return out + format(", %u-bit", hevc.bitDepthLuma);
  }
  // The AC-3 and E-AC-3 sample rates are optional, so an unset one adds nothing to the text.
  const auto rate = [](const std::optional<std::uint32_t>& hz) { return hz ? format(", %" PRIu32 " Hz", *hz) : ""; };
  if (details.ac3) return format(", %u ch", details.ac3->channelCount) + rate(details.ac3->sampleRate);
  if (details.eac3) return format(", %u ch", details.eac3->channelCount) + rate(details.eac3->sampleRate);
  if (details.alac) {
    return format(", %u ch, %u-bit, %" PRIu32 " Hz", details.alac->channelCount, details.alac->bitDepth,
                  details.alac->sampleRate);
  }
  if (details.opus) return format(", %u ch", details.opus->channelCount);
  if (details.flac) {
    return format(", %u ch, %u-bit, %" PRIu32 " Hz", details.flac->channelCount, details.flac->bitsPerSample,
                  details.flac->sampleRate);
  }
  // No configuration is set, so the line keeps the coding's name alone.
  return "";
}

const char* channelModeName(std::uint8_t mode) {
  static const char* const NAMES[] = {"stereo", "joint stereo", "dual channel", "mono"};
  // The mask keeps the index within the four names for any byte passed in.
  return NAMES[mode & 3];
}

// Gives the frame header's facts as a suffix for the coding line, such as ", MPEG-1 Layer III, 128
// kbit/s, 44100 Hz, joint stereo (2 ch)".
std::string mpegAudioText(const MP4Reader::MpegAudioHeader& header) {
  static const char* const LAYERS[] = {"", "I", "II", "III"};
  // The version is an integer, so 2.5 is held as 25 and needs its own case; mpegAudioJson makes
  // the same exception.
  std::string out = header.version == 25 ? ", MPEG-2.5" : format(", MPEG-%u", header.version);
  // The mask bounds the index as in channelModeName; layer 0 has an empty name.
  out += std::string(" Layer ") + LAYERS[header.layer & 3];
  // A bit rate of 0 means free format, where the header doesn't give the rate. Otherwise it is in
  // bits per second, so 128000 shows as 128.
  out += header.bitRate == 0 ? ", free format" : format(", %" PRIu32 " kbit/s", header.bitRate / 1000);
  return out + format(", %" PRIu32 " Hz, %s (%u ch)", header.sampleRate, channelModeName(header.channelMode),
                      header.channelCount);
}

std::string codingLine(const MP4Reader::TrackDetails& details, const MP4Reader::MpegAudioHeader* mpegAudio) {
  // The three parts are joined without separators, since the later two bring their own. A null
  // mpegAudio adds nothing.
  return "  Coding:     " + printable(details.codingDescription) + configurationText(details) +
         (mpegAudio ? mpegAudioText(*mpegAudio) : std::string()) + "\n";
}

std::string pcmLines(const MP4Reader::TrackInfo& track, const MP4Reader::PcmFormat& pcm) {
  // The channel count and sample rate come from the track, not from the PCM format.
  std::string out =
      format("  Format:     %s, %u ch, %" PRIu32 " Hz\n", pcm.shortName.c_str(), track.channelCount, track.sampleRate);
  // The indent puts the note under the values of the line above, past the label column.
  if (!pcm.conflict.empty()) out += "              note: " + pcm.conflict + "\n";
  return out;
}

std::string mpeg4AudioLine(const MP4Reader::Mpeg4Audio& audio) {
  // Without an object type there is just the indication to show. In that case detailsText also
  // prints a coding line, if there is a description.
  if (!audio.audioObjectType)
    return format("  Format:     object type indication 0x%02x\n", audio.objectTypeIndication);
  std::string out = "  Format:     " + audioObjectName(*audio.audioObjectType);
  // An unset channel count means the configuration doesn't give it, so the text points to the
  // stream instead of showing a number.
  out += audio.channelCount ? format(", %u ch", *audio.channelCount) : std::string(", channels in the stream");
  // The extension rate wins when both are set: a sample rate of 24000 with an extension rate of
  // 48000 shows 48000 Hz. If neither is set, no rate appears.
  const auto rate = audio.extensionSampleRate ? audio.extensionSampleRate : audio.sampleRate;
  if (rate) out += format(", %" PRIu32 " Hz", *rate);
  return out + "\n";
}

// What the track header's matrix does, when it does more than move the
// picture: the quarter turn and the size shown, or that it is none.
std::string turnText(const MP4Reader::Picture& picture) {
  if (!picture.matrix) return "";
  // A matrix without a rotation is one that the reader could not express as a quarter turn, so no
  // angle or shown size is given.
  if (!picture.rotation) return ", transformed by a matrix that is no quarter turn";
  // No turn and no mirroring: the matrix at most moves the picture, which isn't worth a mention.
  if (*picture.rotation == 0 && !picture.mirrored.value_or(false)) return "";
  std::string out = picture.mirrored.value_or(false) ? ", mirrored" : "";
  // The joining word depends on what came before: ", rotated 90 degrees" alone, but ", mirrored
  // and rotated 90 degrees" after mirroring.
  if (*picture.rotation != 0) out += format("%s rotated %u degrees", out.empty() ? "," : " and", *picture.rotation);
  // The shown sizes are 16.16 fixed point, and the shift keeps whole pixels only. An unset size
  // prints as 0.
  return out + format(", shown %" PRIu32 "x%" PRIu32, picture.displayWidth.value_or(0) >> 16,
                      picture.displayHeight.value_or(0) >> 16);
}

// A rate or a length with at most three decimals, trailing zeros dropped: 25, 29.97, 23.976.
std::string shortDecimal(double value) {
  // Three decimals are always written first, so the zeros removed next are those after the point.
  // The point stops the loop, which is why 100 stays "100" and doesn't shrink to "1".
  std::string text = format("%.3f", value);
  while (text.back() == '0') text.pop_back();
  // A whole number is left with a bare point, as in "25.", which goes too.
  if (text.back() == '.') text.pop_back();
  return text;
}

// Frames per second from the length of one frame: a scale of 30000 with 1001 ticks gives 29.970,
// shortened to 29.97. The division is done in double, as an integer one would give 29.
std::string fpsOf(std::uint32_t timeScale, std::uint32_t ticks) {
  return shortDecimal(static_cast<double>(timeScale) / ticks);
}

std::string frameRateLine(const MP4Reader::SampleDurations& frames) {
  std::string out = "  Frame rate: ";
  // With constant durations the shortest one stands for all of them.
  if (frames.constant) return out + fpsOf(frames.timeScale, frames.shortest) + " fps constant\n";
  // The longest frame gives the lowest rate, so it comes first. At a scale of 600, frames of 20 to
  // 25 ticks read "variable, 24 to 30 fps".
  out += "variable, " + fpsOf(frames.timeScale, frames.longest) + " to " + fpsOf(frames.timeScale, frames.shortest);
  out += " fps";
  // The average is the frame count over the total time: 300 frames in 6600 ticks at a scale of 600
  // give 27.273. A total of 0 ticks would divide by 0, so the average is then left out.
  if (frames.ticks != 0) {
    out += ", average " +
           shortDecimal(static_cast<double>(frames.samples) * frames.timeScale / static_cast<double>(frames.ticks));
  }
  return out + "\n";
}

std::string gopLine(const MP4Reader::GopStructure& gop) {
  std::string out = "  GOP:        ";
  // The order of these tests matters. The intervals are optional and may be read only once the
  // first two branches have ruled out their absence; testing the shortest covers the longest too,
  // so the reader must set both or neither.
  if (gop.syncSamples == 0) {
    out += "no sync sample";
  } else if (!gop.shortestSyncInterval) {
    out += "one sync sample";
  } else if (*gop.longestSyncInterval == 1) {
    // A longest interval of 1 leaves no room for frames between sync samples. Tested before the
    // equal case, it avoids "every 1 frames".
    out += "every frame a sync sample";
  } else if (*gop.shortestSyncInterval == *gop.longestSyncInterval) {
    out += format("sync samples every %" PRIu64 " frames", *gop.shortestSyncInterval);
  } else {
    out += format("sync samples %" PRIu64 " to %" PRIu64 " frames apart", *gop.shortestSyncInterval,
                  *gop.longestSyncInterval);
  }
  // Composition offsets may be present without changing the frame order, so a depth of 0 still
  // separates the two cases on the next line.
  if (gop.reorderDepth != 0) return out + format(", frames reorder, depth %" PRIu32 "\n", gop.reorderDepth);
  return out + (gop.compositionOffsets ? ", composition offsets without reordering\n" : ", no reordering\n");
}

std::string packetsLine(const MP4Reader::SampleDurations& packets) {
  // Six decimals, because a packet is short: 1024 ticks at a scale of 48000 are 0.021333 s. The
  // lambda divides by the scale, so it is called only after the test for 0 below.
  const auto secondsOf = [&](std::uint32_t ticks) {
    return format("%.6f", static_cast<double>(ticks) / packets.timeScale);
  };
  // Returns no line at all for a scale of 0. The frame rate line leaves the same test to its
  // caller.
  if (packets.timeScale == 0) return "";
  if (packets.constant) {
    return format("  Packets:    %" PRIu32 " tick%s each (", packets.shortest, packets.shortest == 1 ? "" : "s") +
           secondsOf(packets.shortest) + " s)\n";
  }
  return format("  Packets:    variable, %" PRIu32 " to %" PRIu32 " ticks (", packets.shortest, packets.longest) +
         secondsOf(packets.shortest) + " to " + secondsOf(packets.longest) + " s)\n";
}

std::string pictureLine(const MP4Reader::Picture& picture) {
  std::string out = format("  Picture:    %ux%u", picture.width, picture.height);
  if (picture.pixelAspect) out += ", " + aspectText(*picture.pixelAspect);
  if (picture.fields) out += ", " + fieldOrderText(*picture.fields);
  // The presentation size is 16.16 fixed point and is compared in whole pixels, so a difference in
  // the fraction alone is ignored. A stored 1440x1080 with a presentation width of 1920 << 16 adds
  // ", shown at 1920x1080". A width of 0 counts as not given.
  if (picture.presentationWidth && picture.presentationHeight && *picture.presentationWidth != 0 &&
      (*picture.presentationWidth >> 16 != picture.width || *picture.presentationHeight >> 16 != picture.height)) {
    out +=
        format(", shown at %" PRIu32 "x%" PRIu32, *picture.presentationWidth >> 16, *picture.presentationHeight >> 16);
  }
  out += turnText(picture);
  // The primaries stand for all three codes: transfer and matrix are dereferenced below without a
  // test, so the reader must set them together.
  if (picture.colour && picture.colour->primaries) {
    const MP4Reader::ColourInfo& colour = *picture.colour;
    out += format(", colour %u-%u-%u", *colour.primaries, *colour.transfer, *colour.matrix);
    const auto name = [](const std::string& text) { return text.empty() ? std::string("reserved") : text; };
    // One known name is enough to open the brackets, and the missing ones then read "reserved".
    // With no name known, the numbers stand alone.
    if (!colour.primariesName.empty() || !colour.transferName.empty() || !colour.matrixName.empty()) {
      out +=
          " (" + name(colour.primariesName) + ", " + name(colour.transferName) + ", " + name(colour.matrixName) + ")";
    }
  }
  if (!picture.compressorName.empty()) out += ", '" + printable(picture.compressorName) + "'";
  return out + "\n";
}

// The kinds of reference the tool names in words; any other shows its code.
std::string referencesLine(const std::vector<MP4Reader::TrackReference>& references) {
  // Lists the references separated by semicolons, each with its track ids, for example "timecode
  // track 2; hinted tracks 4, 5".
  std::string out = "  References: ";
  for (std::size_t r = 0; r < references.size(); ++r) {
    const MP4Reader::TrackReference& reference = references[r];
    const std::string code = codeText(reference.type);
    const std::string kind = code == "tmcd"   ? "timecode"
                             : code == "chap" ? "chapters"
                             : code == "hint" ? "hinted"
                             : code == "sync" ? "synchronised with"
                             : code == "cdsc" ? "describes"
                                              : "'" + code + "'";
    out += (r == 0 ? "" : "; ") + kind + (reference.trackIds.size() == 1 ? " track" : " tracks");
    for (std::size_t k = 0; k < reference.trackIds.size(); ++k) {
      out += (k == 0 ? " " : ", ") + std::to_string(reference.trackIds[k]);
    }
    // A reference may hold no ids; it then reads "tracks (none)" instead of ending abruptly.
    if (reference.trackIds.empty()) out += " (none)";
  }
  return out + "\n";
}

std::string timecodeLine(const MP4Reader::TimecodeDescription& timecode,
                         const std::optional<MP4Reader::Timecode>& start, const std::string& startError) {
  std::string out = "  Timecode:   ";
  // A start value wins over an error text. Without a start, an empty error means it is simply not
  // known, and any other error is quoted.
  out += start ? timecodeText(*start) : startError.empty() ? "start unknown" : "start unreadable: " + startError;
  return out + format(" (%u fps, %s)\n", timecode.framesPerSecond, timecode.dropFrame ? "drop-frame" : "non-drop");
}

}  // namespace

// The details block under the track table: a few labelled lines per track.
std::string detailsText(const MP4Reader::TrackInfo& track, const MP4Reader::TrackDetails& details,
                        const std::optional<MP4Reader::Timecode>& start, const std::string& startError,
                        const std::optional<std::uint64_t>& bitRate, const MP4Reader::MpegAudioHeader* mpegAudio) {
  std::string out = format("Track %" PRIu32 " (%s)\n", track.trackId, codeText(track.handlerType).c_str());
  // The bit rate is part of this line, so a track without a media time scale shows none.
  if (details.mediaTimeScale) out += mediaLine(details, bitRate);
  // PCM, MPEG-4 audio and timecode name their coding on a line of their own.
  const bool formatNamesIt =
      details.pcm || details.timecode || (details.mpeg4Audio && details.mpeg4Audio->audioObjectType);
  // Skipped when a later line names the coding, to avoid saying it twice. The frame header's facts
  // appear on this line alone, so they are skipped with it.
  if (!details.codingDescription.empty() && !formatNamesIt) out += codingLine(details, mpegAudio);
  if (details.pcm) out += pcmLines(track, *details.pcm);
  if (details.mpeg4Audio) out += mpeg4AudioLine(*details.mpeg4Audio);
  if (details.picture) out += pictureLine(*details.picture);
  // The scale is tested here because frameRateLine doesn't test it, and a scale of 0 would print
  // as 0 fps.
  if (details.frameDurations && details.frameDurations->timeScale != 0) {
    out += frameRateLine(*details.frameDurations);
  }
  if (details.gop) out += gopLine(*details.gop);
  if (details.packetDurations) out += packetsLine(*details.packetDurations);
  // The start and its error are shown only for a track that has a timecode description.
  if (details.timecode) out += timecodeLine(*details.timecode, start, startError);
  if (!details.references.empty()) out += referencesLine(details.references);
  if (details.editList) {
    // An unset movie time scale is passed as 0, which makes editListText leave out the delay and
    // the played length.
    out += "  Edit list:  " + editListText(*details.editList, details, details.movieTimeScale.value_or(0)) + "\n";
  }
  return out;
}

namespace {

// The value rendered, or null.
template <typename T, typename Render>
std::string jsonOr(const std::optional<T>& value, Render render) {
  // The renderer runs only on a value that is present, so it never has to handle an unset one.
  // Functions and lambdas both fit.
  return value ? render(*value) : std::string("null");
}

std::string pcmJson(const MP4Reader::PcmFormat& pcm) {
  // A sample type that is neither float nor unsigned is written as "signed"; likewise a byte order
  // other than little is written as "big". A new enumerator would fall into these defaults
  // unnoticed.
  const char* type = pcm.sampleType == MP4Reader::PcmSampleType::Float             ? "float"
                     : pcm.sampleType == MP4Reader::PcmSampleType::UnsignedInteger ? "unsigned"
                                                                                   : "signed";
  std::string out = "{\"shortName\": " + jsonString(pcm.shortName);
  out += format(", \"byteOrder\": \"%s\", \"sampleType\": \"%s\", \"bitsPerSample\": %u",
                pcm.byteOrder == MP4Reader::PcmByteOrder::LittleEndian ? "little" : "big", type, pcm.bitsPerSample);
  return out + ", \"conflict\": " + (pcm.conflict.empty() ? std::string("null") : jsonString(pcm.conflict)) + "}";
}

// Keeps both sample rates apart, where the text line picks one of them.
std::string mpeg4AudioJson(const MP4Reader::Mpeg4Audio& audio) {
  std::string out = format("{\"objectTypeIndication\": %u", audio.objectTypeIndication);
  out += ", \"audioObjectType\": " + jsonOptional(audio.audioObjectType);
  out += ", \"sampleRate\": " + jsonOptional(audio.sampleRate);
  out += ", \"extensionSampleRate\": " + jsonOptional(audio.extensionSampleRate);
  out += ", \"channelConfiguration\": " + jsonOptional(audio.channelConfiguration);
  return out + ", \"channelCount\": " + jsonOptional(audio.channelCount) + "}";
}

// A name, or null for an empty one.
std::string nameJson(const std::string& name) { return name.empty() ? std::string("null") : jsonString(name); }

std::string colourJson(const MP4Reader::ColourInfo& colour) {
  std::string out = "{\"colourType\": " + jsonString(codeText(colour.colourType));
  out += ", \"primaries\": " + jsonOptional(colour.primaries);
  out += ", \"transfer\": " + jsonOptional(colour.transfer);
  out += ", \"matrix\": " + jsonOptional(colour.matrix);
  // A missing name is null here, while the text form calls it "reserved".
  out += ", \"primariesName\": " + nameJson(colour.primariesName);
  out += ", \"transferName\": " + nameJson(colour.transferName);
  out += ", \"matrixName\": " + nameJson(colour.matrixName);
  return out + ", \"fullRange\": " + jsonOr(colour.fullRange, jsonBool) + "}";
}

std::string avcJson(const MP4Reader::AvcConfiguration& avc) {
  std::string out = format("{\"profile\": %u, \"profileName\": ", avc.profile) + nameJson(avc.profileName);
  // The level stays as stored, such as 31, where the text form shows 3.1.
  out += format(", \"level\": %u", avc.level);
  out += ", \"chromaFormat\": " + jsonOptional(avc.chromaFormat);
  out += ", \"bitDepthLuma\": " + jsonOptional(avc.bitDepthLuma);
  return out + ", \"bitDepthChroma\": " + jsonOptional(avc.bitDepthChroma) + "}";
}

std::string hevcJson(const MP4Reader::HevcConfiguration& hevc) {
  std::string out = format("{\"profile\": %u, \"profileName\": ", hevc.profile) + nameJson(hevc.profileName);
  // The level is the stored number here as well, 93 for level 3.1, so readers of the JSON must
  // divide by 30 for HEVC but by 10 for H.264.
  out += format(", \"tier\": \"%s\", \"level\": %u, \"chromaFormat\": %u", hevc.highTier ? "high" : "main", hevc.level,
                hevc.chromaFormat);
  return out + format(", \"bitDepthLuma\": %u, \"bitDepthChroma\": %u}", hevc.bitDepthLuma, hevc.bitDepthChroma);
}

std::string ac3Json(const MP4Reader::Ac3Configuration& ac3) {
  // The strings from jsonBool are temporaries that last until the end of the full expression, so
  // c_str() stays valid while format runs. Keeping such a pointer for a later statement would
  // leave it dangling.
  std::string out = format("{\"channelCount\": %u, \"lfe\": %s, \"audioCodingMode\": %u", ac3.channelCount,
                           jsonBool(ac3.lfe).c_str(), ac3.audioCodingMode);
  out += ", \"sampleRate\": " + jsonOptional(ac3.sampleRate);
  return out + ", \"bitRate\": " + jsonOptional(ac3.bitRate) + "}";
}

std::string eac3Json(const MP4Reader::Eac3Configuration& eac3) {
  std::string out = format("{\"channelCount\": %u, \"lfe\": %s, \"dataRate\": %u", eac3.channelCount,
                           jsonBool(eac3.lfe).c_str(), eac3.dataRate);
  out += format(", \"independentSubstreams\": %u, \"dependentSubstreams\": %u", eac3.independentSubstreams,
                eac3.dependentSubstreams);
  return out + ", \"sampleRate\": " + jsonOptional(eac3.sampleRate) + "}";
}

std::string alacJson(const MP4Reader::AlacConfiguration& alac) {
  return format("{\"bitDepth\": %u, \"channelCount\": %u, \"sampleRate\": %" PRIu32 ", \"frameLength\": %" PRIu32
                ", \"averageBitRate\": %" PRIu32 "}",
                alac.bitDepth, alac.channelCount, alac.sampleRate, alac.frameLength, alac.averageBitRate);
}

std::string opusJson(const MP4Reader::OpusConfiguration& opus) {
  return format("{\"channelCount\": %u, \"preSkip\": %u, \"inputSampleRate\": %" PRIu32 ", \"mappingFamily\": %u}",
                opus.channelCount, opus.preSkip, opus.inputSampleRate, opus.mappingFamily);
}

std::string flacJson(const MP4Reader::FlacConfiguration& flac) {
  std::string out = format("{\"sampleRate\": %" PRIu32 ", \"channelCount\": %u, \"bitsPerSample\": %u", flac.sampleRate,
                           flac.channelCount, flac.bitsPerSample);
  // The sample total is optional and becomes null when unset.
  return out + ", \"totalSamples\": " + jsonOptional(flac.totalSamples) + "}";
}

std::string mpegAudioJson(const MP4Reader::MpegAudioHeader& header) {
  // The version goes out as a number, with 25 written as 2.5. The bit rate stays in bits per
  // second, and 0 still means free format.
  return format("{\"version\": %s, \"layer\": %u, \"bitRate\": %" PRIu32 ", \"sampleRate\": %" PRIu32
                ", \"channelMode\": %s, \"channelCount\": %u, \"crcProtected\": %s}",
                header.version == 25 ? "2.5" : std::to_string(header.version).c_str(), header.layer, header.bitRate,
                header.sampleRate, jsonString(channelModeName(header.channelMode)).c_str(), header.channelCount,
                jsonBool(header.crcProtected).c_str());
}

const char* sourceName(MP4Reader::AudioFactSource source) {
  switch (source) {
    case MP4Reader::AudioFactSource::Configuration:
      return "configuration";
    case MP4Reader::AudioFactSource::FirstFrameHeader:
      return "frame header";
    case MP4Reader::AudioFactSource::SampleEntry:
      // Leaves the switch for the return below, so a value outside the enumeration also gets a
      // valid string. With no default label, compilers can warn when an enumerator is added and
      // not handled.
      break;
  }
  return "sample entry";
}

std::string audioOutputJson(const MP4Reader::AudioOutput& output) {
  // Channels and rate each carry their own source, since the two may come from different places.
  return format("{\"channelCount\": %u, \"sampleRate\": %" PRIu32 ", \"channelsFrom\": \"%s\", \"rateFrom\": \"%s\"}",
                output.channelCount, output.sampleRate, sourceName(output.channelsFrom), sourceName(output.rateFrom));
}

std::string referencesJson(const std::vector<MP4Reader::TrackReference>& references) {
  std::string out = "[";
  for (const MP4Reader::TrackReference& reference : references) {
    // The text is longer than the opening bracket once an entry has been written, so the comma
    // goes before the second entry onwards.
    if (out.size() > 1) out += ", ";
    out += "{\"type\": " + jsonString(codeText(reference.type)) + ", \"trackIds\": [";
    for (std::size_t k = 0; k < reference.trackIds.size(); ++k) {
      out += (k == 0 ? "" : ", ") + std::to_string(reference.trackIds[k]);
    }
    out += "]}";
  }
  return out + "]";
}

std::string unreadableJson(const std::vector<MP4Reader::UnreadableBox>& boxes) {
  std::string out = "[";
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    out += (i == 0 ? "{\"box\": " : ", {\"box\": ") + jsonString(codeText(boxes[i].boxType));
    out += ", \"text\": " + jsonString(boxes[i].text) + "}";
  }
  return out + "]";
}

// What a track's coding and its configuration boxes say, as JSON members.
std::string codingJson(const MP4Reader::TrackDetails& details) {
  // Starts with a comma because the members continue an object that is already open; detailsJson
  // must have written at least one member before calling this.
  std::string out = ", \"codingDescription\": " + nameJson(details.codingDescription);
  out += ", \"objectTypeIndication\": " + jsonOptional(details.objectTypeIndication);
  out += ", \"objectTypeName\": " + nameJson(details.objectTypeName);
  out += ", \"avc\": " + jsonOr(details.avc, avcJson);
  out += ", \"hevc\": " + jsonOr(details.hevc, hevcJson);
  out += ", \"ac3\": " + jsonOr(details.ac3, ac3Json);
  out += ", \"eac3\": " + jsonOr(details.eac3, eac3Json);
  out += ", \"alac\": " + jsonOr(details.alac, alacJson);
  out += ", \"opus\": " + jsonOr(details.opus, opusJson);
  out += ", \"flac\": " + jsonOr(details.flac, flacJson);
  // The two lists are written as empty arrays when they have no entries, not as null.
  return out + ", \"unreadable\": " + unreadableJson(details.unreadable) +
         ", \"references\": " + referencesJson(details.references);
}

// A 16.16 fixed-point value as a JSON number (1920, 1.5): a double holds it
// exactly, and 17 significant digits give that double back.
std::string fixedPointJson(double raw) { return format("%.17g", raw / 65536.0); }

std::string pictureJson(const MP4Reader::Picture& picture) {
  std::string out = format("{\"width\": %u, \"height\": %u", picture.width, picture.height);
  // Unlike the text form, which cuts sizes to whole pixels, this keeps the fraction: a raw 98304
  // becomes 1.5.
  const auto fixed = [](const std::optional<std::uint32_t>& raw) {
    return raw ? fixedPointJson(*raw) : std::string("null");
  };
  out += ", \"presentationWidth\": " + fixed(picture.presentationWidth);
  out += ", \"presentationHeight\": " + fixed(picture.presentationHeight);
  // The nine values are written as the stored integers, in stored order and without scaling.
  out += ", \"matrix\": " + jsonOr(picture.matrix, [](const std::array<std::int32_t, 9>& matrix) {
           std::string values = "[";
           for (std::size_t i = 0; i < matrix.size(); ++i)
             values += format("%s%" PRId32, i == 0 ? "" : ", ", matrix[i]);
           return values + "]";
         });
  out += ", \"rotation\": " + jsonOptional(picture.rotation);
  out += ", \"mirrored\": " + jsonOr(picture.mirrored, jsonBool);
  out += ", \"displayWidth\": " + fixed(picture.displayWidth);
  out += ", \"displayHeight\": " + fixed(picture.displayHeight);
  out += ", \"compressorName\": " + jsonString(picture.compressorName);
  out += ", \"pixelAspect\": " + jsonOr(picture.pixelAspect, [](const MP4Reader::PixelAspect& aspect) {
           return format("{\"horizontalSpacing\": %" PRIu32 ", \"verticalSpacing\": %" PRIu32 "}",
                         aspect.horizontalSpacing, aspect.verticalSpacing);
         });
  // Gives the raw count and order beside the short code, so an order that the code can't tell
  // apart is still visible.
  out += ", \"fields\": " + jsonOr(picture.fields, [](const MP4Reader::FieldInfo& fields) {
           return format("{\"count\": %u, \"order\": %u, \"fieldOrder\": %s}", fields.count, fields.order,
                         jsonString(fieldOrderCode(fields)).c_str());
         });
  return out + ", \"colour\": " + jsonOr(picture.colour, colourJson) + "}";
}

// A ratio as a JSON number of six decimals; null over 0.
std::string ratioJson(double numerator, double denominator) {
  return denominator == 0 ? std::string("null") : format("%.6f", numerator / denominator);
}

std::string frameRateJson(const MP4Reader::SampleDurations& frames) {
  // The scale is held as a double so that the products and quotients below aren't integer
  // arithmetic. A duration of 0 reaches ratioJson as the denominator and yields null.
  const double scale = frames.timeScale;
  std::string out = "{\"constant\": " + jsonBool(frames.constant);
  out += ", \"fps\": " + (frames.constant ? ratioJson(scale, frames.shortest) : std::string("null"));
  // The slowest rate comes from the longest duration and the fastest from the shortest. A scale of
  // 30000 with 1001 ticks gives 29.970030.
  out += ", \"minFps\": " + ratioJson(scale, frames.longest) + ", \"maxFps\": " + ratioJson(scale, frames.shortest);
  out +=
      ", \"averageFps\": " + ratioJson(static_cast<double>(frames.samples) * scale, static_cast<double>(frames.ticks));
  return out + format(", \"timeScale\": %" PRIu32 ", \"shortestDuration\": %" PRIu32 ", \"longestDuration\": %" PRIu32
                      ", \"frames\": %" PRIu64 "}",
                      frames.timeScale, frames.shortest, frames.longest, frames.samples);
}

std::string gopJson(const MP4Reader::GopStructure& gop) {
  std::string out = format("{\"syncSamples\": %" PRIu64, gop.syncSamples);
  // Both intervals are null when there is no pair of sync samples to measure between.
  out += ", \"minSyncInterval\": " + jsonOptional(gop.shortestSyncInterval);
  out += ", \"maxSyncInterval\": " + jsonOptional(gop.longestSyncInterval);
  return out + ", \"compositionOffsets\": " + jsonBool(gop.compositionOffsets) +
         format(", \"reorderDepth\": %" PRIu32 "}", gop.reorderDepth);
}

std::string packetDurationJson(const MP4Reader::SampleDurations& packets) {
  const double scale = packets.timeScale;
  std::string out = "{\"constant\": " + jsonBool(packets.constant);
  out += ", \"ticks\": " + (packets.constant ? format("%" PRIu32, packets.shortest) : std::string("null"));
  // Ticks over scale, the reverse of the frame rate: 1024 at 48000 gives 0.021333. A scale of 0
  // gives null here, while the text form drops its whole line.
  out += ", \"seconds\": " + (packets.constant ? ratioJson(packets.shortest, scale) : std::string("null"));
  return out + format(", \"shortestTicks\": %" PRIu32 ", \"longestTicks\": %" PRIu32 ", \"timeScale\": %" PRIu32
                      ", \"packets\": %" PRIu64 "}",
                      packets.shortest, packets.longest, packets.timeScale, packets.samples);
}

std::string editListJson(const MP4Reader::EditList& list) {
  std::string out = "{\"changesTimeline\": " + jsonBool(list.changesTimeline) +
                    ", \"applied\": " + jsonBool(list.applied) + ", \"edits\": [";
  for (std::size_t i = 0; i < list.edits.size(); ++i) {
    const MP4Reader::Edit& edit = list.edits[i];
    // Durations and media times stay in ticks of their own time scales, and an empty edit keeps
    // its media time of -1. The rate is converted from 16.16, so 65536 is written as 1.
    out += format("%s{\"segmentDuration\": %" PRIu64 ", \"mediaTime\": %" PRId64 ", \"mediaRate\": %s}",
                  i == 0 ? "" : ", ", edit.segmentDuration, edit.mediaTime, fixedPointJson(edit.mediaRate).c_str());
  }
  return out + "]}";
}

std::string timecodeJson(const MP4Reader::TimecodeDescription& timecode,
                         const std::optional<MP4Reader::Timecode>& start) {
  std::string out =
      format("{\"flags\": %" PRIu32
             ", \"dropFrame\": %s, \"wrapsAt24Hours\": %s, \"negativeAllowed\": %s, "
             "\"counter\": %s, \"timeScale\": %" PRIu32 ", \"frameDuration\": %" PRIu32
             ", \"framesPerSecond\": %u, \"start\": ",
             timecode.flags, jsonBool(timecode.dropFrame).c_str(), jsonBool(timecode.wrapsAt24Hours).c_str(),
             jsonBool(timecode.negativeAllowed).c_str(), jsonBool(timecode.counter).c_str(), timecode.timeScale,
             timecode.frameDuration, timecode.framesPerSecond);
  // The start is a string in the same form as the text line shows. If it couldn't be read it is
  // null, and the reason isn't given here.
  return out + (start ? jsonString(timecodeText(*start)) : std::string("null")) + "}";
}

}  // namespace

// Takes the output by value and returns the changed copy, so the caller's object stays as it was.
// Each value is replaced together with its source, which keeps the two in step. detailsJson
// doesn't call this: a caller that wants the header's facts under "audioOutput" has to store the
// result in the details first.
MP4Reader::AudioOutput withFrameHeader(MP4Reader::AudioOutput output, const MP4Reader::MpegAudioHeader& header) {
  output.channelCount = header.channelCount;
  output.sampleRate = header.sampleRate;
  output.channelsFrom = MP4Reader::AudioFactSource::FirstFrameHeader;
  output.rateFrom = MP4Reader::AudioFactSource::FirstFrameHeader;
  return output;
}

std::string detailsJson(const MP4Reader::TrackInfo& track, const MP4Reader::TrackDetails& details,
                        const std::optional<MP4Reader::Timecode>& start, const MP4Reader::MpegAudioHeader* mpegAudio) {
  // Each key below is written whether or not its value is set, so consumers can rely on its
  // presence and test for null.
  std::string out = "{\"mediaTimeScale\": " + jsonOptional(details.mediaTimeScale);
  out += ", \"mediaDuration\": " + jsonOptional(details.mediaDuration);
  out += ", \"language\": " + jsonOptional(details.language);
  out += ", \"isoLanguage\": " + (details.isoLanguage.empty() ? std::string("null") : jsonString(details.isoLanguage));
  out += ", \"quickTimeLanguage\": " + nameJson(details.quickTimeLanguage);
  out += ", \"durationSeconds\": " + secondsJson(details.durationSeconds);
  out += ", \"trackDuration\": " + jsonOptional(details.trackDuration);
  out += ", \"movieTimeScale\": " + jsonOptional(details.movieTimeScale);
  out += ", \"hasNonSyncSamples\": " + jsonOr(details.hasNonSyncSamples, jsonBool);
  out += ", \"soundDescriptionVersion\": " + jsonOptional(details.soundDescriptionVersion);
  out += ", \"pcm\": " + jsonOr(details.pcm, pcmJson);
  out += ", \"pcmEntriesShorterThanFrames\": " +
         jsonOr(details.pcmEntriesShorterThanFrames, [](std::uint64_t n) { return std::to_string(n); });
  out += ", \"partialFrameRuns\": " + jsonOr(details.partialFrameRuns, [](const MP4Reader::PartialFrameRuns& runs) {
           return format("{\"count\": %" PRIu64 ", \"firstOffset\": %" PRIu64 "}", runs.count, runs.firstOffset);
         });
  out += ", \"mpeg4Audio\": " + jsonOr(details.mpeg4Audio, mpeg4AudioJson);
  out += ", \"picture\": " + jsonOr(details.picture, pictureJson);
  out += ", \"frameRate\": " + jsonOr(details.frameDurations, frameRateJson);
  out += ", \"gop\": " + jsonOr(details.gop, gopJson);
  out += ", \"packetDuration\": " + jsonOr(details.packetDurations, packetDurationJson);
  out += ", \"editList\": " + jsonOr(details.editList, editListJson);
  // The start travels inside the timecode object, which is why this lambda captures it. Without a
  // timecode description the whole object is null and a given start is dropped.
  out += ", \"timecode\": " + jsonOr(details.timecode, [&](const MP4Reader::TimecodeDescription& timecode) {
           return timecodeJson(timecode, start);
         });
  out += ", \"mpegAudio\": " + (mpegAudio ? mpegAudioJson(*mpegAudio) : std::string("null"));
  out += ", \"audioOutput\": " + jsonOr(details.audioOutput, audioOutputJson);
  // These are the track's own values, written beside "audioOutput" so that a reader can compare
  // the two.
  out += format(", \"sampleEntry\": {\"channelCount\": %u, \"bitsPerSample\": %u, \"sampleRate\": %" PRIu32 "}",
                track.channelCount, track.bitsPerSample, track.sampleRate);
  // codingJson brings its own leading comma, so only the closing brace is added here.
  return out + codingJson(details) + "}";
}

std::string secondsJson(const std::optional<double>& seconds) {
  // JSON has no way to write infinity or NaN, so those become null just like an unset value.
  return seconds && std::isfinite(*seconds) ? format("%.6f", *seconds) : std::string("null");
}

std::string fileTypeJson(const MP4Reader::FileType& fileType) {
  std::string out = "{\"majorBrand\": " + jsonString(codeText(fileType.majorBrand));
  out += format(", \"minorVersion\": %" PRIu32 ", \"compatibleBrands\": [", fileType.minorVersion);
  // With no compatible brands the loop doesn't run and the array stays empty.
  for (std::size_t i = 0; i < fileType.compatibleBrands.size(); ++i) {
    out += (i == 0 ? "" : ", ") + jsonString(codeText(fileType.compatibleBrands[i]));
  }
  return out + "]}";
}

}  // namespace tool
}  // namespace quilm
