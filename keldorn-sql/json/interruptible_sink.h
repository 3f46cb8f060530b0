// A sink that collects text and reads a cancellation flag before every piece of at
// most JSON_IO_CHUNK bytes it takes, so rendering stops within one token or 8192 bytes
// of the flag being set.
#pragma once

#include <string>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/json/json_sink.h"

namespace keldorn::sql {

class InterruptibleJsonSink final : public JsonSink {
 public:
  explicit InterruptibleJsonSink(const buffer::CancelFlag* flag) : flag_(flag) {
    out_.reserve(128);
  }

  // Fails with "JSON rendering interrupted" once the flag is seen set.
  JsonSinkResult write(std::string_view bytes) override;

  bool interrupted() const { return interrupted_; }
  std::string take() { return std::move(out_); }

 private:
  const buffer::CancelFlag* flag_;
  bool interrupted_ = false;
  std::string out_;
};

}  // namespace keldorn::sql
