/*
 * Decides containment by walking stored and filter values together with an explicit work list,
 * where the first pair that fails settles the answer. Objects add one pair for each filter member,
 * arrays search their elements, and other values need full equality through json_equal.
 */
#include "keldorn-mem/records/json_containment.h"

#include <vector>

#include "keldorn-sql/json/jsonb_encoder.h"

namespace keldorn::mem {

namespace {

// Compares the encoded type and bits, so 2.5 equals 2.50 though the texts differ. If either number
// has no encoding, the texts themselves must match.
bool numbers_equal(const sql::JsonTree& a, const sql::JsonTree& b) {
  auto x = sql::jsonb_number(a.number_text());
  auto y = sql::jsonb_number(b.number_text());
  if (!x || !y) return a.number_text() == b.number_text();
  return x->type == y->type && x->bits == y->bits;
}

// Strict equality, with no subset rule: sizes must agree at each level. The work list replaces
// recursion, so deep nesting does not consume the call stack.
bool json_equal(const sql::JsonTree& a, const sql::JsonTree& b) {
  struct Pair {
    const sql::JsonTree* a;
    const sql::JsonTree* b;
  };
  std::vector<Pair> work{{&a, &b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (x->kind() != y->kind()) return false;
    switch (x->kind()) {
      case sql::JsonKind::Null:
        break;
      case sql::JsonKind::Bool:
        if (x->as_bool() != y->as_bool()) return false;
        break;
      case sql::JsonKind::Number:
        if (!numbers_equal(*x, *y)) return false;
        break;
      case sql::JsonKind::String:
        if (x->as_string() != y->as_string()) return false;
        break;
      case sql::JsonKind::Array: {
        const auto& xs = x->as_array();
        const auto& ys = y->as_array();
        if (xs.size() != ys.size()) return false;
        for (std::size_t i = 0; i < xs.size(); ++i) work.push_back({&xs[i], &ys[i]});
        break;
      }
      case sql::JsonKind::Object: {
        const auto& xs = x->members();
        const auto& ys = y->members();
        if (xs.size() != ys.size()) return false;
        for (std::size_t i = 0; i < xs.size(); ++i) {
          // Members are paired by position, so both objects must list their keys in the same order
          // to be equal.
          if (xs[i].key != ys[i].key) return false;
          work.push_back({&xs[i].value, &ys[i].value});
        }
        break;
      }
    }
  }
  return true;
}

bool is_container(const sql::JsonTree& v) {
  return v.is_array() || v.is_object();
}

}  // namespace

bool json_contains(const sql::JsonTree& stored, const sql::JsonTree& filter) {
  struct Pair {
    const sql::JsonTree* stored;
    const sql::JsonTree* filter;
  };
  // Each pair still to hold; a failed pair inside an array element's trial is settled
  // by that trial alone, so arrays recurse through a nested call.
  std::vector<Pair> work{{&stored, &filter}};
  while (!work.empty()) {
    auto [s, f] = work.back();
    work.pop_back();
    if (s->is_array()) {
      const auto& elements = s->as_array();
      if (f->is_array()) {
        // Stored elements are not used up by a match, so [1] contains [1,1], and an empty filter
        // array is contained in any stored array.
        for (const auto& wanted : f->as_array()) {
          bool matched = false;
          for (const auto& element : elements) {
            bool both_containers = (element.is_array() && wanted.is_array()) ||
                                   (element.is_object() && wanted.is_object());
            // Two arrays or two objects need only containment, so [[1,2]] contains [[1]]; any
            // other pairing needs equality.
            if (both_containers ? json_contains(element, wanted) : json_equal(element, wanted)) {
              matched = true;
              break;
            }
          }
          if (!matched) return false;
        }
        continue;
      }
      // A bare scalar filter matches an array that has it as an element: [1,2] contains 2.
      if (!is_container(*f)) {
        bool found = false;
        for (const auto& element : elements) {
          if (json_equal(element, *f)) {
            found = true;
            break;
          }
        }
        if (!found) return false;
        continue;
      }
      if (!json_equal(*s, *f)) return false;
      continue;
    }
    if (s->is_object() && f->is_object()) {
      for (const auto& member : f->members()) {
        const sql::JsonTree* value = s->find(member.key);
        // The kinds must agree here, so the scalar-in-array case above does not apply to member
        // values: {"a":[1,2]} does not contain {"a":1}.
        if (value == nullptr || value->kind() != member.value.kind()) return false;
        work.push_back({value, &member.value});
      }
      continue;
    }
    if (!json_equal(*s, *f)) return false;
  }
  return true;
}

}  // namespace keldorn::mem
