#include "RebuiltMovie.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <map>
#include <optional>
#include <vector>

#include "Extraction.h"
#include "MovieWriter.h"
#include "Text.h"

namespace quilm {
namespace tool {

namespace {

std::vector<std::uint8_t> readAt(int descriptor, std::uint64_t offset, std::uint64_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::uint64_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(descriptor, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
    if (got <= 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

// The reference's top-level 'moov', whole: the first the reader's scan of
// the reference passed.
std::vector<std::uint8_t> movieBoxOf(int reference, const std::vector<MP4Reader::TopLevelBox>& referenceBoxes) {
  struct stat status {};
  if (::fstat(reference, &status) != 0) throw ToolError{"--out: the reference cannot be read", 1};
  const std::uint64_t fileSize = static_cast<std::uint64_t>(status.st_size);
  for (const MP4Reader::TopLevelBox& box : referenceBoxes) {
    if (box.type != MP4Reader::Codes::MOVIE) continue;
    if (box.offset <= fileSize && box.size <= fileSize - box.offset) return readAt(reference, box.offset, box.size);
    break;
  }
  throw ToolError{"--out: the reference's 'moov' cannot be found", 1};
}

bool sameFile(int descriptor, const std::string& path) {
  struct stat open {};
  struct stat named {};
  return ::stat(path.c_str(), &named) == 0 && ::fstat(descriptor, &open) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

// Every recovered chunk, as the writer's tables.
std::vector<WrittenTrack> tracksOf(MP4Reader& reader, std::uint64_t& end) {
  std::map<std::uint32_t, WrittenTrack> written;
  std::map<std::uint32_t, bool> listed;  // sizes listed per sample
  const MP4Reader::TrackDetailsMap details = reader.trackDetails();
  MP4Reader::Chunk chunk;
  end = 0;
  while (reader.nextChunk(chunk)) {
    WrittenTrack& track = written[chunk.trackId];
    track.trackId = chunk.trackId;
    track.chunks.push_back({chunk.offset, chunk.sampleCount});
    end = std::max(end, chunk.offset + chunk.size);
    const auto d = details.find(chunk.trackId);
    const bool isPcm = d != details.end() && d->second.pcm.has_value();
    listed[chunk.trackId] = !isPcm;
    if (isPcm) {
      if (chunk.bytesPerSample == 0) {
        throw ToolError{format("--out: the chunk of track %" PRIu32 " at %" PRIu64 " holds samples of several sizes",
                               chunk.trackId, chunk.offset),
                        1};
      }
      track.commonSize = static_cast<std::uint32_t>(chunk.bytesPerSample);
      continue;
    }
    // Video and compressed audio list each sample's size: one for a chunk
    // of a single sample or of samples of one size, else as the map holds them.
    const std::uint64_t each = chunk.sampleCount == 1 ? chunk.size : chunk.bytesPerSample;
    if (each == 0) {
      // Frames of several sizes in one chunk (qtmux writes them so).
      const std::size_t before = track.sampleSizes.size();
      for (std::uint32_t s = 0; s < chunk.sampleCount; ++s) {
        const auto bytes = reader.sampleBytes(chunk, s, 1);
        if (!bytes) break;
        track.sampleSizes.push_back(static_cast<std::uint32_t>(bytes->length));
      }
      if (track.sampleSizes.size() - before == chunk.sampleCount) continue;
      throw ToolError{
          format("--out: the sizes of the samples in the chunk of track %" PRIu32 " at %" PRIu64 " are not known",
                 chunk.trackId, chunk.offset),
          1};
    }
    track.sampleSizes.insert(track.sampleSizes.end(), chunk.sampleCount, static_cast<std::uint32_t>(each));
  }
  std::vector<WrittenTrack> out;
  for (auto& entry : written) {
    WrittenTrack& track = entry.second;
    std::uint64_t samples = 0;
    for (const WrittenChunk& c : track.chunks) samples += c.samples;
    const auto d = details.find(entry.first);
    if (d != details.end() && d->second.mediaDuration && samples != 0) {
      track.sampleDelta = static_cast<std::uint32_t>(*d->second.mediaDuration / samples);
    }
    if (const std::optional<MP4Reader::RecoveredSamples> recovered = reader.recoveredSamples(entry.first)) {
      track.syncSamples = recovered->syncSamples;
      track.compositionOffsets = recovered->compositionOffsets;
    }
    // A writer lists one common size when every sample has it.
    if (listed[entry.first] && !track.sampleSizes.empty() &&
        std::all_of(track.sampleSizes.begin(), track.sampleSizes.end(),
                    [&](std::uint32_t s) { return s == track.sampleSizes.front(); })) {
      track.commonSize = track.sampleSizes.front();
      track.sampleSizes.clear();
    }
    out.push_back(std::move(track));
  }
  return out;
}

// Whether an 8-byte placeholder box ('wide', 'free') stands just before the
// header, among the top-level boxes the reader passed.
bool placeholderBefore(const std::vector<MP4Reader::TopLevelBox>& boxes, std::uint64_t headerOffset) {
  for (const MP4Reader::TopLevelBox& box : boxes) {
    if (box.size > headerOffset || box.offset != headerOffset - box.size) continue;
    return box.size == 8 && (box.type == 0x77696465 /* wide */ || box.type == 0x66726565 /* free */);
  }
  return false;
}

}  // namespace

void checkRebuiltPath(int reference, const std::string& out) {
  if (sameFile(reference, out)) throw ToolError{"--out " + out + " is the reference; it is never overwritten", 2};
}

std::uint64_t writeRebuiltMovie(MP4Reader& reader, const MP4Reader::RecoveryReport& recovery,
                                const std::vector<MP4Reader::TopLevelBox>& referenceBoxes, int reference,
                                Extraction& file) {
  std::uint64_t end = 0;
  const std::vector<WrittenTrack> tracks = tracksOf(reader, end);
  std::vector<std::uint8_t> movie;
  try {
    movie = rebuildMovieBox(movieBoxOf(reference, referenceBoxes), tracks);
  } catch (const MovieWriteError& e) {
    throw ToolError{std::string("--out: ") + e.what(), 1};
  }
  const std::uint64_t headerOffset = recovery.payload.offset - recovery.payload.header;
  MediaHeader header;
  try {
    header = mediaHeaderFor(recovery.payload.offset, recovery.payload.header,
                            placeholderBefore(reader.topLevelBoxes(), headerOffset), end);
  } catch (const MovieWriteError& e) {
    throw ToolError{std::string("--out: ") + e.what(), 1};
  }
  file.write(0, 0, header.offset, 0, header.offset);
  file.append(header.bytes.data(), header.bytes.size());
  file.write(0, recovery.payload.offset, end - recovery.payload.offset, 0, end - recovery.payload.offset);
  file.append(movie.data(), movie.size());
  file.finish();
  return file.written();
}

}  // namespace tool
}  // namespace quilm
