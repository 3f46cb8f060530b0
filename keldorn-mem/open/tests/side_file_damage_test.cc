// Damage to one side file of a database (the atom key store, the region key store, the
// key file, the audit log) at open: cut short, a header block zeroed or a bit of it
// flipped, a slot zeroed, an older copy in its place, or the file gone. Whatever the
// damage, either the open succeeds and every atom answers as it did, or the open fails
// with a message and leaves every file byte for byte as it was; and once the damaged
// file is put back, every atom answers again. No damage may cost a row.
//
// Every case starts from the same database, made once: two encrypted regions and a
// plaintext one, 330 atoms, of which the 300 of the first encrypted region grew the atom
// key store past its first 256 slots, two of them forgotten; and the side files as they
// stood before the second encrypted region, the growth and the forgets, for the older
// copies.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "keldorn-mem/engine/tests/ops_fixture.h"
#include "keldorn-mem/open/open_engine.h"
#include "keldorn-mem/reads/fetch.h"
#include "keldorn-mem/writes/forget.h"

namespace keldorn::mem {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::string, Bytes>;
// Per region, atom id to text.
using Answers = std::map<std::string, std::map<std::int64_t, std::string>>;

constexpr std::string_view kDbName = "mem.db";
constexpr std::uint16_t kDim = 8;

struct RegionSpec {
  std::string_view name;
  bool encrypted;
};
constexpr RegionSpec kRegions[] = {{"secret", true}, {"plain", false}, {"later", true}};

enum class SideFile { AtomKeys, RegionKeys, KeyFile, AuditLog };

std::string file_name(SideFile file) {
  switch (file) {
    case SideFile::AtomKeys:
      return "mem.keldorn-atomkeys";
    case SideFile::RegionKeys:
      return "mem.keldorn-regions";
    case SideFile::KeyFile:
      return "mem.db.keldorn-keys";
    case SideFile::AuditLog:
      return "mem.db.keldorn-audit";
  }
  return {};
}

std::string role_name(SideFile file) {
  switch (file) {
    case SideFile::AtomKeys:
      return "AtomKeys";
    case SideFile::RegionKeys:
      return "RegionKeys";
    case SideFile::KeyFile:
      return "KeyFile";
    case SideFile::AuditLog:
      return "AuditLog";
  }
  return {};
}

Files read_files(const std::string& dir) {
  Files files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      files[entry.path().filename().string()] = keldorn::testing::read_file(entry.path().string());
    }
  }
  return files;
}

void write_files(const std::string& dir, const Files& files) {
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
  for (const auto& [name, bytes] : files) keldorn::testing::write_file(dir + "/" + name, bytes);
}

DatabaseBuilder builder_for(const std::string& dir) {
  DatabaseBuilder b(dir + "/" + std::string(kDbName));
  b.options().argon2_preset = 0;
  b.options().region_keys = true;
  b.options().audit_enabled = true;
  b.set_passphrase(testing::kPassphrase);
  return b;
}

std::shared_ptr<const Embedder> embedder() {
  return std::make_shared<MockEmbedder>(kDim, DistanceMetric::Cosine);
}

MemoryResult<std::int64_t> open_region(MemoryEngine& engine, const RegionSpec& region) {
  return region.encrypted ? open_encrypted_region(engine, region.name, embedder())
                          : open_plaintext_region(engine, region.name, embedder());
}

// Every atom of every region as the engine answers for it, or the first failure.
MemoryResult<Answers> answers_of(MemoryEngine& engine) {
  Answers answers;
  for (const RegionSpec& region : kRegions) {
    if (auto opened = open_region(engine, region); !opened) {
      return std::unexpected(std::move(opened.error()));
    }
    auto hits = fetch_atoms(engine, region.name, {.limit = 10'000});
    if (!hits) return std::unexpected(std::move(hits.error()));
    auto& texts = answers[std::string(region.name)];
    for (const auto& hit : *hits) texts[hit.content().id] = hit.content().text;
  }
  return answers;
}

// The open of the whole database and its engine, and the answers of every atom.
struct Opened {
  std::shared_ptr<Database> db;
  std::shared_ptr<MemoryEngine> engine;
};
MemoryResult<Opened> open_all(const std::string& dir) {
  auto db = builder_for(dir).open_database();
  if (!db) return std::unexpected(MemoryError::database(std::move(db.error())));
  auto engine = open_engine(*db);
  if (!engine) return std::unexpected(std::move(engine.error()));
  return Opened{*db, *engine};
}

// Stores `count` atoms in one committed batch.
void store(MemoryEngine& engine, Database& db, const RegionSpec& spec, int count) {
  auto region = lookup_region(engine, spec.name);
  ASSERT_TRUE(region.has_value()) << region.error().message();
  std::vector<AtomInput> atoms;
  for (int i = 0; i < count; ++i) {
    atoms.push_back(testing::test_atom(fmt::format("{} atom {}", spec.name, i)));
  }
  auto vectors = embed_passages(spec.name, *region, atoms, nullptr);
  ASSERT_TRUE(vectors.has_value()) << vectors.error().message();
  DatabaseHandle session = engine.lock_session();
  auto conn = sql::Connection::open(db);
  ASSERT_TRUE(conn.has_value()) << conn.error().message();
  ASSERT_TRUE((*conn)->execute_sql("BEGIN").has_value());
  PendingAtomSlots pending(&session);
  auto ids = track(pending, write_live_batch(db, **conn, *region, std::move(atoms),
                                             std::move(*vectors), pending, nullptr));
  ASSERT_TRUE(ids.has_value()) << ids.error().message();
  ASSERT_TRUE((*conn)->execute_sql("COMMIT").has_value());
  bump_write_generation(engine, *region);
}

// The database every case starts from, made once.
struct Template {
  keldorn::testing::ScratchDir dir;
  Files files;
  // The side files before the second encrypted region, the growth and the forgets.
  Files older;
  Answers answers;
};

Template* make_template() {
  auto made = std::make_unique<Template>();
  const std::string dir = made->dir.file("");
  {
    auto db = builder_for(dir).create_database();
    EXPECT_TRUE(db.has_value()) << db.error().message();
    if (!db) return nullptr;
    auto engine = open_engine(*db);
    EXPECT_TRUE(engine.has_value()) << engine.error().message();
    if (!engine) return nullptr;
    for (const RegionSpec& region : {kRegions[0], kRegions[1]}) {
      auto opened = open_region(**engine, region);
      EXPECT_TRUE(opened.has_value()) << opened.error().message();
    }
    store(**engine, **db, kRegions[0], 200);
    store(**engine, **db, kRegions[1], 20);
    if (::testing::Test::HasFailure()) return nullptr;
    made->older = read_files(dir);
    // 100 more outgrow the 256 slots the store was made with.
    store(**engine, **db, kRegions[0], 100);
    auto later = open_region(**engine, kRegions[2]);
    EXPECT_TRUE(later.has_value()) << later.error().message();
    store(**engine, **db, kRegions[2], 10);
    auto secret = lookup_region(**engine, kRegions[0].name);
    EXPECT_TRUE(secret.has_value()) << secret.error().message();
    if (!secret) return nullptr;
    const std::int64_t gone[] = {5, 250};
    auto forgotten = forget_atoms(**engine, kRegions[0].name, *secret, gone, nullptr);
    EXPECT_TRUE(forgotten.has_value()) << forgotten.error().message();
    if (::testing::Test::HasFailure()) return nullptr;
  }
  auto opened = open_all(dir);
  EXPECT_TRUE(opened.has_value()) << opened.error().message();
  if (!opened) return nullptr;
  auto answers = answers_of(*opened->engine);
  EXPECT_TRUE(answers.has_value()) << answers.error().message();
  if (!answers) return nullptr;
  made->answers = std::move(*answers);
  opened->engine.reset();
  opened->db.reset();
  made->files = read_files(dir);
  return made.release();
}

// One damage: which file, and what is done to its bytes (none: the file is removed).
struct Damage {
  std::string name;
  SideFile file;
  std::function<std::optional<Bytes>(const Bytes& now, const Bytes& older)> apply;
};

Damage cut_at(SideFile file, std::string what, std::function<std::size_t(std::size_t)> length) {
  return {role_name(file) + "CutAt" + what, file,
          [length](const Bytes& now, const Bytes&) -> std::optional<Bytes> {
            Bytes cut = now;
            cut.resize(std::min(now.size(), length(now.size())));
            return cut;
          }};
}

Damage zeroed(SideFile file, std::string what, std::size_t offset, std::size_t length) {
  return {role_name(file) + what + "Zeroed", file,
          [offset, length](const Bytes& now, const Bytes&) -> std::optional<Bytes> {
            Bytes damaged = now;
            for (std::size_t i = offset; i < std::min(now.size(), offset + length); ++i) {
              damaged[i] = 0;
            }
            return damaged;
          }};
}

Damage flipped(SideFile file, std::string what, std::size_t offset, int bit) {
  return {role_name(file) + what + "BitFlipped", file,
          [offset, bit](const Bytes& now, const Bytes&) -> std::optional<Bytes> {
            Bytes damaged = now;
            if (offset < damaged.size()) damaged[offset] ^= static_cast<std::uint8_t>(1u << bit);
            return damaged;
          }};
}

std::vector<Damage> damages() {
  std::vector<Damage> all;
  for (SideFile file : {SideFile::AtomKeys, SideFile::RegionKeys}) {
    for (auto [what, length] : std::initializer_list<std::pair<const char*, std::size_t>>{
             {"Nothing", 0},
             {"HalfAHeader", 256},
             {"OneHeader", 512},
             {"TheHeaders", 1024},
             {"TwoSlots", 3072},
             {"MidSlot", 1024 + 10 * 1024 + 700}}) {
      all.push_back(cut_at(file, what, [length](std::size_t) { return length; }));
    }
    all.push_back(cut_at(file, "OneSlotShort", [](std::size_t size) { return size - 1024; }));
    all.push_back(cut_at(file, "HalfASlotShort", [](std::size_t size) { return size - 512; }));
    for (auto [what, offset] : std::initializer_list<std::pair<const char*, std::size_t>>{
             {"HeaderA", 0}, {"HeaderB", 512}}) {
      all.push_back(zeroed(file, what, offset, 512));
      // The slot count, the generation and the MAC in turn.
      all.push_back(flipped(file, std::string(what) + "Count", offset + 16, 0));
      all.push_back(flipped(file, std::string(what) + "Generation", offset + 20, 0));
      all.push_back(flipped(file, std::string(what) + "Mac", offset + 40, 3));
    }
    all.push_back(zeroed(file, "Slot0CopyA", 1024, 512));
    all.push_back(zeroed(file, "Slot0CopyB", 1536, 512));
    all.push_back(zeroed(file, "Slot0", 1024, 1024));
    all.push_back(zeroed(file, "Slot1", 2048, 1024));
  }
  // The two copies of the atom key slots that hold keys only since the growth.
  all.push_back(zeroed(SideFile::AtomKeys, "Slot300", 1024 + 300 * 1024, 1024));
  for (SideFile file : {SideFile::KeyFile, SideFile::AuditLog}) {
    all.push_back(cut_at(file, "Nothing", [](std::size_t) { return 0; }));
    all.push_back(cut_at(file, "Ten", [](std::size_t) { return 10; }));
    all.push_back(cut_at(file, "Half", [](std::size_t size) { return size / 2; }));
    all.push_back(cut_at(file, "OneByteShort", [](std::size_t size) { return size - 1; }));
    all.push_back(zeroed(file, "Header", 0, 64));
    for (std::size_t offset : {0u, 9u, 20u, 40u, 63u}) {
      all.push_back(flipped(file, fmt::format("Byte{}", offset), offset, 0));
    }
  }
  for (SideFile file :
       {SideFile::AtomKeys, SideFile::RegionKeys, SideFile::KeyFile, SideFile::AuditLog}) {
    all.push_back({role_name(file) + "Older", file,
                   [](const Bytes&, const Bytes& older) -> std::optional<Bytes> { return older; }});
    all.push_back(
        {role_name(file) + "Missing", file,
         [](const Bytes&, const Bytes&) -> std::optional<Bytes> { return std::nullopt; }});
  }
  return all;
}

void PrintTo(const Damage& damage, std::ostream* out) {
  *out << damage.name;
}

constexpr std::size_t kAuditHeaderSize = 64;

// The files that differ from `before`. The audit log is the database's record of its
// opens: an open the engine refuses has still been opened and closed by the database, so
// its log may gain those records (and its header their count), and nothing else.
std::vector<std::string> changed_files(const Files& before, const Files& after) {
  std::vector<std::string> changed;
  const std::string audit = file_name(SideFile::AuditLog);
  for (const auto& [name, bytes] : before) {
    auto now = after.find(name);
    if (now == after.end()) {
      changed.push_back(name + " (gone)");
    } else if (name == audit && bytes.size() >= kAuditHeaderSize) {
      if (now->second.size() < bytes.size() ||
          !std::equal(bytes.begin() + kAuditHeaderSize, bytes.end(),
                      now->second.begin() + kAuditHeaderSize)) {
        changed.push_back(name);
      }
    } else if (now->second != bytes) {
      changed.push_back(name);
    }
  }
  for (const auto& [name, bytes] : after) {
    if (!before.contains(name)) changed.push_back(name + " (new)");
  }
  return changed;
}

class SideFileDamageTest : public ::testing::TestWithParam<Damage> {
 protected:
  static void SetUpTestSuite() { made_ = make_template(); }
  static void TearDownTestSuite() {
    delete made_;
    made_ = nullptr;
  }
  static Template* made_;
  keldorn::testing::ScratchDir scratch;
};
Template* SideFileDamageTest::made_ = nullptr;

TEST_P(SideFileDamageTest, OpensWithEveryAtomOrRefusesChangingNothing) {
  ASSERT_NE(made_, nullptr) << "the database every case starts from was not made";
  const Damage& damage = GetParam();
  const std::string dir = scratch.file("");
  const std::string name = file_name(damage.file);
  ASSERT_TRUE(made_->files.contains(name)) << name;
  Files files = made_->files;
  const Bytes original = files[name];
  const Bytes older = made_->older.contains(name) ? made_->older.at(name) : Bytes{};
  auto damaged = damage.apply(original, older);
  if (damaged) {
    files[name] = *damaged;
  } else {
    files.erase(name);
  }
  write_files(dir, files);

  {
    auto opened = open_all(dir);
    RecordProperty("outcome", opened ? std::string("opened") : opened.error().message());
    if (opened) {
      auto answers = answers_of(*opened->engine);
      ASSERT_TRUE(answers.has_value()) << answers.error().message();
      EXPECT_EQ(*answers, made_->answers);
    } else {
      EXPECT_FALSE(opened.error().message().empty());
      EXPECT_EQ(changed_files(files, read_files(dir)), std::vector<std::string>{})
          << "refused with: " << opened.error().message();
    }
  }

  keldorn::testing::write_file(dir + "/" + name, original);
  auto again = open_all(dir);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  auto answers = answers_of(*again->engine);
  ASSERT_TRUE(answers.has_value()) << answers.error().message();
  EXPECT_EQ(*answers, made_->answers);
}

INSTANTIATE_TEST_SUITE_P(Damages, SideFileDamageTest, ::testing::ValuesIn(damages()),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace keldorn::mem
