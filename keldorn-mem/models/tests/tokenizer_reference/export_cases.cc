// Prints the tokenizer fixtures and their hand-computed ids as one JSON array, for the
// cross-check against the reference tokenizer: [{"name", "tokenizer" (the file's text),
// "cases": [{"name", "text", "pair" (or null), "ids"}]}].
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>

#include "keldorn-mem/models/tests/tokenizer_cases.h"
#include "keldorn-sql/json/json_sink.h"
#include "keldorn-sql/json/json_writer.h"

namespace {

std::string quoted(std::string_view text) {
  keldorn::sql::StringJsonSink sink;
  (void)keldorn::sql::escape_json_string(sink, text);
  return sink.take();
}

}  // namespace

int main() {
  std::string out = "[";
  const auto& fixtures = keldorn::mem::testing::tokenizer_fixtures();
  for (std::size_t f = 0; f < fixtures.size(); ++f) {
    out += fmt::format("{}\n{{\"name\": {}, \"tokenizer\": {}, \"cases\": [", f ? "," : "",
                       quoted(fixtures[f].name), quoted(fixtures[f].json));
    const auto& cases = fixtures[f].cases;
    for (std::size_t c = 0; c < cases.size(); ++c) {
      out += fmt::format("{}\n  {{\"name\": {}, \"text\": {}, \"pair\": {}, \"ids\": [{}]}}",
                         c ? "," : "", quoted(cases[c].name), quoted(cases[c].text),
                         cases[c].pair ? quoted(*cases[c].pair) : "null",
                         fmt::join(cases[c].ids, ", "));
    }
    out += "]}";
  }
  out += "\n]\n";
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
