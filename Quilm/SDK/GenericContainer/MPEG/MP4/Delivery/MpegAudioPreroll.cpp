/*
 * Works out how many MPEG audio frames must be decoded ahead of a given one. One cursor pass
 * gathers the sizes of the frames leading up to it and stops on the frame itself, whose header and
 * side info are then read from the source. The main data it borrows is paid off backwards through
 * those sizes; where that cannot be worked out, the answer is one frame.
 */
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Delivery/MpegAudioPreroll.h"

#include <algorithm>
#include <vector>

#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Delivery/SampleCursor.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Details/MpegAudioHeader.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

std::uint64_t MpegAudioPreroll::framesBefore(const Timeline& track, std::uint64_t first) {
  constexpr std::uint64_t FILTER_BANK = 1;
  if (first == 0) return 0;
  if (!SampleCursor::walkable(map_, track)) return FILTER_BANK;
  try {
    SampleCursor cursor(map_, track, source_, reader_);
    cursor.seek(first - std::min(first, MOST_FRAMES_BACK));
    std::vector<std::uint64_t> before;  // the sizes of the frames before `first`, in order
    while (!cursor.atEnd() && cursor.sample().number < first) {
      if (!cursor.sample().located) return FILTER_BANK;
      before.push_back(cursor.sample().size);
      cursor.next();
    }
    // Eight bytes cover the 4-byte header, a 2-byte CRC and the two side info bytes read below.
    if (cursor.atEnd() || !cursor.sample().located || cursor.sample().size < 8) return FILTER_BANK;
    const std::uint64_t offset = cursor.sample().offset;
    source_.seek(offset);
    std::uint32_t word = 0;
    reader_.readBigEndian(word);
    const std::optional<MpegAudioHeader> header = mpegAudioHeaderOf(word);
    if (!header || header->layer != 3) return FILTER_BANK;
    if (header->crcProtected) source_.seek(offset + 6);
    std::uint16_t sideInfo = 0;
    reader_.readBigEndian(sideInfo);
    std::uint64_t reaching = layer3MainDataBegin(*header, sideInfo);
    std::uint64_t frames = 0;
    // With 400 bytes borrowed and 300 bytes of main data in each earlier frame, 400 falls to 100,
    // then to 0: two frames, and 3 with the filter bank's.
    for (auto size = before.rbegin(); size != before.rend() && reaching != 0; ++size) {
      ++frames;
      reaching -= std::min(reaching, layer3MainDataBytes(*header, *size));
    }
    return std::min(first, frames + FILTER_BANK);
  } catch (const Exceptions::NotEnoughData&) {
    // Bytes the file does not hold: the selection keeps the filter bank's frame.
    return FILTER_BANK;
  }
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
