#pragma once

// Internal to the reader module: a movie header's creation time (seconds
// since 1904-01-01 00:00 UTC) in the machine's local time.

#include <cstdint>
#include <optional>

#include "Quilm/SDK/Types/Timestamp.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// All zeros for a time that the calendar conversion cannot represent.
Types::Timestamp localTimestampAt(std::uint64_t movieSeconds);
// The local time zone's offset from UTC then, in seconds east; unset for a
// time that the calendar conversion cannot represent.
std::optional<std::int32_t> utcOffsetAt(std::uint64_t movieSeconds);

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
