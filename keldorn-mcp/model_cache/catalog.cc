/*
 * Turns a compile-time table of pins into the catalog entries that lookups hand out by pointer.
 * The entries are built once and last until the process ends, so a CatalogMatch or the list of
 * entries needs no copy of them. A lookup by name pairs an entry with the embedding settings of
 * that model, while the reranker has an entry but no such settings. Table order matters: positions
 * 0 to 5 are addressed by number as embedders and position 6 as the reranker.
 */
#include "keldorn-mcp/model_cache/catalog.h"

#include <fmt/format.h>

namespace keldorn::mcp {

namespace {

// One pinned repository: the revision and, for config.json, tokenizer.json and
// model.safetensors in that order, the byte size and SHA-256 at that revision, as the
// hub's published manifests state them.
struct Pin {
  // Views of string literals, which live as long as the program; pinned copies them into owned
  // strings.
  std::string_view name;
  std::string_view repo;
  std::string_view revision;
  std::array<std::uint64_t, 3> sizes;
  std::array<std::string_view, 3> sha256;
};

// The six embedders in catalog order, then the reranker.
constexpr std::array<Pin, 7> kPins = {{
    {"e5-large",
     "intfloat/e5-large",
     "4dc6d853a804b9c8886ede6dda8a073b7dc08a81",
     {611, 466081, 1340616616},
     {"d960925459889922fd6b3078e05d89c5b0fadd0018d26421699066cdd98bfb3a",
      "5fd1c882abbd30517dced455a2c9768945ec726b96727927e4959348d9de550b",
      "93e04bd3ec4911982905395e3c48ee739ddb8aa88380b8ce27f1fd20bfa5fa8e"}},
    {"e5-large-v2",
     "intfloat/e5-large-v2",
     "f169b11e22de13617baa190a028a32f3493550b6",
     {616, 711396, 1340616616},
     {"2394ce5c9ffac96c88496de5d7a92f5d3fec1015b9d25f9f85545f13dfd7a269",
      "d241a60d5e8f04cc1b2b3e9ef7a4921b27bf526d9f6050ab90f9267a1f9e5c66",
      "d741c1a688a6169af0ecb5a047c44645cd992c31e1bf431269f98bba9ae2911a"}},
    {"bge-small",
     "BAAI/bge-small-en-v1.5",
     "5c38ec7c405ec4b44b94cc5a9bb96e735b38267a",
     {743, 711396, 133466304},
     {"094f8e891b932f2000c92cfc663bac4c62069f5d8af5b5278c4306aef3084750",
      "d241a60d5e8f04cc1b2b3e9ef7a4921b27bf526d9f6050ab90f9267a1f9e5c66",
      "3c9f31665447c8911517620762200d2245a2518d6e7208acc78cd9db317e21ad"}},
    {"bge-base",
     "BAAI/bge-base-en-v1.5",
     "a5beb1e3e68b9ab74eb54cfd186867f64f240e1a",
     {777, 711396, 437955512},
     {"bc00af31a4a31b74040d73370aa83b62da34c90b75eb77bfa7db039d90abd591",
      "d241a60d5e8f04cc1b2b3e9ef7a4921b27bf526d9f6050ab90f9267a1f9e5c66",
      "c7c1988aae201f80cf91a5dbbd5866409503b89dcaba877ca6dba7dd0a5167d7"}},
    {"bge-large",
     "BAAI/bge-large-en-v1.5",
     "d4aa6901d3a41ba39fb536a557fa166f842b0e09",
     {779, 711396, 1340616616},
     {"446712fac367857b4b1302762fe1cd7bfa8b3c4b77b4dc5d77c4025407660896",
      "d241a60d5e8f04cc1b2b3e9ef7a4921b27bf526d9f6050ab90f9267a1f9e5c66",
      "45e1954914e29bd74080e6c1510165274ff5279421c89f76c418878732f64ae7"}},
    {"minilm",
     "sentence-transformers/all-MiniLM-L6-v2",
     "c9745ed1d9f207416be6d2e6f8de32d1f16199bf",
     {612, 466247, 90868376},
     {"953f9c0d463486b10a6871cc2fd59f223b2c70184f49815e7efbcab5d8908b41",
      "be50c3628f2bf5bb5e3a7f17b1f74611b2561a3a27eeab05e5aa30f411572037",
      "53aa51172d142c89d9012cce15ae4d6cc0ca6895895114379cacb4fab128d9db"}},
    {"ms-marco-minilm",
     "cross-encoder/ms-marco-MiniLM-L-6-v2",
     "c5ee24cb16019beea0893ab7796b1df96625c6b8",
     {794, 711396, 90870598},
     {"380e02c93f431831be65d99a4e7e5f67c133985bf2e77d9d4eba46847190bacc",
      "d241a60d5e8f04cc1b2b3e9ef7a4921b27bf526d9f6050ab90f9267a1f9e5c66",
      "821d1aa69520101d6e0737f78a042ae25b19e5cb9160701909d10434f4aeb0ae"}},
}};

// Sets every optional pin, so an entry made here leaves no gap for missing_pin to report.
CatalogEntry pinned(const Pin& pin, ModelKind kind) {
  CatalogEntry e{.name = std::string(pin.name),
                 .repo = std::string(pin.repo),
                 .revision = std::string(pin.revision),
                 .files = {},
                 .kind = kind};
  // One index joins file name, size and digest: for e5-large, i = 1 gives tokenizer.json 466081
  // bytes. Reordering kModelFileNames without the table would attach pins to the wrong file.
  for (std::size_t i = 0; i < e.files.size(); ++i) {
    e.files[i] = PinnedFile{.name = std::string(kModelFileNames[i]),
                            .sha256 = std::string(pin.sha256[i]),
                            .size = pin.sizes[i]};
  }
  return e;
}

// Built on the first call, which the language makes thread-safe; later calls return the same
// array, so the addresses of its elements stay fixed.
const std::array<CatalogEntry, 6>& embedder_entries() {
  static const std::array<CatalogEntry, 6> entries = [] {
    std::array<CatalogEntry, 6> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = pinned(kPins[i], ModelKind::Embedder);
    return out;
  }();
  return entries;
}

// For the models whose input takes no prefix; callers choose just the id, the pooling and the
// length limit.
mem::EmbeddingSpec plain_spec(std::string model_id, mem::Pooling pooling,
                              std::uint64_t max_length) {
  return {.model_id = std::move(model_id),
          .passage_prefix = std::nullopt,
          .query_prefix = std::nullopt,
          .max_length = max_length,
          .architecture = mem::EncoderArchitecture::Bert,
          .pooling = pooling,
          .normalize = true,
          .metric = mem::DistanceMetric::Cosine};
}

}  // namespace

// Initialised at program start, so initialisers of globals in other source files can't count on it
// being ready.
const CatalogEntry RERANKER_ENTRY = pinned(kPins[6], ModelKind::Reranker);

std::string_view model_kind_text(ModelKind kind) {
  return kind == ModelKind::Embedder ? "embedder" : "reranker";
}

// E5 models expect these prefixes on passages and queries, trailing space included.
mem::EmbeddingSpec e5_large_spec() {
  return {.model_id = "e5-large",
          .passage_prefix = "passage: ",
          .query_prefix = "query: ",
          .max_length = 512,
          .architecture = mem::EncoderArchitecture::Bert,
          .pooling = mem::Pooling::Mean,
          .normalize = true,
          .metric = mem::DistanceMetric::Cosine};
}

// The id inside the spec can differ from the short name: bge-small yields bge-small-en-v1.5. Each
// numeric index has to name the same model as its row in kPins, so moving a row there means
// renumbering here.
std::optional<CatalogMatch> catalog_entry(std::string_view name) {
  const auto& e = embedder_entries();
  if (name == "e5-large") return CatalogMatch{e5_large_spec(), &e[0]};
  if (name == "e5-large-v2") {
    // Takes the shared settings and replaces the id, so the two e5 models differ in id and pins
    // alone.
    auto spec = e5_large_spec();
    spec.model_id = "e5-large-v2";
    return CatalogMatch{std::move(spec), &e[1]};
  }
  if (name == "bge-small")
    return CatalogMatch{plain_spec("bge-small-en-v1.5", mem::Pooling::Cls, 512), &e[2]};
  if (name == "bge-base")
    return CatalogMatch{plain_spec("bge-base-en-v1.5", mem::Pooling::Cls, 512), &e[3]};
  if (name == "bge-large")
    return CatalogMatch{plain_spec("bge-large-en-v1.5", mem::Pooling::Cls, 512), &e[4]};
  // Unlike the bge models, this one uses mean pooling, and its length limit is 256 instead of 512.
  if (name == "minilm")
    return CatalogMatch{plain_spec("all-MiniLM-L6-v2", mem::Pooling::Mean, 256), &e[5]};
  return std::nullopt;
}

// The static array backs the returned span, so the span stays usable after the call.
std::span<const CatalogEntry* const> all_catalog_entries() {
  static const std::array<const CatalogEntry*, 7> all = [] {
    std::array<const CatalogEntry*, 7> out{};
    for (std::size_t i = 0; i < 6; ++i) out[i] = &embedder_entries()[i];
    out[6] = &RERANKER_ENTRY;
    return out;
  }();
  return all;
}

// Goes file by file, size before digest, so with both missing for config.json the size is named. A
// pin counts as present once it is set, whatever its text.
std::optional<std::string> missing_pin(const CatalogEntry& entry) {
  if (!entry.revision) return std::string("revision");
  for (const auto& file : entry.files) {
    if (!file.size) return fmt::format("size of {}", file.name);
    if (!file.sha256) return fmt::format("SHA-256 of {}", file.name);
  }
  return std::nullopt;
}

}  // namespace keldorn::mcp
