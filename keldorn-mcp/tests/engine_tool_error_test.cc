// Which engine failures the agent sees as a refused call with the failure's text, and
// which stay internal.

#include "keldorn-mcp/server/tool/engine_tool_error.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "keldorn-mem/records/stored_values.h"

namespace keldorn::mcp {
namespace {

// One row of the mapping table: an engine error with the kind and message its ToolError must
// carry. PrintTo lets gtest name a failing row instead of dumping its bytes.
struct MappingCase {
  const char* name;
  mem::MemoryError error;
  ToolError::Kind kind;
  const char* message;  // null: the error's own text
  friend void PrintTo(const MappingCase& c, std::ostream* os) { *os << c.name; }
};

class EngineToolErrorTest : public ::testing::TestWithParam<MappingCase> {};

TEST_P(EngineToolErrorTest, MapsByKind) {
  ToolError mapped = engine_tool_error(GetParam().error);
  EXPECT_EQ(mapped.kind, GetParam().kind);
  const char* expected = GetParam().message;
  // A null message compares against whatever the error itself says, so such a row checks that the
  // text passes through unchanged without pinning its wording here.
  EXPECT_EQ(mapped.message, expected ? std::string(expected) : GetParam().error.message());
}

constexpr auto kRejected = ToolError::Kind::Rejected;
constexpr auto kInternal = ToolError::Kind::Internal;

// Where an interruption is wrapped decides its kind. Directly inside database() it becomes a
// refused call with a fixed text, while the same StorageError inside a SqlError, or an interrupted
// embedding, stays internal. In ReadLimit the arguments 9, 5 and 3 are the item size, the per-item
// limit and the bytes remaining, in that order, and they differ so that a swap would show in the
// text.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EngineToolErrorTest,
    ::testing::Values(
        MappingCase{"RegionNotFound", mem::MemoryError::region_not_found("work"), kRejected,
                    "region 'work' not found (call create_region first)"},
        MappingCase{"LinkCycle", mem::MemoryError::link_cycle(1, 2), kRejected,
                    "link 1->2 would create a cycle"},
        MappingCase{"ReadLimit", mem::MemoryError::read_limit_exceeded(9, 5, 3), kRejected,
                    "memory read limit exceeded: item is 9 bytes, per-item limit is 5 bytes, 3 "
                    "bytes remain"},
        MappingCase{"WorkLimit", mem::MemoryError::work_limit_exceeded(10000, "dependent forget"),
                    kRejected, "dependent forget exceeds the work limit of 10000"},
        MappingCase{"Cancelled", mem::MemoryError::database(StorageError::interrupted()), kRejected,
                    "the operation was cancelled"},
        MappingCase{"OtherStorage", mem::MemoryError::database(StorageError::internal("broken")),
                    kInternal, nullptr},
        MappingCase{"CancelledInsideSql",
                    mem::MemoryError::sql(sql::SqlError::storage(StorageError::interrupted())),
                    kInternal, nullptr},
        MappingCase{"Message", mem::MemoryError::text("stored payload is invalid JSON: x"),
                    kInternal, "stored payload is invalid JSON: x"},
        MappingCase{"Embedding", mem::MemoryError::embedding(mem::EmbeddingError::interrupted()),
                    kInternal, "embedding operation interrupted"}),
    [](const auto& info) { return std::string(info.param.name); });

// A stored value that fails to decode stays internal, and the text bound for standard
// error quotes only the first 64 bytes of it and its length.
TEST(EngineToolErrorLineTest, QuotesALongStoredValueCut) {
  // 4096 bytes is far past the 64-byte cut, so the quoted value has to be shortened.
  std::vector<std::uint8_t> blob(4096, 0xAB);
  auto decoded = mem::stored_text(sql::Value::blob(blob));
  // Stops here if decoding succeeded, because error() may not be called on an expected that holds
  // a value.
  ASSERT_FALSE(decoded.has_value());
  ToolError mapped = engine_tool_error(std::move(decoded.error()));
  EXPECT_EQ(mapped.kind, kInternal);
  std::string hex;
  // Each 0xAB byte prints as two hex digits, so the 64 quoted bytes make 128 characters.
  for (int i = 0; i < 64; ++i) hex += "ab";
  EXPECT_EQ(mapped.message,
            fmt::format("stored text has unexpected type: Blob({}... (4096 bytes))", hex));
}

}  // namespace
}  // namespace keldorn::mcp
