/*
 * Reads JSON text in one pass and reports it to a handler as events, without building a tree.
 * read_value reads a scalar or opens containers down to the first scalar or empty container, and
 * read_document then closes containers or moves on to the next member, with open containers held
 * on an explicit stack instead of the call stack. Input is released in windows when a flag is
 * given, so the flag is read between windows. Syntax errors and handler errors both stop the read
 * through one failure record, which is turned into a line and column only at the end.
 */
#include "keldorn-sql/json/json_event_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-base/hex.h"
#include "keldorn-base/utf8.h"

namespace keldorn::sql {

std::string JsonReadError::text() const {
  return fmt::format("{} at line {} column {}", message, line, column);
}

namespace {

constexpr char kEofValue[] = "EOF while parsing a value";
constexpr char kEofList[] = "EOF while parsing a list";
constexpr char kEofObject[] = "EOF while parsing an object";
constexpr char kEofString[] = "EOF while parsing a string";

// Bytes that may stand in a string without any further look: printable ASCII other
// than the quote and the backslash.
constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

// A failure found while reading: the message and how many bytes had been read,
// the failing byte included.
struct Failure {
  const char* message;
  std::size_t consumed;
  std::string owned;  // a handler's own message
};

class Reader {
 public:
  Reader(std::string_view text, JsonEventHandler& handler, const JsonReaderOptions& options,
         const buffer::CancelFlag* flag)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        limit_(flag != nullptr ? text.data() : text.data() + text.size()),
        flag_(flag),
        handler_(handler),
        options_(options) {}

  std::expected<void, JsonReadError> run() {
    bool ok = read_document();
    // Tested before the result, because an interruption looks like the end of the input to the
    // parsing code. It may give an end-of-input failure, or even success after a number cut short,
    // whose event the handler has then already received.
    if (interrupted_) {
      return std::unexpected(JsonReadError{"JSON parsing interrupted", 1, 0, true});
    }
    if (ok) return {};
    return std::unexpected(error_of(failure_));
  }

 private:
  // Makes the next piece of input available; false at the end (or when the flag was
  // found set, which ends the input where it stands).
  bool refill() {
    if (limit_ >= end_) return false;
    if (buffer::is_cancelled(flag_)) {
      interrupted_ = true;
      // Pulling both ends back to the current position makes each later read see the end, so
      // parsing unwinds without its own interruption checks.
      end_ = limit_ = p_;
      return false;
    }
    // For 20000 bytes the window ends at 8192, 16384 and then 20000. The text stays contiguous, so
    // a token may cross these limits and still be viewed as one piece.
    limit_ =
        end_ - limit_ > static_cast<std::ptrdiff_t>(JSON_IO_CHUNK) ? limit_ + JSON_IO_CHUNK : end_;
    return true;
  }

  bool more() { return p_ < limit_ || refill(); }

  // The next byte, or -1 at the end.
  int peek() { return more() ? static_cast<unsigned char>(*p_) : -1; }

  int peek_after_whitespace() {
    for (;;) {
      while (p_ < limit_) {
        char c = *p_;
        if (!base::is_json_space(c)) return static_cast<unsigned char>(c);
        ++p_;
      }
      if (!refill()) return -1;
    }
  }

  bool fail_here(const char* message) {
    // Counts the byte at p_ as read, so p_ must stand on the offending byte when this is called.
    failure_ = {message, static_cast<std::size_t>(p_ - begin_) + 1, {}};
    return false;
  }
  bool fail_eof(const char* message) {
    failure_ = {message, static_cast<std::size_t>(end_ - begin_), {}};
    return false;
  }
  bool check(JsonEventResult r) {
    if (r) return true;
    // The null message makes error_of use the handler's own text. The position is that of the
    // bytes consumed so far, with no byte added.
    failure_ = {nullptr, static_cast<std::size_t>(p_ - begin_), std::move(r.error())};
    return false;
  }

  JsonReadError error_of(const Failure& f) const {
    std::uint64_t line = 1;
    std::size_t line_start = 0;
    for (const char* q = begin_; q < begin_ + f.consumed;) {
      const void* nl = std::memchr(q, '\n', static_cast<std::size_t>(begin_ + f.consumed - q));
      if (nl == nullptr) break;
      ++line;
      q = static_cast<const char*>(nl) + 1;
      line_start = static_cast<std::size_t>(q - begin_);
    }
    return JsonReadError{f.message != nullptr ? std::string(f.message) : f.owned, line,
                         f.consumed - line_start, false};
  }

  bool read_document() {
    if (!read_value()) return false;
    for (;;) {
      // After a complete value: close containers or go on to the next member.
      if (stack_.empty()) {
        // Only whitespace may follow the root value. This also catches a literal with letters
        // after it: "truex" gives its event first and fails here.
        if (peek_after_whitespace() >= 0) return fail_here("trailing characters");
        return true;
      }
      if (stack_.back() == '[') {
        int c = peek_after_whitespace();
        if (c < 0) return fail_eof(kEofList);
        if (c == ']') {
          ++p_;
          stack_.pop_back();
          if (!check(handler_.end_array())) return false;
          continue;
        }
        if (c != ',') return fail_here("expected `,` or `]`");
        ++p_;
        c = peek_after_whitespace();
        if (c < 0) return fail_eof(kEofValue);
        // p_ stands on the bracket, so the error names the bracket and not the comma before it.
        if (c == ']') return fail_here("trailing comma");
        if (!read_value()) return false;
      } else {
        int c = peek_after_whitespace();
        if (c < 0) return fail_eof(kEofObject);
        if (c == '}') {
          ++p_;
          stack_.pop_back();
          if (!check(handler_.end_object())) return false;
          continue;
        }
        if (c != ',') return fail_here("expected `,` or `}`");
        ++p_;
        c = peek_after_whitespace();
        if (c < 0) return fail_eof(kEofValue);
        if (c == '}') return fail_here("trailing comma");
        if (c != '"') return fail_here("key must be a string");
        if (!read_member_key()) return false;
        if (!read_value()) return false;
      }
    }
  }

  // Reads the key at the quote, then the colon; the value follows.
  bool read_member_key() {
    std::string_view key;
    if (!read_string(key)) return false;
    if (!check(handler_.key(key))) return false;
    int c = peek_after_whitespace();
    if (c < 0) return fail_eof(kEofObject);
    if (c != ':') return fail_here("expected `:`");
    ++p_;
    return true;
  }

  // Reads one value; a container is opened and left for read_document to continue.
  bool read_value() {
    for (;;) {
      int c = peek_after_whitespace();
      if (c < 0) return fail_eof(kEofValue);
      switch (c) {
        case '[': {
          // At most max_nesting - 1 containers can be open at once: with a limit of 3, "[[" is
          // accepted and a third bracket fails. The test comes before the look for an empty
          // container, so those count too.
          if (stack_.size() + 1 >= options_.max_nesting) {
            return fail_here("recursion limit exceeded");
          }
          ++p_;
          if (!check(handler_.begin_array())) return false;
          int d = peek_after_whitespace();
          if (d < 0) return fail_eof(kEofList);
          // An empty container is closed here and never pushed, so read_document can expect a
          // comma or a closing bracket after each value inside a container on the stack.
          if (d == ']') {
            ++p_;
            return check(handler_.end_array());
          }
          stack_.push_back('[');
          continue;  // the first element
        }
        case '{': {
          if (stack_.size() + 1 >= options_.max_nesting) {
            return fail_here("recursion limit exceeded");
          }
          ++p_;
          if (!check(handler_.begin_object())) return false;
          int d = peek_after_whitespace();
          if (d < 0) return fail_eof(kEofObject);
          if (d == '}') {
            ++p_;
            return check(handler_.end_object());
          }
          // Checked before the push because read_member_key steps over its first byte without
          // looking at it.
          if (d != '"') return fail_here("key must be a string");
          stack_.push_back('{');
          if (!read_member_key()) return false;
          continue;  // the first member's value
        }
        case '"': {
          std::string_view s;
          if (!read_string(s)) return false;
          return check(handler_.string_value(s));
        }
        case 't':
          return read_literal("true") && check(handler_.bool_value(true));
        case 'f':
          return read_literal("false") && check(handler_.bool_value(false));
        case 'n':
          return read_literal("null") && check(handler_.null_value());
        default:
          if (c == '-' || base::is_ascii_digit(c)) return read_number();
          return fail_here("expected value");
      }
    }
  }

  bool read_literal(const char* word) {
    ++p_;  // the first letter was matched by the caller
    for (const char* w = word + 1; *w != '\0'; ++w) {
      int c = peek();
      if (c < 0) return fail_eof(kEofValue);
      if (c != static_cast<unsigned char>(*w)) return fail_here("expected ident");
      ++p_;
    }
    return true;
  }

  // Consumes digits; returns how many.
  std::size_t read_digits() {
    std::size_t n = 0;
    while (more() && base::is_ascii_digit(*p_)) {
      ++p_;
      ++n;
    }
    return n;
  }

  bool require_digit() {
    int c = peek();
    if (c < 0) return fail_eof(kEofValue);
    if (!base::is_ascii_digit(c)) return fail_here("invalid number");
    return true;
  }

  bool read_number() {
    const char* start = p_;
    bool integer = true;
    if (*p_ == '-') ++p_;
    if (!require_digit()) return false;
    if (*p_ == '0') {
      ++p_;
      int c = peek();
      // A leading zero must stand alone, so "01" is refused at its second digit, while "0", "0.5"
      // and "0e1" go on.
      if (base::is_ascii_digit(c)) return fail_here("invalid number");
    } else {
      read_digits();
    }
    if (peek() == '.') {
      integer = false;
      ++p_;
      if (!require_digit()) return false;
      read_digits();
    }
    int c = peek();
    if (c == 'e' || c == 'E') {
      integer = false;
      ++p_;
      c = peek();
      if (c == '+' || c == '-') ++p_;
      if (!require_digit()) return false;
      read_digits();
    }
    std::string_view text(start, static_cast<std::size_t>(p_ - start));
    // Only the integer form is rewritten; "-0.0" and "-0e1" keep their text.
    if (integer && options_.canonical_integers && text == "-0") text = "0";
    return check(handler_.number_value(text));
  }

  // Reads four hex digits of a \u escape.
  bool read_hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      int c = peek();
      if (c < 0) return fail_eof(kEofString);
      int v = base::hex_value(c);
      if (v < 0) return fail_here("invalid escape");
      out = out * 16 + static_cast<std::uint32_t>(v);
      if (i < 3) ++p_;
    }
    return true;  // p_ stays on the last digit, so a failure about it names it
  }

  bool read_escape(std::string& out) {
    int c = peek();
    if (c < 0) return fail_eof(kEofString);
    switch (c) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        ++p_;
        std::uint32_t cp;
        if (!read_hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          ++p_;
          int d = peek();
          if (d < 0) return fail_eof(kEofString);
          if (d != '\\') return fail_here("unexpected end of hex escape");
          ++p_;
          d = peek();
          if (d < 0) return fail_eof(kEofString);
          if (d != 'u') return fail_here("unexpected end of hex escape");
          ++p_;
          std::uint32_t low;
          if (!read_hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) {
            return fail_here("lone leading surrogate in hex escape");
          }
          // Each surrogate carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200,
          // which is 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        base::append_utf8(out, cp);
        break;
      }
      default:
        return fail_here("invalid escape");
    }
    ++p_;
    return true;
  }

  // Checks the UTF-8 sequence starting at p_ and steps over it.
  bool read_utf8_sequence() {
    const char* lead_at = p_;
    auto lead = static_cast<unsigned char>(*p_);
    const base::Utf8Lead bounds = base::utf8_lead(lead);
    const int extra = bounds.continuation_bytes;
    // ASCII bytes were handled by the caller, so a byte with no continuation bytes cannot start a
    // sequence.
    if (extra == 0) return fail_here("invalid unicode code point");
    // The lead byte may narrow the range of the second byte; later ones use the full 80 to BF
    // range set in the loop.
    int lo = bounds.first_lo, hi = bounds.first_hi;
    ++p_;
    for (int i = 0; i < extra; ++i) {
      int c = peek();
      if (c < 0) return fail_eof(kEofString);
      if (c < lo || c > hi) {
        // Goes back so that the error position is that of the lead byte, not of the continuation
        // byte that failed.
        p_ = lead_at;
        return fail_here("invalid unicode code point");
      }
      lo = 0x80;
      hi = 0xBF;
      ++p_;
    }
    return true;
  }

  // Reads a string at its opening quote. The result views the input when the string
  // has no escapes, otherwise the scratch buffer.
  bool read_string(std::string_view& out) {
    // A view of the scratch buffer holds only until the next string with an escape is read, so a
    // handler that keeps the text must copy it.
    ++p_;
    const char* start = p_;
    bool escaped = false;
    for (;;) {
      while (p_ < limit_ && kPlainStringByte[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == limit_) {
        if (!refill()) return fail_eof(kEofString);
        continue;
      }
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        if (escaped) {
          scratch_.append(start, p_);
          out = scratch_;
        } else {
          out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        }
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!escaped) {
          scratch_.clear();
          escaped = true;
        }
        // Copies the plain run before the backslash; the decoded character follows it and `start`
        // moves behind the escape. For a\nb the buffer gets "a", a newline, and then "b" at the
        // closing quote.
        scratch_.append(start, p_);
        ++p_;
        if (!read_escape(scratch_)) return false;
        start = p_;
        continue;
      }
      if (c < 0x20) {
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (!read_utf8_sequence()) return false;
    }
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  const char* limit_;
  const buffer::CancelFlag* flag_;
  bool interrupted_ = false;
  JsonEventHandler& handler_;
  const JsonReaderOptions& options_;
  std::vector<char> stack_;
  std::string scratch_;
  Failure failure_{nullptr, 0, {}};
};

}  // namespace

std::expected<void, JsonReadError> read_json_events(std::string_view text,
                                                    JsonEventHandler& handler,
                                                    const JsonReaderOptions& options,
                                                    const buffer::CancelFlag* flag) {
  Reader reader(text, handler, options, flag);
  return reader.run();
}

}  // namespace keldorn::sql
