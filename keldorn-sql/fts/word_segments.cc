/*
 * Normalises and lower-cases text, and cuts text into word segments reported as byte ranges.
 * Preparation and segmenting both test for ASCII first and then avoid ICU; other text goes through
 * UTF-16, which ICU works on, and its boundaries are mapped back to UTF-8 bytes. The break
 * iterator is cloned once per thread from a shared prototype and reused, so each call must detach
 * it from its own text before returning.
 */
#include "keldorn-sql/fts/word_segments.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/rbbi.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/fts/ascii_word_segments.h"

namespace keldorn::sql {

namespace {

// Eight bytes at a time: every document is checked before it is segmented.
bool is_ascii(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, text.data() + i, 8);
    // A non-ASCII byte has its top bit set, so one mask covers eight bytes in either byte order.
    // For 19 bytes this loop takes 16 and the next one the last 3.
    if ((chunk & 0x8080808080808080ull) != 0) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

// ICU's word rules with the dictionary set emptied, compiled once; every thread works
// on its own clone.
class WordBreakRules {
 public:
  static std::unique_ptr<icu::BreakIterator> iterator() {
    static WordBreakRules rules;
    // The static is initialised once even under concurrent first calls; the lock is for the
    // clones, which all come from the same prototype.
    std::lock_guard lock(rules.mutex_);
    return std::unique_ptr<icu::BreakIterator>(rules.prototype_->clone());
  }

 private:
  WordBreakRules() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> standard(
        icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    auto* based = dynamic_cast<icu::RuleBasedBreakIterator*>(standard.get());
    if (U_SUCCESS(status) && based != nullptr) {
      icu::UnicodeString text = based->getRules();
      // The new set holds just the noncharacter U+FDD0, so runs of Thai or Han, for example, are
      // not split by dictionary lookup. The doubled backslash leaves the escape for ICU's rule
      // parser to read.
      text.findAndReplace("$dictionary=[$ComplexContext$dictionaryCJK];", "$dictionary=[\\uFDD0];");
      UParseError error;
      UErrorCode compiled = U_ZERO_ERROR;
      auto own = std::make_unique<icu::RuleBasedBreakIterator>(text, error, compiled);
      if (U_SUCCESS(compiled)) {
        prototype_ = std::move(own);
        return;
      }
    }
    // Rules of another shape: ICU's standard iterator is still UAX #29.
    prototype_ = std::move(standard);
  }

  std::mutex mutex_;
  std::unique_ptr<icu::BreakIterator> prototype_;
};

// An iterator refers to the string it is given, so the one it rests on between calls needs static
// lifetime.
const icu::UnicodeString& no_text() {
  static const icu::UnicodeString empty;
  return empty;
}

// Steps by code point, as a letter outside the BMP takes two UTF-16 units. The numeric type also
// admits characters such as ½, not just digits.
bool holds_alphanumeric(const icu::UnicodeString& s, std::int32_t from, std::int32_t to) {
  for (std::int32_t i = from; i < to;) {
    const UChar32 c = s.char32At(i);
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
        u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) {
      return true;
    }
    i += U16_LENGTH(c);
  }
  return false;
}

}  // namespace

bool is_ascii_text(std::string_view text) {
  return is_ascii(text);
}

std::string normalize_and_lower(std::string_view text) {
  PreparedText prepared = prepare_text(text);
  prepared.padded.resize(prepared.text().size());
  // The explicit move matters: returning a member of a local would otherwise copy it.
  return std::move(prepared.padded);
}

PreparedText prepare_text(std::string_view text) {
  if (is_ascii(text)) {
    // NFKC leaves ASCII unchanged, so lowering the bytes is enough.
    std::string out = base::ascii_lower(text);
    out.append(PreparedText::kPadding, '\0');
    return {std::move(out), true};
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  icu::UnicodeString normal = U_SUCCESS(status) ? nfkc->normalize(source, status) : source;
  // Without a working normaliser the text is still lower-cased, from the source as decoded.
  if (U_FAILURE(status)) normal = source;
  // The root locale keeps the result independent of the host: under Turkish rules 'I' would become
  // a dotless ı.
  normal.toLower(icu::Locale::getRoot());
  std::string out;
  normal.toUTF8String(out);
  // NFKC of other text can give ASCII (a full-width letter becomes its ASCII letter).
  const bool ascii = is_ascii(out);
  out.append(PreparedText::kPadding, '\0');
  return {std::move(out), ascii};
}

// Unlike prepare_text this does not normalise: a full-width A becomes a full-width a, not the
// ASCII letter.
std::string lower_case(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

SqlResult<void> for_each_word_segment(
    std::string_view text, bool words_only,
    const std::function<SqlResult<void>(std::size_t offset, std::size_t length)>& each) {
  if (is_ascii(text)) return for_each_ascii_segment(text, words_only, each);
  // An iterator carries its text and position, so threads cannot share one. For the same reason
  // `each` must not call back into this function with non-ASCII text.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = WordBreakRules::iterator();
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  iterator->setText(s);
  // UTF-16 boundaries become byte offsets by walking the text once alongside.
  std::size_t byte_at = 0;
  std::int32_t unit_at = 0;
  // Moves forward only, which keeps the whole mapping linear. In "éa b" the segment "éa" is units
  // 0 to 2 but bytes 0 to 3, and "b" starts at unit 3, byte 4. Byte lengths come from the decoded
  // characters, so offsets match `text` when it is valid UTF-8.
  auto advance_to = [&](std::int32_t unit) {
    while (unit_at < unit) {
      const UChar32 c = s.char32At(unit_at);
      unit_at += U16_LENGTH(c);
      byte_at += U8_LENGTH(c);
    }
  };
  std::int32_t start = iterator->first();
  for (std::int32_t end = iterator->next(); end != icu::BreakIterator::DONE;
       start = end, end = iterator->next()) {
    // A skipped segment does not move the byte count; advancing to the next kept start covers the
    // gap.
    if (words_only && !holds_alphanumeric(s, start, end)) continue;
    advance_to(start);
    const std::size_t from = byte_at;
    advance_to(end);
    if (auto ok = each(from, byte_at - from); !ok) {
      // The early exit must detach too, since `s` is destroyed on return while the iterator lives
      // on with the thread.
      iterator->setText(no_text());
      return ok;
    }
  }
  // The iterator keeps no reference to this call's text.
  iterator->setText(no_text());
  return {};
}

}  // namespace keldorn::sql
