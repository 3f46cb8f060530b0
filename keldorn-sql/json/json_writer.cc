#include "keldorn-sql/json/json_writer.h"

#include <array>
#include <vector>

namespace keldorn::sql {
namespace {

// 0 for bytes written as they are, else the letter after the backslash ('u' for \u00xx).
constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

#define KELDORN_JSON_TRY(expr)            \
  do {                                    \
    if (auto r_ = (expr); !r_) return r_; \
  } while (false)

class Writer {
 public:
  Writer(JsonSink& sink, JsonLayout layout) : sink_(sink), pretty_(layout == JsonLayout::Pretty) {}

  JsonSinkResult run(const JsonTree& root) {
    KELDORN_JSON_TRY(open_or_write(root));
    while (!open_.empty()) {
      Open& top = open_.back();
      const JsonTree& container = *top.container;
      bool is_object = container.is_object();
      std::size_t size = is_object ? container.members().size() : container.as_array().size();
      if (top.index == size) {
        open_.pop_back();
        KELDORN_JSON_TRY(line_break());
        KELDORN_JSON_TRY(sink_.write(is_object ? "}" : "]"));
        continue;
      }
      std::size_t i = top.index++;
      if (i > 0) KELDORN_JSON_TRY(sink_.write(","));
      KELDORN_JSON_TRY(line_break());
      if (is_object) {
        const JsonMember& m = container.members()[i];
        KELDORN_JSON_TRY(escape_json_string(sink_, m.key));
        KELDORN_JSON_TRY(sink_.write(pretty_ ? ": " : ":"));
        KELDORN_JSON_TRY(open_or_write(m.value));
      } else {
        KELDORN_JSON_TRY(open_or_write(container.as_array()[i]));
      }
    }
    return {};
  }

 private:
  struct Open {
    const JsonTree* container;
    std::size_t index;
  };

  // In pretty mode: a line feed and the indent of the current depth.
  JsonSinkResult line_break() {
    if (!pretty_) return {};
    std::size_t width = 2 * open_.size();
    if (indent_.size() < width + 1) indent_.resize(width + 1, ' ');
    indent_[0] = '\n';
    return sink_.write(std::string_view(indent_).substr(0, width + 1));
  }

  JsonSinkResult open_or_write(const JsonTree& v) {
    switch (v.kind()) {
      case JsonKind::Null:
        return sink_.write("null");
      case JsonKind::Bool:
        return sink_.write(v.as_bool() ? "true" : "false");
      case JsonKind::Number:
        return sink_.write(v.number_text());
      case JsonKind::String:
        return escape_json_string(sink_, v.as_string());
      case JsonKind::Array:
        if (v.as_array().empty()) return sink_.write("[]");
        KELDORN_JSON_TRY(sink_.write("["));
        open_.push_back({&v, 0});
        return {};
      case JsonKind::Object:
        if (v.members().empty()) return sink_.write("{}");
        KELDORN_JSON_TRY(sink_.write("{"));
        open_.push_back({&v, 0});
        return {};
    }
    return {};
  }

  JsonSink& sink_;
  bool pretty_;
  std::vector<Open> open_;
  std::string indent_;
};

}  // namespace

JsonSinkResult escape_json_string(JsonSink& sink, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* p = text.data();
  const char* end = p + text.size();
  // A short literal without escapes goes out in one write.
  constexpr std::size_t kShort = 126;
  if (text.size() <= kShort) {
    char buf[kShort + 2];
    std::size_t n = 0;
    buf[n++] = '"';
    const char* q = p;
    while (q < end && kEscape[static_cast<unsigned char>(*q)] == 0) buf[n++] = *q++;
    if (q == end) {
      buf[n++] = '"';
      return sink.write(std::string_view(buf, n));
    }
  }
  KELDORN_JSON_TRY(sink.write("\""));
  const char* run = p;
  for (; p < end; ++p) {
    char e = kEscape[static_cast<unsigned char>(*p)];
    if (e == 0) continue;
    if (p > run)
      KELDORN_JSON_TRY(sink.write(std::string_view(run, static_cast<std::size_t>(p - run))));
    if (e == 'u') {
      auto c = static_cast<unsigned char>(*p);
      char seq[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      KELDORN_JSON_TRY(sink.write(std::string_view(seq, 6)));
    } else {
      char seq[2] = {'\\', e};
      KELDORN_JSON_TRY(sink.write(std::string_view(seq, 2)));
    }
    run = p + 1;
  }
  if (p > run)
    KELDORN_JSON_TRY(sink.write(std::string_view(run, static_cast<std::size_t>(p - run))));
  return sink.write("\"");
}

JsonSinkResult write_json(JsonSink& sink, const JsonTree& tree, JsonLayout layout) {
  Writer writer(sink, layout);
  return writer.run(tree);
}

std::string json_text(const JsonTree& tree, JsonLayout layout) {
  StringJsonSink sink;
  (void)write_json(sink, tree, layout);
  return sink.take();
}

}  // namespace keldorn::sql
