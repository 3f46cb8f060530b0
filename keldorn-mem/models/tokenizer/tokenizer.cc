/*
 * Loads a tokenizer JSON text into a WordPiece tokeniser and encodes texts with it. The schema
 * tables drive read_json_record, and from_json turns the resulting record into the model, the
 * added tokens, flat lists of normalisers and pre-tokenisers, and one template each for single
 * texts and pairs. When encoding, tokenize cuts out added tokens and sends the stretches between
 * them through those steps, then assemble shortens the tokens to the limit and fills the template;
 * encode_batch may pad the results. Record fields are read by index, so the order of entries in
 * the tables is part of the contract.
 */
#include "keldorn-mem/models/tokenizer/tokenizer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "keldorn-base/utf8.h"
#include "keldorn-mem/models/json_record_reader.h"

namespace keldorn::mem {

namespace {

using T = JsonFieldType;
// The returned std::unexpected converts to whichever std::expected the caller returns, so one
// helper serves them all.
std::unexpected<std::string> fail(std::string m) {
  return std::unexpected(std::move(m));
}

// from_json reads the id as field 0 and the content as field 1.
const std::array<JsonField, 2> kAddedFields = {
    {{.name = "id", .type = T::U64}, {.name = "content", .type = T::String}}};
const RecordSchema kAddedSchema{
    .name = "AddedToken", .fields = kAddedFields, .ignore_unknown = true};

// Sections nest: the field table further down points at this schema, and the schema points back at
// the table. A const object can be declared ahead of its definition only with extern.
extern const RecordSchema kSectionSchema;
extern const RecordSchema kPieceSchema;

// The token text comes first and its id second; the BertProcessing branch of from_json reads them
// as tuple[0] and tuple[1].
const std::array<JsonField, 2> kTupleFields = {
    {{.name = "0", .type = T::String}, {.name = "1", .type = T::U32}}};
const RecordSchema kTupleSchema{.name = "SpecialToken", .fields = kTupleFields};

const std::array<JsonField, 2> kPieceRefFields = {
    {{.name = "id", .type = T::String}, {.name = "type_id", .type = T::U32, .required = false}}};
const RecordSchema kPieceRefSchema{
    .name = "Piece", .fields = kPieceRefFields, .ignore_unknown = true};

// Both are optional because a piece holds one or the other. The schema cannot say so, and
// template_of checks that exactly one is present.
const std::array<JsonField, 2> kPieceFields = {
    {{.name = "SpecialToken", .type = T::Record, .required = false, .record = &kPieceRefSchema},
     {.name = "Sequence", .type = T::Record, .required = false, .record = &kPieceRefSchema}}};
const RecordSchema kPieceSchema{.name = "Piece", .fields = kPieceFields};

// ids and tokens are parallel lists, read as fields 1 and 2 by SpecialTokenIds::resolve, which
// also checks that their lengths agree.
const std::array<JsonField, 3> kSpecialTokenFields = {
    {{.name = "id", .type = T::String},
     {.name = "ids", .type = T::List, .map_value = T::U32},
     {.name = "tokens", .type = T::List, .map_value = T::String}}};
const RecordSchema kSpecialTokenSchema{.name = "SpecialToken", .fields = kSpecialTokenFields};

// Field 0 is the literal and field 1 the regex. split_of relies on these places and demands
// exactly one of the two.
const std::array<JsonField, 2> kPatternFields = {
    {{.name = "String", .type = T::String, .required = false},
     {.name = "Regex", .type = T::String, .required = false}}};
const RecordSchema kPatternSchema{
    .name = "SplitPattern", .fields = kPatternFields, .positional = false};

// The order must stay that of SplitBehavior, since split_of casts the index found here straight to
// the enum: "MergedWithNext" is at 3 in both.
constexpr std::array<std::string_view, 5> kBehaviors = {"Removed", "Isolated", "MergedWithPrevious",
                                                        "MergedWithNext", "Contiguous"};

// Every section shares one schema: its type, then the fields of each type it may be.
enum SectionField {
  kType,
  kCleanText,
  kChineseChars,
  kStripAccents,
  kLowercase,
  kNormalizers,
  kPreTokenizers,
  kPattern,
  kBehavior,
  kInvert,
  kVocab,
  kUnkToken,
  kPrefix,
  kMaxChars,
  kSep,
  kCls,
  kSingle,
  kPair,
  kSpecialTokens,
  // Sizes the field table, so a new field goes before it, with its table entry at the same place.
  kSectionFieldCount
};
// Entries stand in the order of SectionField, which is how the code below finds them. Only `type`
// is required, because each section uses just a few of the others; what a given type needs is
// checked where that type is handled.
const std::array<JsonField, kSectionFieldCount> kSectionFields = {{
    {.name = "type", .type = T::String},
    {.name = "clean_text", .type = T::Bool, .required = false},
    {.name = "handle_chinese_chars", .type = T::Bool, .required = false},
    {.name = "strip_accents", .type = T::Bool, .required = false, .nullable = true},
    {.name = "lowercase", .type = T::Bool, .required = false},
    {.name = "normalizers", .type = T::RecordList, .required = false, .record = &kSectionSchema},
    {.name = "pretokenizers", .type = T::RecordList, .required = false, .record = &kSectionSchema},
    {.name = "pattern", .type = T::Record, .required = false, .record = &kPatternSchema},
    {.name = "behavior",
     .type = T::Variant,
     .required = false,
     .variants = kBehaviors,
     .variant_type = "enum SplitDelimiterBehavior"},
    {.name = "invert", .type = T::Bool, .required = false},
    {.name = "vocab", .type = T::Map, .required = false, .map_value = T::U64},
    {.name = "unk_token", .type = T::String, .required = false},
    {.name = "continuing_subword_prefix", .type = T::String, .required = false, .nullable = true},
    {.name = "max_input_chars_per_word", .type = T::U64, .required = false},
    {.name = "sep", .type = T::Record, .required = false, .record = &kTupleSchema},
    {.name = "cls", .type = T::Record, .required = false, .record = &kTupleSchema},
    {.name = "single", .type = T::RecordList, .required = false, .record = &kPieceSchema},
    {.name = "pair", .type = T::RecordList, .required = false, .record = &kPieceSchema},
    {.name = "special_tokens",
     .type = T::Map,
     .required = false,
     .record = &kSpecialTokenSchema,
     .map_value = T::Record},
}};
const RecordSchema kSectionSchema{
    .name = "Section", .fields = kSectionFields, .ignore_unknown = true, .positional = false};

enum TopField { kAdded, kNormalizer, kPreTokenizer, kModel, kPostProcessor, kTopFieldCount };
// Same order as TopField. The model alone is required; the normaliser, pre-tokeniser and
// post-processor may be absent or null, which section reports as a null pointer.
const std::array<JsonField, kTopFieldCount> kTopFields = {{
    {.name = "added_tokens", .type = T::RecordList, .required = false, .record = &kAddedSchema},
    {.name = "normalizer",
     .type = T::Record,
     .required = false,
     .nullable = true,
     .record = &kSectionSchema},
    {.name = "pre_tokenizer",
     .type = T::Record,
     .required = false,
     .nullable = true,
     .record = &kSectionSchema},
    {.name = "model", .type = T::Record, .record = &kSectionSchema},
    {.name = "post_processor",
     .type = T::Record,
     .required = false,
     .nullable = true,
     .record = &kSectionSchema},
}};
const RecordSchema kTokenizerSchema{
    .name = "Tokenizer", .fields = kTopFields, .ignore_unknown = true, .positional = false};

// Gives null for a step that is not configured, so callers can skip it with a single test. The
// pointer looks into v and lasts only as long as the parsed record.
const RecordValue* section(const FieldValue& v) {
  if (!v.present || v.is_null || v.records.empty()) return nullptr;
  return &v.records[0];
}

// Nested sequences are flattened depth first, so out lists the steps in the order they run. On an
// error out may already hold earlier steps; from_json then gives up the whole tokeniser.
std::expected<void, std::string> add_normalizer(const RecordValue& n,
                                                std::vector<BertNormalizerOptions>& out) {
  const std::string& type = n.fields[kType].text;
  if (type == "Sequence") {
    for (const auto& inner : n.fields[kNormalizers].records) {
      if (auto r = add_normalizer(inner, out); !r) return r;
    }
    return {};
  }
  if (type != "BertNormalizer") return fail(fmt::format("unsupported normalizer type {}", type));
  // An absent flag and a null one both take the fallback.
  auto flag = [&](int i, bool fallback) {
    return n.fields[i].present && !n.fields[i].is_null ? n.fields[i].boolean : fallback;
  };
  BertNormalizerOptions o;
  o.clean_text = flag(kCleanText, true);
  o.handle_chinese_chars = flag(kChineseChars, true);
  o.lowercase = flag(kLowercase, true);
  // Set after lowercase, which is its fallback: with lowercase false and strip_accents absent or
  // null, accents stay.
  o.strip_accents = flag(kStripAccents, o.lowercase);
  out.push_back(o);
  return {};
}

// Checks the fields that the shared section schema had to leave optional, then leaves compiling
// the pattern to SplitPreTokenizer::create, whose error is returned as it is.
std::expected<SplitPreTokenizer, std::string> split_of(const RecordValue& s) {
  if (!s.fields[kPattern].present) return fail("missing field `pattern`");
  if (!s.fields[kBehavior].present) return fail("missing field `behavior`");
  const auto& pattern = s.fields[kPattern].records.at(0).fields;
  // Equal flags mean that both are given or neither is, and both cases are errors.
  if (pattern[0].present == pattern[1].present) {
    return fail("Split pattern must be one of `String` or `Regex`");
  }
  const std::string& behavior = s.fields[kBehavior].text;
  auto at = std::find(kBehaviors.begin(), kBehaviors.end(), behavior);
  return SplitPreTokenizer::create(pattern[0].present ? pattern[0].text : pattern[1].text,
                                   pattern[1].present,
                                   static_cast<SplitBehavior>(at - kBehaviors.begin()),
                                   s.fields[kInvert].present && s.fields[kInvert].boolean);
}

// Flattens sequences as add_normalizer does. A Split pattern is compiled here, so a bad regex
// fails the load rather than the first encoding.
std::expected<void, std::string> add_pre_tokenizer(const RecordValue& s,
                                                   std::vector<PreTokenizer>& out) {
  const std::string& type = s.fields[kType].text;
  if (type == "BertPreTokenizer") {
    out.emplace_back(PreTokenizerKind::Bert);
  } else if (type == "Whitespace") {
    out.emplace_back(PreTokenizerKind::Whitespace);
  } else if (type == "WhitespaceSplit") {
    out.emplace_back(PreTokenizerKind::WhitespaceSplit);
  } else if (type == "Split") {
    auto split = split_of(s);
    if (!split) return std::unexpected(split.error());
    out.emplace_back(std::move(*split));
  } else if (type == "Sequence") {
    for (const auto& inner : s.fields[kPreTokenizers].records) {
      if (auto r = add_pre_tokenizer(inner, out); !r) return r;
    }
  } else {
    return fail(fmt::format("unsupported pre_tokenizer type {}", type));
  }
  return {};
}

// How a special token's text becomes ids: through the post-processor's own table when
// it has one, otherwise through the added tokens, then the vocabulary.
class SpecialTokenIds {
 public:
  // Keeps a pointer and two references, so the table, the added tokens and the model must outlive
  // this object; from_json uses it only while all three are in place.
  SpecialTokenIds(const FieldValue* table, const std::vector<AddedToken>& added,
                  const WordPiece& model)
      : table_(table), added_(added), model_(model) {}

  std::expected<void, std::string> resolve(const std::string& name, TemplatePiece& piece) const {
    if (table_ != nullptr) {
      // For a map of records, entries[i] holds the key and records[i] the value under the same
      // index.
      for (std::size_t i = 0; i < table_->entries.size(); ++i) {
        if (table_->entries[i].first != name) continue;
        const auto& fields = table_->records[i].fields;
        if (fields[1].entries.size() != fields[2].entries.size()) {
          return fail(
              fmt::format("special token {}: ids and tokens must be of the same length", name));
        }
        for (std::size_t k = 0; k < fields[1].entries.size(); ++k) {
          // List items are held as text, so the ids are parsed here. One name can bring in several
          // ids.
          piece.ids.push_back(static_cast<std::uint32_t>(std::stoul(fields[1].entries[k].second)));
          piece.tokens.push_back(fields[2].entries[k].second);
        }
        return {};
      }
      // A table that exists is the only source: a name it lacks is an error, even if the
      // vocabulary knows it.
      return fail(fmt::format("missing SpecialToken(s) with id(s) `{}`", name));
    }
    std::optional<std::uint32_t> id;
    for (const auto& a : added_) {
      // There is no early exit, so among added tokens with the same content the last one wins.
      if (a.content == name) id = a.id;
    }
    if (!id) {
      auto it = model_.vocab().find(name);
      if (it == model_.vocab().end()) {
        return fail(fmt::format("special token {} is not in the vocabulary", name));
      }
      id = it->second;
    }
    piece.ids.push_back(*id);
    piece.tokens.push_back(name);
    return {};
  }

 private:
  const FieldValue* table_;
  const std::vector<AddedToken>& added_;
  const WordPiece& model_;
};

// Turns the JSON pieces into template pieces with special tokens already resolved to ids, so that
// encoding needs no lookup by name. Stops at the first piece that is malformed or cannot be
// resolved.
std::expected<std::vector<TemplatePiece>, std::string> template_of(
    const FieldValue& list, const SpecialTokenIds& specials) {
  std::vector<TemplatePiece> out;
  for (const auto& piece : list.records) {
    bool special = piece.fields[0].present;
    if (special == piece.fields[1].present) {
      return fail("template piece must be one of `SpecialToken` or `Sequence`");
    }
    // Both kinds share one layout: ref[0] is the name of the token or sequence, and ref[1] its
    // type id.
    const auto& ref = piece.fields[special ? 0 : 1].records.at(0).fields;
    auto type_id = static_cast<std::uint32_t>(ref[1].integer);
    if (special) {
      TemplatePiece p{.kind = TemplatePiece::Special, .type_id = type_id};
      if (auto r = specials.resolve(ref[0].text, p); !r) return std::unexpected(r.error());
      out.push_back(std::move(p));
    } else if (ref[0].text == "A" || ref[0].text == "B") {
      out.push_back(
          {.kind = ref[0].text == "A" ? TemplatePiece::SequenceA : TemplatePiece::SequenceB,
           .type_id = type_id});
    } else {
      return fail(fmt::format("unknown variant `{}`, expected `A` or `B`", ref[0].text));
    }
  }
  return out;
}

// Counts ids rather than pieces, because one special piece may stand for several tokens.
std::size_t special_count(const std::vector<TemplatePiece>& t) {
  std::size_t n = 0;
  for (const auto& p : t) n += p.ids.size();
  return n;
}

}  // namespace

std::expected<Tokenizer, std::string> Tokenizer::from_json(std::string_view text) {
  auto root = read_json_record(text, kTokenizerSchema);
  if (!root) return std::unexpected(root.error());
  const auto& top = root->fields;

  // The schema requires the model and does not let it be null, which is what this plain
  // dereference relies on.
  const RecordValue& model = *section(top[kModel]);
  if (model.fields[kType].text != "WordPiece") {
    return fail(fmt::format("unsupported model type {}", model.fields[kType].text));
  }
  std::unordered_map<std::string, std::uint32_t> vocab;
  // Map values arrive as text, hence the parse. Assigning by key means that a token listed twice
  // takes the later id.
  for (const auto& [token, id] : model.fields[kVocab].entries)
    vocab[token] = static_cast<std::uint32_t>(std::stoull(id));
  const auto& prefix = model.fields[kPrefix];
  // What the file leaves out falls back to "[UNK]", "##" and 100 characters per word; a null
  // prefix counts as left out.
  Tokenizer t(WordPiece(std::move(vocab),
                        model.fields[kUnkToken].present ? model.fields[kUnkToken].text : "[UNK]",
                        prefix.present && !prefix.is_null ? prefix.text : "##",
                        model.fields[kMaxChars].present ? model.fields[kMaxChars].integer : 100));

  // Must come before the post-processor, whose special tokens may be looked up among these.
  for (const auto& a : top[kAdded].records) {
    t.added_.push_back({static_cast<std::uint32_t>(a.fields[0].integer), a.fields[1].text});
  }
  if (const RecordValue* n = section(top[kNormalizer])) {
    if (auto r = add_normalizer(*n, t.normalizers_); !r) return std::unexpected(r.error());
  }
  if (const RecordValue* p = section(top[kPreTokenizer])) {
    if (auto r = add_pre_tokenizer(*p, t.pre_tokenizers_); !r) return std::unexpected(r.error());
  }
  // Without a post-processor nothing is added around the text, and the second sequence of a pair
  // gets type 1.
  t.single_ = {{.kind = TemplatePiece::SequenceA, .type_id = 0}};
  t.pair_ = {{.kind = TemplatePiece::SequenceA, .type_id = 0},
             {.kind = TemplatePiece::SequenceB, .type_id = 1}};
  if (const RecordValue* p = section(top[kPostProcessor])) {
    const std::string& type = p->fields[kType].text;
    if (type == "BertProcessing") {
      // The shared schema leaves both optional, so they are checked before the lambda below takes
      // records[0].
      if (p->fields[kSep].records.empty() || p->fields[kCls].records.empty()) {
        return fail("BertProcessing needs sep and cls");
      }
      auto special = [&](int field, std::uint32_t type_id) {
        const auto& tuple = p->fields[field].records[0].fields;
        return TemplatePiece{.kind = TemplatePiece::Special,
                             .type_id = type_id,
                             .ids = {static_cast<std::uint32_t>(tuple[1].integer)},
                             .tokens = {tuple[0].text}};
      };
      t.single_ = {
          special(kCls, 0), {.kind = TemplatePiece::SequenceA, .type_id = 0}, special(kSep, 0)};
      // Gives cls A sep B sep with types 0 0 0 1 1: the last separator belongs to the second
      // sequence.
      t.pair_ = {special(kCls, 0),
                 {.kind = TemplatePiece::SequenceA, .type_id = 0},
                 special(kSep, 0),
                 {.kind = TemplatePiece::SequenceB, .type_id = 1},
                 special(kSep, 1)};
    } else if (type == "TemplateProcessing") {
      const FieldValue& table = p->fields[kSpecialTokens];
      // A null table sends the lookup to the added tokens and then to the vocabulary.
      SpecialTokenIds specials(table.present ? &table : nullptr, t.added_, t.model_);
      auto single = template_of(p->fields[kSingle], specials);
      if (!single) return std::unexpected(single.error());
      auto pair = template_of(p->fields[kPair], specials);
      if (!pair) return std::unexpected(pair.error());
      t.single_ = std::move(*single);
      t.pair_ = std::move(*pair);
    } else {
      return fail(fmt::format("unsupported post_processor type {}", type));
    }
  }
  return t;
}

// Added tokens take precedence over vocabulary entries with the same id. Each call may scan the
// whole vocabulary, so this suits occasional lookups rather than inner loops.
std::optional<std::string> Tokenizer::id_to_token(std::uint32_t id) const {
  for (const auto& a : added_) {
    if (a.id == id) return a.content;
  }
  for (const auto& [token, token_id] : model_.vocab()) {
    if (token_id == id) return token;
  }
  return std::nullopt;
}

std::expected<std::vector<WordPieceToken>, std::string> Tokenizer::tokenize(
    std::string_view text) const {
  std::vector<WordPieceToken> out;
  // Handles one stretch of text without added tokens and appends its tokens to out. It runs for
  // each stretch in text order, which keeps the tokens in order too.
  auto plain = [&](std::string_view piece) -> std::expected<void, std::string> {
    // The regex steps need valid UTF-8, which the normaliser always yields.
    std::string normalized = base::decode_utf8_lossy(
        std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
    // Each normaliser works on the result of the one before it.
    for (const auto& options : normalizers_) normalized = bert_normalize(normalized, options);
    // With no pre-tokeniser configured the whole stretch goes to WordPiece as a single word.
    std::vector<std::string> words = {std::move(normalized)};
    for (const PreTokenizer& step : pre_tokenizers_) {
      std::vector<std::string> next;
      for (const auto& w : words) {
        // Both branches append to next in the order of words, so each step refines the cuts of the
        // one before without reordering them.
        if (const auto* kind = std::get_if<PreTokenizerKind>(&step)) {
          auto split = pre_tokenize(w, *kind);
          next.insert(next.end(), split.begin(), split.end());
        } else if (auto r = std::get<SplitPreTokenizer>(step).split(w, next); !r) {
          return r;
        }
      }
      words = std::move(next);
    }
    for (const auto& w : words) {
      // An empty stretch, as between two adjacent added tokens, can arrive here as one empty word.
      if (w.empty()) continue;
      if (!model_.tokenize(w, out)) {
        return fail(fmt::format("WordPiece: the unknown token {} is not in the vocabulary",
                                model_.unk_token()));
      }
    }
    return {};
  };
  // Added tokens are cut out of the raw text, longest first at each position.
  std::size_t start = 0, pos = 0;
  // start is the first byte not yet turned into tokens, and pos the byte being tried. With "[SEP]"
  // added, "a[SEP]b" handles "a", emits the added token, sets both to 6 and leaves "b" for after
  // the loop.
  while (pos < text.size()) {
    const AddedToken* match = nullptr;
    for (const auto& a : added_) {
      // Empty content would match everywhere without moving pos, and the loop would not end. Of
      // two equally long matches the first listed is kept.
      if (!a.content.empty() && text.substr(pos).starts_with(a.content) &&
          (match == nullptr || a.content.size() > match->content.size())) {
        match = &a;
      }
    }
    if (match == nullptr) {
      ++pos;
      continue;
    }
    // The text before the match goes first so that out follows the input. The added token itself
    // skips normalisation and pre-tokenising.
    if (auto r = plain(text.substr(start, pos - start)); !r) return std::unexpected(r.error());
    out.push_back({match->id, match->content});
    pos += match->content.size();
    start = pos;
  }
  // The tail after the last added token, or the whole text if none was found.
  if (auto r = plain(text.substr(start)); !r) return std::unexpected(r.error());
  return out;
}

// Chooses the template by whether b is present, even if it is empty. Both sequences are taken by
// value because truncation shortens them in place.
std::expected<Encoding, std::string> Tokenizer::assemble(
    std::vector<WordPieceToken> a, std::optional<std::vector<WordPieceToken>> b) const {
  const auto& tmpl = b ? pair_ : single_;
  if (max_length_) {
    std::size_t specials = special_count(tmpl);
    // Special tokens are not cut, so they come off the limit first: a limit of 8 with 3 specials
    // leaves 5. If they use up the limit, nothing is left for the sequences, and the subtraction
    // must not wrap below zero.
    std::size_t budget = *max_length_ > specials ? *max_length_ - specials : 0;
    // Longest first: one token at a time off the end of the longer sequence.
    while (a.size() + (b ? b->size() : 0) > budget) {
      // A tie shortens a. With lengths 5 and 4 and a budget of 6 this goes 4 and 4, 3 and 4, then
      // 3 and 3. The sequence being cut is not empty here, since the total is above the budget and
      // it is the longer or equal one.
      if (b && b->size() > a.size()) {
        b->pop_back();
      } else {
        a.pop_back();
      }
    }
  }
  Encoding e;
  // The four lists of an encoding grow together, so one index means the same token in all of them.
  auto push = [&](std::uint32_t id, const std::string& token, std::uint32_t type) {
    e.ids.push_back(id);
    e.tokens.push_back(token);
    e.type_ids.push_back(type);
    e.attention_mask.push_back(1);
  };
  for (const auto& piece : tmpl) {
    if (piece.kind == TemplatePiece::Special) {
      for (std::size_t i = 0; i < piece.ids.size(); ++i)
        push(piece.ids[i], piece.tokens[i], piece.type_id);
      continue;
    }
    // A template for single texts may still name B; there is no such sequence then, and the piece
    // is left out.
    const auto* seq = piece.kind == TemplatePiece::SequenceA ? &a : b ? &*b : nullptr;
    if (seq == nullptr) continue;
    // The type id comes from the template piece, not from the token, so one sequence has one type
    // throughout.
    for (const auto& tok : *seq) push(tok.id, tok.text, piece.type_id);
  }
  return e;
}

std::expected<Encoding, std::string> Tokenizer::encode(std::string_view text) const {
  auto a = tokenize(text);
  if (!a) return std::unexpected(a.error());
  return assemble(std::move(*a), std::nullopt);
}

// The two texts are tokenised separately, so no token or match can span the border between them.
std::expected<Encoding, std::string> Tokenizer::encode_pair(std::string_view first,
                                                            std::string_view second) const {
  auto a = tokenize(first);
  if (!a) return std::unexpected(a.error());
  auto b = tokenize(second);
  if (!b) return std::unexpected(b.error());
  return assemble(std::move(*a), std::move(*b));
}

std::expected<std::vector<Encoding>, std::string> Tokenizer::encode_batch(
    std::span<const std::string_view> texts) const {
  std::vector<Encoding> out;
  std::size_t longest = 0;
  for (std::string_view text : texts) {
    auto e = encode(text);
    // One text that fails makes the whole batch fail, and the encodings made so far are dropped.
    if (!e) return std::unexpected(e.error());
    longest = std::max(longest, e->ids.size());
    out.push_back(std::move(*e));
  }
  // Pads on the right up to the longest encoding of this batch, not to the maximum length: lengths
  // 3 and 5 give the first two padding tokens. Without padding settings the encodings keep their
  // own lengths.
  if (padding_) {
    for (auto& e : out) {
      while (e.ids.size() < longest) {
        e.ids.push_back(padding_->pad_id);
        e.type_ids.push_back(padding_->pad_type_id);
        // A mask of 0 marks padding, where assemble gives 1 to each token it places.
        e.attention_mask.push_back(0);
        e.tokens.push_back(padding_->pad_token);
      }
    }
  }
  return out;
}

}  // namespace keldorn::mem
