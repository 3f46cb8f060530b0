// The failures of reading a segment body. SegmentError is a body that cannot be used
// (callers rebuild from rows and may report it); SegmentReadError adds the two outcomes
// that end the caller's whole operation instead: the cancellation flag seen set, and
// memory for a named array that could not be obtained.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "lorix-ann/lorix_error.h"

namespace keldorn::vector {

enum class SegmentErrorKind : std::uint8_t {
  Lorix,
  Truncated,
  TagMismatch,
  DigestMismatch,
  UnknownMetric,
  VectorLength,
  RehydrationCount,
  Inconsistent,
  CountExceedsPayload,
  ValueOutOfRange,
  TrailingData,
  DuplicateExternalRowId,
  SnapshotMaxMismatch,
};

struct SegmentError {
  SegmentErrorKind kind = SegmentErrorKind::Truncated;
  std::string name;  // section, field or the fixed text of Inconsistent
  std::optional<lorix_ann::LorixError> lorix;
  std::uint64_t first = 0;   // expected tag, metric byte, vector count, filled, row id, max
  std::uint64_t second = 0;  // found tag, n*dim, n, largest row id

  static SegmentError named(SegmentErrorKind kind, std::string name) {
    return {kind, std::move(name), std::nullopt, 0, 0};
  }
  static SegmentError numbers(SegmentErrorKind kind, std::uint64_t first, std::uint64_t second) {
    return {kind, {}, std::nullopt, first, second};
  }
  static SegmentError of_lorix(lorix_ann::LorixError error) {
    return {SegmentErrorKind::Lorix, {}, std::move(error), 0, 0};
  }

  std::string display() const;
};

struct SegmentReadError {
  enum class Kind : std::uint8_t { Segment, Cancelled, AllocationFailed };
  Kind kind = Kind::Segment;
  std::optional<SegmentError> segment;
  std::string allocation;  // AllocationFailed: the array or table

  static SegmentReadError of(SegmentError error) { return {Kind::Segment, std::move(error), {}}; }
  static SegmentReadError cancelled() { return {Kind::Cancelled, std::nullopt, {}}; }
  static SegmentReadError allocation_failed(std::string name) {
    return {Kind::AllocationFailed, std::nullopt, std::move(name)};
  }
};

template <typename T>
using SegmentResult = std::expected<T, SegmentReadError>;

}  // namespace keldorn::vector
