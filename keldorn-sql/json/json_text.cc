/*
 * Turns the outcomes of the JSON reader and writer into SQL results, with one path for calls that
 * can be cancelled and one for calls that cannot. Without a flag, the NUL scan, rendering and
 * string copying run straight through; with one, the work is cut up with looks at the flag in
 * between. Cancellation is kept apart from other failures, so it surfaces as the interrupted error
 * and not as bad JSON.
 */
#include "keldorn-sql/json/json_text.h"

#include <algorithm>
#include <vector>

#include "keldorn-sql/json/interruptible_sink.h"
#include "keldorn-sql/json/json_limits.h"
#include "keldorn-sql/json/json_tree_builder.h"
#include "keldorn-sql/json/json_writer.h"
#include "keldorn-sql/json/utf8_check.h"

namespace keldorn::sql {
namespace {

SqlError nul_in_string() {
  return SqlError::invalid_value("unsupported Unicode escape sequence \\u0000");
}

// Scans a string for NUL in pieces, reading the flag before each piece.
SqlResult<bool> holds_nul(std::string_view s, const buffer::CancelFlag* flag) {
  if (flag == nullptr) return s.find('\0') != std::string_view::npos;
  // A string of 20000 bytes is scanned as 8192, 8192 and 3616. NUL is a single byte, so a cut
  // between pieces cannot hide one, and an empty string reads no flag.
  while (!s.empty()) {
    if (buffer::is_cancelled(flag)) return std::unexpected(interrupted_error());
    std::size_t piece = std::min(s.size(), JSON_IO_CHUNK);
    if (s.substr(0, piece).find('\0') != std::string_view::npos) return true;
    s.remove_prefix(piece);
  }
  return false;
}

// Both public checks end here; a null `cancel` means no steps and no flag reads. The first NUL
// found ends the walk, and the explicit work list keeps deep documents off the call stack.
SqlResult<void> check_strings(const JsonTree& tree, CancellationPoll* cancel) {
  const buffer::CancelFlag* flag = cancel != nullptr ? cancel->flag() : nullptr;
  auto step = [&]() -> SqlResult<void> {
    if (cancel == nullptr) return {};
    return cancel->step();
  };
  // Work items are nodes, or members whose key is checked before their value is
  // pushed; children go on in reverse so they are visited in order.
  struct Item {
    const JsonTree* node;
    const JsonMember* member;
  };
  std::vector<Item> work{{&tree, nullptr}};
  while (!work.empty()) {
    Item item = work.back();
    work.pop_back();
    if (auto r = step(); !r) return r;
    if (item.member != nullptr) {
      auto nul = holds_nul(item.member->key, flag);
      if (!nul) return std::unexpected(nul.error());
      if (*nul) return std::unexpected(nul_in_string());
      // The value comes back as an item of its own, so a member costs two steps.
      work.push_back({&item.member->value, nullptr});
      continue;
    }
    const JsonTree* t = item.node;
    switch (t->kind()) {
      case JsonKind::String: {
        auto nul = holds_nul(t->as_string(), flag);
        if (!nul) return std::unexpected(nul.error());
        if (*nul) return std::unexpected(nul_in_string());
        break;
      }
      case JsonKind::Array: {
        const auto& a = t->as_array();
        // `i-- > 0` tests before it decrements, so the unsigned index stops after 0 and an empty
        // array makes no pass.
        for (std::size_t i = a.size(); i-- > 0;) work.push_back({&a[i], nullptr});
        break;
      }
      case JsonKind::Object: {
        const auto& members = t->members();
        for (std::size_t i = members.size(); i-- > 0;) work.push_back({nullptr, &members[i]});
        break;
      }
      default:
        break;
    }
  }
  return {};
}

}  // namespace

SqlResult<JsonTree> parse_json_tree(std::string_view text, CancellationPoll& cancel) {
  auto tree = read_json_tree(text, JsonReaderOptions{}, cancel.flag());
  if (tree) return std::move(*tree);
  // Must come before the general case, which would report a cancellation as invalid JSON.
  if (tree.error().interrupted) return std::unexpected(interrupted_error());
  return std::unexpected(SqlError::invalid_value("invalid JSON: " + tree.error().text()));
}

SqlResult<void> parse_json_text(std::string_view text) {
  // A poll without a flag, so the parse cannot be interrupted; the tree is built only to learn
  // whether the text is valid.
  CancellationPoll none;
  auto tree = parse_json_tree(text, none);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return {};
}

SqlResult<std::string> render_json_text(const JsonTree& tree, bool pretty,
                                        CancellationPoll& cancel) {
  const JsonLayout layout = pretty ? JsonLayout::Pretty : JsonLayout::Compact;
  if (!cancel.has_flag()) {
    StringJsonSink sink;
    if (auto r = write_json(sink, tree, layout); !r) {
      return std::unexpected(SqlError::invalid_value("JSON render: " + r.error()));
    }
    return sink.take();
  }
  InterruptibleJsonSink sink(cancel.flag());
  auto r = write_json(sink, tree, layout);
  // Asked before `r`, because a write refused on cancellation would otherwise be reported as a
  // render failure.
  if (sink.interrupted()) return std::unexpected(interrupted_error());
  if (!r) return std::unexpected(SqlError::invalid_value("JSON render: " + r.error()));
  std::string text = sink.take();
  if (auto bad = utf8_error(text)) {
    return std::unexpected(SqlError::invalid_value("JSON render produced invalid UTF-8: " + *bad));
  }
  return text;
}

SqlResult<void> check_json_strings(const JsonTree& tree) {
  return check_strings(tree, nullptr);
}

SqlResult<void> check_json_strings_interruptible(const JsonTree& tree, CancellationPoll& cancel) {
  return check_strings(tree, &cancel);
}

SqlResult<std::string> json_string_from_bytes(std::string_view bytes,
                                              const buffer::CancelFlag* flag) {
  if (flag == nullptr) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    if (buffer::is_cancelled(flag)) return std::unexpected(interrupted_error());
    std::size_t piece = std::min(bytes.size(), JSON_IO_CHUNK);
    out.append(bytes.substr(0, piece));
    bytes.remove_prefix(piece);
  }
  // Checked on the whole text, since a piece boundary may fall inside a multi-byte character and
  // make good text look broken.
  if (auto bad = utf8_error(out)) {
    return std::unexpected(SqlError::invalid_value("JSON string was not UTF-8: " + *bad));
  }
  return out;
}

}  // namespace keldorn::sql
