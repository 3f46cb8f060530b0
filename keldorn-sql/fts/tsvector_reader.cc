/*
 * Walks stored tsvector bytes with a cursor that checks each length against the bytes left before
 * moving past it. Two functions consume that walk: one collects the entries as views, the other
 * renders them as text. Opening looks at the header alone, so damage further in appears as an
 * error partway through, and both consumers then return the error in place of what they have
 * gathered.
 */
#include "keldorn-sql/fts/tsvector_reader.h"

#include <fmt/format.h>

#include <algorithm>

#include "keldorn-base/utf8.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/invalid_value_failure.h"

namespace keldorn::sql {

namespace {

std::uint16_t tsvector_load_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

SqlResult<TsVectorReader> TsVectorReader::open(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return invalid_value_failure("empty tsvector");
  if (bytes.size() < 5) return invalid_value_failure("truncated tsvector header");
  // Each byte is widened to unsigned 32 bits before its shift, as a top byte of 0x80 or more moved
  // up 24 places would not fit a signed int. The count is taken as stored and not yet compared
  // with the size.
  const std::uint32_t count =
      static_cast<std::uint32_t>(bytes[1]) | static_cast<std::uint32_t>(bytes[2]) << 8 |
      static_cast<std::uint32_t>(bytes[3]) << 16 | static_cast<std::uint32_t>(bytes[4]) << 24;
  return TsVectorReader(bytes, count);
}

SqlResult<std::optional<TsVectorEntry>> TsVectorReader::next_tsvector_entry() {
  // The count ends the walk, not the end of the bytes. A count larger than the entries present
  // therefore ends in one of the truncation errors below.
  if (read_ == entry_count_) return std::optional<TsVectorEntry>();
  const std::size_t size = bytes_.size();
  // The subtraction cannot wrap: at_ starts at 5, open refuses fewer than 5 bytes, and at_ grows
  // only by amounts already checked.
  if (size - at_ < 2) return invalid_value_failure("truncated tsvector lex");
  const std::size_t lexeme_length = tsvector_load_u16(bytes_.data() + at_);
  at_ += 2;
  if (size - at_ < lexeme_length) return invalid_value_failure("truncated lex bytes");
  TsVectorEntry entry;
  entry.lexeme = bytes_.subspan(at_, lexeme_length);
  at_ += lexeme_length;
  if (size - at_ < 2) return invalid_value_failure("truncated pos count");
  const std::size_t positions = tsvector_load_u16(bytes_.data() + at_);
  at_ += 2;
  // For 'cat' with two positions the entry takes 2 + 3 + 2 + 4 = 11 bytes, and as the first entry
  // it moves at_ from 5 to 7, 10, 12 and 16.
  if (size - at_ < 2 * positions) return invalid_value_failure("truncated positions");
  entry.position_bytes = bytes_.subspan(at_, 2 * positions);
  at_ += 2 * positions;
  ++read_;
  return entry;
}

// The divisor 4 in the reserve is the smallest entry: two u16 counts, with an empty lexeme and no
// positions.
SqlResult<DecodedTsVector> decode_tsvector_entries(std::span<const std::uint8_t> bytes,
                                                   const buffer::CancelFlag* cancel) {
  CancellationPoll poll(cancel);
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  auto reader = TsVectorReader::open(bytes);
  if (!reader) return std::unexpected(std::move(reader.error()));
  DecodedTsVector out;
  out.overflowed = reader->overflowed();
  // The count comes from the bytes: reserve no more than the bytes can hold.
  out.entries.reserve(std::min<std::size_t>(reader->entry_count(), bytes.size() / 4));
  while (true) {
    auto entry = reader->next_tsvector_entry();
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (!entry->has_value()) break;
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    out.entries.push_back(**entry);
  }
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  return out;
}

SqlResult<std::string> tsvector_to_text(std::span<const std::uint8_t> bytes,
                                        const buffer::CancelFlag* cancel) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  auto reader = TsVectorReader::open(bytes);
  if (!reader) return std::unexpected(std::move(reader.error()));
  std::string out;
  std::uint64_t steps = 0;
  auto step = [&]() -> SqlResult<void> {
    // The post-increment makes the very first step read the flag, so a short value is checked at
    // least once inside the loop.
    if (cancel != nullptr && steps++ % CancellationPoll::kStepsPerRead == 0 &&
        buffer::is_cancelled(cancel)) {
      return std::unexpected(interrupted_error());
    }
    return {};
  };
  while (true) {
    auto entry = reader->next_tsvector_entry();
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (!entry->has_value()) break;
    if (auto ok = step(); !ok) return std::unexpected(ok.error());
    // Even an empty lexeme leaves its two quotes in the output, so this is empty just before the
    // first entry.
    if (!out.empty()) out.push_back(' ');
    out.push_back('\'');
    out += base::decode_utf8_lossy((*entry)->lexeme);
    out.push_back('\'');
    for (std::size_t i = 0; i < (*entry)->position_count(); ++i) {
      if (auto ok = step(); !ok) return std::unexpected(ok.error());
      const std::uint16_t word = (*entry)->position_at(i);
      out.push_back(i == 0 ? ':' : ',');
      fmt::format_to(std::back_inserter(out), "{}", word & 0x3FFF);
      // Indexed by the top two bits: 0xC001 prints as 1A, and 0x0003 as a plain 3.
      static constexpr char kWeights[] = {'\0', 'C', 'B', 'A'};
      if (const char letter = kWeights[word >> 14]; letter != '\0') out.push_back(letter);
    }
  }
  return out;
}

}  // namespace keldorn::sql
