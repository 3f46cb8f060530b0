/*
 * Holds a JSON value as a variant whose objects are vectors of members sorted by key, each key
 * once. `object` establishes that order, `insert` and `erase` keep it, and `find` and `operator==`
 * depend on it. Copying and comparing use work lists instead of recursion, and destruction
 * recurses only to a fixed depth, so a deeply nested document does not exhaust the call stack.
 */
#include "keldorn-sql/json/json_tree.h"

#include <algorithm>
#include <cstdint>

namespace keldorn::sql {
namespace {

// How many destructors of nested containers are running on this thread. Shallow trees
// are released the ordinary way; past this depth the rest is flattened onto a work list.
constexpr int kRecursiveReleaseDepth = 48;
// Counted per thread, so releases on different threads do not use up each other's limit.
thread_local int release_depth = 0;

auto member_key_less = [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; };

}  // namespace

JsonTree JsonTree::boolean(bool v) {
  JsonTree t;
  t.v_.emplace<bool>(v);
  return t;
}

// The digits are kept as text, so no precision is lost and 1.0 stays distinct from 1.
JsonTree JsonTree::number(std::string text) {
  JsonTree t;
  t.v_.emplace<NumberText>(NumberText{std::move(text)});
  return t;
}

JsonTree JsonTree::string(std::string text) {
  JsonTree t;
  t.v_.emplace<std::string>(std::move(text));
  return t;
}

JsonTree JsonTree::array(Array elements) {
  JsonTree t;
  t.v_.emplace<Array>(std::move(elements));
  return t;
}

// Accepts members in any order. Input that is already sorted skips the sort but still goes through
// the duplicate pass.
JsonTree JsonTree::object(Object members) {
  if (!std::is_sorted(members.begin(), members.end(), member_key_less)) {
    // Sort positions rather than members, so each member moves once; equal keys stay
    // in input order.
    std::vector<std::uint32_t> order(members.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&members](std::uint32_t a, std::uint32_t b) {
      int c = std::string_view(members[a].key).compare(members[b].key);
      return c < 0 || (c == 0 && a < b);
    });
    // Apply the permutation in place, cycle by cycle: position i takes the member at
    // order[i]; no second member array is allocated.
    for (std::uint32_t i = 0; i < order.size(); ++i) {
      if (order[i] == i) continue;
      // Keys c, a, b give the order 1, 2, 0. c is held, a moves to 0 and b to 1; position 2 wants
      // the member from 0, where the cycle began, so c goes there. Setting `order[at]` to `at`
      // marks a place as done, and the outer loop then skips it.
      JsonMember held = std::move(members[i]);
      std::uint32_t at = i;
      for (;;) {
        std::uint32_t from = order[at];
        order[at] = at;
        if (from == i) {
          members[at] = std::move(held);
          break;
        }
        members[at] = std::move(members[from]);
        at = from;
      }
    }
  }
  // Keep the last member of each run of equal keys.
  std::size_t out = 0;
  // a:1, a:2, b:3 becomes a:2, b:3: the first a is skipped and the others move down one place.
  // `out` never passes `i`, so no unread member is overwritten.
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i].key == members[i + 1].key) continue;
    if (out != i) members[out] = std::move(members[i]);
    ++out;
  }
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(out), members.end());
  JsonTree t;
  t.v_.emplace<Object>(std::move(members));
  return t;
}

// The caller must pass members strictly ascending by key. Nothing here checks it, and the binary
// searches in `find`, `insert` and `erase` would miss members otherwise.
JsonTree JsonTree::sorted_object(Object members) {
  JsonTree t;
  t.v_.emplace<Object>(std::move(members));
  return t;
}

JsonTree::JsonTree(const JsonTree& other) {
  copy_from(other);
}

// The copy is complete before the target changes, so a failed allocation leaves the target as it
// was, and `other` may lie inside it.
JsonTree& JsonTree::operator=(const JsonTree& other) {
  if (this != &other) {
    JsonTree copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// `other` may be a descendant of this node, so its content is taken out before the old content is
// destroyed.
JsonTree& JsonTree::operator=(JsonTree&& other) noexcept {
  if (this == &other) return *this;
  if (!has_children()) {
    v_ = std::move(other.v_);
  } else {
    // The old content dies in `old`, whose destructor bounds the recursion.
    JsonTree old(std::move(other));
    std::swap(v_, old.v_);
  }
  return *this;
}

JsonTree::~JsonTree() {
  if (has_children()) release_children();
}

bool JsonTree::has_children() const noexcept {
  if (auto* a = std::get_if<Array>(&v_)) return !a->empty();
  if (auto* o = std::get_if<Object>(&v_)) return !o->empty();
  return false;
}

void JsonTree::release_children() noexcept {
  // `clear` runs the children's destructors, which come back here one level deeper. In a chain of
  // 1000 nested arrays the first 48 levels recurse and the 49th flattens the rest.
  if (release_depth < kRecursiveReleaseDepth) {
    ++release_depth;
    if (auto* a = std::get_if<Array>(&v_)) a->clear();
    if (auto* o = std::get_if<Object>(&v_)) o->clear();
    --release_depth;
    return;
  }
  // Deep: move every descendant onto one flat list, emptying each container before it
  // dies, so no destructor below this one finds children. The list is the thread's
  // spare one; nothing released here can start a second deep release, since every
  // tree leaves the list without children.
  thread_local std::vector<JsonTree> spare;
  std::vector<JsonTree> pending;
  pending.swap(spare);
  auto take_children = [&pending](JsonTree& t) {
    if (auto* a = std::get_if<Array>(&t.v_)) {
      for (auto& child : *a) pending.push_back(std::move(child));
      a->clear();
    } else if (auto* o = std::get_if<Object>(&t.v_)) {
      for (auto& member : *o) pending.push_back(std::move(member.value));
      o->clear();
    }
  };
  take_children(*this);
  while (!pending.empty()) {
    JsonTree t = std::move(pending.back());
    pending.pop_back();
    take_children(t);
  }
  if (pending.capacity() > spare.capacity()) pending.swap(spare);
}

// Each container gets its full size before pointers to its slots are queued and is not resized
// afterwards, so the queued `to` pointers stay valid. Pushing in reverse makes the first child the
// next one copied.
void JsonTree::copy_from(const JsonTree& other) {
  struct Step {
    const JsonTree* from;
    JsonTree* to;
  };
  std::vector<Step> work;
  Step first{&other, this};
  Step* next = &first;
  for (;;) {
    const JsonTree& from = *next->from;
    JsonTree& to = *next->to;
    if (const auto* a = std::get_if<Array>(&from.v_)) {
      auto& dst = to.v_.emplace<Array>();
      dst.resize(a->size());
      for (std::size_t i = a->size(); i-- > 0;) work.push_back({&(*a)[i], &dst[i]});
    } else if (const auto* o = std::get_if<Object>(&from.v_)) {
      auto& dst = to.v_.emplace<Object>();
      dst.resize(o->size());
      for (std::size_t i = o->size(); i-- > 0;) {
        dst[i].key = (*o)[i].key;
        work.push_back({&(*o)[i].value, &dst[i].value});
      }
    } else {
      to.v_ = from.v_;
    }
    if (work.empty()) break;
    first = work.back();
    work.pop_back();
    next = &first;
  }
}

// Gives null for a missing key and also for a node that is not an object.
const JsonTree* JsonTree::find(std::string_view key) const {
  const auto* o = std::get_if<Object>(&v_);
  if (o == nullptr) return nullptr;
  auto it = std::lower_bound(o->begin(), o->end(), key,
                             [](const JsonMember& m, std::string_view k) { return m.key < k; });
  if (it == o->end() || it->key != key) return nullptr;
  return &it->value;
}

JsonTree* JsonTree::find(std::string_view key) {
  return const_cast<JsonTree*>(static_cast<const JsonTree*>(this)->find(key));
}

// Replaces the value of an existing key, or else inserts at the sorted place, which invalidates
// pointers to later members. On a node that is not an object `std::get` throws, as it does in
// `erase`.
void JsonTree::insert(std::string key, JsonTree value) {
  auto& o = std::get<Object>(v_);
  auto it = std::lower_bound(o.begin(), o.end(), key,
                             [](const JsonMember& m, const std::string& k) { return m.key < k; });
  if (it != o.end() && it->key == key) {
    it->value = std::move(value);
  } else {
    o.insert(it, JsonMember{std::move(key), std::move(value)});
  }
}

bool JsonTree::erase(std::string_view key) {
  auto& o = std::get<Object>(v_);
  auto it = std::lower_bound(o.begin(), o.end(), key,
                             [](const JsonMember& m, std::string_view k) { return m.key < k; });
  if (it == o.end() || it->key != key) return false;
  o.erase(it);
  return true;
}

// Members are compared by position, which works because both objects are sorted by key. Numbers
// compare as text, so 1 and 1.0 are unequal.
bool operator==(const JsonTree& a, const JsonTree& b) {
  struct Pair {
    const JsonTree* a;
    const JsonTree* b;
  };
  std::vector<Pair> work;
  Pair next{&a, &b};
  for (;;) {
    const auto& x = next.a->v_;
    const auto& y = next.b->v_;
    if (x.index() != y.index()) return false;
    if (const auto* xa = std::get_if<JsonTree::Array>(&x)) {
      const auto& ya = std::get<JsonTree::Array>(y);
      if (xa->size() != ya.size()) return false;
      for (std::size_t i = 0; i < xa->size(); ++i) work.push_back({&(*xa)[i], &ya[i]});
    } else if (const auto* xo = std::get_if<JsonTree::Object>(&x)) {
      const auto& yo = std::get<JsonTree::Object>(y);
      if (xo->size() != yo.size()) return false;
      for (std::size_t i = 0; i < xo->size(); ++i) {
        if ((*xo)[i].key != yo[i].key) return false;
        work.push_back({&(*xo)[i].value, &yo[i].value});
      }
    } else if (const auto* xn = std::get_if<JsonTree::NumberText>(&x)) {
      if (xn->text != std::get<JsonTree::NumberText>(y).text) return false;
    } else if (x != y) {
      return false;
    }
    if (work.empty()) return true;
    next = work.back();
    work.pop_back();
  }
}

}  // namespace keldorn::sql
