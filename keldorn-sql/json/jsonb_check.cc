#include "keldorn-sql/json/jsonb_check.h"

#include <array>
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
  const std::uint8_t* last_key;  // null before the first key
  std::size_t last_key_len;
};

class OpenContainers {
 public:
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

// Whether the n bytes at s are UTF-8. `stop` ends the readable bytes: a string of at
// most 8 bytes with 8 readable bytes from its start is tested as one word, inline.
inline bool utf8_within(const std::uint8_t* s, std::size_t n, const std::uint8_t* stop) {
  if (n <= 8 && stop - s >= 8) {
    std::uint64_t w;
    std::memcpy(&w, s, 8);
    // Little-endian load: the string's bytes are the low n bytes of the word.
    const std::uint64_t mask = n == 0 ? 0 : ~std::uint64_t{0} >> (64 - 8 * n);
    if ((w & mask & 0x8080808080808080ULL) == 0) return true;
  }
  return ascii_or_utf8(s, n);
}

// Whether `key` sorts after the previous key of its object.
bool keys_ascend(const std::uint8_t* last, std::size_t last_len, const std::uint8_t* key,
                 std::size_t len) {
  // Neighbouring keys mostly differ in their first byte.
  if (last_len != 0 && len != 0 && last[0] != key[0]) return last[0] < key[0];
  const int c = std::memcmp(last, key, std::min(last_len, len));
  return c < 0 || (c == 0 && last_len < len);
}

// The payload length of each first byte that is a whole one-byte header (null, true
// and false none, numbers 8, the others their length code), or kLongHeader.
constexpr std::uint8_t kLongHeader = 0xFF;
constexpr auto kOneByteHeaders = [] {
  std::array<std::uint8_t, 256> lengths{};
  for (unsigned b = 0; b < 256; ++b) {
    const unsigned type = b >> 4;
    const unsigned code = b & 0x0F;
    if (b >= 0x80 || code >= 12) {
      lengths[b] = kLongHeader;
    } else {
      lengths[b] = static_cast<std::uint8_t>(type <= 2 ? 0 : type <= 4 ? 8 : code);
    }
  }
  return lengths;
}();

// The header of the node at `p`, which lies before `limit`; false where
// read_jsonb_header would fail. A one-byte header, the common form, is read inline.
inline bool node_header(const std::uint8_t* p, const std::uint8_t* limit, JsonbHeader& h) {
  const std::uint8_t payload = kOneByteHeaders[*p];
  if (payload != kLongHeader) {
    h.type = static_cast<JsonbNodeType>(*p >> 4);
    h.header_len = 1;
    h.payload_len = payload;
    return payload < static_cast<std::uint64_t>(limit - p);
  }
  return try_read_jsonb_header(JsonbBytes(p, static_cast<std::size_t>(limit - p)), h);
}

// Every check of the decoder, without its messages: headers and payloads inside their
// container, keys that are strings each with a value, finite reals, UTF-8 strings,
// nothing after the root. One poll step per node, keys included. An object's member
// is read as its key and then its value, so no state says which of the two is next.
Walk walk(JsonbBytes bytes, JsonbKeyOrder& order, CancellationPoll& poll) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = bytes.data() + bytes.size();
  if (p == end) return Walk::Unsound;
  // The innermost open container in locals (the whole value at depth 0), the
  // enclosing ones in `open`.
  OpenContainers open;
  std::size_t depth = 0;
  const std::uint8_t* limit = end;
  bool in_object = false;
  const std::uint8_t* last_key = nullptr;  // null before an object's first key
  std::size_t last_key_len = 0;
  for (;;) {
    if (depth != 0) {
      if (p == limit) {
        if (--depth == 0) break;
        const Open& outer = open.back();
        limit = outer.end;
        in_object = outer.is_object;
        last_key = outer.last_key;
        last_key_len = outer.last_key_len;
        open.pop_back();
        continue;
      }
      if (in_object) {
        if (!poll.step()) return Walk::Interrupted;
        JsonbHeader key;
        if (!node_header(p, limit, key) || key.type != JsonbNodeType::String) {
          return Walk::Unsound;
        }
        const std::uint8_t* text = p + key.header_len;
        const auto len = static_cast<std::size_t>(key.payload_len);
        if (!utf8_within(text, len, end)) return Walk::Unsound;
        if (last_key != nullptr && !keys_ascend(last_key, last_key_len, text, len)) {
          order = JsonbKeyOrder::Unordered;
        }
        last_key = text;
        last_key_len = len;
        p = text + len;
        if (p == limit) return Walk::Unsound;  // a key without its value
      }
    }
    if (!poll.step()) return Walk::Interrupted;
    JsonbHeader h;
    if (!node_header(p, limit, h)) return Walk::Unsound;
    const std::uint8_t* payload = p + h.header_len;
    if (h.type == JsonbNodeType::Array || h.type == JsonbNodeType::Object) {
      if (depth != 0) open.push_back(Open{limit, in_object, last_key, last_key_len});
      limit = payload + h.payload_len;
      in_object = h.type == JsonbNodeType::Object;
      last_key = nullptr;
      last_key_len = 0;
      ++depth;
      p = payload;
      continue;
    }
    if (h.type == JsonbNodeType::Real) {
      const auto bits = base::load_le<std::uint64_t>(payload);
      if (((bits >> 52) & 0x7FF) == 0x7FF) return Walk::Unsound;
    } else if (h.type == JsonbNodeType::String &&
               !utf8_within(payload, static_cast<std::size_t>(h.payload_len), end)) {
      return Walk::Unsound;
    }
    p = payload + h.payload_len;
    if (depth == 0) break;  // a scalar root
  }
  return p == end ? Walk::Sound : Walk::Unsound;
}

}  // namespace

namespace {
thread_local std::uint64_t checks_run = 0;
}  // namespace

std::uint64_t jsonb_checks_on_this_thread() noexcept {
  return checks_run;
}

SqlResult<JsonbKeyOrder> check_jsonb(JsonbBytes bytes, CancellationPoll& poll) {
  ++checks_run;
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
