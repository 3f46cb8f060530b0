// mem_forget on both region kinds: the receipt byte for byte, immutable atoms skipped
// on the direct road and refusing the cascade, the closure of derived atoms forgotten
// with their roots, the protected-erasure gate, and forgotten keys gone from the files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "keldorn-crypto/key_hierarchy.h"
#include "keldorn-mcp/tests/memory_fixture.h"
#include "keldorn-mem/keys/atom_key_slots.h"

namespace keldorn::mcp {
namespace {

using testing::compact;
using testing::MemoryFixture;
using testing::RegionKind;

// Receipts are compared byte for byte, so a change to the tool's wording must be made here too.
// Both region kinds carry the same text.
const std::string kCaveat =
    "Cryptographic erasure destroys the per-atom AES-256 key (AES-KW / RFC 3394 wrapped); the "
    "sealed ciphertext becomes computationally unrecoverable (NIST SP 800-88 cryptographic "
    "erase). This is logical-copy destruction, not physical-media destruction: storage "
    "wear-leveling may retain stale physical copies, and any external backup, replica, or "
    "escrowed key is out of scope. Plaintext regions are logically deleted only, not "
    "cryptographically erased.";

// Runs mem_forget with a gate the test can open and checks the outcome through mem_get, so a
// receipt is not the only proof that an atom is gone. Expected values branch on encrypted(),
// because a plaintext region has no key slots to erase.
class MemForgetTest : public MemoryFixture {
 protected:
  bool encrypted() const { return GetParam() == RegionKind::Encrypted; }

  std::expected<JsonTree, ToolError> forget(const std::string& arguments, bool allow = false) {
    DatabaseScopeHooks hooks(db);
    RequestScopeGuard scopes(hooks, std::make_shared<buffer::CancelFlag>(0), 10485760);
    // The last member is the gate for erasing protected atoms. The fixture's context() fixes it at
    // false, so forget builds its own.
    ToolContext with_gate{engine, kRegion, allow};
    return build_tool_registry()
        ->find("mem_forget")
        ->call(with_gate, testing::frame_json(arguments));
  }

  // mem_get answers an unknown id with an entry whose found is false, not with an error, so a
  // forgotten atom still yields a result at index 0.
  bool found(std::int64_t id) {
    auto got = call("mem_get", R"({"ids":[)" + std::to_string(id) + "]}");
    EXPECT_TRUE(got.has_value()) << got.error().message;
    // A failed call gives false and stops before the result is dereferenced.
    return got && got->find("results")->as_array()[0].find("found")->as_bool();
  }

  // The receipt of a call that erased nothing, as its JSON text.
  std::string empty_receipt(const std::string& skipped) const {
    // The algorithm, cryptographicErasure and wrappedKeySize follow the region's kind even when
    // nothing was erased. 40 is a 32-byte key plus the 8 bytes that AES key wrap adds. skipped is
    // a comma-separated list of ids, empty for none.
    return std::string(R"({"algorithm":")") + (encrypted() ? "AES-256-KW(RFC3394)" : "") +
           R"(","cryptographicErasure":)" + (encrypted() ? "true" : "false") +
           R"(,"erasedCount":0,"fsync":false,"immutableSkipped":[)" + skipped +
           R"(],"readbackConfirmed":false,"rowsDeleted":0,"scopeCaveat":")" + kCaveat +
           R"(","slotsErased":[],"wrappedKeySize":)" + (encrypted() ? "40" : "0") + "}";
  }
};

TEST_P(MemForgetTest, ReceiptOfTheDirectRoad) {
  std::vector<std::int64_t> ids = remember({atom("a"), atom("b")});
  // The ids are given in descending order along with 999, which no atom has. The unknown id
  // neither fails the call nor shows up in the counts, so two rows are deleted.
  auto receipt =
      forget(R"({"ids":[)" + std::to_string(ids[1]) + "," + std::to_string(ids[0]) + ",999]}");
  ASSERT_TRUE(receipt.has_value()) << receipt.error().message;
  EXPECT_EQ(compact(*receipt->find("rowsDeleted")), "2");
  EXPECT_EQ(receipt->find("scopeCaveat")->as_string(), kCaveat);
  EXPECT_EQ(compact(*receipt->find("immutableSkipped")), "[]");
  const JsonTree::Array& slots = receipt->find("slotsErased")->as_array();
  if (encrypted()) {
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(compact(*receipt->find("erasedCount")), "2");
    EXPECT_TRUE(receipt->find("fsync")->as_bool());
    EXPECT_TRUE(receipt->find("readbackConfirmed")->as_bool());
    EXPECT_EQ(receipt->find("algorithm")->as_string(), "AES-256-KW(RFC3394)");
    for (const JsonTree& slot : slots) {
      // Erasing a slot moves its generation on by exactly one, so a slot at 4 would be reported as
      // oldGen 4 and newGen 5.
      EXPECT_EQ(std::stoll(compact(*slot.find("newGen"))),
                std::stoll(compact(*slot.find("oldGen"))) + 1);
    }
  } else {
    // Without per-atom keys there is nothing to erase, sync or read back, though the rows are
    // deleted all the same.
    EXPECT_TRUE(slots.empty());
    EXPECT_FALSE(receipt->find("fsync")->as_bool());
    EXPECT_EQ(compact(*receipt->find("wrappedKeySize")), "0");
  }
  EXPECT_FALSE(found(ids[0]));
  EXPECT_FALSE(found(ids[1]));
  // Forgetting them again completes with an empty receipt.
  auto again = forget(R"({"ids":[)" + std::to_string(ids[0]) + "]}");
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(compact(*again), empty_receipt(""));
}

TEST_P(MemForgetTest, DirectRoadSkipsImmutableAtoms) {
  mem::AtomInput kept = atom("kept");
  kept.immutable = true;
  mem::AtomInput also = atom("also kept");
  also.immutable = true;
  std::vector<std::int64_t> ids = remember({std::move(kept), std::move(also)});
  // The ids are asked for in descending order and reported as skipped in ascending order. Without
  // force the wrong confirm_region is not a reason to refuse.
  auto receipt = forget(R"({"ids":[)" + std::to_string(ids[1]) + "," + std::to_string(ids[0]) +
                        R"(],"confirm_region":"wrong"})");
  ASSERT_TRUE(receipt.has_value()) << receipt.error().message;
  EXPECT_EQ(compact(*receipt),
            empty_receipt(std::to_string(ids[0]) + "," + std::to_string(ids[1])));
  EXPECT_TRUE(found(ids[0]));
}

// The gate is open in every call here, so the name is the only thing that decides between refusal
// and erasure.
TEST_P(MemForgetTest, ForceNeedsTheExactRegionName) {
  mem::AtomInput kept = atom("kept");
  kept.immutable = true;
  std::vector<std::int64_t> ids = remember({std::move(kept)});
  const std::string id = std::to_string(ids[0]);
  // The strings keep their JSON quotes so that the last case is a real null and not the text
  // "null". "notes" is the folded name under which the region is looked up, and even that is not
  // accepted as confirmation.
  for (const char* confirm : {R"("notes")", R"("Other")", "null"}) {
    auto refused =
        forget(R"({"ids":[)" + id + R"(],"force":true,"confirm_region":)" + confirm + "}",
               /*allow=*/true);
    ASSERT_FALSE(refused.has_value()) << confirm;
    EXPECT_EQ(refused.error().kind, ToolError::Kind::InvalidArguments);
    EXPECT_EQ(refused.error().message,
              "confirm_region must exactly equal the name of the protected region");
  }
  // With the gate open, force set and the exact name, the immutable atom is deleted like any
  // other.
  auto forced =
      forget(R"({"ids":[)" + id + R"(],"force":true,"confirm_region":"Notes"})", /*allow=*/true);
  ASSERT_TRUE(forced.has_value()) << forced.error().message;
  EXPECT_EQ(compact(*forced->find("rowsDeleted")), "1");
  EXPECT_FALSE(found(ids[0]));
}

TEST_P(MemForgetTest, CascadeTakesTheDerivedAtoms) {
  std::vector<std::int64_t> ids =
      remember({atom("root"), atom("child"), atom("grandchild"), atom("unrelated")});
  // A DerivedFrom edge runs from the derived atom to its origin, so the cascade follows edges from
  // dst back to src: root to child, then child to grandchild.
  link(ids[1], ids[0], mem::EdgeKind::DerivedFrom);
  link(ids[2], ids[1], mem::EdgeKind::DerivedFrom);
  auto receipt = forget(R"({"ids":[)" + std::to_string(ids[0]) + R"(],"cascade_dependents":true})");
  ASSERT_TRUE(receipt.has_value()) << receipt.error().message;
  // Root, child and grandchild. The unrelated atom has no edge to them and must stay.
  EXPECT_EQ(compact(*receipt->find("rowsDeleted")), "3");
  EXPECT_EQ(receipt->find("slotsErased")->as_array().size(), encrypted() ? 3u : 0u);
  EXPECT_FALSE(found(ids[2]));
  EXPECT_TRUE(found(ids[3]));
  // A cascade from an unknown id has no closure and completes with an empty receipt, as on the
  // direct road.
  auto nothing = forget(R"({"ids":[999],"cascade_dependents":true})");
  ASSERT_TRUE(nothing.has_value()) << nothing.error().message;
  EXPECT_EQ(compact(*nothing), empty_receipt(""));
}

TEST_P(MemForgetTest, CascadeReachingAnImmutableAtomForgetsNothing) {
  mem::AtomInput locked = atom("locked child");
  locked.immutable = true;
  std::vector<std::int64_t> ids = remember({atom("root"), std::move(locked)});
  // The immutable atom is reached only through this edge; the call itself names just the root.
  link(ids[1], ids[0], mem::EdgeKind::DerivedFrom);
  auto refused = forget(R"({"ids":[)" + std::to_string(ids[0]) + R"(],"cascade_dependents":true})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ToolError::Kind::Rejected);
  // The root could have been forgotten on its own, but a cascade is all or nothing, whereas the
  // direct road skips immutable atoms and goes on.
  EXPECT_TRUE(found(ids[0]));
  EXPECT_TRUE(found(ids[1]));
}

// The closure stops at 10000 atoms: one more dependent refuses the whole cascade.
TEST_P(MemForgetTest, CascadeBeyondTheWorkLimitForgetsNothing) {
  std::vector<mem::AtomInput> atoms;
  // The bound is inclusive, so this makes 10001 atoms: the root and 10000 dependents.
  for (int i = 0; i <= 10000; ++i) atoms.push_back(atom("atom " + std::to_string(i)));
  std::vector<std::int64_t> ids = remember(std::move(atoms));
  ASSERT_EQ(ids.size(), 10001u);
  // lookup_region is given the folded name; the row it finds supplies the name of the region's
  // atoms table for the SQL below.
  auto region = mem::lookup_region(*engine, "notes");
  ASSERT_TRUE(region.has_value());
  // A single statement writes all 10000 edges, where link would open a connection for each one.
  // {0} is the root and {1} the atoms table; the WHERE clause keeps the root from being derived
  // from itself.
  exec(
      fmt::format("INSERT INTO memory_edges (src_id, dst_id, kind, weight) SELECT id, {0}, "
                  "'derived_from', 1.0 FROM {1} WHERE id <> {0}",
                  ids[0], region->atoms_table));
  auto refused = forget(R"({"ids":[)" + std::to_string(ids[0]) + R"(],"cascade_dependents":true})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ToolError::Kind::Rejected);
  EXPECT_EQ(refused.error().message, "dependent forget exceeds the work limit of 10000");
  // The first and last atoms stand for the rest: a refusal after part of the work would show at
  // one end or the other.
  EXPECT_TRUE(found(ids[0]));
  EXPECT_TRUE(found(ids[10000]));
}

// Adds raw access to the stored bytes on top of the helpers of MemForgetTest. GoogleTest does not
// run the base suite's tests again for a derived fixture, so only tests declared with this class
// use it.
class MemForgetFilesTest : public MemForgetTest {
 protected:
  // Set in the constructor because GoogleTest calls SetUp afterwards, and that is where the
  // database is started.
  MemForgetFilesTest() { audit = true; }

  // Every file under the database's directory: the database, its key-slot stores and
  // its audit log.
  std::vector<std::pair<std::string, std::string>> files() {
    // Holds each file's name with its whole content; the name lets a failed search say where the
    // bytes were found.
    std::vector<std::pair<std::string, std::string>> contents;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.file(""))) {
      if (!entry.is_regular_file()) continue;
      // Binary mode and stream-buffer iterators keep each byte as stored, including whitespace and
      // line ends, which the key searches depend on.
      std::ifstream in(entry.path(), std::ios::binary);
      contents.emplace_back(
          entry.path().filename().string(),
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    return contents;
  }
  // The atom's wrapped key as its slot holds it, and the key it unwraps to.
  std::pair<std::string, std::string> atom_keys(std::int64_t id) {
    // Must be called while the atom is live: once its slot is erased there is no wrapped key left
    // to read or unwrap.
    auto region = mem::lookup_region(*engine, "notes");
    EXPECT_TRUE(region.has_value());
    auto conn = connect();
    const std::int64_t ids[] = {id};
    auto refs = mem::select_atom_key_slots(*conn, region->region_id, region->atoms_table, ids);
    EXPECT_TRUE(refs.has_value() && refs->size() == 1u);
    auto wrapped = mem::read_atom_key_slots(*db, *refs);
    EXPECT_TRUE(wrapped.has_value() && wrapped->front().has_value());
    const WrappedSlotKey& slot_key = *wrapped->front();
    // The region's wrap key opens the slot's content. A successful unwrap also shows that the 40
    // bytes are a valid wrapping, since AES key wrap checks integrity.
    auto key = crypto::unwrap_content_key(region->region_keys->atom_wrap_key.span(), slot_key);
    EXPECT_TRUE(key.has_value());
    // Built from iterator ranges, so a zero byte inside a key does not cut the string short.
    return {std::string(slot_key.begin(), slot_key.end()),
            std::string(key->span().begin(), key->span().end())};
  }
};

// After an encrypted forget neither the atom's text nor its key, wrapped or not,
// survives in the database file, the key-slot files or the audit log.
TEST_P(MemForgetFilesTest, ForgottenAtomLeavesNoBytesBehind) {
  const std::string secret = "the vault code is zebra-42-quartz";
  std::vector<std::int64_t> ids = remember({atom(secret), atom("a neighbour that stays")});
  // Both pairs are copies taken before the forget, so the bytes can still be searched for after
  // the slot is gone.
  const auto [wrapped_key, atom_key] = atom_keys(ids[0]);
  const auto [kept_wrapped, kept_key] = atom_keys(ids[1]);
  // An empty string is found in any content at position 0, so the sizes are fixed before the
  // searches rely on them.
  ASSERT_EQ(wrapped_key.size(), 40u);
  ASSERT_EQ(atom_key.size(), 32u);
  // The scan sees a live slot's wrapped key, so its silence below means the key is gone.
  bool wrapped_seen = false;
  for (const auto& [file, content] : files()) {
    wrapped_seen = wrapped_seen || content.find(wrapped_key) != std::string::npos;
  }
  ASSERT_TRUE(wrapped_seen);

  auto receipt = forget(R"({"ids":[)" + std::to_string(ids[0]) + "]}");
  ASSERT_TRUE(receipt.has_value()) << receipt.error().message;
  // One slot for one atom: the neighbour's key must not be erased with it.
  ASSERT_EQ(receipt->find("slotsErased")->as_array().size(), 1u);
  bool audit_scanned = false, kept_seen = false;
  for (const auto& [file, content] : files()) {
    // Records that the audit log was among the files read; without that, finding nothing would
    // prove nothing about the log.
    audit_scanned = audit_scanned || file.find(".keldorn-audit") != std::string::npos;
    // The neighbour's wrapped key must still turn up. This shows that the scan reads live slots
    // after the forget too and that the erasure touched only its own slot.
    kept_seen = kept_seen || content.find(kept_wrapped) != std::string::npos;
    EXPECT_EQ(content.find(secret), std::string::npos) << file;
    EXPECT_EQ(content.find(wrapped_key), std::string::npos) << file;
    EXPECT_EQ(content.find(atom_key), std::string::npos) << file;
  }
  EXPECT_TRUE(audit_scanned);
  EXPECT_TRUE(kept_seen);
}

// Only an encrypted region erases keys; a plaintext one deletes its rows.
INSTANTIATE_TEST_SUITE_P(Regions, MemForgetFilesTest, ::testing::Values(RegionKind::Encrypted),
                         [](const auto& info) { return testing::region_kind_name(info.param); });

// The last argument names each instance by its region kind, so a test's full name ends in
// /Plaintext or /Encrypted.
INSTANTIATE_TEST_SUITE_P(Regions, MemForgetTest,
                         ::testing::Values(RegionKind::Plaintext, RegionKind::Encrypted),
                         [](const auto& info) { return testing::region_kind_name(info.param); });

}  // namespace
}  // namespace keldorn::mcp
