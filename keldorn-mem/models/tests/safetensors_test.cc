/*
 * Exercises the safetensors reader on small files assembled in memory. file_of() joins a length, a
 * JSON header and data bytes, and SafetensorsFile::open either accepts the result, after which
 * tensors are loaded by name as floats, or refuses it with a message. One test covers decoding of
 * the three supported encodings, another the half-precision conversions at their extremes. The
 * parameterised test goes through malformed layouts and compares the start of each message.
 */
#include "keldorn-mem/models/safetensors.h"

#include <gtest/gtest.h>

#include <cmath>

namespace keldorn::mem {
namespace {

// Passing a declared length writes a prefix that disagrees with the real header. UINT64_MAX is the
// marker for using the true size, so that one value cannot itself be declared.
std::vector<std::uint8_t> file_of(const std::string& header, const std::vector<std::uint8_t>& data,
                                  std::uint64_t declared = UINT64_MAX) {
  std::uint64_t n = declared == UINT64_MAX ? header.size() : declared;
  std::vector<std::uint8_t> out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

TEST(Safetensors, ReadsF32F16AndBf16AsF32) {
  // 1.0 and -2.5 in each encoding, little-endian.
  std::vector<std::uint8_t> data = {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x20, 0xc0,  // f32
                                    0x00, 0x3c, 0x00, 0xc1,                          // f16
                                    0x80, 0x3f, 0x20, 0xc0};                         // bf16
  // The header lists b before a although a comes first in the data: a takes bytes 0 to 8, b 8 to
  // 12 and c 12 to 16. Header order must not matter, and __metadata__ must not count as a tensor,
  // hence the expected 3.
  std::string header =
      R"({"__metadata__": {"format": "pt"}, "b": {"dtype": "F16", "shape": [2], "data_offsets": [8, 12]},)"
      R"( "a": {"dtype": "F32", "shape": [1, 2], "data_offsets": [0, 8]},)"
      R"( "c": {"dtype": "BF16", "shape": [2, 1], "data_offsets": [12, 16]}})";
  auto file = SafetensorsFile::open(file_of(header, data));
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->tensors().size(), 3u);
  for (const char* name : {"a", "b", "c"}) {
    // All three encodings hold the same two numbers, and both are exact in 16 bits, so one exact
    // comparison serves for every tensor.
    auto t = file->load(name);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(std::vector<float>(t->values.begin(), t->values.end()),
              (std::vector<float>{1.0f, -2.5f}))
        << name;
  }
  EXPECT_EQ(file->load("a")->shape, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(file->load("d").error(), "cannot find tensor d");
}

TEST(Safetensors, HalfPrecisionSpecialValues) {
  EXPECT_EQ(f16_to_f32(0x0001), std::ldexp(1.0f, -24));  // smallest subnormal
  // The largest finite half: (2 - 2^-10) * 2^15 = 65504.
  EXPECT_EQ(f16_to_f32(0x7bff), 65504.0f);
  EXPECT_TRUE(std::isinf(f16_to_f32(0xfc00)) && f16_to_f32(0xfc00) < 0);
  // A NaN is unequal to everything, itself included, so it needs isnan and not a comparison.
  EXPECT_TRUE(std::isnan(f16_to_f32(0x7e00)));
  // Negative zero compares equal to zero, so only the sign bit can show that it was kept.
  EXPECT_TRUE(std::signbit(f16_to_f32(0x8000)));
  // A bf16 value is the upper half of an f32: 0x4049 becomes 0x40490000, which is 3.140625.
  EXPECT_EQ(bf16_to_f32(0x4049), 3.140625f);
}

// The bytes are a complete file, length prefix included; the error is the start of the expected
// message.
struct LayoutCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::string error;
};

class SafetensorsLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(SafetensorsLayout, IsRefused) {
  auto file = SafetensorsFile::open(GetParam().bytes);
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().starts_with(GetParam().error)) << file.error();
}

// Shape and offsets are pasted in as raw JSON, so a case can pass values such as [-1] that no
// typed argument would allow.
std::string one(const std::string& dtype, const std::string& shape, const std::string& offsets) {
  return R"({"t": {"dtype": ")" + dtype + R"(", "shape": )" + shape + R"(, "data_offsets": )" +
         offsets + "}}";
}

// Eight zero bytes of data; the contents are irrelevant, as these files are refused for their
// layout.
const std::vector<std::uint8_t> k8(8, 0);

// Each file aims at one check. The limit case declares 100 * 2^20 + 1 = 104857601 bytes; a
// declared header of 3 does not fit in 8 + 2 = 10 bytes. Shape [2, 3] of F16 needs 6 * 2 = 12
// bytes, not 8. Dimensions 2^32 and 2^32 already overflow the 64-bit element count, while 2^62
// elements fit and overflow only when multiplied by 4 bytes. The second t in the duplicate case is
// an empty object, so the repeated name must be noticed before its missing fields.
INSTANTIATE_TEST_SUITE_P(
    Cases, SafetensorsLayout,
    ::testing::Values(
        LayoutCase{"ShorterThanLength",
                   {1, 0, 0},
                   "safetensors file is shorter than its 8-byte header length"},
        LayoutCase{"HeaderOverLimit", file_of("{}", {}, (100ull << 20) + 1),
                   "safetensors header of 104857601 bytes exceeds the limit"},
        LayoutCase{"HeaderPastEnd", file_of("{}", {}, 3),
                   "safetensors header of 3 bytes does not fit a file of 10 bytes"},
        LayoutCase{"NotJson", file_of("{x", {}), "invalid safetensors header: "},
        LayoutCase{"NotAnObject", file_of("[]", {}),
                   "invalid safetensors header: the header is not a JSON object"},
        LayoutCase{
            "DuplicateName",
            file_of(R"({"t": {"dtype": "F32", "shape": [1], "data_offsets": [0, 4]}, "t": {}})",
                    {0, 0, 0, 0}),
            "invalid safetensors header: duplicate tensor name t"},
        LayoutCase{"OtherDtype", file_of(one("I64", "[1]", "[0, 8]"), k8),
                   "tensor t has the unsupported dtype I64"},
        LayoutCase{"MissingField", file_of(R"({"t": {"dtype": "F32", "shape": [2]}})", k8),
                   "invalid safetensors header: tensor t: needs dtype, shape and data_offsets"},
        LayoutCase{"OffsetsPastData", file_of(one("F32", "[4]", "[0, 16]"), k8),
                   "tensor t: data_offsets [0, 16] lie outside the 8 data bytes"},
        LayoutCase{"ReversedOffsets", file_of(one("F32", "[0]", "[8, 0]"), k8),
                   "tensor t: data_offsets [8, 0] lie outside"},
        LayoutCase{"LengthDisagreesWithShape", file_of(one("F16", "[2, 3]", "[0, 8]"), k8),
                   "tensor t: 8 bytes for shape [2, 3] of F16 need 12"},
        LayoutCase{"ElementCountOverflow",
                   file_of(one("F32", "[4294967296, 4294967296, 2]", "[0, 8]"), k8),
                   "tensor t: element count overflows"},
        LayoutCase{"ByteLengthOverflow", file_of(one("F32", "[4611686018427387904]", "[0, 8]"), k8),
                   "tensor t: byte length overflows"},
        LayoutCase{"Gap",
                   file_of(R"({"a": {"dtype": "F32", "shape": [1], "data_offsets": [4, 8]}})", k8),
                   "tensor a starts at data byte 4, not at 0"},
        LayoutCase{"Overlap",
                   file_of(R"({"a": {"dtype": "F32", "shape": [2], "data_offsets": [0, 8]},)"
                           R"( "b": {"dtype": "F32", "shape": [1], "data_offsets": [4, 8]}})",
                           k8),
                   "tensor b starts at data byte 4, not at 8"},
        LayoutCase{"UncoveredTail", file_of(one("F32", "[1]", "[0, 4]"), k8),
                   "safetensors data has 8 bytes; the tensors cover 4"},
        LayoutCase{"NegativeDimension", file_of(one("F32", "[-1]", "[0, 4]"), k8),
                   "invalid safetensors header: tensor t: -1 is not an unsigned 64-bit integer"}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::mem
