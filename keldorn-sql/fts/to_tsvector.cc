#include "keldorn-sql/fts/to_tsvector.h"

#include "keldorn-sql/fts/lexeme_map.h"
#include "keldorn-sql/fts/tokenizer.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

SqlResult<Value> eval_to_tsvector(TextSearchConfig config, std::string_view text,
                                  const buffer::CancelFlag* cancel) {
  auto tokens = tokenize_lexemes_interruptible(config, text, cancel);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  LexemeMap map;
  for (std::size_t i = 0; i < tokens->size(); ++i) {
    if (cancel != nullptr && i % CancellationPoll::kStepsPerRead == 0 &&
        buffer::is_cancelled(cancel)) {
      return std::unexpected(interrupted_error());
    }
    const FtsToken& token = (*tokens)[i];
    if (token.is_stop) continue;
    if (auto ok = add_lexeme_position(map, token.text, token.position, 0); !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  auto bytes = encode_tsvector(map, cancel);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return Value::ts_vector(*bytes);
}

}  // namespace keldorn::sql
