/*
 * Tests the snapshot manifest in two stages: turning text into a record and back, and comparing a
 * record with the catalog entry it claims to describe. Both start from the same fully pinned entry
 * and the manifest that matches it. Parser cases are assembled from JSON fragments that agree with
 * that entry, so an accepted text can also be put through the identity check. Identity cases edit
 * the matching manifest and expect one exact message.
 */
#include "keldorn-mcp/model_cache/manifest.h"

#include <gtest/gtest.h>

#include <functional>

namespace keldorn::mcp {
namespace {

const std::string kRevision = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
// Each file has its own digit, and the BLAKE3 values use letters, so a digest taken from the wrong
// file or the wrong field cannot compare equal.
const std::string kSha[3] = {std::string(64, '1'), std::string(64, '2'), std::string(64, '3')};
const std::string kB3[3] = {std::string(64, 'a'), std::string(64, 'b'), std::string(64, 'c')};

// The files get the sizes 100, 101 and 102, which the JSON fragments below repeat.
CatalogEntry pinned_entry() {
  CatalogEntry e{.name = "e5-large",
                 .repo = "intfloat/e5-large",
                 .revision = kRevision,
                 .files = {},
                 .kind = ModelKind::Embedder};
  for (int i = 0; i < 3; ++i)
    e.files[i] = PinnedFile{std::string(kModelFileNames[i]), kSha[i], 100u + i};
  return e;
}

// Dereferences the revision, sizes and digests without checking, so the entry must be fully
// pinned. The BLAKE3 values come from the test's own table because the catalog pins none.
SnapshotManifest manifest_for(const CatalogEntry& e) {
  SnapshotManifest m{.version = 1,
                     .name = e.name,
                     .kind = e.kind,
                     .repo = e.repo,
                     .revision = *e.revision,
                     .files = {}};
  for (int i = 0; i < 3; ++i)
    m.files.push_back({e.files[i].name, *e.files[i].size, *e.files[i].sha256, kB3[i]});
  return m;
}

// A view, not a copy: the string must outlive the use of the span.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Fixes the written layout as well as the content: two-space indentation, the key order and a
// final newline. Parsing and writing again must give the same bytes.
TEST(Manifest, WrittenTextParsesBackAndRewritesIdentically) {
  auto m = manifest_for(pinned_entry());
  std::string text = write_manifest(m);
  EXPECT_TRUE(text.starts_with(
      "{\n  \"version\": 1,\n  \"name\": \"e5-large\",\n  \"kind\": \"embedder\",\n"));
  EXPECT_NE(
      text.find("  \"files\": [\n    {\n      \"name\": \"config.json\",\n      \"size\": 100,\n"),
      std::string::npos);
  EXPECT_TRUE(text.ends_with("\"\n    }\n  ]\n}\n"));
  auto parsed = parse_manifest(bytes(text));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, m);
  EXPECT_EQ(write_manifest(*parsed), text);
  EXPECT_TRUE(check_manifest_identity(*parsed, pinned_entry()));
}

TEST(Manifest, WriterEscapesStrings) {
  auto m = manifest_for(pinned_entry());
  m.name = "a\"b\\c\n\x01";
  EXPECT_NE(write_manifest(m).find("\"name\": \"a\\\"b\\\\c\\n\\u0001\""), std::string::npos);
}

// Puts the object on one line, unlike the writer, so the cases using it also show that the parser
// does not depend on the writer's white space.
std::string artifact_json(int i) {
  return "{\"name\": \"" + std::string(kModelFileNames[i]) +
         "\", \"size\": " + std::to_string(100 + i) + ", \"sha256\": \"" + kSha[i] +
         "\", \"blake3\": \"" + kB3[i] + "\"}";
}

std::string files_json() {
  return "[" + artifact_json(0) + ", " + artifact_json(1) + ", " + artifact_json(2) + "]";
}

std::string object_with(const std::string& members) {
  return "{" + members + "}";
}

// The four members that stay the same in most cases. Version and files are left out so that a case
// can place them anywhere, omit them or repeat them. It uses kRevision, which must therefore be
// defined above it.
const std::string kHead =
    "\"name\": \"e5-large\", \"kind\": \"embedder\", \"repo\": \"intfloat/e5-large\", "
    "\"revision\": \"" +
    kRevision + "\"";

struct ParseCase {
  const char* name;
  std::string text;
  // Empty when the text must parse; else the start of the error.
  std::string error;
};

class ParseManifest : public ::testing::TestWithParam<ParseCase> {};

// An accepted text must also describe the pinned entry, which catches values read into the wrong
// field. A refused text must give the expected beginning and a position; the position itself is
// not compared, so the fragments can change without new numbers here.
TEST_P(ParseManifest, AcceptsTheWrittenAndPositionalFormsOnly) {
  auto r = parse_manifest(bytes(GetParam().text));
  if (GetParam().error.empty()) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(check_manifest_identity(*r, pinned_entry()));
  } else {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(GetParam().error)) << r.error();
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
  }
}

// The array form has no keys, so the order carries the meaning: name, size, sha256, blake3.
std::string positional_artifact(int i) {
  return "[\"" + std::string(kModelFileNames[i]) + "\", " + std::to_string(100 + i) + ", \"" +
         kSha[i] + "\", \"" + kB3[i] + "\"]";
}

// Many texts break more than one rule, and the expected error shows which is met first. A repeated
// version is reported at the second key, although the other fields are absent too; with both
// version and files absent, version is named. 4294967296 is 2^32, one more than a u32 can hold,
// and 1.0 and 1e0 are refused for their notation although they equal 1. Arrays must have the exact
// length: five values are too few, and a seventh counts as trailing characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseManifest,
    ::testing::Values(
        ParseCase{"KeysInAnyOrder",
                  object_with("\"files\": " + files_json() + ", " + kHead + ", \"version\": 1"),
                  ""},
        ParseCase{
            "KindAsUnitObject",
            object_with(
                "\"version\": 1, \"name\": \"e5-large\", \"kind\": {\"embedder\": null}, \"repo\": "
                "\"intfloat/e5-large\", \"revision\": \"" +
                kRevision + "\", \"files\": " + files_json()),
            ""},
        ParseCase{"Positional",
                  "[1, \"e5-large\", \"embedder\", \"intfloat/e5-large\", \"" + kRevision +
                      "\", [" + positional_artifact(0) + ", " + positional_artifact(1) + ", " +
                      positional_artifact(2) + "]]",
                  ""},
        ParseCase{
            "TrailingWhiteSpace",
            object_with("\"version\": 1, " + kHead + ", \"files\": " + files_json()) + " \r\n\t",
            ""},
        ParseCase{"UnknownKey",
                  object_with("\"version\": 1, " + kHead + ", \"files\": " + files_json() +
                              ", \"note\": 1"),
                  "unknown field `note`, expected one of `version`, `name`, `kind`, `repo`, "
                  "`revision`, `files`"},
        ParseCase{"UnknownArtifactKey",
                  object_with("\"version\": 1, " + kHead +
                              ", \"files\": [{\"name\": \"x\", \"path\": 1}]"),
                  "unknown field `path`, expected one of `name`, `size`, `sha256`, `blake3`"},
        ParseCase{"MissingFiles", object_with("\"version\": 1, " + kHead), "missing field `files`"},
        ParseCase{"MissingVersionFirst", object_with(kHead), "missing field `version`"},
        ParseCase{"DuplicateKey", object_with("\"version\": 1, \"version\": 1"),
                  "duplicate field `version`"},
        ParseCase{"KindCapitalised", object_with("\"version\": 1, \"kind\": \"Embedder\""),
                  "unknown variant `Embedder`, expected `embedder` or `reranker`"},
        ParseCase{"NegativeVersion", object_with("\"version\": -1"),
                  "invalid value: integer `-1`, expected u32"},
        ParseCase{"VersionTooWide", object_with("\"version\": 4294967296"),
                  "invalid value: integer `4294967296`, expected u32"},
        ParseCase{"VersionWithFraction", object_with("\"version\": 1.0"),
                  "invalid type: floating point `1.0`"},
        ParseCase{"VersionWithExponent", object_with("\"version\": 1e0"),
                  "invalid type: floating point `1e0`"},
        ParseCase{"SizeAsString", object_with("\"files\": [{\"size\": \"100\"}]"),
                  "invalid type: string \"100\", expected u64"},
        ParseCase{"NullVersion", object_with("\"version\": null"),
                  "invalid type: null, expected u32"},
        ParseCase{"FiveValues",
                  "[1, \"e5-large\", \"embedder\", \"intfloat/e5-large\", \"" + kRevision + "\"]",
                  "invalid length 5, expected struct SnapshotManifest with 6 elements"},
        ParseCase{"ShortArtifact", "[1, \"a\", \"embedder\", \"r\", \"v\", [[\"config.json\", 1]]]",
                  "invalid length 2, expected struct ManifestArtifact with 4 elements"},
        ParseCase{
            "SeventhValue",
            "[1, \"e5-large\", \"embedder\", \"intfloat/e5-large\", \"" + kRevision + "\", [], 7]",
            "trailing characters"},
        ParseCase{"NotARecord", "\"manifest\"",
                  "invalid type: string \"manifest\", expected struct SnapshotManifest"},
        ParseCase{"ArtifactNotARecord", object_with("\"files\": [3]"),
                  "invalid type: integer `3`, expected struct ManifestArtifact"},
        ParseCase{"SecondValue",
                  object_with("\"version\": 1, " + kHead + ", \"files\": " + files_json()) + "\n{}",
                  "trailing characters"},
        ParseCase{"Comment", "// x\n{}", "expected value"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// The edit is applied to a manifest that matches the entry, so the error results from that edit
// alone. Unlike in the parser cases, the error is the whole message.
struct IdentityCase {
  const char* name;
  std::function<void(SnapshotManifest&)> edit;
  std::string error;
};

class ManifestIdentity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(ManifestIdentity, FirstDifferenceWins) {
  // Built anew for each case, so edits do not add up.
  auto m = manifest_for(pinned_entry());
  GetParam().edit(m);
  auto r = check_manifest_identity(m, pinned_entry());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), GetParam().error);
}

// Shared by the cases that change the name, kind, repository or revision: the message does not
// tell which of them differed. It shows the repository and revision of the catalog entry, not
// those of the manifest.
const std::string kIdentityError =
    "manifest identity does not match catalog entry 'intfloat/e5-large@" + kRevision + "'";

// Files are compared by position: after the swap, index 0 holds tokenizer.json, yet the message
// names config.json, the file expected there. Size and SHA-256 must equal the pins. BLAKE3 has no
// pin, so only its form is tested, and capital digits or 63 of them fail. The count is checked as
// well, which is why removing the last file gives its own message.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestIdentity,
    ::testing::Values(
        IdentityCase{"Version2", [](auto& m) { m.version = 2; },
                     "unsupported manifest version 2; expected 1"},
        IdentityCase{"OtherName", [](auto& m) { m.name = "e5-large-v2"; }, kIdentityError},
        IdentityCase{"OtherKind", [](auto& m) { m.kind = ModelKind::Reranker; }, kIdentityError},
        IdentityCase{"OtherRepo", [](auto& m) { m.repo = "x/y"; }, kIdentityError},
        IdentityCase{"OtherRevision", [](auto& m) { m.revision = std::string(40, 'b'); },
                     kIdentityError},
        IdentityCase{"TwoFiles", [](auto& m) { m.files.pop_back(); },
                     "manifest has 2 files; expected 3"},
        IdentityCase{"SwappedFiles", [](auto& m) { std::swap(m.files[0], m.files[1]); },
                     "manifest entry for 'config.json' does not match the pinned catalog"},
        IdentityCase{"OtherSize", [](auto& m) { m.files[1].size += 1; },
                     "manifest entry for 'tokenizer.json' does not match the pinned catalog"},
        IdentityCase{"OtherSha", [](auto& m) { m.files[2].sha256 = std::string(64, '9'); },
                     "manifest entry for 'model.safetensors' does not match the pinned catalog"},
        IdentityCase{"UpperCaseBlake3", [](auto& m) { m.files[0].blake3 = std::string(64, 'A'); },
                     "manifest entry for 'config.json' has an invalid BLAKE3 digest"},
        IdentityCase{"ShortBlake3", [](auto& m) { m.files[1].blake3.pop_back(); },
                     "manifest entry for 'tokenizer.json' has an invalid BLAKE3 digest"},
        IdentityCase{"LongBlake3AfterAnEarlierMismatch",
                     [](auto& m) {
                       // Two faults at once: a 65-digit BLAKE3 on the third file and a wrong
                       // SHA-256 on the second. The earlier file must be the one reported,
                       // although its edit comes second here.
                       m.files[2].blake3 += "0";
                       m.files[1].sha256 = std::string(64, '0');
                     },
                     "manifest entry for 'tokenizer.json' does not match the pinned catalog"}),
    [](const ::testing::TestParamInfo<IdentityCase>& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::mcp
