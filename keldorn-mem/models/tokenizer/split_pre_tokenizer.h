// The Split pre-tokeniser: a literal text or an Oniguruma regex (UTF-8, Ruby syntax, as
// tokenizer files are written for) cuts each word at its matches, and the behaviour
// says what becomes of a match: dropped (Removed), a word of its own (Isolated), joined
// to the word before or after it, or joined with the matches next to it (Contiguous).
// `invert` swaps the roles of matches and the text between them. A search that costs
// more backtracking than the retry limit fails the encoding rather than running on.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace keldorn::mem {

enum class SplitBehavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

class SplitPreTokenizer {
 public:
  // Oniguruma's own default; set explicitly so that a build of the library with another
  // default does not change which texts can be tokenised.
  static constexpr unsigned long kRetryLimit = 10'000'000;

  // A String pattern matches its text literally; a Regex pattern is compiled as given.
  static std::expected<SplitPreTokenizer, std::string> create(std::string_view pattern,
                                                              bool is_regex, SplitBehavior behavior,
                                                              bool invert);

  // Appends the non-empty pieces of one valid UTF-8 word to out, in text order.
  std::expected<void, std::string> split(std::string_view word,
                                         std::vector<std::string>& out) const;

 private:
  struct Regex;
  SplitPreTokenizer(std::shared_ptr<const Regex> regex, SplitBehavior behavior, bool invert)
      : regex_(std::move(regex)), behavior_(behavior), invert_(invert) {}

  std::shared_ptr<const Regex> regex_;
  SplitBehavior behavior_;
  bool invert_;
};

}  // namespace keldorn::mem
