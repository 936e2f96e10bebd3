// The push reader thread and the stream that starts it.

#include <optional>

#include "dxtrade/broker.hpp"
#include "dxtrade/ws_events.hpp"
#include "dxtrade/ws_frame.hpp"

namespace kv {

void dxtrade_reader_thread(std::unique_ptr<PushSocket> socket, Sender<BrokerEvent> events) {
  for (bool reading = true; reading;) {
    PushRead r = socket->read();
    // Checked at every frame: keep-alives that make no event would otherwise keep a connection
    // nobody listens to open for good.
    if (!events.receiver_alive()) break;
    switch (r.kind) {
      case PushRead::Kind::Text: {
        // The frame's tracking id is ignored: the broker keeps the one of the connect.
        DecodedFrame frame = decode_ws_frame(r.data);
        for (auto& message : frame.messages) {
          for (auto& event : dxtrade_messages_to_events(std::move(message))) {
            if (!events.send(std::move(event))) {
              reading = false;
              break;
            }
          }
          if (!reading) break;
        }
        break;
      }
      case PushRead::Kind::TimedOut:
        // A heartbeat tries a send, so a released receiver is noticed even when all is quiet.
        if (!events.send(BrokerEvent::Heartbeat{})) reading = false;
        break;
      case PushRead::Kind::Binary:
      case PushRead::Kind::Ping:
      case PushRead::Kind::Pong:
        break;
      case PushRead::Kind::Close:
      case PushRead::Kind::Failed:
        reading = false;
        break;
    }
  }
  socket->close();
}

Result<StreamStart> DxTradeBrokerStream::start() {
  socket_->set_read_timeout(read_timeout_);
  if (release_) socket_->attach(release_);
  auto [tx, rx] = make_channel<BrokerEvent>();
  auto socket = std::make_shared<std::unique_ptr<PushSocket>>(std::move(socket_));
  auto thread = spawn_detached([socket, tx = std::move(tx), scrubber = scrubber_]() mutable {
    // The lines the reader writes quote pushed bodies, which may echo what was sent.
    std::optional<DiagScrubScope> lines;
    if (scrubber) lines.emplace(*scrubber);
    dxtrade_reader_thread(std::move(*socket), std::move(tx));
  });
  if (!thread) return std::unexpected(CoreError::Io(thread.error()));
  return StreamStart{std::move(rx), std::move(*thread)};
}

}  // namespace kv
