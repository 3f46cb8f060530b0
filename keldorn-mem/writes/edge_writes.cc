/*
 * Links and unlinks two atoms through one shared transaction frame, edge_transaction, which each
 * operation fills with its own body. The frame looks up the region, takes the locks, opens a
 * connection, and inside the transaction revalidates the region and requires live endpoints before
 * the body runs. The body then changes the edge and, for similar_to, the pair's similarity record,
 * so both changes commit or roll back together.
 */
#include "keldorn-mem/writes/edge_writes.h"

#include <array>

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/atom_liveness.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/engine/write_steps.h"
#include "keldorn-mem/reads/graph_walk.h"
#include "keldorn-mem/reads/region_graph_source.h"
#include "keldorn-mem/writes/edge_upsert.h"

namespace keldorn::mem {

namespace {

MemoryResult<std::uint64_t> delete_rows(sql::Connection& conn, std::string_view text,
                                        std::span<const sql::Value> params) {
  auto done = conn.execute(text, params);
  if (!done) return std::unexpected(from_sql_error(std::move(done.error())));
  return rows_affected(*done);
}

// The number of deleted rows is dropped, because a pair without a similarity record is not an
// error.
MemoryResult<void> forget_similarity_record(sql::Connection& conn, std::int64_t src,
                                            std::int64_t dst) {
  const std::array<sql::Value, 2> pair = {sql::Value::integer(src), sql::Value::integer(dst)};
  TRY(delete_rows(conn, "DELETE FROM memory_similarity_edges WHERE src_id = $1 AND dst_id = $2",
                  pair));
  return {};
}

// Runs `body` in one write transaction on a fresh connection, under both locks, with
// the region revalidated and both endpoints live; any failure rolls back.
template <typename T, typename Body>
MemoryResult<T> edge_transaction(MemoryEngine& engine, std::string_view region_name,
                                 std::int64_t src, std::int64_t dst, Body&& body) {
  // flag is taken from shared_flag, which therefore has to stay in scope until the operation ends.
  const auto shared_flag = engine.database().current_cancellation();
  CancelFlag flag = shared_flag.get();
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  const std::string name = fold_region_name(region_name);
  // This lookup happens before the locks are taken, so the entry may be out of date by the time
  // they are held; revalidate_region settles that inside the transaction.
  ASSIGN_OR_RETURN(auto region, lookup_region(engine, name));
  // Declared before conn, so that on an early return the connection is destroyed first and the
  // locks are released after it.
  DatabaseHandle session = engine.lock_session(/*with_write_lock=*/true);
  ASSIGN_OR_RETURN(auto conn, engine.open_connection());
  // Called with the finished result of the transaction, so the region is retired only after the
  // commit or rollback, and the connection is closed while session still holds the locks.
  auto finish = [&](MemoryResult<T> result) -> MemoryResult<T> {
    if (!result) {
      retire_region_on_not_found(engine, name, region.region_id, result.error().kind(), session);
    }
    conn.reset();
    return result;
  };
  return finish(run_in_transaction(*conn, [&]() -> MemoryResult<T> {
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    TRY(revalidate_region(engine, *conn, region, name));
    const std::array<std::int64_t, 2> endpoints = {src, dst};
    // Only the check matters here and the selected keys are discarded. For a self-edge the id is
    // asked for once; with src 5 and dst 9 both are checked.
    TRY(select_live_atom_keys(engine, *conn, region, name,
                              std::span<const std::int64_t>(endpoints).first(src == dst ? 1 : 2)));
    ASSIGN_OR_RETURN(auto value, body(*conn, region, flag));
    // The last chance to cancel: an error returned here rolls back what the body wrote, while a
    // value lets the transaction commit.
    if (cancel_requested(flag)) return std::unexpected(interrupted_error());
    return value;
  }));
}

}  // namespace

MemoryResult<void> link_atoms(MemoryEngine& engine, std::string_view region_name, std::int64_t src,
                              std::int64_t dst, EdgeKind kind, float weight,
                              const sql::JsonTree* evidence) {
  // The body returns a bool only because the frame needs a value to carry; link_atoms drops it and
  // passes on just the error.
  auto linked = edge_transaction<bool>(
      engine, region_name, src, dst,
      [&](sql::Connection& conn, const Region& region, CancelFlag flag) -> MemoryResult<bool> {
        RegionGraphSource source(conn, region, atom_liveness(engine, region));
        const bool searched = kind == EdgeKind::Supersedes || kind == EdgeKind::DependsOn;
        // Runs before the upsert, so the graph is searched as it stands without the new edge.
        // Kinds other than the two above pass searched as false.
        TRY(check_link_cycle(source, src, dst, edge_kind_name(kind), searched, flag));
        TRY(upsert_edge(conn, src, dst, kind, weight, evidence));
        if (kind == EdgeKind::SimilarTo) TRY(forget_similarity_record(conn, src, dst));
        return true;
      });
  if (!linked) return std::unexpected(std::move(linked.error()));
  return {};
}

MemoryResult<bool> unlink_atoms(MemoryEngine& engine, std::string_view region_name,
                                std::int64_t src, std::int64_t dst, EdgeKind kind) {
  return edge_transaction<bool>(
      engine, region_name, src, dst,
      [&](sql::Connection& conn, const Region&, CancelFlag) -> MemoryResult<bool> {
        const std::array<sql::Value, 3> key = {sql::Value::integer(src), sql::Value::integer(dst),
                                               sql::Value::text(std::string(edge_kind_name(kind)))};
        ASSIGN_OR_RETURN(
            auto removed,
            delete_rows(conn,
                        "DELETE FROM memory_edges WHERE src_id = $1 AND dst_id = $2 AND kind = $3",
                        key));
        // An unlink that removed nothing leaves the similarity record as it is.
        if (removed != 0 && kind == EdgeKind::SimilarTo) {
          TRY(forget_similarity_record(conn, src, dst));
        }
        return removed != 0;
      });
}

}  // namespace keldorn::mem
