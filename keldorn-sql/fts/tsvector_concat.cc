/*
 * Replays the entries of both stored tsvectors through one LexemeMap and encodes that map afresh.
 * Both headers are opened before the first merge, so a bad header on either side fails early,
 * while a damaged entry surfaces when its merge reaches it. One poll runs through both merges, so
 * its step count carries over from left to right.
 */
#include "keldorn-sql/fts/tsvector_concat.h"

#include "keldorn-sql/fts/lexeme_map.h"
#include "keldorn-sql/fts/tsvector_reader.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

namespace {

SqlResult<void> merge_into(LexemeMap& map, TsVectorReader& reader, CancellationPoll& poll) {
  while (true) {
    auto entry = reader.next_tsvector_entry();
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (!entry->has_value()) return {};
    if (auto ok = poll.step(); !ok) return ok;
    const TsVectorEntry& e = **entry;
    // The position loop below would run zero times for such an entry and lose its lexeme, so the
    // bare lexeme is added here.
    if (e.position_count() == 0) {
      if (auto ok = add_lexeme(map, e.lexeme_text()); !ok) return ok;
    }
    for (std::size_t i = 0; i < e.position_count(); ++i) {
      if (auto ok = poll.step(); !ok) return ok;
      const std::uint16_t w = e.position_at(i);
      // The stored word 0xC005 splits into position 5 and weight 3.
      if (auto ok = add_lexeme_position(map, e.lexeme_text(), w & 0x3FFF,
                                        static_cast<std::uint8_t>(w >> 14));
          !ok) {
        return ok;
      }
    }
  }
}

}  // namespace

SqlResult<Value> concat_tsvector(std::span<const std::uint8_t> left,
                                 std::span<const std::uint8_t> right,
                                 const buffer::CancelFlag* cancel) {
  CancellationPoll poll(cancel);
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  auto left_reader = TsVectorReader::open(left);
  if (!left_reader) return std::unexpected(std::move(left_reader.error()));
  auto right_reader = TsVectorReader::open(right);
  if (!right_reader) return std::unexpected(std::move(right_reader.error()));
  LexemeMap map;
  if (auto ok = merge_into(map, *left_reader, poll); !ok) return std::unexpected(ok.error());
  if (auto ok = merge_into(map, *right_reader, poll); !ok) return std::unexpected(ok.error());
  auto bytes = encode_tsvector(map, cancel);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return Value::ts_vector(*bytes);
}

}  // namespace keldorn::sql
