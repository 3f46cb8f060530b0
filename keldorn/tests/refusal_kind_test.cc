// Every refusal the core raises with its own message is an I/O error of a stated kind:
// a caller that branches on the kind (a missing store, bad input, damaged data, too
// little memory) must get the one the condition calls for, with the text unchanged.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "keldorn-crypto/key_hierarchy.h"
#include "keldorn-crypto/passphrase_kdf.h"
#include "keldorn-io/page_io.h"
#include "keldorn/atom_key_store.h"
#include "keldorn/audit_error.h"
#include "keldorn/audit_log.h"
#include "keldorn/database_options.h"
#include "keldorn/key_file_io.h"
#include "keldorn/key_slot_file.h"
#include "keldorn/region_key_store.h"

namespace keldorn {
namespace {

using platform::OsErrorKind;

// A scratch directory each case may fill before it provokes its refusal.
struct Scratch {
  std::string dir;
  std::string path(const std::string& name) const { return dir + "/" + name; }
  // Only the size matters to the caller: the content is filler, and an existing file of that name
  // is replaced.
  void write(const std::string& name, std::size_t size) const {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out << std::string(size, 'k');
  }
};

// Takes the result by value so that the error can be moved out of it. An unexpected success is
// recorded as a test failure and turned into a stand-by I/O error, because reading error() from a
// result that holds a value is undefined.
template <typename T>
StorageError error_of(StorageResult<T> result) {
  EXPECT_FALSE(result.has_value()) << "the call succeeded";
  if (result.has_value()) return StorageError::io("the call succeeded");
  return std::move(result.error());
}

// Filled by a lambda that runs once at start-up, since std::array has no constructor that repeats
// one byte.
const std::array<std::uint8_t, 32> kMacKey = [] {
  std::array<std::uint8_t, 32> k{};
  k.fill(0x33);
  return k;
}();
const std::array<std::uint8_t, crypto::kKdfSaltSize> kSalt{};
const std::array<std::uint8_t, 4> kPassphrase{'p', 'a', 's', 's'};

AuditLogOptions audit_options(const Scratch& s) {
  AuditLogOptions o;
  o.database_path = s.path("mem.db");
  o.authenticated_slots = true;
  return o;
}

// An audit log whose failed append could not be rolled back, so it refuses every
// later append.
StorageError append_to_poisoned_log(const Scratch& s, bool report_first_failure) {
  AuditLogOptions o = audit_options(s);
  bool fail = true;
  // The hook refers to the local flag, so the flag must outlive the log. It does: fail is declared
  // before log and is therefore destroyed after it.
  o.fault_hook = [&](std::string_view step) {
    // Both steps have to fail. The first breaks the append, and the second stops the log from
    // undoing it, which is what makes the log refuse later work.
    return fail && (step == "append-marker-written" || step == "append-rollback");
  };
  auto log = AuditLog::open(o, kMacKey);
  if (!log) return std::move(log.error());
  auto first = (*log)->append(kAuditKindCreated, {});
  if (report_first_failure) return error_of(std::move(first));
  // With the fault switched off, the second append can be refused only because of the state the
  // first one left in the log, not by the hook.
  fail = false;
  return error_of((*log)->append(kAuditKindOpened, {}));
}

// One row of the table. The test calls provoke with a fresh directory and compares the returned
// error with kind and message; "{dir}" in message stands for that directory, whose name isn't
// known until the test runs.
struct Case {
  std::string name;
  std::function<StorageError(const Scratch&)> provoke;
  OsErrorKind kind;
  std::string message;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Builds the table only: the lambdas run later, inside the test body, so listing the cases touches
// no files. Limits are probed one step outside the accepted range where possible, which also
// catches a comparison that is off by one.
std::vector<Case> refusals() {
  return {
      {"CacheSizeZero",
       [](const Scratch&) {
         DatabaseOptions o;
         o.cache_size = 0;
         return error_of(check_database_options(o, true));
       },
       OsErrorKind::InvalidInput, "I/O error: cache_size must be at least 1 page"},
      {"AuditRetentionZero",
       [](const Scratch& s) {
         AuditLogOptions o = audit_options(s);
         o.max_rotated_files = 0;
         return error_of(AuditLog::open(o, kMacKey));
       },
       OsErrorKind::InvalidInput, "I/O error: audit max_rotated_files must be at least 1"},
      {"AuditDetailTooLong",
       [](const Scratch& s) {
         auto log = AuditLog::open(audit_options(s), kMacKey);
         if (!log) return std::move(log.error());
         // 65536 bytes is one more than the longest detail the message allows.
         return error_of((*log)->append(kAuditKindCreated, std::vector<std::uint8_t>(65536, 1)));
       },
       OsErrorKind::InvalidInput, "I/O error: audit entry detail exceeds 65535 bytes"},
      {"AuditAppendAndRollbackFailed",
       [](const Scratch& s) { return append_to_poisoned_log(s, true); }, OsErrorKind::Other,
       "I/O error: audit append failed (injected fault at append-marker-written); rollback also "
       "failed (injected fault at append-rollback)"},
      {"AuditPoisonedLog", [](const Scratch& s) { return append_to_poisoned_log(s, false); },
       OsErrorKind::InvalidData,
       "I/O error: audit writer is unavailable after an incomplete append or rotation; reopen "
       "the database"},
      {"KeyFileOfWrongSize",
       [](const Scratch& s) {
         // One byte short of the expected 172, so the size alone must cause the refusal.
         s.write("mem.keldorn-key", 171);
         return error_of(read_key_file(s.path("mem.keldorn-key")));
       },
       OsErrorKind::InvalidData,
       "I/O error: {dir}/mem.keldorn-key has incorrect size: expected "
       "172 bytes, found 171"},
      {"KeyFileMissing",
       [](const Scratch& s) { return error_of(read_key_file(s.path("absent.keldorn-key"))); },
       OsErrorKind::NotFound, ""},
      {"AtomStoreMissing",
       [](const Scratch& s) {
         // The file was never written, and the final false asks load not to create it, so its
         // absence has to come back as an error.
         return error_of(AtomStore::load(s.path("mem.keldorn-atomkeys"), 1, kMacKey, false));
       },
       OsErrorKind::NotFound, "I/O error: atom key store '{dir}/mem.keldorn-atomkeys' is missing"},
      {"RegionStoreMissing",
       [](const Scratch& s) {
         return error_of(RegionStore::load(s.path("mem.keldorn-regions"), 1, kMacKey, false));
       },
       OsErrorKind::NotFound, "I/O error: region key store '{dir}/mem.keldorn-regions' is missing"},
      {"KeySlotBlockOfMissingFile",
       [](const Scratch& s) { return error_of(read_block_at(s.path("absent"), 0)); },
       OsErrorKind::NotFound, ""},
      {"Pbkdf2IterationsTooLow",
       [](const Scratch&) {
         // One below the minimum. The refusal must come before the derivation, which the message
         // shows by quoting the count.
         return error_of(crypto::derive_master_pbkdf2(kPassphrase, kSalt, 599999));
       },
       OsErrorKind::InvalidInput, "I/O error: PBKDF2 iterations too low: 599999 (minimum 600000)"},
      {"Pbkdf2IterationsTooHigh",
       [](const Scratch&) {
         return error_of(crypto::derive_master_pbkdf2(kPassphrase, kSalt, 10000001));
       },
       OsErrorKind::InvalidInput,
       "I/O error: PBKDF2 iterations too high: 10000001 (maximum 10000000)"},
      {"Argon2TimeCostTooHigh",
       [](const Scratch&) {
         // The three numbers are memory in KiB, time cost and lanes. Only the time cost is out of
         // range here, one above the maximum of 16.
         return error_of(crypto::derive_master_argon2(kPassphrase, kSalt, 64, 17, 1));
       },
       OsErrorKind::InvalidInput, "I/O error: Argon2 time cost too high: 17 (maximum 16)"},
      {"Argon2MemoryTooSmall",
       [](const Scratch&) {
         // Argon2 needs at least 8 KiB for each lane, so 7 KiB is just too little for one lane.
         return error_of(crypto::derive_master_argon2(kPassphrase, kSalt, 7, 1, 1));
       },
       OsErrorKind::InvalidInput, "I/O error: memory cost is too small"},
      {"Argon2NoLanes",
       [](const Scratch&) {
         // Memory and time cost are the valid values used by the neighbouring cases, which leaves
         // the zero lanes as the cause.
         return error_of(crypto::derive_master_argon2(kPassphrase, kSalt, 64, 1, 0));
       },
       OsErrorKind::InvalidInput, "I/O error: not enough threads"},
      // 4 TiB of working memory is more than this machine holds.
      {"Argon2MemoryBeyondThisMachine",
       [](const Scratch&) {
         // The memory cost is the largest 32-bit number of 1 KiB blocks. It is a legal parameter,
         // so the failure must be reported as lack of memory and not as bad input.
         return error_of(crypto::derive_master_argon2(kPassphrase, kSalt, 0xFFFFFFFFu, 1, 1));
       },
       OsErrorKind::OutOfMemory, ""},
      {"WrappedKeyOfWrongLength",
       [](const Scratch&) {
         const std::array<std::uint8_t, 16> short_key{};
         // The wrapping key is a full 32 bytes; the 16-byte key to be wrapped is what gets
         // refused.
         return error_of(crypto::wrap_key(kMacKey, short_key));
       },
       OsErrorKind::InvalidInput, "I/O error: a wrapped key must be 32 bytes, got 16"},
      {"IoRangeBeyondAddressable",
       [](const Scratch&) { return error_of(io::checked_range_end(io::kMaxFileEnd, 1)); },
       OsErrorKind::InvalidInput, "I/O error: I/O range exceeds the addressable byte range"},
      {"AuditOwnMessageDefault", [](const Scratch&) { return audit_error("a damaged record"); },
       OsErrorKind::InvalidData, "I/O error: a damaged record"},
  };
}

std::string with_dir(std::string text, const std::string& dir) {
  const std::string marker = "{dir}";
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
    text.replace(at, marker.size(), dir);
    // Continues after the inserted text, so a directory name that itself contained the marker
    // could not make the loop endless. With dir "/tmp/x", "{dir}/a" becomes "/tmp/x/a" and the
    // search resumes at index 6.
    at += dir.size();
  }
  return text;
}

// GoogleTest builds a new fixture for each case, so files left by one refusal can't affect the
// next.
class RefusalKind : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    std::string templ =
        (std::filesystem::temp_directory_path() / "keldorn-refusal-XXXXXX").string();
    // A fatal failure in SetUp skips the test body, so no case runs against an empty directory
    // name.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    scratch_.dir = templ;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(scratch_.dir, ec);
  }
  Scratch scratch_;
};

TEST_P(RefusalKind, CarriesItsKindAndMessage) {
  const Case& c = GetParam();
  const StorageError e = c.provoke(scratch_);
  // Stops here for an error of another kind, because the I/O kind is read next.
  ASSERT_EQ(e.kind(), StorageErrorKind::Io) << e.message();
  // Comparing names instead of enum values makes a mismatch readable in the test output.
  EXPECT_EQ(platform::os_error_kind_name(e.io_kind()), platform::os_error_kind_name(c.kind))
      << e.message();
  // Cases that quote the operating system's own text check the kind alone.
  if (!c.message.empty()) {
    EXPECT_EQ(e.message(), with_dir(c.message, scratch_.dir));
  }
}

// Case names become part of the test names, so they must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Core, RefusalKind, ::testing::ValuesIn(refusals()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace keldorn
