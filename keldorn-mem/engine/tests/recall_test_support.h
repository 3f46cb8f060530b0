// Scaffolding of the recall tests: an engine over a scratch database with a plaintext
// region of the mock embedder set up through SQL (its row, its atoms table, its
// registry entry) and atoms written as rows, so recall is tested on exactly the stored
// values a test chooses.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keldorn-mem/engine/atoms_tables.h"
#include "keldorn-mem/engine/tests/engine_test_support.h"
#include "keldorn-mem/models/mock_embedder.h"
#include "keldorn-mem/recall/recall.h"

namespace keldorn::mem::testing {

inline constexpr std::int64_t kTestNow = 1'800'000'000'000'000;

struct TestAtom {
  std::int64_t id = 0;
  std::string kind = "fact";
  std::string text;
  std::string payload = "{}";
  double score = 0.5;
  std::optional<std::int64_t> expires_at;
  std::int64_t created_at = kTestNow;
  std::optional<std::vector<float>> embedding;  // default: the mock embedding of the text
  bool immutable = false;
};

class RecallTest : public EngineTest {
 protected:
  // The dimension of the test's regions and of its mock embedder.
  explicit RecallTest(std::uint16_t dim = 384)
      : kDim(dim), embedder(std::make_shared<MockEmbedder>(dim, DistanceMetric::Cosine)) {}

  void SetUp() override {
    start(false);
    if (HasFatalFailure()) return;
    region_id = add_region("notes");
  }

  // A plaintext region of the mock embedder at kDim, registered under `name`.
  std::int64_t add_region(const std::string& name) {
    const std::int64_t id = next_region++;
    auto conn = connect();
    EXPECT_TRUE(create_atoms_table(*conn, kDim, EmbeddingMetric::Cosine, false).has_value());
    auto inserted = conn->execute(
        "INSERT INTO memory_regions (id, name, embedding_dim, embedding_metric, model_id, "
        "encrypted, created_at) VALUES ($1, $2, $3, 'cosine', 'mock', 0, CURRENT_TIMESTAMP)",
        std::vector<sql::Value>{sql::Value::integer(id), sql::Value::text(name),
                                sql::Value::integer(kDim)});
    EXPECT_TRUE(inserted.has_value()) << inserted.error().message();
    RegionEntry entry;
    entry.embedder = embedder;
    entry.model_id = std::make_shared<const std::string>("mock");
    entry.region_id = id;
    entry.dim = kDim;
    entry.metric = EmbeddingMetric::Cosine;
    engine->regions().insert(name, std::move(entry));
    return id;
  }

  // Runs the writes of `body` in one transaction on one connection.
  template <class Body>
  void in_one_transaction(Body&& body) {
    batch_ = connect();
    ASSERT_TRUE(batch_->execute_sql("BEGIN").has_value());
    body();
    ASSERT_TRUE(batch_->execute_sql("COMMIT").has_value());
    batch_.reset();
  }
  // The transaction's connection when one is open, else a new one.
  sql::Connection& writer() {
    if (!batch_) own_ = connect();
    return batch_ ? *batch_ : *own_;
  }

  // A handle on the region registered under `name`.
  Region handle(std::string_view name = "notes") {
    auto found = engine->regions().region_handle(name);
    EXPECT_TRUE(found.has_value());
    return found ? *found : Region{};
  }

  std::string table() const { return atoms_table_name(kDim, EmbeddingMetric::Cosine, false); }

  void add(const TestAtom& atom, std::int64_t region = 0) {
    std::vector<float> embedding;
    if (atom.embedding) {
      embedding = *atom.embedding;
    } else {
      const std::string_view texts[] = {atom.text};
      embedding = (*embedder->embed_passages(texts)).front();
    }
    auto inserted = writer().execute(
        fmt::format("INSERT INTO {} (id, region_id, kind, embedding, payload, text_content, "
                    "score, confidence, access_count, immutable, created_at, accessed_at, "
                    "expires_at) VALUES ($1, $2, $3, $4, CAST($5 AS JSONB), $6, $7, 1.0, 0, $10, "
                    "$8, $8, $9)",
                    table()),
        std::vector<sql::Value>{
            sql::Value::integer(atom.id), sql::Value::integer(region ? region : region_id),
            sql::Value::text(atom.kind), sql::Value::vector(embedding),
            sql::Value::text(atom.payload), sql::Value::text(atom.text),
            sql::Value::real(atom.score), sql::Value::timestamp(atom.created_at),
            atom.expires_at ? sql::Value::timestamp(*atom.expires_at) : sql::Value::null(),
            sql::Value::integer(atom.immutable ? 1 : 0)});
    ASSERT_TRUE(inserted.has_value()) << inserted.error().message();
  }

  void link(std::int64_t src, std::int64_t dst, std::string_view kind) {
    auto inserted =
        writer().execute("INSERT INTO memory_edges (src_id, dst_id, kind) VALUES ($1, $2, $3)",
                         std::vector<sql::Value>{sql::Value::integer(src), sql::Value::integer(dst),
                                                 sql::Value::text(kind)});
    ASSERT_TRUE(inserted.has_value()) << inserted.error().message();
  }

  MemoryResult<std::vector<ProtectedHit>> run_recall(RecallRequest request,
                                                     RecallControls controls = {},
                                                     std::string_view name = "notes") {
    return recall(*engine, name, std::move(request), controls, nullptr);
  }

  std::vector<std::int64_t> recalled_ids(RecallRequest request, RecallControls controls = {}) {
    auto hits = run_recall(std::move(request), controls);
    EXPECT_TRUE(hits.has_value()) << hits.error().message();
    std::vector<std::int64_t> ids;
    if (hits) {
      for (const auto& h : *hits) ids.push_back(h.content().id);
    }
    return ids;
  }

  const std::uint16_t kDim;
  std::shared_ptr<const Embedder> embedder;
  std::int64_t region_id = 0;
  std::int64_t next_region = 1;
  std::unique_ptr<sql::Connection> batch_;
  std::unique_ptr<sql::Connection> own_;
};

}  // namespace keldorn::mem::testing
