/*
 * Turns a SegmentHeader into one flat record and back, and derives the table name, record keys and
 * body chunks stored beside it. The encoder appends the fields in a fixed order and closes with a
 * digest of them. The parser checks that digest first, then walks the same order through a
 * HeaderCursor, so a field added or moved on one side must change on the other too. Counts and
 * lengths are compared with the bytes left before memory is reserved for them, and the first
 * failed check ends the parse with its reason.
 */
#include "keldorn-vector/segment_container.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <set>
#include <stdexcept>

#include "keldorn-crypto/blake3.h"
#include "keldorn-vector/byte_writer.h"

namespace keldorn::vector {

namespace {

constexpr std::array<std::uint8_t, 7> kMagic = {'A', 'N', 'N', 'S', 'E', 'G', 0};

using Refusal = std::unexpected<std::string>;

// Reads forward through a borrowed span, which must outlive the cursor. A failed read leaves both
// the position and the output untouched.
class HeaderCursor {
 public:
  explicit HeaderCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t remaining() const { return bytes_.size() - pos_; }

  template <typename T>
  bool read(T& out) {
    if (remaining() < sizeof(T)) return false;
    std::memcpy(&out, bytes_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return true;
  }

  bool read_bytes(std::size_t count, std::vector<std::uint8_t>& out) {
    // Comparing with the remainder, not pos_ + count, cannot overflow on a huge count, and it
    // comes before the allocation in assign.
    if (remaining() < count) return false;
    out.assign(bytes_.begin() + pos_, bytes_.begin() + pos_ + count);
    pos_ += count;
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Turns a failed reservation into false, so the parser can answer with a refusal where an
// exception would otherwise escape.
template <typename V>
bool try_reserve(V& v, std::size_t count) {
  try {
    v.reserve(count);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

}  // namespace

std::string segment_table_name(std::string_view table) {
  return std::string(kSegmentTablePrefix) + std::string(table);
}

std::array<std::uint8_t, 4> segment_key(std::uint32_t index) {
  // The high byte goes first so that bytewise key order equals numeric order: 258 becomes {0, 0,
  // 1, 2} and sorts after 1.
  return {static_cast<std::uint8_t>(index >> 24), static_cast<std::uint8_t>(index >> 16),
          static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
}

std::vector<std::uint8_t> encode_segment_header(const SegmentHeader& h) {
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  w.put_bytes(kMagic);
  w.put<std::uint16_t>(h.format_version);
  w.put_bytes(h.config_digest);
  w.put<std::uint16_t>(h.dim);
  w.put<std::uint8_t>(h.metric);
  w.put<std::uint64_t>(h.point_count);
  w.put<std::uint64_t>(h.max_row_id);
  w.put<std::uint64_t>(h.root_page);
  w.put<std::uint64_t>(h.root_txn_id);
  w.put<std::uint32_t>(h.vector_column);
  w.put<std::uint32_t>(static_cast<std::uint32_t>(h.filter_columns.size()));
  for (std::uint32_t c : h.filter_columns) w.put<std::uint32_t>(c);
  w.put<std::uint32_t>(static_cast<std::uint32_t>(h.dictionaries.size()));
  for (const auto& dictionary : h.dictionaries) {
    w.put<std::uint64_t>(dictionary.size());
    for (std::size_t j = 0; j < dictionary.size(); ++j) {
      w.put<std::uint64_t>(dictionary[j].size());
      w.put_bytes(dictionary[j]);
      // The code is the entry's position, which is the only numbering the parser accepts.
      w.put<std::uint32_t>(static_cast<std::uint32_t>(j));
    }
  }
  w.put_bytes(h.reserved_digest);
  w.put_bytes(h.body_digest);
  w.put<std::uint32_t>(h.chunk_count);
  w.put<std::uint32_t>(static_cast<std::uint32_t>(h.note.size()));
  w.put_bytes({reinterpret_cast<const std::uint8_t*>(h.note.data()), h.note.size()});
  // The hash is computed before its bytes are appended, so it covers everything written so far;
  // any new field must go above this line.
  w.put_bytes(crypto::blake3_hash(out));
  return out;
}

std::expected<SegmentHeader, std::string> parse_segment_header(
    std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderDigestBytes) return Refusal("truncated");
  // The last 32 bytes are the digest; the fields are later read from this prefix alone, so no
  // field can run into it.
  const auto hashed = bytes.first(bytes.size() - kHeaderDigestBytes);
  const auto digest = crypto::blake3_hash(hashed);
  if (std::memcmp(digest.data(), bytes.data() + hashed.size(), kHeaderDigestBytes) != 0) {
    return Refusal("self-hash mismatch (corrupt)");
  }
  if (bytes.size() < kMagic.size() + kHeaderDigestBytes) return Refusal("truncated");
  if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) return Refusal("bad magic");

  HeaderCursor c(hashed.subspan(kMagic.size()));
  SegmentHeader h;
  const auto truncated = Refusal("truncated");
  if (!c.read(h.format_version)) return truncated;
  if (!c.read(h.config_digest)) return truncated;
  if (!c.read(h.dim) || !c.read(h.metric) || !c.read(h.point_count) || !c.read(h.max_row_id) ||
      !c.read(h.root_page) || !c.read(h.root_txn_id) || !c.read(h.vector_column)) {
    return truncated;
  }
  std::uint32_t filter_count = 0;
  if (!c.read(filter_count)) return truncated;
  // Each column takes 4 bytes, so 10 remaining bytes allow a count of at most 2.
  if (filter_count > c.remaining() / 4) return Refusal("filter column count exceeds the header");
  if (!try_reserve(h.filter_columns, filter_count)) {
    return Refusal("filter column count is too large");
  }
  for (std::uint32_t i = 0; i < filter_count; ++i) {
    std::uint32_t column = 0;
    if (!c.read(column)) return truncated;
    h.filter_columns.push_back(column);
  }
  std::uint32_t dictionary_count = 0;
  if (!c.read(dictionary_count)) return truncated;
  // Dictionaries pair with filter columns by position, so the two counts must agree.
  if (dictionary_count != filter_count) {
    return Refusal("dictionary count does not match filter columns");
  }
  // Even an empty dictionary takes 8 bytes, its entry count.
  if (dictionary_count > c.remaining() / 8) return Refusal("dictionary count exceeds the header");
  if (!try_reserve(h.dictionaries, dictionary_count)) {
    return Refusal("dictionary count is too large");
  }
  for (std::uint32_t d = 0; d < dictionary_count; ++d) {
    std::uint64_t entry_count = 0;
    if (!c.read(entry_count)) return truncated;
    // The smallest entry is 12 bytes: an 8-byte key length, an empty key and a 4-byte code. With
    // 100 bytes left, a count of 9 is refused.
    if (entry_count > c.remaining() / 12) {
      return Refusal("dictionary entry count exceeds the header");
    }
    std::vector<std::vector<std::uint8_t>> entries;
    if (!try_reserve(entries, entry_count)) return Refusal("dictionary entry count is too large");
    for (std::uint64_t j = 0; j < entry_count; ++j) {
      std::uint64_t key_length = 0;
      if (!c.read(key_length)) return truncated;
      // Holds back 4 bytes for the code after the key, so 10 remaining bytes allow a key of up to
      // 6. The test for fewer than 4 keeps the unsigned subtraction from wrapping.
      const std::size_t room = c.remaining() < 4 ? 0 : c.remaining() - 4;
      if (key_length > room) return truncated;
      std::vector<std::uint8_t> key;
      if (!c.read_bytes(key_length, key)) return truncated;
      std::uint32_t code = 0;
      if (!c.read(code)) return truncated;
      if (j > std::numeric_limits<std::uint32_t>::max()) {
        return Refusal("dictionary has too many codes");
      }
      // Codes must run 0, 1, 2 and so on; the position then stands for the code, which is not
      // kept.
      if (code != j) return Refusal("dictionary codes are not canonical");
      entries.push_back(std::move(key));
    }
    // A repeated key would give one filter value two codes. The set holds copies, leaving the
    // entries in code order.
    std::set<std::vector<std::uint8_t>> keys;
    for (const auto& key : entries) {
      bool inserted = false;
      try {
        inserted = keys.insert(key).second;
      } catch (const std::bad_alloc&) {
        return Refusal("dictionary key set is too large");
      }
      if (!inserted) return Refusal("dictionary contains duplicate keys");
    }
    h.dictionaries.push_back(std::move(entries));
  }
  if (!c.read(h.reserved_digest) || !c.read(h.body_digest) || !c.read(h.chunk_count)) {
    return truncated;
  }
  std::uint32_t note_length = 0;
  if (!c.read(note_length)) return truncated;
  std::vector<std::uint8_t> note;
  if (!c.read_bytes(note_length, note)) return truncated;
  h.note.assign(note.begin(), note.end());
  // The fields must use up the hashed bytes exactly; leftovers are refused even when the digest
  // matches.
  if (c.remaining() != 0) return Refusal("trailing bytes");
  return h;
}

std::vector<std::vector<std::uint8_t>> chunk_segment_body(std::span<const std::uint8_t> body) {
  std::vector<std::vector<std::uint8_t>> chunks;
  for (std::size_t at = 0; at < body.size(); at += kSegmentChunkBytes) {
    // The last chunk takes what is left: 2,500,000 bytes give two full chunks and one of 402,848.
    // An empty body gives no chunks.
    const std::size_t size = std::min(kSegmentChunkBytes, body.size() - at);
    chunks.emplace_back(body.begin() + at, body.begin() + at + size);
  }
  return chunks;
}

}  // namespace keldorn::vector
