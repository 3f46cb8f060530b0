// Every reading tool's argument record: what it refuses, with the exact message, in the
// order its checks run; valid arguments go on to the engine.

#include <gtest/gtest.h>

#include <string>

#include "keldorn-mcp/tests/tool_argument_cases.h"

namespace keldorn::mcp {
namespace {

using testing::AcceptedCase;
using testing::ArgumentCase;
using testing::CaseName;

// The inherited expect_refused does the checking. The empty subclass gives these cases a suite of
// their own, so the tables below bind to the TEST_P here and to no other user of the shared
// fixture.
class ReadingToolRefusalTest : public testing::ToolRefusalTest {};

// Each row reads as case name, tool, argument text and expected message. Messages are written out
// in full, so a change of wording in a tool shows up here.
TEST_P(ReadingToolRefusalTest, RefusesWithItsMessage) {
  expect_refused();
}

// Builds an argument object with consecutive ids, so the list is free of duplicates and only its
// length or a zero can be at fault. For example, ids(3) gives {"ids":[1,2,3]}, and ids(101, 0)
// runs from 0 to 100, which is 101 entries with a zero among them.
std::string ids(int count, int first = 1) {
  std::string out = R"({"ids":[)";
  // The index 0 counts as false, so the first number gets no comma in front.
  for (int i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string(first + i);
  return out + "]}";
}

// Joins copies of one item with commas, without the surrounding brackets. The item is raw JSON
// text, so a string must bring its own quotes: three copies of "k" give "k","k","k". All entries
// are equal, which suits a length limit that is reported before any complaint about duplicates.
std::string repeated(const char* item, int count) {
  std::string out;
  // Both branches are std::string because item is a plain pointer, and two character pointers
  // cannot be added; in ids the number is already a string, so literals are enough there.
  for (int i = 0; i < count; ++i) out += (i ? std::string(",") : std::string()) + item;
  return out;
}

// The tail of the unknown-field message for mem_recall. Order and backquotes are part of the exact
// text, so adding or moving a field in the tool means editing this list too.
const std::string kRecallFields =
    "one of `query`, `k`, `kinds`, `payload_filter`, `graph_depth`, `graph_edge_kinds`, "
    "`weights`, `include_superseded`, `provenance`, `attest`";

// All fields are decoded before any value is checked: a blank query with k of -1 reports the u32
// range, not the query. Decoding goes by member name, so attest fails before k although k is
// written first. Values 0 and 101 fit u32 and reach the range check, while 4294967296, one past
// the u32 maximum, does not. Weights may be an object or an array of exactly four; 1e39 exceeds
// the largest f32, about 3.4e38, and is refused as not finite.
INSTANTIATE_TEST_SUITE_P(
    Recall, ReadingToolRefusalTest,
    ::testing::Values(
        ArgumentCase{"NoArguments", "mem_recall", "{}", "missing field `query`"},
        ArgumentCase{"KWithoutQuery", "mem_recall", R"({"k":3})", "missing field `query`"},
        ArgumentCase{"Unknown", "mem_recall", R"({"query":"x","limit":3})",
                     "unknown field `limit`, expected " + kRecallFields},
        ArgumentCase{"EmptyQuery", "mem_recall", R"({"query":""})", "query must not be empty"},
        ArgumentCase{"BlankQuery", "mem_recall", R"({"query":"   "})", "query must not be empty"},
        ArgumentCase{"NullQuery", "mem_recall", R"({"query":null})",
                     "invalid type: null, expected a string"},
        ArgumentCase{"KZero", "mem_recall", R"({"query":"x","k":0})",
                     "k must be between 1 and 100"},
        ArgumentCase{"KAbove", "mem_recall", R"({"query":"x","k":101})",
                     "k must be between 1 and 100"},
        ArgumentCase{"KNegative", "mem_recall", R"({"query":"x","k":-1})",
                     "integer is out of u32 range"},
        ArgumentCase{"KBeyondU32", "mem_recall", R"({"query":"x","k":4294967296})",
                     "integer is out of u32 range"},
        ArgumentCase{"KFraction", "mem_recall", R"({"query":"x","k":7.5})", "expected an integer"},
        ArgumentCase{"KText", "mem_recall", R"({"query":"x","k":"7"})",
                     R"(invalid type: string "7", expected a JSON number)"},
        ArgumentCase{"KNull", "mem_recall", R"({"query":"x","k":null})",
                     "invalid type: null, expected a JSON number"},
        ArgumentCase{"ReadingBeforeChecks", "mem_recall", R"({"query":" ","k":-1})",
                     "integer is out of u32 range"},
        ArgumentCase{"FirstNameReportedFirst", "mem_recall", R"({"query":"x","k":"a","attest":1})",
                     "invalid type: number, expected a boolean"},
        ArgumentCase{"DepthAbove", "mem_recall", R"({"query":"x","graph_depth":9})",
                     "graph_depth must be at most 8"},
        ArgumentCase{"TooManyKinds", "mem_recall",
                     R"({"query":"x","kinds":[)" + repeated("\"k\"", 101) + "]}",
                     "kinds must contain at most 100 entries"},
        ArgumentCase{"BlankKind", "mem_recall", R"({"query":"x","kinds":["fact"," "]})",
                     "kinds must not contain empty strings"},
        ArgumentCase{"NullKinds", "mem_recall", R"({"query":"x","kinds":null})",
                     "invalid type: null, expected a sequence"},
        ArgumentCase{"KindNotText", "mem_recall", R"({"query":"x","kinds":[1]})",
                     "invalid type: number, expected a string"},
        ArgumentCase{"DuplicateEdgeKinds", "mem_recall",
                     R"({"query":"x","graph_edge_kinds":["causes","causes"]})",
                     "graph_edge_kinds must not contain duplicates"},
        ArgumentCase{"UnknownEdgeKind", "mem_recall",
                     R"({"query":"x","graph_edge_kinds":["Causes"]})",
                     "unknown edge kind 'Causes'"},
        ArgumentCase{"PayloadFilterArray", "mem_recall", R"({"query":"x","payload_filter":[]})",
                     "invalid type: sequence, expected a map"},
        ArgumentCase{"WeightMissing", "mem_recall",
                     R"({"query":"x","weights":{"semantic":1,"keyword":0,"recency":0}})",
                     "missing field `importance`"},
        ArgumentCase{"WeightUnknown", "mem_recall",
                     R"({"query":"x","weights":{"semantic":1,"other":0}})",
                     "unknown field `other`, expected one of `semantic`, `keyword`, `recency`, "
                     "`importance`"},
        ArgumentCase{
            "WeightText", "mem_recall",
            R"({"query":"x","weights":{"semantic":"1","keyword":0,"recency":0,"importance":0}})",
            R"(invalid type: string "1", expected f32)"},
        ArgumentCase{
            "WeightBeyondF32", "mem_recall",
            R"({"query":"x","weights":{"semantic":1e39,"keyword":0,"recency":0,"importance":0}})",
            "weights.semantic must be finite"},
        ArgumentCase{"WeightsShort", "mem_recall", R"({"query":"x","weights":[1,2]})",
                     "invalid length 2, expected struct FusionWeightsArgs with 4 elements"},
        ArgumentCase{"WeightsLong", "mem_recall", R"({"query":"x","weights":[1,2,3,4,5]})",
                     "invalid length 5, expected fewer elements in array"},
        ArgumentCase{"WeightsText", "mem_recall", R"({"query":"x","weights":"heavy"})",
                     R"(invalid type: string "heavy", expected struct FusionWeightsArgs)"}),
    CaseName());

// No field is required here, but leaving one out differs from sending null: limit and newest
// refuse null, while the message for after_id names null as allowed. A kind of only spaces counts
// as empty. The time bounds must be strictly ordered, so 5 and 5 are refused. The newest flag
// excludes after_id, though it may be combined with a limit, as FetchNewest shows further down. As
// in recall, 0 and 501 fail the range check and 4294967296 fails earlier, while being read.
INSTANTIATE_TEST_SUITE_P(
    Fetch, ReadingToolRefusalTest,
    ::testing::Values(
        ArgumentCase{"LimitZero", "mem_fetch", R"({"limit":0})", "limit must be between 1 and 500"},
        ArgumentCase{"LimitAbove", "mem_fetch", R"({"limit":501})",
                     "limit must be between 1 and 500"},
        ArgumentCase{"LimitBeyondU32", "mem_fetch", R"({"limit":4294967296})",
                     "integer is out of u32 range"},
        ArgumentCase{"LimitFraction", "mem_fetch", R"({"limit":2.5})", "expected an integer"},
        ArgumentCase{"LimitNull", "mem_fetch", R"({"limit":null})",
                     "invalid type: null, expected a JSON number"},
        ArgumentCase{"BlankKind", "mem_fetch", R"({"kind":"   "})", "kind must not be empty"},
        ArgumentCase{"EmptyKind", "mem_fetch", R"({"kind":""})", "kind must not be empty"},
        ArgumentCase{"AfterZero", "mem_fetch", R"({"after_id":0})",
                     "after_id must be a positive integer"},
        ArgumentCase{"AfterFraction", "mem_fetch", R"({"after_id":1.5})",
                     "expected an integer or null"},
        ArgumentCase{"EqualBounds", "mem_fetch", R"({"created_from":5,"created_before":5})",
                     "created_from must be less than created_before"},
        ArgumentCase{"NewestWithAfter", "mem_fetch", R"({"newest":true,"after_id":3})",
                     "newest cannot be combined with after_id"},
        ArgumentCase{"NewestNull", "mem_fetch", R"({"newest":null})",
                     "invalid type: null, expected a boolean"},
        ArgumentCase{"Unknown", "mem_fetch", R"({"ids":[1]})",
                     "unknown field `ids`, expected one of `kind`, `payload_filter`, `after_id`, "
                     "`created_from`, `created_before`, `limit`, `newest`"}),
    CaseName());

// Both tools take only ids, but with different caps: 100 for mem_get and 1000 for mem_verify. Rows
// with two faults fix the order of the checks. The lists of 101 and 1001 entries start at 0, yet
// the length is reported, so it is checked before positivity; [0,0] is also a duplicate for
// mem_verify, yet positivity is reported. The two duplicate messages differ, one saying ids and
// the other atom ids, so sharing a single text would break a row. An unknown id member is reported
// ahead of the missing ids.
INSTANTIATE_TEST_SUITE_P(
    GetAndVerify, ReadingToolRefusalTest,
    ::testing::Values(
        ArgumentCase{"GetMissing", "mem_get", "{}", "missing field `ids`"},
        ArgumentCase{"GetUnknown", "mem_get", R"({"ids":[1],"x":1})",
                     "unknown field `x`, expected `ids`"},
        ArgumentCase{"GetEmpty", "mem_get", R"({"ids":[]})", "ids must not be empty"},
        ArgumentCase{"GetTooMany", "mem_get", ids(101), "ids must contain at most 100 entries"},
        ArgumentCase{"GetTooManyWithZero", "mem_get", ids(101, 0),
                     "ids must contain at most 100 entries"},
        ArgumentCase{"GetZero", "mem_get", R"({"ids":[0]})", "atom ids must be positive integers"},
        ArgumentCase{"GetDuplicates", "mem_get", R"({"ids":[4,4]})",
                     "ids must not contain duplicates"},
        ArgumentCase{"GetFraction", "mem_get", R"({"ids":[1.5]})", "expected an integer"},
        ArgumentCase{"GetText", "mem_get", R"({"ids":["1"]})",
                     R"(invalid type: string "1", expected a JSON number)"},
        ArgumentCase{"VerifyEmpty", "mem_verify", R"({"ids":[]})", "ids must not be empty"},
        ArgumentCase{"VerifyTooMany", "mem_verify", ids(1001, 0),
                     "ids must contain at most 1000 entries"},
        ArgumentCase{"VerifyZeros", "mem_verify", R"({"ids":[0,0]})",
                     "atom ids must be positive integers"},
        ArgumentCase{"VerifyDuplicates", "mem_verify", R"({"ids":[5,5]})",
                     "atom ids must not contain duplicates"},
        ArgumentCase{"VerifyNotAList", "mem_verify", R"({"ids":7})",
                     "invalid type: number, expected a sequence"},
        ArgumentCase{"VerifyUnknown", "mem_verify", R"({"id":[1]})",
                     "unknown field `id`, expected `ids`"},
        ArgumentCase{"VerifyMissing", "mem_verify", "{}", "missing field `ids`"}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(
    Edges, ReadingToolRefusalTest,
    ::testing::Values(
        ArgumentCase{"LimitZero", "mem_edges", R"({"limit":0})", "limit must be between 1 and 500"},
        ArgumentCase{"LimitAbove", "mem_edges", R"({"limit":501})",
                     "limit must be between 1 and 500"},
        ArgumentCase{"LimitNegative", "mem_edges", R"({"limit":-1})",
                     "integer is out of u32 range"},
        ArgumentCase{"LimitNull", "mem_edges", R"({"limit":null})",
                     "invalid type: null, expected a JSON number"},
        ArgumentCase{"SrcZero", "mem_edges", R"({"src":0})",
                     "edge endpoint ids must be positive integers"},
        ArgumentCase{"SrcFraction", "mem_edges", R"({"src":1.5})", "expected an integer or null"},
        ArgumentCase{"SrcText", "mem_edges", R"({"src":"1"})",
                     R"(invalid type: string "1", expected a JSON number)"},
        ArgumentCase{"KindCapital", "mem_edges", R"({"kind":"Causes"})",
                     "unknown edge kind 'Causes'"},
        ArgumentCase{"KindNumber", "mem_edges", R"({"kind":3})",
                     "invalid type: number, expected a string"},
        ArgumentCase{"CursorZero", "mem_edges", R"({"after":{"src":0,"dst":1,"kind":"causes"}})",
                     "edge cursor endpoint ids must be positive integers"},
        ArgumentCase{"CursorKind", "mem_edges", R"({"after":{"src":1,"dst":1,"kind":"x"}})",
                     "unknown edge kind 'x'"},
        ArgumentCase{"CursorWithoutKind", "mem_edges", R"({"after":{"src":1,"dst":2}})",
                     "missing field `kind`"},
        ArgumentCase{"CursorUnknown", "mem_edges",
                     R"({"after":{"src":1,"dst":2,"kind":"causes","w":1}})",
                     "unknown field `w`, expected one of `src`, `dst`, `kind`"},
        ArgumentCase{"CursorNullSrc", "mem_edges",
                     R"({"after":{"src":null,"dst":2,"kind":"causes"}})",
                     "invalid type: null, expected a JSON number"},
        ArgumentCase{"CursorFraction", "mem_edges", R"({"after":[1.5,2,"causes"]})",
                     "expected an integer"},
        ArgumentCase{"CursorShort", "mem_edges", R"({"after":[1,2]})",
                     "invalid length 2, expected struct EdgeCursorArgs with 3 elements"},
        ArgumentCase{"CursorLong", "mem_edges", R"({"after":[1,2,"causes",4]})",
                     "invalid length 4, expected fewer elements in array"},
        ArgumentCase{"CursorText", "mem_edges", R"({"after":"1/2"})",
                     R"(invalid type: string "1/2", expected struct EdgeCursorArgs)"},
        ArgumentCase{
            "Unknown", "mem_edges", R"({"source":1})",
            "unknown field `source`, expected one of `src`, `dst`, `kind`, `after`, `limit`"}),
    CaseName());

// A blank query with k of 0 reports the query, because both values decode and the query is then
// checked before the range of k. Compare recall, where k of -1 wins since it fails during
// decoding. The value 9007199254740992 is 2 to the power 53, one past the last integer that a
// double holds without ambiguity, and is refused as a non-integer. In mem_summarize, limit and
// since_micros may be left out but not sent as null.
INSTANTIATE_TEST_SUITE_P(
    ProfileAndSummarize, ReadingToolRefusalTest,
    ::testing::Values(
        ArgumentCase{"ProfileBlank", "mem_profile", R"({"query":"   "})",
                     "query must not be empty"},
        ArgumentCase{"ProfileEmpty", "mem_profile", R"({"query":""})", "query must not be empty"},
        ArgumentCase{"ProfileBlankBeforeK", "mem_profile", R"({"query":" ","k":0})",
                     "query must not be empty"},
        ArgumentCase{"ProfileKZero", "mem_profile", R"({"query":"x","k":0})",
                     "k must be between 1 and 100"},
        ArgumentCase{"ProfileKAbove", "mem_profile", R"({"query":"x","k":101})",
                     "k must be between 1 and 100"},
        ArgumentCase{"ProfileKNegative", "mem_profile", R"({"query":"x","k":-1})",
                     "integer is out of u32 range"},
        ArgumentCase{"ProfileKNull", "mem_profile", R"({"query":"x","k":null})",
                     "invalid type: null, expected a JSON number"},
        ArgumentCase{"ProfileDepth", "mem_profile", R"({"query":"x","depth":9})",
                     "depth must be at most 8"},
        ArgumentCase{"ProfileMissing", "mem_profile", R"({"k":1})", "missing field `query`"},
        ArgumentCase{"ProfileUnknown", "mem_profile", R"({"query":"x","hops":1})",
                     "unknown field `hops`, expected one of `query`, `k`, `depth`"},
        ArgumentCase{"SummarizeLimitZero", "mem_summarize", R"({"limit":0})",
                     "limit must be between 1 and 4096"},
        ArgumentCase{"SummarizeLimitAbove", "mem_summarize", R"({"limit":4097})",
                     "limit must be between 1 and 4096"},
        ArgumentCase{"SummarizeLimitNegative", "mem_summarize", R"({"limit":-1})",
                     "integer is out of u32 range"},
        ArgumentCase{"SummarizeLimitFraction", "mem_summarize", R"({"limit":2.5})",
                     "expected an integer"},
        ArgumentCase{"SummarizeLimitNull", "mem_summarize", R"({"limit":null})",
                     "invalid type: null, expected a JSON number"},
        ArgumentCase{"SummarizeSinceNull", "mem_summarize", R"({"since_micros":null})",
                     "invalid type: null, expected a JSON number"},
        ArgumentCase{"SummarizeSinceUnsafe", "mem_summarize",
                     R"({"since_micros":9007199254740992})", "expected an integer"},
        ArgumentCase{"SummarizeKindNumber", "mem_summarize", R"({"after_kind":1})",
                     "invalid type: number, expected a string"},
        ArgumentCase{"SummarizeUnknown", "mem_summarize", R"({"ids":[]})",
                     "unknown field `ids`, expected one of `since_micros`, `after_kind`, `limit`"}),
    CaseName());

// The counterpart of the refusal fixture: rows have no message, because the arguments only have to
// pass every check and get as far as the engine.
class ReadingToolAcceptedTest : public testing::ToolAcceptedTest {};

TEST_P(ReadingToolAcceptedTest, ReachesTheEngine) {
  expect_reaches_engine();
}

// Guards against checks that are too strict, which the refusal tables cannot notice. Whole numbers
// count as integers in any notation, so 7.0 and 3e0 pass where 7.5 was refused. RecallEverything
// sends spaces around a real query, an empty kinds list, a null filter, the maximum depth of 8 and
// weights in array form. Weights may be negative, as may since_micros and created_from. An empty
// after_kind passes, unlike an empty kind in mem_fetch. The mem_verify row sends three ids out of
// order, so sorting is not required.
INSTANTIATE_TEST_SUITE_P(
    Valid, ReadingToolAcceptedTest,
    ::testing::Values(
        AcceptedCase{"RecallDefaults", "mem_recall", R"({"query":"x"})"},
        AcceptedCase{"RecallEverything", "mem_recall",
                     R"({"query":" x ","k":7.0,"kinds":[],"payload_filter":null,"graph_depth":8,)"
                     R"("graph_edge_kinds":["causes","similar_to"],"weights":[0.5,0.5,0,0],)"
                     R"("include_superseded":true,"provenance":true,"attest":false})"},
        AcceptedCase{
            "RecallNegativeWeights", "mem_recall",
            R"({"query":"x","weights":{"semantic":-1,"keyword":0,"recency":0,"importance":0}})"},
        AcceptedCase{"FetchDefaults", "mem_fetch", "{}"},
        AcceptedCase{
            "FetchNulls", "mem_fetch",
            R"({"kind":null,"payload_filter":null,"after_id":null,"created_from":-5,"limit":2.0})"},
        AcceptedCase{"FetchNewest", "mem_fetch", R"({"newest":true,"limit":3})"},
        AcceptedCase{"GetNotations", "mem_get", "{\"ids\":[1.0,2,3e0]}"},
        AcceptedCase{"EdgesDefaults", "mem_edges", "{}"},
        AcceptedCase{"EdgesCursor", "mem_edges",
                     R"({"src":3e0,"dst":null,"after":[1,2,"causes"],"limit":2.0})"},
        AcceptedCase{"ProfileDepthZero", "mem_profile", R"({"query":"x","k":2.0,"depth":0})"},
        AcceptedCase{"SummarizeDefaults", "mem_summarize", "{}"},
        AcceptedCase{"SummarizeEmptyKind", "mem_summarize",
                     R"({"after_kind":"","limit":3.0,"since_micros":-1})"},
        AcceptedCase{"VerifyThousand", "mem_verify", R"({"ids":[7.0,1,2]})"}),
    CaseName());

}  // namespace
}  // namespace keldorn::mcp
