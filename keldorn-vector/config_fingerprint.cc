/*
 * Turns a lorix configuration into a digest by writing the domain label and the fields into one
 * byte string and hashing it. The order and width of the writes shape the result, so moving,
 * widening or adding a field breaks the match with fingerprints already stored.
 */
#include "keldorn-vector/config_fingerprint.h"

#include <string_view>

#include "keldorn-crypto/blake3.h"
#include "keldorn-vector/byte_writer.h"

namespace keldorn::vector {

namespace {

// Hashed as plain bytes, without a length prefix; changing it orphans every segment.
constexpr std::string_view kDomainLabel = "keldorn.ann.segconfig.v1";
static_assert(kDomainLabel.size() == 24);

}  // namespace

std::vector<std::uint8_t> fingerprint_preimage(const lorix_ann::LorixConfig& c) {
  std::vector<std::uint8_t> out;
  // 24 label bytes, 88 for eleven 64-bit fields, 24 for six floats and 1 for the metric make 137,
  // so the list is filled without growing.
  out.reserve(kFingerprintPreimageSize);
  ByteWriter w(out);
  w.put_bytes({reinterpret_cast<const std::uint8_t*>(kDomainLabel.data()), kDomainLabel.size()});
  w.put<std::uint64_t>(c.m_local);
  w.put<std::uint64_t>(c.m_greedy);
  w.put<std::uint64_t>(c.m_random);
  w.put<std::uint64_t>(c.covering_strength);
  w.put<float>(c.alpha);
  w.put<float>(c.vamana_alpha);
  w.put<std::uint64_t>(c.beam_width);
  w.put<std::uint64_t>(c.cross_cell_exact_ranking_limit);
  w.put<std::uint8_t>(static_cast<std::uint8_t>(c.metric));
  w.put<float>(c.sigma_high);
  w.put<float>(c.sigma_low);
  w.put<float>(c.beta);
  w.put<float>(c.epsilon);
  w.put<std::uint64_t>(c.binary_rerank_factor);
  w.put<std::uint64_t>(c.exact_scan_threshold);
  w.put<std::uint64_t>(c.multi_cell_scan_limit);
  w.put<std::uint64_t>(c.graph_expansion);
  w.put<std::uint64_t>(c.seed);
  return out;
}

Fingerprint config_fingerprint(const lorix_ann::LorixConfig& config) {
  return crypto::blake3_hash(fingerprint_preimage(config));
}

}  // namespace keldorn::vector
