#include "keldorn-sql/eval/compiled_path_memo.h"

#include "keldorn-sql/eval/statement_context.h"
#include "sql-json-path/sql/sql_json_path.h"

namespace keldorn::sql {

namespace {

// A compiled path with what it was compiled from. The path shares the entry's
// lifetime through the aliasing pointer handed out.
struct PathMemoEntry {
  std::string text;
  const TimeZone* zone = nullptr;
  std::int32_t date = 0;
  json_path::JsonPath path;
};

bool fits_statement_zone(const PathMemoEntry& entry) {
  const auto& slot = json_path_zone();
  if (!slot || !slot->zone) return entry.zone == nullptr;
  return entry.zone == slot->zone.get() && entry.date == slot->date;
}

}  // namespace

CompiledPath memoised_path(const CallSiteMemo* memo, const Value& text) {
  if (memo == nullptr) return nullptr;
  if (text.tag() != ValueTag::Text && text.tag() != ValueTag::Json) return nullptr;
  // One reference is taken from the memo and handed on: every row's call comes here.
  auto stored = std::static_pointer_cast<const PathMemoEntry>(memo->load());
  if (!stored || stored->text != text.as_text() || !fits_statement_zone(*stored)) return nullptr;
  const json_path::JsonPath* path = &stored->path;
  return CompiledPath(std::move(stored), path);
}

SqlResult<CompiledPath> compile_path_into(const CallSiteMemo* memo, std::string text,
                                          const buffer::CancelFlag* cancel) {
  std::optional<json_path::StatementPathZone> zone;
  if (const auto& slot = json_path_zone()) {
    zone = json_path::StatementPathZone{slot->zone, slot->date};
  }
  auto path = json_path::compile_json_path(text, zone, cancel);
  if (!path) return std::unexpected(std::move(path.error()));
  auto entry = std::make_shared<PathMemoEntry>();
  entry->text = std::move(text);
  if (zone && zone->zone) {
    entry->zone = zone->zone.get();
    entry->date = zone->date;
  }
  entry->path = std::move(*path);
  CompiledPath compiled(entry, &entry->path);
  if (memo != nullptr) memo->store(std::shared_ptr<const void>(std::move(entry)));
  return compiled;
}

}  // namespace keldorn::sql
