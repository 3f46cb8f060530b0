/*
 * Pins the exact SQL text and bound values of edge listings without a database. edge_conditions
 * turns a query into the shared WHERE part and its first parameters; edge_page then adds the
 * columns, the cursor, the order and the limit. The first step has three outcomes: an error, a
 * success without conditions when nothing can match, or conditions to build on.
 */
#include "keldorn-mem/reads/edge_listing_query.h"

#include <gtest/gtest.h>

#include <vector>

#include "keldorn-sql/types/value_format.h"

namespace keldorn::mem {
namespace {

// Compares values by their debug text, so a mismatch prints in readable form.
std::vector<std::string> debug(const std::vector<sql::Value>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) out.push_back(sql::value_debug(v));
  return out;
}

TEST(EdgeListingQuery, TheWorkedExample) {
  EdgeQuery query;
  query.src = IdFilter::one(5);
  query.kind = EdgeKind::Causes;
  query.after = EdgeCursor{5, 9, "refines"};
  query.limit = 11;
  auto base = edge_conditions(7, 1000, query, nullptr);
  ASSERT_TRUE(base.has_value() && base->has_value());
  EdgePage page = edge_page(**base, kEdgeColumns, "", "T", query.after, 11);
  // The cursor 5, 9, "refines" lets through later kinds of 5->9, then larger destinations of 5,
  // then larger sources. Its parts are bound once each as $5 to $7 and reused within the
  // condition.
  EXPECT_EQ(page.text,
            "SELECT e.src_id, e.dst_id, e.kind, e.weight, CAST(e.evidence_ref AS TEXT) FROM "
            "memory_edges e JOIN T s ON s.id = e.src_id JOIN T d ON d.id = e.dst_id WHERE "
            "s.region_id = $1 AND d.region_id = $1 AND (s.expires_at IS NULL OR s.expires_at > $2) "
            "AND (d.expires_at IS NULL OR d.expires_at > $2) AND e.src_id = $3 AND e.kind = $4 AND "
            "(e.src_id > $5 OR (e.src_id = $5 AND e.dst_id > $6) OR (e.src_id = $5 AND e.dst_id = "
            "$6 AND e.kind > $7)) ORDER BY e.src_id, e.dst_id, e.kind LIMIT $8");
  // The order must follow the placeholders. The value 5 appears twice because the source filter is
  // $3 and the cursor's source is $5.
  const std::vector<sql::Value> expected = {
      sql::Value::integer(7),      sql::Value::timestamp(1000), sql::Value::integer(5),
      sql::Value::text("causes"),  sql::Value::integer(5),      sql::Value::integer(9),
      sql::Value::text("refines"), sql::Value::integer(11)};
  EXPECT_EQ(debug(page.parameters), debug(expected));
}

TEST(EdgeListingQuery, ProvenanceOfTwoHits) {
  const std::vector<std::int64_t> hits = {4, 7};
  EdgeQuery query;
  query.src = IdFilter::any_of(hits);
  query.kind = EdgeKind::DerivedFrom;
  query.limit = 10001;
  auto base = edge_conditions(7, 1000, query, nullptr);
  ASSERT_TRUE(base.has_value() && base->has_value());
  EdgePage page = edge_page(**base, kProvenanceColumns, "", "T", std::nullopt, 10001);
  EXPECT_EQ(page.text,
            "SELECT e.src_id, e.dst_id, e.kind FROM memory_edges e JOIN T s ON s.id = e.src_id "
            "JOIN T d ON d.id = e.dst_id WHERE s.region_id = $1 AND d.region_id = $1 AND "
            "(s.expires_at IS NULL OR s.expires_at > $2) AND (d.expires_at IS NULL OR "
            "d.expires_at > $2) AND e.src_id IN ($3, $4) AND e.kind = $5 ORDER BY e.src_id, "
            "e.dst_id, e.kind LIMIT $6");
  // Two source ids take $3 and $4, which moves the kind to $5, index 4 here. With no cursor the
  // limit follows at once as $6.
  EXPECT_EQ(sql::value_debug(page.parameters[4]),
            sql::value_debug(sql::Value::text("derived_from")));
}

TEST(EdgeListingQuery, AnEmptyAnyOfMatchesNothing) {
  EdgeQuery query;
  query.dst = IdFilter::any_of({});
  auto base = edge_conditions(7, 1000, query, nullptr);
  ASSERT_TRUE(base.has_value());
  // An empty id list is a success that holds no conditions, so no statement is needed. The set
  // flag below gives an error instead.
  EXPECT_FALSE(base->has_value());
  buffer::CancelFlag flag{1};
  const std::vector<std::int64_t> ids = {1};
  query.dst = IdFilter::any_of(ids);
  EXPECT_FALSE(edge_conditions(7, 1000, query, &flag).has_value());
}

}  // namespace
}  // namespace keldorn::mem
