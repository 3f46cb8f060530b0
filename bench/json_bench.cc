// JSON text parse and serialise throughput beside simdjson (DOM) and nlohmann-json on
// four generated documents: a tokenizer.json-like vocabulary, JSON-RPC lines, arrays
// of 384-float vectors and deep nesting; JSONB encode and decode beside.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "keldorn-sql/json/json_tree_builder.h"
#include "keldorn-sql/json/json_writer.h"
#include "keldorn-sql/json/jsonb_decoder.h"
#include "keldorn-sql/json/jsonb_encoder.h"
#include "keldorn-sql/json/real_format.h"

namespace {

using namespace keldorn::sql;

// A fixture is one or more documents read or written one after the other.
struct Fixture {
  std::vector<std::string> documents;
  // Counts the JSON text of all documents together. This is the size that one pass over the
  // fixture is credited with in the throughput figures.
  std::size_t bytes() const {
    std::size_t n = 0;
    for (const auto& d : documents) n += d.size();
    return n;
  }
};

// About one piece in four starts with "##", followed by 2 to 10 random lowercase letters. The
// modulus 26 keeps the index off the terminating null of kLetters.
std::string random_piece(std::mt19937& rng) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
  std::string s = (rng() % 4 == 0) ? "##" : "";
  int n = 2 + static_cast<int>(rng() % 9);
  for (int i = 0; i < n; ++i) s.push_back(kLetters[rng() % 26]);
  return s;
}

Fixture tokenizer_fixture() {
  std::mt19937 rng(1);
  std::string s =
      "{\"version\":\"1.0\",\"truncation\":null,\"padding\":null,\"added_tokens\":[{\"id\":0,"
      "\"content\":\"[PAD]\",\"special\":true}],\"normalizer\":{\"type\":\"BertNormalizer\","
      "\"lowercase\":true},\"model\":{\"type\":\"WordPiece\",\"unk_token\":\"[UNK]\","
      "\"continuing_subword_prefix\":\"##\",\"max_input_chars_per_word\":100,\"vocab\":{";
  for (int i = 0; i < 30522; ++i) {
    if (i > 0) s += ",";
    // Appending the index keeps the keys distinct even when the random letters repeat, because the
    // letters contain no digits: "ab" at 7 and at 12 gives "ab7" and "ab12".
    s += "\"" + random_piece(rng) + std::to_string(i) + "\":" + std::to_string(i);
  }
  // Closes the three objects still open: vocab, model and the root.
  s += "}}}";
  return {{s}};
}

Fixture rpc_fixture() {
  Fixture f;
  // Many small separate documents, so the cost of starting and finishing a parse weighs far more
  // here than in the single-document fixtures. The escaped quotes in the query also make the
  // string handling do some unescaping.
  for (int i = 0; i < 10000; ++i) {
    f.documents.push_back(
        "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i) +
        ",\"method\":\"tools/call\",\"params\":{\"name\":\"mem_recall\",\"arguments\":{"
        "\"query\":\"what did we decide about the \\\"release\\\" plan?\",\"limit\":10,"
        "\"filter\":{\"tags\":[\"project\",\"decision\"]}}}}");
  }
  return f;
}

Fixture vector_fixture() {
  std::mt19937 rng(2);
  std::normal_distribution<float> normal;
  std::string s = "[";
  for (int v = 0; v < 100; ++v) {
    if (v > 0) s += ",";
    s += "[";
    for (int i = 0; i < 384; ++i) {
      if (i > 0) s += ",";
      // Each float is widened to double before formatting. The document holds 100 times 384, that
      // is 38,400 numbers, so number handling dominates it.
      s += format_real_shortest(static_cast<double>(normal(rng)));
    }
    s += "]";
  }
  s += "]";
  return {{s}};
}

Fixture deep_fixture() {
  Fixture f;
  for (int d = 0; d < 2000; ++d) {
    std::string s;
    // Even levels open an array and odd levels an object, giving 50 of each around one string
    // leaf.
    for (int i = 0; i < 100; ++i) s += (i % 2 == 0) ? "[" : "{\"k\":";
    s += "\"leaf\"";
    // Runs backwards so that the brackets close in reverse order: level 99 opened an object, so
    // "}" comes first, and level 0 ends with "]".
    for (int i = 99; i >= 0; --i) s += (i % 2 == 0) ? "]" : "}";
    f.documents.push_back(std::move(s));
  }
  return f;
}

// All four fixtures are built on the first call, whichever index is asked for, and are shared by
// later benchmarks. Callers fetch the fixture before their timed loop, which keeps generation out
// of the figures. The index must be 0 to 3, and the order here must match kNames in name_fixture.
const Fixture& fixture(int which) {
  static const Fixture fixtures[] = {tokenizer_fixture(), rpc_fixture(), vector_fixture(),
                                     deep_fixture()};
  return fixtures[which];
}

// Called after the timed loop, when the iteration count is final. The rate is based on the JSON
// text size for every benchmark, so the JSONB figures are also per byte of text, not per byte of
// binary, and can be compared with the others.
void name_fixture(benchmark::State& state, const Fixture& f) {
  static const char* kNames[] = {"tokenizer", "rpc_lines", "vectors", "deep"};
  state.SetLabel(kNames[state.range(0)]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes()));
}

void BM_JsonParse_Keldorn(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const auto& d : f.documents) {
      // The tree is destroyed at the end of each pass through this body, so its teardown is timed
      // together with the parse.
      auto t = read_json_tree(d);
      benchmark::DoNotOptimize(t);
    }
  }
  name_fixture(state, f);
}

void BM_JsonParse_Simdjson(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  std::vector<simdjson::padded_string> padded;
  // simdjson reads past the end of its input and needs padding bytes there. Copying into padded
  // strings beforehand keeps that copy out of the timing.
  for (const auto& d : f.documents) padded.emplace_back(d);
  // A single parser serves all documents and reuses its buffers. Each parse invalidates the
  // previous result, which is fine here because no result is kept beyond its own step.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    for (const auto& p : padded) {
      auto doc = parser.parse(p);
      benchmark::DoNotOptimize(doc);
    }
  }
  name_fixture(state, f);
}

void BM_JsonParse_Nlohmann(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const auto& d : f.documents) {
      auto j = nlohmann::json::parse(d);
      benchmark::DoNotOptimize(j);
    }
  }
  name_fixture(state, f);
}

void BM_JsonSerialize_Keldorn(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  std::vector<JsonTree> trees;
  // Parsed ahead of the loop, so only the writing is timed. The dereference relies on every
  // fixture document being valid JSON.
  for (const auto& d : f.documents) trees.push_back(*read_json_tree(d));
  for (auto _ : state) {
    for (const auto& t : trees) {
      std::string s = json_text(t);
      benchmark::DoNotOptimize(s.data());
    }
  }
  name_fixture(state, f);
}

void BM_JsonSerialize_Simdjson(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  // One parser per document, because an element points into the parser that produced it; sharing
  // one would invalidate all earlier elements. The vector gets its full size at once, so the
  // parsers are never moved while elements refer to them.
  std::vector<simdjson::dom::parser> parsers(f.documents.size());
  std::vector<simdjson::dom::element> docs;
  for (std::size_t i = 0; i < f.documents.size(); ++i) {
    docs.push_back(parsers[i].parse(f.documents[i]).value());
  }
  for (auto _ : state) {
    for (const auto& d : docs) {
      std::string s = simdjson::to_string(d);
      benchmark::DoNotOptimize(s.data());
    }
  }
  name_fixture(state, f);
}

void BM_JsonSerialize_Nlohmann(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  std::vector<nlohmann::json> docs;
  for (const auto& d : f.documents) docs.push_back(nlohmann::json::parse(d));
  for (auto _ : state) {
    for (const auto& j : docs) {
      // Without arguments dump() writes compact text with no indentation.
      std::string s = j.dump();
      benchmark::DoNotOptimize(s.data());
    }
  }
  name_fixture(state, f);
}

void BM_JsonbEncode(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  std::vector<JsonTree> trees;
  for (const auto& d : f.documents) trees.push_back(*read_json_tree(d));
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    for (const auto& t : trees) {
      // Starts each tree with an empty buffer. Clearing leaves the vector's capacity in place, so
      // allocations made for earlier trees are reused and growth mostly falls in the first pass.
      out.clear();
      auto r = encode_jsonb(t, out);
      benchmark::DoNotOptimize(r);
    }
  }
  name_fixture(state, f);
}

void BM_JsonbDecode(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  std::vector<std::vector<std::uint8_t>> encoded;
  for (const auto& d : f.documents) {
    // The empty vector is added first so the encoder can write straight into its final place, with
    // no copy afterwards.
    encoded.emplace_back();
    (void)encode_jsonb(*read_json_tree(d), encoded.back());
  }
  for (auto _ : state) {
    for (const auto& b : encoded) {
      auto t = decode_jsonb(b);
      benchmark::DoNotOptimize(t);
    }
  }
  name_fixture(state, f);
}

// Expands to the calls chained after each BENCHMARK registration. DenseRange includes both ends,
// so each benchmark runs for arguments 0, 1, 2 and 3, which are the indexes passed to fixture(). A
// fifth fixture would need this range, the fixture array and kNames changed together.
#define KELDORN_JSON_FIXTURES DenseRange(0, 3)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_JsonParse_Keldorn)->KELDORN_JSON_FIXTURES;
BENCHMARK(BM_JsonParse_Simdjson)->KELDORN_JSON_FIXTURES;
BENCHMARK(BM_JsonParse_Nlohmann)->KELDORN_JSON_FIXTURES;
BENCHMARK(BM_JsonSerialize_Keldorn)->KELDORN_JSON_FIXTURES;
BENCHMARK(BM_JsonSerialize_Simdjson)->KELDORN_JSON_FIXTURES;
BENCHMARK(BM_JsonSerialize_Nlohmann)->KELDORN_JSON_FIXTURES;
BENCHMARK(BM_JsonbEncode)->KELDORN_JSON_FIXTURES;
BENCHMARK(BM_JsonbDecode)->KELDORN_JSON_FIXTURES;

}  // namespace
