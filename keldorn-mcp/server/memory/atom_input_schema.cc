/*
 * Describes to clients, as one JSON object keyed by property name, the values a new atom's
 * properties may take. The bounds restate as data what atom_input.cc enforces in code, such as
 * confidence from 0 to 1, so the two have to change together.
 */
#include "keldorn-mcp/server/memory/atom_input_schema.h"

#include "keldorn-mcp/server/tool/argument_reader.h"
#include "keldorn-mcp/server/tool/schema_pieces.h"

namespace keldorn::mcp {

using namespace schema;

// The nullable properties are numbers for which the reader takes null as absent; payload names no
// type and so admits any JSON. minLength stops only the empty string: " " satisfies it and is
// refused later by the blank check. No `required` list is given here, so a hosting schema has to
// state for itself that text is needed.
sql::JsonTree atom_input_schema() {
  return object({
      {"text", object({{"type", text("string")},
                       {"minLength", integer(1)},
                       {"description", text("the content to remember")}})},
      {"kind", object({{"type", text("string")},
                       {"minLength", integer(1)},
                       {"description", text("atom kind (default 'fact')")}})},
      {"payload", object({{"description", text("arbitrary JSON stored with the atom")}})},
      {"importance", nullable(finite_real())},
      {"confidence", nullable(object({{"type", text("number")},
                                      {"minimum", integer(0)},
                                      {"maximum", integer(1)},
                                      {"description", text("confidence 0..1 (default 1)")}}))},
      {"expires_at", nullable(object({{"type", text("integer")},
                                      {"minimum", integer(0)},
                                      {"maximum", integer(kMaxSafeInteger)},
                                      {"description",
                                       text("TTL: epoch micros after which the atom is stale")}}))},
      {"created_at",
       nullable(
           object({{"type", text("integer")},
                   {"minimum", integer(-kMaxSafeInteger)},
                   {"maximum", integer(kMaxSafeInteger)},
                   {"description",
                    text("signed event time in Unix epoch micros (default: current time)")}}))},
      {"immutable", object({{"type", text("boolean")},
                            {"description",
                             text("protect from eviction except purge_region (default false)")}})},
  });
}

}  // namespace keldorn::mcp
