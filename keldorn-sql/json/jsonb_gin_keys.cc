/*
 * Breaks a JSON value into the byte-string keys under which an index can find it. gin_keys turns a
 * Value into a tree, lets one of two collectors walk it with an explicit stack, then sorts the
 * keys and drops duplicates. gin_ops_keys makes readable keys, a tag byte followed by member names
 * and scalar texts, while gin_path_keys makes four-byte hashes of a scalar together with the
 * member names leading to it. Both collectors append in walk order and may repeat a key. The
 * hashes rest on index_hash_bytes and the constants below, so changing either gives path keys that
 * no longer match those made before.
 */
#include "keldorn-sql/json/jsonb_gin_keys.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "keldorn-base/ascii.h"
#include "keldorn-base/bytes.h"
#include "keldorn-sql/json/json_limits.h"
#include "keldorn-sql/json/json_text.h"
#include "keldorn-sql/json/json_values.h"

namespace keldorn::sql {
namespace {

constexpr std::uint64_t kSeed1 = 0x243f6a8885a308d3ULL;
constexpr std::uint64_t kSeed2 = 0x13198a2e03707344ULL;
constexpr std::uint64_t kBulk = 0xa4093822299f31d0ULL;
constexpr std::uint64_t kMultiplier = 0xf1357aea2e62a9c5ULL;

std::uint64_t load64(const std::uint8_t* p) {
  return base::load_le<std::uint64_t>(p);
}

std::uint64_t load32(const std::uint8_t* p) {
  return base::load_le<std::uint32_t>(p);
}

// Multiplies to 128 bits and folds the halves together, so the high bits of the product are not
// lost. For 2^63 and 4 the product is 2^65: the low half is 0, the high half 2, and the result 2.
std::uint64_t mix(std::uint64_t x, std::uint64_t y) {
  unsigned __int128 p = static_cast<unsigned __int128>(x) * y;
  return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
}

JsonbBytes bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The bytes are laid out lowest first by hand, so the hash does not depend on the host's byte
// order.
std::uint32_t hash_u64(std::uint64_t v) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return index_hash32(b);
}

// Integers and integral reals of the same value share a leaf.
std::uint32_t number_leaf(std::string_view t) {
  std::int64_t i;
  {
    std::string_view s = t;
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    const char* end = s.data() + s.size();
    if (!s.empty() && s[0] != '+') {
      auto r = std::from_chars(s.data(), end, i);
      if (r.ec == std::errc() && r.ptr == end) return hash_u64(static_cast<std::uint64_t>(i));
    }
  }
  {
    // Reached for integers above the signed range, such as 9223372036854775808, which are hashed
    // exactly instead of being rounded to a double.
    std::string_view s = t;
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    std::uint64_t u;
    const char* end = s.data() + s.size();
    if (!s.empty() && base::is_ascii_digit(s[0])) {
      auto r = std::from_chars(s.data(), end, u);
      if (r.ec == std::errc() && r.ptr == end) return hash_u64(u);
    }
  }
  // A float reading where overflow gives an infinity and underflow zero.
  double f = 0.0;
  {
    std::string_view s = t;
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    const char* end = s.data() + s.size();
    auto r = std::from_chars(s.data(), end, f);
    // Text that does not read as one whole number counts as 0.
    if (r.ptr != end || s.empty() || s[0] == '+') {
      f = 0.0;
    } else if (r.ec == std::errc::result_out_of_range) {
      f = std::strtod(std::string(s).c_str(), nullptr);
    } else if (r.ec != std::errc()) {
      f = 0.0;
    }
  }
  // "1.0" becomes 1 here and gets the same leaf as "1", and "-0.0" the same as "0". The bound is
  // 2^63, because casting a larger double to a signed 64-bit integer is undefined. Fractions,
  // infinities and larger values are hashed by their bit pattern.
  if (std::isfinite(f) && f == std::trunc(f) && std::fabs(f) < 9223372036854775808.0) {
    return hash_u64(static_cast<std::uint64_t>(static_cast<std::int64_t>(f)));
  }
  return hash_u64(std::bit_cast<std::uint64_t>(f));
}

std::uint32_t rotl1(std::uint32_t x) {
  return (x << 1) | (x >> 31);
}

// Lowest byte first: 0x01020304 becomes 04 03 02 01, so sorted keys are not in numeric order.
GinKey le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// Appends text bytes to a key; with a flag in pieces with a read before each, and a
// long text also read for around its copy.
SqlResult<void> append_text(GinKey& key, std::string_view text, const buffer::CancelFlag* flag) {
  if (flag == nullptr) {
    key.insert(key.end(), text.begin(), text.end());
    return {};
  }
  bool long_text = text.size() >= JSON_IO_CHUNK;
  if (long_text && buffer::is_cancelled(flag)) return std::unexpected(interrupted_error());
  while (!text.empty()) {
    if (buffer::is_cancelled(flag)) return std::unexpected(interrupted_error());
    std::size_t piece = std::min(text.size(), JSON_IO_CHUNK);
    key.insert(key.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(piece));
    text.remove_prefix(piece);
  }
  if (long_text && buffer::is_cancelled(flag)) return std::unexpected(interrupted_error());
  return {};
}

}  // namespace

std::uint64_t index_hash_bytes(JsonbBytes b) {
  const std::size_t n = b.size();
  std::uint64_t s0 = kSeed1, s1 = kSeed2;
  const std::uint8_t* p = b.data();
  // Short inputs are covered by two reads that may overlap, with none past the end: 10 bytes are
  // read as 0 to 7 and 2 to 9. With one to three bytes, the first, middle and last are taken,
  // which may be the same byte.
  if (n <= 16) {
    if (n >= 8) {
      s0 ^= load64(p);
      s1 ^= load64(p + n - 8);
    } else if (n >= 4) {
      s0 ^= load32(p);
      s1 ^= load32(p + n - 4);
    } else if (n > 0) {
      s0 ^= p[0];
      s1 ^= (std::uint64_t{p[n - 1]} << 8) | p[n / 2];
    }
  } else {
    std::size_t off = 0;
    // Stops while 1 to 16 bytes remain, and the two loads after it take the last 16 bytes,
    // overlapping the loop's if need be. With 40 bytes the loop takes 0 to 31 and the tail 24 to
    // 39.
    while (off < n - 16) {
      std::uint64_t t = mix(s0 ^ load64(p + off), kBulk ^ load64(p + off + 8));
      s0 = s1;
      s1 = t;
      off += 16;
    }
    s0 ^= load64(p + n - 16);
    s1 ^= load64(p + n - 8);
  }
  // Mixing in the length separates inputs whose overlapping reads yield the same words.
  return mix(s0, s1) ^ n;
}

std::uint32_t index_hash32(JsonbBytes b) {
  std::uint64_t h = (b.size() * kMultiplier + index_hash_bytes(b)) * kMultiplier;
  // After the rotation the low 32 bits hold the product's top 26 bits, which depend on the most
  // input bits, and its lowest six.
  return static_cast<std::uint32_t>(std::rotl(h, 26));
}

// An array or object gives an empty optional, which is not an error; a JSON null gives the text
// "null".
SqlResult<std::optional<std::string>> json_scalar_text(const JsonTree& node,
                                                       const buffer::CancelFlag* flag) {
  switch (node.kind()) {
    case JsonKind::Null:
      return std::optional<std::string>("null");
    case JsonKind::Bool:
      return std::optional<std::string>(node.as_bool() ? "true" : "false");
    case JsonKind::Number:
      return std::optional<std::string>(node.number_text());
    case JsonKind::String: {
      auto s = json_string_from_bytes(node.as_string(), flag);
      if (!s) return std::unexpected(std::move(s.error()));
      return std::optional<std::string>(std::move(*s));
    }
    default:
      return std::optional<std::string>();
  }
}

namespace {

bool is_scalar(const JsonTree& t) {
  return !t.is_array() && !t.is_object();
}

// The scalar text appended straight into a key (no intermediate copy).
SqlResult<void> append_scalar_text(GinKey& key, const JsonTree& t, const buffer::CancelFlag* flag) {
  switch (t.kind()) {
    case JsonKind::Null:
      return append_text(key, "null", nullptr);
    case JsonKind::Bool:
      return append_text(key, t.as_bool() ? "true" : "false", nullptr);
    case JsonKind::Number:
      return append_text(key, t.number_text(), flag);
    default:
      return append_text(key, t.as_string(), flag);
  }
}

}  // namespace

// {"a":[1],"b":2} gives 01 "a", 01 "b", 02 "b" 00 "2" and 03 "1": a member name, a name with its
// scalar, and an array element. A scalar root gives no keys. After a failure, `keys` still holds
// those collected so far.
SqlResult<void> gin_ops_keys(const JsonTree& tree, std::vector<GinKey>& keys,
                             CancellationPoll& cancel) {
  const buffer::CancelFlag* flag = cancel.flag();
  std::vector<const JsonTree*> work{&tree};
  while (!work.empty()) {
    const JsonTree* t = work.back();
    work.pop_back();
    if (t->is_object()) {
      for (const JsonMember& m : t->members()) {
        if (auto r = cancel.step(); !r) return r;
        GinKey k{0x01};
        if (auto r = append_text(k, m.key, flag); !r) return r;
        keys.push_back(std::move(k));
        if (is_scalar(m.value)) {
          GinKey pair{0x02};
          if (auto r = append_text(pair, m.key, flag); !r) return r;
          // The zero byte marks where the name ends; without it "ab" with "c" and "a" with "bc"
          // would run together into one key.
          pair.push_back(0x00);
          if (auto r = append_scalar_text(pair, m.value, flag); !r) return r;
          keys.push_back(std::move(pair));
        } else {
          work.push_back(&m.value);
        }
      }
    } else if (t->is_array()) {
      for (const JsonTree& e : t->as_array()) {
        if (auto r = cancel.step(); !r) return r;
        if (is_scalar(e)) {
          GinKey k{0x03};
          if (auto r = append_scalar_text(k, e, flag); !r) return r;
          keys.push_back(std::move(k));
        } else {
          work.push_back(&e);
        }
      }
    }
  }
  return {};
}

// `path_hash` is the hash of the path leading to `tree`, 0 at the root. For {"a":true} the path
// becomes h, the hash of "a", and the key is rotl1(h) ^ 2. A scalar root gives one key, an empty
// container none.
SqlResult<void> gin_path_keys(const JsonTree& tree, std::uint32_t path_hash,
                              std::vector<GinKey>& keys, CancellationPoll& cancel) {
  const buffer::CancelFlag* flag = cancel.flag();
  struct Item {
    const JsonTree* node;
    std::uint32_t path;
  };
  std::vector<Item> work{{&tree, path_hash}};
  while (!work.empty()) {
    // Copied, because the pop and the pushes below would invalidate a reference into the stack.
    Item item = work.back();
    work.pop_back();
    const JsonTree& t = *item.node;
    if (t.is_object()) {
      for (const JsonMember& m : t.members()) {
        if (auto r = cancel.step(); !r) return r;
        // Hashing a key cannot be interrupted midway, so the flag is read before a long one.
        if (m.key.size() >= JSON_IO_CHUNK) {
          if (auto r = cancel.check(); !r) return r;
        }
        work.push_back({&m.value, rotl1(item.path) ^ index_hash32(bytes_of(m.key))});
      }
      continue;
    }
    if (t.is_array()) {
      for (const JsonTree& e : t.as_array()) {
        if (auto r = cancel.step(); !r) return r;
        // Elements inherit the array's path unchanged, so neither their position nor the array
        // itself shows in the key.
        work.push_back({&e, item.path});
      }
      continue;
    }
    if (flag != nullptr) {
      if (auto r = cancel.check(); !r) return r;
    }
    std::uint32_t leaf;
    switch (t.kind()) {
      case JsonKind::Null:
        leaf = 1;
        break;
      case JsonKind::Bool:
        leaf = t.as_bool() ? 2 : 4;
        break;
      case JsonKind::String:
        leaf = index_hash32(bytes_of(t.as_string()));
        break;
      default:
        leaf = number_leaf(t.number_text());
        break;
    }
    if (flag != nullptr) {
      if (auto r = cancel.check(); !r) return r;
    }
    keys.push_back(le32(rotl1(item.path) ^ leaf));
  }
  return {};
}

SqlResult<std::vector<GinKey>> gin_keys(const Value& value, std::uint8_t op_class,
                                        const buffer::CancelFlag* cancel) {
  CancellationPoll poll(cancel);
  if (auto ok = poll.check(); !ok) return std::unexpected(std::move(ok.error()));
  std::vector<GinKey> keys;
  if (value.is_null()) {
    if (auto ok = poll.check(); !ok) return std::unexpected(std::move(ok.error()));
    return keys;
  }
  auto tree = value_to_json(value, poll);
  if (!tree) return std::unexpected(std::move(tree.error()));
  // Class 0 selects the readable keys, any other number the path hashes.
  auto collected =
      op_class == 0 ? gin_ops_keys(*tree, keys, poll) : gin_path_keys(*tree, 0, keys, poll);
  if (!collected) return std::unexpected(std::move(collected.error()));
  // Sorting must come first, as unique removes only equal neighbours.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (auto ok = poll.check(); !ok) return std::unexpected(std::move(ok.error()));
  return keys;
}

}  // namespace keldorn::sql
