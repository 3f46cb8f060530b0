// The postings an inverted index build, or a write transaction's new rows, gather in
// memory before they reach the tree or a sorted run. Each posting's key is
// row_postings' (term, separator, row key). A row's key is kept once, and each distinct
// term keeps its own list of postings in the order they came, a posting being the
// distance in rows from the term's previous posting and its positions: a few bytes
// instead of a whole key each.
//
// The cursor gives the postings in key order. When the rows came in ascending row-key
// order (as a table walk gives them) and no term followed by the separator begins
// another term's key, that is the order of the distinct terms, each term's postings in
// the order they came: only the terms are sorted. Otherwise every key is built and
// compared whole, and the run's memory counts that cost from the posting that makes it
// likely, so a bound on the run holds for the cursor too. Equal keys keep the order
// they came in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace keldorn::sql {

class PostingRun {
 public:
  using Entry = std::pair<std::span<const std::uint8_t>, std::span<const std::uint8_t>>;

  // Starts the postings of the next row; its key follows each term.
  void begin_row(std::span<const std::uint8_t> row_key);
  // A posting of the row begun last.
  void add(std::span<const std::uint8_t> term, std::span<const std::uint8_t> positions);
  // A term's occurrence at `position` in the row begun last, for a value whose terms come
  // in its own order rather than grouped: end_occurrences then adds one posting per
  // distinct term, its positions the u16 little-endian words of its occurrences in the
  // order they came, repeats dropped. A term's positions must come ascending.
  // `hash` is the term's base::short_hash.
  void add_occurrence(std::span<const std::uint8_t> term, std::uint64_t hash,
                      std::uint16_t position);
  void end_occurrences();
  // Appends the postings of `later`, a run of the rows that come after this one's (as a
  // slice of a batch gathered on another thread): each of its rows and each of its terms'
  // postings then follow this run's, as if they had been added here row by row. The row
  // begun last here is ended.
  void append_run(const PostingRun& later);
  // Drops the postings added since the last begin_row, and any occurrences not ended.
  void drop_row();
  // Whether some term holds the separator, so that its keys may interleave with another
  // term's.
  bool term_holds_separator() const { return term_holds_separator_; }

  std::size_t memory_bytes() const;
  bool empty() const { return postings_ == 0; }
  std::size_t size() const { return postings_; }

  void clear();

  // The terms in ascending order when they alone give the postings' key order (see the
  // cursor), else none; a cursor over a stretch of them gives that stretch's postings.
  std::optional<std::vector<std::uint32_t>> ordered_terms() const;

  // A place among the postings of ordered terms: the posting at `list_at` in the list of
  // the `term`th of them, `row` being the row of the posting before it in that list (0 at
  // its start), with `posting` postings before it in all.
  struct Place {
    std::size_t term = 0;
    std::uint32_t list_at = 0;
    std::uint32_t row = 0;
    std::size_t posting = 0;
  };
  // Where the stretch of the postings of `terms` (from ordered_terms()) that begins at
  // `from` ends: after about `stretch_bytes` of leaves, where a leaf begins when the
  // postings fill leaves of `leaf_bytes` one after another in key order from `from` on, a
  // posting taking `cell_overhead` bytes beside its key and value and beginning the next
  // leaf when it does not fit the one being filled; or at the end, whose `term` is
  // terms.size(). Stretches cut so from the first posting on build on their own the very
  // leaves the whole fill makes.
  Place stretch_end(std::span<const std::uint32_t> terms, const Place& from, std::size_t leaf_bytes,
                    std::size_t cell_overhead, std::size_t stretch_bytes) const;
  // The longest posting key and value the run holds (or held before a dropped row).
  std::size_t widest_key() const { return widest_head_ + widest_row_key_; }
  std::size_t widest_value() const { return widest_value_; }

  // The postings in ascending key order, taken a chunk at a time; the run must not change
  // while a cursor reads it.
  class Cursor {
   public:
    explicit Cursor(const PostingRun& run);
    // The postings of `terms`, a stretch of ordered_terms(), in key order.
    Cursor(const PostingRun& run, std::span<const std::uint32_t> terms);
    // The postings of `terms` (ordered_terms()) from `from` up to `to`, in key order.
    Cursor(const PostingRun& run, std::span<const std::uint32_t> terms, const Place& from,
           const Place& to);

    // Builds the next postings, at most `most` of them, and answers how many (0 at the
    // end). They stay readable through at() until the next fill or next.
    std::size_t fill(std::size_t most);
    Entry at(std::size_t i) const {
      const Built& b = built_[i];
      return {{b.key, b.key_size}, {b.value, b.value_size}};
    }
    // The next posting, readable until the call after; none at the end.
    std::optional<Entry> next();

    // What building the keys whole takes for each posting beyond its key's bytes: the
    // posting, its place in the order, and its rank while the keys are sorted.
    static constexpr std::size_t whole_bytes_per_posting() {
      return sizeof(Built) + sizeof(std::size_t) + sizeof(std::uint64_t) + sizeof(std::size_t);
    }

   private:
    // A posting of a chunk, or of the keys built whole: its key in the cursor's bytes,
    // its positions in the run.
    struct Built {
      const std::uint8_t* key;
      const std::uint8_t* value;
      std::uint32_t key_size;
      std::uint32_t value_size;
    };

    void build_whole();

    const PostingRun& run_;
    // The terms in ascending order, the one being read and where its list is read.
    std::vector<std::uint32_t> terms_;
    std::size_t term_ = 0;
    std::size_t list_at_ = 0;
    std::uint32_t row_ = 0;
    // Keys built whole and their order, when the terms alone do not give it.
    bool by_keys_ = false;
    std::vector<std::uint8_t> whole_keys_;
    std::vector<Built> whole_;
    std::vector<std::size_t> order_;
    std::size_t ordered_ = 0;
    // The chunk built last: its keys, sized for the widest keys so that none moves while
    // the chunk is built, and its postings, `built_count_` of them.
    std::vector<std::uint8_t> keys_;
    std::vector<Built> built_;
    std::size_t built_count_ = 0;
    std::size_t taken_ = 0;
    std::size_t next_ = 0;
    // How many postings the cursor gives in all.
    std::size_t limit_;
  };

 private:
  // A distinct term with the separator after it: its bytes in `heads_`.
  struct Head {
    std::uint32_t at;
    std::uint32_t size;
  };
  // A term's postings, each the row distance from the one before (from row 0 for the
  // first) and the positions' length as LEB128 numbers, then the positions.
  struct TermList {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint32_t size = 0;
    std::uint32_t capacity = 0;
    std::uint32_t last_row = 0;
    std::uint32_t postings = 0;
  };
  // What a row's posting of one term replaced, so that the row can be dropped.
  struct Undo {
    std::uint32_t term;
    std::uint32_t size;
    std::uint32_t last_row;
  };
  // An open-addressing table of the heads' numbers (kEmpty where none).
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

  std::uint32_t term_number(std::span<const std::uint8_t> head);
  std::uint32_t term_number(std::span<const std::uint8_t> head, std::uint64_t hash);
  // Room in the list for `more` bytes after its end.
  void reserve_list(TermList& list, std::size_t more);
  void add_posting(std::uint32_t number, std::span<const std::uint8_t> positions);
  std::span<const std::uint8_t> head(std::uint32_t number) const {
    return {heads_.data() + head_slots_[number].at, head_slots_[number].size};
  }
  std::span<const std::uint8_t> row_key(std::uint32_t row) const {
    const std::uint32_t from = row == 0 ? 0 : row_ends_[row - 1];
    return {row_keys_.data() + from, row_ends_[row] - from};
  }
  // The terms in ascending order, or none when the terms alone do not give the postings'
  // order.
  std::optional<std::vector<std::uint32_t>> by_terms() const;

  std::vector<std::uint8_t> heads_;
  std::vector<Head> head_slots_;
  std::vector<std::uint64_t> head_hashes_;
  std::vector<std::uint32_t> table_;
  std::vector<TermList> lists_;
  std::size_t list_bytes_ = 0;
  std::size_t widest_head_ = 0;
  std::size_t widest_row_key_ = 0;
  std::size_t widest_value_ = 0;
  // The rows' keys one after another, and where each ends.
  std::vector<std::uint8_t> row_keys_;
  std::vector<std::uint32_t> row_ends_;
  // The row begun last: its key, whether it is among the rows yet, and what it changed.
  std::vector<std::uint8_t> row_key_;
  bool row_kept_ = false;
  std::vector<Undo> undo_;
  // The occurrences of the row not ended yet: the distinct terms in the order they came
  // and how often each came, and each occurrence's term (its index among those) and
  // position. A term's place among them is kept by term number, valid while its stamp
  // is the row's.
  struct RowTerm {
    std::uint32_t number;
    std::uint32_t count;
  };
  std::vector<RowTerm> row_terms_;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> row_occurrences_;
  std::vector<std::uint32_t> term_stamps_;
  std::vector<std::uint32_t> term_places_;
  std::uint32_t stamp_ = 0;
  std::vector<std::uint8_t> grouped_;
  std::size_t postings_ = 0;
  bool rows_ascending_ = true;
  bool term_holds_separator_ = false;
  // The bytes of the postings' keys, were they built whole.
  std::size_t key_bytes_ = 0;
};

}  // namespace keldorn::sql
