#pragma once

// --recover REFERENCE FILE --out FIXED: the recovered movie written as a
// whole file: FILE's bytes up to the end of its last recovered chunk,
// unchanged, its 'mdat' size set, and a new 'moov' made from REFERENCE's
// for the recovered chunks. Written under the rules of --extract.

#include <cstdint>
#include <string>
#include <vector>

#include "Report.h"

namespace quilm {
namespace tool {

class Extraction;

// Refuses an --out that names the reference.
void checkRebuiltPath(int reference, const std::string& out);

// `reader` has mapped FILE from the reference open as `reference`, whose
// top-level boxes are `referenceBoxes`, and delivered nothing yet; `file`
// is the new file for --out. Returns the bytes written.
std::uint64_t writeRebuiltMovie(MP4Reader& reader, const MP4Reader::RecoveryReport& recovery,
                                const std::vector<MP4Reader::TopLevelBox>& referenceBoxes, int reference,
                                Extraction& file);

}  // namespace tool
}  // namespace quilm
