#pragma once

namespace Quilm::SDK::GenericContainer::MPEG::MP4 {

// Why the reader refused a file. Every exception the reader throws carries
// one (Exceptions::BaseException::cause(), as its number), beside its
// class, text and code, so that a caller can act on a failure without
// reading its text. The numbers are stable.
enum class FailureCause : int {
  Unknown = 0,             // not given: an exception the reader did not make
  NoMovieBox = 1,          // no 'moov' among the top-level boxes
  NoFileType = 2,          // the file does not start with 'ftyp', and it was required
  Truncated = 3,           // the data ends inside a structure (fewer bytes than an item needs)
  SizeOutOfRange = 4,      // a size or offset that does not fit: zero, past 2^64, past its parent
  MalformedBox = 5,        // a box whose fields do not match its declared size
  MissingBox = 6,          // a mandatory box is absent
  InconsistentTables = 7,  // sample tables that disagree with each other or with the file
  CompactSampleSizes = 8,  // 'stz2', which is not read
  MixedCodings = 9,        // sample entries of different codings in one track
  BoundsLayout = 10,       // setBounds on a layout it cannot serve (audio must precede each frame)
  Internal = 11,           // the reader's own checks of positions and types: the source misbehaved
  ReferenceMismatch = 12,  // recovery: the reference does not describe the damaged file's data
  NoCompleteSample = 13,   // recovery: the damaged file's data holds no whole sample
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4
