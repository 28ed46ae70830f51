#pragma once

// The bytes a program holds through the global operator new, for programs
// that link CountedHeap.cpp (which replaces it): a resource test, a
// benchmark of the reader's peak. The reader's maps, the library's
// containers and the host's raw memory all come from operator new, so all
// of them are counted.

#include <cstddef>

namespace quilm {
namespace heap {

// Bytes held now.
std::size_t liveBytes();
// The most held at once since the last restart of the peak.
std::size_t peakBytes();
// The peak starts again from what is held now.
void restartPeak();

}  // namespace heap
}  // namespace quilm
