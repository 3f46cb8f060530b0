/*
 * Turns a rotation record into bytes and back, using one little-endian layout: a fixed part, the
 * generation list, then an HMAC tag over everything before it. write_rotation_record checks the
 * size, encodes, and puts the bytes in place through a temporary file; read_rotation_record
 * accepts only a file that fits the layout exactly. Both sides use literal offsets, so a change to
 * the layout has to be made in the encoder and the reader together.
 */
#include "keldorn/audit_rotation_record.h"

#include <algorithm>
#include <cstring>

#include "keldorn-crypto/secure_memory.h"
#include "keldorn/audit_format.h"
#include "platform/file.h"
#include "platform/filesystem.h"

namespace keldorn {

namespace {

// 8 bytes of magic, 4 of version, 8 of rotation id, 8 of time, 4 of retention and 4 of generation
// count make 36.
constexpr std::size_t kFixedSize = 36;
constexpr std::size_t kRotationTagSize = 32;
// The magic is covered by the tag, so a prepared record renamed to "committed" is refused. Only
// the 8 characters are stored, not the terminating null.
constexpr char kPreparedMagic[] = "KLDROT01";
constexpr char kCommittedMagic[] = "KLDROTC1";

const char* magic_of(RotationRecordKind kind) {
  return kind == RotationRecordKind::Prepared ? kPreparedMagic : kCommittedMagic;
}

StorageError invalid(std::string_view what) {
  return audit_error(fmt::format("audit rotation record {}", what));
}

}  // namespace

std::string rotation_record_path(const std::string& work_dir, RotationRecordKind kind) {
  return work_dir + (kind == RotationRecordKind::Prepared ? "/prepared" : "/committed");
}

std::string rotation_record_temp_path(const std::string& work_dir, RotationRecordKind kind) {
  return rotation_record_path(work_dir, kind) + ".tmp";
}

std::vector<std::uint8_t> encode_rotation_record(const RotationRecord& record,
                                                 RotationRecordKind kind,
                                                 const crypto::HmacSha256& keyed) {
  std::size_t n = record.generations.size();
  // Three generations give 36 + 12 + 32 = 80 bytes.
  std::vector<std::uint8_t> out(kFixedSize + 4 * n + kRotationTagSize);
  std::memcpy(out.data(), magic_of(kind), 8);
  put_u32_le(out.data() + 8, 1);
  put_u64_le(out.data() + 12, record.rotation_id);
  put_u64_le(out.data() + 20, record.time);
  put_u32_le(out.data() + 28, record.retention);
  put_u32_le(out.data() + 32, static_cast<std::uint32_t>(n));
  for (std::size_t i = 0; i < n; ++i)
    put_u32_le(out.data() + kFixedSize + 4 * i, record.generations[i]);
  // Hashing changes the state, so it runs on a copy and the caller's keyed object stays ready for
  // the next record.
  crypto::HmacSha256 mac = keyed;
  mac.update(std::span(out).first(kFixedSize + 4 * n));
  auto tag = mac.finalize();
  std::copy(tag.begin(), tag.end(), out.end() - kRotationTagSize);
  return out;
}

StorageResult<void> write_rotation_record(const std::string& work_dir, RotationRecordKind kind,
                                          const RotationRecord& record,
                                          const crypto::HmacSha256& keyed,
                                          const AuditFaultHook& hook) {
  // The count field has 32 bits, and the cast in encode_rotation_record would silently cut a
  // longer list.
  if (record.generations.size() > 0xFFFFFFFFull) {
    return std::unexpected(audit_error("audit rotation generation list is too large"));
  }
  // The reader applies the same limit, so a record that passes here is not refused later for its
  // size.
  if (kFixedSize + kRotationTagSize + 4 * std::uint64_t{record.generations.size()} >
      kRotationRecordMaxSize) {
    return std::unexpected(audit_error("audit rotation record is too large"));
  }
  auto bytes = encode_rotation_record(record, kind, keyed);
  std::string temp = rotation_record_temp_path(work_dir, kind);
  auto file = platform::File::open(temp, platform::OpenOptions::create_exclusive());
  if (!file) return std::unexpected(audit_error(file.error()));
  if (auto r = platform::sync_directory(work_dir); !r)
    return std::unexpected(audit_error(r.error()));
  if (auto r = audit_fault_point(hook, kind == RotationRecordKind::Prepared
                                           ? "rotation-prepared-temp-created"
                                           : "rotation-committed-temp-created");
      !r) {
    return r;
  }
  if (auto r = file->write_all_at(0, bytes); !r) return std::unexpected(audit_error(r.error()));
  // The contents are flushed before the rename, so the final name does not come to stand for a
  // half-written record after a crash.
  if (auto r = file->sync_data(); !r) return std::unexpected(audit_error(r.error()));
  if (auto r = file->close(); !r) return std::unexpected(audit_error(r.error()));
  if (auto r = platform::rename_durable(temp, rotation_record_path(work_dir, kind)); !r) {
    return std::unexpected(audit_error(r.error()));
  }
  return {};
}

StorageResult<std::optional<RotationRecord>> read_rotation_record(const std::string& work_dir,
                                                                  RotationRecordKind kind,
                                                                  const crypto::HmacSha256& keyed) {
  std::string path = rotation_record_path(work_dir, kind);
  auto file = platform::File::open(path, platform::OpenOptions::read_only());
  if (!file) {
    // Absence is a normal answer: which of the two records exists tells recovery how far the
    // rotation got.
    if (file.error().kind() == platform::OsErrorKind::NotFound) return std::nullopt;
    return std::unexpected(audit_error(file.error()));
  }
  auto size = file->length();
  if (!size) return std::unexpected(audit_error(size.error()));
  // Checked before the buffer is allocated, so a damaged file cannot demand an arbitrary amount of
  // memory.
  if (*size > kRotationRecordMaxSize)
    return std::unexpected(invalid("is not a bounded regular file"));
  // One byte more than the size, to notice a file that grows while it is read.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*size) + 1);
  auto n = file->read_at(0, bytes);
  if (!n) return std::unexpected(audit_error(n.error()));
  if (*n > *size) return std::unexpected(invalid("is not a bounded regular file"));
  bytes.resize(*n);

  // From here on the 36 fixed bytes and the 32 tag bytes are known to exist, which the reads below
  // rely on.
  if (bytes.size() < kFixedSize + kRotationTagSize) return std::unexpected(invalid("is truncated"));
  if (std::memcmp(bytes.data(), magic_of(kind), 8) != 0) {
    return std::unexpected(invalid("has invalid magic"));
  }
  if (get_u32_le(bytes.data() + 8) != 1) return std::unexpected(invalid("has unknown version"));
  // Held in 64 bits so that 4 * count cannot wrap: a count of 0x40000000 would come out as 0 in 32
  // bits. The equality check then ties the count to the real file size, which also bounds the
  // resize further down.
  std::uint64_t count = get_u32_le(bytes.data() + 32);
  if (bytes.size() != kFixedSize + kRotationTagSize + 4 * count) {
    return std::unexpected(invalid("has inconsistent generation count"));
  }
  crypto::HmacSha256 mac = keyed;
  mac.update(std::span(bytes).first(bytes.size() - kRotationTagSize));
  auto tag = mac.finalize();
  // The comparison takes the same time wherever the first difference lies. The record's fields are
  // filled in only after it succeeds.
  if (!crypto::constant_time_equal(tag, std::span(bytes).last(kRotationTagSize))) {
    return std::unexpected(invalid("authentication failed"));
  }
  RotationRecord record;
  record.rotation_id = get_u64_le(bytes.data() + 12);
  record.time = get_u64_le(bytes.data() + 20);
  record.retention = get_u32_le(bytes.data() + 28);
  // With retention 0 no generation would satisfy g < retention, so even the log just rotated out
  // would be dropped.
  if (record.retention == 0) return std::unexpected(invalid("has zero retention"));
  record.generations.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    record.generations[i] = get_u32_le(bytes.data() + kFixedSize + 4 * i);
    // Each number must equal its index: 0, 1, 2 passes, while 0, 2 fails at index 1. Recovery can
    // therefore rely on an ascending list without gaps or duplicates.
    if (record.generations[i] != i)
      return std::unexpected(invalid("has an invalid generation list"));
  }
  // A rotation starts from a live log, so generation 0 at least has to be listed.
  if (record.generations.empty()) return std::unexpected(invalid("has an invalid generation list"));
  return record;
}

}  // namespace keldorn
