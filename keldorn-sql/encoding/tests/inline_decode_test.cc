// The in-line decoders (fixed-width scalar and short TEXT cells, integer keys) and the decodable
// cell check against the general decoders on the same bytes: equal values, and a
// failure exactly where the general decoder fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/encoding/row_encoder.h"
#include "keldorn-sql/encoding/tests/byte_helpers.h"
#include "keldorn-sql/types/tests/random_values.h"
#include "keldorn-sql/types/value_format.h"

namespace keldorn::sql {
namespace {

using testing::hex;

// Treats the general decoder as the reference: both must succeed with identical values or fail
// with the same message. The first assertion leaves only this helper, so the calling loop carries
// on with its next case. It also guarantees that fast holds a value whenever general does, which
// the dereferences below rely on.
void expect_same(const SqlResult<Value>& fast, const SqlResult<Value>& general,
                 const std::string& label) {
  ASSERT_EQ(fast.has_value(), general.has_value()) << label;
  if (general) {
    EXPECT_TRUE(identical(*fast, *general))
        << label << ": " << value_debug(*fast) << " vs " << value_debug(*general);
  } else {
    EXPECT_EQ(fast.error().message(), general.error().message()) << label;
  }
}

// The payload is the cell's content in hex, without tag or length. Numbers are little-endian: 00
// 00 00 00 00 00 F0 3F is the real 1.0, and FE FF FF FF is the date -2.
struct CellCase {
  const char* name;
  std::uint8_t tag;
  const char* payload;
};

TEST(InlineCellDecode, AgreesWithTheGeneralDecoder) {
  // No row states its expected outcome, because the general decoder decides it. Fixed-width types
  // appear with too few and too many bytes, and the two long runs of 61 differ by one byte to land
  // on both sides of the inline text capacity. Tags without an in-line path are listed too, since
  // decode_cell_value must give the general answer for them as well.
  const std::vector<CellCase> cases = {
      {"integer", 4, "01 02 03 04 05 06 07 08"},
      {"negative integer", 4, "FF FF FF FF FF FF FF FF"},
      {"integer too short", 4, "01 02 03 04"},
      {"integer too long", 4, "01 02 03 04 05 06 07 08 09"},
      {"empty text", 2, ""},
      {"ascii text", 2, "6E 61 6D 65 20 31"},
      {"text of the inline capacity", 2,
       "61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61"},
      {"text past the inline capacity", 2,
       "61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61"},
      {"two-byte utf8 text", 2, "C3 A9"},
      {"invalid utf8 text", 2, "C3 28"},
      {"lone continuation byte", 2, "61 80"},
      {"text with a zero byte", 2, "61 00 62"},
      {"real", 5, "00 00 00 00 00 00 F0 3F"},
      {"negative zero real", 5, "00 00 00 00 00 00 00 80"},
      {"nan real", 5, "01 00 00 00 00 00 F8 7F"},
      {"real too short", 5, "00 00 F0 3F"},
      {"timestamp", 8, "00 10 A5 D4 E8 00 00 00"},
      {"timestamp too long", 8, "00 10 A5 D4 E8 00 00 00 00"},
      {"time", 6, "00 E4 0B 54 02 00 00 00"},
      {"time too short", 6, "00 E4 0B"},
      {"negative date", 7, "FE FF FF FF"},
      {"date too long", 7, "01 00 00 00 00"},
      {"true", 3, "01"},
      {"boolean of another nonzero byte", 3, "07"},
      {"false", 3, "00"},
      {"empty boolean", 3, ""},
      {"interval", 9, "01 00 00 00 02 00 00 00 03 00 00 00 00 00 00 00"},
      {"blob", 1, "C3 28"},
      {"unknown tag", 16, "00"},
      {"invalid utf8 json", 10, "C3 28"},
      {"boolean too long", 3, "01 02"},
      {"array cut short", 14, "05 00 00 00"},
      {"empty array", 14, "00 00 00 00"},
      {"vector cut short", 15, "03 00 00"},
  };
  for (const CellCase& c : cases) {
    const auto payload = hex(c.payload);
    const SqlResult<Value> general = decode_any_cell_value(c.tag, payload);
    expect_same(decode_cell_value(c.tag, payload), general, c.name);
    // The check yields only a verdict, so it is compared with whether the general decoder
    // succeeded.
    EXPECT_EQ(cell_decodes(c.tag, payload), general.has_value()) << c.name;
  }
}

TEST(InlineCellDecode, AgreesOnRandomCells) {
  // The fixed seed repeats the same draws on each run, so a failure can be reproduced.
  testing::RandomValues random(41);
  for (int i = 0; i < 3000; ++i) {
    const Value v = random.any();
    if (v.is_null()) continue;
    ByteBuffer cell;
    ASSERT_TRUE(encode_cell(v, cell).has_value());
    const auto bounds = read_cell_bounds(cell, 0, true);
    ASSERT_TRUE(bounds.has_value());
    // A view into cell, which must stay alive and unchanged while the payload is in use.
    const auto payload = std::span(cell).subspan(bounds->payload_start, bounds->payload_size);
    expect_same(decode_cell_value(bounds->tag, payload),
                decode_any_cell_value(bounds->tag, payload), value_debug(v));
    // Needed besides the comparison above, which would also pass if both decoders refused the cell
    // with the same message. A cell just written by the encoder has to be decodable.
    EXPECT_TRUE(cell_decodes(bounds->tag, payload)) << value_debug(v);
  }
}

// The body is an integer key without its leading tag byte.
struct IntKeyCase {
  const char* name;
  const char* body;
};

TEST(InlineIntKeyDecode, AgreesWithTheGeneralDecoder) {
  // The first byte gives sign and width: 80 plus n for n bytes of a positive number, 80 minus n
  // for a negative one, whose magnitude is stored inverted. So 82 01 00 is 256 and 7F FE is -1. At
  // the lower limit, 78 7F FF .. FF inverts to 2^63 and fits, while a last byte of FE gives 2^63 +
  // 1 and is refused.
  const std::vector<IntKeyCase> cases = {
      {"zero", "80"},
      {"one byte", "81 07"},
      {"two bytes", "82 01 00"},
      {"eight bytes, largest", "88 7F FF FF FF FF FF FF FF"},
      {"eight bytes, past the largest", "88 80 00 00 00 00 00 00 00"},
      {"non-minimal", "83 00 00 05"},
      {"negative one byte", "7F FE"},
      {"smallest", "78 7F FF FF FF FF FF FF FF"},
      {"past the smallest", "78 7F FF FF FF FF FF FF FE"},
      {"empty", ""},
      {"truncated positive", "82 01"},
      {"truncated negative", "7E FF"},
      {"width too large", "89 00 00 00 00 00 00 00 00 00"},
      {"width too small", "77 00"},
  };
  for (const IntKeyCase& c : cases) {
    const auto body = hex(c.body);
    const auto fast = read_int_key(body);
    const auto general = decode_int_key(body);
    ASSERT_EQ(fast.has_value(), general.has_value()) << c.name;
    // Refused bodies stop here, so the tagged reader below sees only well-formed ones.
    if (!general) continue;
    EXPECT_EQ(fast->value, general->value) << c.name;
    EXPECT_EQ(fast->consumed, general->consumed) << c.name;

    // Puts the tag in front to form a whole key. The value must stay the same and the consumed
    // count grow by one: 82 01 00 takes 3 bytes alone and 4 with its tag.
    std::vector<std::uint8_t> key = {key_tag::kInteger};
    key.insert(key.end(), body.begin(), body.end());
    const auto value = read_integer_key_value(key);
    ASSERT_TRUE(value.has_value()) << c.name;
    EXPECT_EQ(value->value.as_integer(), general->value) << c.name;
    EXPECT_EQ(value->consumed, general->consumed + 1) << c.name;
  }
}

TEST(InlineIntKeyDecode, IntegerKeysOnlyAndEveryStoredWidth) {
  testing::RandomValues random(43);
  for (int i = 0; i < 3000; ++i) {
    // Even rounds force an integer so that the fast reader is exercised often; odd rounds draw
    // from all the generator's kinds and mostly test refusal.
    const Value v = i % 2 == 0 ? Value::integer(random.integer()) : random.any();
    ByteBuffer key;
    encode_key_value(v, key);
    const auto fast = read_integer_key_value(key);
    const auto general = decode_key_value(key);
    ASSERT_TRUE(general.has_value()) << value_debug(v);
    // The fast reader must accept a key exactly when the value is an integer, while the general
    // decoder has to read every key produced here.
    ASSERT_EQ(fast.has_value(), v.tag() == ValueTag::Integer) << value_debug(v);
    if (!fast) continue;
    EXPECT_TRUE(identical(fast->value, general->value)) << value_debug(v);
    EXPECT_EQ(fast->consumed, general->consumed);
  }
}

}  // namespace
}  // namespace keldorn::sql
