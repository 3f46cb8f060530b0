/*
 * Recomputes the tag chain of audit files and joins the per-file results into one verdict. A
 * damaged chain comes back as a successful result whose clean flag is false; the error return is
 * kept for files that cannot be read or decoded. The whole-log check walks every generation with
 * one keyed HMAC before it compares neighbours, so an unreadable newer file gives an error even if
 * an older one is already broken. Each file's final chain value is what the next file's seed is
 * held against.
 */
#include "keldorn/audit_verify.h"

#include <array>
#include <limits>

#include "keldorn/audit_entry.h"
#include "keldorn/audit_error.h"
#include "keldorn/audit_files.h"
#include "keldorn/audit_generations.h"
#include "keldorn/audit_paths.h"
#include "platform/file.h"

namespace keldorn {

namespace {

void broken(AuditVerification& report, std::uint64_t sequence) {
  report.clean = false;
  report.broken_at = sequence;
}

// After entries 1 to 7 this gives 8. With none verified it gives 1 even for a file that starts at
// a higher number, so verify_audit_log works out the due number itself.
std::uint64_t expected_next(const AuditVerification& report) {
  return report.has_entries ? report.last_sequence + 1 : 1;
}

}  // namespace

StorageResult<AuditVerification> verify_audit_file(const std::string& path,
                                                   std::span<const std::uint8_t, 32> audit_key) {
  return verify_audit_file(path, crypto::HmacSha256(audit_key));
}

StorageResult<AuditVerification> verify_audit_file(const std::string& path,
                                                   const crypto::HmacSha256& keyed) {
  auto file = platform::File::open(path, platform::OpenOptions::read_only());
  if (!file) return std::unexpected(audit_error(file.error()));
  auto length = file->length();
  if (!length) return std::unexpected(audit_error(length.error()));
  std::array<std::uint8_t, kAuditHeaderSize> bytes{};
  if (auto r = file->read_exact_at(0, bytes); !r) return std::unexpected(audit_error(r.error()));
  auto header = decode_audit_header(bytes);
  if (!header) return std::unexpected(header.error());

  AuditVerification report;
  report.header = *header;
  // A file without entries keeps this value as its final chain, so the next file's seed still has
  // something to match.
  report.final_chain = header->start_chain();
  std::uint64_t offset = kAuditHeaderSize;
  while (offset < *length) {
    auto entry = read_audit_entry(*file, offset, *length);
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) {
      // Damage: clean only if no complete entry lies behind it.
      std::uint64_t from = offset + 1;
      // Marker bytes can occur by chance in a torn tail, so a hit counts only if a complete entry
      // can be read there. Otherwise the search resumes one byte further, which guarantees
      // progress: damage at 500 starts the scan at 501, and a false hit at 520 moves it to 521.
      for (;;) {
        auto marker = scan_for_entry_marker(*file, from, *length);
        if (!marker) return std::unexpected(marker.error());
        // Nothing complete follows, so the tail is merely torn and the report still covers the
        // entries before it.
        if (!*marker) return report;
        auto behind = read_audit_entry(*file, **marker, *length);
        if (!behind) return std::unexpected(behind.error());
        // This entry's tag cannot be checked, because the preceding tag it chains from is lost in
        // the damage.
        if (*behind) {
          broken(report, expected_next(report));
          return report;
        }
        from = **marker + 1;
      }
    }
    const AuditEntry& e = **entry;
    // The tag is checked before the sequence, so the number reported here is unproven and may
    // itself be the altered field.
    if (!verify_audit_entry_mac(keyed, report.final_chain, e.mac_input, e.tag)) {
      broken(report, e.sequence);
      return report;
    }
    // Without the maximum test, last_sequence + 1 would wrap to 0 and accept an entry numbered 0.
    // The first entry may carry any number; verify_audit_log checks how it joins the older file.
    if (report.has_entries && (report.last_sequence == std::numeric_limits<std::uint64_t>::max() ||
                               e.sequence != report.last_sequence + 1)) {
      broken(report, e.sequence);
      return report;
    }
    if (!report.has_entries) report.first_sequence = e.sequence;
    report.has_entries = true;
    report.last_sequence = e.sequence;
    ++report.entry_count;
    report.final_chain = e.tag;
    offset = e.next_offset;
  }
  return report;
}

StorageResult<AuditLogVerification> verify_audit_log(
    const std::string& live_path, std::span<const std::uint8_t, 32> audit_key,
    std::optional<std::uint64_t> expected_database_file_id) {
  auto work = audit_path_exists(audit_rotation_work_path(live_path));
  if (!work) return std::unexpected(work.error());
  if (*work) {
    return std::unexpected(
        audit_error("audit rotation recovery is pending; reopen the database before verification"));
  }
  auto image = audit_path_exists(audit_upgrade_image_path(live_path));
  if (!image) return std::unexpected(image.error());
  if (*image) {
    return std::unexpected(
        audit_error("audit upgrade recovery is pending; reopen the database before verification"));
  }
  auto list = list_audit_generations(live_path);
  if (!list) return std::unexpected(list.error());
  if (!list->usable()) return std::unexpected(audit_generations_unusable());

  crypto::HmacSha256 keyed(audit_key);
  AuditLogVerification result;
  auto fail = [&](AuditChainProblem problem, std::uint32_t generation, std::uint64_t sequence) {
    result.clean = false;
    result.problem = problem;
    result.broken_generation = generation;
    result.broken_at = sequence;
    return result;
  };

  // Oldest first; the live file is checked first so its database id is the reference.
  result.files.resize(list->generations.size());
  for (std::size_t i = 0; i < list->generations.size(); ++i) {
    const AuditGeneration& gen = list->generations[i];
    auto report = verify_audit_file(gen.path, keyed);
    if (!report) return std::unexpected(report.error());
    // The list runs newest first and the result oldest first: of three generations, index 0 goes
    // to slot 2.
    result.files[list->generations.size() - 1 - i] = {gen.number, gen.path, std::move(*report)};
  }
  std::uint64_t database_id =
      expected_database_file_id.value_or(result.files.back().verification.header.database_file_id);

  const AuditVerification* older = nullptr;
  for (std::size_t i = 0; i < result.files.size(); ++i) {
    const AuditVerification& v = result.files[i].verification;
    std::uint32_t g = result.files[i].generation;
    // The oldest kept file need not begin at 1, so without earlier entries its own first number is
    // taken as due.
    std::uint64_t next_expected =
        result.has_entries ? result.last_sequence + 1 : (v.has_entries ? v.first_sequence : 1);
    // Shrinking to i + 1 keeps the offending file, and the totals still cover only the files
    // before it.
    auto stop = [&](AuditChainProblem problem, std::uint64_t sequence) {
      result.files.resize(i + 1);
      return fail(problem, g, sequence);
    };
    if (v.header.database_file_id != database_id) {
      return stop(AuditChainProblem::ForeignDatabase, next_expected);
    }
    // With a version-1 file on either side, only the sequence numbers link the two.
    if (older && older->header.version == 2 && v.header.version == 2 &&
        v.header.seed != older->final_chain) {
      return stop(AuditChainProblem::SeedMismatch, next_expected);
    }
    if (!v.clean) {
      // Across files the chain knows which sequence was due at the break, even when the
      // damaged entry's own sequence field is what was changed.
      std::uint64_t due = v.has_entries
                              ? v.last_sequence + 1
                              : (result.has_entries ? result.last_sequence + 1 : v.broken_at);
      return stop(AuditChainProblem::BrokenEntry, due);
    }
    // Empty files pass, and the running last sequence carries over them: 40, an empty file, then
    // 41 is no gap.
    if (v.has_entries && result.has_entries && v.first_sequence != result.last_sequence + 1) {
      return stop(AuditChainProblem::SequenceGap, v.first_sequence);
    }
    // Catches a tail cut exactly between entries, which the file walk finds clean. If the header
    // counts 12 but 10 verify, ending at sequence 30, the break is reported at 31. A header count
    // below the verified one is accepted.
    if (v.header.entry_count > v.entry_count) {
      return stop(AuditChainProblem::MissingEntries,
                  v.has_entries ? v.last_sequence + 1 : next_expected);
    }
    if (v.has_entries) {
      if (!result.has_entries) result.first_sequence = v.first_sequence;
      result.has_entries = true;
      result.last_sequence = v.last_sequence;
      result.entry_count += v.entry_count;
    }
    older = &v;
  }
  return result;
}

}  // namespace keldorn
