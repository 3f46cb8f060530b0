/*
 * Compiles a literal or a regex with Oniguruma and cuts words at its matches. create starts the
 * library once and puts the compiled pattern in a Regex, which copies of the tokeniser share.
 * split walks a word from left to right, records matches and the text between them as runs, lets
 * the behaviour drop or join runs, and only then appends strings to the output. The match region
 * and the limits are made anew in each call, so nothing carries over from one word to the next.
 */
#include "keldorn-mem/models/tokenizer/split_pre_tokenizer.h"

#include <fmt/format.h>

// Without this, oniguruma.h defines UChar as a macro, which would rename ICU's UChar in
// any file after this one in its unity batch.
#define ONIG_ESCAPE_UCHAR_COLLISION
#include <oniguruma.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace keldorn::mem {

namespace {

// Compile errors pass info, which lets the message quote the offending part of the pattern; search
// errors have only a code. A negative length is raised to 0, as the cast would turn it into a huge
// size.
std::string onig_text(int code, OnigErrorInfo* info = nullptr) {
  std::array<OnigUChar, ONIG_MAX_ERROR_MESSAGE_LEN> buffer{};
  int n = info != nullptr ? onig_error_code_to_str(buffer.data(), code, info)
                          : onig_error_code_to_str(buffer.data(), code);
  return std::string(reinterpret_cast<const char*>(buffer.data()),
                     static_cast<std::size_t>(std::max(n, 0)));
}

// A literal as a regex: the characters that are special in Oniguruma's Ruby syntax
// (and the few more that some syntaxes treat so) behind a backslash.
std::string escape_literal(std::string_view text) {
  // All of these are ASCII, so bytes of multi-byte UTF-8 characters pass through unchanged. The
  // text a.b becomes a\.b and matches only a real dot.
  constexpr std::string_view kSpecial = "\\.+*?()|[]{}^$#&-~";
  std::string out;
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// pos must lie inside text. The lead byte gives the length, for example 0xC3 means 2, and the
// minimum keeps a character cut off at the end from reaching past it.
std::size_t utf8_length_at(std::string_view text, std::size_t pos) {
  auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::min(n, text.size() - pos);
}

// A half-open byte range of the word. is_match holds the role after `invert` is applied, so the
// behaviours need not know about inversion.
struct Piece {
  std::size_t begin;
  std::size_t end;
  bool is_match;
};

}  // namespace

// Owns the compiled pattern and frees it once, when the last tokeniser sharing it goes. The source
// is kept for the error text in split.
struct SplitPreTokenizer::Regex {
  OnigRegex regex = nullptr;
  std::string source;
  ~Regex() {
    if (regex != nullptr) onig_free(regex);
  }
};

std::expected<SplitPreTokenizer, std::string> SplitPreTokenizer::create(std::string_view pattern,
                                                                        bool is_regex,
                                                                        SplitBehavior behavior,
                                                                        bool invert) {
  // A static local is initialised once, even with several threads calling, and a failed start is
  // remembered for later calls.
  static const bool initialized = [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    return onig_initialize(encodings, 1) == ONIG_NORMAL;
  }();
  if (!initialized) return std::unexpected(std::string("Split: the regex library did not start"));
  auto regex = std::make_shared<Regex>();
  regex->source = is_regex ? std::string(pattern) : escape_literal(pattern);
  const auto* begin = reinterpret_cast<const OnigUChar*>(regex->source.data());
  OnigErrorInfo info{};
  int code = onig_new(&regex->regex, begin, begin + regex->source.size(), ONIG_OPTION_NONE,
                      ONIG_ENCODING_UTF8, ONIG_SYNTAX_RUBY, &info);
  if (code != ONIG_NORMAL) {
    // Cleared so that the destructor does not free anything after a failed compile.
    regex->regex = nullptr;
    return std::unexpected(fmt::format("Split pattern {:?} is not a valid regex: {}", pattern,
                                       onig_text(code, &info)));
  }
  return SplitPreTokenizer(std::move(regex), behavior, invert);
}

std::expected<void, std::string> SplitPreTokenizer::split(std::string_view word,
                                                          std::vector<std::string>& out) const {
  // The word as alternating runs: text between matches, and matches (which may be empty).
  std::vector<Piece> pieces;
  std::unique_ptr<OnigRegion, void (*)(OnigRegion*)> region(
      onig_region_new(), [](OnigRegion* r) { onig_region_free(r, 1); });
  std::unique_ptr<OnigMatchParam, void (*)(OnigMatchParam*)> param(onig_new_match_param(),
                                                                   onig_free_match_param);
  if (!region || !param) return std::unexpected(std::string("Split: out of memory"));
  // Initialising fills in the defaults, so it has to come before the two limits or it would
  // overwrite them.
  onig_initialize_match_param(param.get());
  onig_set_retry_limit_in_match_of_match_param(param.get(), kRetryLimit);
  // The same bound over all start positions of one search, so that a long word cannot
  // multiply it.
  onig_set_retry_limit_in_search_of_match_param(param.get(), kRetryLimit);
  const auto* text = reinterpret_cast<const OnigUChar*>(word.data());
  const auto* end = text + word.size();
  // previous is the end of the last recorded match, and search_from is where the next search
  // begins. They part only when an empty match forces a step forward.
  std::size_t previous = 0;
  std::size_t search_from = 0;
  std::optional<std::size_t> last_match_end;
  while (!word.empty() && search_from <= word.size()) {
    // The subject still begins at text, not at search_from, so look-behind and anchors see what
    // comes before the start position.
    int at = onig_search_with_param(regex_->regex, text, end, text + search_from, end, region.get(),
                                    ONIG_OPTION_NONE, param.get());
    if (at == ONIG_MISMATCH) break;
    if (at < 0) {
      return std::unexpected(
          fmt::format("Split regex {:?} failed: {}", regex_->source, onig_text(at)));
    }
    auto match_begin = static_cast<std::size_t>(region->beg[0]);
    auto match_end = static_cast<std::size_t>(region->end[0]);
    // An empty match right where the last match ended would repeat forever: step one
    // character on instead.
    if (match_begin == match_end && last_match_end == match_end) {
      // At the end of the word the step of 1 puts search_from past the size, which ends the loop.
      search_from += search_from < word.size() ? utf8_length_at(word, search_from) : 1;
      continue;
    }
    if (match_begin != previous) pieces.push_back({previous, match_begin, invert_});
    pieces.push_back({match_begin, match_end, !invert_});
    previous = search_from = match_end;
    last_match_end = match_end;
  }
  if (previous != word.size()) pieces.push_back({previous, word.size(), invert_});

  // Each behaviour turns the runs into the kept pieces.
  std::vector<std::pair<std::size_t, std::size_t>> kept;
  // Read only once kept has an entry, so its first value has no effect.
  bool previous_match = false;
  switch (behavior_) {
    case SplitBehavior::Removed:
      for (const Piece& p : pieces) {
        if (!p.is_match) kept.emplace_back(p.begin, p.end);
      }
      break;
    case SplitBehavior::Isolated:
      for (const Piece& p : pieces) kept.emplace_back(p.begin, p.end);
      break;
    case SplitBehavior::Contiguous:
      // Neighbouring runs of the same role join: "a--b" split at "-" gives "a", "--", "b".
      for (const Piece& p : pieces) {
        if (!kept.empty() && p.is_match == previous_match) {
          kept.back().second = p.end;
        } else {
          kept.emplace_back(p.begin, p.end);
        }
        previous_match = p.is_match;
      }
      break;
    case SplitBehavior::MergedWithPrevious:
      // A match joins the run before it only if that run is not a match: "a--b" gives "a-", "-",
      // "b".
      for (const Piece& p : pieces) {
        if (!kept.empty() && p.is_match && !previous_match) {
          kept.back().second = p.end;
        } else {
          kept.emplace_back(p.begin, p.end);
        }
        previous_match = p.is_match;
      }
      break;
    case SplitBehavior::MergedWithNext:
      // Walking backwards makes the following run the last one kept, so "a--b" gives "a", "-",
      // "-b" once the order is restored below.
      for (auto p = pieces.rbegin(); p != pieces.rend(); ++p) {
        if (!kept.empty() && p->is_match && !previous_match) {
          kept.back().first = p->begin;
        } else {
          kept.emplace_back(p->begin, p->end);
        }
        previous_match = p->is_match;
      }
      std::reverse(kept.begin(), kept.end());
      break;
  }
  for (auto [b, e] : kept) {
    // Empty runs are dropped only now because they still separate their neighbours: an empty
    // pattern on "ab" keeps "a" and "b" apart even under Contiguous.
    if (e > b) out.emplace_back(word.substr(b, e - b));
  }
  return {};
}

}  // namespace keldorn::mem
