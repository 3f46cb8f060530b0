/*
 * Renders a SegmentError as one line of text, with the kind choosing both the wording and which of
 * the shared fields name, first, second and lorix are read.
 */
#include "keldorn-vector/segment_error.h"

#include <fmt/format.h>

namespace keldorn::vector {

std::string SegmentError::display() const {
  // The numeric fields change meaning with the kind: for a tag mismatch first is the expected
  // value, while for a vector length it is the actual one, as in "length 790 != n*dim 800".
  switch (kind) {
    case SegmentErrorKind::Lorix:
      // With no nested error set, the message simply ends after the colon.
      return fmt::format("LORIX rejected the decoded segment: {}", lorix ? lorix->display() : "");
    case SegmentErrorKind::Truncated:
      return fmt::format("segment truncated in {}", name);
    case SegmentErrorKind::TagMismatch:
      return fmt::format("segment section tag mismatch: expected {}, got {}", first, second);
    case SegmentErrorKind::DigestMismatch:
      return fmt::format("segment section {} failed its BLAKE3 check (corrupt)", name);
    case SegmentErrorKind::UnknownMetric:
      return fmt::format("segment metric tag {} unknown", first);
    case SegmentErrorKind::VectorLength:
      return fmt::format("rehydrated vectors length {} != n*dim {}", first, second);
    case SegmentErrorKind::RehydrationCount:
      return fmt::format("rehydration filled {} of {} vector slots", first, second);
    case SegmentErrorKind::Inconsistent:
      return fmt::format("segment internal inconsistency: {}", name);
    case SegmentErrorKind::CountExceedsPayload:
      return fmt::format("segment count in {} exceeds the available payload", name);
    case SegmentErrorKind::ValueOutOfRange:
      return fmt::format("segment value in {} exceeds its supported range", name);
    case SegmentErrorKind::TrailingData:
      return fmt::format("segment has trailing data in {}", name);
    case SegmentErrorKind::DuplicateExternalRowId:
      return fmt::format("segment contains duplicate external row id {}", first);
    case SegmentErrorKind::SnapshotMaxMismatch:
      return fmt::format("segment snapshot max {} does not match maximum row id {}", first, second);
  }
  // Reached only when kind holds a value that no case names; the text is then empty.
  return {};
}

}  // namespace keldorn::vector
