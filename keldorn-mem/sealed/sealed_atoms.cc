/*
 * Turns an atom's embedding, text and payload into one sealed blob under a key of its own, and
 * back. Sealing draws random atom keys, wraps them under the region's wrap key, lays the plaintext
 * out in the output buffer and encrypts it there. Opening runs the other way: unwrap the atom key,
 * derive its sub-keys, open the value, then parse and check the content. The batch functions give
 * one result per atom in input order, so one atom's failure leaves the others usable. The atom id
 * goes into both sealing and opening, so the same id must be given to both.
 */
#include "keldorn-mem/sealed/sealed_atoms.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>

#include "keldorn-base/bytes.h"
#include "keldorn-base/try.h"
#include "keldorn-base/utf8.h"
#include "keldorn-crypto/page_cipher.h"
#include "keldorn-crypto/random.h"
#include "keldorn-crypto/sealed_in_place.h"
#include "keldorn-crypto/secret_buffer.h"
#include "keldorn-crypto/secure_memory.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-mem/records/wipe.h"

namespace keldorn::mem {

namespace {

// Reads four bytes, lowest first: 2C 01 00 00 gives 44 + 256 = 300. The caller must have checked
// that at + 4 bytes are there.
std::uint32_t get_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{bytes[at + i]} << (8 * i);
  return v;
}

std::unexpected<MemoryError> truncated() {
  return std::unexpected(MemoryError::text("sealed atom blob is truncated"));
}

// A view of the same bytes, not a copy, so it lasts no longer than the buffer behind it.
std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Opening one atom takes some microseconds; below this many rows the pool costs more
// than it saves. Each task opens a run of this many.
constexpr std::size_t kParallelOpenMinimum = 64;
constexpr std::size_t kParallelOpenGrain = 32;

// Derives the atom key's sub-keys and opens the sealed value.
MemoryResult<crypto::SecretBuffer> open_unwrapped(crypto::SecretBuffer& atom_key,
                                                  std::uint64_t atom_id,
                                                  std::span<const std::uint8_t> sealed) {
  crypto::ContentKeys keys = crypto::derive_rck_keys(atom_key.span());
  // The atom key is not needed once its sub-keys exist, so it is cleared before the value is
  // opened and is gone on the failure path too.
  atom_key.clear();
  auto opened = crypto::open_sealed(keys, atom_id, sealed);
  if (!opened) return std::unexpected(MemoryError::database(std::move(opened.error())));
  return std::move(*opened);
}

// Unwraps the atom key, derives its sub-keys and opens the sealed value.
MemoryResult<crypto::SecretBuffer> open_blob(std::span<const std::uint8_t> atom_wrap_key,
                                             std::span<const std::uint8_t, 40> wrapped_key,
                                             std::uint64_t atom_id,
                                             std::span<const std::uint8_t> sealed) {
  auto atom_key = crypto::unwrap_content_key(atom_wrap_key, wrapped_key);
  if (!atom_key) return std::unexpected(MemoryError::database(std::move(atom_key.error())));
  return open_unwrapped(*atom_key, atom_id, sealed);
}

}  // namespace

namespace {

// The fixed 10 bytes are the 2-byte component count and two 4-byte lengths. Three components, the
// text "hello" and the payload "{}" take 10 + 12 + 5 + 2 = 29 bytes. This must agree with
// write_atom_blob, which writes without a bound of its own.
std::size_t atom_blob_size(std::span<const float> embedding, std::string_view text,
                           std::string_view payload) {
  return 10 + 4 * embedding.size() + text.size() + payload.size();
}

// Writes the blob into `out`, exactly atom_blob_size bytes.
void write_atom_blob(std::uint8_t* at, std::span<const float> embedding, std::string_view text,
                     std::string_view payload) {
  base::store_le(at, static_cast<std::uint16_t>(embedding.size()));
  at += 2;
  if constexpr (std::endian::native == std::endian::little) {
    // The components are little-endian already: one copy instead of one store each.
    if (!embedding.empty()) std::memcpy(at, embedding.data(), 4 * embedding.size());
    at += 4 * embedding.size();
  } else {
    // Each component's bits are stored lowest byte first, so the blob has the same bytes as one
    // written on a little-endian machine.
    for (float f : embedding) {
      base::store_le(at, std::bit_cast<std::uint32_t>(f));
      at += 4;
    }
  }
  // The text comes first, then the payload, each behind its length. An empty part still writes its
  // four length bytes, which the parser expects.
  for (std::string_view part : {text, payload}) {
    base::store_le(at, static_cast<std::uint32_t>(part.size()));
    at += 4;
    if (!part.empty()) std::memcpy(at, part.data(), part.size());
    at += part.size();
  }
}

}  // namespace

std::vector<std::uint8_t> encode_atom_blob(std::span<const float> embedding, std::string_view text,
                                           std::string_view payload) {
  // Sized once and written in place rather than appended a byte at a time: a batch
  // encodes a thousand blobs of hundreds of components each.
  std::vector<std::uint8_t> blob(atom_blob_size(embedding, text, payload));
  write_atom_blob(blob.data(), embedding, text, payload);
  return blob;
}

// Splits a blob without copying: the parts are views into it, so it must outlive them. For the
// 29-byte blob of three components, "hello" and "{}", the embedding is bytes 2 to 13, the text
// length is at 14, the text at 18, the payload length at 23 and the payload at 27, ending exactly
// at 29.
MemoryResult<AtomBlobParts> parse_sealed_atom_blob(std::span<const std::uint8_t> blob) {
  const std::uint64_t n = blob.size();
  if (n < 2) return truncated();
  AtomBlobParts parts;
  parts.dim = static_cast<std::uint16_t>(blob[0] | (blob[1] << 8));
  // The count is widened before it is multiplied; the largest, 65535 components, puts the text
  // length at byte 262142. Each length is checked against the blob before the bytes it covers are
  // read.
  std::uint64_t pos = 2 + 4 * std::uint64_t{parts.dim};
  if (n < pos + 4) return truncated();
  parts.embedding = blob.subspan(2, pos - 2);
  std::uint64_t text_len = get_u32(blob, pos);
  pos += 4;
  if (n < pos + text_len) return truncated();
  parts.text = blob.subspan(pos, text_len);
  pos += text_len;
  if (n < pos + 4) return truncated();
  std::uint64_t payload_len = get_u32(blob, pos);
  pos += 4;
  // Every length is at most 2^32, so no sum here can overflow 64 bits.
  if (pos + payload_len > n) return truncated();
  parts.payload = blob.subspan(pos, payload_len);
  // The parts must fill the blob exactly, so one extra byte after the payload is refused just as a
  // missing one is.
  if (pos + payload_len != n) {
    return std::unexpected(MemoryError::text("sealed atom blob has trailing bytes"));
  }
  return parts;
}

MemoryResult<crypto::Aes256KeyWrapper> atom_key_wrapper(
    std::span<const std::uint8_t> atom_wrap_key) {
  auto wrapper = crypto::Aes256KeyWrapper::create(atom_wrap_key);
  if (!wrapper) {
    return std::unexpected(MemoryError::database(StorageError::io(wrapper.error().message())));
  }
  return std::move(*wrapper);
}

// Sets up a wrapper for this single atom; a caller with several atoms can make one with
// atom_key_wrapper and pass it to the other overload.
MemoryResult<SealedAtom> seal_new_atom(std::span<const std::uint8_t> atom_wrap_key,
                                       std::uint64_t atom_id, std::span<const float> embedding,
                                       std::string_view text, std::string_view payload_json) {
  auto wrapper = atom_key_wrapper(atom_wrap_key);
  if (!wrapper) return std::unexpected(std::move(wrapper.error()));
  return seal_new_atom(*wrapper, atom_id, embedding, text, payload_json);
}

MemoryResult<SealedAtom> seal_new_atom(crypto::Aes256KeyWrapper& atom_wrap, std::uint64_t atom_id,
                                       std::span<const float> embedding, std::string_view text,
                                       std::string_view payload_json) {
  const AtomToSeal atom{atom_id, embedding, text, payload_json};
  // seal_new_atoms gives one result per atom even when it fails, so a run of one always has a
  // front.
  return std::move(seal_new_atoms(atom_wrap, std::span(&atom, 1)).front());
}

// Draws the keys of a whole run with one request to the random source and wraps them in one call.
// Key i lies at i * kKeySize and its wrapped form at i * kWrappedKeySize: three atoms take 96
// bytes of keys and 120 bytes of wrapped keys. Any failure fails the whole run.
MemoryResult<DrawnAtomKeys> draw_atom_keys(crypto::Aes256KeyWrapper& atom_wrap, std::size_t count) {
  DrawnAtomKeys drawn{crypto::SecretBuffer::zeros(crypto::kKeySize * count),
                      std::vector<std::uint8_t>(crypto::kWrappedKeySize * count)};
  // An empty run needs neither the random source nor the wrapper.
  if (count == 0) return drawn;
  if (auto r = crypto::random_bytes(drawn.keys.span()); !r) {
    return std::unexpected(
        MemoryError::text("atom key could not be drawn: " + r.error().message()));
  }
  if (auto r = atom_wrap.wrap_each(drawn.keys.span(), crypto::kKeySize, drawn.wrapped); !r) {
    return std::unexpected(MemoryError::database(StorageError::io(r.error().message())));
  }
  return drawn;
}

namespace {

MemoryError one_key_per_atom(std::string_view function) {
  return MemoryError::database(
      StorageError::internal(fmt::format("{} takes one 32-byte key per atom", function)));
}

// Writes the atom's blob into `sealed` (exactly sealed_atom_size bytes) and seals it
// where it lies under `atom_key`, through `cipher`, made on first use and re-keyed for
// every atom after. On failure the plaintext is wiped where it lies.
MemoryResult<void> seal_atom_into(std::optional<crypto::Aes256Ctr>& cipher, const AtomToSeal& atom,
                                  std::span<const std::uint8_t> atom_key,
                                  std::span<std::uint8_t> sealed) {
  // The plaintext is written straight to the place it has in the sealed value, so no separate
  // plaintext buffer is left to wipe.
  write_atom_blob(sealed.data() + crypto::kSealedTextOffset, atom.embedding, atom.text,
                  atom.payload_json);
  const crypto::ContentKeys keys = crypto::derive_rck_keys(atom_key);
  if (!cipher) {
    auto made = crypto::Aes256Ctr::create(keys.encryption_key.span());
    if (!made) {
      // The plaintext is already in the caller's buffer at this point, so it must be wiped before
      // the error goes out. The cipher stays empty, and the next atom of the run tries to make it
      // again.
      crypto::secure_wipe(sealed);
      return std::unexpected(MemoryError::database(StorageError::io(made.error().message())));
    }
    cipher.emplace(std::move(*made));
  }
  if (auto r = crypto::seal_in_place(*cipher, keys, atom.atom_id, sealed); !r) {
    return std::unexpected(MemoryError::database(std::move(r.error())));
  }
  return {};
}

}  // namespace

// The exact size seal_atom_into needs for this atom. Callers of seal_atoms_into size their buffer
// by the sum of these.
std::size_t sealed_atom_size(const AtomToSeal& atom) {
  return atom_blob_size(atom.embedding, atom.text, atom.payload_json) + kSealOverhead;
}

std::vector<MemoryResult<std::vector<std::uint8_t>>> seal_atoms_under(
    std::span<const AtomToSeal> atoms, std::span<const std::uint8_t> atom_keys) {
  std::vector<MemoryResult<std::vector<std::uint8_t>>> out;
  out.reserve(atoms.size());
  // A wrong key count cannot be pinned on one atom, so every atom gets the error and nothing is
  // sealed. Checking it first also keeps the subspans below within the keys.
  if (atom_keys.size() != crypto::kKeySize * atoms.size()) {
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      out.push_back(std::unexpected(one_key_per_atom("seal_atoms_under")));
    }
    return out;
  }
  // One cipher context for the run, re-keyed for each atom's key.
  std::optional<crypto::Aes256Ctr> cipher;
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    std::vector<std::uint8_t> sealed(sealed_atom_size(atoms[i]));
    auto r = seal_atom_into(cipher, atoms[i],
                            atom_keys.subspan(i * crypto::kKeySize, crypto::kKeySize), sealed);
    if (!r) {
      out.push_back(std::unexpected(std::move(r.error())));
      continue;
    }
    out.push_back(std::move(sealed));
  }
  return out;
}

// Seals the atoms back to back into one buffer of the caller. Atoms of sealed sizes 100 and 120
// need exactly 220 bytes and start at 0 and 100. A wrong key count or buffer size is found before
// anything is written, and each atom then gets a copy of the same error.
std::vector<MemoryResult<void>> seal_atoms_into(std::span<const AtomToSeal> atoms,
                                                std::span<const std::uint8_t> atom_keys,
                                                std::span<std::uint8_t> into) {
  std::vector<MemoryResult<void>> out;
  out.reserve(atoms.size());
  std::size_t needed = 0;
  for (const AtomToSeal& atom : atoms) needed += sealed_atom_size(atom);
  if (atom_keys.size() != crypto::kKeySize * atoms.size() || into.size() != needed) {
    const MemoryError error =
        atom_keys.size() != crypto::kKeySize * atoms.size()
            ? one_key_per_atom("seal_atoms_into")
            : MemoryError::database(StorageError::internal(
                  fmt::format("seal_atoms_into needs {} bytes for its atoms, was given {}", needed,
                              into.size())));
    for (std::size_t i = 0; i < atoms.size(); ++i) out.push_back(std::unexpected(error));
    return out;
  }
  std::optional<crypto::Aes256Ctr> cipher;
  std::size_t at = 0;
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    const std::size_t size = sealed_atom_size(atoms[i]);
    out.push_back(seal_atom_into(cipher, atoms[i],
                                 atom_keys.subspan(i * crypto::kKeySize, crypto::kKeySize),
                                 into.subspan(at, size)));
    // The offset moves on even when the atom failed, so the atoms after it still lie where the
    // caller's sum of sizes puts them.
    at += size;
  }
  return out;
}

// Draws fresh keys for the run, seals each atom under its own and pairs the result with the
// wrapped key, which is the form to be stored. The unwrapped keys stay in the secret buffer of
// this call and are not returned. If the draw fails, every atom gets that error.
std::vector<MemoryResult<SealedAtom>> seal_new_atoms(crypto::Aes256KeyWrapper& atom_wrap,
                                                     std::span<const AtomToSeal> atoms) {
  std::vector<MemoryResult<SealedAtom>> out;
  out.reserve(atoms.size());
  auto drawn = draw_atom_keys(atom_wrap, atoms.size());
  if (!drawn) {
    for (std::size_t i = 0; i < atoms.size(); ++i) out.push_back(std::unexpected(drawn.error()));
    return out;
  }
  auto sealed = seal_atoms_under(atoms, drawn->keys.span());
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    if (!sealed[i]) {
      out.push_back(std::unexpected(std::move(sealed[i].error())));
      continue;
    }
    SealedAtom made{std::move(*sealed[i]), {}};
    // The wrapped keys are in atom order: atom 2 takes bytes 80 to 119.
    std::copy_n(drawn->wrapped.begin() + static_cast<std::ptrdiff_t>(i * crypto::kWrappedKeySize),
                crypto::kWrappedKeySize, made.wrapped_key.begin());
    out.push_back(std::move(made));
  }
  return out;
}

namespace {

// The text and payload of an opened blob's parts, checked and parsed.
MemoryResult<OpenedAtom> opened_content(const AtomBlobParts& parts) {
  // The text is checked before it is copied, so this failure has no copy to wipe.
  if (!base::is_valid_utf8(parts.text)) {
    return std::unexpected(MemoryError::text("sealed text is not valid UTF-8"));
  }
  OpenedAtom opened;
  opened.text.assign(as_chars(parts.text));
  if (!base::is_valid_utf8(parts.payload)) {
    // The text has been copied by now, and a plain string does not wipe itself, so each failure
    // from here on wipes it first.
    wipe_string(opened.text);
    return std::unexpected(MemoryError::text("sealed payload is not valid UTF-8"));
  }
  std::string payload_text(as_chars(parts.payload));
  auto payload = read_engine_json(payload_text);
  // Wiped before the parse result is looked at, so the copy goes whether or not the payload was
  // valid JSON.
  wipe_string(payload_text);
  if (!payload) {
    wipe_string(opened.text);
    return std::unexpected(
        MemoryError::text(fmt::format("sealed payload is invalid JSON: {}", payload.error())));
  }
  opened.payload = std::move(*payload);
  return opened;
}

// The checked content of an opened blob; its embedding goes to `embedding` when one is
// given, once the content has passed.
MemoryResult<OpenedAtom> opened_blob(MemoryResult<crypto::SecretBuffer> blob,
                                     lorix_ann::VectorData* embedding) {
  if (!blob) return std::unexpected(std::move(blob.error()));
  // The parts point into the opened blob, which this function owns until it returns; the content
  // and the embedding are copied out before then.
  auto parts = parse_sealed_atom_blob(blob->span());
  if (!parts) return std::unexpected(std::move(parts.error()));
  auto content = opened_content(*parts);
  if (!content || embedding == nullptr) return content;
  // Reached after the content has passed, so a failed opening leaves the caller's embedding as it
  // was.
  embedding->resize(parts->dim);
  // An empty vector's data() may be null, which memcpy may not be given even for 0 bytes.
  if (!parts->embedding.empty()) {
    std::memcpy(embedding->data(), parts->embedding.data(), parts->embedding.size());
  }
  return content;
}

// The row of an opened blob: its embedding and checked content.
MemoryResult<OpenedAtomRow> opened_row(MemoryResult<crypto::SecretBuffer> blob) {
  OpenedAtomRow row;
  ASSIGN_OR_RETURN(row.content, opened_blob(std::move(blob), &row.embedding));
  return row;
}

}  // namespace

// Opens the text and payload alone: with no target given, the embedding is parsed past but not
// copied.
MemoryResult<OpenedAtom> open_sealed_atom(std::span<const std::uint8_t> atom_wrap_key,
                                          std::span<const std::uint8_t, 40> wrapped_key,
                                          std::uint64_t atom_id,
                                          std::span<const std::uint8_t> sealed) {
  return opened_blob(open_blob(atom_wrap_key, wrapped_key, atom_id, sealed), nullptr);
}

MemoryResult<OpenedAtomRow> open_sealed_atom_row(std::span<const std::uint8_t> atom_wrap_key,
                                                 std::span<const std::uint8_t, 40> wrapped_key,
                                                 std::uint64_t atom_id,
                                                 std::span<const std::uint8_t> sealed) {
  return opened_row(open_blob(atom_wrap_key, wrapped_key, atom_id, sealed));
}

// Opens a batch, on the thread pool when it is large enough. The results are sized up front and
// each task writes just the entries of its own range, so the tasks need no lock. A row's failure
// stays in its entry, and the call itself reports none.
std::vector<MemoryResult<OpenedAtomRow>> open_sealed_atom_rows(
    std::span<const std::uint8_t> atom_wrap_key, std::span<const SealedOpening> rows,
    CancelFlag flag) {
  std::vector<MemoryResult<OpenedAtomRow>> out(rows.size());
  auto open = [&](std::size_t begin, std::size_t end) {
    // Each run of rows makes its own unwrapper, so no unwrapper is shared between threads, and its
    // key setup is paid once per run instead of once per row.
    auto unwrapper = crypto::Aes256KeyUnwrapper::create(atom_wrap_key);
    for (std::size_t i = begin; i < end; ++i) {
      if (cancel_requested(flag)) {
        // The loop goes on instead of stopping, because an entry left untouched would still be a
        // default-made empty row that looks like a success.
        out[i] = std::unexpected(interrupted_error());
        continue;
      }
      if (!unwrapper) {
        out[i] =
            std::unexpected(MemoryError::database(StorageError::io(unwrapper.error().message())));
        continue;
      }
      const SealedOpening& row = rows[i];
      auto atom_key = unwrapper->unwrap({row.wrapped_key, crypto::kWrappedKeySize});
      if (!atom_key) {
        // A key that does not unwrap is told apart from a failure of the crypto library, which is
        // reported as an I/O error.
        out[i] = std::unexpected(MemoryError::database(
            atom_key.error().kind() == crypto::CryptoErrorKind::KeyUnwrapFailed
                ? StorageError::key_unwrap_failed()
                : StorageError::io(atom_key.error().message())));
        continue;
      }
      out[i] = opened_row(open_unwrapped(*atom_key, row.atom_id, row.sealed));
    }
  };
  // 63 rows are opened on the calling thread, 64 go to the pool. A range can be split while it is
  // longer than the grain, so 64 rows can become two runs of 32.
  if (rows.size() < kParallelOpenMinimum) {
    open(0, rows.size());
  } else {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, rows.size(), kParallelOpenGrain),
        [&](const tbb::blocked_range<std::size_t>& range) { open(range.begin(), range.end()); });
  }
  return out;
}

// Gives the embedding alone. The text and payload are authenticated with the rest of the value and
// their lengths are checked, but they are not tested for UTF-8 or JSON, so an atom that
// open_sealed_atom refuses for its content can still give its embedding here.
MemoryResult<std::vector<float>> open_sealed_embedding(
    std::span<const std::uint8_t> atom_wrap_key, std::span<const std::uint8_t, 40> wrapped_key,
    std::uint64_t atom_id, std::span<const std::uint8_t> sealed) {
  auto blob = open_blob(atom_wrap_key, wrapped_key, atom_id, sealed);
  if (!blob) return std::unexpected(std::move(blob.error()));
  auto parts = parse_sealed_atom_blob(blob->span());
  if (!parts) return std::unexpected(std::move(parts.error()));
  std::vector<float> embedding(parts->dim);
  if (!parts->embedding.empty()) {
    std::memcpy(embedding.data(), parts->embedding.data(), parts->embedding.size());
  }
  return embedding;
}

}  // namespace keldorn::mem
