/*
 * Normalises text for BERT-style models and cuts text into words, judging characters by code point
 * rather than by byte. Both entry points decode UTF-8 first and encode the result at the end,
 * while ICU supplies the categories, the NFD form and lower-casing. The pre-tokeniser does not
 * depend on the normaliser having run.
 */
#include "keldorn-mem/models/tokenizer/text_normalizer.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "keldorn-base/utf8.h"
#include "keldorn-sql/types/unicode_space.h"

namespace keldorn::mem {

namespace {

// Decodes text into code points; invalid bytes become U+FFFD.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto c = base::decode_utf8(text, pos);
    if (!c) {
      // A failed decode costs one byte and yields one U+FFFD, so the loop moves on whatever the
      // input.
      ++pos;
      out.push_back(0xFFFD);
    } else {
      out.push_back(*c);
    }
  }
  return out;
}

std::string to_utf8(std::u32string_view cps) {
  std::string out;
  for (char32_t c : cps) base::append_utf8(out, c);
  return out;
}

// Tab, newline and carriage return are control characters by category, so they are named here;
// U+00A0 counts through its category.
bool is_bert_whitespace(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
         u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool is_control(char32_t c) {
  if (c == '\t' || c == '\n' || c == '\r') return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
      return true;
    default:
      return false;
  }
}

// Ideographs only: kana and Hangul lie outside these ranges and are not spaced out.
bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2B73F) ||
         (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// In ASCII every printable character other than letters, digits and space counts, including $ and
// +, which Unicode files under symbols. Beyond ASCII only the punctuation categories count, so the
// euro sign does not.
bool is_punctuation(char32_t c) {
  if (c < 0x80)
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
           (c >= 123 && c <= 126);
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

// Underscore is connector punctuation, so "a_b" stays one run; the zero-width joiners at the end
// count too.
bool is_word_char(char32_t c) {
  auto u = static_cast<UChar32>(c);
  if (u_isalnum(u)) return true;
  switch (u_charType(u)) {
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_CONNECTOR_PUNCTUATION:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return c == 0x200C || c == 0x200D;
  }
}

std::u32string from_icu(const icu::UnicodeString& s) {
  std::u32string out;
  for (int32_t i = 0; i < s.length();) {
    UChar32 c = s.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    // Code points above U+FFFF take two UTF-16 units, and stepping by one would read the second
    // half again.
    i += U16_LENGTH(c);
  }
  return out;
}

icu::UnicodeString to_icu(std::u32string_view cps) {
  icu::UnicodeString s;
  for (char32_t c : cps) s.append(static_cast<UChar32>(c));
  return s;
}

}  // namespace

std::string bert_normalize(std::string_view text, const BertNormalizerOptions& o) {
  std::u32string cps;
  for (char32_t c : code_points(text)) {
    if (o.clean_text) {
      // Invalid bytes, decoded as U+FFFD, vanish here. Tabs and newlines pass is_control, so the
      // next line can turn them into spaces.
      if (c == 0 || c == 0xFFFD || is_control(c)) continue;
      if (is_bert_whitespace(c)) c = ' ';
    }
    if (o.handle_chinese_chars && is_cjk(c)) {
      cps.push_back(' ');
      cps.push_back(c);
      cps.push_back(' ');
    } else {
      cps.push_back(c);
    }
  }
  if (o.strip_accents) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_SUCCESS(status)) {
      std::u32string kept;
      // NFD splits é into e and U+0301, and the mark is dropped. What remains stays decomposed. If
      // ICU reports an error, the text is kept as it was.
      for (char32_t c : from_icu(nfd->normalize(to_icu(cps), status))) {
        if (u_charType(static_cast<UChar32>(c)) != U_NON_SPACING_MARK) kept.push_back(c);
      }
      if (U_SUCCESS(status)) cps = std::move(kept);
    }
  }
  if (o.lowercase) {
    icu::UnicodeString s = to_icu(cps);
    s.toLower(icu::Locale::getRoot());
    cps = from_icu(s);
  }
  return to_utf8(cps);
}

std::vector<std::string> pre_tokenize(std::string_view text, PreTokenizerKind kind) {
  std::vector<std::string> words;
  std::u32string current;
  // An empty run adds nothing, so repeated spaces or neighbouring punctuation give no empty words.
  auto flush = [&] {
    if (!current.empty()) words.push_back(to_utf8(current));
    current.clear();
  };
  // For Whitespace: whether the current run is of word characters.
  bool run_is_word = false;
  for (char32_t c : code_points(text)) {
    if (sql::parser::is_unicode_space(c)) {
      flush();
      continue;
    }
    switch (kind) {
      case PreTokenizerKind::Bert:
        // Flushing before and after makes the mark a word of its own: "don't" gives "don", "'",
        // "t".
        if (is_punctuation(c)) {
          flush();
          current.push_back(c);
          flush();
        } else {
          current.push_back(c);
        }
        break;
      case PreTokenizerKind::Whitespace: {
        bool word = is_word_char(c);
        // A change of class ends the run: "hi!?" gives "hi" and "!?". After a space the run is
        // empty and the old class is ignored.
        if (!current.empty() && word != run_is_word) flush();
        run_is_word = word;
        current.push_back(c);
        break;
      }
      case PreTokenizerKind::WhitespaceSplit:
        current.push_back(c);
        break;
    }
  }
  flush();
  return words;
}

}  // namespace keldorn::mem
