#include "keldorn-mcp/server/stdio/serve_stdio.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "keldorn-mcp/protocol/limits.h"
#include "keldorn-mcp/server/stdio/frame_reader.h"
#include "keldorn-mcp/server/stdio/stdio_reader.h"
#include "keldorn-mcp/server/stdio/stdio_worker.h"
#include "keldorn-mcp/server/stdio/stdio_writer.h"
#include "platform/system.h"

namespace keldorn::mcp {

namespace {

// A thread whose body may throw: the exception ends the thread and is observed at join.
class GuardedThread {
 public:
  template <typename Body>
  explicit GuardedThread(Body body)
      : thread_([this, body = std::move(body)]() mutable {
          try {
            body();
          } catch (...) {
            panicked_.store(true);
          }
        }) {}

  // True when the body ended by an exception.
  bool join() {
    thread_.join();
    return panicked_.load();
  }

 private:
  std::atomic<bool> panicked_{false};
  std::thread thread_;
};

}  // namespace

std::expected<void, std::string> serve_stdio(std::shared_ptr<const ServerState> server,
                                             const std::string& region, StdioServerConfig config,
                                             StdioStreams streams, ToolRateLimiter::Clock clock) {
  if (config.max_frame_bytes < kMinFrameBytes || config.tool_rate_limit == 0) {
    return std::unexpected(
        "stdio frame limit must be at least 512 bytes and tool rate limit must be non-zero");
  }
  platform::ignore_broken_pipe_signal();
  if (!clock) clock = platform::monotonic_nanos;

  auto in_flight = std::make_shared<InFlightMap>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto budget = std::make_shared<PendingBytesBudget>();
  auto [request_tx, request_rx] = make_bounded_channel<QueuedRequest>(kMaxPendingRequests);
  auto [writer_tx, writer_rx] = make_bounded_channel<OutboundFrame>(1);

  GuardedThread worker(
      [setup = WorkerSetup{std::move(request_rx), writer_tx.clone(), region, config, in_flight,
                           stop, server, clock}]() mutable { stdio_worker(std::move(setup)); });
  GuardedThread writer([rx = std::move(writer_rx), fd = streams.output_fd, in_flight,
                        stop]() mutable { stdio_writer(std::move(rx), fd, in_flight, stop); });

  // A line's end coming in is most often a request on its way, and its response after
  // it: the worker and the writer are told as it is read, so they are awake by the time
  // the reader has queued the request and the worker has answered it.
  ChannelSender<QueuedRequest> arrivals = request_tx.clone();
  WriterSender replies = writer_tx.clone();
  StdioReader reader(config, in_flight, stop, budget, std::move(request_tx), std::move(writer_tx));
  FrameReader frames(
      [fd = streams.input_fd, &arrivals, &replies](std::span<std::uint8_t> out) {
        auto got = platform::read_some(fd, out);
        if (got && std::memchr(out.data(), '\n', *got) != nullptr) {
          arrivals.expect();
          replies.expect();
        }
        return got;
      },
      config.max_frame_bytes);
  std::optional<std::string> fatal;
  while (!stop->load()) {
    auto frame = frames.next();
    if (!frame) {
      fatal = std::move(frame.error());
      break;
    }
    bool handled = *frame && reader.handle_frame(std::move(**frame));
    arrivals.settled();
    if (!handled) break;
  }

  in_flight->cancel_all();
  arrivals.close();
  replies.close();
  reader.close_channels();
  bool worker_panicked = worker.join();
  bool writer_panicked = writer.join();
  if (fatal) return std::unexpected(std::move(*fatal));
  if (worker_panicked) return std::unexpected("stdio worker panicked");
  if (writer_panicked) return std::unexpected("stdio writer panicked");
  return {};
}

}  // namespace keldorn::mcp
