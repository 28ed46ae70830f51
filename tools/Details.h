#pragma once

// A track's details as the tool shows them: a few labelled lines under the
// track table, and the "details" object of the JSON.

#include <cstdint>
#include <optional>
#include <string>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"

namespace quilm {
namespace tool {

using Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader;

// The start is the track's start timecode when it could be read; startError
// says why it could not.
// bitRate is the track's, when every chunk of it was delivered; mpegAudio
// the first frame header of an MPEG audio track, or null.
std::string detailsText(const MP4Reader::TrackInfo& track, const MP4Reader::TrackDetails& details,
                        const std::optional<MP4Reader::Timecode>& start, const std::string& startError,
                        const std::optional<std::uint64_t>& bitRate, const MP4Reader::MpegAudioHeader* mpegAudio);
std::string detailsJson(const MP4Reader::TrackInfo& track, const MP4Reader::TrackDetails& details,
                        const std::optional<MP4Reader::Timecode>& start, const MP4Reader::MpegAudioHeader* mpegAudio);
// An audio track's output as its first MPEG audio frame header says it:
// the header describes the stream itself, where the sample entry may hold
// placeholders.
MP4Reader::AudioOutput withFrameHeader(MP4Reader::AudioOutput output, const MP4Reader::MpegAudioHeader& header);
// Seconds as a JSON number with microsecond digits, or null.
std::string secondsJson(const std::optional<double>& seconds);
// The file's brands ('ftyp') as a JSON object.
std::string fileTypeJson(const MP4Reader::FileType& fileType);
// What an edit list does, in words: "1 edit, starts 1.380 s into the media".
std::string editListText(const MP4Reader::EditList& list, const MP4Reader::TrackDetails& details,
                         std::uint32_t movieTimeScale);

}  // namespace tool
}  // namespace quilm
