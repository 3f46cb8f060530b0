#include "keldorn-mcp/server/stdio/stdio_writer.h"

#include <span>

#include "platform/stream.h"

namespace keldorn::mcp {

namespace {

// The frame's bytes and its line feed in one write, so a reader waiting for the line is
// woken once. Descriptor writes are unbuffered: once the write returns, the line is
// flushed.
bool write_line(int fd, std::string& bytes) {
  bytes.push_back('\n');
  auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return platform::write_all(fd, data).has_value();
}

}  // namespace

void stdio_writer(ChannelReceiver<OutboundFrame> frames, int output_fd,
                  std::shared_ptr<InFlightMap> in_flight, StopFlag stop) {
  while (auto frame = frames.take()) {
    bool written = write_line(output_fd, frame->bytes);
    if (frame->entry) in_flight->remove(frame->id, frame->entry.get());
    if (!written) {
      // Stopped before a waiting initialize hears of it, so the reader, woken by the
      // outcome, finds the stop before it reads another line.
      stop->store(true);
      in_flight->cancel_all();
    }
    if (frame->outcome) {
      bool outcome = written && frame->outcome_flag;
      frame->outcome->try_put(outcome);
      frame->outcome.reset();
    }
    if (!written) return;
  }
}

}  // namespace keldorn::mcp
