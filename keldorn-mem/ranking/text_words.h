// The words of a text as the keyword stage counts them: the segments between Unicode
// word boundaries (UAX #29) holding at least one alphanumeric character (Alphabetic, or
// general category Nd, Nl or No), each lower-cased on its own by the full,
// language-independent mapping with the final-sigma rule. No stemming, no stop words,
// no normalisation. A text of ASCII bytes alone is split and lower-cased by a scan of
// its own that draws the same boundaries as the segmenter; any other text goes through
// ICU. One object per thread: it opens the segmenter and the case mapper on its first
// text outside ASCII, keeps them between texts, and wipes the lower-cased word it hands
// out. A caller that can match without regard to ASCII case may take an ASCII text's
// words as they stand, with no copy to make or wipe.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "keldorn-base/ascii.h"

namespace keldorn::mem {

class TextWords {
 public:
  // ThroughIcu sends ASCII texts through the segmenter too (the scan is checked against it).
  enum class AsciiTexts { Scanned, ThroughIcu };

  explicit TextWords(AsciiTexts ascii = AsciiTexts::Scanned);
  ~TextWords();
  TextWords(const TextWords&) = delete;
  TextWords& operator=(const TextWords&) = delete;

  // Calls visit(lower_cased_word, word_index) for each word of `text` in order, the
  // word index counting from 0; stops early when visit answers false. The word is
  // valid during the call only and wiped after it. Answers false when stopped.
  template <class Visit>
  bool for_each_word(std::string_view text, Visit&& visit);

  // As for_each_word, calling visit(word, lowered, word_index): the words of an ASCII
  // text (scanned, not sent through ICU) come as they stand in the text with lowered
  // false, equal to the lower-cased word up to ASCII case; any other text's words come
  // lower-cased with lowered true.
  template <class Visit>
  bool for_each_word_as_is(std::string_view text, Visit&& visit);

  // The number of words of `text`, visited as for_each_word_as_is visits them but for the
  // words of an ASCII text whose last byte, lower-cased, is not marked in `last_bytes` (bit
  // b of word b / 64 for byte b) and whose index is not a multiple of 64: those may be
  // only counted. Nothing when visit answered false.
  template <class Visit>
  std::optional<std::uint64_t> count_words_as_is(std::string_view text,
                                                 const std::array<std::uint64_t, 2>& last_bytes,
                                                 Visit&& visit);

 private:
  // The byte range [begin, end) of the next segment, from the cursor; false at the end.
  bool next_segment(std::size_t& begin, std::size_t& end);
  void start(std::string_view text);
  // Opens the segmenter and the case mapper on the first text that needs them: a reader
  // of ASCII texts alone never pays for them.
  void open_icu();
  // Lower-cases text[begin, end) into lowered_; false when the segment is no word.
  bool lower_word(std::size_t begin, std::size_t end);
  void wipe_word();
  bool next_ascii_segment(std::size_t& begin, std::size_t& end);
  // What one block of up to 64 bytes of an ASCII text holds, bit i for the block's byte i:
  // the bytes that stand inside a segment, as next_ascii_segment draws them (the marks
  // that join two letters or two digits among them), and the letters and digits.
  struct AsciiBlock {
    std::uint64_t inside = 0;
    std::uint64_t alphanumeric = 0;
  };
  // The block of text_ that starts at `at`; the bytes either side of it decide its marks.
  AsciiBlock ascii_block(std::size_t at) const;
  // The loop of for_each_word_as_is over the text that start() has set.
  template <class Visit>
  bool each_word_as_is(Visit&& visit);
  // The loop of for_each_word_as_is over an ASCII text: its segments that hold a letter or
  // a digit, read from the blocks' bits a block at a time rather than a byte at a time.
  template <class Visit>
  bool each_ascii_word(Visit&& visit);
  // count_words_as_is over an ASCII text none of whose bytes inside a word is an underscore
  // or an at sign: every segment is then a word, so a block's words are counted from its
  // bits and only the ends of the words to visit are looked at.
  template <class Visit>
  std::optional<std::uint64_t> count_plain_ascii_words(
      const std::array<std::uint64_t, 2>& last_bytes, Visit&& visit);
  bool lower_ascii_word(std::size_t begin, std::size_t end);
  // Whether text[begin, end) of an ASCII text holds a letter or a digit.
  bool ascii_word(std::size_t begin, std::size_t end) const;
  // The loop of for_each_word over the text that start() has set.
  template <class Visit>
  bool each_lowered_word(Visit&& visit);

  struct Icu;
  std::unique_ptr<Icu> icu_;
  bool scan_ascii_;
  bool ascii_ = false;  // the current text is scanned without ICU
  bool plain_ = false;  // and holds no underscore and no at sign
  std::size_t cursor_ = 0;
  std::string_view text_;
  std::string lowered_;
};

template <class Visit>
bool TextWords::for_each_word(std::string_view text, Visit&& visit) {
  start(text);
  return each_lowered_word(visit);
}

template <class Visit>
bool TextWords::each_lowered_word(Visit&& visit) {
  std::uint64_t index = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
  while (next_segment(begin, end)) {
    if (!lower_word(begin, end)) continue;
    const bool go_on = visit(std::string_view(lowered_), index++);
    wipe_word();
    if (!go_on) return false;
  }
  return true;
}

template <class Visit>
bool TextWords::for_each_word_as_is(std::string_view text, Visit&& visit) {
  start(text);
  return each_word_as_is(visit);
}

template <class Visit>
bool TextWords::each_word_as_is(Visit&& visit) {
  if (!ascii_) {
    return each_lowered_word(
        [&](std::string_view word, std::uint64_t index) { return visit(word, true, index); });
  }
  return each_ascii_word(visit);
}

template <class Visit>
bool TextWords::each_ascii_word(Visit&& visit) {
  const std::string_view text = text_;
  std::uint64_t index = 0;
  // A segment open at the end of a block, where it began and whether it holds a letter or
  // a digit so far.
  bool open = false;
  std::size_t begin = 0;
  bool alphanumeric = false;
  for (std::size_t at = 0; at < text.size(); at += 64) {
    const AsciiBlock block = ascii_block(at);
    const std::size_t size = std::min<std::size_t>(64, text.size() - at);
    std::size_t i = 0;
    while (i < size) {
      if (!open) {
        const std::uint64_t ahead = block.inside >> i;
        if (ahead == 0) break;
        i += static_cast<std::size_t>(std::countr_zero(ahead));
        open = true;
        begin = at + i;
        alphanumeric = false;
      }
      const std::uint64_t outside = ~block.inside >> i;
      const std::size_t length =
          outside == 0 ? 64 - i : static_cast<std::size_t>(std::countr_zero(outside));
      const std::uint64_t run =
          (length == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1) << i;
      alphanumeric = alphanumeric || (block.alphanumeric & run) != 0;
      i += length;
      // A segment that reaches the end of a full block may go on in the next one.
      if (i == 64 && at + 64 < text.size()) break;
      open = false;
      if (alphanumeric && !visit(text.substr(begin, at + i - begin), false, index++)) return false;
    }
  }
  return true;
}

template <class Visit>
std::optional<std::uint64_t> TextWords::count_words_as_is(
    std::string_view text, const std::array<std::uint64_t, 2>& last_bytes, Visit&& visit) {
  start(text);
  if (ascii_ && plain_) return count_plain_ascii_words(last_bytes, visit);
  std::uint64_t words = 0;
  const auto counted = [&](std::string_view word, bool lowered, std::uint64_t index) {
    ++words;
    return visit(word, lowered, index);
  };
  if (!each_word_as_is(counted)) return std::nullopt;
  return words;
}

template <class Visit>
std::optional<std::uint64_t> TextWords::count_plain_ascii_words(
    const std::array<std::uint64_t, 2>& last_bytes, Visit&& visit) {
  const std::string_view text = text_;
  std::uint64_t words = 0;     // the words begun before the block
  std::size_t open_begin = 0;  // where the word open at the block's start began
  std::uint64_t previous = 0;  // the bytes inside words of the block before
  AsciiBlock block = text.empty() ? AsciiBlock{} : ascii_block(0);
  for (std::size_t at = 0; at < text.size(); at += 64) {
    const AsciiBlock next = at + 64 < text.size() ? ascii_block(at + 64) : AsciiBlock{};
    const std::uint64_t inside = block.inside;
    const std::uint64_t starts = inside & ~((inside << 1) | (previous >> 63));
    const std::uint64_t ends = inside & ~((inside >> 1) | (next.inside << 63));
    // The words that end in the block are numbered on from the one open at its start.
    std::uint64_t index = words - ((previous >> 63) & inside & 1);
    const std::uint64_t begun = words + static_cast<std::uint64_t>(std::popcount(starts));
    for (std::uint64_t left = ends; left != 0; left &= left - 1, ++index) {
      const auto end = static_cast<std::size_t>(std::countr_zero(left));
      const auto last = static_cast<unsigned char>(base::ascii_lower(text[at + end]));
      const bool marked = ((last_bytes[last >> 6] >> (last & 63)) & 1) != 0;
      if (!marked && index % 64 != 0) continue;
      const std::uint64_t below =
          starts & (end == 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << end) - 1);
      const std::size_t begin =
          below == 0 ? open_begin : at + 63 - static_cast<std::size_t>(std::countl_zero(below));
      if (!visit(text.substr(begin, at + end + 1 - begin), false, index)) return std::nullopt;
    }
    if (starts != 0) open_begin = at + 63 - static_cast<std::size_t>(std::countl_zero(starts));
    words = begun;
    previous = inside;
    block = next;
  }
  return words;
}

}  // namespace keldorn::mem
