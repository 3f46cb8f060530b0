/*
 * Builds storage errors, copies them and renders them as text. Each factory sets the kind and
 * parks that kind's fields in a few shared slots: a_, b_ and c_ for numbers, text_ and text2_ for
 * strings, nested_ for an inner error. What a slot means therefore depends on kind_, and the
 * factory, the header's accessors, message() and debug() must agree on it. Both renderers switch
 * on the kind and call themselves on the nested error.
 */
#include "keldorn-base/storage_error.h"

#include <array>
#include <utility>

#include "keldorn-base/debug_quoted.h"

namespace keldorn {
namespace {

// Looked up by ordinal, so the order must follow StorageErrorKind exactly: entry 10 is
// "ChecksumMismatch" because that kind is 10. The compiler rejects too many names but not two
// swapped ones, and too few would leave empty names at the end. These spellings also start every
// debug() text.
constexpr std::array<std::string_view, kStorageErrorKindCount> kKindNames = {
    "PageTampered",
    "BadPassphrase",
    "DatabaseLocked",
    "KeyFileMismatch",
    "TransactionTooLarge",
    "PageIdExhausted",
    "TxnIdExhausted",
    "DatabaseCorrupted",
    "SlotDowngradeDetected",
    "LegacySlotWriteOnV1File",
    "ChecksumMismatch",
    "InvalidPageType",
    "KeyTooLarge",
    "ValueTooLarge",
    "ReadBudgetExceeded",
    "InvalidMagic",
    "UnsupportedVersion",
    "KeyFileIntegrity",
    "InvalidKeyFileMagic",
    "KeyUnwrapFailed",
    "NoWriteTransaction",
    "WriteTransactionActive",
    "PageOutOfBounds",
    "BufferPoolFull",
    "UnsupportedCipher",
    "UnsupportedKdf",
    "FipsViolation",
    "TableNotFound",
    "TableAlreadyExists",
    "NamedTableHashCollision",
    "PassphraseRequired",
    "Sync",
    "Io",
    "AuditFailureAfterOperation",
    "DurabilityFailureAfterOperation",
    "DurabilityAndAuditFailureAfterOperation",
    "CorruptOverflowChain",
    "RegionSealTampered",
    "RegionStoreCorrupt",
    "RegionKeysDisabled",
    "RegionKeysRequireFile",
    "Interrupted",
    "TransactionFailed",
    "ReopenRequired",
    "RegionInUse",
    "AtomInUse",
    "Internal",
};

}  // namespace

// The bounds check covers a value cast from a number outside the enum, such as 47, which gives
// "Unknown". The view points at string literals, so it stays valid for the whole run.
std::string_view storage_error_kind_name(StorageErrorKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kKindNames.size() ? kKindNames[i] : std::string_view("Unknown");
}

// The page number is widened into a_ and page() narrows it back without loss, since it began as 32
// bits.
StorageError StorageError::page_tampered(PageId page) {
  StorageError e(StorageErrorKind::PageTampered);
  e.a_ = page.value;
  return e;
}

StorageError StorageError::checksum_mismatch(PageId page) {
  StorageError e(StorageErrorKind::ChecksumMismatch);
  e.a_ = page.value;
  return e;
}

// The slots run opposite to the parameters: the page goes to a_, where page() looks for every page
// kind, and the type to b_. invalid_page_type(9, 7) stores a_ = 7 and b_ = 9 and reads "invalid
// page type 9 on page page:7".
StorageError StorageError::invalid_page_type(std::uint16_t page_type, PageId page) {
  StorageError e(StorageErrorKind::InvalidPageType);
  e.a_ = page.value;
  e.b_ = page_type;
  return e;
}

StorageError StorageError::page_out_of_bounds(PageId page) {
  StorageError e(StorageErrorKind::PageOutOfBounds);
  e.a_ = page.value;
  return e;
}

StorageError StorageError::transaction_too_large(std::uint64_t capacity) {
  StorageError e(StorageErrorKind::TransactionTooLarge);
  e.a_ = capacity;
  return e;
}

// Both arguments have the same type, so the compiler cannot catch a swap. key_too_large(3000,
// 2000) reads "key too large: 3000 bytes (max 2000)".
StorageError StorageError::key_too_large(std::uint64_t size, std::uint64_t max) {
  StorageError e(StorageErrorKind::KeyTooLarge);
  e.a_ = size;
  e.b_ = max;
  return e;
}

StorageError StorageError::value_too_large(std::uint64_t size, std::uint64_t max) {
  StorageError e(StorageErrorKind::ValueTooLarge);
  e.a_ = size;
  e.b_ = max;
  return e;
}

// The one kind that fills c_. The per-value limit shares b_ with the max of the two size kinds,
// and remaining() reads c_.
StorageError StorageError::read_budget_exceeded(std::uint64_t size, std::uint64_t max_value,
                                                std::uint64_t remaining) {
  StorageError e(StorageErrorKind::ReadBudgetExceeded);
  e.a_ = size;
  e.b_ = max_value;
  e.c_ = remaining;
  return e;
}

// Expected comes first, found second; both renderers print them in that order, message() in hex
// and debug() in decimal.
StorageError StorageError::invalid_magic(std::uint32_t expected, std::uint32_t found) {
  StorageError e(StorageErrorKind::InvalidMagic);
  e.a_ = expected;
  e.b_ = found;
  return e;
}

StorageError StorageError::unsupported_version(std::uint32_t version) {
  StorageError e(StorageErrorKind::UnsupportedVersion);
  e.a_ = version;
  return e;
}

StorageError StorageError::unsupported_cipher(std::uint8_t cipher_id) {
  StorageError e(StorageErrorKind::UnsupportedCipher);
  e.a_ = cipher_id;
  return e;
}

StorageError StorageError::unsupported_kdf(std::uint8_t kdf_id) {
  StorageError e(StorageErrorKind::UnsupportedKdf);
  e.a_ = kdf_id;
  return e;
}

// Region and atom ids use all 64 bits of a_, so their accessors return it without narrowing.
StorageError StorageError::region_in_use(std::uint64_t region_id) {
  StorageError e(StorageErrorKind::RegionInUse);
  e.a_ = region_id;
  return e;
}

StorageError StorageError::atom_in_use(std::uint64_t atom_id) {
  StorageError e(StorageErrorKind::AtomInUse);
  e.a_ = atom_id;
  return e;
}

// The text factories take their strings by value and move them in, so a caller passing a temporary
// pays for no copy.
StorageError StorageError::internal(std::string text) {
  StorageError e(StorageErrorKind::Internal);
  e.text_ = std::move(text);
  return e;
}

StorageError StorageError::fips_violation(std::string text) {
  StorageError e(StorageErrorKind::FipsViolation);
  e.text_ = std::move(text);
  return e;
}

StorageError StorageError::table_not_found(std::string table_name) {
  StorageError e(StorageErrorKind::TableNotFound);
  e.text_ = std::move(table_name);
  return e;
}

StorageError StorageError::table_already_exists(std::string table_name) {
  StorageError e(StorageErrorKind::TableAlreadyExists);
  e.text_ = std::move(table_name);
  return e;
}

// The requested name must land in text_ and the existing one in text2_, because the message says
// which of them collides with the other.
StorageError StorageError::named_table_hash_collision(std::string requested, std::string existing,
                                                      std::uint32_t hash) {
  StorageError e(StorageErrorKind::NamedTableHashCollision);
  e.text_ = std::move(requested);
  e.text2_ = std::move(existing);
  e.a_ = hash;
  return e;
}

StorageError StorageError::sync(std::string text) {
  StorageError e(StorageErrorKind::Sync);
  e.text_ = std::move(text);
  return e;
}

StorageError StorageError::corrupt_overflow_chain(std::string text) {
  StorageError e(StorageErrorKind::CorruptOverflowChain);
  e.text_ = std::move(text);
  return e;
}

StorageError StorageError::region_store_corrupt(std::string text) {
  StorageError e(StorageErrorKind::RegionStoreCorrupt);
  e.text_ = std::move(text);
  return e;
}

// The OS error kind travels as a number in a_. Neither message() nor debug() prints it, so code
// that has to tell I/O failures apart asks io_kind().
StorageError StorageError::io(std::string message, platform::OsErrorKind kind) {
  StorageError e(StorageErrorKind::Io);
  e.text_ = std::move(message);
  e.a_ = static_cast<std::uint64_t>(kind);
  return e;
}

StorageError StorageError::io(const platform::PlatformError& error) {
  return io(error.message(), error.kind());
}

// The source is moved to the heap because a StorageError cannot hold another one by value. It
// keeps its own kind and fields, which a caller reaches through nested().
StorageError StorageError::audit_failure_after_operation(std::string operation,
                                                         StorageError source) {
  StorageError e(StorageErrorKind::AuditFailureAfterOperation);
  e.text_ = std::move(operation);
  e.nested_ = std::make_unique<StorageError>(std::move(source));
  return e;
}

// Here the cause is only a text, kept in text2_ for io_error(); nested_ stays null.
StorageError StorageError::durability_failure_after_operation(std::string operation,
                                                              std::string source) {
  StorageError e(StorageErrorKind::DurabilityFailureAfterOperation);
  e.text_ = std::move(operation);
  e.text2_ = std::move(source);
  return e;
}

// Combines the two layouts above: the durability text in text2_ and the audit error in nested_, so
// io_error() and nested() work as they do for the single failures.
StorageError StorageError::durability_and_audit_failure_after_operation(std::string operation,
                                                                        std::string durability,
                                                                        StorageError audit) {
  StorageError e(StorageErrorKind::DurabilityAndAuditFailureAfterOperation);
  e.text_ = std::move(operation);
  e.text2_ = std::move(durability);
  e.nested_ = std::make_unique<StorageError>(std::move(audit));
  return e;
}

// Written by hand because a unique_ptr member rules out a generated copy. The nested error is
// cloned through this same constructor, so a chain is copied to its full depth. A field added to
// the class must be added here too, or copies would carry only its default value.
StorageError::StorageError(const StorageError& other)
    : kind_(other.kind_),
      a_(other.a_),
      b_(other.b_),
      c_(other.c_),
      text_(other.text_),
      text2_(other.text2_),
      nested_(other.nested_ ? std::make_unique<StorageError>(*other.nested_) : nullptr) {}

StorageError& StorageError::operator=(const StorageError& other) {
  if (this != &other) {
    // The full copy is made before this object changes. If an allocation throws, the old value is
    // intact, and assigning an error from its own nested error works, since the old nested_ is
    // released only after it has been copied.
    StorageError copy(other);
    *this = std::move(copy);
  }
  return *this;
}

std::string StorageError::message() const {
  using K = StorageErrorKind;
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // kind added without a text.
  switch (kind_) {
    case K::PageTampered:
      return fmt::format("page {} failed MAC verification: data has been tampered with", page());
    case K::BadPassphrase:
      return "incorrect passphrase or wrong key file";
    case K::DatabaseLocked:
      return "database file is locked by another process";
    case K::KeyFileMismatch:
      return "key file does not match data file (file_id mismatch)";
    case K::TransactionTooLarge:
      return fmt::format("transaction requires more pages than buffer pool capacity ({})", a_);
    case K::PageIdExhausted:
      return "database page ID space is exhausted";
    case K::TxnIdExhausted:
      return "database transaction ID space is exhausted";
    case K::DatabaseCorrupted:
      return "database file is corrupted";
    case K::SlotDowngradeDetected:
      return "commit-slot downgrade detected: this file requires authenticated (V1) slots but "
             "holds a valid legacy slot; a pre-v1 binary or a rollback wrote to it - reopen with "
             "the binary that wrote it or restore from a trusted backup";
    case K::LegacySlotWriteOnV1File:
      return "refusing to write an unauthenticated (legacy) commit slot into a V1-flagged file: "
             "stale named-table entries exceed the V1 slot capacity";
    case K::ChecksumMismatch:
      return fmt::format("page checksum mismatch on page {} (post-decrypt integrity failure)",
                         page());
    case K::InvalidPageType:
      return fmt::format("invalid page type {} on page {}", page_type(), page());
    case K::KeyTooLarge:
      return fmt::format("key too large: {} bytes (max {})", a_, b_);
    case K::ValueTooLarge:
      return fmt::format("value too large: {} bytes (max {})", a_, b_);
    case K::ReadBudgetExceeded:
      return fmt::format(
          "read materialization budget exceeded: value is {} bytes, per-value limit is {} bytes, "
          "{} bytes remain",
          a_, b_, c_);
    // Eight zero-padded upper-case digits: a found value of 42 prints as 0x0000002A.
    case K::InvalidMagic:
      return fmt::format("invalid magic number: expected 0x{:08X}, found 0x{:08X}", expected(),
                         found());
    case K::UnsupportedVersion:
      return fmt::format("unsupported format version: {}", version());
    case K::KeyFileIntegrity:
      return "key file integrity check failed (HMAC mismatch)";
    case K::InvalidKeyFileMagic:
      return "invalid key file magic";
    case K::KeyUnwrapFailed:
      return "key unwrap failed (AES-KW integrity check)";
    case K::NoWriteTransaction:
      return "no write transaction active";
    case K::WriteTransactionActive:
      return "a write transaction is already active";
    case K::PageOutOfBounds:
      return fmt::format("page {} is out of bounds (beyond high water mark)", page());
    case K::BufferPoolFull:
      return "buffer pool is full and all pages are pinned";
    case K::UnsupportedCipher:
      return fmt::format("unsupported cipher: {}", cipher_id());
    case K::UnsupportedKdf:
      return fmt::format("unsupported KDF algorithm: {}", kdf_id());
    case K::FipsViolation:
      return fmt::format("FIPS mode violation: {}", text_);
    case K::TableNotFound:
      return fmt::format("table not found: {}", text_);
    case K::TableAlreadyExists:
      return fmt::format("table already exists: {}", text_);
    // Both names are quoted and escaped, so their limits stay clear inside the sentence. The hash
    // is lower-case hex here, while debug() prints it in decimal.
    case K::NamedTableHashCollision:
      return fmt::format(
          "table name {} collides with existing table {} in commit-slot hash 0x{:08x}",
          base::debug_quoted(text_), base::debug_quoted(text2_), hash());
    case K::PassphraseRequired:
      return "passphrase is required";
    case K::Sync:
      return fmt::format("sync error: {}", text_);
    case K::Io:
      return fmt::format("I/O error: {}", text_);
    // nested_ can be null even for this kind: moving from an error empties the pointer but leaves
    // kind_ as it was. The check then yields an empty cause instead of a null dereference.
    case K::AuditFailureAfterOperation:
      return fmt::format("{} completed, but audit logging failed: {}", text_,
                         nested_ ? nested_->message() : std::string());
    case K::DurabilityFailureAfterOperation:
      return fmt::format("{} completed, but its directory entry could not be confirmed durable: {}",
                         text_, text2_);
    case K::DurabilityAndAuditFailureAfterOperation:
      return fmt::format(
          "{} completed, but its directory entry could not be confirmed durable: {}; audit "
          "logging also failed: {}",
          text_, text2_, nested_ ? nested_->message() : std::string());
    case K::CorruptOverflowChain:
      return fmt::format("corrupted overflow chain: {}", text_);
    case K::RegionSealTampered:
      return "region content failed authentication (wrong key or erased region)";
    case K::RegionStoreCorrupt:
      return fmt::format("region key store is corrupt: {}", text_);
    case K::RegionKeysDisabled:
      return "per-region cryptographic erasure is not enabled for this database";
    case K::RegionKeysRequireFile:
      return "per-region cryptographic erasure requires a file-backed database (not in-memory)";
    case K::Interrupted:
      return "the operation was cancelled";
    case K::TransactionFailed:
      return "write transaction cannot be committed because an earlier mutation failed; roll it "
             "back";
    case K::ReopenRequired:
      return "an earlier commit's durability is unknown; reopen the database before writing";
    case K::RegionInUse:
      return fmt::format("memory region {} is in use by another operation", a_);
    case K::AtomInUse:
      return fmt::format("memory atom {} is in use by an external callback", a_);
    case K::Internal:
      return fmt::format("{} (internal error)", text_);
  }
  // Reached only when kind_ holds a value that is no enumerator.
  return "unknown storage error (internal error)";
}

std::string StorageError::debug() const {
  using K = StorageErrorKind;
  const std::string_view name = storage_error_kind_name(kind_);
  // Worked out before the switch for the two kinds that print it; for an error without a nested
  // one it is just an empty string.
  const std::string nested_debug = nested_ ? nested_->debug() : std::string();
  switch (kind_) {
    case K::PageTampered:
    case K::ChecksumMismatch:
    case K::PageOutOfBounds:
      return fmt::format("{}({})", name, page().debug());
    // The type comes before the page, as in the factory's parameters: "InvalidPageType(9,
    // PageId(7))".
    case K::InvalidPageType:
      return fmt::format("{}({}, {})", name, page_type(), page().debug());
    case K::UnsupportedVersion:
    case K::UnsupportedCipher:
    case K::UnsupportedKdf:
      return fmt::format("{}({})", name, a_);
    case K::FipsViolation:
    case K::TableNotFound:
    case K::TableAlreadyExists:
    case K::Sync:
    case K::Io:
    case K::CorruptOverflowChain:
    case K::RegionStoreCorrupt:
    case K::Internal:
      return fmt::format("{}({})", name, base::debug_quoted(text_));
    case K::TransactionTooLarge:
      // Doubled braces are fmt's escape for a literal one, so a capacity of 64 prints
      // "TransactionTooLarge { capacity: 64 }".
      return fmt::format("{} {{ capacity: {} }}", name, a_);
    case K::KeyTooLarge:
    case K::ValueTooLarge:
      return fmt::format("{} {{ size: {}, max: {} }}", name, a_, b_);
    case K::ReadBudgetExceeded:
      return fmt::format("{} {{ size: {}, max_value: {}, remaining: {} }}", name, a_, b_, c_);
    case K::InvalidMagic:
      return fmt::format("{} {{ expected: {}, found: {} }}", name, a_, b_);
    case K::NamedTableHashCollision:
      return fmt::format("{} {{ requested: {}, existing: {}, hash: {} }}", name,
                         base::debug_quoted(text_), base::debug_quoted(text2_), a_);
    // The nested form goes in unquoted because it is already a debug text with its own quoting,
    // e.g. AuditFailureAfterOperation { operation: "backup", source: Io("disk full") }.
    case K::AuditFailureAfterOperation:
      return fmt::format("{} {{ operation: {}, source: {} }}", name, base::debug_quoted(text_),
                         nested_debug);
    // The source is a plain text for this kind, so unlike the nested error above it is quoted.
    case K::DurabilityFailureAfterOperation:
      return fmt::format("{} {{ operation: {}, source: {} }}", name, base::debug_quoted(text_),
                         base::debug_quoted(text2_));
    case K::DurabilityAndAuditFailureAfterOperation:
      return fmt::format("{} {{ operation: {}, durability: {}, audit: {} }}", name,
                         base::debug_quoted(text_), base::debug_quoted(text2_), nested_debug);
    case K::RegionInUse:
      return fmt::format("{} {{ region_id: {} }}", name, a_);
    case K::AtomInUse:
      return fmt::format("{} {{ atom_id: {} }}", name, a_);
    // Kinds without fields print as the bare name, and a value outside the enum as "Unknown". A
    // new kind that carries fields needs its own case above, since no missing-case warning can be
    // counted on once a default exists.
    default:
      return std::string(name);
  }
}

}  // namespace keldorn
