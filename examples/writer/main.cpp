// Rewrites a movie with its 'moov' first: the reader walks every track's
// samples, the writer writes the movie whole from their tables.
//
//   quilm-rewrite-example IN OUT

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <vector>

#include "Quilm/SDK/DataIO/FileDataSource.h"
#include "Quilm/SDK/Essence/MPEG/MP4/Writer/MovieWriter.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"

namespace Writer = Quilm::SDK::Essence::MPEG::Writer;
using Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader;

// The input, read where the plan copies its chunks from.
class FileSource final : public Writer::ByteSource {
 public:
  // Opening at the end makes tellg() the file's size. The stream is declared before size_, so it
  // is already open when size_ is initialized from it.
  explicit FileSource(const char* path) : file_(path, std::ios::binary | std::ios::ate), size_(file_.tellg()) {}
  std::uint64_t size() const override { return size_; }
  // Seeks on each call, so ranges can be asked for in any order. A range that runs past the end
  // fails the stream and throws, so a short read is not passed on as data.
  void read(std::uint64_t offset, std::uint8_t* into, std::size_t count) const override {
    file_.seekg(static_cast<std::streamoff>(offset));
    if (!file_.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(count))) {
      throw Writer::MovieWriteError("the input cannot be read");
    }
  }

 private:
  // Mutable because read() is const yet moves the stream's position. Concurrent calls on one
  // object would disturb each other's seek.
  mutable std::ifstream file_;
  std::uint64_t size_;
};

// Appends each write after the last, so bytes must arrive in output order. Constructing it empties
// an existing file.
class FileSink final : public Writer::ByteSink {
 public:
  explicit FileSink(const char* path) : file_(path, std::ios::binary | std::ios::trunc) {}
  void write(const std::uint8_t* bytes, std::size_t count) override {
    if (!file_.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count))) {
      throw Writer::MovieWriteError("the output cannot be written");
    }
  }

 private:
  std::ofstream file_;
};

// Appends one sample's value to runs of (count, value).
template <typename Count, typename Value>
void addToRuns(std::vector<std::pair<Count, Value>>& runs, Value value) {
  // A new run starts at zero because the increment below counts its first sample too. Values 512,
  // 512, 1024 become (2, 512), (1, 1024).
  if (runs.empty() || runs.back().second != value) runs.emplace_back(0, value);
  ++runs.back().first;
}

// One track's tables, sample by sample through the reader's cursor.
Writer::WrittenTrack tablesOf(MP4Reader& reader, std::uint32_t trackId) {
  Writer::WrittenTrack track;
  track.trackId = trackId;
  // Without a cursor the loop is skipped and the track keeps empty tables.
  std::optional<MP4Reader::SampleCursor> cursor = reader.sampleCursor(trackId);
  for (MP4Reader::Sample sample; cursor && cursor->next(sample);) {
    // Only a chunk's first sample records it, so a chunk of five samples gives one entry.
    if (sample.indexInChunk == 0) track.chunks.push_back({sample.chunkOffset, sample.chunkSamples});
    track.sampleSizes.push_back(static_cast<std::uint32_t>(sample.size));
    addToRuns(track.durations, sample.duration);
    // Sync sample tables count samples from one, the cursor from zero.
    if (sample.sync) track.syncSamples.push_back(sample.number + 1);
    addToRuns(track.compositionOffsets, std::int64_t(sample.compositionOffset));
  }
  // No table where every sample is alike: one common size, every sample a
  // sync sample, none presented off its decode time.
  const std::vector<std::uint32_t>& sizes = track.sampleSizes;
  // Taken before sampleSizes may be cleared, since sizes refers to that same vector.
  const std::size_t samples = sizes.size();
  if (track.syncSamples.size() == samples) track.syncSamples.clear();
  if (samples != 0 && std::count(sizes.begin(), sizes.end(), sizes.front()) == std::ptrdiff_t(sizes.size())) {
    track.commonSize = sizes.front();
    track.sampleSizes.clear();
  }
  // A single run with a nonzero offset stays, since it still shifts every sample.
  if (track.compositionOffsets.size() == 1 && track.compositionOffsets[0].second == 0) track.compositionOffsets.clear();
  return track;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IN OUT\n", argv[0]);
    return 2;
  }
  try {
    Quilm::SDK::DataIO::FileDataSource source(argv[1]);
    MP4Reader reader(source, /*checkFileType=*/false);
    std::vector<Writer::WrittenTrack> tracks;
    for (const auto& entry : reader.initialize()) tracks.push_back(tablesOf(reader, entry.first));

    const FileSource input(argv[1]);
    const Writer::MoviePlan plan = Writer::planMovie(input, tracks, Writer::MoviePlacement::MovieFirst);
    // Opened only once the tables and plan exist, so a failure before this leaves OUT untouched.
    FileSink output(argv[2]);
    Writer::writePlan(plan, input, output);
    std::printf("wrote %llu bytes, 'moov' first\n", static_cast<unsigned long long>(plan.size()));
  } catch (const Quilm::SDK::Exceptions::BaseException& e) {
    std::fprintf(stderr, "%s: error %d: %s\n", argv[1], e.errorCode(), e.what());
    return 1;
  } catch (const Writer::MovieWriteError& e) {
    std::fprintf(stderr, "%s: %s\n", argv[2], e.what());
    return 1;
  }
  return 0;
}
