// What a program built on libavformat does to learn where every sample of a
// movie lies: open the file (which parses 'moov' and builds the index) and
// walk every stream's index entries. The whole-process comparison runs it
// beside quilm-mp4.
//
//   quilm-lavf-index FILE

extern "C" {
#include <libavformat/avformat.h>
}

#include <cinttypes>
#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quilm-lavf-index FILE\n");
    return 2;
  }
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, argv[1], nullptr, nullptr) != 0) {
    std::fprintf(stderr, "libavformat cannot open %s\n", argv[1]);
    return 1;
  }
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  for (unsigned s = 0; s < context->nb_streams; ++s) {
    AVStream* stream = context->streams[s];
    const int count = avformat_index_get_entries_count(stream);
    for (int i = 0; i < count; ++i) {
      const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
      bytes += static_cast<std::uint64_t>(entry->size);
      ++entries;
    }
  }
  avformat_close_input(&context);
  std::printf("%" PRIu64 " index entries, %" PRIu64 " bytes\n", entries, bytes);
  return 0;
}
