/*
 * Turns a tokenizer description in JSON into a Tokenizer and runs text through it. from_json reads
 * the document against the schemas below, then takes the model, added tokens, normalizer,
 * pre-tokenizers and templates out of the records by field index, refusing section types it does
 * not implement. Encoding passes through tokenize, which cuts out added tokens and normalises,
 * splits and word-pieces the text between them, and then assemble, which truncates and fills the
 * single or pair template. encode_batch pads last, once the longest result is known.
 */
#include "keldorn-mem/tokenizer/tokenizer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "keldorn-mem/json_record_reader.h"

namespace keldorn::mem {

namespace {

using T = JsonFieldType;
std::unexpected<std::string> fail(std::string m) {
  return std::unexpected(std::move(m));
}

const std::array<JsonField, 2> kAddedFields = {
    {{.name = "id", .type = T::U64}, {.name = "content", .type = T::String}}};
const RecordSchema kAddedSchema{
    .name = "AddedToken", .fields = kAddedFields, .ignore_unknown = true};

// Declared ahead because the section fields point back at their own schema: a Sequence
// pre-tokenizer holds a list of further sections. Without extern, a const object would have to be
// defined here.
extern const RecordSchema kSectionSchema;
extern const RecordSchema kPieceSchema;

// from_json uses only the token text in field 0; the id is looked up again by that text in
// assemble.
const std::array<JsonField, 2> kTupleFields = {
    {{.name = "0", .type = T::String}, {.name = "1", .type = T::U64}}};
const RecordSchema kTupleSchema{.name = "SpecialToken", .fields = kTupleFields};

const std::array<JsonField, 2> kPieceRefFields = {
    {{.name = "id", .type = T::String}, {.name = "type_id", .type = T::U64, .required = false}}};
const RecordSchema kPieceRefSchema{
    .name = "Piece", .fields = kPieceRefFields, .ignore_unknown = true};

// Both keys are optional because the one present tells the kind of piece. template_of reads index
// 0 as a special token and index 1 as a sequence, so the order here matters.
const std::array<JsonField, 2> kPieceFields = {
    {{.name = "SpecialToken", .type = T::Record, .required = false, .record = &kPieceRefSchema},
     {.name = "Sequence", .type = T::Record, .required = false, .record = &kPieceRefSchema}}};
const RecordSchema kPieceSchema{.name = "Piece", .fields = kPieceFields};

// Every section shares one schema: its type, then the fields of each type it may be.
enum SectionField {
  kType,
  kCleanText,
  kChineseChars,
  kStripAccents,
  kLowercase,
  kPreTokenizers,
  kVocab,
  kUnkToken,
  kPrefix,
  kMaxChars,
  kSep,
  kCls,
  kSingle,
  kPair,
  kSectionFieldCount
};
// Listed in SectionField order: the enum values index the parsed fields, so an entry added or
// moved in one list must be added or moved in the other, or the code reads the wrong field without
// a compile error.
const std::array<JsonField, kSectionFieldCount> kSectionFields = {{
    {.name = "type", .type = T::String},
    {.name = "clean_text", .type = T::Bool, .required = false},
    {.name = "handle_chinese_chars", .type = T::Bool, .required = false},
    {.name = "strip_accents", .type = T::Bool, .required = false, .nullable = true},
    {.name = "lowercase", .type = T::Bool, .required = false},
    {.name = "pretokenizers", .type = T::RecordList, .required = false, .record = &kSectionSchema},
    {.name = "vocab", .type = T::Map, .required = false, .map_value = T::U64},
    {.name = "unk_token", .type = T::String, .required = false},
    {.name = "continuing_subword_prefix", .type = T::String, .required = false, .nullable = true},
    {.name = "max_input_chars_per_word", .type = T::U64, .required = false},
    {.name = "sep", .type = T::Record, .required = false, .record = &kTupleSchema},
    {.name = "cls", .type = T::Record, .required = false, .record = &kTupleSchema},
    {.name = "single", .type = T::RecordList, .required = false, .record = &kPieceSchema},
    {.name = "pair", .type = T::RecordList, .required = false, .record = &kPieceSchema},
}};
const RecordSchema kSectionSchema{
    .name = "Section", .fields = kSectionFields, .ignore_unknown = true, .positional = false};

// Indexes the parsed top-level fields and must keep the order of kTopFields.
enum TopField { kAdded, kNormalizer, kPreTokenizer, kModel, kPostProcessor, kTopFieldCount };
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

// Treats an absent, null or empty section alike. The pointer leads into the parsed record tree, so
// it is valid only as long as that tree.
const RecordValue* section(const FieldValue& v) {
  if (!v.present || v.is_null || v.records.empty()) return nullptr;
  return &v.records[0];
}

// Flattens nested Sequences depth first into one list. The order is kept because tokenize applies
// the kinds one after another, each to the words left by the one before.
std::expected<void, std::string> add_pre_tokenizer(const RecordValue& s,
                                                   std::vector<PreTokenizerKind>& out) {
  const std::string& type = s.fields[kType].text;
  if (type == "BertPreTokenizer") {
    out.push_back(PreTokenizerKind::Bert);
  } else if (type == "Whitespace") {
    out.push_back(PreTokenizerKind::Whitespace);
  } else if (type == "WhitespaceSplit") {
    out.push_back(PreTokenizerKind::WhitespaceSplit);
  } else if (type == "Sequence") {
    for (const auto& inner : s.fields[kPreTokenizers].records) {
      if (auto r = add_pre_tokenizer(inner, out); !r) return r;
    }
  } else {
    return fail(fmt::format("unsupported pre_tokenizer type {}", type));
  }
  return {};
}

std::vector<TemplatePiece> template_of(const FieldValue& list) {
  std::vector<TemplatePiece> out;
  for (const auto& piece : list.records) {
    bool special = piece.fields[0].present;
    const auto& ref = piece.fields[special ? 0 : 1].records.at(0);
    out.push_back({special, ref.fields[0].text, static_cast<std::uint32_t>(ref.fields[1].integer)});
  }
  return out;
}

std::size_t special_count(const std::vector<TemplatePiece>& t) {
  return static_cast<std::size_t>(
      std::count_if(t.begin(), t.end(), [](const auto& p) { return p.special; }));
}

}  // namespace

std::expected<Tokenizer, std::string> Tokenizer::from_json(std::string_view text) {
  auto root = read_json_record(text, kTokenizerSchema);
  if (!root) return std::unexpected(root.error());
  const auto& top = root->fields;

  // May be dereferenced unchecked because the schema makes model the one top-level field that is
  // required and not nullable.
  const RecordValue& model = *section(top[kModel]);
  if (model.fields[kType].text != "WordPiece") {
    return fail(fmt::format("unsupported model type {}", model.fields[kType].text));
  }
  std::unordered_map<std::string, std::uint32_t> vocab;
  // Map values arrive as text, hence the conversion to a number here.
  for (const auto& [token, id] : model.fields[kVocab].entries)
    vocab[token] = static_cast<std::uint32_t>(std::stoull(id));
  const auto& prefix = model.fields[kPrefix];
  // Absent settings fall back to "[UNK]", "##" and 100; a prefix given as null also falls back.
  Tokenizer t(WordPiece(std::move(vocab),
                        model.fields[kUnkToken].present ? model.fields[kUnkToken].text : "[UNK]",
                        prefix.present && !prefix.is_null ? prefix.text : "##",
                        model.fields[kMaxChars].present ? model.fields[kMaxChars].integer : 100));

  for (const auto& a : top[kAdded].records) {
    t.added_.push_back({static_cast<std::uint32_t>(a.fields[0].integer), a.fields[1].text});
  }
  if (const RecordValue* n = section(top[kNormalizer])) {
    if (n->fields[kType].text != "BertNormalizer") {
      return fail(fmt::format("unsupported normalizer type {}", n->fields[kType].text));
    }
    // An explicit null counts as absent and gives the fallback.
    auto flag = [&](int i, bool fallback) {
      return n->fields[i].present && !n->fields[i].is_null ? n->fields[i].boolean : fallback;
    };
    BertNormalizerOptions o;
    o.clean_text = flag(kCleanText, true);
    o.handle_chinese_chars = flag(kChineseChars, true);
    o.lowercase = flag(kLowercase, true);
    // Must come after lowercase is set, since accent stripping follows it unless given. With
    // lowercase false and strip_accents null, accents are kept.
    o.strip_accents = flag(kStripAccents, o.lowercase);
    t.normalizer_ = o;
  }
  if (const RecordValue* p = section(top[kPreTokenizer])) {
    if (auto r = add_pre_tokenizer(*p, t.pre_tokenizers_); !r) return std::unexpected(r.error());
  }
  // Without a post-processor the text tokens stand alone, with no special tokens around them.
  t.single_ = {{false, "A", 0}};
  t.pair_ = {{false, "A", 0}, {false, "B", 1}};
  if (const RecordValue* p = section(top[kPostProcessor])) {
    const std::string& type = p->fields[kType].text;
    if (type == "BertProcessing") {
      if (p->fields[kSep].records.empty() || p->fields[kCls].records.empty()) {
        return fail("BertProcessing needs sep and cls");
      }
      std::string cls = p->fields[kCls].records[0].fields[0].text;
      std::string sep = p->fields[kSep].records[0].fields[0].text;
      t.single_ = {{true, cls, 0}, {false, "A", 0}, {true, sep, 0}};
      // The [CLS]-like token and first separator share type 0 with the first text; the last
      // separator takes type 1 with the second.
      t.pair_ = {{true, cls, 0}, {false, "A", 0}, {true, sep, 0}, {false, "B", 1}, {true, sep, 1}};
    } else if (type == "TemplateProcessing") {
      t.single_ = template_of(p->fields[kSingle]);
      t.pair_ = template_of(p->fields[kPair]);
    } else {
      return fail(fmt::format("unsupported post_processor type {}", type));
    }
  }
  return t;
}

// Added tokens are asked first, so their content wins where the vocabulary has the same id. The
// vocabulary is keyed by token, so finding an id means scanning it.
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
  // Handles a stretch of text between added tokens and appends its tokens to out. Normalising
  // comes before splitting, so the splitters see the cleaned text; with no pre-tokenizers the
  // whole stretch is one word.
  auto plain = [&](std::string_view piece) -> std::expected<void, std::string> {
    std::string normalized = normalizer_ ? bert_normalize(piece, *normalizer_) : std::string(piece);
    std::vector<std::string> words = {normalized};
    for (PreTokenizerKind kind : pre_tokenizers_) {
      std::vector<std::string> next;
      for (const auto& w : words) {
        auto split = pre_tokenize(w, kind);
        next.insert(next.end(), split.begin(), split.end());
      }
      words = std::move(next);
    }
    for (const auto& w : words) {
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
  // start marks the end of the last added token and pos searches ahead of it. In
  // "hello[MASK]world" the match comes at 5: "hello" is tokenised, [MASK] is pushed with its own
  // id, and both move to 11, leaving "world" for the call after the loop.
  while (pos < text.size()) {
    const AddedToken* match = nullptr;
    for (const auto& a : added_) {
      // Empty contents are skipped because they would match everywhere without advancing pos, and
      // the loop would not end. Between equal lengths the earlier entry stays.
      if (!a.content.empty() && text.substr(pos).starts_with(a.content) &&
          (match == nullptr || a.content.size() > match->content.size())) {
        match = &a;
      }
    }
    if (match == nullptr) {
      ++pos;
      continue;
    }
    if (auto r = plain(text.substr(start, pos - start)); !r) return std::unexpected(r.error());
    out.push_back({match->id, match->content});
    pos += match->content.size();
    start = pos;
  }
  if (auto r = plain(text.substr(start)); !r) return std::unexpected(r.error());
  return out;
}

std::expected<Encoding, std::string> Tokenizer::assemble(
    std::vector<WordPieceToken> a, std::optional<std::vector<WordPieceToken>> b) const {
  const auto& tmpl = b ? pair_ : single_;
  if (max_length_) {
    std::size_t specials = special_count(tmpl);
    // Clamped to zero because the unsigned subtraction would wrap: a limit of 1 with two special
    // tokens would otherwise give a huge budget.
    std::size_t budget = *max_length_ > specials ? *max_length_ - specials : 0;
    // Longest first: one token at a time off the end of the longer sequence.
    while (a.size() + (b ? b->size() : 0) > budget) {
      // A tie takes from the first text. With 5 and 2 tokens and a budget of 4, the first loses
      // three and both end at 2. The first is never popped while empty: reaching that branch over
      // budget means it is at least as long as the second and they are not both empty.
      if (b && b->size() > a.size()) {
        b->pop_back();
      } else {
        a.pop_back();
      }
    }
  }
  Encoding e;
  auto push = [&](std::uint32_t id, const std::string& token, std::uint32_t type) {
    e.ids.push_back(id);
    e.tokens.push_back(token);
    e.type_ids.push_back(type);
    e.attention_mask.push_back(1);
  };
  for (const auto& piece : tmpl) {
    if (piece.special) {
      std::optional<std::uint32_t> id;
      for (const auto& added : added_) {
        // No early exit, so the last added token with this content gives the id; the vocabulary is
        // asked only when none has it.
        if (added.content == piece.id) id = added.id;
      }
      if (!id) {
        auto it = model_.vocab().find(piece.id);
        if (it == model_.vocab().end())
          return fail(fmt::format("special token {} is not in the vocabulary", piece.id));
        id = it->second;
      }
      push(*id, piece.id, piece.type_id);
      continue;
    }
    // Any sequence name other than "B" means the first text. Both arms yield a temporary copy,
    // which the reference keeps alive through the loop below. A "B" piece without a second text is
    // skipped.
    const auto& seq = piece.id == "B" ? b : std::optional<std::vector<WordPieceToken>>(a);
    if (!seq) continue;
    for (const auto& tok : *seq) push(tok.id, tok.text, piece.type_id);
  }
  return e;
}

std::expected<Encoding, std::string> Tokenizer::encode(std::string_view text) const {
  auto a = tokenize(text);
  if (!a) return std::unexpected(a.error());
  return assemble(std::move(*a), std::nullopt);
}

// Both texts are tokenised in full before any cut, since truncation compares their lengths.
std::expected<Encoding, std::string> Tokenizer::encode_pair(std::string_view first,
                                                            std::string_view second) const {
  auto a = tokenize(first);
  if (!a) return std::unexpected(a.error());
  auto b = tokenize(second);
  if (!b) return std::unexpected(b.error());
  return assemble(std::move(*a), std::move(*b));
}

// Results keep the order of the inputs, and the first text that fails abandons the whole batch.
std::expected<std::vector<Encoding>, std::string> Tokenizer::encode_batch(
    std::span<const std::string_view> texts) const {
  std::vector<Encoding> out;
  std::size_t longest = 0;
  for (std::string_view text : texts) {
    auto e = encode(text);
    if (!e) return std::unexpected(e.error());
    longest = std::max(longest, e->ids.size());
    out.push_back(std::move(*e));
  }
  // Pads on the right to the longest result of this batch, not to the truncation limit. Mask 0
  // marks the filler, and all four lists grow together so that they stay equally long.
  if (padding_) {
    for (auto& e : out) {
      while (e.ids.size() < longest) {
        e.ids.push_back(padding_->pad_id);
        e.type_ids.push_back(padding_->pad_type_id);
        e.attention_mask.push_back(0);
        e.tokens.push_back(padding_->pad_token);
      }
    }
  }
  return out;
}

}  // namespace keldorn::mem
