// Shared scaffolding of the audit log tests: a scratch directory holding one database
// path, the audit key, whole-file reads and writes for building damaged files by hand,
// and a parser that lists the entries of a log image.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "keldorn/audit_format.h"
#include "keldorn/audit_log.h"
#include "keldorn/audit_paths.h"

namespace keldorn::audit_test {

using Bytes = std::vector<std::uint8_t>;

// Every log opened through options() carries this id, so files written by one open belong to the
// same database at the next.
inline constexpr std::uint64_t kFileId = 0x1122334455667788ull;

// A file that cannot be opened reads as empty, with no error.
inline Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole file or creates it. The stream closes on return, so the next open sees the
// bytes.
inline void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline void append_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline bool exists(const std::string& path) {
  std::error_code ec;
  // Looks at the path itself and not at a link's target, so a dangling link counts as existing.
  // The error code keeps a missing path from throwing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

struct ParsedEntry {
  std::uint64_t offset = 0;
  std::uint64_t timestamp = 0;
  std::uint64_t sequence = 0;
  std::uint16_t kind = 0;
  Bytes detail;
  AuditChain tag{};
};

// The entries of an intact log image, in file order.
inline std::vector<ParsedEntry> parse_entries(const Bytes& file) {
  std::vector<ParsedEntry> out;
  std::size_t at = kAuditHeaderSize;
  // Parsing ends at the first bytes that are not a marker, so entries behind junk are not listed.
  while (at + 8 <= file.size() && get_u32_le(&file[at]) == kAuditEntryMarker) {
    std::uint32_t total = get_u32_le(&file[at + 4]);
    // An entry that runs past the end of the image is dropped.
    if (at + 4 + total > file.size()) break;
    ParsedEntry e;
    e.offset = at;
    e.timestamp = get_u64_le(&file[at + 8]);
    e.sequence = get_u64_le(&file[at + 16]);
    e.kind = get_u16_le(&file[at + 24]);
    std::uint16_t detail = get_u16_le(&file[at + 26]);
    e.detail.assign(file.begin() + static_cast<long>(at + 28),
                    file.begin() + static_cast<long>(at + 28 + detail));
    std::copy(file.begin() + static_cast<long>(at + 28 + detail),
              file.begin() + static_cast<long>(at + 60 + detail), e.tag.begin());
    out.push_back(std::move(e));
    at += 4 + total;
  }
  return out;
}

inline std::vector<std::uint64_t> sequences(const std::vector<ParsedEntry>& entries) {
  std::vector<std::uint64_t> out;
  for (const auto& e : entries) out.push_back(e.sequence);
  return out;
}

inline std::vector<std::uint16_t> kinds(const std::vector<ParsedEntry>& entries) {
  std::vector<std::uint16_t> out;
  for (const auto& e : entries) out.push_back(e.kind);
  return out;
}

// The tests compare whole messages, so this prefix has to match the library's exactly.
inline std::string io_message(const std::string& text) {
  return "I/O error: " + text;
}

class AuditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "keldorn-audit-XXXXXX").string();
    // mkdtemp replaces the X characters in place, which is why the template is a mutable string
    // and is read back afterwards.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    // The crash test looks up snapshot entries by names built on "mem.db", so a new name here has
    // to be changed there as well.
    db_path_ = dir_ + "/mem.db";
    live_ = audit_log_path(db_path_);
    key_.fill(0x5A);
  }
  void TearDown() override {
    std::error_code ec;
    // With the error code, a failed removal does not throw out of TearDown.
    std::filesystem::remove_all(dir_, ec);
  }

  // Returns a new copy each time, so a test can change the limits, the flags or the fault hook
  // without affecting later opens.
  AuditLogOptions options() const {
    AuditLogOptions o;
    o.database_path = db_path_;
    put_u64_le(o.database_file_id.data(), kFileId);
    o.key_file_flags = kKeyFileFlagAuthenticatedSlots | kKeyFileFlagAuditV2;
    o.authenticated_slots = true;
    return o;
  }

  // Returns null after recording the failure, so callers must check the pointer. The message after
  // << is evaluated only when the check fails.
  std::unique_ptr<AuditLog> open(const AuditLogOptions& o) {
    auto log = AuditLog::open(o, key_);
    EXPECT_TRUE(log.has_value()) << log.error().message();
    return log ? std::move(*log) : nullptr;
  }
  std::unique_ptr<AuditLog> open() { return open(options()); }

  // What the database does on create, then on close.
  void create_and_close(const AuditLogOptions& o) {
    // A failed ASSERT in this helper ends the helper and not the calling test.
    auto log = open(o);
    ASSERT_TRUE(log);
    const std::array<std::uint8_t, 2> detail{0, 0};
    ASSERT_TRUE(log->append(kAuditKindCreated, detail));
    log->mark_first_entry_written();
    // close() writes an entry of its own, so the log ends with sequence 1 in 62 bytes and sequence
    // 2 in 60.
    ASSERT_TRUE(log->close());
  }
  void create_and_close() { create_and_close(options()); }

  // What the database does on open, then on close.
  void open_and_close(const AuditLogOptions& o) {
    auto log = open(o);
    ASSERT_TRUE(log);
    ASSERT_TRUE(log->append(kAuditKindOpened, {}));
    log->mark_first_entry_written();
    ASSERT_TRUE(log->close());
  }
  void open_and_close() { open_and_close(options()); }

  std::string generation(std::uint32_t n) const { return audit_generation_path(live_, n); }

  std::string dir_;
  std::string db_path_;
  std::string live_;
  // Shared by writing and verification; SetUp fills it with one fixed byte value.
  std::array<std::uint8_t, 32> key_{};
};

}  // namespace keldorn::audit_test
