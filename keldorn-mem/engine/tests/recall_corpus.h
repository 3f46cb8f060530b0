// A small corpus written for the recall quality tests: thirty topics of ten short
// sentences each, and two queries per topic that name the topic's own words. A recall
// is right for a query when its hits belong to the query's topic.
#pragma once

#include <span>
#include <string_view>

namespace keldorn::mem::testing {

struct CorpusTopic {
  std::string_view name;
  std::string_view sentences[10];
  std::string_view queries[2];
};

std::span<const CorpusTopic> recall_corpus();

}  // namespace keldorn::mem::testing
