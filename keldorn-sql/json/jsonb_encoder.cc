/*
 * Writes a JsonTree as JSONB in two passes over the same tree. The first pass, measure, adds up
 * node sizes and records a slot for each container and number; the output is then grown once, and
 * the second pass, write, fills it through a raw pointer. Both passes visit nodes in the same
 * pre-order, so the second takes the slots back with a plain cursor and computes no length or
 * number twice. The tree must therefore not change between them. A failure in either pass leaves
 * the output at its former length.
 */
#include "keldorn-sql/json/jsonb_encoder.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "keldorn-sql/json/json_limits.h"

namespace keldorn::sql {
namespace {

// from_chars accepts a minus but no plus, so one plus is stripped first. The whole text must be
// consumed: "1.0" and "1e3" stop early and 9223372036854775808 is out of range, so all three are
// left for the Real reading.
bool read_i64(std::string_view text, std::int64_t& out) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto r = std::from_chars(text.data(), end, out);
  return r.ec == std::errc() && r.ptr == end && text[0] != '+';
}

}  // namespace

// The integer reading goes first, so "-0" becomes Integer 0, while "-0.0" becomes a Real that
// keeps its sign bit.
SqlResult<JsonbNumber> jsonb_number(std::string_view text) {
  if (std::int64_t i; read_i64(text, i)) {
    return JsonbNumber{JsonbNodeType::Integer, static_cast<std::uint64_t>(i)};
  }
  std::string_view t = text;
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  double d = 0;
  const char* end = t.data() + t.size();
  auto r = std::from_chars(t.data(), end, d);
  bool read = !t.empty() && t[0] != '+' && r.ptr == end;
  if (read && r.ec == std::errc::result_out_of_range) {
    // Overflow and underflow are reported alike; strtod tells them apart.
    std::string copy(t);
    errno = 0;
    d = std::strtod(copy.c_str(), nullptr);
    read = std::isfinite(d);
  } else {
    read = read && r.ec == std::errc();
  }
  // from_chars also reads words such as "inf" and "nan", so a successful reading still has to be
  // tested for finiteness.
  if (!read || !std::isfinite(d)) {
    return std::unexpected(SqlError::invalid_value("unsupported number: " + std::string(text)));
  }
  return JsonbNumber{JsonbNodeType::Real, std::bit_cast<std::uint64_t>(d)};
}

namespace {

struct Slot {
  std::uint64_t value;  // a container's payload length, or a number's payload
  JsonbNodeType type;
};

std::uint64_t string_node_len(std::size_t n) {
  return jsonb_header_size(n) + n;
}

// Serves one run only: the slots and the cursor are not reset, so each call of the encode
// functions builds its own Encoder.
class Encoder {
 public:
  explicit Encoder(CancellationPoll* cancel) : cancel_(cancel) {}

  SqlResult<void> run(const JsonTree& root, std::vector<std::uint8_t>& out) {
    auto total = measure(root);
    if (!total) return std::unexpected(std::move(total.error()));
    const std::size_t start = out.size();
    // The exact size is reserved before writing because w_ points into the vector's storage, and a
    // later growth could move that storage.
    out.resize(start + static_cast<std::size_t>(*total));
    w_ = out.data() + start;
    if (auto r = write(root); !r) {
      out.resize(start);
      return r;
    }
    return {};
  }

 private:
  SqlResult<void> step() {
    if (cancel_ == nullptr) return {};
    return cancel_->step();
  }
  SqlResult<void> check() const {
    if (cancel_ == nullptr) return {};
    return cancel_->check();
  }

  // The node size of a scalar, recording a number's encoding in its slot.
  SqlResult<std::uint64_t> leaf_len(const JsonTree& t) {
    switch (t.kind()) {
      case JsonKind::Number: {
        auto n = jsonb_number(t.number_text());
        if (!n) return std::unexpected(std::move(n.error()));
        slots_.push_back({n->bits, n->type});
        // One header byte and eight payload bytes, whatever the number.
        return 9;
      }
      case JsonKind::String:
        return string_node_len(t.as_string().size());
      default:
        return 1;
    }
  }

  static bool is_container(const JsonTree& t) { return t.is_array() || t.is_object(); }
  static std::size_t child_count(const JsonTree& t) {
    return t.is_array() ? t.as_array().size() : t.members().size();
  }

  // First pass: the payload length of every container, in pre-order slots.
  SqlResult<std::uint64_t> measure(const JsonTree& root) {
    struct Frame {
      const JsonTree* node;
      std::size_t next;
      std::uint64_t payload;
      std::size_t slot;
    };
    if (auto r = step(); !r) return std::unexpected(r.error());
    if (!is_container(root)) return leaf_len(root);
    std::vector<Frame> frames;
    auto open = [&](const JsonTree& t) -> SqlResult<void> {
      if (t.is_object()) {
        if (auto r = check(); !r) return r;
      }
      // The frame remembers the index of its slot, not a pointer, because slots_ grows while the
      // children are measured.
      frames.push_back({&t, 0, 0, slots_.size()});
      slots_.push_back({0, t.is_array() ? JsonbNodeType::Array : JsonbNodeType::Object});
      return {};
    };
    if (auto r = open(root); !r) return std::unexpected(r.error());
    for (;;) {
      Frame& top = frames.back();
      const JsonTree& node = *top.node;
      if (top.next == child_count(node)) {
        // Copied out because pop_back ends the life of the frame that `top` refers to.
        std::uint64_t payload = top.payload;
        slots_[top.slot].value = payload;
        std::uint64_t len = jsonb_header_size(payload) + payload;
        frames.pop_back();
        if (frames.empty()) return len;
        frames.back().payload += len;
        continue;
      }
      std::size_t i = top.next++;
      const JsonTree* child;
      if (node.is_object()) {
        const JsonMember& m = node.members()[i];
        if (auto r = step(); !r) return std::unexpected(r.error());
        // Added before open() can run for the child, since open() pushes a frame and may move the
        // ones that `top` refers to.
        top.payload += string_node_len(m.key.size());
        child = &m.value;
      } else {
        child = &node.as_array()[i];
      }
      if (auto r = step(); !r) return std::unexpected(r.error());
      if (is_container(*child)) {
        if (auto r = open(*child); !r) return std::unexpected(r.error());
      } else {
        auto len = leaf_len(*child);
        if (!len) return std::unexpected(std::move(len.error()));
        top.payload += *len;
      }
    }
  }

  SqlResult<void> put_bytes(std::string_view s) {
    const buffer::CancelFlag* flag = cancel_ != nullptr ? cancel_->flag() : nullptr;
    if (flag == nullptr) {
      // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
      if (!s.empty()) std::memcpy(w_, s.data(), s.size());
      w_ += s.size();
      return {};
    }
    while (!s.empty()) {
      if (buffer::is_cancelled(flag)) return std::unexpected(interrupted_error());
      std::size_t piece = std::min(s.size(), JSON_IO_CHUNK);
      std::memcpy(w_, s.data(), piece);
      w_ += piece;
      s.remove_prefix(piece);
    }
    return {};
  }

  SqlResult<void> put_string(std::string_view s) {
    w_ += put_jsonb_header(JsonbNodeType::String, s.size(), w_);
    return put_bytes(s);
  }

  SqlResult<void> put_leaf(const JsonTree& t) {
    switch (t.kind()) {
      // The type tag sits in the high four bits of the header byte, so null, true and false are
      // whole nodes of one byte.
      case JsonKind::Null:
        *w_++ = 0x00;
        return {};
      case JsonKind::Bool:
        *w_++ = t.as_bool() ? 0x10 : 0x20;
        return {};
      case JsonKind::Number: {
        const Slot& s = slots_[cursor_++];
        *w_++ = static_cast<std::uint8_t>(static_cast<std::uint8_t>(s.type) << 4);
        // Lowest byte first on any host, as the decoder's load_le expects: Integer 1 is stored as
        // 01 and seven zero bytes.
        for (int b = 0; b < 8; ++b) *w_++ = static_cast<std::uint8_t>(s.value >> (8 * b));
        return {};
      }
      case JsonKind::String:
        return put_string(t.as_string());
      default:
        return {};
    }
  }

  // Second pass: headers from the slots, then the children, in the same order.
  SqlResult<void> write(const JsonTree& root) {
    struct Frame {
      const JsonTree* node;
      std::size_t next;
    };
    std::vector<Frame> frames;
    auto enter = [&](const JsonTree& t) -> SqlResult<void> {
      if (!is_container(t)) return put_leaf(t);
      const Slot& s = slots_[cursor_++];
      w_ += put_jsonb_header(s.type, s.value, w_);
      frames.push_back({&t, 0});
      return {};
    };
    // A scalar root is written completely by this call and pushes no frame, so the loop is
    // skipped.
    if (auto r = enter(root); !r) return r;
    while (!frames.empty()) {
      Frame& top = frames.back();
      const JsonTree& node = *top.node;
      if (top.next == child_count(node)) {
        frames.pop_back();
        continue;
      }
      std::size_t i = top.next++;
      if (node.is_object()) {
        const JsonMember& m = node.members()[i];
        if (auto r = put_string(m.key); !r) return r;
        if (auto r = enter(m.value); !r) return r;
      } else {
        if (auto r = enter(node.as_array()[i]); !r) return r;
      }
    }
    return {};
  }

  // Null when the encoding cannot be interrupted; step and check then succeed at once.
  CancellationPoll* cancel_;
  std::vector<Slot> slots_;
  // Index of the next slot to use, moved on once for each container and number written.
  std::size_t cursor_ = 0;
  std::uint8_t* w_ = nullptr;
};

}  // namespace

SqlResult<void> encode_jsonb(const JsonTree& tree, std::vector<std::uint8_t>& out) {
  return Encoder(nullptr).run(tree, out);
}

SqlResult<void> encode_jsonb_interruptible(const JsonTree& tree, std::vector<std::uint8_t>& out,
                                           CancellationPoll& cancel) {
  if (!cancel.has_flag()) return encode_jsonb(tree, out);
  return Encoder(&cancel).run(tree, out);
}

// On interruption the pieces already appended are cut off again. `bytes` must not point into
// `out`, whose storage can move as it grows.
SqlResult<void> append_bytes_interruptible(std::vector<std::uint8_t>& out, JsonbBytes bytes,
                                           const buffer::CancelFlag* flag) {
  if (flag == nullptr) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return {};
  }
  const std::size_t start = out.size();
  while (!bytes.empty()) {
    if (buffer::is_cancelled(flag)) {
      out.resize(start);
      return std::unexpected(interrupted_error());
    }
    std::size_t piece = std::min(bytes.size(), JSON_IO_CHUNK);
    out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(piece));
    bytes = bytes.subspan(piece);
  }
  return {};
}

}  // namespace keldorn::sql
