#pragma once

// Internal to the reader module: the checks that the data holds no frames
// and no bytes of a track the reference does not have. Frames the
// reference's interleave placed (uncompressed video, whose bytes carry no
// header) must not be frames of a coding that announces itself: a ProRes
// or DNx frame starts with a header of its own, and a pattern of the same
// sizes may place such frames where a reference of uncompressed video
// expects its own. And the samples of a reference's one track must not
// resume after bytes that none of its rules explains.

#include "Quilm/SDK/DataIO/DataSource.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/PayloadWalk.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/RecoveryTemplate.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// Throws the module's refusal when a video sample that the pattern placed
// starts as a ProRes frame (its size, then 'icpf') or a DNx frame (its
// header prefix) does.
void refuseForeignFrames(const RecoveryTemplate& learned, const PayloadWalkResult& walk,
                         DataIO::RandomAccessDataSource& source);

// Throws the module's refusal when the samples of a reference's one track
// resume after bytes the walk stopped at: a track the reference lacks.
void refuseForeignBytes(const PayloadWalkResult& walk);

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
