/*
 * Turns view, trigger and materialised-view definitions into byte records and back. Each encoder
 * writes a version byte and then its fields through a MetadataWriter, whose take() gives the
 * result. Each decoder has open_record check that byte and then reads the fields one after
 * another. The codecs write no field names, so a decoder must read in exactly the order its
 * encoder writes. The first failed read ends the decode with its error, and no partly filled
 * definition is returned.
 */
#include "keldorn-sql/encoding/catalog_object_records.h"

#include "keldorn-sql/encoding/metadata_reader.h"
#include "keldorn-sql/encoding/metadata_writer.h"
#include "keldorn-sql/types/invalid_value_failure.h"

namespace keldorn::sql {

namespace {

// Shared by all three record kinds, so a change here makes every decoder refuse the records stored
// before it.
constexpr std::uint8_t kRecordVersion = 1;

// Declares var as the result of expr and returns its error from the enclosing function on failure.
// The value is then reached as *var. It expands to more than one statement, so it needs a braced
// block and cannot be the lone body of an if.
#define KELDORN_READ(var, expr) \
  auto var = (expr);            \
  if (!var) return std::unexpected(std::move(var.error()))

// The version byte and the minimum length every record shares.
SqlResult<MetadataReader> open_record(std::span<const std::uint8_t> bytes,
                                      const char* version_message) {
  // The empty test comes first so that bytes[0] is not read from an empty span. Each caller passes
  // its own message, which names the kind of record.
  if (bytes.empty() || bytes[0] != kRecordVersion) return invalid_value_failure(version_message);
  if (bytes.size() <= 2) return MetadataReader::truncated();
  // The reader starts after the version byte, so decoders begin with the first real field.
  return MetadataReader(bytes.subspan(1));
}

// Maps a stored empty text back to "no alias", since the record has no other mark for an absent
// one.
std::optional<std::string> absent_if_empty(std::optional<std::string> text) {
  return text && !text->empty() ? std::move(text) : std::nullopt;
}

}  // namespace

// The writes are not checked one by one; the outcome of the whole encoding is what take() returns.
SqlResult<std::vector<std::uint8_t>> encode_view_definition(const ViewDef& view) {
  MetadataWriter w;
  w.u8(kRecordVersion);
  w.short_text(view.name);
  w.long_text(view.sql);
  w.text_list(view.column_aliases);
  return w.take();
}

SqlResult<ViewDef> decode_view_definition(std::span<const std::uint8_t> bytes) {
  KELDORN_READ(r, open_record(bytes, "invalid view definition version"));
  ViewDef view;
  KELDORN_READ(name, r->short_text());
  KELDORN_READ(sql, r->long_text());
  KELDORN_READ(aliases, r->text_list());
  view.name = std::move(*name);
  view.sql = std::move(*sql);
  view.column_aliases = std::move(*aliases);
  return view;
}

// Optional parts are written as a flag byte followed by the value when the flag is 1, so the
// decoder knows whether to read on.
SqlResult<std::vector<std::uint8_t>> encode_trigger_definition(const TriggerDef& trigger) {
  MetadataWriter w;
  w.u8(kRecordVersion);
  w.short_text(trigger.name);
  // The enum's numeric value goes into the record, so reordering the enumerators of TriggerTiming
  // would change the meaning of stored triggers. The same holds for the granularity below.
  w.u8(static_cast<std::uint8_t>(trigger.timing));
  w.count16(trigger.events.size());
  for (const TriggerEvent& event : trigger.events) {
    // Event tags are spelled out rather than cast from the enum, so they stay fixed if Kind is
    // reordered. They must match the tags in decode_trigger_definition.
    switch (event.kind) {
      case TriggerEvent::Kind::Insert:
        w.u8(0);
        break;
      case TriggerEvent::Kind::Delete:
        w.u8(1);
        break;
      case TriggerEvent::Kind::Update:
        w.u8(2);
        // A column list follows tag 2 alone. The decoder reads one just for that tag, so writing
        // it for another kind would shift every later field.
        w.text_list(event.columns);
        break;
    }
  }
  w.short_text(trigger.target);
  w.u8(static_cast<std::uint8_t>(trigger.granularity));
  w.u8(trigger.referencing ? 1 : 0);
  if (trigger.referencing) {
    w.optional_short_text(trigger.referencing->old_table_alias);
    w.optional_short_text(trigger.referencing->new_table_alias);
  }
  w.u8(trigger.when_sql ? 1 : 0);
  if (trigger.when_sql) w.long_text(*trigger.when_sql);
  w.long_text(trigger.body_sql);
  w.u8(trigger.enabled ? 1 : 0);
  // The signed time passes through an unsigned 64-bit field and is cast back on reading, which
  // keeps times before 1970: -1 is stored as 2^64 - 1.
  w.u64(static_cast<std::uint64_t>(trigger.created));
  return w.take();
}

// Tag bytes are checked before they are cast or acted on, so a damaged record gives an error
// rather than an enum value outside the known set. Flag bytes are looser: any non-zero value
// counts as set.
SqlResult<TriggerDef> decode_trigger_definition(std::span<const std::uint8_t> bytes) {
  KELDORN_READ(r, open_record(bytes, "invalid trigger definition version"));
  TriggerDef trigger;
  KELDORN_READ(name, r->short_text());
  trigger.name = std::move(*name);
  KELDORN_READ(timing, r->u8());
  // Timings 0 to 2 are accepted; a new enumerator needs this limit raised as well.
  if (*timing > 2) return invalid_value_failure("invalid trigger timing tag");
  trigger.timing = static_cast<TriggerTiming>(*timing);
  KELDORN_READ(events, r->count(1));
  // An event takes one byte, or one byte and a column list for an update, so the position of the
  // next event is known only after this one has been read.
  for (std::uint16_t i = 0; i < *events; ++i) {
    KELDORN_READ(tag, r->u8());
    if (*tag > 2) return invalid_value_failure("invalid trigger event tag");
    TriggerEvent event;
    if (*tag == 0) {
      event.kind = TriggerEvent::Kind::Insert;
    } else if (*tag == 1) {
      event.kind = TriggerEvent::Kind::Delete;
    } else {
      event.kind = TriggerEvent::Kind::Update;
      KELDORN_READ(columns, r->text_list());
      event.columns = std::move(*columns);
    }
    trigger.events.push_back(std::move(event));
  }
  KELDORN_READ(target, r->short_text());
  trigger.target = std::move(*target);
  KELDORN_READ(granularity, r->u8());
  if (*granularity > 1) return invalid_value_failure("invalid trigger granularity tag");
  trigger.granularity = static_cast<TriggerGranularity>(*granularity);
  KELDORN_READ(referencing, r->u8());
  // Both aliases are read whenever the flag is set, even if one is absent, because the encoder
  // writes a text for each.
  if (*referencing != 0) {
    KELDORN_READ(old_alias, r->optional_short_text());
    KELDORN_READ(new_alias, r->optional_short_text());
    trigger.referencing = TransitionTables{absent_if_empty(std::move(*new_alias)),
                                           absent_if_empty(std::move(*old_alias))};
  }
  KELDORN_READ(has_when, r->u8());
  if (*has_when != 0) {
    KELDORN_READ(when, r->long_text());
    trigger.when_sql = std::move(*when);
  }
  KELDORN_READ(body, r->long_text());
  trigger.body_sql = std::move(*body);
  KELDORN_READ(enabled, r->u8());
  trigger.enabled = *enabled != 0;
  KELDORN_READ(created, r->u64());
  trigger.created = static_cast<std::int64_t>(*created);
  return trigger;
}

// The populated flag is written before the creation time, unlike the member order in MatviewDef.
// The record's order is the one the decoder depends on.
SqlResult<std::vector<std::uint8_t>> encode_matview_definition(const MatviewDef& matview) {
  MetadataWriter w;
  w.u8(kRecordVersion);
  w.short_text(matview.name);
  w.long_text(matview.sql);
  w.short_text(matview.storage_table);
  w.u8(matview.populated ? 1 : 0);
  w.u64(static_cast<std::uint64_t>(matview.created));
  return w.take();
}

SqlResult<MatviewDef> decode_matview_definition(std::span<const std::uint8_t> bytes) {
  // The reads run in record order and the members are filled afterwards, so the assignments below
  // may be reordered freely but the reads may not.
  KELDORN_READ(r, open_record(bytes, "invalid matview definition version"));
  MatviewDef matview;
  KELDORN_READ(name, r->short_text());
  KELDORN_READ(sql, r->long_text());
  KELDORN_READ(storage, r->short_text());
  KELDORN_READ(populated, r->u8());
  KELDORN_READ(created, r->u64());
  matview.name = std::move(*name);
  matview.sql = std::move(*sql);
  matview.storage_table = std::move(*storage);
  matview.populated = *populated != 0;
  matview.created = static_cast<std::int64_t>(*created);
  return matview;
}

#undef KELDORN_READ

}  // namespace keldorn::sql
