// What the writing tools take is what the reads can give back, on both region kinds: a
// kind too long for its keys, and a text or payload whose atom would pass the per-item
// read limit or, written twice with its escapes, a read's response frame, are refused
// before anything is written, in the single, keyed and batch forms and by mem_update,
// and so is evidence too large for its edge's row or a listing's frame; an atom or
// an edge at the stated bound is stored, read, listed and forgotten like any other; an
// atom stored past the bound below the tools is still forgotten and evicted.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "keldorn-mcp/protocol/json_rpc.h"
#include "keldorn-mcp/server/dispatch/dispatch.h"
#include "keldorn-mcp/server/memory/atom_resource.h"
#include "keldorn-mcp/tests/memory_fixture.h"

namespace keldorn::mcp {
namespace {

using testing::compact;
using testing::MemoryFixture;

// A frame whose half, the per-item read limit, keeps the large atoms of these tests
// quick to write; the default frame's figure is pinned once.
constexpr std::uint64_t kFrame = 2097152;
constexpr std::uint64_t kItemLimit = kFrame / 2;

enum class Form { Single, Keyed, Batch };

struct FormCase {
  const char* name;
  Form form;
};

constexpr FormCase kForms[] = {
    {"Single", Form::Single}, {"Keyed", Form::Keyed}, {"Batch", Form::Batch}};

std::string json_string(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// The bound a refusal names: "... at most {} bytes ...".
std::uint64_t stated_bound(const std::string& message) {
  std::smatch match;
  EXPECT_TRUE(std::regex_search(message, match, std::regex("at most ([0-9]+) bytes"))) << message;
  return match.empty() ? 0 : std::stoull(match[1].str());
}

class MemAtomSizeTest : public MemoryFixture {
 protected:
  // The served width: beside its embedding an atom's row, not the response, is what
  // bounds a text of letters; a narrow one would leave every bound to the response.
  MemAtomSizeTest() { region_embedder = mock(384); }

  // The frame the server writes for the request `line` under a frame limit of `frame`.
  std::string framed(const std::string& line, std::uint64_t frame = kFrame) {
    ServerState server;
    server.registry = build_tool_registry();
    server.resource_handlers = build_resource_handlers();
    server.scope_hooks = std::make_shared<DatabaseScopeHooks>(db);
    server.engine = engine;
    const DispatchSettings settings{kRegion, frame, false};
    JsonTree message = testing::frame_json(line);
    JsonTree reply_id = response_id(message);
    auto response = dispatch_response(server, settings, std::move(message), nullptr, reply_id);
    return response ? dispatch_frame_bytes(*response, frame) : std::string();
  }

  // The result of a tools/call or resources/read as its frame carries it, or null when
  // the frame is an error or a refusal.
  JsonTree framed_result(const std::string& method, const std::string& params) {
    const std::string frame =
        framed(R"({"jsonrpc":"2.0","id":7,"method":")" + method + R"(","params":)" + params + "}");
    EXPECT_LE(frame.size(), kFrame);
    JsonTree response = testing::frame_json(frame);
    const JsonTree* result = response.is_object() ? response.find("result") : nullptr;
    EXPECT_NE(result, nullptr) << frame.substr(0, 300);
    if (result == nullptr) return JsonTree::null();
    const JsonTree* error = result->find("isError");
    EXPECT_FALSE(error != nullptr && error->as_bool()) << frame.substr(0, 300);
    return *result;
  }

  JsonTree framed_tool(const std::string& tool, const std::string& arguments) {
    JsonTree result =
        framed_result("tools/call", R"({"name":")" + tool + R"(","arguments":)" + arguments + "}");
    const JsonTree* structured = result.is_object() ? result.find("structuredContent") : nullptr;
    return structured != nullptr ? *structured : JsonTree::null();
  }

  // The atom `id` as each read returns it in its frame: mem_get, the resource, mem_fetch
  // and mem_recall (the atom is the region's only one), with mem_verify's verdict beside.
  std::vector<JsonTree> read_back_framed(const std::string& id) {
    std::vector<JsonTree> out;
    auto first = [](const JsonTree& listed, const char* member) {
      const JsonTree* list = listed.is_object() ? listed.find(member) : nullptr;
      return list != nullptr && !list->as_array().empty() ? list->as_array()[0] : JsonTree::null();
    };
    JsonTree got = first(framed_tool("mem_get", R"({"ids":[)" + id + "]}"), "results");
    out.push_back(got.is_object() ? *got.find("atom") : JsonTree::null());
    JsonTree read = first(
        framed_result("resources/read", R"({"uri":"memory://atom/)" + id + R"("})"), "contents");
    out.push_back(read.is_object() ? testing::frame_json(read.find("text")->as_string())
                                   : JsonTree::null());
    out.push_back(first(framed_tool("mem_fetch", "{}"), "atoms"));
    out.push_back(first(framed_tool("mem_recall", R"({"query":"zz","k":1})"), "hits"));
    JsonTree verified = framed_tool("mem_verify", R"({"ids":[)" + id + "]}");
    EXPECT_TRUE(verified.is_object());
    return out;
  }

  // One atom's members (without braces) stored in `form`; its id, or the refusal.
  std::expected<std::string, ToolError> store(Form form, const std::string& members,
                                              std::uint64_t frame = kFrame) {
    static int key = 0;
    std::string keyed = members + R"(,"idempotency_key":"k)" + std::to_string(++key) + "\"";
    auto stored = form == Form::Single ? call("mem_remember", "{" + members + "}", frame)
                  : form == Form::Keyed
                      ? call("mem_remember", "{" + keyed + "}", frame)
                      : call("mem_remember_batch", R"({"atoms":[{)" + keyed + "}]}", frame);
    if (!stored) return std::unexpected(std::move(stored.error()));
    const JsonTree* id = form == Form::Batch ? stored->find("results")->as_array()[0].find("id")
                                             : stored->find("id");
    return compact(*id);
  }

  // The atom read back by id; also listed by mem_fetch and then forgotten.
  JsonTree read_back_and_forget(const std::string& id) {
    auto got = call("mem_get", R"({"ids":[)" + id + "]}", kFrame);
    EXPECT_TRUE(got.has_value()) << got.error().message;
    auto fetched = call("mem_fetch", "{}", kFrame);
    EXPECT_TRUE(fetched.has_value()) << fetched.error().message;
    auto forgotten = call("mem_forget", R"({"ids":[)" + id + "]}", kFrame);
    EXPECT_TRUE(forgotten.has_value()) << forgotten.error().message;
    if (!got) return JsonTree::null();
    return *got->find("results")->as_array()[0].find("atom");
  }

  std::int64_t live_count() {
    auto got = call("mem_summarize", "{}");
    EXPECT_TRUE(got.has_value()) << got.error().message;
    return got ? std::stoll(compact(*got->find("total"))) : -1;
  }

  void expect_refused(const std::expected<std::string, ToolError>& stored,
                      const std::string& message) {
    ASSERT_FALSE(stored.has_value()) << "stored as " << *stored;
    EXPECT_EQ(stored.error().kind, ToolError::Kind::InvalidArguments);
    EXPECT_EQ(stored.error().message, message);
  }
};

// 1970 bytes leave room in both keys a kind goes into for the widest ids and the key's
// digest; a NUL takes two bytes there.
TEST_P(MemAtomSizeTest, KindFitsItsKeysInEveryForm) {
  std::string nuls;
  for (int i = 0; i < 985; ++i) nuls += "\\u0000";
  for (const FormCase& c : kForms) {
    SCOPED_TRACE(c.name);
    auto stored = store(c.form, R"("text":"t","kind":)" + json_string(std::string(1970, 'k')));
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    JsonTree atom = read_back_and_forget(*stored);
    ASSERT_TRUE(atom.is_object());
    EXPECT_EQ(atom.find("kind")->as_string(), std::string(1970, 'k'));
    ASSERT_TRUE(store(c.form, R"("text":"t","kind":)" + json_string(nuls)).has_value());
    expect_refused(store(c.form, R"("text":"t","kind":)" + json_string(std::string(1971, 'k'))),
                   "kind must be at most 1970 bytes");
    expect_refused(store(c.form, R"("text":"t","kind":)" + json_string(nuls + "k")),
                   "kind must be at most 1970 bytes");
  }
}

TEST_P(MemAtomSizeTest, TextAtTheBoundIsReadBackAndOneMoreIsRefused) {
  for (const FormCase& c : kForms) {
    SCOPED_TRACE(c.name);
    auto over = store(c.form, R"("text":)" + json_string(std::string(kItemLimit, 't')));
    ASSERT_FALSE(over.has_value());
    const std::string message = over.error().message;
    std::uint64_t bound = stated_bound(message);
    // The row beside the text holds the kind, the null payload, the embedding and a few
    // hundred bytes of columns and seal.
    EXPECT_LT(bound, kItemLimit - 4 - 20);
    EXPECT_GT(bound, kItemLimit - 4096);
    EXPECT_EQ(message, fmt::format("text must be at most {} bytes with this kind and payload, to "
                                   "stay within the per-item read limit of {} bytes",
                                   bound, kItemLimit));
    auto at = store(c.form, R"("text":)" + json_string(std::string(bound, 't')));
    ASSERT_TRUE(at.has_value()) << at.error().message;
    for (const JsonTree& framed_atom : read_back_framed(*at)) {
      ASSERT_TRUE(framed_atom.is_object());
      EXPECT_EQ(framed_atom.find("text")->as_string().size(), bound);
    }
    JsonTree atom = read_back_and_forget(*at);
    ASSERT_TRUE(atom.is_object());
    EXPECT_EQ(atom.find("text")->as_string().size(), bound);
    expect_refused(store(c.form, R"("text":)" + json_string(std::string(bound + 1, 't'))), message);
  }
  EXPECT_EQ(live_count(), 0);
}

// A payload counts as a read charges it (16 bytes a value beside its text) or as its
// compact text, whichever is more, and it must fit a read's response, where escapes
// make it thirteen times as long.
TEST_P(MemAtomSizeTest, PayloadCountsItsLargerMeasureAndIsReadBackAtTheBound) {
  auto payload = [](std::size_t n, std::string_view unit) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += unit;
    return R"("text":"t","payload":{"p":)" + json_string(text) + "}";
  };
  for (const FormCase& c : kForms) {
    SCOPED_TRACE(c.name);
    auto over = store(c.form, payload(kItemLimit, "p"));
    ASSERT_FALSE(over.has_value());
    const std::string message = over.error().message;
    std::uint64_t bound = stated_bound(message);
    EXPECT_EQ(message, fmt::format("payload must be at most {} bytes as stored with this text and "
                                   "kind, to stay within the per-item read limit of {} bytes",
                                   bound, kItemLimit));
    // The object, its one key and the string: 16 + 1 + 1 + 16 bytes beside the letters.
    std::uint64_t letters = bound - 34;
    auto at = store(c.form, payload(letters, "p"));
    ASSERT_TRUE(at.has_value()) << at.error().message;
    JsonTree atom = read_back_and_forget(*at);
    ASSERT_TRUE(atom.is_object());
    EXPECT_EQ(atom.find("payload")->find("p")->as_string().size(), letters);
    expect_refused(store(c.form, payload(letters + 1, "p")), message);
    // {"p":"…"} is 8 bytes beside the string's six-byte escapes; as many fit the row, but
    // not a response, which holds each escape as 6 bytes and again as 7, beside 20.
    const std::uint64_t row_escapes = (bound - 8) / 6;
    auto past = store(c.form, payload(row_escapes, "\\u0001"));
    ASSERT_FALSE(past.has_value());
    const std::string response_message = past.error().message;
    const std::uint64_t room = stated_bound(response_message);
    EXPECT_EQ(response_message,
              fmt::format("payload must take at most {} bytes with this text and kind in a read's "
                          "response, which writes it twice (as JSON and as that JSON's escaped "
                          "text), to fit the frame limit of {} bytes",
                          room, kFrame));
    const std::uint64_t escapes = (room - 20) / 13;
    auto escaped = store(c.form, payload(escapes, "\\u0001"));
    ASSERT_TRUE(escaped.has_value()) << escaped.error().message;
    for (const JsonTree& framed_atom : read_back_framed(*escaped)) {
      ASSERT_TRUE(framed_atom.is_object());
      EXPECT_EQ(framed_atom.find("payload")->find("p")->as_string(), std::string(escapes, '\x01'));
    }
    JsonTree escaped_atom = read_back_and_forget(*escaped);
    ASSERT_TRUE(escaped_atom.is_object());
    EXPECT_EQ(escaped_atom.find("payload")->find("p")->as_string(), std::string(escapes, '\x01'));
    expect_refused(store(c.form, payload(escapes + 1, "\\u0001")), response_message);
  }
  EXPECT_EQ(live_count(), 0);
}

TEST_P(MemAtomSizeTest, TheDefaultFrameReadsItemsOfHalfItsSize) {
  auto over = store(Form::Single, R"("text":)" + json_string(std::string(5300000, 't')), 10485760);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, ToolError::Kind::InvalidArguments);
  EXPECT_TRUE(over.error().message.ends_with(
      "with this kind and payload, to stay within the per-item read limit of 5242880 bytes"))
      << over.error().message;
}

// The first entry is fine and the second too large: the batch stores neither.
TEST_P(MemAtomSizeTest, ARefusedBatchWritesNothing) {
  const std::string fine = R"({"text":"fine","idempotency_key":"a"})";
  for (const std::string& second :
       {R"({"text":")" + std::string(kItemLimit, 't') + R"(","idempotency_key":"b"})",
        R"({"text":"t","kind":")" + std::string(1971, 'k') + R"(","idempotency_key":"b"})"}) {
    auto stored = call("mem_remember_batch", R"({"atoms":[)" + fine + "," + second + "]}", kFrame);
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().kind, ToolError::Kind::InvalidArguments);
  }
  EXPECT_EQ(live_count(), 0);
}

// The room of a new payload is what the stored text and kind leave.
TEST_P(MemAtomSizeTest, UpdateRefusesAPayloadTheStoredAtomCannotBeReadBackWith) {
  const std::uint64_t text_bytes = kItemLimit / 2;
  std::vector<std::int64_t> ids = remember({atom(std::string(text_bytes, 't'))});
  const std::string id = std::to_string(ids[0]);
  auto update = [&](std::size_t letters) {
    return call("mem_update",
                R"({"id":)" + id + R"(,"payload":{"p":")" + std::string(letters, 'p') + "\"}}",
                kFrame);
  };
  auto over = update(text_bytes);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, ToolError::Kind::InvalidArguments);
  const std::string message = over.error().message;
  std::uint64_t bound = stated_bound(message);
  EXPECT_LT(bound, kItemLimit - text_bytes - 4);
  EXPECT_EQ(message, fmt::format("payload must be at most {} bytes as stored with the atom's text "
                                 "and kind, to stay within the per-item read limit of {} bytes",
                                 bound, kItemLimit));
  auto refused = update(bound - 34 + 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, message);
  auto got = call("mem_get", R"({"ids":[)" + id + "]}", kFrame);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_TRUE(got->find("results")->as_array()[0].find("atom")->find("payload")->is_null());
  auto at = update(bound - 34);
  ASSERT_TRUE(at.has_value()) << at.error().message;
  EXPECT_TRUE(at->find("changed")->as_bool());
  JsonTree updated = read_back_and_forget(id);
  ASSERT_TRUE(updated.is_object());
  EXPECT_EQ(updated.find("payload")->find("p")->as_string().size(), bound - 34);
  // An atom that is not there is the update's to report, whatever the payload.
  auto missing =
      call("mem_update", R"({"id":999,"payload":")" + std::string(kItemLimit, 'p') + "\"}", kFrame);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ToolError::Kind::Rejected);
}

// Evidence lies in its edge's row beside the weight, whichever tool writes it, and is
// listed whole within the frame.
TEST_P(MemAtomSizeTest, EvidenceAtTheBoundIsListedAndOneMoreIsRefused) {
  std::vector<std::int64_t> ids = remember({atom("a"), atom("b")});
  const std::string src = std::to_string(ids[0]), dst = std::to_string(ids[1]);
  auto evidence = [](std::size_t letters) {
    return R"("evidence":{"p":")" + std::string(letters, 'e') + "\"}";
  };
  auto link = [&](std::size_t letters) {
    return call(
        "mem_link",
        R"({"src":)" + src + R"(,"dst":)" + dst + R"(,"kind":"causes",)" + evidence(letters) + "}",
        kFrame);
  };
  auto derive = [&](std::size_t letters) {
    return call("mem_remember", R"({"text":"c","sources":[)" + dst + "]," + evidence(letters) + "}",
                kFrame);
  };
  auto over = link(kItemLimit);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, ToolError::Kind::InvalidArguments);
  const std::string message = over.error().message;
  std::uint64_t bound = stated_bound(message);
  EXPECT_EQ(message, fmt::format("evidence must be at most {} bytes as stored, to stay within the "
                                 "per-item read limit of {} bytes",
                                 bound, kItemLimit));
  ASSERT_FALSE(derive(bound - 34 + 1).has_value());
  EXPECT_EQ(derive(bound - 34 + 1).error().message, message);
  ASSERT_FALSE(link(bound - 34 + 1).has_value());
  EXPECT_EQ(live_count(), 2);
  // What fits the row is listed twice in a response, as JSON and as its text: {"p":"…"}
  // takes 2 bytes a letter there beside 20.
  auto past = link(bound - 34);
  ASSERT_FALSE(past.has_value());
  const std::string response_message = past.error().message;
  const std::uint64_t room = stated_bound(response_message);
  EXPECT_EQ(response_message,
            fmt::format("evidence must take at most {} bytes in a read's response, which writes it "
                        "twice (as JSON and as that JSON's escaped text), to fit the frame limit "
                        "of {} bytes",
                        room, kFrame));
  const std::uint64_t letters = (room - 20) / 2;
  ASSERT_FALSE(derive(letters + 1).has_value());
  EXPECT_EQ(derive(letters + 1).error().message, response_message);
  ASSERT_FALSE(link(letters + 1).has_value());
  EXPECT_EQ(live_count(), 2);
  ASSERT_TRUE(link(letters).has_value());
  auto derived = derive(letters);
  ASSERT_TRUE(derived.has_value()) << derived.error().message;
  for (const std::string& from : {src, compact(*derived->find("id"))}) {
    JsonTree edges = framed_tool("mem_edges", R"({"src":)" + from + "}");
    ASSERT_TRUE(edges.is_object());
    const JsonTree::Array& listed = edges.find("edges")->as_array();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].find("evidence")->find("p")->as_string().size(), letters);
  }
}

// A response holds an atom's text twice, as JSON and as that JSON's escaped text: a
// quote takes 2 + 4 bytes there and a control byte 6 + 7, beside 6 for the string's own
// quotes, so such a text meets the response's bound before the row's. Past it the
// refusal names it; at it every read gives the atom back whole within the frame.
struct TextEscapeCase {
  const char* name;
  const char* unit;  // as it is written in the arguments
  char byte;
  std::uint64_t cost;
  std::uint64_t over;  // units that fit the row but not the response
};

constexpr TextEscapeCase kTextEscapes[] = {
    {"Quotes", "\\\"", '"', 6, kItemLimit / 2},
    {"ControlBytes", "\\u0001", '\x01', 13, kItemLimit / 4},
};

TEST_P(MemAtomSizeTest, AnAtomAtTheResponseBoundIsReadBackWholeByEveryRead) {
  auto text = [](const TextEscapeCase& c, std::uint64_t n) {
    std::string out;
    for (std::uint64_t i = 0; i < n; ++i) out += c.unit;
    return R"("text":")" + out + "\"";
  };
  for (const TextEscapeCase& c : kTextEscapes) {
    SCOPED_TRACE(c.name);
    auto over = store(Form::Single, text(c, c.over));
    ASSERT_FALSE(over.has_value());
    const std::string message = over.error().message;
    const std::uint64_t room = stated_bound(message);
    EXPECT_EQ(message,
              fmt::format("text must take at most {} bytes with this kind and payload in a read's "
                          "response, which writes it twice (as JSON and as that JSON's escaped "
                          "text), to fit the frame limit of {} bytes",
                          room, kFrame));
    const std::uint64_t units = (room - 6) / c.cost;
    for (const FormCase& form : kForms) {
      SCOPED_TRACE(form.name);
      expect_refused(store(form.form, text(c, units + 1)), message);
      auto at = store(form.form, text(c, units));
      ASSERT_TRUE(at.has_value()) << at.error().message;
      for (const JsonTree& atom : read_back_framed(*at)) {
        ASSERT_TRUE(atom.is_object());
        EXPECT_EQ(atom.find("text")->as_string(), std::string(units, c.byte));
      }
      ASSERT_TRUE(call("mem_forget", R"({"ids":[)" + *at + "]}", kFrame).has_value());
    }
  }
  EXPECT_EQ(live_count(), 0);
}

// An atom stored past the read bound before writes were checked, as an older server
// could: its row is too large for any read, yet it can still be erased.
struct EraseCase {
  const char* name;
  const char* tool;
  const char* arguments;  // {} stands for the atom's id
};

constexpr EraseCase kErasures[] = {
    {"Forget", "mem_forget", R"({{"ids":[{}]}})"},
    {"EvictByPayload", "mem_evict", R"({{"policy":"predicate_match","predicate":{{"old":true}}}})"},
    {"EvictLowImportance", "mem_evict",
     R"({{"policy":"low_importance","importance_threshold":0.9,"confidence_threshold":1.0}})"},
};

TEST_P(MemAtomSizeTest, AnAtomPastTheReadBoundCanStillBeErased) {
  for (const EraseCase& c : kErasures) {
    SCOPED_TRACE(c.name);
    mem::AtomInput oversized = atom(std::string(kItemLimit + 4096, 't'));
    oversized.payload = testing::frame_json(R"({"old":true})");
    oversized.importance = 0.1f;
    oversized.confidence = 0.5f;
    mem::AtomInput small = atom("small");
    small.importance = 0.95f;
    std::vector<std::int64_t> ids = remember({std::move(oversized), std::move(small)});
    ASSERT_EQ(ids.size(), 2u);
    const std::string id = std::to_string(ids[0]);
    auto refused = call("mem_get", R"({"ids":[)" + id + "]}", kFrame);
    EXPECT_FALSE(refused.has_value() && refused->find("results")->as_array()[0].find("atom"));
    auto erased = call(c.tool, fmt::format(fmt::runtime(c.arguments), id), kFrame);
    ASSERT_TRUE(erased.has_value()) << erased.error().message;
    EXPECT_EQ(live_count(), 1);
    auto gone = call("mem_forget", R"({"ids":[)" + std::to_string(ids[1]) + "]}", kFrame);
    ASSERT_TRUE(gone.has_value()) << gone.error().message;
    EXPECT_EQ(live_count(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Regions, MemAtomSizeTest,
                         ::testing::Values(testing::RegionKind::Plaintext,
                                           testing::RegionKind::Encrypted),
                         [](const auto& info) { return testing::region_kind_name(info.param); });

}  // namespace
}  // namespace keldorn::mcp
