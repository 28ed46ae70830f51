// The least a program must do to give every chunk of a movie's 'moov'
// tables in file order: read the 'moov' once (through a mapping of the
// file), expand each track's 'stsc',
// 'stsz' and 'stco'/'co64' into (offset, size), and merge the tracks by
// offset, keeping nothing. No checks beyond what keeps it inside the box;
// it prints the chunks and a sum of their offsets and sizes, so that the
// work cannot be left out, and the milliseconds it took from before the
// file is opened. The yardstick for the reader's walks
// (quilm-chunk-walk).
//
//   quilm-chunk-floor [--map] FILE

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint64_t be64(const std::uint8_t* p) { return std::uint64_t(be32(p)) << 32 | be32(p + 4); }
std::uint32_t fourCc(const char* s) { return be32(reinterpret_cast<const std::uint8_t*>(s)); }

// A box's body: from after its header to its end.
struct Body {
  const std::uint8_t* begin;
  const std::uint8_t* end;
};

// f(type, body) for every box inside `within`.
template <typename F>
void forEachBox(Body within, F f) {
  for (const std::uint8_t* p = within.begin; within.end - p >= 8;) {
    std::uint64_t size = be32(p);
    std::size_t header = 8;
    if (size == 1 && within.end - p >= 16) size = be64(p + 8), header = 16;
    if (size == 0) size = static_cast<std::uint64_t>(within.end - p);
    if (size < header || size > static_cast<std::uint64_t>(within.end - p)) return;
    f(be32(p + 4), Body{p + header, p + size});
    p += size;
  }
}

// One track's tables, walked chunk by chunk.
class TrackChunks {
 public:
  explicit TrackChunks(Body stbl) {
    forEachBox(stbl, [&](std::uint32_t type, Body body) {
      if (body.end - body.begin < 8) return;
      const std::uint32_t count = be32(body.begin + 4);
      if (type == fourCc("stsc")) {
        stsc_ = body.begin + 8, stscCount_ = count;
      } else if (type == fourCc("stsz") && body.end - body.begin >= 12) {
        commonSize_ = be32(body.begin + 4);
        stsz_ = body.begin + 12;
      } else if (type == fourCc("stco") || type == fourCc("co64")) {
        offsets_ = body.begin + 8, chunkCount_ = count, wide_ = type == fourCc("co64");
      }
    });
    if (stscCount_ == 0) chunkCount_ = 0;
    switchRun();
  }

  bool atEnd() const { return chunk_ >= chunkCount_; }
  std::uint64_t offset() const { return wide_ ? be64(offsets_ + 8 * chunk_) : be32(offsets_ + 4 * chunk_); }
  // The chunk's size; moves on to the next chunk.
  std::uint64_t takeSize() {
    std::uint64_t size = 0;
    if (commonSize_ != 0) {
      size = std::uint64_t(commonSize_) * samplesPerChunk_;
    } else {
      for (std::uint32_t s = 0; s < samplesPerChunk_; ++s) size += be32(stsz_ + 4 * sample_++);
    }
    if (++chunk_ == nextSwitch_) switchRun();
    return size;
  }

 private:
  void switchRun() {
    if (run_ >= stscCount_) return;
    samplesPerChunk_ = be32(stsc_ + std::size_t{12} * run_ + 4);
    ++run_;
    nextSwitch_ = run_ < stscCount_ ? be32(stsc_ + std::size_t{12} * run_) - 1 : chunkCount_;
  }

  const std::uint8_t* stsc_ = nullptr;
  std::uint32_t stscCount_ = 0;
  const std::uint8_t* stsz_ = nullptr;
  std::uint32_t commonSize_ = 0;
  const std::uint8_t* offsets_ = nullptr;
  std::uint64_t chunkCount_ = 0;
  bool wide_ = false;
  std::uint64_t chunk_ = 0;
  std::uint64_t sample_ = 0;
  std::uint32_t run_ = 0;
  std::uint32_t samplesPerChunk_ = 0;
  std::uint64_t nextSwitch_ = 0;
};

// The bytes of the file's top-level 'moov' box, held in pages of their
// own: read once into memory backed whole at once (as the reader backs its
// columns), or, with `mapped`, the file's pages mapped from the page cache
// with no copy at all.
class MovieBytes {
 public:
  MovieBytes(int fd, bool mapped) {
    struct stat facts {};
    if (::fstat(fd, &facts) != 0 || facts.st_size <= 0) return;
    const auto fileSize = static_cast<std::uint64_t>(facts.st_size);
    std::uint64_t at = 0;
    std::uint64_t size = 0;
    for (std::uint8_t header[16]; at + 8 <= fileSize; at += size) {
      if (::pread(fd, header, sizeof header, static_cast<off_t>(at)) < 8) return;
      size = be32(header);
      if (size == 1) size = be64(header + 8);
      if (size == 0) size = fileSize - at;
      if (size < 8 || size > fileSize - at) return;
      if (be32(header + 4) == fourCc("moov")) break;
    }
    if (at + 8 > fileSize) return;
    if (mapped) {
      length_ = static_cast<std::size_t>(fileSize);
      room_ = ::mmap(nullptr, length_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (room_ == MAP_FAILED) return;
      box_ = static_cast<const std::uint8_t*>(room_) + at;
    } else {
      length_ = static_cast<std::size_t>(size);
      room_ = ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (room_ == MAP_FAILED) return;
#if defined(MADV_POPULATE_WRITE)
      ::madvise(room_, length_, MADV_POPULATE_WRITE);
#endif
      if (::pread(fd, room_, length_, static_cast<off_t>(at)) != static_cast<ssize_t>(length_)) return;
      box_ = static_cast<const std::uint8_t*>(room_);
    }
    size_ = static_cast<std::size_t>(size);
  }
  ~MovieBytes() {
    if (room_ != MAP_FAILED) ::munmap(room_, length_);
  }
  MovieBytes(const MovieBytes&) = delete;
  MovieBytes& operator=(const MovieBytes&) = delete;

  // The box's body; empty when there is none.
  Body body() const {
    if (box_ == nullptr) return {nullptr, nullptr};
    const std::size_t header = be32(box_) == 1 ? 16 : 8;
    return {box_ + header, box_ + size_};
  }

 private:
  void* room_ = MAP_FAILED;
  std::size_t length_ = 0;
  const std::uint8_t* box_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const bool mapped = argc == 3 && std::strcmp(argv[1], "--map") == 0;
  if (argc != 2 && !mapped) {
    std::fprintf(stderr, "usage: quilm-chunk-floor [--map] FILE\n");
    return 2;
  }
  const char* const path = argv[argc - 1];
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "cannot open %s\n", path);
    return 1;
  }
  const MovieBytes bytes(fd, mapped);
  ::close(fd);
  const Body moov = bytes.body();
  if (moov.begin == nullptr) {
    std::fprintf(stderr, "no 'moov' in %s\n", path);
    return 1;
  }
  std::vector<TrackChunks> tracks;
  forEachBox(moov, [&](std::uint32_t type, Body trak) {
    if (type != fourCc("trak")) return;
    forEachBox(trak, [&](std::uint32_t t, Body mdia) {
      if (t != fourCc("mdia")) return;
      forEachBox(mdia, [&](std::uint32_t m, Body minf) {
        if (m != fourCc("minf")) return;
        forEachBox(minf, [&](std::uint32_t s, Body stbl) {
          if (s == fourCc("stbl")) tracks.emplace_back(stbl);
        });
      });
    });
  });
  // The merge: the track whose next chunk lies first, the earlier track on
  // a tie.
  std::uint64_t chunks = 0;
  std::uint64_t sum = 0;
  for (;;) {
    TrackChunks* least = nullptr;
    std::uint64_t leastOffset = 0;
    for (TrackChunks& track : tracks) {
      if (track.atEnd()) continue;
      const std::uint64_t offset = track.offset();
      if (least == nullptr || offset < leastOffset) least = &track, leastOffset = offset;
    }
    if (least == nullptr) break;
    sum += leastOffset + least->takeSize();
    ++chunks;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%llu chunks, sum %llu, %.3f ms\n", static_cast<unsigned long long>(chunks),
              static_cast<unsigned long long>(sum), ms);
  return 0;
}
