// The one error type of the storage engine: page store, B+trees, transactions, the
// database core, the key stores and the audit log all return it. A value is one kind
// plus that kind's fields; `message()` is the fixed text every layer above prints,
// `debug()` the form used in logs. Layers above wrap it unchanged, so kind and fields
// survive up to whoever reports the failure. Values are moved or deep-copied, never
// shared; the nested error of the after-operation kinds is owned by its parent.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "keldorn-base/page_id.h"
#include "platform/platform_error.h"

namespace keldorn {

// The ordinals are fixed: they are part of how the kinds are reported.
enum class StorageErrorKind : std::uint8_t {
  PageTampered = 0,
  BadPassphrase = 1,
  DatabaseLocked = 2,
  KeyFileMismatch = 3,
  TransactionTooLarge = 4,
  PageIdExhausted = 5,
  TxnIdExhausted = 6,
  DatabaseCorrupted = 7,
  SlotDowngradeDetected = 8,
  LegacySlotWriteOnV1File = 9,
  ChecksumMismatch = 10,
  InvalidPageType = 11,
  KeyTooLarge = 12,
  ValueTooLarge = 13,
  ReadBudgetExceeded = 14,
  InvalidMagic = 15,
  UnsupportedVersion = 16,
  KeyFileIntegrity = 17,
  InvalidKeyFileMagic = 18,
  KeyUnwrapFailed = 19,
  NoWriteTransaction = 20,
  WriteTransactionActive = 21,
  PageOutOfBounds = 22,
  BufferPoolFull = 23,
  UnsupportedCipher = 24,
  UnsupportedKdf = 25,
  FipsViolation = 26,
  TableNotFound = 27,
  TableAlreadyExists = 28,
  NamedTableHashCollision = 29,
  PassphraseRequired = 30,
  Sync = 31,
  Io = 32,
  AuditFailureAfterOperation = 33,
  DurabilityFailureAfterOperation = 34,
  DurabilityAndAuditFailureAfterOperation = 35,
  CorruptOverflowChain = 36,
  RegionSealTampered = 37,
  RegionStoreCorrupt = 38,
  RegionKeysDisabled = 39,
  RegionKeysRequireFile = 40,
  Interrupted = 41,
  TransactionFailed = 42,
  ReopenRequired = 43,
  RegionInUse = 44,
  AtomInUse = 45,
  // A broken invariant of the engine's own code (a cell that was checked to fit and
  // does not, a page missing from a map): a failure of the request, never a verdict on
  // the stored data. Placed after the reported kinds so their ordinals stay as they are.
  Internal = 46,
};

inline constexpr std::size_t kStorageErrorKindCount = 47;

// The kind's name as written in code, e.g. "PageTampered".
std::string_view storage_error_kind_name(StorageErrorKind kind);

class StorageError {
 public:
  // Kinds without fields.
  static StorageError bad_passphrase() { return StorageError(StorageErrorKind::BadPassphrase); }
  static StorageError database_locked() { return StorageError(StorageErrorKind::DatabaseLocked); }
  static StorageError key_file_mismatch() {
    return StorageError(StorageErrorKind::KeyFileMismatch);
  }
  static StorageError page_id_exhausted() {
    return StorageError(StorageErrorKind::PageIdExhausted);
  }
  static StorageError txn_id_exhausted() { return StorageError(StorageErrorKind::TxnIdExhausted); }
  static StorageError database_corrupted() {
    return StorageError(StorageErrorKind::DatabaseCorrupted);
  }
  static StorageError slot_downgrade_detected() {
    return StorageError(StorageErrorKind::SlotDowngradeDetected);
  }
  static StorageError legacy_slot_write_on_v1_file() {
    return StorageError(StorageErrorKind::LegacySlotWriteOnV1File);
  }
  static StorageError key_file_integrity() {
    return StorageError(StorageErrorKind::KeyFileIntegrity);
  }
  static StorageError invalid_key_file_magic() {
    return StorageError(StorageErrorKind::InvalidKeyFileMagic);
  }
  static StorageError key_unwrap_failed() {
    return StorageError(StorageErrorKind::KeyUnwrapFailed);
  }
  static StorageError no_write_transaction() {
    return StorageError(StorageErrorKind::NoWriteTransaction);
  }
  static StorageError write_transaction_active() {
    return StorageError(StorageErrorKind::WriteTransactionActive);
  }
  static StorageError buffer_pool_full() { return StorageError(StorageErrorKind::BufferPoolFull); }
  static StorageError passphrase_required() {
    return StorageError(StorageErrorKind::PassphraseRequired);
  }
  static StorageError region_seal_tampered() {
    return StorageError(StorageErrorKind::RegionSealTampered);
  }
  static StorageError region_keys_disabled() {
    return StorageError(StorageErrorKind::RegionKeysDisabled);
  }
  static StorageError region_keys_require_file() {
    return StorageError(StorageErrorKind::RegionKeysRequireFile);
  }
  static StorageError interrupted() { return StorageError(StorageErrorKind::Interrupted); }
  static StorageError transaction_failed() {
    return StorageError(StorageErrorKind::TransactionFailed);
  }
  static StorageError reopen_required() { return StorageError(StorageErrorKind::ReopenRequired); }

  // Kinds naming a page.
  static StorageError page_tampered(PageId page);
  static StorageError checksum_mismatch(PageId page);
  static StorageError invalid_page_type(std::uint16_t page_type, PageId page);
  static StorageError page_out_of_bounds(PageId page);

  // Kinds with numbers.
  static StorageError transaction_too_large(std::uint64_t capacity);
  static StorageError key_too_large(std::uint64_t size, std::uint64_t max);
  static StorageError value_too_large(std::uint64_t size, std::uint64_t max);
  static StorageError read_budget_exceeded(std::uint64_t size, std::uint64_t max_value,
                                           std::uint64_t remaining);
  static StorageError invalid_magic(std::uint32_t expected, std::uint32_t found);
  static StorageError unsupported_version(std::uint32_t version);
  static StorageError unsupported_cipher(std::uint8_t cipher_id);
  static StorageError unsupported_kdf(std::uint8_t kdf_id);
  static StorageError region_in_use(std::uint64_t region_id);
  static StorageError atom_in_use(std::uint64_t atom_id);

  // Kinds with texts.
  static StorageError fips_violation(std::string text);
  static StorageError table_not_found(std::string table_name);
  static StorageError table_already_exists(std::string table_name);
  static StorageError named_table_hash_collision(std::string requested, std::string existing,
                                                 std::uint32_t hash);
  static StorageError sync(std::string text);
  static StorageError corrupt_overflow_chain(std::string text);
  static StorageError region_store_corrupt(std::string text);
  // `text` is the fixed text of the broken invariant, e.g. "rebuild_cells: cell data
  // should fit"; the message is that text followed by " (internal error)".
  static StorageError internal(std::string text);

  // An I/O error: the platform's error value with its kind and text kept, or a message
  // this layer invents, carried as an I/O error of the stated kind.
  static StorageError io(const platform::PlatformError& error);
  static StorageError io(std::string message,
                         platform::OsErrorKind kind = platform::OsErrorKind::Other);

  // A completed operation whose follow-up step failed. `operation` is a fixed name
  // chosen by the raising code, never user input; the I/O errors are message texts.
  static StorageError audit_failure_after_operation(std::string operation, StorageError source);
  static StorageError durability_failure_after_operation(std::string operation, std::string source);
  static StorageError durability_and_audit_failure_after_operation(std::string operation,
                                                                   std::string durability,
                                                                   StorageError audit);

  StorageError(const StorageError& other);
  StorageError& operator=(const StorageError& other);
  StorageError(StorageError&&) noexcept = default;
  StorageError& operator=(StorageError&&) noexcept = default;
  ~StorageError() = default;

  StorageErrorKind kind() const { return kind_; }

  // The display text, e.g. "page page:7 failed MAC verification: data has been
  // tampered with".
  std::string message() const;
  // The log form, e.g. "ChecksumMismatch(PageId(7))" or "RegionInUse { region_id: 3 }".
  std::string debug() const;

  // Field accessors; each is meaningful only for the kinds that carry the field and
  // returns zero or empty otherwise.
  PageId page() const { return PageId(static_cast<std::uint32_t>(a_)); }
  std::uint16_t page_type() const { return static_cast<std::uint16_t>(b_); }
  std::uint64_t capacity() const { return a_; }
  std::uint64_t size() const { return a_; }
  std::uint64_t max() const { return b_; }
  std::uint64_t max_value() const { return b_; }
  std::uint64_t remaining() const { return c_; }
  std::uint32_t expected() const { return static_cast<std::uint32_t>(a_); }
  std::uint32_t found() const { return static_cast<std::uint32_t>(b_); }
  std::uint32_t version() const { return static_cast<std::uint32_t>(a_); }
  std::uint8_t cipher_id() const { return static_cast<std::uint8_t>(a_); }
  std::uint8_t kdf_id() const { return static_cast<std::uint8_t>(a_); }
  std::uint32_t hash() const { return static_cast<std::uint32_t>(a_); }
  std::uint64_t region_id() const { return a_; }
  std::uint64_t atom_id() const { return a_; }
  // The text of FipsViolation, Sync, CorruptOverflowChain, RegionStoreCorrupt, Io and
  // Internal,
  // the table name of TableNotFound and TableAlreadyExists, and the requested name of
  // NamedTableHashCollision.
  const std::string& text() const { return text_; }
  const std::string& table_name() const { return text_; }
  const std::string& requested() const { return text_; }
  const std::string& existing() const { return text2_; }
  // The operation of kinds 33-35, and the I/O error text of kinds 34 (`source`) and
  // 35 (`durability`).
  const std::string& operation() const { return text_; }
  const std::string& io_error() const { return text2_; }
  // The nested error of AuditFailureAfterOperation (`source`) and of
  // DurabilityAndAuditFailureAfterOperation (`audit`); null for other kinds.
  const StorageError* nested() const { return nested_.get(); }
  // The I/O error kind of Io.
  platform::OsErrorKind io_kind() const { return static_cast<platform::OsErrorKind>(a_); }

 private:
  explicit StorageError(StorageErrorKind kind) : kind_(kind) {}

  StorageErrorKind kind_;
  std::uint64_t a_ = 0;
  std::uint64_t b_ = 0;
  std::uint64_t c_ = 0;
  std::string text_;
  std::string text2_;
  std::unique_ptr<StorageError> nested_;
};

template <typename T>
using StorageResult = std::expected<T, StorageError>;

}  // namespace keldorn

template <>
struct fmt::formatter<keldorn::StorageError> : fmt::formatter<std::string_view> {
  auto format(const keldorn::StorageError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
