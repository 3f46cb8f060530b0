/*
 * Checks the built-in model catalog at three levels: what a short name looks up, whether the
 * entries carry well-formed pins, and which gap is reported for an entry that lacks one. The
 * lookup cases are a table run through one parameterised test, while the pin tests walk the whole
 * list of entries. The last test starts from an entry stripped of its pins and fills them in step
 * by step, so its statements depend on their order.
 */
#include "keldorn-mcp/model_cache/catalog.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "keldorn-base/ascii.h"

namespace keldorn::mcp {
namespace {

using mem::Pooling;

// One row of the lookup table. The prefixes are optional because an absent prefix must compare as
// nullopt, not as an empty string; an initialiser of {} gives that.
struct SpecCase {
  const char* name;
  const char* model_id;
  const char* repo;
  std::optional<std::string> passage_prefix, query_prefix;
  std::uint64_t max_length;
  Pooling pooling;
};

class CatalogLookup : public testing::TestWithParam<SpecCase> {};

TEST_P(CatalogLookup, GivesTheSpecAndEntryOfTheShortName) {
  const auto& c = GetParam();
  auto match = catalog_entry(c.name);
  // Fatal, because the lines below dereference the match.
  ASSERT_TRUE(match);
  EXPECT_EQ(match->spec.model_id, c.model_id);
  EXPECT_EQ(match->spec.passage_prefix, c.passage_prefix);
  EXPECT_EQ(match->spec.query_prefix, c.query_prefix);
  EXPECT_EQ(match->spec.max_length, c.max_length);
  EXPECT_EQ(match->spec.pooling, c.pooling);
  EXPECT_EQ(match->spec.architecture, mem::EncoderArchitecture::Bert);
  EXPECT_EQ(match->spec.metric, mem::DistanceMetric::Cosine);
  EXPECT_TRUE(match->spec.normalize);
  EXPECT_EQ(match->entry->name, c.name);
  EXPECT_EQ(match->entry->repo, c.repo);
  EXPECT_EQ(match->entry->kind, ModelKind::Embedder);
}

// Test names may hold only letters, digits and underscores, so every other character becomes an
// underscore: e5-large-v2 turns into e5_large_v2. Names must stay distinct after this replacement.
std::string name_of(const testing::TestParamInfo<SpecCase>& info) {
  std::string n = info.param.name;
  std::replace_if(
      n.begin(), n.end(), [](char ch) { return !base::is_ascii_alnum(ch); }, '_');
  return n;
}

INSTANTIATE_TEST_SUITE_P(
    Embedders, CatalogLookup,
    testing::Values(
        SpecCase{"e5-large", "e5-large", "intfloat/e5-large", "passage: ", "query: ", 512,
                 Pooling::Mean},
        SpecCase{"e5-large-v2", "e5-large-v2", "intfloat/e5-large-v2", "passage: ", "query: ", 512,
                 Pooling::Mean},
        SpecCase{
            "bge-small", "bge-small-en-v1.5", "BAAI/bge-small-en-v1.5", {}, {}, 512, Pooling::Cls},
        SpecCase{
            "bge-base", "bge-base-en-v1.5", "BAAI/bge-base-en-v1.5", {}, {}, 512, Pooling::Cls},
        SpecCase{
            "bge-large", "bge-large-en-v1.5", "BAAI/bge-large-en-v1.5", {}, {}, 512, Pooling::Cls},
        SpecCase{"minilm",
                 "all-MiniLM-L6-v2",
                 "sentence-transformers/all-MiniLM-L6-v2",
                 {},
                 {},
                 256,
                 Pooling::Mean}),
    name_of);

// Lookup is exact: a capital letter, a trailing space or a mere beginning of a name finds nothing.
// The reranker's short name is refused too, as its entry is reached through the constant and not
// through this lookup.
TEST(Catalog, OtherNamesFindNothing) {
  for (std::string_view name : {"E5-large", "minilm ", "bge", "", "ms-marco-minilm", "mock"}) {
    EXPECT_FALSE(catalog_entry(name)) << "'" << name << "'";
  }
  EXPECT_EQ(RERANKER_ENTRY.name, "ms-marco-minilm");
  EXPECT_EQ(RERANKER_ENTRY.repo, "cross-encoder/ms-marco-MiniLM-L-6-v2");
  EXPECT_EQ(RERANKER_ENTRY.kind, ModelKind::Reranker);
  EXPECT_EQ(e5_large_spec(), catalog_entry("e5-large")->spec);
}

// Capital digits fail, so a pin has one accepted spelling and can be compared as plain text.
bool lower_hex_of_length(const std::string& s, std::size_t n) {
  return s.size() == n && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Nothing unpinned may be downloaded: an entry is either fully and well pinned, or it
// names what it lacks (which pull and resolution then refuse with).
TEST(Catalog, EveryEntryIsFullyPinnedOrNamesItsMissingPin) {
  // Six embedders, as in the table above, and the reranker.
  ASSERT_EQ(all_catalog_entries().size(), 7u);
  for (const CatalogEntry* e : all_catalog_entries()) {
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(e->files[i].name, kModelFileNames[i]) << e->name;
    auto missing = missing_pin(*e);
    // An entry with a gap passes here; the next test is the one that demands complete pins.
    if (missing) continue;
    EXPECT_TRUE(lower_hex_of_length(*e->revision, 40)) << e->name;
    for (const auto& f : e->files) EXPECT_TRUE(lower_hex_of_length(*f.sha256, 64)) << e->name;
  }
}

// The shipped catalog pins every entry, so each can be pulled and resolved.
TEST(Catalog, EveryShippedEntryIsPinned) {
  for (const CatalogEntry* e : all_catalog_entries()) {
    EXPECT_EQ(missing_pin(*e), std::nullopt) << e->name;
    ASSERT_TRUE(e->revision) << e->name;
    EXPECT_TRUE(lower_hex_of_length(*e->revision, 40)) << e->name;
    for (std::size_t i = 0; i < 3; ++i) {
      const auto& f = e->files[i];
      EXPECT_EQ(f.name, kModelFileNames[i]) << e->name;
      // Both optionals must be set before they are dereferenced below.
      ASSERT_TRUE(f.sha256 && f.size) << e->name << " " << f.name;
      EXPECT_TRUE(lower_hex_of_length(*f.sha256, 64)) << e->name << " " << f.name;
      EXPECT_GT(*f.size, 0u) << e->name << " " << f.name;
    }
  }
  EXPECT_EQ(catalog_entry("minilm")->entry->revision, "c9745ed1d9f207416be6d2e6f8de32d1f16199bf");
  EXPECT_EQ(RERANKER_ENTRY.files[2].size, 90870598u);
}

TEST(Catalog, MissingPinNamesTheFirstGap) {
  // A copy, so clearing the pins leaves the shared entry as it was for the other tests.
  CatalogEntry e = RERANKER_ENTRY;
  e.revision.reset();
  for (auto& f : e.files) {
    f.size.reset();
    f.sha256.reset();
  }
  // Gaps are reported in a fixed order: the revision first, then file by file, the size before the
  // SHA-256. Each assignment below closes the gap just named and so uncovers the next.
  EXPECT_EQ(missing_pin(e), "revision");
  e.revision = std::string(40, 'a');
  EXPECT_EQ(missing_pin(e), "size of config.json");
  e.files[0].size = 10;
  EXPECT_EQ(missing_pin(e), "SHA-256 of config.json");
  e.files[0].sha256 = std::string(64, 'b');
  // The second file gets both pins at once, so the report jumps to the third.
  e.files[1].size = 1;
  e.files[1].sha256 = std::string(64, 'b');
  EXPECT_EQ(missing_pin(e), "size of model.safetensors");
  e.files[2].size = 1;
  e.files[2].sha256 = std::string(64, 'b');
  EXPECT_EQ(missing_pin(e), std::nullopt);
  EXPECT_EQ(model_kind_text(ModelKind::Embedder), "embedder");
  EXPECT_EQ(model_kind_text(ModelKind::Reranker), "reranker");
}

}  // namespace
}  // namespace keldorn::mcp
