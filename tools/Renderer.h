#pragma once

// Prints a report to stdout, in the order it is gathered: what is known
// before delivery, each block as it is delivered, what delivery added, or
// the failure wherever it came.

#include <cstdint>
#include <memory>

#include "BoxTree.h"
#include "Output.h"
#include "Report.h"

namespace quilm {
namespace tool {

class Renderer {
 public:
  virtual ~Renderer() = default;
  // The movie, its tracks, and the bounds or selection.
  virtual void begin(const Report& report) = 0;
  // False when block() prints nothing: delivery then need not call it.
  virtual bool listsBlocks() const { return true; }
  virtual void block(std::uint64_t index, const MP4Reader::Chunk& chunk) = 0;
  virtual void endBlocks() = 0;
  // --samples, after the blocks: each listed track, then its lines.
  virtual void beginSamples() {}
  virtual void sampleTrack(const SampleTrack&) {}
  virtual void sampleLine(const SampleTrack&, const SampleLine&) {}
  virtual void endSamples() {}
  // --boxes, in place of the report: the file's name, each box in file
  // order, the end.
  virtual void beginBoxes(const Report&) {}
  virtual void box(const BoxLine&) {}
  virtual void endBoxes() {}
  // The totals, details, extraction and warnings.
  virtual void end(const Report& report) = 0;
  // The report's failure, after whatever was printed before it.
  virtual void fail(const Report& report) = 0;
};

// Text for people; with listBlocks every block is a line.
std::unique_ptr<Renderer> textRenderer(Output& out, bool listBlocks);
// One JSON document on one line.
std::unique_ptr<Renderer> jsonRenderer(Output& out);

}  // namespace tool
}  // namespace quilm
