/*
 * Copies a stored tsvector entry by entry into a fresh LexemeMap, swapping weights or dropping
 * positions on the way, and encodes the result. The public functions choose a mode and share one
 * rebuild loop, which goes on using the poll they created and hands its flag to the encoder. The
 * filtered form builds its lexeme set first, so a wrong element type is reported before the
 * tsvector is opened.
 */
#include "keldorn-sql/fts/tsvector_weights.h"

#include <string_view>
#include <unordered_set>

#include "keldorn-sql/fts/lexeme_map.h"
#include "keldorn-sql/fts/tsvector_reader.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/data_type.h"

namespace keldorn::sql {

namespace {

enum class Reweight { All, Listed, Strip };

// `weight` has no effect under Strip, and `listed` is consulted under Listed alone, so callers
// pass 0 or an empty set where they do not apply.
SqlResult<Value> rebuild(std::span<const std::uint8_t> tsvector, std::uint8_t weight, Reweight how,
                         const std::unordered_set<std::string_view>& listed,
                         CancellationPoll& poll) {
  auto reader = TsVectorReader::open(tsvector);
  if (!reader) return std::unexpected(std::move(reader.error()));
  LexemeMap map;
  while (true) {
    auto entry = reader->next_tsvector_entry();
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (!entry->has_value()) break;
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    const TsVectorEntry& e = **entry;
    // The lexeme itself must survive in both cases, so it is added bare.
    if (how == Reweight::Strip || e.position_count() == 0) {
      if (auto ok = add_lexeme(map, e.lexeme_text()); !ok) return std::unexpected(ok.error());
      continue;
    }
    const bool chosen = how == Reweight::All || listed.contains(e.lexeme_text());
    for (std::size_t i = 0; i < e.position_count(); ++i) {
      const std::uint16_t w = e.position_at(i);
      // With weight 3, the word 0x4007 (position 7, class 1) goes in as 7 with class 3 if chosen,
      // else as 7 with class 1.
      const auto class_of = chosen ? weight : static_cast<std::uint8_t>(w >> 14);
      if (auto ok = add_lexeme_position(map, e.lexeme_text(), w & 0x3FFF, class_of); !ok) {
        return std::unexpected(ok.error());
      }
    }
  }
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  auto bytes = encode_tsvector(map, poll.flag());
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return Value::ts_vector(*bytes);
}

}  // namespace

SqlResult<Value> setweight_tsvector(std::span<const std::uint8_t> tsvector, std::uint8_t weight,
                                    const buffer::CancelFlag* cancel) {
  CancellationPoll poll(cancel);
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  return rebuild(tsvector, weight, Reweight::All, {}, poll);
}

SqlResult<Value> setweight_tsvector_filtered(std::span<const std::uint8_t> tsvector,
                                             std::uint8_t weight, std::span<const Value> lexemes,
                                             const buffer::CancelFlag* cancel) {
  CancellationPoll poll(cancel);
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  // The set holds views, not copies, so the text behind `lexemes` must stay in place until rebuild
  // returns.
  std::unordered_set<std::string_view> listed;
  for (const Value& v : lexemes) {
    if (auto ok = poll.step(); !ok) return std::unexpected(ok.error());
    // Tested ahead of the tag, so a NULL is passed over whatever its tag is.
    if (v.is_null()) continue;
    if (v.tag() != ValueTag::Text) {
      return std::unexpected(SqlError::type_mismatch("TEXT[]", fmt_data_type(value_data_type(v))));
    }
    listed.insert(v.as_text());
  }
  // An empty or all-NULL array leaves the set empty, and every position then keeps its own weight.
  return rebuild(tsvector, weight, Reweight::Listed, listed, poll);
}

SqlResult<Value> strip_tsvector(std::span<const std::uint8_t> tsvector,
                                const buffer::CancelFlag* cancel) {
  CancellationPoll poll(cancel);
  if (auto ok = poll.check(); !ok) return std::unexpected(ok.error());
  return rebuild(tsvector, 0, Reweight::Strip, {}, poll);
}

}  // namespace keldorn::sql
