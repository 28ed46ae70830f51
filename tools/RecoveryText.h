/*
 * Formats the outcome of a recovery, and of the rebuilt file, as matching pairs of text and JSON
 * functions that read the same structs. The JSON functions return fragments that open with a
 * comma, so they have to be appended inside an object that already has a member. Both recovery
 * functions branch on recovered() and return early when it is false, before any field of the
 * report's findings is read.
 */
#pragma once

// The recovery section of a report, in words and as JSON.

#include <cinttypes>
#include <string>

#include "Json.h"
#include "Report.h"
#include "Text.h"

namespace quilm {
namespace tool {

// The text and the JSON both print these names, so a change here alters both. The return after the
// switch catches a value outside the enumeration.
inline const char* recoveryStopName(MP4Reader::RecoveryStop stop) {
  switch (stop) {
    case MP4Reader::RecoveryStop::EndOfData:
      return "end-of-data";
    case MP4Reader::RecoveryStop::Truncated:
      return "truncated";
    case MP4Reader::RecoveryStop::UnrecognisedData:
      return "unrecognised-data";
  }
  return "unrecognised-data";
}

// Any status other than Recovered is reported as "not needed" by both forms.
inline bool recovered(const RecoveryOutcome& outcome) {
  return outcome.report.status == MP4Reader::RecoveryStatus::Recovered;
}

inline std::string recoveryText(const RecoveryOutcome& outcome) {
  const MP4Reader::RecoveryReport& r = outcome.report;
  if (!recovered(outcome)) {
    return "\nRecovery: not needed (the file's 'moov' is readable); reference " + printable(outcome.reference) + "\n";
  }
  std::string text = "\nRecovery: recovered with reference " + printable(outcome.reference) + "\n";
  text += format("  payload      %" PRIu64 " to %" PRIu64 " (size field %" PRIu64 ", header %" PRIu32 " bytes)\n",
                 r.payload.offset, r.payload.end, r.payload.sizeField, r.payload.header);
  text += format("  stopped at   %" PRIu64 ": %s\n", r.stopOffset, recoveryStopName(r.stop));
  if (r.tail) {
    text += format("  left out     %" PRIu64 " bytes at %" PRIu64, r.tail->bytes, r.tail->offset);
    // Track ID 0 marks a tail whose owner is unknown; the text says so in words, while
    // recoveryJson prints the 0 as it is.
    text += r.tail->trackId != 0 ? format(" (a partial sample of track %" PRIu32 ")\n", r.tail->trackId)
                                 : std::string(" (too few to tell whose)\n");
  }
  for (const MP4Reader::RecoveredTrack& t : r.tracks) {
    text += format("  track %-6" PRIu32 " %" PRIu64 " chunks, %" PRIu64 " samples, %" PRIu64 " bytes, by rule %s\n",
                   t.trackId, t.chunks, t.samples, t.bytes, t.rule.c_str());
  }
  return text;
}

// The string from printable is a temporary that lives until the whole expression ends, so its
// c_str() stays valid during the call to format.
inline std::string rebuiltText(const RebuiltOutcome& rebuilt) {
  return format("\nRebuilt the movie into %s: %" PRIu64 " bytes\n", printable(rebuilt.path).c_str(), rebuilt.bytes);
}

// jsonString has to supply the quotes round the path, as none are added here.
inline std::string rebuiltJson(const RebuiltOutcome& rebuilt) {
  return ", \"rebuilt\": {\"path\": " + jsonString(rebuilt.path) + format(", \"bytes\": %" PRIu64 "}", rebuilt.bytes);
}

inline std::string recoveryJson(const RecoveryOutcome& outcome) {
  const MP4Reader::RecoveryReport& r = outcome.report;
  std::string doc = ", \"recovery\": {\"status\": ";
  doc += recovered(outcome) ? "\"recovered\"" : "\"not-needed\"";
  doc += ", \"reference\": " + jsonString(outcome.reference);
  // The keys are the same as for a recovered file, with null or an empty array as values, so a
  // consumer can look them up in either case.
  if (!recovered(outcome)) return doc + ", \"payload\": null, \"stop\": null, \"tail\": null, \"tracks\": []}";
  doc += format(", \"payload\": {\"offset\": %" PRIu64 ", \"end\": %" PRIu64 ", \"sizeField\": %" PRIu64
                ", \"header\": %" PRIu32 "}",
                r.payload.offset, r.payload.end, r.payload.sizeField, r.payload.header);
  doc += format(", \"stop\": {\"offset\": %" PRIu64 ", \"reason\": \"%s\"}", r.stopOffset, recoveryStopName(r.stop));
  doc += ", \"tail\": ";
  doc += r.tail ? format("{\"trackId\": %" PRIu32 ", \"offset\": %" PRIu64 ", \"bytes\": %" PRIu64 "}", r.tail->trackId,
                         r.tail->offset, r.tail->bytes)
                : std::string("null");
  doc += ", \"tracks\": [";
  for (std::size_t i = 0; i < r.tracks.size(); ++i) {
    const MP4Reader::RecoveredTrack& t = r.tracks[i];
    // The separator goes before each item but the first: two tracks give one comma, and no tracks
    // leave "[]".
    doc += format("%s{\"trackId\": %" PRIu32 ", \"chunks\": %" PRIu64 ", \"samples\": %" PRIu64 ", \"bytes\": %" PRIu64
                  ", \"rule\": ",
                  i == 0 ? "" : ", ", t.trackId, t.chunks, t.samples, t.bytes) +
           jsonString(t.rule) + "}";
  }
  // Closes the array of tracks and then the "recovery" object; the enclosing object stays open for
  // the caller.
  return doc + "]}";
}

}  // namespace tool
}  // namespace quilm
