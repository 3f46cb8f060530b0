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

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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
  // The next segment of an ASCII text that holds a letter or a digit, the segments drawn
  // as next_ascii_segment draws them and their letters and digits noted on the way, so
  // that no word is read twice.
  bool next_ascii_word(std::size_t& begin, std::size_t& end);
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
  if (!ascii_) {
    return each_lowered_word(
        [&](std::string_view word, std::uint64_t index) { return visit(word, true, index); });
  }
  std::uint64_t index = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
  while (next_ascii_word(begin, end)) {
    if (!visit(text_.substr(begin, end - begin), false, index++)) return false;
  }
  return true;
}

}  // namespace keldorn::mem
