// Compiled, never run: a host program that includes the reader's public
// header gets the reader and what its declarations need, and none of the
// module's internals.
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"

#if defined(QUILM_CHECK) || defined(QUILM_ENFORCE) || defined(QUILM_FAIL_UNLESS) || defined(QUILM_RATIONAL_ASSERT)
#error "the public header leaks the module's check macros"
#endif
#if defined(QUILM_FREE_LISTS_ENABLED)
#error "the public header leaks the host's allocator settings"
#endif

namespace {
[[maybe_unused]] int usesTheDeclarations(Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader& reader) {
  Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader::EditBlock block;
  reader.nextEditBlock(block);
  Quilm::SDK::Templates::Rational<int> rate = reader.editRate();
  rate.normalize();
  return rate.num + static_cast<int>(reader.originalCreationDate().year);
}
}  // namespace
