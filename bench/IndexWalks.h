#pragma once

// The walks the comparison with libavformat times and measures: what a
// program learns of every sample's place, through libavformat (open, which
// parses 'moov' and builds its index, then every stream's index entries) and
// through the reader (initialize, then every chunk as a value or as a place).

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>

#include "Quilm/SDK/DataIO/FileDataSource.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"

namespace quilm {
namespace bench {

// Index entries of every stream: what libavformat knows of each sample.
inline std::uint64_t libavformatWalk(const char* path) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "libavformat cannot open %s\n", path);
    std::exit(1);
  }
  std::uint64_t entries = 0;
  std::uint64_t checksum = 0;
  for (unsigned s = 0; s < context->nb_streams; ++s) {
    AVStream* stream = context->streams[s];
    const int count = avformat_index_get_entries_count(stream);
    for (int i = 0; i < count; ++i) {
      const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
      checksum += static_cast<std::uint64_t>(entry->pos) + static_cast<std::uint64_t>(entry->size);
      ++entries;
    }
  }
  avformat_close_input(&context);
  return entries + (checksum & 1);
}

// initialize, then every chunk as the host's value (nextEditBlock).
inline std::uint64_t readerBlockWalk(const char* path) {
  using Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader;
  Quilm::SDK::DataIO::FileDataSource source(path);
  MP4Reader reader(source, false);
  reader.initialize();
  MP4Reader::EditBlock block;
  std::uint64_t chunks = 0;
  for (reader.nextEditBlock(block); block.value; reader.nextEditBlock(block)) ++chunks;
  return chunks;
}

// initialize, then every chunk's place alone (nextChunk).
inline std::uint64_t readerChunkWalk(const char* path) {
  using Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader;
  Quilm::SDK::DataIO::FileDataSource source(path);
  MP4Reader reader(source, false);
  reader.initialize();
  MP4Reader::Chunk chunk;
  std::uint64_t chunks = 0;
  std::uint64_t checksum = 0;
  while (reader.nextChunk(chunk)) {
    checksum += chunk.offset + chunk.size;
    ++chunks;
  }
  return checksum == 1 ? chunks + 1 : chunks;  // the places are used, so the walk is not optimised away
}

struct Walk {
  const char* name;
  std::uint64_t (*run)(const char*);
};
constexpr Walk WALKS[] = {{"blocks", readerBlockWalk}, {"chunks", readerChunkWalk}, {"libavformat", libavformatWalk}};

inline const Walk* walkNamed(const char* name) {
  for (const Walk& walk : WALKS) {
    if (std::strcmp(walk.name, name) == 0) return &walk;
  }
  return nullptr;
}

// The bytes of the file's top-level boxes of these types (headers
// included): its index, 'moov' and, in a fragmented movie, every 'moof'.
inline std::uint64_t topLevelBoxBytes(const char* path, std::initializer_list<const char*> types) {
  std::ifstream in(path, std::ios::binary);
  std::uint64_t at = 0;
  std::uint64_t total = 0;
  for (;;) {
    unsigned char header[16];
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(reinterpret_cast<char*>(header), 8)) return total;
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | header[i];
    if (size == 1) {
      if (!in.read(reinterpret_cast<char*>(header) + 8, 8)) return total;
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | header[i];
    }
    for (const char* type : types) {
      if (std::memcmp(header + 4, type, 4) == 0) total += size;
    }
    if (size < 8) return total;  // to the end of the file, or broken
    at += size;
  }
}

}  // namespace bench
}  // namespace quilm
