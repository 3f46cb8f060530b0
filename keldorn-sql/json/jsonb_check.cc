#include "keldorn-sql/json/jsonb_check.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "keldorn-base/bytes.h"
#include "keldorn-sql/json/jsonb_decoder.h"
#include "keldorn-sql/json/utf8_check.h"

namespace keldorn::sql {
namespace {

enum class Walk : std::uint8_t { Sound, Unsound, Interrupted };

// The open containers of the walk: the first levels in place, so that checking a
// shallow document allocates nothing, deeper ones on the heap.
// Left uninitialised where it is not pushed, so an idle slot costs nothing.
struct Open {
  const std::uint8_t* end;
  bool is_object;
  bool have_key;
  const std::uint8_t* last_key;  // null before the first key
  std::size_t last_key_len;
};

class OpenContainers {
 public:
  bool empty() const { return size_ == 0; }
  Open& back() { return size_ <= kInPlace ? in_place_[size_ - 1] : deeper_.back(); }
  void push_back(const Open& v) {
    if (size_ < kInPlace) {
      in_place_[size_] = v;
    } else {
      deeper_.push_back(v);
    }
    ++size_;
  }
  void pop_back() {
    if (size_ > kInPlace) deeper_.pop_back();
    --size_;
  }

 private:
  static constexpr std::size_t kInPlace = 16;
  Open in_place_[kInPlace];
  std::vector<Open> deeper_;
  std::size_t size_ = 0;
};

bool ascii_or_utf8(const std::uint8_t* s, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    if ((w & 0x8080808080808080ULL) != 0) break;
  }
  std::uint8_t high = 0;
  for (; i < n; ++i) high |= s[i];
  return (high & 0x80) == 0 || !utf8_error(std::string_view(reinterpret_cast<const char*>(s), n));
}

bool keys_ascend(const Open& object, const std::uint8_t* key, std::size_t len) {
  // Neighbouring keys mostly differ in their first byte.
  if (object.last_key_len != 0 && len != 0 && object.last_key[0] != key[0]) {
    return object.last_key[0] < key[0];
  }
  const std::size_t common = std::min(object.last_key_len, len);
  const int c = std::memcmp(object.last_key, key, common);
  return c < 0 || (c == 0 && object.last_key_len < len);
}

// Every check of the decoder, without its messages: headers and payloads inside their
// container, keys that are strings each with a value, finite reals, UTF-8 strings,
// nothing after the root. One poll step per node.
Walk walk(JsonbBytes bytes, JsonbKeyOrder& order, CancellationPoll& poll) {
  // The innermost open container lives in `top`, the enclosing ones in `open`.
  OpenContainers open;
  Open top{};
  std::size_t depth = 0;
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = bytes.data() + bytes.size();
  for (;;) {
    if (depth != 0 && p == top.end) {
      if (top.is_object && top.have_key) return Walk::Unsound;
      if (--depth == 0) break;
      top = open.back();
      open.pop_back();
      continue;
    }
    if (!poll.step()) return Walk::Interrupted;
    const std::uint8_t* limit = depth == 0 ? end : top.end;
    const auto room = static_cast<std::uint64_t>(limit - p);
    if (room == 0 || (p[0] & 0x80) != 0) return Walk::Unsound;
    const auto type = static_cast<JsonbNodeType>(p[0] >> 4);
    const std::uint8_t code = p[0] & 0x0F;
    std::uint64_t coded = code;
    std::uint64_t header_len = 1;
    if (code >= 12) {
      const unsigned width = 1u << (code - 12);
      if (room < width + 1) return Walk::Unsound;
      coded = 0;
      for (unsigned i = width; i >= 1; --i) coded = (coded << 8) | p[i];
      header_len = width + 1;
    }
    std::uint64_t payload_len = coded;
    if (type <= JsonbNodeType::False) {
      payload_len = 0;
    } else if (type <= JsonbNodeType::Real) {
      payload_len = 8;
    }
    if (payload_len > room - header_len) return Walk::Unsound;
    const std::uint8_t* payload = p + header_len;
    // A member's key must be a string; the value after it clears the pending key.
    if (depth != 0 && top.is_object) {
      if (top.have_key) {
        top.have_key = false;
      } else {
        if (type != JsonbNodeType::String) return Walk::Unsound;
        const auto len = static_cast<std::size_t>(payload_len);
        if (top.last_key != nullptr && !keys_ascend(top, payload, len)) {
          order = JsonbKeyOrder::Unordered;
        }
        top.last_key = payload;
        top.last_key_len = len;
        top.have_key = true;
      }
    }
    if (type == JsonbNodeType::Array || type == JsonbNodeType::Object) {
      if (depth != 0) open.push_back(top);
      top = Open{payload + payload_len, type == JsonbNodeType::Object, false, nullptr, 0};
      ++depth;
      p = payload;
      continue;
    }
    if (type == JsonbNodeType::Real) {
      const auto bits = base::load_le<std::uint64_t>(payload);
      if (((bits >> 52) & 0x7FF) == 0x7FF) return Walk::Unsound;
    } else if (type == JsonbNodeType::String &&
               !ascii_or_utf8(payload, static_cast<std::size_t>(payload_len))) {
      return Walk::Unsound;
    }
    p = payload + payload_len;
    if (depth == 0) break;  // a scalar root
  }
  return p == end ? Walk::Sound : Walk::Unsound;
}

}  // namespace

SqlResult<JsonbKeyOrder> check_jsonb(JsonbBytes bytes, CancellationPoll& poll) {
  JsonbKeyOrder order = JsonbKeyOrder::Canonical;
  switch (walk(bytes, order, poll)) {
    case Walk::Sound:
      return order;
    case Walk::Interrupted:
      return std::unexpected(interrupted_error());
    case Walk::Unsound:
      break;
  }
  // The decoder names the first bad node; bytes it reads after all are read as its tree.
  auto tree = decode_jsonb(bytes, poll);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return JsonbKeyOrder::Unordered;
}

}  // namespace keldorn::sql
