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

StdioWriter::StdioWriter(int output_fd, std::shared_ptr<InFlightMap> in_flight, StopFlag stop)
    : output_fd_(output_fd), in_flight_(std::move(in_flight)), stop_(std::move(stop)) {}

bool StdioWriter::send(OutboundFrame frame) {
  std::unique_lock lock(mutex_);
  if (failed_) {
    lock.unlock();
    if (frame.entry) {
      frame.entry->cancel();
      in_flight_->remove(frame.id, frame.entry.get());
    }
    return stopped();
  }
  bool written = write_line(output_fd_, frame.bytes);
  if (frame.entry) in_flight_->remove(frame.id, frame.entry.get());
  if (frame.outcome) {
    bool outcome = written && frame.outcome_flag;
    frame.outcome->try_put(outcome);
    frame.outcome.reset();
  }
  if (written) return true;
  failed_ = true;
  lock.unlock();
  return stopped();
}

bool StdioWriter::stopped() {
  stop_->store(true);
  in_flight_->cancel_all();
  return false;
}

}  // namespace keldorn::mcp
