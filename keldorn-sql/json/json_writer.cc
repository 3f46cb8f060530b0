/*
 * Writes a JsonTree as JSON text to a sink. Writer walks the tree with a stack of open containers,
 * sends strings through escape_into(), and collects the output in a BufferedOut, which must be
 * flushed at the end because its destructor does not do so. escape_json_string() shares the
 * escaping but writes to the sink directly.
 */
#include "keldorn-sql/json/json_writer.h"

#include <array>
#include <cstring>
#include <type_traits>
#include <vector>

#include "keldorn-base/hex.h"
#include "keldorn-base/try.h"

namespace keldorn::sql {
namespace {

// 0 for bytes written as they are, else the letter after the backslash ('u' for \u00xx).
constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> t{};
  // Fills all control bytes first, so the five short forms below must come after it to replace
  // their 'u'.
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

// Small tokens are gathered here and handed to the sink in larger writes.
class BufferedOut {
 public:
  explicit BufferedOut(JsonSink& sink) : sink_(sink) {}
  JsonSinkResult write(std::string_view bytes) {
    // After the flush the buffer is empty, so a token over 512 bytes can go straight to the sink
    // without overtaking earlier output. With 300 bytes pending a 600-byte token is still copied
    // (900 fits in 1024); with 500 pending it takes the direct way.
    if (n_ + bytes.size() > sizeof buf_) {
      TRY(flush());
      if (bytes.size() > sizeof buf_ / 2) return sink_.write(bytes);
    }
    std::memcpy(buf_ + n_, bytes.data(), bytes.size());
    n_ += bytes.size();
    return {};
  }
  JsonSinkResult put(char c) {
    if (n_ == sizeof buf_) TRY(flush());
    buf_[n_++] = c;
    return {};
  }
  // A string literal known to need no escapes.
  JsonSinkResult write_quoted(std::string_view text) {
    if (n_ + text.size() + 2 > sizeof buf_) {
      TRY(write("\""));
      TRY(write(text));
      return write("\"");
    }
    buf_[n_++] = '"';
    std::memcpy(buf_ + n_, text.data(), text.size());
    n_ += text.size();
    buf_[n_++] = '"';
    return {};
  }
  JsonSinkResult flush() {
    if (n_ == 0) return {};
    std::size_t n = n_;
    // Reset before the write, so bytes handed to a failing sink are not sent again.
    n_ = 0;
    return sink_.write(std::string_view(buf_, n));
  }

 private:
  JsonSink& sink_;
  char buf_[1024];
  std::size_t n_ = 0;
};

template <typename Out>
JsonSinkResult escape_into(Out& sink, std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  // The scan writes nothing and leaves p alone, so a string that does need escapes starts afresh
  // in the loop below.
  if constexpr (std::is_same_v<Out, BufferedOut>) {
    const char* q = p;
    while (q < end && kEscape[static_cast<unsigned char>(*q)] == 0) ++q;
    if (q == end) return sink.write_quoted(text);
  }
  // A short literal without escapes goes out in one write.
  constexpr std::size_t kShort = 126;
  // An unbuffered sink would otherwise get three writes. 126 bytes and two quotes fill the
  // 128-byte buffer exactly.
  if (!std::is_same_v<Out, BufferedOut> && text.size() <= kShort) {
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
  TRY(sink.write("\""));
  // `run` marks the first byte not yet written; clean stretches go out whole when an escape or the
  // end is reached. For a"b the writes are a, then \", then b, between the outer quotes.
  const char* run = p;
  for (; p < end; ++p) {
    char e = kEscape[static_cast<unsigned char>(*p)];
    if (e == 0) continue;
    if (p > run) TRY(sink.write(std::string_view(run, static_cast<std::size_t>(p - run))));
    if (e == 'u') {
      auto c = static_cast<unsigned char>(*p);
      char seq[6] = {'\\',
                     'u',
                     '0',
                     '0',
                     base::hex_digit(c >> 4, base::HexCase::Lower),
                     base::hex_digit(c & 0xF, base::HexCase::Lower)};
      TRY(sink.write(std::string_view(seq, 6)));
    } else {
      char seq[2] = {'\\', e};
      TRY(sink.write(std::string_view(seq, 2)));
    }
    run = p + 1;
  }
  if (p > run) TRY(sink.write(std::string_view(run, static_cast<std::size_t>(p - run))));
  return sink.write("\"");
}

// Compact and pretty are separate instances, so the compact walk carries no layout
// tests at all.
template <bool Pretty>
class Writer {
 public:
  explicit Writer(JsonSink& sink) : sink_(sink) {}

  // The stack of open containers is borrowed from the thread's spare one (and handed
  // back), so writing many small documents allocates it once.
  JsonSinkResult run_and_flush(const JsonTree& root) {
    thread_local std::vector<Open> spare;
    open_.swap(spare);
    // A run that failed hands back a stack still holding pointers into its tree, so they are
    // dropped here.
    open_.clear();
    auto r = run(root);
    if (r) r = sink_.flush();
    open_.swap(spare);
    return r;
  }

 private:
  // An open container: its elements or members, how many, and the next to write.
  struct Open {
    // One of the two pointers is set and the other null; a non-null `members` is what marks an
    // object.
    const JsonTree* elements;
    const JsonMember* members;
    std::size_t size;
    std::size_t index;
  };

  JsonSinkResult run(const JsonTree& root) {
    TRY(open_or_write(root));
    while (!open_.empty()) {
      Open& top = open_.back();
      if (top.index == top.size) {
        char close = top.members != nullptr ? '}' : ']';
        // Popped before the line break, so the closing bracket is indented at its parent's depth.
        open_.pop_back();
        if constexpr (Pretty) TRY(line_break());
        TRY(sink_.put(close));
        continue;
      }
      // Advanced before the child is written, because opening a child may grow open_ and leave
      // `top` dangling.
      std::size_t i = top.index++;
      if (i > 0) TRY(sink_.put(','));
      if constexpr (Pretty) TRY(line_break());
      if (top.members != nullptr) {
        const JsonMember& m = top.members[i];
        TRY(escape_into(sink_, m.key));
        if constexpr (Pretty) {
          TRY(sink_.write(": "));
        } else {
          TRY(sink_.put(':'));
        }
        TRY(open_or_write(m.value));
      } else {
        TRY(open_or_write(top.elements[i]));
      }
    }
    return {};
  }

  // A line feed and the indent of the current depth.
  JsonSinkResult line_break() {
    // Two containers deep gives a line feed and four spaces. The string only grows, and shallower
    // depths use a prefix of it.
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
        return escape_into(sink_, v.as_string());
      case JsonKind::Array: {
        const auto& a = v.as_array();
        if (a.empty()) return sink_.write("[]");
        TRY(sink_.put('['));
        open_.push_back({a.data(), nullptr, a.size(), 0});
        return {};
      }
      case JsonKind::Object: {
        const auto& o = v.members();
        // Besides giving the short form, this keeps empty vectors off the stack: their data() may
        // be null, which would make an object look like an array.
        if (o.empty()) return sink_.write("{}");
        TRY(sink_.put('{'));
        open_.push_back({nullptr, o.data(), o.size(), 0});
        return {};
      }
    }
    return {};
  }

  BufferedOut sink_;
  std::vector<Open> open_;
  std::string indent_;
};

}  // namespace

JsonSinkResult escape_json_string(JsonSink& sink, std::string_view text) {
  return escape_into(sink, text);
}

// The layout is decided once here, by choosing the Writer instance.
JsonSinkResult write_json(JsonSink& sink, const JsonTree& tree, JsonLayout layout) {
  if (layout == JsonLayout::Pretty) return Writer<true>(sink).run_and_flush(tree);
  return Writer<false>(sink).run_and_flush(tree);
}

std::string json_text(const JsonTree& tree, JsonLayout layout) {
  StringJsonSink sink;
  (void)write_json(sink, tree, layout);
  return sink.take();
}

}  // namespace keldorn::sql
