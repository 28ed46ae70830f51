// Every exception the reader throws says why, as a cause a program can act
// on without reading the text: one file per cause, and the causes' names.

#include <functional>
#include <string>

#include "TestSupport.h"

namespace quilm {
namespace testing {
namespace {

using builder::Box;
using builder::Bytes;
using Cause = Reader::FailureCause;

// One NUL character, so the string has length 1; built from the literal "\0" it would be empty.
const std::string NO_NAME(1, '\0');

// Puts 'mvhd' ahead of the given children and 'ftyp' ahead of 'moov', so a row lists only the
// tracks its failure depends on.
std::vector<std::uint8_t> movieOf(std::vector<Box> children) {
  children.insert(children.begin(), builder::mvhd(600, 0));
  return builder::file({builder::ftyp(), Box("moov", std::move(children))});
}

Box soundTrack(std::vector<Box> tables) { return builder::track(2, "soun", NO_NAME, std::move(tables)); }

// Only the sample-to-chunk runs vary: the file built with {{1, 1}} serves as the complete one,
// while {{2, 1}} leaves chunk 1 without a run and must be refused.
std::vector<Box> soundTables(const std::vector<builder::Run>& runs) {
  return {builder::stsd({builder::soundEntry({})}), builder::stsz(1, 0), builder::stsc(runs), builder::stco({64})};
}

TEST(FailureCause, EveryFailureOfTheReaderCarriesItsCause) {
  // Declares four bytes less than it holds, so the box ends before its last field does.
  Box shortHeader = builder::mvhd(600, 0);
  shortHeader.declaredSize(shortHeader.size() - 4);
  // Here the parent is the one declared short: its 'tkhd' keeps its full size and so ends four
  // bytes past the end of 'trak'.
  Box longTrack("trak", {builder::tkhd(1)});
  longTrack.declaredSize(longTrack.size() - 4);
  builder::SoundEntry sowt;
  sowt.coding = "sowt";
  // 'moov' is the last box, so dropping the final 20 bytes of this file cuts inside it while its
  // declared size still counts them.
  const auto whole = movieOf({soundTrack(soundTables({{1, 1}}))});
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool requireFileType;
    // The step expected to throw; most rows need only initialize.
    std::function<void(Reader&)> call;
    Cause cause;
    const char* causeName;
  };
  const auto initialize = [](Reader& r) { r.initialize(); };
  const Row rows[] = {
      {"no 'moov'", builder::file({builder::ftyp(), Box("free", Bytes().zeros(8))}), false, initialize,
       Cause::NoMovieBox, "no-movie-box"},
      {"no 'ftyp' where required", builder::file({Box("moov", {builder::mvhd(600, 0)})}), true, initialize,
       Cause::NoFileType, "no-file-type"},
      {"cut inside 'moov'", std::vector<std::uint8_t>(whole.begin(), whole.end() - 20), false, initialize,
       Cause::Truncated, "truncated"},
      {"a box of size 0", builder::file({builder::ftyp(), Box("free", Bytes()).declaredSize(0)}), false, initialize,
       Cause::SizeOutOfRange, "size-out-of-range"},
      {"a header shorter than its fields", builder::file({builder::ftyp(), Box("moov", {shortHeader})}), false,
       initialize, Cause::MalformedBox, "malformed-box"},
      {"no 'stsc'", movieOf({soundTrack({builder::stsd({builder::soundEntry({})})})}), false, initialize,
       Cause::MissingBox, "missing-box"},
      {"a first run at chunk 2", movieOf({soundTrack(soundTables({{2, 1}}))}), false, initialize,
       Cause::InconsistentTables, "inconsistent-tables"},
      {"'stz2'", movieOf({soundTrack({Box("stz2", Bytes().zeros(12))})}), false, initialize,
       Cause::CompactSampleSizes, "compact-sample-sizes"},
      {"two codings", movieOf({soundTrack({builder::stsd({builder::soundEntry({}), builder::soundEntry(sowt)})})}),
       false, initialize, Cause::MixedCodings, "mixed-codings"},
      {"bounds on a file that starts with video",
       movieOf({builder::track(1, "vide", NO_NAME,
                               {builder::stsd({builder::videoEntry("avc1", 64, 48)}), builder::stts({{1, 1}}),
                                builder::stsz(0, 1, {5}), builder::stsc({{1, 1}}), builder::stco({64})})}),
       false,
       [](Reader& r) {
         // Has to succeed for the row to pass: an exception from here lands in the same catch and
         // differs only in its cause.
         r.initialize();
         r.setBounds(0, 1);
       },
       Cause::BoundsLayout, "bounds-layout"},
      {"a child that ends past its parent", builder::file({builder::ftyp(), Box("moov", {longTrack})}), false,
       initialize, Cause::Internal, "internal"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new reader for each row, so a failed initialize leaves no state for the next.
    ReaderFixture f(row.bytes, row.requireFileType);
    try {
      row.call(f.reader);
      // Reached only when the call returns; it records the failure without throwing, so the
      // remaining rows still run.
      ADD_FAILURE() << "nothing was thrown";
    } catch (const BaseException& e) {
      EXPECT_EQ(Reader::failureCauseOf(e), row.cause) << e.what();
      // The name is looked up from the cause found in the exception, not from the row's, and
      // compared as text rather than by pointer.
      EXPECT_STREQ(Reader::failureCauseName(Reader::failureCauseOf(e)), row.causeName);
    }
  }
}

TEST(FailureCause, AnExceptionTheReaderDidNotMakeHasNone) {
  // Built by the test itself, so it carries no cause from the reader, and the lookup has to answer
  // Unknown.
  const Quilm::SDK::Exceptions::IOError e("cannot open", "host", 1);
  EXPECT_EQ(Reader::failureCauseOf(e), Cause::Unknown);
  EXPECT_STREQ(Reader::failureCauseName(Cause::Unknown), "unknown");
}

}  // namespace
}  // namespace testing
}  // namespace quilm
