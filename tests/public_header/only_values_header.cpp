// Compiled, never run: the values header stands alone, without the reader
// class, and brings none of the module's internals.
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Values.h"

#if defined(QUILM_MP4_API)
#error "the values header includes the reader's header"
#endif
#if defined(QUILM_CHECK) || defined(QUILM_ENFORCE) || defined(QUILM_FAIL_UNLESS) || defined(QUILM_RATIONAL_ASSERT)
#error "the values header leaks the module's check macros"
#endif

namespace {
namespace MP4 = Quilm::SDK::GenericContainer::MPEG::MP4;
static_assert(MP4::Codes::MOVIE == MP4::fourCharacterCode("moov"));

[[maybe_unused]] std::uint64_t usesTheRecords(const MP4::TrackDetailsMap& details, MP4::EditBlock& block) {
  block.value.reset();
  std::uint64_t edits = 0;
  for (const auto& entry : details) {
    if (entry.second.editList) edits += entry.second.editList->edits.size();
  }
  return edits + block.sampleCount;
}
}  // namespace
