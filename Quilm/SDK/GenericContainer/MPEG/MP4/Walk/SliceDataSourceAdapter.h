#pragma once

// Internal to the reader module (hidden visibility): joins the module's
// slice reader to the data source the host lends the reader.

#include <algorithm>
#include <cstdint>
#include <memory>

#include "Quilm/SDK/DataIO/DataSource.h"
#include "Quilm/SDK/DataIO/MemoryBlock.h"
#include "Quilm/SDK/DataIO/Slice.h"
#include "Quilm/SDK/DataIO/SliceSource.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// A slice source that goes straight to the data source: it reads exactly
// what is asked and keeps nothing, so the slice reader's position is always
// the data source's, and the reader may seek the source between reads.
class SliceDataSourceAdapter : public DataIO::SliceSource {
 public:
  explicit SliceDataSourceAdapter(DataIO::DataSource& dataSource) : dataSource_(dataSource) {}
  ~SliceDataSourceAdapter() override = default;

  // Up to count bytes: fewer near the end of data, none at the end. A source
  // may deliver fewer bytes than it said it held (a file that shrank after it
  // was opened): the slice holds exactly the bytes that came, so the reader's
  // size check reports the shortfall instead of reading stale memory.
  std::unique_ptr<DataIO::Slice> read(std::uint64_t count) override {
    const std::uint64_t n = std::min(count, dataSource_.bytesAvailable());
    const DataIO::BlockReference block(DataIO::Memory::MemoryBlockFactory::instance().create(n));
    const std::uint64_t got = std::min(n, dataSource_.read(block.get()->data(), n));
    return std::unique_ptr<DataIO::Slice>(new DataIO::Slice(block, 0, got));
  }
  std::uint64_t absoluteOffset() const override { return dataSource_.absoluteOffset(); }
  bool endOfStream() const override { return dataSource_.endOfStream(); }
  void skip(std::uint64_t count) override { dataSource_.skip(count); }

 private:
  DataIO::DataSource& dataSource_;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
