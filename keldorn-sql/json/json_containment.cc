/*
 * Decides whether one JSON document contains another, once over encoded JSONB bytes and once over
 * parsed trees. Both walks share one scheme: a start step either answers a pair of nodes at once
 * or pushes a frame for two containers, and a loop advances the top frame until the stack is
 * empty. A finished test leaves its result in `answer` and sets `waiting`, which tells the frame
 * now on top to consume it before going on. The entry points differ only in whether they pass a
 * poll; without one no flag is read.
 */
#include "keldorn-sql/json/json_containment.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "keldorn-sql/json/json_limits.h"

namespace keldorn::sql {

SqlResult<bool> bytes_equal_interruptible(JsonbBytes a, JsonbBytes b,
                                          const buffer::CancelFlag* flag) {
  if (a.size() != b.size()) return false;
  // The sizes are equal here, so testing `a` covers both. The test keeps memcmp from being called
  // with null pointers, which is undefined even for a length of zero.
  if (flag == nullptr) return a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0;
  // With a flag, 20000 bytes are compared as 8192, 8192 and 3616. Two empty ranges skip the loop
  // and are equal without the flag being read.
  for (std::size_t off = 0; off < a.size(); off += JSON_IO_CHUNK) {
    if (buffer::is_cancelled(flag)) return std::unexpected(interrupted_error());
    std::size_t n = std::min(JSON_IO_CHUNK, a.size() - off);
    if (std::memcmp(a.data() + off, b.data() + off, n) != 0) return false;
  }
  return true;
}

namespace {

enum class Shape { Object, Array, Scalar };

// The JSONB side: a node is its whole byte range.
class JsonbNodes {
 public:
  using Node = JsonbBytes;
  struct Cursor {
    std::size_t offset = 0;
  };

  explicit JsonbNodes(CancellationPoll* poll) : poll_(poll) {}

  // Without a poll each step succeeds, so the walk needs no separate code for the uninterruptible
  // case.
  SqlResult<void> step() { return poll_ != nullptr ? poll_->step() : SqlResult<void>{}; }

  SqlResult<JsonbHeader> header(Node n) { return read_jsonb_header(n); }

  SqlResult<Shape> shape(Node n, JsonbHeader& h) {
    auto r = read_jsonb_header(n);
    if (!r) return std::unexpected(std::move(r.error()));
    h = *r;
    if (h.type == JsonbNodeType::Object) return Shape::Object;
    if (h.type == JsonbNodeType::Array) return Shape::Array;
    return Shape::Scalar;
  }

  // The next element (or key, then value) of a container's payload; none at its end.
  SqlResult<std::optional<Node>> next(JsonbBytes payload, Cursor& c) {
    if (c.offset >= payload.size()) return std::optional<Node>();
    auto rest = payload.subspan(c.offset);
    auto h = read_jsonb_header(rest);
    if (!h) return std::unexpected(std::move(h.error()));
    // The header gives the length of the whole node, so adding it moves the cursor to the next
    // sibling without looking inside containers. first(len) is defined only when len fits in
    // `rest`, so this leans on read_jsonb_header refusing a node that runs past its input.
    auto len = static_cast<std::size_t>(h->node_len());
    c.offset += len;
    return std::optional<Node>(rest.first(len));
  }

  SqlResult<bool> identical(Node a, Node b) {
    return bytes_equal_interruptible(a, b, poll_ != nullptr ? poll_->flag() : nullptr);
  }

 private:
  CancellationPoll* poll_;
};

// One pair of containers still being compared. The payloads are views into the caller's bytes,
// which must outlive the walk. For arrays an empty b_value means that no element of B is chosen
// yet; a real node has at least its header byte, so it is never empty.
struct JsonbFrame {
  JsonbBytes a_payload;
  JsonbBytes b_payload;
  bool objects;
  JsonbNodes::Cursor b_cursor;
  JsonbNodes::Cursor a_cursor;
  JsonbBytes b_value;  // the value (objects) or element (arrays) of B being matched
  JsonbNodeType b_type = JsonbNodeType::Null;
};

// The first byte's type without re-checking (the node was read before).
JsonbNodeType type_of(JsonbBytes node) {
  // The upper four bits of the first byte hold the node type, so the node must not be empty.
  return static_cast<JsonbNodeType>(node[0] >> 4);
}

SqlResult<bool> contains_jsonb(JsonbBytes a_root, JsonbBytes b_root, CancellationPoll* poll) {
  JsonbNodes nodes(poll);
  std::vector<JsonbFrame> frames;

  // Starts the test of (a, b): an answer at once, or a new frame (none returned).
  auto start = [&](JsonbBytes a, JsonbBytes b) -> SqlResult<std::optional<bool>> {
    if (auto r = nodes.step(); !r) return std::unexpected(r.error());
    JsonbHeader ha, hb;
    auto sa = nodes.shape(a, ha);
    if (!sa) return std::unexpected(sa.error());
    auto sb = nodes.shape(b, hb);
    if (!sb) return std::unexpected(sb.error());
    // Cuts each range to exactly one node, since a root range may be longer than its node and the
    // byte comparisons below would then fail on the extra bytes.
    a = a.first(static_cast<std::size_t>(ha.node_len()));
    b = b.first(static_cast<std::size_t>(hb.node_len()));
    if (*sa == Shape::Object) {
      if (*sb != Shape::Object) return std::optional<bool>(false);
      // The empty candidate is tested before the empty container, so {} contains {} while {} does
      // not contain {"a":1}. The array case below keeps the same order.
      if (hb.payload_len == 0) return std::optional<bool>(true);
      if (ha.payload_len == 0) return std::optional<bool>(false);
      frames.push_back({ha.payload(a), hb.payload(b), true, {}, {}, {}, {}});
      return std::optional<bool>();
    }
    if (*sa == Shape::Array) {
      if (*sb == Shape::Object) return std::optional<bool>(false);
      if (*sb == Shape::Array) {
        if (hb.payload_len == 0) return std::optional<bool>(true);
        if (ha.payload_len == 0) return std::optional<bool>(false);
        frames.push_back({ha.payload(a), hb.payload(b), false, {}, {}, {}, {}});
        return std::optional<bool>();
      }
      // An array against a scalar: a direct element must match it byte for byte, so [1,2] contains
      // 2 but [[2]] does not. This is reached only for the root pair, because the loop below
      // starts a child test only for nodes of equal type.
      JsonbNodes::Cursor c;
      for (;;) {
        if (auto r = nodes.step(); !r) return std::unexpected(r.error());
        auto d = nodes.next(ha.payload(a), c);
        if (!d) return std::unexpected(d.error());
        if (!*d) return std::optional<bool>(false);
        auto same = nodes.identical(**d, b);
        if (!same) return std::unexpected(same.error());
        if (*same) return std::optional<bool>(true);
      }
    }
    // The container is a scalar here. The comparison covers the header as well as the payload, so
    // a candidate of another type, a container included, is unequal.
    auto same = nodes.identical(a, b);
    if (!same) return std::unexpected(same.error());
    return std::optional<bool>(*same);
  };

  // An empty optional means that start pushed the root frame, and the loop then fills in the
  // answer before the last frame is popped.
  auto first = start(a_root, b_root);
  if (!first) return std::unexpected(first.error());
  std::optional<bool> answer = *first;
  // `answer` holds the result of the test most recently finished; a frame waiting on a
  // child consumes it.
  bool waiting = false;
  while (!frames.empty()) {
    // This reference may dangle once start pushes a frame, because the vector can reallocate.
    // Nothing may use `f` after a call to start in the same round.
    JsonbFrame& f = frames.back();
    if (waiting) {
      waiting = false;
      bool ok = *answer;
      if (f.objects) {
        // One failed member settles the whole object, so the failure passes to the parent frame. A
        // match needs no action, as b_cursor already stands at the next pair.
        if (!ok) {
          frames.pop_back();
          answer = false;
          waiting = !frames.empty();
          continue;
        }
      } else if (ok) {
        // The element of B is matched, so the next one searches A from the start again; [1]
        // therefore contains [1,1]. After a failed test both fields are kept, and the search goes
        // on behind the element of A just tried: for [[1,2],[3]] against [[3]], [1,2] fails first
        // and [3] is tried next.
        f.a_cursor = {};
        f.b_value = {};
      }
    }
    SqlResult<std::optional<bool>> child = std::optional<bool>();
    if (f.objects) {
      // Next pair of B; find its key among A's pairs.
      if (auto r = nodes.step(); !r) return std::unexpected(r.error());
      auto k = nodes.next(f.b_payload, f.b_cursor);
      if (!k) return std::unexpected(k.error());
      if (!*k) {
        frames.pop_back();
        answer = true;
        waiting = !frames.empty();
        continue;
      }
      auto v = nodes.next(f.b_payload, f.b_cursor);
      if (!v) return std::unexpected(v.error());
      if (!*v) return std::unexpected(SqlError::invalid_value("empty JSONB"));
      // next has already read this header without error, so the result is used unchecked, as it is
      // for A's keys below. Keys are compared by payload alone, leaving their headers out.
      auto hk = read_jsonb_header(**k);
      JsonbBytes key = hk->payload(**k);
      // Each key of B scans A's pairs from the start, so member order does not matter. The scan
      // ends at the first equal key, and only that member's value is tested.
      JsonbNodes::Cursor ac;
      std::optional<JsonbBytes> match;
      for (;;) {
        if (auto r = nodes.step(); !r) return std::unexpected(r.error());
        auto ak = nodes.next(f.a_payload, ac);
        if (!ak) return std::unexpected(ak.error());
        if (!*ak) break;
        auto av = nodes.next(f.a_payload, ac);
        if (!av) return std::unexpected(av.error());
        if (!*av) return std::unexpected(SqlError::invalid_value("empty JSONB"));
        auto hak = read_jsonb_header(**ak);
        auto same = nodes.identical(hak->payload(**ak), key);
        if (!same) return std::unexpected(same.error());
        if (*same) {
          match = **av;
          break;
        }
      }
      // The type check comes before the child test. Without it {"a":[1]} would contain {"a":1},
      // through the array and scalar rule meant for the root.
      if (!match || type_of(*match) != type_of(**v)) {
        frames.pop_back();
        answer = false;
        waiting = !frames.empty();
        continue;
      }
      child = start(*match, **v);
    } else {
      if (f.b_value.empty()) {
        if (auto r = nodes.step(); !r) return std::unexpected(r.error());
        auto e = nodes.next(f.b_payload, f.b_cursor);
        if (!e) return std::unexpected(e.error());
        if (!*e) {
          frames.pop_back();
          answer = true;
          waiting = !frames.empty();
          continue;
        }
        f.b_value = **e;
        f.b_type = type_of(**e);
        f.a_cursor = {};
      }
      // Next element of A of the same type.
      std::optional<JsonbBytes> d;
      for (;;) {
        if (auto r = nodes.step(); !r) return std::unexpected(r.error());
        auto n = nodes.next(f.a_payload, f.a_cursor);
        if (!n) return std::unexpected(n.error());
        if (!*n) break;
        if (type_of(**n) == f.b_type) {
          d = **n;
          break;
        }
      }
      // A has no further element of this type to try, so this element of B is unmatched and the
      // whole array test fails.
      if (!d) {
        frames.pop_back();
        answer = false;
        waiting = !frames.empty();
        continue;
      }
      child = start(*d, f.b_value);
    }
    if (!child) return std::unexpected(child.error());
    if (child->has_value()) {
      answer = **child;
      waiting = true;  // the current frame consumes it
    } else {
      waiting = false;  // a new frame was pushed
    }
  }
  return *answer;
}

// The tree side, same rules, numbers and strings by text.
struct TreeFrame {
  // The nodes belong to the caller's trees and are not changed during the walk, so the pointers
  // stay good while the stack grows.
  const JsonTree* a;
  const JsonTree* b;
  std::size_t b_index = 0;
  std::size_t a_index = 0;
  bool matching = false;  // arrays: an element of B is being matched
};

// Strings take the chunked comparison so that a long one can be interrupted; other kinds use the
// tree's own equality.
SqlResult<bool> scalar_equal(const JsonTree& a, const JsonTree& b, const buffer::CancelFlag* flag) {
  if (a.kind() != b.kind()) return false;
  if (a.is_string()) {
    const auto& x = a.as_string();
    const auto& y = b.as_string();
    return bytes_equal_interruptible({reinterpret_cast<const std::uint8_t*>(x.data()), x.size()},
                                     {reinterpret_cast<const std::uint8_t*>(y.data()), y.size()},
                                     flag);
  }
  return a == b;
}

SqlResult<bool> contains_tree(const JsonTree& a_root, const JsonTree& b_root,
                              CancellationPoll* poll) {
  const buffer::CancelFlag* flag = poll != nullptr ? poll->flag() : nullptr;
  auto step = [&]() -> SqlResult<void> {
    return poll != nullptr ? poll->step() : SqlResult<void>{};
  };
  std::vector<TreeFrame> frames;
  auto start = [&](const JsonTree& a, const JsonTree& b) -> SqlResult<std::optional<bool>> {
    if (auto r = step(); !r) return std::unexpected(r.error());
    if (a.is_array()) {
      if (b.is_object()) return std::optional<bool>(false);
      if (b.is_array()) {
        if (b.as_array().empty()) return std::optional<bool>(true);
        if (a.as_array().empty()) return std::optional<bool>(false);
        frames.push_back({&a, &b});
        return std::optional<bool>();
      }
      for (const JsonTree& d : a.as_array()) {
        if (auto r = step(); !r) return std::unexpected(r.error());
        auto same = scalar_equal(d, b, flag);
        if (!same) return std::unexpected(same.error());
        if (*same) return std::optional<bool>(true);
      }
      return std::optional<bool>(false);
    }
    if (a.is_object() && b.is_object()) {
      if (b.members().empty()) return std::optional<bool>(true);
      frames.push_back({&a, &b});
      return std::optional<bool>();
    }
    // Arrays on the left and object pairs were handled above, so a container on either side here
    // means a mismatch. What remains is two scalars.
    if (a.is_object() || b.is_object() || b.is_array()) return std::optional<bool>(false);
    auto same = scalar_equal(a, b, flag);
    if (!same) return std::unexpected(same.error());
    return std::optional<bool>(*same);
  };

  auto first = start(a_root, b_root);
  if (!first) return std::unexpected(first.error());
  std::optional<bool> answer = *first;
  bool waiting = false;
  auto finish = [&](bool v) {
    frames.pop_back();
    answer = v;
    waiting = !frames.empty();
  };
  while (!frames.empty()) {
    TreeFrame& f = frames.back();
    bool objects = f.a->is_object();
    if (waiting) {
      waiting = false;
      if (objects) {
        if (!*answer) {
          finish(false);
          continue;
        }
        // Unlike the JSONB cursors, which move when a node is read, these indexes move only once
        // the answer is known. A matched member or element advances b_index, and a failed array
        // candidate advances a_index.
        ++f.b_index;
      } else if (*answer) {
        ++f.b_index;
        f.matching = false;
      } else {
        ++f.a_index;
      }
    }
    SqlResult<std::optional<bool>> child = std::optional<bool>();
    if (objects) {
      const auto& bm = f.b->members();
      if (f.b_index == bm.size()) {
        finish(true);
        continue;
      }
      if (auto r = step(); !r) return std::unexpected(r.error());
      const JsonMember& m = bm[f.b_index];
      const JsonTree* u = f.a->find(m.key);
      if (u == nullptr || u->kind() != m.value.kind()) {
        finish(false);
        continue;
      }
      child = start(*u, m.value);
    } else {
      const auto& be = f.b->as_array();
      const auto& ae = f.a->as_array();
      if (!f.matching) {
        if (f.b_index == be.size()) {
          finish(true);
          continue;
        }
        if (auto r = step(); !r) return std::unexpected(r.error());
        f.matching = true;
        f.a_index = 0;
      }
      const JsonTree& e = be[f.b_index];
      // Skips elements of another kind. For [1,"x",2] against [2], index 0 is tried and fails, the
      // resumed search passes over "x", and index 2 matches.
      while (f.a_index < ae.size()) {
        if (auto r = step(); !r) return std::unexpected(r.error());
        if (ae[f.a_index].kind() == e.kind()) break;
        ++f.a_index;
      }
      if (f.a_index == ae.size()) {
        finish(false);
        continue;
      }
      child = start(ae[f.a_index], e);
    }
    if (!child) return std::unexpected(child.error());
    if (child->has_value()) {
      answer = **child;
      waiting = true;
    }
  }
  return *answer;
}

}  // namespace

SqlResult<bool> jsonb_contains(JsonbBytes container, JsonbBytes candidate) {
  return contains_jsonb(container, candidate, nullptr);
}

SqlResult<bool> jsonb_contains_interruptible(JsonbBytes container, JsonbBytes candidate,
                                             CancellationPoll& poll) {
  return contains_jsonb(container, candidate, &poll);
}

bool json_tree_contains(const JsonTree& container, const JsonTree& candidate) {
  auto r = contains_tree(container, candidate, nullptr);
  // Without a poll neither the steps nor the string comparisons can return an error, so folding an
  // error into false hides nothing.
  return r && *r;
}

SqlResult<bool> json_tree_contains_interruptible(const JsonTree& container,
                                                 const JsonTree& candidate,
                                                 CancellationPoll& poll) {
  return contains_tree(container, candidate, &poll);
}

}  // namespace keldorn::sql
