// Feeds arbitrary bytes to the model file readers: the safetensors layout checks and
// every tensor read, the tokenizer.json reader with an encoding through whatever
// tokenizer it builds, and the BERT config reader. Each must either fail with a
// message or succeed; a crash or an out-of-bounds read (under the sanitizers) is a
// finding. The first byte picks the reader, so one corpus serves all three.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "keldorn-mem/models/encoder_config.h"
#include "keldorn-mem/models/safetensors.h"
#include "keldorn-mem/models/tokenizer/tokenizer.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

void fuzz_safetensors(const std::uint8_t* data, std::size_t size) {
  auto file = keldorn::mem::SafetensorsFile::open(std::vector<std::uint8_t>(data, data + size));
  if (!file) return;
  for (const auto& t : file->tensors()) {
    auto tensor = file->load(t.name);
    require(tensor.has_value());
    std::uint64_t elements = 1;
    for (auto d : tensor->shape) elements *= d;
    require(tensor->values.size() == elements);
  }
}

void fuzz_tokenizer(std::string_view text) {
  auto tokenizer = keldorn::mem::Tokenizer::from_json(text);
  if (!tokenizer) return;
  tokenizer->set_truncation(16);
  for (std::string_view input :
       {std::string_view("Hello, world! Café 中文 [MASK]"), text.substr(0, 64)}) {
    auto e = tokenizer->encode(input);
    if (!e) continue;
    require(e->ids.size() == e->type_ids.size() && e->ids.size() == e->attention_mask.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      fuzz_safetensors(data + 1, size - 1);
      break;
    case 1:
      fuzz_tokenizer(rest);
      break;
    default:
      (void)keldorn::mem::parse_bert_config(rest);
      break;
  }
  return 0;
}
