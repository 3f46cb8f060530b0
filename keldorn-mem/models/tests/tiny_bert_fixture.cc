/*
 * Supplies the loader and encoder tests with a tiny BERT and a tiny ModernBERT model, plus
 * reference outputs to compare against. tiny_bert() calls generate() once per process; that
 * tokenizes the shared text cases, hashes everything the models depend on and looks for a
 * directory of that name. If it is absent, the Python script writes the models into a staging
 * directory, which is then renamed into place. The files and golden numbers are finally read into
 * one TinyBert object that all callers share.
 */
#include "keldorn-mem/models/tests/tiny_bert_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "keldorn-mem/models/mock_embedder.h"
#include "keldorn-mem/models/tests/tokenizer_cases.h"
#include "keldorn-mem/models/tokenizer/tokenizer.h"
#include "testing/source_root.h"

namespace keldorn::mem::testing {

namespace {

// Joins n copies with single spaces, so 20 copies of "hello world" make 40 words; n = 0 gives an
// empty string.
std::string repeated(const std::string& word, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " " : "") + word;
  return out;
}

std::string ids_text(const std::vector<std::uint32_t>& ids) {
  return fmt::format("{}", fmt::join(ids, " "));
}

// Stops at the end of the line or at the first text that is not a number.
std::vector<double> numbers_of(std::istringstream& in) {
  std::vector<double> out;
  double v = 0;
  while (in >> v) out.push_back(v);
  return out;
}

// golden.txt: four lines per embed case, then one "logit" line per pair case.
void read_golden(const std::string& path, std::vector<GoldenEmbedding>& embeddings,
                 std::vector<double>& logits) {
  std::ifstream golden(path);
  std::string line;
  while (std::getline(golden, line)) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    if (key == "logit") {
      // at() throws if a logit line has no number, instead of reading past an empty vector.
      logits.push_back(numbers_of(in).at(0));
      continue;
    }
    // A "mean" line opens a new entry, and the three lines after it fill the same one. It must
    // come first in its group, since back() needs an entry to exist.
    if (key == "mean") embeddings.emplace_back();
    auto& g = embeddings.back();
    (key == "mean"              ? g.mean
     : key == "cls"             ? g.cls
     : key == "mean_normalized" ? g.mean_normalized
                                : g.cls_normalized) = numbers_of(in);
  }
}

// Writes both models and numpy's outputs into `dir`; false (with the reason) on failure.
bool write_models(const std::string& dir, const std::string& tokenizer_text,
                  const std::string& cases, std::string* why) {
  // Starts from an empty directory, so nothing from an interrupted run with the same process id is
  // left over.
  std::system(fmt::format("rm -rf '{0}' && mkdir -p '{0}/modernbert'", dir).c_str());
  std::ofstream(dir + "/tokenizer.json") << tokenizer_text;
  std::ofstream(dir + "/cases.txt") << cases;
  // The script is run once per directory, so the second model gets its own copy of the cases.
  std::ofstream(dir + "/modernbert/cases.txt") << cases;
  // The second run is skipped if the first fails, which leaves the first reason in place.
  return run_tiny_bert(dir, "", why) &&
         run_tiny_bert(dir + "/modernbert", "--architecture modernbert", why);
}

// The models are generated once per build tree for each version of the generator and
// the cases, into a directory named by their digest: one test process writes a staging
// directory and renames it into place, and every later process reads it.
TinyBert generate() {
  TinyBert m;
  const std::string tokenizer_text = tokenizer_json();
  m.tokenizer = bytes_of(tokenizer_text);
  // Truncation is a setting of the tokenizer object, so single texts and pairs, which have
  // different limits, each get their own.
  auto single = Tokenizer::from_json(tokenizer_text);
  auto pair = Tokenizer::from_json(tokenizer_text);
  EXPECT_TRUE(single && pair);
  single->set_truncation(kTinyMaxLength);
  pair->set_truncation(512);
  // The script receives token ids, not text, so its outputs do not depend on a second tokenizer. A
  // pair line holds the ids, a semicolon and then the type ids.
  std::string cases;
  for (const auto& c : text_cases())
    cases += fmt::format("embed {}\n", ids_text(single->encode(c.text)->ids));
  for (const auto& c : pair_cases()) {
    auto e = pair->encode_pair(c.query, c.passage);
    cases += fmt::format("pair {} ; {}\n", ids_text(e->ids), ids_text(e->type_ids));
  }
  const ByteBuffer script =
      read_whole_file(keldorn::test_support::source_root().string() +
                      "/keldorn-mem/models/tests/encoder_reference/tiny_bert.py");
  // The script, the tokenizer and the case ids all go into the key. Editing one of them leads to a
  // new directory name, so stale models are not picked up.
  const std::string key = fmt::format(
      "{:016x}", fnv1a64(std::string(script.begin(), script.end()) + tokenizer_text + cases));
  const std::string root =
      keldorn::test_support::binary_root().string() + "/keldorn-mem/model_fixtures";
  m.dir = fmt::format("{}/tiny_bert_{}", root, key);
  // The directory appears under its final name through the rename, after both models were written,
  // so one file of the second model can stand for the whole set.
  if (::access((m.dir + "/modernbert/golden.txt").c_str(), R_OK) != 0) {
    // Staging lies under the same root as the target because rename does not work across file
    // systems; the process id keeps parallel writers apart.
    const std::string staging = fmt::format("{}/.staging_{}_{}", root, key, ::getpid());
    std::string why;
    // The object returned here has only its tokenizer and directory set. tiny_bert() keeps it for
    // the rest of the process, so later tests see the empty model too.
    if (!write_models(staging, tokenizer_text, cases, &why)) {
      ADD_FAILURE() << why;
      return m;
    }
    // Another process may have put the same files in place first; theirs serve.
    if (std::rename(staging.c_str(), m.dir.c_str()) != 0)
      std::system(fmt::format("rm -rf '{}'", staging).c_str());
  }
  m.config = read_whole_file(m.dir + "/config.json");
  m.weights = read_whole_file(m.dir + "/model.safetensors");
  m.weights_f16 = read_whole_file(m.dir + "/model_f16.safetensors");
  m.weights_bert = read_whole_file(m.dir + "/model_bert.safetensors");
  read_golden(m.dir + "/golden.txt", m.embeddings, m.logits);
  // EXPECT is used because ASSERT macros need a function that returns void.
  EXPECT_EQ(m.embeddings.size(), text_cases().size());
  EXPECT_EQ(m.logits.size(), pair_cases().size());

  const std::string modern = m.dir + "/modernbert";
  m.modern_config = read_whole_file(modern + "/config.json");
  m.modern_weights = read_whole_file(modern + "/model.safetensors");
  m.modern_weights_unrooted = read_whole_file(modern + "/model_unrooted.safetensors");
  // read_golden() wants somewhere to put logits, but this list is not kept or checked.
  std::vector<double> no_logits;
  read_golden(modern + "/golden.txt", m.modern_embeddings, no_logits);
  EXPECT_EQ(m.modern_embeddings.size(), text_cases().size());
  return m;
}

}  // namespace

// The golden lines carry no case names, so position is the only link: entry i of the embeddings
// belongs to case i here.
const std::vector<TextCase>& text_cases() {
  static const std::vector<TextCase> cases = {
      {"Empty", ""},
      {"OneToken", "hello"},
      {"Sentence", "Hello world, the cafe is good!"},
      {"Pieces", "unaffable playing plays runner"},
      {"Cjk", "中文 a b"},
      {"Unknown", "zebra"},
      // 40 tokens of text: truncated to kTinyMaxLength with the special tokens.
      {"TruncatedAtMaxLength", repeated("hello world", 20)},
  };
  return cases;
}

// In the last pair, 350 + 250 tokens must shrink to 512 - 3 = 509. Cutting the longer side first
// takes all 91 from the query, leaving 259 and 250.
const std::vector<PairCase>& pair_cases() {
  static const std::vector<PairCase> cases = {
      {"Short", "hello", "world"},
      {"EmptyPassage", "is it good?", ""},
      {"BothEmpty", "", ""},
      {"Longer", "the cafe", "Hello world, the cafe is good! playing x"},
      // 600 tokens: cut longest first to 512 with the three special tokens.
      {"PairOver512Tokens", repeated("hello", 350), repeated("world ok", 125)},
  };
  return cases;
}

// The function-local static is initialised once even when threads race for it, and the reference
// stays valid until the process exits.
const TinyBert& tiny_bert() {
  static const TinyBert m = generate();
  return m;
}

ByteBuffer bytes_of(std::string_view text) {
  return ByteBuffer(text.begin(), text.end());
}

std::vector<std::uint8_t> to_vector(const ByteBuffer& bytes) {
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Without prefixes, the text that gets encoded is the case text itself, matching the ids given to
// the script.
EmbeddingSpec tiny_spec(Pooling pooling, bool normalize) {
  return {.model_id = "tiny-bert",
          .passage_prefix = std::nullopt,
          .query_prefix = std::nullopt,
          .max_length = kTinyMaxLength,
          .architecture = EncoderArchitecture::Bert,
          .pooling = pooling,
          .normalize = normalize,
          .metric = DistanceMetric::Cosine};
}

// The directory must already exist, as the shell opens the stderr file in it before the script
// starts. args is left unquoted so that it can hold several words.
bool run_tiny_bert(const std::string& dir, const std::string& args, std::string* why) {
  // Debian's interpreter carries python3-numpy; another python3 first on the path may not.
  const char* python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  const std::string command = fmt::format(
      "'{}' '{}/keldorn-mem/models/tests/encoder_reference/tiny_bert.py' '{}' {} 2>'{}/stderr'",
      python, keldorn::test_support::source_root().string(), dir, args, dir);
  // Zero means that the shell ran and the script exited with success; otherwise the saved stderr
  // becomes part of the reason.
  if (std::system(command.c_str()) == 0) return true;
  std::ifstream err(dir + "/stderr");
  *why =
      fmt::format("{} failed: {}", command, std::string(std::istreambuf_iterator<char>(err), {}));
  return false;
}

// A file that cannot be opened gives an empty buffer and no error, so the caller notices only when
// it uses the contents.
ByteBuffer read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes_of(text);
}

}  // namespace keldorn::mem::testing
