// Where JSON text goes. The writers only ever append bytes to a sink, so a size cap, a
// cancellation check or a stream is a sink of its own rather than a second writer.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace keldorn::sql {

// Nothing to go on, or the reason the sink refuses more bytes (the writer stops there).
using JsonSinkResult = std::expected<void, std::string>;

class JsonSink {
 public:
  virtual ~JsonSink() = default;
  virtual JsonSinkResult write(std::string_view bytes) = 0;
};

// Collects the text in a string that starts with room for 128 bytes and grows.
class StringJsonSink final : public JsonSink {
 public:
  StringJsonSink() { out_.reserve(128); }
  JsonSinkResult write(std::string_view bytes) override {
    out_.append(bytes);
    return {};
  }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace keldorn::sql
