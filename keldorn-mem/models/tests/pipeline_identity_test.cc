/*
 * Checks the digest that identifies an embedding pipeline, and the model names and ids built
 * around it. The expected digest comes from outside the code under test: stream_of() serialises
 * the inputs by hand, and the b3sum command hashes that stream in key-derivation mode. A second
 * test changes one input at a time and requires a different digest, except for the model name,
 * which must leave it alone. The remaining tests cover the text of the full id and the trimming
 * and refusal of names.
 */
#include "keldorn-mem/models/pipeline_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "keldorn-base/hex.h"

namespace keldorn::mem {
namespace {

// A view, not a copy: the string behind it must outlive the call that receives the span.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The baseline for the change table. The two prefixes differ, so swapping them is a real change.
EmbeddingSpec e5_spec() {
  return {.model_id = "e5-large",
          .passage_prefix = "passage: ",
          .query_prefix = "query: ",
          .max_length = 512,
          .architecture = EncoderArchitecture::Bert,
          .pooling = Pooling::Mean,
          .normalize = true,
          .metric = DistanceMetric::Cosine};
}

// The hashed stream written out field by field, independently of the code under test.
std::string stream_of(std::string_view config, std::string_view tokenizer, std::string_view weights,
                      const EmbeddingSpec& spec) {
  std::string out;
  // One field is a tag byte, the content length as 8 little-endian bytes, then the content. The
  // last field, "f32", is thus 0d, 03, seven zero bytes and the three letters, 12 bytes in all.
  // The length keeps neighbouring fields apart even when their joined contents are equal.
  auto field = [&](int tag, std::string_view content) {
    out.push_back(static_cast<char>(tag));
    std::uint64_t n = content.size();
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(n >> (8 * i)));
    out.append(content);
  };
  // Numbers have a fixed width of 8 bytes, low byte first: 512 becomes 00 02 and six zero bytes.
  auto u64 = [](std::uint64_t v) {
    std::string s;
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
  };
  // A leading 1 or 0 separates a present prefix from an absent one, so an empty prefix is the
  // single byte 01 and a missing one the single byte 00. The count constructor is needed for the
  // latter, as a string made from the literal "\0" would be empty.
  auto option = [](const std::optional<std::string>& t) {
    return t ? std::string("\x01") + *t : std::string(1, '\0');
  };
  // Tags rise from 1 to 13, and their order is part of the hashed bytes. Reordering or inserting a
  // field changes every digest, so this list and pipeline_identity have to change together.
  field(1, u64(1));
  field(2, config);
  field(3, tokenizer);
  field(4, weights);
  // Enum settings are stored as their value plus one, so an enumerator with value 0 is written as
  // 1. Renumbering the enumerators would therefore alter digests.
  field(5, std::string(1, static_cast<char>(static_cast<int>(spec.architecture) + 1)));
  field(6, std::string(1, static_cast<char>(static_cast<int>(spec.metric) + 1)));
  field(7, std::string(1, static_cast<char>(static_cast<int>(spec.pooling) + 1)));
  field(8, std::string(1, spec.normalize ? '\1' : '\0'));
  field(9, option(spec.passage_prefix));
  field(10, option(spec.query_prefix));
  field(11, u64(spec.max_length));
  field(12, u64(16));
  field(13, "f32");
  return out;
}

// Needs the b3sum tool on the path. If the shell cannot run it, nothing is read, the result is
// empty and the caller's comparison fails.
std::string b3sum_derive_key(std::string_view label, const std::string& material) {
  // The process id keeps test processes that run at the same time from overwriting each other's
  // file.
  std::string path = ::testing::TempDir() + "identity-stream-" + std::to_string(::getpid());
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before b3sum opens it.
  std::ofstream(path, std::ios::binary) << material;
  std::string cmd = "b3sum --no-names --derive-key '" + std::string(label) + "' " + path;
  std::FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return {};
  char buf[128] = {};
  // A digest is 64 hex characters plus a newline, well within the 127 bytes read.
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, pipe);
  ::pclose(pipe);
  std::remove(path.c_str());
  std::string out(buf, n);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(PipelineIdentity, DigestMatchesB3sumOverTheThirteenFields) {
  const std::string config = "{\"hidden_size\": 4}\n";
  const std::string tokenizer = "{\"model\": {}}";
  const std::string weights(3000, '\x5a');  // spans several BLAKE3 chunks
  // The second spec differs from the first in every setting. Together they cover a prefix that is
  // present, empty and absent, and both values of normalize.
  for (EmbeddingSpec spec : {e5_spec(), EmbeddingSpec{.model_id = "bge",
                                        .passage_prefix = std::nullopt,
                                        .query_prefix = "",
                                        .max_length = 256,
                                        .architecture = EncoderArchitecture::ModernBert,
                                        .pooling = Pooling::Cls,
                                        .normalize = false,
                                        .metric = DistanceMetric::InnerProduct}}) {
    auto digest = pipeline_identity(bytes(config), bytes(tokenizer), bytes(weights), spec);
    // b3sum prints lower-case hex, so the digest is formatted the same way.
    EXPECT_EQ(base::to_hex(digest, base::HexCase::Lower),
              b3sum_derive_key(kPipelineIdentityLabel, stream_of(config, tokenizer, weights, spec)))
        << spec.model_id;
  }
  EXPECT_EQ(kPipelineIdentityLabel.size(), 47u);
}

TEST(PipelineIdentity, EverySettingAndFileByteChangesTheDigest) {
  const std::string config = "{}", tokenizer = "{\"a\":1}", weights = "weights";
  const auto base = pipeline_identity(bytes(config), bytes(tokenizer), bytes(weights), e5_spec());
  // One row is a full set of inputs that differs from the baseline as described by its label.
  struct Change {
    const char* what;
    std::string config, tokenizer, weights;
    EmbeddingSpec spec;
  };
  // Edits a fresh copy of the baseline, so changes do not build up from row to row.
  auto with = [](auto edit) {
    EmbeddingSpec s = e5_spec();
    edit(s);
    return s;
  };
  // In the row that moves bytes between files, config and tokenizer joined together read {}{"a":1}
  // both before and after; only the split moves, from 2 + 7 bytes to 3 + 6. It would go unnoticed
  // if the files were hashed without their lengths.
  std::vector<Change> changes = {
      {"config byte", "{ }", tokenizer, weights, e5_spec()},
      {"tokenizer byte", config, "{\"a\":2}", weights, e5_spec()},
      {"weights byte", config, tokenizer, "weightz", e5_spec()},
      {"bytes moved between files", "{}{", "\"a\":1}", weights, e5_spec()},
      {"max length", config, tokenizer, weights, with([](auto& s) { s.max_length = 256; })},
      {"prefixes swapped", config, tokenizer, weights,
       with([](auto& s) { std::swap(s.passage_prefix, s.query_prefix); })},
      {"empty prefix", config, tokenizer, weights, with([](auto& s) { s.query_prefix = ""; })},
      {"architecture", config, tokenizer, weights,
       with([](auto& s) { s.architecture = EncoderArchitecture::ModernBert; })},
      {"pooling", config, tokenizer, weights, with([](auto& s) { s.pooling = Pooling::Cls; })},
      {"normalize", config, tokenizer, weights, with([](auto& s) { s.normalize = false; })},
      {"metric", config, tokenizer, weights, with([](auto& s) { s.metric = DistanceMetric::L2; })},
  };
  // Rows are compared with the baseline only, not with one another.
  for (const auto& c : changes) {
    EXPECT_NE(pipeline_identity(bytes(c.config), bytes(c.tokenizer), bytes(c.weights), c.spec),
              base)
        << c.what;
  }
  // The name is not hashed: it only starts the id.
  auto renamed = with([](auto& s) { s.model_id = "e5-large-v2"; });
  EXPECT_EQ(pipeline_identity(bytes(config), bytes(tokenizer), bytes(weights), renamed), base);

  // Absent and empty prefixes must also differ from each other, which the table does not show.
  EmbeddingSpec absent = e5_spec(), empty = e5_spec();
  absent.query_prefix.reset();
  empty.query_prefix = "";
  EXPECT_NE(pipeline_identity(bytes(config), bytes(tokenizer), bytes(weights), absent),
            pipeline_identity(bytes(config), bytes(tokenizer), bytes(weights), empty));
}

TEST(PipelineIdentity, ModelIdText) {
  PipelineDigest digest{};
  // Only the first byte is set, so the hex must begin with ab and go on with 62 zeros; a reversed
  // byte order would show.
  digest[0] = 0xab;
  std::string id = format_model_id("bge-small-en-v1.5", digest);
  EXPECT_EQ(id, "bge-small-en-v1.5@keldorn-native-v1-p1:ab" + std::string(62, '0'));
  // The name used here has no colon, so the first one found is the separator before the digest.
  // Nothing after it may be a colon, and 64 characters must remain for 32 bytes in hex.
  auto colon = id.find(':');
  ASSERT_NE(colon, std::string::npos);
  EXPECT_EQ(id.find(':', colon + 1), std::string::npos);
  EXPECT_EQ(id.size() - colon - 1, 64u);
  // The engine tag may contain neither a hyphen nor a colon, both of which occur as separators in
  // the id text.
  EXPECT_EQ(kInferenceEngineTag.find_first_of("-:"), std::string_view::npos);
}

struct NameCase {
  const char* name;
  std::string_view input;
  std::string_view result;  // the validated name, or the error text
  bool ok;
};

class ValidateModelId : public ::testing::TestWithParam<NameCase> {};

TEST_P(ValidateModelId, TrimsAndRefusesPlaceholders) {
  auto r = validate_model_id(GetParam().input);
  // Must stop on a mismatch: the next line reads the value or the error, and the row's result
  // describes only the expected one of them.
  ASSERT_EQ(r.has_value(), GetParam().ok);
  EXPECT_EQ(r ? *r : r.error(), GetParam().result);
}

// Trimming covers Unicode white space such as U+3000 and U+00A0 but leaves inner spaces alone. The
// placeholder check runs on the trimmed name, ignores case and needs the whole name to match, so
// "unknown-model" and "defaults" pass. The message quotes the name trimmed but in its own case.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateModelId,
    ::testing::Values(
        NameCase{"Plain", "e5-large", "e5-large", true},
        NameCase{"TrimmedSpaces", " bge-small-en-v1.5 ", "bge-small-en-v1.5", true},
        NameCase{"InnerSpaceKept", "\u3000my model\t", "my model", true},
        NameCase{"AtAndColonAccepted", "a@b:c", "a@b:c", true},
        NameCase{"LongerThanPlaceholder", "unknown-model", "unknown-model", true},
        NameCase{"Defaults", "defaults", "defaults", true},
        NameCase{"Empty", "", "model id must not be empty", false},
        NameCase{"OnlyWhiteSpace", " \u00a0\n", "model id must not be empty", false},
        NameCase{"UnknownCapital", "Unknown",
                 "model id 'Unknown' is a placeholder; supply the embedder's stable model id",
                 false},
        NameCase{"DefaultUpper", "DEFAULT",
                 "model id 'DEFAULT' is a placeholder; supply the embedder's stable model id",
                 false},
        NameCase{"DefaultSpaced", "  default ",
                 "model id 'default' is a placeholder; supply the embedder's stable model id",
                 false}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::mem
