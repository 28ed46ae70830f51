#include "Quilm/SDK/Platform/Platform.h"

#include <new>

namespace Quilm {
namespace SDK {
namespace Platform {

namespace {
// Plain data, zero-initialized, in initial-exec storage as the free lists
// are: counting costs an increment, not a call.
struct ThreadCounts {
  std::uint64_t allocations;
  std::uint64_t releases;
};
__thread ThreadCounts counts __attribute__((tls_model("initial-exec")));
}  // namespace

// Through the global operator new, so that a program that replaces it (a
// counting allocator in a test, a host's own heap) sees this memory too.
void* malloc_alloc::allocate(std::size_t size) {
  void* memory = ::operator new(size == 0 ? 1 : size);
  ++counts.allocations;
  return memory;
}

void malloc_alloc::deallocate(void* pointer, std::size_t /*size*/) noexcept {
  if (pointer == nullptr) return;
  ++counts.releases;
  ::operator delete(pointer);
}

std::uint64_t malloc_alloc::allocationsOnThisThread() noexcept { return counts.allocations; }
std::uint64_t malloc_alloc::releasesOnThisThread() noexcept { return counts.releases; }

namespace {

// Length of the UTF-8 sequence that starts at text[0] and its code point, or
// 0 when the bytes there are not a well-formed, shortest-form sequence.
std::size_t decodeUtf8(const unsigned char* text, char32_t& codePoint) {
  const unsigned char lead = text[0];
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;  // also stops at the terminating NUL
    value = (value << 6) | (text[i] & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  codePoint = value;
  return length;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::wstring stringToWstring(const char* text) {
  std::wstring result;
  if (text == nullptr) return result;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  while (*bytes != 0) {
    char32_t codePoint = 0;
    const std::size_t length = *bytes < 0x80 ? 0 : decodeUtf8(bytes, codePoint);
    if (length == 0) {
      result += static_cast<wchar_t>(*bytes);
      ++bytes;
    } else {
      result += static_cast<wchar_t>(codePoint);
      bytes += length;
    }
  }
  return result;
}

std::string wstringToUtf8(const std::wstring& text) {
  std::string result;
  for (const wchar_t c : text) {
    const auto value = static_cast<char32_t>(c);
    appendUtf8(result, value > 0x10FFFF ? char32_t{0xFFFD} : value);
  }
  return result;
}

namespace Synchronization {

int interlockedDecrement(int& value) noexcept { return __atomic_sub_fetch(&value, 1, __ATOMIC_ACQ_REL); }
int interlockedIncrement(int& value) noexcept { return __atomic_add_fetch(&value, 1, __ATOMIC_ACQ_REL); }

}  // namespace Synchronization
}  // namespace Platform
}  // namespace SDK
}  // namespace Quilm
