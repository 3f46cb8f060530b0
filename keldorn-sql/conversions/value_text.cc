/*
 * Renders values as text in two forms, with append_common covering the kinds on which both agree;
 * append_display_value and value_to_text_interruptible then each switch over the rest. Both forms
 * write arrays through append_array, and the element callback they pass decides whether an
 * undecodable element becomes a marker or an error. JSONB is decoded into a tree and written out
 * again, except for the empty object, whose text is prepared once and reused.
 */
#include "keldorn-sql/conversions/value_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "keldorn-base/hex.h"
#include "keldorn-sql/conversions/value_cast.h"
#include "keldorn-sql/datetime/datetime_text.h"
#include "keldorn-sql/fts/tsquery.h"
#include "keldorn-sql/fts/tsvector_reader.h"
#include "keldorn-sql/json/json_text.h"
#include "keldorn-sql/json/jsonb_decoder.h"
#include "keldorn-sql/json/jsonb_encoder.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

namespace {

// Room for the longest fixed-notation double: 309 integral digits, or a subnormal's
// 1074 fraction digits after "0.".
constexpr std::size_t kRealBuffer = 1100;

// Writes the elements between braces and recurses into nested arrays with the same callback, which
// therefore never sees a NULL, Text or Array element. Text is quoted and escaped, so the text NULL
// appears as "NULL" while a null element is the bare word: 1, null and a"b give {1,NULL,"a\"b"}.
// On an error, out keeps what was written so far, and the caller must discard it.
template <typename Element>
SqlResult<void> append_array(std::string& out, std::span<const Value> elements,
                             const buffer::CancelFlag* cancel, Element element) {
  out.push_back('{');
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
    if (i > 0) out.push_back(',');
    const Value& e = elements[i];
    if (e.is_null()) {
      out.append("NULL");
    } else if (e.tag() == ValueTag::Text) {
      out.push_back('"');
      for (char c : e.as_text()) {
        if (c == '\\') {
          out.append("\\\\");
        } else if (c == '"') {
          out.append("\\\"");
        } else {
          out.push_back(c);
        }
      }
      out.push_back('"');
    } else if (e.tag() == ValueTag::Array) {
      if (auto r = append_array(out, e.as_array(), cancel, element); !r) return r;
    } else if (auto r = element(out, e); !r) {
      return r;
    }
  }
  out.push_back('}');
  return {};
}

// Fits append_display_value to the callback shape of append_array. It reports success in every
// case, so an undecodable element shows its marker and the elements after it are still written.
SqlResult<void> append_displayed(std::string& out, const Value& e) {
  append_display_value(out, e);
  return {};
}

// Call it only for the two text-search kinds: any tag other than TsVector is read as a tsquery.
SqlResult<std::string> fts_text(const Value& v, const buffer::CancelFlag* cancel) {
  return v.tag() == ValueTag::TsVector ? tsvector_to_text(v.bytes(), cancel)
                                       : tsquery_to_text(v.bytes(), cancel);
}

// The parts both forms share; nullopt for the kinds whose forms differ.
// Display text never fails: a value whose text cannot be made shows a marker instead.
void append_text_or(std::string& out, const SqlResult<std::string>& text, std::string_view marker) {
  out.append(text ? std::string_view(*text) : marker);
}

// Returns false with out untouched for the kinds it does not handle. Both callers rely on this,
// since they go on to append to the same string or return it as empty text.
bool append_common(std::string& out, const Value& v) {
  switch (v.tag()) {
    case ValueTag::Integer:
      fmt::format_to(std::back_inserter(out), "{}", v.as_integer());
      return true;
    case ValueTag::Real:
      append_real_text(out, v.as_real());
      return true;
    case ValueTag::Text:
    case ValueTag::Json:
      out.append(v.as_text());
      return true;
    case ValueTag::Boolean:
      out.append(v.as_boolean() ? "TRUE" : "FALSE");
      return true;
    case ValueTag::Time:
      out.append(format_time(v.as_time()));
      return true;
    case ValueTag::Date:
      out.append(format_date(v.as_date()));
      return true;
    case ValueTag::Timestamp:
      out.append(format_timestamp(v.as_timestamp()));
      return true;
    case ValueTag::Interval: {
      const Interval iv = v.as_interval();
      out.append(format_interval(iv.months, iv.days, iv.micros));
      return true;
    }
    case ValueTag::Vector: {
      out.push_back('[');
      bool first = true;
      for (float f : v.as_vector()) {
        if (!first) out.push_back(',');
        first = false;
        append_float_text(out, f);
      }
      out.push_back(']');
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

void append_real_text(std::string& out, double x) {
  if (std::isnan(x)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(x)) {
    out.append(x < 0 ? "-inf" : "inf");
    return;
  }
  // The buffer covers the longest output, so the error code of to_chars is not consulted. A value
  // without a fraction is written with precision 1, which rounds nothing and adds the ".0": 3
  // gives 3.0 and negative zero gives -0.0. A value with a fraction takes the shortest digits, so
  // 0.1 stays 0.1.
  char buffer[kRealBuffer];
  std::to_chars_result r =
      x - std::trunc(x) == 0.0
          ? std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, 1)
          : std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
  out.append(buffer, r.ptr);
}

void append_float_text(std::string& out, float x) {
  if (std::isnan(x)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(x)) {
    out.append(x < 0 ? "-inf" : "inf");
    return;
  }
  // There is no separate branch for integral values, so 1 prints without a fraction. The float is
  // passed unwidened on purpose of its digits: as a double, 0.1f would print as
  // 0.10000000149011612.
  char buffer[kRealBuffer];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
  out.append(buffer, r.ptr);
}

SqlResult<std::string> format_jsonb(std::span<const std::uint8_t> bytes) {
  return jsonb_to_text_interruptible(bytes, nullptr);
}

namespace {

// The node of an empty object, the most common stored JSON, and its text, each made by
// the encoder and the writer themselves.
struct EmptyObjectText {
  // Left empty when either the encoding or the text could not be made, which switches the shortcut
  // off. The reader tests for that first; otherwise zero-length input would equal the empty node
  // and be answered without decoding.
  std::vector<std::uint8_t> node;
  std::string text;
};

const EmptyObjectText& empty_object_text() {
  // A function-local static is initialised once, even when several threads arrive together, and is
  // only read afterwards.
  static const EmptyObjectText empty = [] {
    EmptyObjectText out;
    CancellationPoll poll(nullptr);
    const JsonTree tree = JsonTree::object();
    if (!encode_jsonb(tree, out.node)) out.node.clear();
    auto text = render_json_text(tree, false, poll);
    if (text)
      out.text = std::move(*text);
    else
      out.node.clear();
    return out;
  }();
  return empty;
}

}  // namespace

SqlResult<std::string> jsonb_to_text_interruptible(std::span<const std::uint8_t> bytes,
                                                   const buffer::CancelFlag* cancel) {
  CancellationPoll poll(cancel);
  // Checked ahead of the shortcut, so a raised flag is reported even for an empty object.
  if (auto r = poll.check(); !r) return std::unexpected(r.error());
  // An empty object is written without decoding it into a tree first.
  if (const EmptyObjectText& empty = empty_object_text();
      !empty.node.empty() && std::ranges::equal(bytes, empty.node)) {
    // The match is on exact bytes. Empty-object bytes that differ in any way from the encoder's
    // own simply take the decoding path.
    return empty.text;
  }
  auto tree = decode_jsonb(bytes, poll);
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto text = render_json_text(*tree, false, poll);
  if (!text) return text;
  // A flag raised late in the rendering discards the finished text and reports the interruption.
  if (auto r = poll.check(); !r) return std::unexpected(r.error());
  return text;
}

SqlResult<std::string> array_to_text(std::span<const Value> elements,
                                     const buffer::CancelFlag* cancel) {
  std::string out;
  auto r = append_array(out, elements, cancel,
                        [cancel](std::string& o, const Value& e) -> SqlResult<void> {
                          // These kinds need decoding that can fail, so they take the text form
                          // and one bad element fails the whole array. Other elements use the
                          // display form, which makes a blob inside an array read X'0AFF' although
                          // the same blob cast alone reads 0AFF.
                          if (e.tag() == ValueTag::Jsonb || e.tag() == ValueTag::TsVector ||
                              e.tag() == ValueTag::TsQuery) {
                            auto text = value_to_text_interruptible(e, cancel);
                            if (!text) return std::unexpected(std::move(text.error()));
                            o.append(*text);
                            return {};
                          }
                          append_display_value(o, e);
                          return {};
                        });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

void append_display_value(std::string& out, const Value& v) {
  if (append_common(out, v)) return;
  switch (v.tag()) {
    case ValueTag::Null:
      out.append("NULL");
      return;
    case ValueTag::Blob:
      out.append("X'");
      base::append_hex(out, v.bytes(), base::HexCase::Upper);
      out.push_back('\'');
      return;
    case ValueTag::Jsonb:
      append_text_or(out, format_jsonb(v.bytes()), "<invalid jsonb>");
      return;
    case ValueTag::TsVector:
      append_text_or(out, fts_text(v, nullptr), "<invalid tsvector>");
      return;
    case ValueTag::TsQuery:
      append_text_or(out, fts_text(v, nullptr), "<invalid tsquery>");
      return;
    // Nested arrays stay inside append_array; other elements come back to this function through
    // append_displayed.
    case ValueTag::Array:
      (void)append_array(out, v.as_array(), nullptr, append_displayed);
      return;
    default:
      return;
  }
}

std::string display_value(const Value& v) {
  std::string out;
  append_display_value(out, v);
  return out;
}

SqlResult<std::string> value_to_text(const Value& v) {
  return value_to_text_interruptible(v, nullptr);
}

SqlResult<std::string> value_to_text_interruptible(const Value& v,
                                                   const buffer::CancelFlag* cancel) {
  std::string out;
  // If this returns false nothing has been written, so the Null case can return out as the empty
  // string and the Blob case starts from a clean one.
  if (append_common(out, v)) return out;
  switch (v.tag()) {
    case ValueTag::Null:
      return out;
    case ValueTag::Blob:
      base::append_hex(out, v.bytes(), base::HexCase::Upper);
      return out;
    case ValueTag::Jsonb:
      return jsonb_to_text_interruptible(v.bytes(), cancel);
    case ValueTag::TsVector:
    case ValueTag::TsQuery:
      return fts_text(v, cancel);
    case ValueTag::Array:
      return array_to_text(v.as_array(), cancel);
    default:
      return out;
  }
}

}  // namespace keldorn::sql
