/*
 * Tests a caller's region handle against the stored row and, when it holds, keeps the region in
 * use while the work goes on. begin_region_session runs the whole sequence itself; the other two
 * session functions join it later, one with the caller's connection and lock, the last with a
 * finished verdict. They settle the verdict first and pin second, both under the session lock.
 * open_region_stage takes the same first steps but hands the open connection on inside the stage.
 */
#include "keldorn-mem/engine/region_session.h"

#include "keldorn-base/try.h"
#include "keldorn-mem/engine/region_rows.h"

namespace keldorn::mem {

MemoryResult<RegionSession> begin_region_session_on(MemoryEngine& engine, sql::Connection& conn,
                                                    std::string_view name, const Region& region,
                                                    CancelFlag flag, DatabaseHandle& span) {
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  return begin_checked_region_session(engine, name, region, flag, span,
                                      revalidate_region(engine, conn, region, name));
}

MemoryResult<void> settle_revalidation(MemoryEngine& engine, std::string_view name,
                                       const Region& region, DatabaseHandle& span,
                                       MemoryResult<void> revalidated) {
  // The error kind is passed on unfiltered, so the retiring call decides which failures take the
  // entry out; the verdict itself comes back unchanged.
  if (!revalidated) {
    retire_region_on_not_found(engine, name, region.region_id, revalidated.error().kind(), span);
  }
  return revalidated;
}

MemoryResult<RegionSession> begin_checked_region_session(MemoryEngine& engine,
                                                         std::string_view name,
                                                         const Region& region, CancelFlag flag,
                                                         DatabaseHandle& span,
                                                         MemoryResult<void> revalidated) {
  TRY(settle_revalidation(engine, name, region, span, std::move(revalidated)));
  // The pin is counted while the caller still holds span, so work that needs the session lock
  // cannot come between the check and the count.
  RegionPin pin = engine.database().pin_in_use(static_cast<std::uint64_t>(region.region_id));
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  return RegionSession(std::move(pin));
}

MemoryResult<RegionSession> begin_region_session(MemoryEngine& engine, std::string_view name,
                                                 const Region& region, CancelFlag flag) {
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  DatabaseHandle span = engine.lock_session();
  auto connection = engine.open_connection();
  if (!connection) return std::unexpected(std::move(connection.error()));
  // No flag is passed down, so a cancel is looked at again once the lock is released. On failure
  // the early return leaves that release to span's destructor.
  auto session = begin_region_session_on(engine, **connection, name, region, nullptr, span);
  connection->reset();
  if (!session) return session;
  span.release();
  if (cancel_requested(flag)) return std::unexpected(interrupted_error());
  return session;
}

RegionStage::RegionStage(MemoryEngine& engine, std::string_view name, const Region& region,
                         DatabaseHandle span)
    : engine_(&engine),
      name_(name),
      region_id_(region.region_id),
      span_(std::make_unique<DatabaseHandle>(std::move(span))) {}

RegionStage::~RegionStage() {
  connection_.reset();
  pin_.release();
  span_.reset();
}

void RegionStage::evict_on(const MemoryError& error) {
  // span_ is null in a stage that was moved from, which then has nothing to retire.
  if (span_) retire_region_on_not_found(*engine_, name_, region_id_, error.kind(), *span_);
}

MemoryResult<RegionStage> open_region_stage(MemoryEngine& engine, std::string_view name,
                                            const Region& region, StageForm form) {
  RegionStage stage(engine, name, region, engine.lock_session());
  auto connection = engine.open_connection();
  if (!connection) return std::unexpected(std::move(connection.error()));
  stage.connection_ = std::move(*connection);
  auto revalidated = stage.settle(revalidate_region(engine, *stage.connection_, region, name));
  if (!revalidated) return std::unexpected(std::move(revalidated.error()));
  if (form == StageForm::Pinned) {
    // The pin is counted before the lock goes, so the region is covered without a gap.
    stage.pin_ = engine.database().pin_in_use(static_cast<std::uint64_t>(region.region_id));
    // The pinned stage reads under its pin alone; an entry retired later goes at once.
    stage.span_->release();
  }
  return stage;
}

}  // namespace keldorn::mem
