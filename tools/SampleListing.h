#pragma once

// --samples: every sample of the chosen tracks in decode order, read through
// the reader's sample cursor and handed to the renderer line by line, so
// that nothing per sample is kept. PCM is listed a chunk a line.

#include <cstdint>
#include <optional>

#include "Options.h"
#include "Renderer.h"
#include "Report.h"

namespace quilm {
namespace tool {

class SampleListing {
 public:
  SampleListing(MP4Reader& reader, const Options& options, const Report& report)
      : reader_(reader), options_(options), report_(report) {}
  void run(Renderer& renderer);

 private:
  // The samples of a track to list: first .. first + count - 1.
  struct Range {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
  };
  std::optional<Range> rangeOf(std::uint32_t trackId, std::uint64_t samples) const;
  void listTrack(Renderer& renderer, std::uint32_t trackId);
  static void listSamples(Renderer& renderer, const SampleTrack& track, MP4Reader::SampleCursor& cursor,
                          const Range& range);
  static void listPcmChunks(Renderer& renderer, const SampleTrack& track, MP4Reader::SampleCursor& cursor,
                            const Range& range);

  MP4Reader& reader_;
  const Options& options_;
  const Report& report_;
};

}  // namespace tool
}  // namespace quilm
