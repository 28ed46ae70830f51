#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Quilm/SDK/Platform/Export.h"

namespace Quilm {
namespace SDK {
namespace Platform {

// Raw memory of the host. Release gets the size back so that the host can
// keep pools by size.
struct QUILM_SDK_API malloc_alloc {
  static void* allocate(std::size_t size);
  static void deallocate(void* pointer, std::size_t size) noexcept;

  // How many allocations and releases the calling thread has made here, for
  // tests and diagnostics: whether an object's memory came from the host.
  static std::uint64_t allocationsOnThisThread() noexcept;
  static std::uint64_t releasesOnThisThread() noexcept;
};

// Memory for small, short-lived objects (a slice, a value, the block of a
// field read). Released objects of up to LARGEST_KEPT bytes are kept on the
// calling thread, up to MAX_KEPT_PER_SIZE of each size class, and handed out
// again before the system allocator is asked; larger ones go straight to
// malloc_alloc. Memory may be released on another thread than the one that
// took it. Release gets the size back, as with malloc_alloc.
struct QUILM_SDK_API small_alloc {
  static constexpr std::size_t LARGEST_KEPT = 64;
  static constexpr std::size_t MAX_KEPT_PER_SIZE = 256;

  static void* allocate(std::size_t size);
  static void deallocate(void* pointer, std::size_t size) noexcept;

  // What the calling thread keeps for objects of this size: for tests and
  // diagnostics. Always 0 when reuse is off (sanitized builds of the host).
  static std::size_t keptOnThisThread(std::size_t size) noexcept;
  static bool reuses() noexcept;
};

// Narrow text as an owned wide string. Valid UTF-8 sequences are decoded;
// any other byte stands for the code point of the same value, so no input
// is refused and no byte is lost.
QUILM_SDK_API std::wstring stringToWstring(const char* text);

// Wide text as UTF-8, the inverse used for narrow exception texts.
QUILM_SDK_API std::string wstringToUtf8(const std::wstring& text);

namespace Synchronization {
// Atomic decrement and increment; both return the new value.
QUILM_SDK_API int interlockedDecrement(int& value) noexcept;
QUILM_SDK_API int interlockedIncrement(int& value) noexcept;
}  // namespace Synchronization

}  // namespace Platform
}  // namespace SDK
}  // namespace Quilm
