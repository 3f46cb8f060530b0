// Seeded rows for the index tests: random vectors with filter codes, and the body
// sections of a built index split apart so a test can change one and re-seal it.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "keldorn-crypto/blake3.h"
#include "keldorn-vector/ann_index.h"

namespace keldorn::vector::testing {

// Ids run from first_id to first_id + n - 1. For each row the generator yields the vector values
// first and then one code per cardinality; tests pin digests of bodies built from these rows, so
// changing the order or number of draws breaks them.
inline std::vector<AnnRow> random_rows(std::uint64_t n, std::uint16_t dim,
                                       std::vector<std::uint32_t> cardinalities, std::uint32_t seed,
                                       std::uint64_t first_id = 1) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<AnnRow> rows(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    rows[i].row_id = first_id + i;
    rows[i].vector.resize(dim);
    for (float& v : rows[i].vector) v = value(gen);
    // Codes fall in 0 to card - 1, so a cardinality of 1 gives all zeros and 0 is not allowed.
    for (std::uint32_t card : cardinalities) rows[i].attrs.push_back(gen() % card);
  }
  return rows;
}

// Lets a test build from rows and still keep them for a second build or for refilling vectors.
inline std::vector<AnnRow> copy_rows(const std::vector<AnnRow>& rows) {
  std::vector<AnnRow> out;
  for (const AnnRow& r : rows) out.push_back({r.vector, r.row_id, r.attrs});
  return out;
}

struct Section {
  std::uint8_t tag = 0;
  std::vector<std::uint8_t> payload;
};

// Each section is a tag byte, an 8-byte length, the payload and a 32-byte digest, so a 100-byte
// payload takes 141 bytes. The digest is dropped. The body must be well formed, since lengths are
// used as read.
inline std::vector<Section> split_sections(std::span<const std::uint8_t> body) {
  std::vector<Section> out;
  std::size_t at = 0;
  while (at < body.size()) {
    Section s;
    s.tag = body[at];
    std::uint64_t length = 0;
    std::memcpy(&length, body.data() + at + 1, 8);
    s.payload.assign(body.begin() + at + 9, body.begin() + at + 9 + length);
    out.push_back(std::move(s));
    at += 9 + length + 32;
  }
  return out;
}

// Lengths and digests are computed afresh, so a changed payload gets past the digest check and
// reaches the checks behind it.
inline std::vector<std::uint8_t> seal_sections(const std::vector<Section>& sections) {
  std::vector<std::uint8_t> body;
  for (const Section& s : sections) {
    body.push_back(s.tag);
    const std::uint64_t length = s.payload.size();
    const auto* l = reinterpret_cast<const std::uint8_t*>(&length);
    body.insert(body.end(), l, l + 8);
    body.insert(body.end(), s.payload.begin(), s.payload.end());
    const auto digest = crypto::blake3_hash(s.payload);
    body.insert(body.end(), digest.begin(), digest.end());
  }
  return body;
}

}  // namespace keldorn::vector::testing
