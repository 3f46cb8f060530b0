// Sealed atoms of encrypted regions. An atom's embedding, text and payload text are
// packed into one AtomBlob (little-endian: u16 dim, dim f32, u32 text length, text,
// u32 payload length, payload) and sealed under a random key of its own, bound to the
// atom id; the key is kept only wrapped under the region's atom-wrap key. Opening
// unwraps, authenticates, then decodes strictly; every plaintext buffer and key is
// wiped before it is freed, on success and on failure. Pure functions; no lock.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-crypto/key_hierarchy.h"
#include "keldorn-crypto/key_wrap.h"
#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/sealed/seal_overhead.h"
#include "keldorn-sql/json/json_tree.h"
#include "lorix-ann/wiped_buffer.h"

namespace keldorn::mem {

std::vector<std::uint8_t> encode_atom_blob(std::span<const float> embedding, std::string_view text,
                                           std::string_view payload);

// Views into an opened blob.
struct AtomBlobParts {
  std::uint16_t dim = 0;
  std::span<const std::uint8_t> embedding;
  std::span<const std::uint8_t> text;
  std::span<const std::uint8_t> payload;
};
MemoryResult<AtomBlobParts> parse_sealed_atom_blob(std::span<const std::uint8_t> blob);

struct SealedAtom {
  std::vector<std::uint8_t> sealed;
  crypto::WrappedKey wrapped_key{};
};
// A fresh atom key, the blob sealed under it bound to `atom_id`, the key wrapped.
MemoryResult<SealedAtom> seal_new_atom(std::span<const std::uint8_t> atom_wrap_key,
                                       std::uint64_t atom_id, std::span<const float> embedding,
                                       std::string_view text, std::string_view payload_json);
// The same with the atom wrap key set up once for a run of atoms.
MemoryResult<SealedAtom> seal_new_atom(crypto::Aes256KeyWrapper& atom_wrap, std::uint64_t atom_id,
                                       std::span<const float> embedding, std::string_view text,
                                       std::string_view payload_json);
// One atom of a run to seal; the views are borrowed for the call.
struct AtomToSeal {
  std::uint64_t atom_id = 0;
  std::span<const float> embedding;
  std::string_view text;
  std::string_view payload_json;
};
// Every atom of the run sealed as seal_new_atom seals it, result i for atom i: each
// under a fresh key of its own, the run's keys drawn from the random source in one
// read and wrapped together. Each blob is written straight into its sealed value and
// encrypted where it lies, so no plaintext copy is left to wipe.
std::vector<MemoryResult<SealedAtom>> seal_new_atoms(crypto::Aes256KeyWrapper& atom_wrap,
                                                     std::span<const AtomToSeal> atoms);
// The two halves of seal_new_atoms. A batch draws and wraps all its keys first, so its
// key slots can be written while the blobs are sealed: `keys` holds `count` fresh keys
// of 32 bytes end to end, drawn in one read, and `wrapped` their wrapped forms, 40 bytes
// each in the same order.
struct DrawnAtomKeys {
  crypto::SecretBuffer keys;
  std::vector<std::uint8_t> wrapped;
};
MemoryResult<DrawnAtomKeys> draw_atom_keys(crypto::Aes256KeyWrapper& atom_wrap, std::size_t count);
// Each atom's sealed value under its key, the keys 32 bytes each end to end in atom
// order; result i for atom i. Any thread may seal a run of its own.
std::vector<MemoryResult<std::vector<std::uint8_t>>> seal_atoms_under(
    std::span<const AtomToSeal> atoms, std::span<const std::uint8_t> atom_keys);
// The bytes of the atom's sealed value.
std::size_t sealed_atom_size(const AtomToSeal& atom);
// Each atom sealed as seal_atoms_under seals it, but into `into`, which holds exactly
// the atoms' sealed values end to end in atom order (sealed_atom_size bytes each): a
// run then takes one block from the allocator, not one an atom, which matters where
// every thread of the process shares one heap. Result i for atom i; a failed atom's
// bytes are wiped, the others are sealed all the same.
std::vector<MemoryResult<void>> seal_atoms_into(std::span<const AtomToSeal> atoms,
                                                std::span<const std::uint8_t> atom_keys,
                                                std::span<std::uint8_t> into);
// The atom wrap key set up for seal_new_atom.
MemoryResult<crypto::Aes256KeyWrapper> atom_key_wrapper(
    std::span<const std::uint8_t> atom_wrap_key);

struct OpenedAtom {
  std::string text;
  sql::JsonTree payload;
};
MemoryResult<OpenedAtom> open_sealed_atom(std::span<const std::uint8_t> atom_wrap_key,
                                          std::span<const std::uint8_t, 40> wrapped_key,
                                          std::uint64_t atom_id,
                                          std::span<const std::uint8_t> sealed);
// The opened content with the embedding, from one opening of the seal.
struct OpenedAtomRow {
  lorix_ann::VectorData embedding;
  OpenedAtom content;
};
MemoryResult<OpenedAtomRow> open_sealed_atom_row(std::span<const std::uint8_t> atom_wrap_key,
                                                 std::span<const std::uint8_t, 40> wrapped_key,
                                                 std::uint64_t atom_id,
                                                 std::span<const std::uint8_t> sealed);
// One sealed row of a scan to open; the bytes are borrowed from the scan's result.
struct SealedOpening {
  const std::uint8_t* wrapped_key = nullptr;  // 40 bytes
  std::uint64_t atom_id = 0;
  std::span<const std::uint8_t> sealed;
};
// Every row opened as open_sealed_atom_row opens it, the result of row i at i. Long runs
// are opened on the shared thread pool, each task with one unwrap context for all its
// keys; a row met after the flag is set is left as Interrupted.
std::vector<MemoryResult<OpenedAtomRow>> open_sealed_atom_rows(
    std::span<const std::uint8_t> atom_wrap_key, std::span<const SealedOpening> rows,
    CancelFlag flag);
MemoryResult<std::vector<float>> open_sealed_embedding(
    std::span<const std::uint8_t> atom_wrap_key, std::span<const std::uint8_t, 40> wrapped_key,
    std::uint64_t atom_id, std::span<const std::uint8_t> sealed);

}  // namespace keldorn::mem
