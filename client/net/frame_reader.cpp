/*
 * Decodes a stream's frames one by one into a callback, on a thread the returned handle owns; the
 * channel form wraps its sender as that callback.
 */
#include "client/net/frame_reader.h"

#include <utility>

#include "core/alloc_account.h"

namespace varnok::client::net {

void read_server_messages(varnok::net::ByteReader& stream, HandOn hand_on) {
  // Reads nothing while `hand_on` waits, so a slow session holds the server
  // back through the stream's flow control.
  for (;;) {
    ReaderResult item = frame::read_message<wire::ServerMessage>(stream, wire::decode_server_message);
    const bool last = !item.ok();
    // The result is handed on before `last` is tested, so the failure itself is still delivered.
    if (!hand_on(std::move(item)) || last) return;
  }
}

frame::ReaderHandle spawn_server_reader(std::shared_ptr<varnok::net::ByteReader> stream, HandOn hand_on,
                                        uint32_t account) {
  // Copies the stream pointer, since the handle needs it too, to close the stream while the thread
  // reads.
  OwnedThread thread = OwnedThread::spawn("frame-reader", [stream, hand_on = std::move(hand_on), account]() mutable {
    const alloc::Scope scope(account);
    read_server_messages(*stream, std::move(hand_on));
  });
  return frame::ReaderHandle(std::move(stream), std::move(thread));
}

frame::ReaderHandle spawn_server_reader(std::shared_ptr<varnok::net::ByteReader> stream,
                                        mpsc::Sender<ReaderResult> results) {
  // Leaves the account at zero; `send` fails once the receiver is gone, which ends the loop.
  return spawn_server_reader(std::move(stream), HandOn([results = std::move(results)](ReaderResult item) mutable {
                               return results.send(std::move(item)).ok();
                             }));
}

}  // namespace varnok::client::net
