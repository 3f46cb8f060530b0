#include "keldorn-sql/executor/helpers/index_terms.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "keldorn-crypto/secure_memory.h"
#include "keldorn-sql/fts/tokenizer.h"
#include "keldorn-sql/fts/tsvector_reader.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/data_type.h"

namespace keldorn::sql {

namespace {

// One word of the value at one position, or a lexeme of a tsvector stored without
// positions (kNoPosition); its text lies at `at` in the value or the token list.
constexpr std::int32_t kNoPosition = -1;

struct Occurrence {
  // The first eight bytes of the text, big-endian and zero-padded: they order most pairs
  // of lexemes with one comparison.
  std::uint64_t head = 0;
  std::uint32_t at = 0;
  std::uint32_t size = 0;
  std::int32_t position = kNoPosition;
};

std::uint64_t leading_bytes(std::string_view text) {
  std::uint64_t head = 0;
  if (!text.empty()) std::memcpy(&head, text.data(), std::min<std::size_t>(text.size(), 8));
  if constexpr (std::endian::native == std::endian::little) head = __builtin_bswap64(head);
  return head;
}

// Two texts of equal heads: a text of at most eight bytes is all in its head, so two of
// them differ only in length (the shorter one's padding is zeros).
int compare_after_heads(std::string_view a, std::string_view b) {
  if (a.size() <= 8 && b.size() <= 8) return a.size() < b.size() ? -1 : (a.size() > b.size());
  return a.compare(b);
}

// The occurrences sorted by lexeme and position give each lexeme's positions in a run,
// ascending, so one sort of a flat list stands in for a map of lists. The texts lie in
// `texts`. The buffers are the thread's own and keep their room between values.
SqlResult<void> emit_lexemes(std::string_view texts, std::vector<Occurrence>& occurrences,
                             CancellationPoll& poll, const IndexTermVisitor& each) {
  auto text = [&](const Occurrence& o) { return texts.substr(o.at, o.size); };
  // By lexeme, then position. Equal heads leave it to the whole texts (a shorter text
  // padded with zeros can share its head with a longer one).
  std::sort(occurrences.begin(), occurrences.end(), [&](const Occurrence& a, const Occurrence& b) {
    if (a.head != b.head) return a.head < b.head;
    if (const int order = compare_after_heads(text(a), text(b)); order != 0) return order < 0;
    return a.position < b.position;
  });
  thread_local std::vector<std::uint8_t> positions;
  for (std::size_t i = 0; i < occurrences.size();) {
    if (auto ok = poll.step(); !ok) return std::unexpected(std::move(ok.error()));
    const Occurrence& first = occurrences[i];
    const std::string_view lexeme = text(first);
    std::size_t j = i + 1;
    while (j < occurrences.size() && occurrences[j].head == first.head &&
           compare_after_heads(text(occurrences[j]), lexeme) == 0) {
      ++j;
    }
    positions.resize(2 * (j - i));
    std::size_t kept = 0;
    for (std::size_t k = i; k < j; ++k) {
      const std::int32_t w = occurrences[k].position;
      if (w == kNoPosition || (k > i && w == occurrences[k - 1].position)) continue;
      positions[kept++] = static_cast<std::uint8_t>(w);
      positions[kept++] = static_cast<std::uint8_t>(w >> 8);
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(lexeme.data());
    if (auto ok = each({bytes, lexeme.size()}, std::span(positions).first(kept)); !ok) return ok;
    i = j;
  }
  return {};
}

// Longer documents are rare in a run of one payload, and their copy would cost more
// than it saves.
constexpr std::size_t kLongestKeptGinDocument = 256;

void wipe_keys(const std::vector<GinKey>* keys) {
  for (const GinKey& key : *keys) {
    crypto::secure_wipe(const_cast<std::uint8_t*>(key.data()), key.size());
  }
  delete keys;
}

}  // namespace

// The document's room is taken once, so no copy of it is left behind by a growth.
KeptGinKeys::KeptGinKeys() {
  document_.reserve(kLongestKeptGinDocument);
}

KeptGinKeys::~KeptGinKeys() {
  forget();
}

void KeptGinKeys::forget() {
  if (!document_.empty()) crypto::secure_wipe(document_);
  document_.clear();
  keys_.reset();
}

bool KeptGinKeys::keeps(const Value& value, std::uint8_t op_class) const {
  return keys_ != nullptr && op_class_ == op_class && value.tag() == ValueTag::Jsonb &&
         value.has_bytes() && std::ranges::equal(document_, value.bytes());
}

SqlResult<KeptGinKeys::Keys> KeptGinKeys::keys_of(const Value& value, std::uint8_t op_class,
                                                  const buffer::CancelFlag* cancel) {
  if (keeps(value, op_class)) {
    if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
    return keys_;
  }
  auto keys = gin_keys(value, op_class, cancel);
  if (!keys) return std::unexpected(std::move(keys.error()));
  Keys shared(new std::vector<GinKey>(std::move(*keys)), wipe_keys);
  if (value.tag() == ValueTag::Jsonb && value.has_bytes() &&
      value.bytes().size() <= kLongestKeptGinDocument) {
    forget();
    const auto bytes = value.bytes();
    document_.assign(bytes.begin(), bytes.end());
    op_class_ = op_class;
    keys_ = shared;
  }
  return shared;
}

SqlResult<void> for_each_fts_index_term(const Value& value, std::uint8_t source,
                                        std::uint8_t parameter, const buffer::CancelFlag* cancel,
                                        const IndexTermVisitor& each, KeptGinKeys* kept) {
  if (source == 0) {
    KeptGinKeys::Keys found_keys;
    if (kept != nullptr) {
      auto found = kept->keys_of(value, parameter, cancel);
      if (!found) return std::unexpected(std::move(found.error()));
      found_keys = std::move(*found);
    } else {
      auto derived = gin_keys(value, parameter, cancel);
      if (!derived) return std::unexpected(std::move(derived.error()));
      found_keys = KeptGinKeys::Keys(new std::vector<GinKey>(std::move(*derived)), wipe_keys);
    }
    const std::vector<GinKey>& keys = *found_keys;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i % CancellationPoll::kStepsPerRead == 0 && buffer::is_cancelled(cancel)) {
        return std::unexpected(interrupted_error());
      }
      if (auto ok = each(keys[i], {}); !ok) return ok;
    }
    if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
    return {};
  }
  if (source != 1) return {};
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  if (parameter >= 2) {
    return std::unexpected(
        SqlError::invalid_value(fmt::format("unknown FTS config_id: {}", parameter)));
  }
  if (value.is_null()) return {};
  const auto config = static_cast<TextSearchConfig>(parameter);
  thread_local std::vector<Occurrence> occurrences;
  occurrences.clear();
  CancellationPoll poll(cancel);
  if (value.tag() == ValueTag::Text) {
    // The lexemes are copied into one buffer of the thread's own as they come, and viewed
    // only once the buffer stops growing.
    thread_local std::string lexemes;
    lexemes.clear();
    auto walked = walk_text_index_terms(
        config, value.as_text(), poll,
        [&](std::string_view lexeme, std::uint16_t position, std::uint64_t) {
          occurrences.push_back({leading_bytes(lexeme), static_cast<std::uint32_t>(lexemes.size()),
                                 static_cast<std::uint32_t>(lexeme.size()), position});
          lexemes.append(lexeme);
        });
    if (!walked) return walked;
    auto emitted = emit_lexemes(lexemes, occurrences, poll, each);
    if (!emitted) return emitted;
  } else if (value.tag() == ValueTag::TsVector) {
    const auto bytes = value.bytes();
    auto reader = TsVectorReader::open(bytes);
    if (!reader) return std::unexpected(std::move(reader.error()));
    // The lexemes view the value's bytes.
    const std::string_view texts(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (true) {
      auto entry = reader->next_tsvector_entry();
      if (!entry) return std::unexpected(std::move(entry.error()));
      if (!entry->has_value()) break;
      if (auto ok = poll.step(); !ok) return std::unexpected(std::move(ok.error()));
      const std::string_view lexeme = (*entry)->lexeme_text();
      Occurrence o{leading_bytes(lexeme), static_cast<std::uint32_t>(lexeme.data() - texts.data()),
                   static_cast<std::uint32_t>(lexeme.size()), kNoPosition};
      // A lexeme without positions still has its posting.
      if ((*entry)->position_count() == 0) occurrences.push_back(o);
      for (std::size_t i = 0; i < (*entry)->position_count(); ++i) {
        o.position = (*entry)->position_at(i);
        occurrences.push_back(o);
      }
    }
    auto emitted = emit_lexemes(texts, occurrences, poll, each);
    if (!emitted) return emitted;
  } else {
    return std::unexpected(SqlError::unsupported(fmt::format(
        "FTS index requires TEXT or TSVECTOR, got {}", fmt_data_type(value_data_type(value)))));
  }
  if (auto ok = poll.check(); !ok) return std::unexpected(std::move(ok.error()));
  return {};
}

SqlResult<std::vector<IndexTerm>> fts_index_terms(const Value& value, std::uint8_t source,
                                                  std::uint8_t parameter,
                                                  const buffer::CancelFlag* cancel,
                                                  KeptGinKeys* kept) {
  std::vector<IndexTerm> terms;
  auto visited = for_each_fts_index_term(
      value, source, parameter, cancel,
      [&](std::span<const std::uint8_t> term,
          std::span<const std::uint8_t> positions) -> SqlResult<void> {
        terms.push_back({{term.begin(), term.end()}, {positions.begin(), positions.end()}});
        return {};
      },
      kept);
  if (!visited) return std::unexpected(std::move(visited.error()));
  return terms;
}

std::vector<std::uint8_t> make_posting_key(std::span<const std::uint8_t> term,
                                           std::span<const std::uint8_t> row_key) {
  std::vector<std::uint8_t> key;
  key.reserve(term.size() + 1 + row_key.size());
  key.insert(key.end(), term.begin(), term.end());
  key.push_back(kPostingSeparator);
  key.insert(key.end(), row_key.begin(), row_key.end());
  return key;
}

}  // namespace keldorn::sql
