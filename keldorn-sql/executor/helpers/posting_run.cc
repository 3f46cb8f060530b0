/*
 * Turns rows into compact per-term posting lists and reads them back as full keys with their
 * values. A row is opened with begin_row, its postings go in through add, or through
 * add_occurrence and then end_occurrences, and both ways meet in add_posting, which writes to the
 * list that term_number finds. drop_row undoes the open row, and append_run joins a run gathered
 * elsewhere. For reading, a Cursor either walks the sorted terms' lists or, when their order is
 * not enough, builds and sorts whole keys. Its entries point into the run's own lists, so the run
 * has to stay unchanged and outlive it.
 */
#include "keldorn-sql/executor/helpers/posting_run.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>

#include "keldorn-base/leb128.h"
#include "keldorn-base/short_hash.h"
#include "keldorn-sql/executor/helpers/index_terms.h"
#include "keldorn-sql/executor/helpers/key_order.h"

namespace keldorn::sql {

namespace {

// Postings a cursor's next() builds at a time.
constexpr std::size_t kNextChunk = 256;

// The list was written by base::put_leb128, so every number ends within it.
std::uint32_t take_number(const std::uint8_t* bytes, std::size_t& at) {
  // Seven bits a byte, lowest first: 0xAC 0x02 gives 44 + (2 << 7) = 300. The loop tests the byte
  // just taken and steps past it, so `at` ends on the byte after the number.
  std::uint32_t n = bytes[at] & 0x7Fu;
  for (unsigned shift = 7; bytes[at++] & 0x80; shift += 7) {
    n |= static_cast<std::uint32_t>(bytes[at] & 0x7Fu) << shift;
  }
  return n;
}

}  // namespace

// Occurrences still pending are not reset here, so end_occurrences or drop_row has to close a row
// before the next begins.
void PostingRun::begin_row(std::span<const std::uint8_t> row_key) {
  // The comparison is strict, so a repeated row key clears the flag too. Only rows that kept a
  // posting are compared, since a row without any has no entry in row_ends_.
  if (!row_ends_.empty() &&
      !std::ranges::lexicographical_compare(
          this->row_key(static_cast<std::uint32_t>(row_ends_.size() - 1)), row_key)) {
    rows_ascending_ = false;
  }
  // The key waits here until the row's first posting; add_posting then copies it among the rows.
  row_key_.assign(row_key.begin(), row_key.end());
  row_kept_ = false;
  undo_.clear();
}

std::uint32_t PostingRun::term_number(std::span<const std::uint8_t> term) {
  return term_number(term, base::short_hash(term.data(), term.size()));
}

// Finds the term's number, or gives it the next one. The number indexes heads_' slots, the hashes
// and the lists alike, so those three grow together.
std::uint32_t PostingRun::term_number(std::span<const std::uint8_t> term, std::uint64_t hash) {
  // The size begins at 1024 and doubles, so it stays a power of two and the mask below can stand
  // in for a remainder. With 512 terms held, the next call grows the table to 2048, as 2 * 513 >
  // 1024.
  if (2 * (head_slots_.size() + 1) > table_.size()) {
    // Kept at most half full, so a probe ends after a slot or two.
    table_.assign(std::max<std::size_t>(1024, 2 * table_.size()), kEmpty);
    // The terms held are distinct, so they are placed again by their stored hashes without
    // comparing bytes.
    for (std::uint32_t n = 0; n < head_slots_.size(); ++n) {
      std::size_t at = head_hashes_[n] & (table_.size() - 1);
      while (table_[at] != kEmpty) at = (at + 1) & (table_.size() - 1);
      table_[at] = n;
    }
  }
  std::size_t at = hash & (table_.size() - 1);
  for (; table_[at] != kEmpty; at = (at + 1) & (table_.size() - 1)) {
    const std::uint32_t n = table_[at];
    // The stored size counts the separator, hence the + 1; the bytes are compared only once hash
    // and length agree.
    if (head_hashes_[n] == hash && head_slots_[n].size == term.size() + 1 &&
        std::memcmp(heads_.data() + head_slots_[n].at, term.data(), term.size()) == 0) {
      return n;
    }
  }
  const auto number = static_cast<std::uint32_t>(head_slots_.size());
  head_slots_.push_back(
      {static_cast<std::uint32_t>(heads_.size()), static_cast<std::uint32_t>(term.size() + 1)});
  head_hashes_.push_back(hash);
  heads_.insert(heads_.end(), term.begin(), term.end());
  heads_.push_back(kPostingSeparator);
  widest_head_ = std::max(widest_head_, term.size() + 1);
  // Stays set until clear(), even if the row that brought the term is dropped.
  if (std::ranges::find(term, kPostingSeparator) != term.end()) term_holds_separator_ = true;
  lists_.emplace_back();
  table_[at] = number;
  return number;
}

void PostingRun::add(std::span<const std::uint8_t> term, std::span<const std::uint8_t> positions) {
  add_posting(term_number(term), positions);
}

void PostingRun::add_occurrence(std::span<const std::uint8_t> term, std::uint64_t hash,
                                std::uint16_t position) {
  const std::uint32_t number = term_number(term, hash);
  if (term_stamps_.size() <= number) {
    term_stamps_.resize(lists_.size(), 0);
    term_places_.resize(lists_.size());
  }
  // A stamp other than stamp_ + 1 means the term has not yet come in this row. Slots added by the
  // resize hold 0 and so read as unseen, and raising stamp_ at the row's end outdates the old
  // places without a pass over them.
  if (term_stamps_[number] != stamp_ + 1) {
    term_stamps_[number] = stamp_ + 1;
    term_places_[number] = static_cast<std::uint32_t>(row_terms_.size());
    row_terms_.push_back({number, 0});
  }
  const std::uint32_t place = term_places_[number];
  ++row_terms_[place].count;
  row_occurrences_.emplace_back(place, position);
}

void PostingRun::end_occurrences() {
  // Each term's words go to its own stretch of one buffer, in the order they came: a
  // counting sort by term, so no occurrence is compared with another.
  std::uint32_t at = 0;
  // Counts become starting offsets, and the scatter below moves each on to its stretch's end. For
  // occurrences A@3, B@4, A@7 the counts 2, 1 become starts 0, 2 and then ends 2, 3, with the
  // words 3, 7, 4 in the buffer.
  for (RowTerm& t : row_terms_) {
    const std::uint32_t count = t.count;
    t.count = at;
    at += count;
  }
  grouped_.resize(2 * std::size_t{at});
  for (const auto& [place, position] : row_occurrences_) {
    std::uint8_t* out = grouped_.data() + 2 * std::size_t{row_terms_[place].count++};
    out[0] = static_cast<std::uint8_t>(position);
    out[1] = static_cast<std::uint8_t>(position >> 8);
  }
  std::uint32_t from = 0;
  for (const RowTerm& t : row_terms_) {
    // The stretch ends where the term's count now stands.
    std::size_t kept = 0;
    std::uint8_t* words = grouped_.data() + 2 * std::size_t{from};
    for (std::uint32_t k = 0; k < t.count - from; ++k) {
      // Only the word kept last is compared, which is why positions must come ascending: 5, 5, 9
      // becomes 5, 9. Packing in place is sound because the write place never passes the read
      // place.
      if (kept != 0 && words[2 * k] == words[kept - 2] && words[2 * k + 1] == words[kept - 1]) {
        continue;
      }
      words[kept] = words[2 * k];
      words[kept + 1] = words[2 * k + 1];
      kept += 2;
    }
    add_posting(t.number, std::span<const std::uint8_t>(words, kept));
    from = t.count;
  }
  row_terms_.clear();
  row_occurrences_.clear();
  ++stamp_;
}

void PostingRun::add_posting(std::uint32_t number, std::span<const std::uint8_t> positions) {
  // The row is stored at its first posting, so a row without terms takes no row number.
  if (!row_kept_) {
    row_keys_.insert(row_keys_.end(), row_key_.begin(), row_key_.end());
    row_ends_.push_back(static_cast<std::uint32_t>(row_keys_.size()));
    widest_row_key_ = std::max(widest_row_key_, row_key_.size());
    row_kept_ = true;
  }
  const auto row = static_cast<std::uint32_t>(row_ends_.size() - 1);
  TermList& list = lists_[number];
  // Taken before the list changes, since drop_row puts back exactly these values.
  undo_.push_back({number, list.size, list.last_row});
  // Reserves for both numbers at their longest, so the writes below need no further check.
  reserve_list(list, 2 * base::kMaxLeb128Bytes32 + positions.size());
  std::uint8_t* out = list.bytes.get() + list.size;
  // A list last at row 5 that gets a posting in row 8 with four position bytes grows by the
  // numbers 3 and 4 and then those bytes. A second posting in the same row has distance 0.
  std::size_t at = base::put_leb128(out, row - list.last_row);
  at += base::put_leb128(out + at, static_cast<std::uint32_t>(positions.size()));
  if (!positions.empty()) std::memcpy(out + at, positions.data(), positions.size());
  list.size += static_cast<std::uint32_t>(at + positions.size());
  list.last_row = row;
  ++list.postings;
  widest_value_ = std::max(widest_value_, positions.size());
  key_bytes_ += head_slots_[number].size + row_key_.size();
  ++postings_;
}

void PostingRun::reserve_list(TermList& list, std::size_t more) {
  if (list.size + more <= list.capacity) return;
  const std::size_t capacity =
      std::max<std::size_t>({16, 2 * std::size_t{list.capacity}, list.size + more});
  auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  if (list.size != 0) std::memcpy(grown.get(), list.bytes.get(), list.size);
  list.bytes = std::move(grown);
  // Counts capacity rather than bytes used, so dropping a row does not lower it.
  list_bytes_ += capacity - list.capacity;
  list.capacity = static_cast<std::uint32_t>(capacity);
}

void PostingRun::append_run(const PostingRun& later) {
  // With the undo list emptied, a later drop_row cannot cut into lists that the appended postings
  // have extended.
  row_kept_ = false;
  undo_.clear();
  if (later.row_ends_.empty()) return;
  const auto base = static_cast<std::uint32_t>(row_ends_.size());
  // Both the later run's own order and the step across the join must be strictly ascending.
  if (!later.rows_ascending_ ||
      (base != 0 && !std::ranges::lexicographical_compare(row_key(base - 1), later.row_key(0)))) {
    rows_ascending_ = false;
  }
  const auto key_base = static_cast<std::uint32_t>(row_keys_.size());
  row_keys_.insert(row_keys_.end(), later.row_keys_.begin(), later.row_keys_.end());
  for (const std::uint32_t end : later.row_ends_) row_ends_.push_back(key_base + end);
  widest_row_key_ = std::max(widest_row_key_, later.widest_row_key_);
  for (std::uint32_t t = 0; t < later.lists_.size(); ++t) {
    const TermList& from = later.lists_[t];
    // A term whose postings were all dropped keeps its number with an empty list, which has no
    // first distance to read.
    if (from.size == 0) continue;
    const auto head = later.head(t);
    // The separator is cut off because term_number adds it again, and the hash is reused since it
    // covers the term alone.
    const std::uint32_t number = term_number(head.first(head.size() - 1), later.head_hashes_[t]);
    TermList& list = lists_[number];
    // Only the first posting's distance changes: it counted from the later run's row 0,
    // and now counts from this list's last row.
    std::size_t rest = 0;
    // If this run has 10 rows and the later list starts at its row 2, the posting is now in row
    // 12; with this list last at row 7 the distance written is 5. The remaining bytes are copied
    // as they stand.
    const std::uint32_t first_row = base + take_number(from.bytes.get(), rest);
    reserve_list(list, base::kMaxLeb128Bytes32 + from.size - rest);
    std::uint8_t* out = list.bytes.get() + list.size;
    const std::size_t at = base::put_leb128(out, first_row - list.last_row);
    std::memcpy(out + at, from.bytes.get() + rest, from.size - rest);
    list.size += static_cast<std::uint32_t>(at + from.size - rest);
    list.last_row = base + from.last_row;
    list.postings += from.postings;
  }
  widest_value_ = std::max(widest_value_, later.widest_value_);
  postings_ += later.postings_;
  key_bytes_ += later.key_bytes_;
}

void PostingRun::drop_row() {
  row_terms_.clear();
  row_occurrences_.clear();
  ++stamp_;
  // Newest first, because a term added twice in the row has two entries and the older one must be
  // restored last.
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
    lists_[it->term].size = it->size;
    lists_[it->term].last_row = it->last_row;
    --lists_[it->term].postings;
    key_bytes_ -= head_slots_[it->term].size + row_key_.size();
  }
  postings_ -= undo_.size();
  undo_.clear();
  // The row's key goes as well, so the next kept row takes over its number. The widest sizes and
  // the ascending flag are not turned back.
  if (row_kept_) {
    row_ends_.pop_back();
    row_keys_.resize(row_ends_.empty() ? 0 : row_ends_.back());
    row_kept_ = false;
  }
}

std::size_t PostingRun::memory_bytes() const {
  // Rows out of order, or a term holding the separator, may leave the cursor to build and
  // sort every key.
  const std::size_t whole = rows_ascending_ && !term_holds_separator_
                                ? 0
                                : key_bytes_ + postings_ * Cursor::whole_bytes_per_posting();
  return whole + list_bytes_ + lists_.size() * sizeof(TermList) + heads_.size() +
         head_slots_.size() * (sizeof(Head) + sizeof(std::uint64_t)) +
         table_.size() * sizeof(std::uint32_t) + row_keys_.size() +
         row_ends_.size() * sizeof(std::uint32_t) +
         (term_stamps_.size() + term_places_.size()) * sizeof(std::uint32_t);
}

std::optional<std::vector<std::uint32_t>> PostingRun::by_terms() const {
  std::vector<std::uint32_t> terms(head_slots_.size());
  std::iota(terms.begin(), terms.end(), std::uint32_t{0});
  // Terms are compared with their separators, as they stand in the keys, so that a term and a
  // longer one beginning with it sort as their keys do.
  std::sort(terms.begin(), terms.end(), [&](std::uint32_t a, std::uint32_t b) {
    return std::ranges::lexicographical_compare(head(a), head(b));
  });
  // A term and separator that begin the next one's (a term holding the separator) let
  // their keys interleave by row key: the terms alone do not order them.
  for (std::size_t i = 1; i < terms.size(); ++i) {
    const auto before = head(terms[i - 1]);
    const auto here = head(terms[i]);
    if (here.size() > before.size() && std::ranges::equal(here.first(before.size()), before)) {
      return std::nullopt;
    }
  }
  return terms;
}

// The stamps and stamp_ have to be reset together, or an old stamp could match a new row and point
// at a stale place.
void PostingRun::clear() {
  heads_.clear();
  head_slots_.clear();
  head_hashes_.clear();
  table_.clear();
  lists_.clear();
  list_bytes_ = 0;
  widest_head_ = 0;
  widest_row_key_ = 0;
  widest_value_ = 0;
  row_keys_.clear();
  row_ends_.clear();
  row_key_.clear();
  row_kept_ = false;
  undo_.clear();
  row_terms_.clear();
  row_occurrences_.clear();
  term_stamps_.clear();
  term_places_.clear();
  stamp_ = 0;
  postings_ = 0;
  rows_ascending_ = true;
  term_holds_separator_ = false;
  key_bytes_ = 0;
}

std::optional<std::vector<std::uint32_t>> PostingRun::ordered_terms() const {
  if (!rows_ascending_) return std::nullopt;
  return by_terms();
}

PostingRun::Place PostingRun::stretch_end(std::span<const std::uint32_t> terms, const Place& from,
                                          std::size_t leaf_bytes, std::size_t cell_overhead,
                                          std::size_t stretch_bytes) const {
  // `from` is taken to begin a leaf, so the first one starts empty.
  std::size_t leaf_used = 0;
  std::size_t stretch_used = 0;
  std::size_t posting = from.posting;
  std::size_t at = from.list_at;
  std::uint32_t row = from.row;
  // The first list resumes at `from`; the ones after it start at their beginning and at row 0.
  for (std::size_t t = from.term; t < terms.size(); ++t, at = 0, row = 0) {
    const TermList& list = lists_[terms[t]];
    const std::size_t head_size = head_slots_[terms[t]].size;
    const std::uint8_t* bytes = list.bytes.get();
    for (; at < list.size; ++posting) {
      const std::size_t posting_at = at;
      // The place returned lies before this posting's distance, so it needs the row from before
      // that distance was added.
      const std::uint32_t row_before = row;
      row += take_number(bytes, at);
      const std::uint32_t value_size = take_number(bytes, at);
      at += value_size;
      const std::size_t row_from = row == 0 ? 0 : row_ends_[row - 1];
      const std::size_t cell = cell_overhead + head_size + (row_ends_[row] - row_from) + value_size;
      // With leaves of 100 bytes, stretches of 200 and cells of 40, two cells fit a leaf. The
      // third opens a second leaf and the fifth would open a third, so the stretch ends there with
      // four postings. A closed leaf counts in full, whatever room it had left.
      if (leaf_used != 0 && leaf_used + cell > leaf_bytes) {
        stretch_used += leaf_bytes;
        if (stretch_used >= stretch_bytes) {
          return {t, static_cast<std::uint32_t>(posting_at), row_before, posting};
        }
        leaf_used = 0;
      }
      leaf_used += cell;
    }
  }
  return {terms.size(), 0, 0, posting};
}

PostingRun::Cursor::Cursor(const PostingRun& run, std::span<const std::uint32_t> terms)
    : run_(run), terms_(terms.begin(), terms.end()), limit_(run.postings_) {}

// A stretch may end inside a list, so the term of `to` is included and limit_ stops the reading
// partway: from posting 100 to 250 gives 150. At the run's end `to.term` is past the last term,
// hence the min.
PostingRun::Cursor::Cursor(const PostingRun& run, std::span<const std::uint32_t> terms,
                           const Place& from, const Place& to)
    : run_(run),
      terms_(terms.begin() + static_cast<std::ptrdiff_t>(from.term),
             terms.begin() + static_cast<std::ptrdiff_t>(std::min(to.term + 1, terms.size()))),
      list_at_(from.list_at),
      row_(from.row),
      limit_(to.posting - from.posting) {}

PostingRun::Cursor::Cursor(const PostingRun& run) : run_(run), limit_(run.postings_) {
  std::optional<std::vector<std::uint32_t>> terms;
  if (run.rows_ascending_) terms = run.by_terms();
  if (terms) {
    terms_ = std::move(*terms);
  } else {
    build_whole();
  }
}

void PostingRun::Cursor::build_whole() {
  by_keys_ = true;
  whole_.reserve(run_.postings_);
  // Reserved whole, the keys stay where they are built.
  whole_keys_.reserve(run_.key_bytes_);
  for (std::uint32_t t = 0; t < run_.lists_.size(); ++t) {
    const TermList& list = run_.lists_[t];
    const auto head = run_.head(t);
    std::uint32_t row = 0;
    for (std::size_t at = 0; at < list.size;) {
      row += take_number(list.bytes.get(), at);
      const std::uint32_t value_size = take_number(list.bytes.get(), at);
      const auto row_key = run_.row_key(row);
      const std::uint8_t* key = whole_keys_.data() + whole_keys_.size();
      whole_keys_.insert(whole_keys_.end(), head.begin(), head.end());
      whole_keys_.insert(whole_keys_.end(), row_key.begin(), row_key.end());
      whole_.push_back({key, list.bytes.get() + at,
                        static_cast<std::uint32_t>(head.size() + row_key.size()), value_size});
      at += value_size;
    }
  }
  order_ = ascending_key_order(whole_.size(), [&](std::size_t i) {
    return std::span<const std::uint8_t>(whole_[i].key, whole_[i].key_size);
  });
}

std::size_t PostingRun::Cursor::fill(std::size_t most) {
  next_ = 0;
  // Both ways of reading stop at limit_, which also keeps order_ from being read past its end.
  most = std::min(most, limit_ - taken_);
  if (built_.size() < most) built_.resize(most);
  std::size_t count = 0;
  if (by_keys_) {
    for (; count < most; ++count) built_[count] = whole_[order_[ordered_++]];
  } else {
    // Sized before any key is written, as a resize midway would leave the entries already built
    // pointing at freed bytes.
    if (keys_.size() < most * (run_.widest_head_ + run_.widest_row_key_)) {
      keys_.resize(most * (run_.widest_head_ + run_.widest_row_key_));
    }
    std::uint8_t* out = keys_.data();
    while (count < most && term_ < terms_.size()) {
      const TermList& list = run_.lists_[terms_[term_]];
      // Moves on at a list's end, which also passes over lists emptied by dropped rows.
      if (list_at_ >= list.size) {
        ++term_;
        list_at_ = 0;
        row_ = 0;
        continue;
      }
      const std::uint8_t* bytes = list.bytes.get();
      // Distances add up to row numbers: 2 and then 3 give rows 2 and 5. row_ and list_at_ carry
      // over between chunks, so a list can be split across fills.
      row_ += take_number(bytes, list_at_);
      const std::uint32_t value_size = take_number(bytes, list_at_);
      const auto head = run_.head(terms_[term_]);
      const auto row_key = run_.row_key(row_);
      std::memcpy(out, head.data(), head.size());
      std::memcpy(out + head.size(), row_key.data(), row_key.size());
      const auto key_size = static_cast<std::uint32_t>(head.size() + row_key.size());
      built_[count++] = {out, bytes + list_at_, key_size, value_size};
      out += key_size;
      list_at_ += value_size;
    }
  }
  taken_ += count;
  built_count_ = count;
  return count;
}

std::optional<PostingRun::Entry> PostingRun::Cursor::next() {
  // A direct fill() resets next_, so next() afterwards gives that chunk from its first posting. At
  // the end fill keeps answering 0, and so next() keeps answering none.
  if (next_ == built_count_) {
    if (fill(kNextChunk) == 0) return std::nullopt;
  }
  return at(next_++);
}

}  // namespace keldorn::sql
