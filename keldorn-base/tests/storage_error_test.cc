/*
 * Checks the errors that StorageError's factory functions build: their kind, user message, debug
 * form, readable fields and nested errors. One table holds an expected row per kind, and a single
 * test walks it and proves that no kind is absent or listed twice. The other tests cover what the
 * table can't show well, such as enum positions, zero padding, escaping, deep copies and the
 * platform kind kept by I/O errors. Messages are compared in full, so a change of wording in the
 * library needs the same change here.
 */
#include "keldorn-base/storage_error.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace keldorn {
namespace {

using K = StorageErrorKind;

// One expected row. The kind is stated apart from the error, so a factory that sets the wrong kind
// is caught even when its text is right.
struct Case {
  StorageError error;
  K kind;
  std::string message;
  std::string debug;
};

// Holds one row for each kind, so a new StorageErrorKind needs a row here or the count check in
// the test below fails. The rows also fix how the two text forms differ. The message prints a
// magic number in hex, 0x41554454, while the debug form prints the same field in decimal,
// 1096107092. A wrapped error appears by its message in the message and by its debug form in the
// debug form.
std::vector<Case> all_kinds() {
  // Some arguments sit at the top of their range on purpose: 18446744073709551615 is the largest
  // 64-bit unsigned value, so an id that passed through a signed type would print as -1. The
  // collision row puts a quote and a backslash into the names, which both text forms must escape.
  return {
      {StorageError::page_tampered(7), K::PageTampered,
       "page page:7 failed MAC verification: data has been tampered with",
       "PageTampered(PageId(7))"},
      {StorageError::bad_passphrase(), K::BadPassphrase, "incorrect passphrase or wrong key file",
       "BadPassphrase"},
      {StorageError::database_locked(), K::DatabaseLocked,
       "database file is locked by another process", "DatabaseLocked"},
      {StorageError::key_file_mismatch(), K::KeyFileMismatch,
       "key file does not match data file (file_id mismatch)", "KeyFileMismatch"},
      {StorageError::transaction_too_large(256), K::TransactionTooLarge,
       "transaction requires more pages than buffer pool capacity (256)",
       "TransactionTooLarge { capacity: 256 }"},
      {StorageError::page_id_exhausted(), K::PageIdExhausted, "database page ID space is exhausted",
       "PageIdExhausted"},
      {StorageError::txn_id_exhausted(), K::TxnIdExhausted,
       "database transaction ID space is exhausted", "TxnIdExhausted"},
      {StorageError::database_corrupted(), K::DatabaseCorrupted, "database file is corrupted",
       "DatabaseCorrupted"},
      {StorageError::slot_downgrade_detected(), K::SlotDowngradeDetected,
       "commit-slot downgrade detected: this file requires authenticated (V1) slots but holds a "
       "valid legacy slot; a pre-v1 binary or a rollback wrote to it - reopen with the binary "
       "that wrote it or restore from a trusted backup",
       "SlotDowngradeDetected"},
      {StorageError::legacy_slot_write_on_v1_file(), K::LegacySlotWriteOnV1File,
       "refusing to write an unauthenticated (legacy) commit slot into a V1-flagged file: stale "
       "named-table entries exceed the V1 slot capacity",
       "LegacySlotWriteOnV1File"},
      {StorageError::checksum_mismatch(7), K::ChecksumMismatch,
       "page checksum mismatch on page page:7 (post-decrypt integrity failure)",
       "ChecksumMismatch(PageId(7))"},
      {StorageError::invalid_page_type(9, 12), K::InvalidPageType,
       "invalid page type 9 on page page:12", "InvalidPageType(9, PageId(12))"},
      {StorageError::key_too_large(2049, 2048), K::KeyTooLarge,
       "key too large: 2049 bytes (max 2048)", "KeyTooLarge { size: 2049, max: 2048 }"},
      {StorageError::value_too_large(1073741825, 1073741824), K::ValueTooLarge,
       "value too large: 1073741825 bytes (max 1073741824)",
       "ValueTooLarge { size: 1073741825, max: 1073741824 }"},
      {StorageError::read_budget_exceeded(10, 4, 4), K::ReadBudgetExceeded,
       "read materialization budget exceeded: value is 10 bytes, per-value limit is 4 bytes, 4 "
       "bytes remain",
       "ReadBudgetExceeded { size: 10, max_value: 4, remaining: 4 }"},
      {StorageError::invalid_magic(0x41554454, 0x1F), K::InvalidMagic,
       "invalid magic number: expected 0x41554454, found 0x0000001F",
       "InvalidMagic { expected: 1096107092, found: 31 }"},
      {StorageError::unsupported_version(3), K::UnsupportedVersion, "unsupported format version: 3",
       "UnsupportedVersion(3)"},
      {StorageError::key_file_integrity(), K::KeyFileIntegrity,
       "key file integrity check failed (HMAC mismatch)", "KeyFileIntegrity"},
      {StorageError::invalid_key_file_magic(), K::InvalidKeyFileMagic, "invalid key file magic",
       "InvalidKeyFileMagic"},
      {StorageError::key_unwrap_failed(), K::KeyUnwrapFailed,
       "key unwrap failed (AES-KW integrity check)", "KeyUnwrapFailed"},
      {StorageError::no_write_transaction(), K::NoWriteTransaction, "no write transaction active",
       "NoWriteTransaction"},
      {StorageError::write_transaction_active(), K::WriteTransactionActive,
       "a write transaction is already active", "WriteTransactionActive"},
      {StorageError::page_out_of_bounds(4294967294u), K::PageOutOfBounds,
       "page page:4294967294 is out of bounds (beyond high water mark)",
       "PageOutOfBounds(PageId(4294967294))"},
      {StorageError::buffer_pool_full(), K::BufferPoolFull,
       "buffer pool is full and all pages are pinned", "BufferPoolFull"},
      {StorageError::unsupported_cipher(255), K::UnsupportedCipher, "unsupported cipher: 255",
       "UnsupportedCipher(255)"},
      {StorageError::unsupported_kdf(9), K::UnsupportedKdf, "unsupported KDF algorithm: 9",
       "UnsupportedKdf(9)"},
      {StorageError::fips_violation("argon2 is not approved"), K::FipsViolation,
       "FIPS mode violation: argon2 is not approved", "FipsViolation(\"argon2 is not approved\")"},
      {StorageError::table_not_found("users"), K::TableNotFound, "table not found: users",
       "TableNotFound(\"users\")"},
      {StorageError::table_already_exists("users"), K::TableAlreadyExists,
       "table already exists: users", "TableAlreadyExists(\"users\")"},
      {StorageError::named_table_hash_collision("a\"b", "c\\d", 0xabc), K::NamedTableHashCollision,
       "table name \"a\\\"b\" collides with existing table \"c\\\\d\" in commit-slot hash "
       "0x00000abc",
       "NamedTableHashCollision { requested: \"a\\\"b\", existing: \"c\\\\d\", hash: 2748 }"},
      {StorageError::passphrase_required(), K::PassphraseRequired, "passphrase is required",
       "PassphraseRequired"},
      {StorageError::sync("fsync failed"), K::Sync, "sync error: fsync failed",
       "Sync(\"fsync failed\")"},
      {StorageError::io("cache_size must be at least 1 page"), K::Io,
       "I/O error: cache_size must be at least 1 page",
       "Io(\"cache_size must be at least 1 page\")"},
      {StorageError::audit_failure_after_operation("erase region", StorageError::interrupted()),
       K::AuditFailureAfterOperation,
       "erase region completed, but audit logging failed: the operation was cancelled",
       "AuditFailureAfterOperation { operation: \"erase region\", source: Interrupted }"},
      {StorageError::durability_failure_after_operation("rotate", "fsync dir: EIO"),
       K::DurabilityFailureAfterOperation,
       "rotate completed, but its directory entry could not be confirmed durable: fsync dir: EIO",
       "DurabilityFailureAfterOperation { operation: \"rotate\", source: \"fsync dir: EIO\" }"},
      {StorageError::durability_and_audit_failure_after_operation("rotate", "fsync dir: EIO",
                                                                  StorageError::io("disk full")),
       K::DurabilityAndAuditFailureAfterOperation,
       "rotate completed, but its directory entry could not be confirmed durable: fsync dir: "
       "EIO; audit logging also failed: I/O error: disk full",
       "DurabilityAndAuditFailureAfterOperation { operation: \"rotate\", durability: \"fsync "
       "dir: EIO\", audit: Io(\"disk full\") }"},
      {StorageError::corrupt_overflow_chain("page 0 in chain"), K::CorruptOverflowChain,
       "corrupted overflow chain: page 0 in chain", "CorruptOverflowChain(\"page 0 in chain\")"},
      {StorageError::region_seal_tampered(), K::RegionSealTampered,
       "region content failed authentication (wrong key or erased region)", "RegionSealTampered"},
      {StorageError::region_store_corrupt("bad slot"), K::RegionStoreCorrupt,
       "region key store is corrupt: bad slot", "RegionStoreCorrupt(\"bad slot\")"},
      {StorageError::region_keys_disabled(), K::RegionKeysDisabled,
       "per-region cryptographic erasure is not enabled for this database", "RegionKeysDisabled"},
      {StorageError::region_keys_require_file(), K::RegionKeysRequireFile,
       "per-region cryptographic erasure requires a file-backed database (not in-memory)",
       "RegionKeysRequireFile"},
      {StorageError::interrupted(), K::Interrupted, "the operation was cancelled", "Interrupted"},
      {StorageError::transaction_failed(), K::TransactionFailed,
       "write transaction cannot be committed because an earlier mutation failed; roll it back",
       "TransactionFailed"},
      {StorageError::reopen_required(), K::ReopenRequired,
       "an earlier commit's durability is unknown; reopen the database before writing",
       "ReopenRequired"},
      {StorageError::region_in_use(3), K::RegionInUse,
       "memory region 3 is in use by another operation", "RegionInUse { region_id: 3 }"},
      {StorageError::atom_in_use(18446744073709551615ull), K::AtomInUse,
       "memory atom 18446744073709551615 is in use by an external callback",
       "AtomInUse { atom_id: 18446744073709551615 }"},
      {StorageError::internal("delete_at: index out of bounds"), K::Internal,
       "delete_at: index out of bounds (internal error)",
       "Internal(\"delete_at: index out of bounds\")"},
  };
}

TEST(StorageErrorTest, EveryKindPrintsItsMessageAndDebugForm) {
  const std::vector<Case> cases = all_kinds();
  // Together with the set size at the end, this proves full coverage. If one kind were listed
  // twice and another left out, the row count would still match, but the set would be one short.
  ASSERT_EQ(cases.size(), kStorageErrorKindCount);
  std::set<K> seen;
  for (const Case& c : cases) {
    // Names the row in a failure report, since the checks below share the same lines for every
    // kind.
    SCOPED_TRACE(std::string(storage_error_kind_name(c.kind)));
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.message(), c.message);
    // The fmt formatter is a separate way to the text and must agree with message().
    EXPECT_EQ(fmt::format("{}", c.error), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
    seen.insert(c.kind);
  }
  EXPECT_EQ(seen.size(), kStorageErrorKindCount);
}

// Pins positions at the start, in the middle and at the end of the enum. A kind inserted before Io
// would move Io from 32 to 33 and fail here, as would a reordering that moved one of the pinned
// kinds.
TEST(StorageErrorTest, KindOrdinalsAndNamesAreFixed) {
  EXPECT_EQ(static_cast<int>(K::PageTampered), 0);
  EXPECT_EQ(static_cast<int>(K::Io), 32);
  EXPECT_EQ(static_cast<int>(K::AtomInUse), 45);
  EXPECT_EQ(storage_error_kind_name(K::LegacySlotWriteOnV1File), "LegacySlotWriteOnV1File");
  EXPECT_EQ(static_cast<int>(K::Internal), 46);
  // 47 is one past Internal, the last kind, so the name lookup must have an answer for a value
  // without an enumerator. A kind appended after Internal would take 47 and make this line fail.
  EXPECT_EQ(storage_error_kind_name(static_cast<K>(47)), "Unknown");
}

// Both hex fields are eight digits wide, but the magic numbers use capitals and the hash uses
// small letters. Zero is the telling input, since without padding it would print as a single
// digit.
TEST(StorageErrorTest, HexFieldsAreZeroPadded) {
  EXPECT_EQ(StorageError::invalid_magic(0x6B5E0A37, 0).message(),
            "invalid magic number: expected 0x6B5E0A37, found 0x00000000");
  const std::string collision = StorageError::named_table_hash_collision("a", "b", 0).message();
  EXPECT_TRUE(collision.ends_with("in commit-slot hash 0x00000000")) << collision;
  // The largest 32-bit value fills the width, so no zeros are added, and its letters show the
  // case.
  EXPECT_EQ(StorageError::named_table_hash_collision("a", "b", 0xFFFFFFFF).message(),
            "table name \"a\" collides with existing table \"b\" in commit-slot hash 0xffffffff");
}

TEST(StorageErrorTest, QuotedNamesEscapeControlCharacters) {
  EXPECT_EQ(
      StorageError::named_table_hash_collision("a\nb\t\x01", std::string("\0", 1), 1).message(),
      "table name \"a\\nb\\t\\u{1}\" collides with existing table \"\\0\" in commit-slot "
      "hash 0x00000001");
}

TEST(StorageErrorTest, FieldsAreReadable) {
  // The page type comes first and the page second. Distinct values make a swap of the two visible.
  const StorageError type = StorageError::invalid_page_type(9, 12);
  EXPECT_EQ(type.page_type(), 9);
  EXPECT_EQ(type.page(), PageId(12));
  // Three different numbers, unlike the table row, where the per-value limit and the remainder are
  // both 4 and a swap of those two would go unnoticed.
  const StorageError budget = StorageError::read_budget_exceeded(10, 4, 3);
  EXPECT_EQ(budget.size(), 10u);
  EXPECT_EQ(budget.max_value(), 4u);
  EXPECT_EQ(budget.remaining(), 3u);
  const StorageError collision = StorageError::named_table_hash_collision("x", "y", 5);
  EXPECT_EQ(collision.requested(), "x");
  EXPECT_EQ(collision.existing(), "y");
  EXPECT_EQ(collision.hash(), 5u);
  // A kind that wraps no other error reports a null pointer, so callers must test nested() before
  // following it.
  EXPECT_EQ(collision.nested(), nullptr);
}

// Wraps an error twice, then checks that both text forms descend to the innermost one and that a
// copy owns its own chain.
TEST(StorageErrorTest, NestedErrorsPrintRecursivelyAndCopyDeeply) {
  // Not const, so that the next statement can really move it into the outer error; std::move on a
  // const object would end up copying.
  StorageError inner =
      StorageError::audit_failure_after_operation("a", StorageError::page_tampered(1));
  const StorageError outer = StorageError::audit_failure_after_operation("b", std::move(inner));
  // Each level puts its own text in front of the text of the error it holds: b's prefix, then a's
  // prefix, then the message of the tampered page.
  EXPECT_EQ(outer.message(),
            "b completed, but audit logging failed: a completed, but audit logging failed: page "
            "page:1 failed MAC verification: data has been tampered with");
  // The braces nest in the same way, with the inner error's whole debug form standing as the value
  // of source.
  EXPECT_EQ(outer.debug(),
            "AuditFailureAfterOperation { operation: \"b\", source: AuditFailureAfterOperation { "
            "operation: \"a\", source: PageTampered(PageId(1)) } }");

  StorageError copy = outer;
  // Must stop the test on null. The next check only asks that the two pointers differ, and a copy
  // that had lost its nested error would pass it.
  ASSERT_NE(copy.nested(), nullptr);
  // Different addresses show that the nested error was duplicated rather than shared between the
  // two objects.
  EXPECT_NE(copy.nested(), outer.nested());
  EXPECT_EQ(copy.message(), outer.message());
  // Assigning a kind without a nested error must drop the one the copy held and leave the
  // original's chain alone, which the last check confirms.
  copy = StorageError::interrupted();
  EXPECT_EQ(copy.nested(), nullptr);
  EXPECT_EQ(outer.nested()->kind(), K::AuditFailureAfterOperation);
}

// The formatted form already contains the word page, which is why messages that put "page" before
// an id read "page page:7". The debug form is the one that appears inside the debug text of
// errors.
TEST(StorageErrorTest, PageIdFormats) {
  EXPECT_EQ(fmt::format("{}", PageId(7)), "page:7");
  EXPECT_EQ(PageId(7).debug(), "PageId(7)");
}

TEST(StorageErrorTest, ResultCarriesTheError) {
  const StorageResult<int> r = std::unexpected(StorageError::database_locked());
  // Stops here if the result holds a value, because calling error() on such a std::expected is
  // undefined behaviour.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), K::DatabaseLocked);
  // The error can be formatted straight into a longer text, without a call to message().
  EXPECT_EQ(fmt::format("storage error: {}", r.error()),
            "storage error: database file is locked by another process");
}

}  // namespace
}  // namespace keldorn

namespace keldorn {
namespace {

// An I/O error keeps a platform kind next to its text, so callers can branch on io_kind() instead
// of searching the message. The three ways to build one are covered: from a PlatformError, from a
// text with a kind, and from a text alone.
TEST(StorageErrorIo, KeepsThePlatformKindAndText) {
  // The kind and text are taken over from the platform error. Its number, 2, does not show up in
  // the message, which is just the prefix and the text.
  auto from_platform = StorageError::io(
      platform::PlatformError(platform::OsErrorKind::NotFound, 2, "cannot open x: No such file"));
  EXPECT_EQ(from_platform.kind(), StorageErrorKind::Io);
  EXPECT_EQ(from_platform.io_kind(), platform::OsErrorKind::NotFound);
  EXPECT_EQ(from_platform.message(), "I/O error: cannot open x: No such file");
  // No system call failed here; the caller supplies both the text and the kind, and the message
  // gets the same prefix.
  auto invented =
      StorageError::io("cache_size must be at least 1 page", platform::OsErrorKind::InvalidInput);
  EXPECT_EQ(invented.io_kind(), platform::OsErrorKind::InvalidInput);
  EXPECT_EQ(invented.message(), "I/O error: cache_size must be at least 1 page");
  // Without a stated kind the error falls back to Other, so Other can also mean that nobody named
  // a cause.
  EXPECT_EQ(StorageError::io("plain").io_kind(), platform::OsErrorKind::Other);
}

}  // namespace
}  // namespace keldorn
