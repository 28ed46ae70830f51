#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/Scanners/BlockWindow.h"

#include <algorithm>

#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/FailureCause.h"
#include "Quilm/SDK/Templates/Enforce.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

namespace {

using Cause = FailureCause;
// The source name of the payload walk, whose part this window was: a short
// read still names the walk, as tools and tests expect.
const char* const kSource = "Quilm/SDK/GenericContainer/MPEG/MP4/PayloadWalk";

}  // namespace

const unsigned char* BlockWindow::at(std::uint64_t offset, std::size_t count) {
  if (offset >= start_ && offset - start_ + count <= buffer_.size()) return buffer_.data() + (offset - start_);
  const std::uint64_t size = std::min<std::uint64_t>(std::max(blockSize_, count), available(offset));
  buffer_.resize(static_cast<std::size_t>(size));
  start_ = offset;
  source_.seek(offset);
  const std::uint64_t got = size == 0 ? 0 : source_.read(buffer_.data(), size);
  buffer_.resize(static_cast<std::size_t>(got));
  QUILM_FAIL_UNLESS(Exceptions::NotEnoughData, kSource, Cause::Truncated, got >= count, L"The data source gave fewer bytes than it holds.");
  return buffer_.data();
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
