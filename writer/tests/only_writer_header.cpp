// Compiled, never run: the writer's public header stands alone, on an
// include path that holds nothing but the writer's own folder.
#include "Quilm/SDK/Essence/MPEG/MP4/Writer/MovieWriter.h"

namespace {
namespace Writer = Quilm::SDK::Essence::MPEG::Writer;

[[maybe_unused]] std::uint64_t plansAMovie(const std::vector<std::uint8_t>& bytes) {
  const Writer::MemorySource source(bytes);
  const Writer::WrittenTrack track{1, {{40, 2}}, {}, 4, {{2, 1}}, {}, {}};
  return Writer::planMovie(source, {track}, Writer::MoviePlacement::MovieLast).size();
}
}  // namespace
