/*
 * Pins what a memory error shows its callers: the kind, the exact text and the fields it keeps,
 * and how SQL errors turn into memory errors. A table of errors runs through one loop that also
 * marks the kinds it met, so a kind without a row fails. The other tests build single errors and
 * follow a storage error nested in an SQL error nested in a memory error.
 */
#include "keldorn-mem/records/memory_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keldorn::mem {
namespace {

struct ErrorCase {
  std::string name;
  MemoryError error;
  MemoryErrorKind kind;
  std::string text;
};

// Eighteen rows for seventeen kinds, since Embedding has two: an interruption and a backend
// failure with its detail. The Sql row takes its expected text from the wrapped error, so it
// checks the pass-through and not the wording.
std::vector<ErrorCase> error_cases() {
  // The last row's braces must come out as written: a free text is not used as a format string.
  return {
      {"Sql", MemoryError::sql(sql::SqlError::table_not_found("t")), MemoryErrorKind::Sql,
       sql::SqlError::table_not_found("t").message()},
      {"EmbeddingInterrupted", MemoryError::embedding(EmbeddingError::interrupted()),
       MemoryErrorKind::Embedding, "embedding operation interrupted"},
      {"EmbeddingBackend", MemoryError::embedding(EmbeddingError::backend("no model")),
       MemoryErrorKind::Embedding, "embedding backend error: no model"},
      {"Database", MemoryError::database(StorageError::atom_in_use(9)), MemoryErrorKind::Database,
       "memory atom 9 is in use by an external callback"},
      {"Io",
       MemoryError::io(platform::PlatformError(platform::OsErrorKind::NotFound, 2,
                                               "open x: No such file or directory")),
       MemoryErrorKind::Io, "open x: No such file or directory"},
      {"RegionForgotten", MemoryError::region_forgotten("notes"), MemoryErrorKind::RegionForgotten,
       "region 'notes' has been forgotten: its content key was cryptographically erased"},
      {"RegionNotFound", MemoryError::region_not_found("notes"), MemoryErrorKind::RegionNotFound,
       "region 'notes' not found (call create_region first)"},
      {"RegionNotAttached", MemoryError::region_not_attached("notes"),
       MemoryErrorKind::RegionNotAttached,
       "region 'notes' exists but is not attached to an embedder in this engine (call "
       "attach_existing_region first)"},
      {"LinkCycle", MemoryError::link_cycle(3, 1), MemoryErrorKind::LinkCycle,
       "link 3->1 would create a cycle"},
      {"AtomNotLive", MemoryError::atom_not_live(3, "r"), MemoryErrorKind::AtomNotLive,
       "atom 3 is not live in region 'r'"},
      {"AtomNotMutable", MemoryError::atom_not_mutable(4, "r"), MemoryErrorKind::AtomNotMutable,
       "atom 4 is not live and mutable in region 'r'"},
      {"IdempotencyConflict", MemoryError::idempotency_conflict(12),
       MemoryErrorKind::IdempotencyConflict,
       "idempotency key is already bound to atom 12 with a different request"},
      {"DimensionMismatch", MemoryError::dimension_mismatch("r", 384, 768),
       MemoryErrorKind::DimensionMismatch, "region 'r' exists with dim 384, embedder has dim 768"},
      {"MetricMismatch", MemoryError::metric_mismatch("r", "cosine", "l2"),
       MemoryErrorKind::MetricMismatch, "region 'r' exists with metric cosine, embedder has l2"},
      {"ModelMismatch", MemoryError::model_mismatch("r", "A", "B"), MemoryErrorKind::ModelMismatch,
       "region 'r' exists for model 'A', requested 'B'; if its vectors really came from 'B' and "
       "only the label is wrong, call reclassify_region, and if they came from 'A' and you want "
       "'B', call reembed_region"},
      {"ReadLimitExceeded", MemoryError::read_limit_exceeded(10, 8, 3),
       MemoryErrorKind::ReadLimitExceeded,
       "memory read limit exceeded: item is 10 bytes, per-item limit is 8 bytes, 3 bytes remain"},
      {"WorkLimitExceeded", MemoryError::work_limit_exceeded(100000, "graph expansion"),
       MemoryErrorKind::WorkLimitExceeded, "graph expansion exceeds the work limit of 100000"},
      {"Message", MemoryError::text("any {} text"), MemoryErrorKind::Message, "any {} text"},
  };
}

TEST(MemoryErrorTest, EveryKindPrintsItsTemplateAndTag) {
  std::vector<bool> seen(kMemoryErrorKindCount, false);
  for (const auto& c : error_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
    seen[static_cast<std::size_t>(c.kind)] = true;
  }
  // Catches a kind that was counted but given no row: its slot stays false, and the tag printed is
  // its number in the enum.
  for (std::size_t tag = 0; tag < seen.size(); ++tag) EXPECT_TRUE(seen[tag]) << "tag " << tag;
  // Message is pinned at 16, so a kind put in ahead of it that moves the number fails here.
  EXPECT_EQ(static_cast<int>(MemoryErrorKind::Message), 16);
}

TEST(MemoryErrorTest, FieldsAreKept) {
  // The two ends of a cycle land in different accessors: the source 7 in atom_id(), which
  // AtomNotLive uses too, and the destination 9 in link_destination().
  auto cycle = MemoryError::link_cycle(7, 9);
  EXPECT_EQ(cycle.atom_id(), 7);
  EXPECT_EQ(cycle.link_destination(), 9);
  auto dim = MemoryError::dimension_mismatch("notes", 3, 4);
  EXPECT_EQ(dim.region(), "notes");
  EXPECT_EQ(MemoryError::atom_not_live(5, "x").atom_id(), 5);
  EXPECT_EQ(MemoryError::region_forgotten("y").region(), "y");
  // A Message error has no region and answers with the empty text, so asking it for one is
  // allowed.
  EXPECT_EQ(MemoryError::text("m").region(), "");
}

TEST(MemoryErrorTest, FromSqlErrorMapsTheReadBudgetAndCancellationAndKeepsEverythingElse) {
  // The budget error sits in a storage error in an SQL error. The mapping lifts it out and keeps
  // its three figures, 10, 8 and 3, so a caller can read them without parsing the text.
  auto limit = from_sql_error(sql::SqlError::storage(StorageError::read_budget_exceeded(10, 8, 3)));
  ASSERT_EQ(limit.kind(), MemoryErrorKind::ReadLimitExceeded);
  EXPECT_EQ(limit.item_size(), 10u);
  EXPECT_EQ(limit.per_item_limit(), 8u);
  EXPECT_EQ(limit.remaining(), 3u);
  EXPECT_EQ(limit.message(),
            "memory read limit exceeded: item is 10 bytes, per-item limit is 8 bytes, 3 bytes "
            "remain");

  // Cancellation becomes Database rather than Sql, so its storage error is reached directly
  // through storage_error(), one level nearer than for the missing table below.
  auto cancelled = from_sql_error(sql::SqlError::storage(StorageError::interrupted()));
  ASSERT_EQ(cancelled.kind(), MemoryErrorKind::Database);
  ASSERT_NE(cancelled.storage_error(), nullptr);
  EXPECT_EQ(cancelled.storage_error()->kind(), StorageErrorKind::Interrupted);
  EXPECT_EQ(cancelled.message(), "the operation was cancelled");

  // A missing table stays an Sql error with both layers intact. Each pointer is asserted before it
  // is followed, since a null one would crash the test program instead of failing one test.
  auto storage = from_sql_error(sql::SqlError::storage(StorageError::table_not_found("t")));
  ASSERT_EQ(storage.kind(), MemoryErrorKind::Sql);
  ASSERT_NE(storage.sql_error(), nullptr);
  ASSERT_NE(storage.sql_error()->storage_error(), nullptr);
  EXPECT_EQ(storage.sql_error()->storage_error()->kind(), StorageErrorKind::TableNotFound);

  auto plain = from_sql_error(sql::SqlError::unique_violation("memory_regions_name"));
  ASSERT_EQ(plain.kind(), MemoryErrorKind::Sql);
  EXPECT_EQ(plain.message(), sql::SqlError::unique_violation("memory_regions_name").message());
}

TEST(MemoryErrorTest, NotAvailableYetNamesTheConstructAndItsOwner) {
  auto seam = not_available_yet("engine recovery at open", "memory store, regions and keys");
  EXPECT_EQ(seam.kind(), MemoryErrorKind::Sql);
  EXPECT_EQ(seam.sql_error()->kind(), sql::SqlErrorKind::Unsupported);
  // Looks for a part of the text, so words that the SQL error puts around it do not matter.
  EXPECT_NE(
      seam.message().find(
          "engine recovery at open is not available yet: needs memory store, regions and keys"),
      std::string::npos);
}

}  // namespace
}  // namespace keldorn::mem
