// A host program that loads the reader module at run time, as hosts load
// their modules: dlopen with RTLD_LOCAL, then the exported members of
// MP4Reader by their symbol names. It prints what quilm-host-example prints.
//
//   quilm-load-module MODULE FILE
//
// Only the host SDK library is linked; the module is never named at link
// time. Member functions are called as the Itanium C++ ABI lays them out:
// `this` first, and the address of a returned class before it.

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include "Quilm/SDK/DataIO/FileDataSource.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"

using Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader;

namespace {

// A mangled nested name spells each component with its length in front, so `rest` must carry on in
// that form: "10initializeEv" is the ten letters of the name, E closing the nesting, and v for no
// parameters.
#define READER_SYMBOL(rest) "_ZN5Quilm3SDK16GenericContainer4MPEG3MP49MP4Reader" rest
// The K marks a const member function, whose symbol differs from a non-const one; `duration` and
// `editRate` are found only under this prefix.
#define CONST_READER_SYMBOL(rest) "_ZNK5Quilm3SDK16GenericContainer4MPEG3MP49MP4Reader" rest

// dlsym returns bare addresses, so nothing checks these signatures against the module: each must
// agree with the symbol it is resolved from. `initialize` spells out its result address as a
// parameter, while `editRate` returns by value and leaves that convention to the compiler.
struct Module {
  void* (*allocate)(std::size_t);
  void (*release)(void*, std::size_t);
  void (*construct)(MP4Reader*, Quilm::SDK::DataIO::RandomAccessDataSource&, bool);
  void (*destroy)(MP4Reader*);
  void (*initialize)(MP4Reader::TrackMap*, MP4Reader*);
  void (*nextEditBlock)(MP4Reader*, MP4Reader::EditBlock&);
  std::uint64_t (*duration)(const MP4Reader*);
  Quilm::SDK::Templates::Rational<int> (*editRate)(const MP4Reader*);
};

template <typename F>
bool resolve(void* handle, const char* name, F& function) {
  // Searching by handle is necessary because RTLD_LOCAL keeps the module's symbols out of the
  // global scope.
  void* address = dlsym(handle, name);
  if (address == nullptr) {
    std::fprintf(stderr, "missing symbol %s\n", name);
    return false;
  }
  function = reinterpret_cast<F>(address);
  return true;
}

// Prints the most significant byte first: 0x76696465 comes out as "vide".
void printCode(std::uint32_t code) {
  for (int shift = 24; shift >= 0; shift -= 8) std::putchar(static_cast<char>((code >> shift) & 0xFF));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MODULE FILE\n", argv[0]);
    return 2;
  }
  // RTLD_NOW binds undefined functions here, so a module that lacks one fails at load and not in
  // the middle of a call.
  void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  Module m{};
  // The chain stops at the first missing symbol, so only that one is reported. nw and dl are the
  // class's own operator new and sized delete; C1 and D1 are the complete-object constructor and
  // destructor.
  const bool resolved = resolve(handle, READER_SYMBOL("nwEm"), m.allocate) &&
                        resolve(handle, READER_SYMBOL("dlEPvm"), m.release) &&
                        resolve(handle, READER_SYMBOL("C1ERNS0_6DataIO22RandomAccessDataSourceEb"), m.construct) &&
                        resolve(handle, READER_SYMBOL("D1Ev"), m.destroy) &&
                        resolve(handle, READER_SYMBOL("10initializeEv"), m.initialize) &&
                        resolve(handle, READER_SYMBOL("13nextEditBlockERNS4_9EditBlockE"), m.nextEditBlock) &&
                        resolve(handle, CONST_READER_SYMBOL("8durationEv"), m.duration) &&
                        resolve(handle, CONST_READER_SYMBOL("8editRateEv"), m.editRate);
  if (!resolved) return 1;

  int status = 0;
  try {
    Quilm::SDK::DataIO::FileDataSource source(argv[2]);
    auto* reader = static_cast<MP4Reader*>(m.allocate(sizeof(MP4Reader)));
    m.construct(reader, source, false);
    try {
      // The call constructs its result in storage the caller provides.
      alignas(MP4Reader::TrackMap) unsigned char result[sizeof(MP4Reader::TrackMap)];
      // If this throws, no map exists in `result`, so there is nothing there to destroy.
      m.initialize(reinterpret_cast<MP4Reader::TrackMap*>(result), reader);
      MP4Reader::TrackMap tracks = std::move(*std::launder(reinterpret_cast<MP4Reader::TrackMap*>(result)));
      // A moved-from map is still a live object, and a raw byte array runs no destructor for it.
      std::destroy_at(std::launder(reinterpret_cast<MP4Reader::TrackMap*>(result)));
      for (const auto& entry : tracks) {
        const MP4Reader::TrackInfo& track = entry.second;
        std::printf("track %u: ", track.trackId);
        printCode(track.handlerType);
        std::printf(" ");
        printCode(track.codingName);
        std::printf(" channels=%u bits=%u rate=%u\n", track.channelCount, track.bitsPerSample, track.sampleRate);
      }
      const auto rate = m.editRate(reader);
      std::printf("edit rate %d/%d, %llu frames\n", rate.num, rate.den,
                  static_cast<unsigned long long>(m.duration(reader)));
      std::map<std::uint32_t, std::uint64_t> bytesPerTrack;
      std::uint64_t blocks = 0;
      MP4Reader::EditBlock block;
      // An empty value marks the end of delivery. `block` leaves scope before the reader is
      // destroyed.
      for (m.nextEditBlock(reader, block); block.value; m.nextEditBlock(reader, block)) {
        ++blocks;
        bytesPerTrack[block.trackId] += block.value->length();
      }
      std::printf("%llu edit blocks\n", static_cast<unsigned long long>(blocks));
      for (const auto& entry : bytesPerTrack) {
        std::printf("track %u: %llu bytes\n", entry.first, static_cast<unsigned long long>(entry.second));
      }
    } catch (...) {
      // Reached only once construction has succeeded, for any exception type; the rethrow lets the
      // outer handler report it.
      m.destroy(reader);
      m.release(reader, sizeof(MP4Reader));
      throw;
    }
    m.destroy(reader);
    m.release(reader, sizeof(MP4Reader));
  } catch (const Quilm::SDK::Exceptions::BaseException& e) {
    std::fprintf(stderr, "%s: error %d: %s (%s:%d)\n", argv[2], e.errorCode(), e.what(), e.file(), e.line());
    status = 1;
  }
  // Unloading comes last: the reader, the source and a caught exception are gone by now, so none
  // of them can still need module code or data.
  dlclose(handle);
  return status;
}
