// Every writing tool's argument record: what it refuses, with the exact message, in the
// order its checks run, before anything reaches the engine.

#include <gtest/gtest.h>

#include <string>

#include "keldorn-mcp/tests/tool_argument_cases.h"

namespace keldorn::mcp {
namespace {

using testing::AcceptedCase;
using testing::ArgumentCase;
using testing::CaseName;

// A fixture of its own keeps these rows under their own suite name, apart from other tests built
// on the shared ToolRefusalTest. The refusal tables below feed its one test, and their prefixes,
// Remember to Evict, keep rows of the same name apart, such as the several called Unknown.
class WritingToolRefusalTest : public testing::ToolRefusalTest {};

// A row passes when the tree path and the tape path give the same kind and message, so a change to
// one path's checks, their order or their wording has to be made in the other as well.
TEST_P(WritingToolRefusalTest, RefusesWithItsMessage) {
  expect_refused();
}

// Gives consecutive ids as a JSON array: id_list(3) is [1,2,3], id_list(2, 5) is [5,6] and a count
// of 0 is []. With the default start the ids are positive and distinct, so the length is the one
// thing wrong with id_list(1001).
std::string id_list(int count, int first = 1) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string(first + i);
  return out + "]";
}

// `count` entries with distinct keys; `broken` (1-based) has no text when given.
std::string batch(int count, int broken = 0) {
  std::string out = R"({"atoms":[)";
  for (int i = 1; i <= count; ++i) {
    out += i > 1 ? "," : "";
    // Since i starts at 1, the default broken of 0 matches no entry. batch(2, 2) gives a first
    // entry with text and key k1, then a second with just the key k2. The keys differ, so an
    // oversized batch cannot be refused for a repeated key instead of its size.
    out += i == broken ? R"({"idempotency_key":"k)" + std::to_string(i) + R"("})"
                       : R"({"text":"t","idempotency_key":"k)" + std::to_string(i) + R"("})";
  }
  return out + "]}";
}

// One character over the limit of 256, the shortest key that must be refused for its length.
const std::string kLongKey(257, 'k');

// Checks on values run in the order sources, key, text: with all three bad the message is about
// the ids, and with key and text bad it is about the key. A blank string may consist of Unicode
// spaces such as U+3000. Numbers are judged as f32: 1e39 exceeds its range and is not finite,
// while 1.0000001 still lies above 1 after narrowing, as the nearest f32 is about 1.00000012. The
// created_at row uses 2^53, one past the largest accepted integer. An empty sources list counts as
// none when evidence is given.
INSTANTIATE_TEST_SUITE_P(
    Remember, WritingToolRefusalTest,
    ::testing::Values(
        ArgumentCase{"NoText", "mem_remember", "{}", "missing field `text`"},
        ArgumentCase{"Unknown", "mem_remember", R"({"text":"x","source":[1]})",
                     "unknown field `source`"},
        ArgumentCase{"TextNumber", "mem_remember", R"({"text":5})",
                     "invalid type: integer `5`, expected a string"},
        ArgumentCase{"ImportanceText", "mem_remember", R"({"text":"x","importance":"high"})",
                     R"(invalid type: string "high", expected f32)"},
        ArgumentCase{"CreatedAtFraction", "mem_remember", R"({"text":"x","created_at":0.5})",
                     "expected an integer or null"},
        ArgumentCase{"CreatedAtBeyondSafe", "mem_remember",
                     R"({"text":"x","created_at":9007199254740992})",
                     "expected an integer or null"},
        ArgumentCase{"ImmutableNumber", "mem_remember", R"({"text":"x","immutable":0.5})",
                     "invalid type: floating point `0.5`, expected a boolean"},
        ArgumentCase{"KeyNumber", "mem_remember", R"({"text":"x","idempotency_key":5})",
                     "invalid type: integer `5`, expected a string"},
        ArgumentCase{"KeyEmpty", "mem_remember", R"({"text":"x","idempotency_key":""})",
                     "idempotency_key must not be empty"},
        ArgumentCase{"KeyWhiteSpace", "mem_remember",
                     "{\"text\":\"x\",\"idempotency_key\":\" \\u3000\\u00a0\"}",
                     "idempotency_key must not be empty"},
        ArgumentCase{"KeyTooLong", "mem_remember",
                     R"({"text":"x","idempotency_key":")" + kLongKey + "\"}",
                     "idempotency_key must be at most 256 characters"},
        ArgumentCase{"SourcesNull", "mem_remember", R"({"text":"x","sources":null})",
                     "invalid type: null, expected a sequence"},
        ArgumentCase{"SourcesRepeated", "mem_remember", R"({"text":"x","sources":[7,7]})",
                     "atom ids must not contain duplicates"},
        ArgumentCase{"SourceZero", "mem_remember", R"({"text":"x","sources":[0]})",
                     "atom ids must be positive integers"},
        ArgumentCase{"SourcesTooMany", "mem_remember",
                     R"({"text":"x","sources":)" + id_list(1001) + "}",
                     "ids must contain at most 1000 entries"},
        ArgumentCase{"EvidenceWithoutSources", "mem_remember",
                     R"({"text":"x","evidence":{"note":"x"}})",
                     "evidence requires at least one source atom"},
        ArgumentCase{"EvidenceWithEmptySources", "mem_remember",
                     R"({"text":"x","evidence":1,"sources":[]})",
                     "evidence requires at least one source atom"},
        ArgumentCase{"SourceBeforeKeyAndText", "mem_remember",
                     R"({"text":"","idempotency_key":"","sources":[0]})",
                     "atom ids must be positive integers"},
        ArgumentCase{"KeyBeforeText", "mem_remember", R"({"text":"","idempotency_key":""})",
                     "idempotency_key must not be empty"},
        ArgumentCase{"TextBlank", "mem_remember", R"({"text":" \n"})", "text must not be empty"},
        ArgumentCase{"KindBlank", "mem_remember", R"({"text":"x","kind":""})",
                     "kind must not be empty"},
        ArgumentCase{"ImportanceBeyondF32", "mem_remember", R"({"text":"x","importance":1e39})",
                     "importance must be finite"},
        ArgumentCase{"ConfidenceAbove", "mem_remember", R"({"text":"x","confidence":1.0000001})",
                     "confidence must be finite and between 0 and 1"},
        ArgumentCase{"ExpiresNegative", "mem_remember", R"({"text":"x","expires_at":-1})",
                     "expires_at must be non-negative"}),
    CaseName());

// Fields and entries are read in the order sent, so a bad entry is reported before an unknown
// field after it, but not before one ahead of it. The size is checked after reading: batch(1001,
// 3) reports the missing text of entry 3, not the count. Value checks then go entry by entry, so a
// blank text in the second entry comes before a key repeated in the third. When a JSON name occurs
// twice the later value counts, for text and for atoms alike. Two entries with one key clash even
// if their text and kind differ.
INSTANTIATE_TEST_SUITE_P(
    RememberBatch, WritingToolRefusalTest,
    ::testing::Values(
        ArgumentCase{"NoAtoms", "mem_remember_batch", "{}", "missing field `atoms`"},
        ArgumentCase{"AtomsNull", "mem_remember_batch", R"({"atoms":null})",
                     "invalid type: null, expected a sequence"},
        ArgumentCase{"Empty", "mem_remember_batch", R"({"atoms":[]})",
                     "atoms must contain between 1 and 1000 entries"},
        ArgumentCase{"TooMany", "mem_remember_batch", batch(1001),
                     "atoms must contain between 1 and 1000 entries"},
        ArgumentCase{"BrokenEntryInTooMany", "mem_remember_batch", batch(1001, 3),
                     "missing field `text`"},
        ArgumentCase{"UnknownAfter", "mem_remember_batch",
                     R"({"atoms":[{"text":"t","idempotency_key":"a"}],"region":"x"})",
                     "unknown field `region`, expected `atoms`"},
        ArgumentCase{"EntryBeforeUnknownAfter", "mem_remember_batch",
                     R"({"atoms":[{}],"region":"x"})", "missing field `idempotency_key`"},
        ArgumentCase{"UnknownBefore", "mem_remember_batch", R"({"alpha":1,"atoms":[{}]})",
                     "unknown field `alpha`, expected `atoms`"},
        ArgumentCase{"EntryNotObject", "mem_remember_batch", R"({"atoms":[5]})",
                     "invalid type: integer `5`, expected struct KeyedAtomArgs"},
        ArgumentCase{"EntrySources", "mem_remember_batch",
                     R"({"atoms":[{"text":"t","idempotency_key":"a","sources":[1]}]})",
                     "unknown field `sources`"},
        ArgumentCase{"KeyBlank", "mem_remember_batch",
                     R"({"atoms":[{"text":"t","idempotency_key":"   "}]})",
                     "idempotency_key must not be empty"},
        ArgumentCase{"KeyRepeated", "mem_remember_batch",
                     R"({"atoms":[{"text":"t","idempotency_key":"a"},)"
                     R"({"text":"u","kind":"other","idempotency_key":"a"}]})",
                     "idempotency_key values must be distinct within a batch"},
        ArgumentCase{"EarlierFieldBeforeLaterRepeat", "mem_remember_batch",
                     R"({"atoms":[{"text":"t","idempotency_key":"a"},)"
                     R"({"text":"","idempotency_key":"b"},{"text":"t","idempotency_key":"a"}]})",
                     "text must not be empty"},
        ArgumentCase{"KindNumberAmongTexts", "mem_remember_batch",
                     R"({"atoms":[{"text":"t","idempotency_key":"a"},)"
                     R"({"kind":5,"text":"t","idempotency_key":"b"}]})",
                     "invalid type: integer `5`, expected a string"},
        ArgumentCase{"KeyOnlyAmongPlainEntries", "mem_remember_batch",
                     R"({"atoms":[{"text":"t","idempotency_key":"a"},{"idempotency_key":"b"}]})",
                     "missing field `text`"},
        ArgumentCase{"TextOnlyAmongPlainEntries", "mem_remember_batch",
                     R"({"atoms":[{"text":"t","idempotency_key":"a"},{"text":"u"}]})",
                     "missing field `idempotency_key`"},
        ArgumentCase{"BlankKindAfterPlainEntries", "mem_remember_batch",
                     R"({"atoms":[{"text":"t","idempotency_key":"a"},)"
                     R"({"text":"u","kind":" ","idempotency_key":"b"}]})",
                     "kind must not be empty"},
        ArgumentCase{"RepeatedTextLaterBlank", "mem_remember_batch",
                     R"({"atoms":[{"text":"t","text":"","idempotency_key":"a"}]})",
                     "text must not be empty"},
        ArgumentCase{"AtomsRepeatedLaterEmpty", "mem_remember_batch",
                     R"({"atoms":[{"text":"t","idempotency_key":"a"}],"atoms":[]})",
                     "atoms must contain between 1 and 1000 entries"}),
    CaseName());

// The tail of mem_forget's unknown-field message. It is compared character for character, so
// adding, renaming or reordering the tool's fields means changing this string too.
const std::string kForgetFields = "one of `ids`, `force`, `cascade_dependents`, `confirm_region`";

// The first fault met while reading wins: the wrong type of cascade_dependents is reported before
// the unknown zzz, and both before the missing ids. An explicit null is not the same as leaving
// force out. An id of 2^53 fails while being read, whereas 0 is read and then fails the check for
// positive ids. Empty ids are reported before the disabled force, and a confirm_region does not
// make up for the missing restart option. The wording is per field: a number here is "number", but
// "integer `5`" for the text of mem_remember.
INSTANTIATE_TEST_SUITE_P(
    Forget, WritingToolRefusalTest,
    ::testing::Values(
        ArgumentCase{"NoIds", "mem_forget", "{}", "missing field `ids`"},
        ArgumentCase{"Unknown", "mem_forget", R"({"ids":[1],"region":"x"})",
                     "unknown field `region`, expected " + kForgetFields},
        ArgumentCase{"TypeBeforeUnknown", "mem_forget", R"({"cascade_dependents":"yes","zzz":1})",
                     R"(invalid type: string "yes", expected a boolean)"},
        ArgumentCase{"ForceNull", "mem_forget", R"({"ids":[1],"force":null})",
                     "invalid type: null, expected a boolean"},
        ArgumentCase{"ConfirmNumber", "mem_forget", R"({"ids":[1],"confirm_region":5})",
                     "invalid type: number, expected a string"},
        ArgumentCase{"IdsEmptyBeforeForce", "mem_forget", R"({"ids":[],"force":true})",
                     "ids must not be empty"},
        ArgumentCase{"IdsTooMany", "mem_forget", R"({"ids":)" + id_list(1001) + "}",
                     "ids must contain at most 1000 entries"},
        ArgumentCase{"IdZero", "mem_forget", R"({"ids":[0]})",
                     "atom ids must be positive integers"},
        ArgumentCase{"IdBeyondSafe", "mem_forget", R"({"ids":[9007199254740992]})",
                     "expected an integer"},
        ArgumentCase{"IdsRepeated", "mem_forget", R"({"ids":[3,3]})",
                     "atom ids must not contain duplicates"},
        ArgumentCase{"ForceWithoutOptIn", "mem_forget",
                     R"({"ids":[1],"force":true,"confirm_region":"default"})",
                     "force is disabled; restart with --allow-protected-memory-erasure"}),
    CaseName());

// With nothing sent the message names id, the first of the two required fields; a payload alone
// does not change that. Text is not converted, so "1" is refused as a string. 1.5 fails as a
// non-integer, while 0 and -3 are integers and fail the later check for a positive id. The
// unknown-field message joins two allowed names with "or"; longer lists, as in mem_link, start
// with "one of".
INSTANTIATE_TEST_SUITE_P(
    Update, WritingToolRefusalTest,
    ::testing::Values(
        ArgumentCase{"Nothing", "mem_update", "{}", "missing field `id`"},
        ArgumentCase{"NoPayload", "mem_update", R"({"id":1})", "missing field `payload`"},
        ArgumentCase{"NoIdWithPayload", "mem_update", R"({"payload":1})", "missing field `id`"},
        ArgumentCase{"Unknown", "mem_update", R"({"id":1,"payload":1,"text":"x"})",
                     "unknown field `text`, expected `id` or `payload`"},
        ArgumentCase{"IdText", "mem_update", R"({"id":"1","payload":1})",
                     R"(invalid type: string "1", expected a JSON number)"},
        ArgumentCase{"IdFraction", "mem_update", R"({"id":1.5,"payload":1})",
                     "expected an integer"},
        ArgumentCase{"IdZero", "mem_update", R"({"id":0,"payload":1})",
                     "id must be a positive integer"},
        ArgumentCase{"IdNegative", "mem_update", R"({"id":-3,"payload":1})",
                     "id must be a positive integer"}),
    CaseName());

// Missing fields are named in the order src, dst, kind. Weight may be left out, as the KindCase
// row gets past it to the kind check, but an explicit null is a type error; a null evidence, by
// contrast, is accepted in the Valid table. The ids are checked before the kind, so src 0 with the
// unknown "Causes" reports the ids. 1e39 is a proper JSON number and passes reading, then fails
// because it is beyond the f32 range. Edge kinds are case-sensitive: "causes" is known, "Causes"
// is not.
INSTANTIATE_TEST_SUITE_P(
    Link, WritingToolRefusalTest,
    ::testing::Values(
        ArgumentCase{"Nothing", "mem_link", "{}", "missing field `src`"},
        ArgumentCase{"NoDst", "mem_link", R"({"src":1})", "missing field `dst`"},
        ArgumentCase{"NoKind", "mem_link", R"({"src":1,"dst":2})", "missing field `kind`"},
        ArgumentCase{"Unknown", "mem_link", R"({"src":1,"dst":2,"kind":"causes","label":"x"})",
                     "unknown field `label`, expected one of `src`, `dst`, `kind`, `weight`, "
                     "`evidence`"},
        ArgumentCase{"KindNumber", "mem_link", R"({"src":1,"dst":2,"kind":3})",
                     "invalid type: number, expected a string"},
        ArgumentCase{"WeightNull", "mem_link", R"({"src":1,"dst":2,"kind":"causes","weight":null})",
                     "invalid type: null, expected f32"},
        ArgumentCase{"WeightTrue", "mem_link", R"({"src":1,"dst":2,"kind":"causes","weight":true})",
                     "invalid type: boolean `true`, expected f32"},
        ArgumentCase{"SrcBeyondSafe", "mem_link",
                     R"({"src":9007199254740992,"dst":2,"kind":"causes"})", "expected an integer"},
        ArgumentCase{"SrcZeroBeforeKind", "mem_link", R"({"src":0,"dst":2,"kind":"Causes"})",
                     "src and dst must be positive integers"},
        ArgumentCase{"WeightBeyondF32", "mem_link",
                     R"({"src":1,"dst":2,"kind":"causes","weight":1e39})", "weight must be finite"},
        ArgumentCase{"KindCase", "mem_link", R"({"src":1,"dst":2,"kind":"Causes"})",
                     "unknown edge kind 'Causes'"}),
    CaseName());

// An edge is named here by src, dst and kind alone, so the weight that mem_link takes is an
// unknown field. As in mem_link, the ids are checked before the kind. Kinds must match to the
// character: "similar-to" is refused, although the Valid table links with "similar_to".
INSTANTIATE_TEST_SUITE_P(
    Unlink, WritingToolRefusalTest,
    ::testing::Values(
        ArgumentCase{"Nothing", "mem_unlink", "{}", "missing field `src`"},
        ArgumentCase{"NoKind", "mem_unlink", R"({"src":1,"dst":2})", "missing field `kind`"},
        ArgumentCase{"Weight", "mem_unlink", R"({"src":1,"dst":2,"kind":"causes","weight":1})",
                     "unknown field `weight`, expected one of `src`, `dst`, `kind`"},
        ArgumentCase{"SrcZeroBeforeKind", "mem_unlink", R"({"src":0,"dst":2,"kind":"bad"})",
                     "src and dst must be positive integers"},
        ArgumentCase{"KindPunctuation", "mem_unlink", R"({"src":1,"dst":2,"kind":"similar-to"})",
                     "unknown edge kind 'similar-to'"}),
    CaseName());

// Two stages show in these rows. Reading settles types and integer ranges: neighbors of -1 or
// 4294967296, which is 2^32, do not fit u32, while 101 fits and is refused later by the limit of
// 100. The value checks then run in the order atom_id, neighbors, max_distance, so 0, 500 and -1
// together report atom_id, and with a valid atom_id the same two report neighbors. A distance of
// -1e-30 is still negative as an f32 and must not pass as zero. 1e39 overflows f32 and is refused
// with the message for negative distances.
INSTANTIATE_TEST_SUITE_P(
    Evolve, WritingToolRefusalTest,
    ::testing::Values(
        ArgumentCase{"Nothing", "mem_evolve", "{}", "missing field `atom_id`"},
        ArgumentCase{"NoAtomId", "mem_evolve", R"({"max_distance":0.5})",
                     "missing field `atom_id`"},
        ArgumentCase{"NoMaxDistance", "mem_evolve", R"({"atom_id":7})",
                     "missing field `max_distance`"},
        ArgumentCase{"Unknown", "mem_evolve", R"({"atom_id":7,"k":1,"max_distance":0.5})",
                     "unknown field `k`, expected one of `atom_id`, `neighbors`, `max_distance`"},
        ArgumentCase{"AtomIdText", "mem_evolve", R"({"atom_id":"7","max_distance":0.5})",
                     R"(invalid type: string "7", expected a JSON number)"},
        ArgumentCase{"AtomIdFraction", "mem_evolve", R"({"atom_id":7.5,"max_distance":0.5})",
                     "expected an integer"},
        ArgumentCase{"AtomIdBeyondSafe", "mem_evolve",
                     R"({"atom_id":9007199254740992,"max_distance":0.5})", "expected an integer"},
        ArgumentCase{"MaxDistanceReadBeforeNeighbors", "mem_evolve",
                     R"({"atom_id":7,"max_distance":"1","neighbors":-1})",
                     R"(invalid type: string "1", expected f32)"},
        ArgumentCase{"MaxDistanceNull", "mem_evolve", R"({"atom_id":7,"max_distance":null})",
                     "invalid type: null, expected f32"},
        ArgumentCase{"NeighborsNegative", "mem_evolve",
                     R"({"atom_id":7,"max_distance":0.5,"neighbors":-1})",
                     "integer is out of u32 range"},
        ArgumentCase{"NeighborsBeyondU32", "mem_evolve",
                     R"({"atom_id":7,"max_distance":0.5,"neighbors":4294967296})",
                     "integer is out of u32 range"},
        ArgumentCase{"NeighborsFraction", "mem_evolve",
                     R"({"atom_id":7,"max_distance":0.5,"neighbors":2.5})", "expected an integer"},
        ArgumentCase{"NeighborsAboveLimit", "mem_evolve",
                     R"({"atom_id":7,"max_distance":0.5,"neighbors":101})",
                     "neighbors must be at most 100"},
        ArgumentCase{"AtomIdZeroBeforeNeighbors", "mem_evolve",
                     R"({"atom_id":0,"max_distance":-1,"neighbors":500})",
                     "atom_id must be a positive integer"},
        ArgumentCase{"NeighborsBeforeDistance", "mem_evolve",
                     R"({"atom_id":7,"max_distance":-1,"neighbors":500})",
                     "neighbors must be at most 100"},
        ArgumentCase{"MaxDistanceNegative", "mem_evolve", R"({"atom_id":7,"max_distance":-1})",
                     "max_distance must be finite and non-negative"},
        ArgumentCase{"MaxDistanceTinyNegative", "mem_evolve",
                     R"({"atom_id":7,"max_distance":-1e-30})",
                     "max_distance must be finite and non-negative"},
        ArgumentCase{"MaxDistanceBeyondF32", "mem_evolve", R"({"atom_id":7,"max_distance":1e39})",
                     "max_distance must be finite and non-negative"}),
    CaseName());

// The tail of the unknown-variant message for policy. Like the field list above, it has to follow
// the tool's own names and their order exactly.
const std::string kPolicies =
    "one of `stale`, `lru`, `expired`, `low_importance`, `purge_region`, `predicate_match`";

// The policy decides which other fields exist, so it is settled first: without it, the ill-typed
// keep_fraction "x" goes unreported, and under stale the same field is unknown though lru takes
// it. It may come last in the object, as the lru rows show. keep_fraction lies above 0 and up to
// 1, so 0, -0.0 and 1.5 fail. The two low_importance thresholds share one message whichever is
// bad. purge_region stays disabled without the restart option even when confirm_region is given. A
// predicate must be an object with at least one property.
INSTANTIATE_TEST_SUITE_P(
    Evict, WritingToolRefusalTest,
    ::testing::Values(
        ArgumentCase{"NoPolicy", "mem_evict", R"({"keep_fraction":"x"})", "missing field `policy`"},
        ArgumentCase{"PolicyNumber", "mem_evict", R"({"policy":5})",
                     "invalid type: number, expected variant identifier"},
        ArgumentCase{"PolicyUnknown", "mem_evict", R"({"policy":"LRU"})",
                     "unknown variant `LRU`, expected " + kPolicies},
        ArgumentCase{"StaleMissing", "mem_evict", R"({"policy":"stale"})",
                     "missing field `older_than_micros`"},
        ArgumentCase{"StaleText", "mem_evict", R"({"policy":"stale","older_than_micros":"5"})",
                     R"(invalid type: string "5", expected a JSON number)"},
        ArgumentCase{"StaleFraction", "mem_evict", R"({"policy":"stale","older_than_micros":0.5})",
                     "expected an integer"},
        ArgumentCase{"StaleZero", "mem_evict", R"({"policy":"stale","older_than_micros":0})",
                     "older_than_micros must be positive"},
        ArgumentCase{"StaleOtherField", "mem_evict", R"({"keep_fraction":1,"policy":"stale"})",
                     "unknown field `keep_fraction`, expected `older_than_micros`"},
        ArgumentCase{"LruTyped", "mem_evict", R"({"keep_fraction":true,"policy":"lru"})",
                     "invalid type: boolean `true`, expected f32"},
        ArgumentCase{"LruZero", "mem_evict", R"({"keep_fraction":0,"policy":"lru"})",
                     "keep_fraction must be finite and greater than 0 through 1"},
        ArgumentCase{"LruNegativeZero", "mem_evict", R"({"keep_fraction":-0.0,"policy":"lru"})",
                     "keep_fraction must be finite and greater than 0 through 1"},
        ArgumentCase{"LruAbove", "mem_evict", R"({"keep_fraction":1.5,"policy":"lru"})",
                     "keep_fraction must be finite and greater than 0 through 1"},
        ArgumentCase{"ExpiredField", "mem_evict", R"({"policy":"expired","x":1})",
                     "unknown field `x`, there are no fields"},
        ArgumentCase{"LowMissingFirst", "mem_evict", R"({"policy":"low_importance"})",
                     "missing field `importance_threshold`"},
        ArgumentCase{"LowUnknown", "mem_evict", R"({"policy":"low_importance","z":1})",
                     "unknown field `z`, expected `importance_threshold` or "
                     "`confidence_threshold`"},
        ArgumentCase{
            "LowConfidenceAbove", "mem_evict",
            R"({"confidence_threshold":2,"importance_threshold":0,"policy":"low_importance"})",
            "thresholds must be finite and confidence_threshold must be between 0 and 1"},
        ArgumentCase{
            "LowImportanceBeyondF32", "mem_evict",
            R"({"confidence_threshold":0.5,"importance_threshold":1e39,"policy":"low_importance"})",
            "thresholds must be finite and confidence_threshold must be between 0 and 1"},
        ArgumentCase{"PurgeConfirmNumber", "mem_evict",
                     R"({"confirm_region":5,"policy":"purge_region"})",
                     "invalid type: integer `5`, expected a string"},
        ArgumentCase{"PurgeWithoutOptIn", "mem_evict",
                     R"({"confirm_region":"default","policy":"purge_region"})",
                     "purge_region is disabled; restart with --allow-protected-memory-erasure"},
        ArgumentCase{"PredicateArray", "mem_evict",
                     R"({"policy":"predicate_match","predicate":[]})",
                     "invalid type: sequence, expected a map"},
        ArgumentCase{"PredicateEmpty", "mem_evict",
                     R"({"policy":"predicate_match","predicate":{}})",
                     "predicate must contain at least one property"}),
    CaseName());

// Accepted rows need a separate fixture because they carry no message and expect the opposite
// outcome: passing the argument checks.
class WritingToolAcceptedTest : public testing::ToolAcceptedTest {};

// If a row is refused after all, the fixture prints the refusal's message, which tells which check
// has become too strict.
TEST_P(WritingToolAcceptedTest, ReachesTheEngine) {
  expect_reaches_engine();
}

// Several rows sit exactly on a limit whose other side is refused above: 2^53 - 1 for atom_id, the
// largest f32 for max_distance and 100 for neighbors. Integers may be written 7.0 or 3.0, as the
// value counts and not the notation. -0.0 passes the non-negative distance check because it equals
// zero, though lru's keep_fraction refuses it for the same reason. A negative weight is allowed,
// and so is unlinking an atom from itself. In a batch a blank text is harmless if a later text
// replaces it, and entries may hold a nested payload.
INSTANTIATE_TEST_SUITE_P(
    Valid, WritingToolAcceptedTest,
    ::testing::Values(
        AcceptedCase{"EvolveDefaults", "mem_evolve", R"({"atom_id":7,"max_distance":0.5})"},
        AcceptedCase{"EvolveNotations", "mem_evolve",
                     R"({"atom_id":7.0,"max_distance":-0.0,"neighbors":3.0})"},
        AcceptedCase{
            "EvolveLimits", "mem_evolve",
            R"({"atom_id":9007199254740991,"max_distance":3.4028235e+38,"neighbors":100})"},
        AcceptedCase{"LinkNullEvidence", "mem_link",
                     R"({"src":1,"dst":2,"kind":"similar_to","weight":-2.5,"evidence":null})"},
        AcceptedCase{"UnlinkSelf", "mem_unlink", R"({"src":3,"dst":3,"kind":"depends_on"})"},
        AcceptedCase{"BatchPlain", "mem_remember_batch",
                     R"({"atoms":[{"text":"t","idempotency_key":"a"},)"
                     R"({"idempotency_key":"b","kind":"note","text":"u \"q\" \u00e9"}]})"},
        AcceptedCase{"BatchRepeatedTextLaterFilled", "mem_remember_batch",
                     R"({"atoms":[{"text":"","text":"t","idempotency_key":"a"}]})"},
        AcceptedCase{"BatchWithPayload", "mem_remember_batch",
                     R"({"atoms":[{"text":"t","idempotency_key":"a","payload":{"x":[1]}}]})"}),
    CaseName());

}  // namespace
}  // namespace keldorn::mcp
