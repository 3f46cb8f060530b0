/*
 * Builds an intact snapshot on disk, spoils it in one way at a time and compares the exact error
 * text. The fixture derives the catalog entry, the manifest and the files from the same contents,
 * so they agree until a test changes one of them. Most damage goes through both
 * resolve_model_dirs, which wraps the reason in advice for the user, and verify_cached_snapshot,
 * which returns the bare reason. The remaining tests cover a snapshot that is absent, is not a
 * directory or has no pinned revision.
 */
#include "keldorn-mcp/model_cache/snapshot_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "keldorn-crypto/blake3.h"
#include "keldorn-crypto/sha256.h"
#include "keldorn-mcp/model_cache/model_resolution.h"
#include "keldorn-mcp/model_cache/models_dir.h"
#include "keldorn-mcp/model_cache/tests/hub_fixture.h"

namespace keldorn::mcp {
namespace {

using testing::read_text;
using testing::write_text;

// The span borrows the string's storage, so the string must outlive it.
std::span<const std::uint8_t> text_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

const std::string kSnapshotRevision = "cccccccccccccccccccccccccccccccccccccccc";
// Indexed in step with kModelFileNames: config, tokenizer, weights. The sizes matter to the cases
// below: the config is 19 bytes with its newline, and the weights are 70003.
const std::string kContents[3] = {"{\"hidden_size\": 8}\n", "{\"model\": {\"vocab\": {}}}\n",
                                  std::string(70000, '\x07') + "end"};

// A models directory holding one intact e5-large snapshot, pinned by a test entry.
class Snapshot : public ::testing::Test {
 public:
  // Fills entry_ and manifest_ completely before anything is written, because the manifest file is
  // produced from manifest_ and must already list all three files.
  void SetUp() override {
    models_ = testing::make_temp_dir("keldorn-snapshot");
    entry_ = CatalogEntry{.name = "e5-large",
                          .repo = "intfloat/e5-large",
                          .revision = kSnapshotRevision,
                          .files = {},
                          .kind = ModelKind::Embedder};
    // The identity fields are copied from the entry, since a manifest that names another revision
    // is refused.
    manifest_ = SnapshotManifest{.version = 1,
                                 .name = entry_.name,
                                 .kind = entry_.kind,
                                 .repo = entry_.repo,
                                 .revision = kSnapshotRevision,
                                 .files = {}};
    for (int i = 0; i < 3; ++i) {
      // Size and SHA-256 go into both the entry and the manifest, while BLAKE3 is recorded in the
      // manifest alone. That lets a test break the BLAKE3 value without touching the pins.
      std::string sha = hex_digest(crypto::Sha256::hash(text_bytes(kContents[i])));
      entry_.files[i] = PinnedFile{std::string(kModelFileNames[i]), sha, kContents[i].size()};
      manifest_.files.push_back({entry_.files[i].name, kContents[i].size(), sha,
                                 hex_digest(crypto::blake3_hash(text_bytes(kContents[i])))});
    }
    ::mkdir((models_ + "/e5-large").c_str(), 0700);
    ::mkdir(dir().c_str(), 0700);
    for (int i = 0; i < 3; ++i) write_text(file(entry_.files[i].name), kContents[i]);
    write_text(file("keldorn-model.json"), write_manifest(manifest_));
  }
  void TearDown() override { testing::remove_tree(models_); }

  std::string dir() const { return models_ + "/e5-large/" + kSnapshotRevision; }
  std::string file(const std::string& name) const { return dir() + "/" + name; }
  // Wraps a reason the way resolve_model_dirs reports it. Errors from verify_cached_snapshot are
  // compared with the reason alone.
  std::string invalid(const std::string& detail) const {
    return "cached embedder 'e5-large' at " + dir() + " is invalid: " + detail +
           "; remove that revision directory and run `vizidozir-ive pull e5-large` again";
  }

  // Public, like the path helpers, because the damage functions receive the fixture from outside
  // the class.
  std::string models_;
  CatalogEntry entry_;
  SnapshotManifest manifest_;
};

TEST_F(Snapshot, IntactSnapshotResolvesToItsExactContents) {
  // The resolver returns the file contents themselves, so they are compared byte for byte and not
  // just by success.
  auto r = resolve_model_dirs(models_, entry_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::string(r->config.begin(), r->config.end()), kContents[0]);
  EXPECT_EQ(std::string(r->tokenizer.begin(), r->tokenizer.end()), kContents[1]);
  EXPECT_EQ(std::string(r->weights.begin(), r->weights.end()), kContents[2]);
  EXPECT_EQ(r->snapshot_dir, dir());
  EXPECT_TRUE(verify_cached_snapshot(dir(), entry_));
}

struct DamageCase {
  const char* name;
  // Spoils the snapshot; gets the fixture for paths.
  std::function<void(Snapshot&)> damage;
  // The detail both checks report, with {dir} for the snapshot path; the streaming
  // check's own wording where it differs.
  std::string detail;
  // Empty means that both checks use the same wording. Only LongerConfig fills it: with 20 bytes
  // in place of 19 one check names both sizes, while the streaming one names just the pinned size.
  std::string streaming_detail;
};

// Replaces the first marker, five characters long, until none is left. The path must not contain
// the marker itself, or the loop would not end.
std::string fill(std::string text, const std::string& dir) {
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

// Adds the parameter through WithParamInterface because Snapshot already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class SnapshotDamageTest : public Snapshot, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(SnapshotDamageTest, IsReportedWithItsReason) {
  const auto& c = GetParam();
  // SetUp has already written an intact snapshot, so this change is the only difference the two
  // checks can find.
  c.damage(*this);
  auto resolved = resolve_model_dirs(models_, entry_);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error(), invalid(fill(c.detail, dir())));
  auto streamed = verify_cached_snapshot(dir(), entry_);
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error(),
            fill(c.streaming_detail.empty() ? c.detail : c.streaming_detail, dir()));
}

// Reads the whole file and writes it back longer, so the file must already exist with its old
// contents.
void append(const std::string& path, const std::string& more) {
  write_text(path, read_text(path) + more);
}

// Pads with trailing spaces, which JSON allows, so the manifest keeps its meaning at any length.
// The size must be no smaller than the unpadded text, as the unsigned subtraction would otherwise
// wrap to a huge count.
std::string manifest_of_size(const SnapshotManifest& m, std::size_t size) {
  std::string text = write_manifest(m);
  text.append(size - text.size(), ' ');
  return text;
}

// Where a case breaks two things, the text also fixes which one is reported: with tokenizer and
// manifest both gone, the tokenizer is named.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotDamageTest,
    ::testing::Values(
        DamageCase{"ExtraFile", [](Snapshot& s) { write_text(s.file("README.md"), "hi"); },
                   "unexpected file 'README.md' in {dir}", ""},
        DamageCase{"NameDiffersInCase",
                   [](Snapshot& s) { write_text(s.file("Config.json"), "{}"); },
                   "unexpected file 'Config.json' in {dir}", ""},
        DamageCase{"Subdirectory", [](Snapshot& s) { ::mkdir(s.file("sub").c_str(), 0700); },
                   "snapshot entry {dir}/sub is not a regular file", ""},
        DamageCase{"LinkInPlaceOfWeights",
                   [](Snapshot& s) {
                     // The correct weights stay reachable through the link, so the refusal comes
                     // from the kind of entry and not from its bytes.
                     std::rename(s.file("model.safetensors").c_str(), (s.models_ + "/w").c_str());
                     ::symlink((s.models_ + "/w").c_str(), s.file("model.safetensors").c_str());
                   },
                   "snapshot entry {dir}/model.safetensors is not a regular file", ""},
        DamageCase{"FifoInPlaceOfConfig",
                   [](Snapshot& s) {
                     ::unlink(s.file("config.json").c_str());
                     ::mkfifo(s.file("config.json").c_str(), 0600);
                   },
                   "snapshot entry {dir}/config.json is not a regular file", ""},
        DamageCase{"NameNotUtf8", [](Snapshot& s) { write_text(s.file("\xff.json"), ""); },
                   "snapshot entry {dir}/\xff.json is not valid UTF-8", ""},
        DamageCase{"MissingTokenizerAndManifest",
                   [](Snapshot& s) {
                     ::unlink(s.file("tokenizer.json").c_str());
                     ::unlink(s.file("keldorn-model.json").c_str());
                   },
                   "snapshot is missing tokenizer.json", ""},
        DamageCase{"MissingManifest",
                   [](Snapshot& s) { ::unlink(s.file("keldorn-model.json").c_str()); },
                   "snapshot is missing keldorn-model.json", ""},
        DamageCase{"ManifestTooLarge",
                   [](Snapshot& s) {
                     // One byte over the largest size that is read;
                     // ManifestOfExactlyTheLimitIsRead covers 65536.
                     write_text(s.file("keldorn-model.json"), manifest_of_size(s.manifest_, 65537));
                   },
                   "manifest {dir}/keldorn-model.json is too large: 65537 bytes", ""},
        DamageCase{"ManifestUnknownKey",
                   [](Snapshot& s) {
                     std::string text = write_manifest(s.manifest_);
                     // Inserts right after the opening brace. The brace is column 1 and the key
                     // with its quotes fills columns 2 to 7, which gives the column 7 in the
                     // message.
                     text.replace(1, 0, "\"note\": 1,");
                     write_text(s.file("keldorn-model.json"), text);
                   },
                   "parse manifest {dir}/keldorn-model.json: unknown field `note`, expected one of "
                   "`version`, "
                   "`name`, `kind`, `repo`, `revision`, `files` at line 1 column 7",
                   ""},
        DamageCase{"ManifestOfAnotherRevision",
                   [](Snapshot& s) {
                     auto m = s.manifest_;
                     // Still a well-formed manifest whose file list is right, so only the
                     // comparison of identities can reject it.
                     m.revision = std::string(40, 'd');
                     write_text(s.file("keldorn-model.json"), write_manifest(m));
                   },
                   "manifest identity does not match catalog entry 'intfloat/e5-large@" +
                       kSnapshotRevision + "'",
                   ""},
        DamageCase{"TruncatedConfig",
                   [](Snapshot& s) {
                     // Drops the final newline, which takes the size from 19 to 18.
                     write_text(s.file("config.json"),
                                kContents[0].substr(0, kContents[0].size() - 1));
                   },
                   "config.json has the wrong size: expected 19, got 18", ""},
        DamageCase{"LongerConfig", [](Snapshot& s) { append(s.file("config.json"), " "); },
                   "config.json has the wrong size: expected 19, got 20",
                   "config.json is larger than the pinned size of 19 bytes"}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// The two digest cases carry computed digests, so they are spelled out here.
TEST_F(Snapshot, DigestMismatchesNameTheExpectedValueFirst) {
  std::string w = kContents[2];
  // Flips the lowest bit of one byte, 0x07 to 0x06. The length stays the same, so the size check
  // passes and the digest has to catch it.
  w[100] ^= 1;
  write_text(file("model.safetensors"), w);
  std::string got = hex_digest(crypto::Sha256::hash(text_bytes(w)));
  std::string detail = "model.safetensors failed SHA-256 verification: expected " +
                       *entry_.files[2].sha256 + ", got " + got;
  EXPECT_EQ(resolve_model_dirs(models_, entry_).error(), invalid(detail));
  EXPECT_EQ(verify_cached_snapshot(dir(), entry_).error(), detail);

  // Puts the good weights back, so that the altered manifest is the only damage left for the
  // second half.
  write_text(file("model.safetensors"), kContents[2]);
  auto m = manifest_;
  // The tokenizer's SHA-256 still agrees with the entry and the file, so this reaches the BLAKE3
  // comparison. The real digest is then read from manifest_, which the copy m leaves unchanged.
  m.files[1].blake3 = std::string(64, 'e');
  write_text(file("keldorn-model.json"), write_manifest(m));
  detail = "tokenizer.json failed BLAKE3 verification: expected " + std::string(64, 'e') +
           ", got " + manifest_.files[1].blake3;
  EXPECT_EQ(resolve_model_dirs(models_, entry_).error(), invalid(detail));
  EXPECT_EQ(verify_cached_snapshot(dir(), entry_).error(), detail);
}

TEST_F(Snapshot, ManifestOfExactlyTheLimitIsRead) {
  write_text(file("keldorn-model.json"), manifest_of_size(manifest_, 65536));
  EXPECT_TRUE(resolve_model_dirs(models_, entry_));
}

TEST_F(Snapshot, SnapshotThatIsNotADirectory) {
  // Frees the path so that a link can take its place. The link leads to a real directory, which
  // shows that a link is refused even then.
  testing::remove_tree(dir());
  ::mkdir((models_ + "/real").c_str(), 0700);
  ::symlink((models_ + "/real").c_str(), dir().c_str());
  EXPECT_EQ(resolve_model_dirs(models_, entry_).error(),
            invalid("snapshot " + dir() + " is not a directory"));
  ::unlink(dir().c_str());
  // The same answer is expected for a regular file at the snapshot path.
  write_text(dir(), "");
  EXPECT_EQ(resolve_model_dirs(models_, entry_).error(),
            invalid("snapshot " + dir() + " is not a directory"));
}

TEST_F(Snapshot, AbsentSnapshotPointsToPullOrAnOverride) {
  // Removes the revision directory but keeps its parent, which the next step writes into.
  testing::remove_tree(dir());
  EXPECT_EQ(resolve_model_dirs(models_, entry_).error(),
            "embedder 'e5-large' is not downloaded at revision " + kSnapshotRevision +
                "; run `vizidozir-ive pull e5-large` first, or pass --model-dir <dir> to a "
                "compatible local checkpoint");
  // A config.json directly under the model's directory is enough to change the answer from "not
  // downloaded" to the message about the older layout.
  write_text(models_ + "/e5-large/config.json", "{}");
  EXPECT_EQ(resolve_model_dirs(models_, entry_).error(),
            "the cached embedder 'e5-large' at " + models_ +
                "/e5-large uses the unverifiable pre-2.1 layout; run `vizidozir-ive pull e5-large` "
                "to create its "
                "pinned snapshot, or pass --model-dir <dir> to a compatible local checkpoint");
  // The kind selects both the noun and the flag in the advice: a reranker is pointed to
  // --reranker-dir, an embedder to --model-dir.
  CatalogEntry reranker = entry_;
  reranker.name = "ms-marco-minilm";
  reranker.kind = ModelKind::Reranker;
  EXPECT_EQ(resolve_model_dirs(models_, reranker).error(),
            "reranker 'ms-marco-minilm' is not downloaded at revision " + kSnapshotRevision +
                "; run `vizidozir-ive pull ms-marco-minilm` first, or pass --reranker-dir <dir> to "
                "a compatible "
                "local checkpoint");
}

TEST_F(Snapshot, UnpinnedEntryIsRefusedWithTheOverride) {
  CatalogEntry unpinned = RERANKER_ENTRY;
  // Without a revision there is no snapshot path to look for, so the message offers the override
  // and does not suggest a pull.
  unpinned.revision.reset();
  EXPECT_EQ(resolve_model_dirs(models_, unpinned).error(),
            "model 'ms-marco-minilm' has no pinned revision in this build; pass --reranker-dir "
            "<dir> to a "
            "compatible local checkpoint");
}

}  // namespace
}  // namespace keldorn::mcp
