// The client's reader of server frames: every frame of the stream's receiving
// half becomes one decoded server message, handed on in order (to the
// session's bounded queue); the first failure is the last thing it hands on.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "core/net/frame.h"
#include "core/net/stream.h"
#include "core/sync.h"
#include "core/wire/server_message.h"

namespace varnok::client::net {

// A decoded message, or the failure that ended reading. A stream that ends
// before the bytes a frame needs is a Stream failure with `early_eof` set
// (the server closed the connection); any other stream failure is not.
using ReaderResult = frame::ReaderItem<wire::ServerMessage>;

// How many results may wait for the session before the reader stops reading,
// which holds the server back through the stream's flow control.
inline constexpr std::size_t kReaderCapacity = frame::READER_CHANNEL_CAPACITY;

// A channel of kReaderCapacity results.
inline auto reader_channel() { return mpsc::channel<ReaderResult>(kReaderCapacity); }

// Takes one result, waiting while the taker is full; false once nobody takes
// results any more.
using HandOn = std::function<bool(ReaderResult)>;

// Reads until the first failure (handed on as the last result) or until
// `hand_on` answers false. Checks nothing beyond the encoding: the message
// limits are the session's business.
void read_server_messages(varnok::net::ByteReader& stream, HandOn hand_on);

// Runs `read_server_messages` on a thread of its own. Stopping the handle
// closes the stream and joins the thread; let `hand_on` stop waiting first
// (drop the receiver it sends to), or the reader may wait for room that never
// comes. What the thread decodes is charged to the allocation account `account` (see
// core/alloc_account.h; zero: to nobody).
frame::ReaderHandle spawn_server_reader(std::shared_ptr<varnok::net::ByteReader> stream, HandOn hand_on,
                                        uint32_t account = 0);
// The same, handing the results into a channel.
frame::ReaderHandle spawn_server_reader(std::shared_ptr<varnok::net::ByteReader> stream,
                                        mpsc::Sender<ReaderResult> results);

}  // namespace varnok::client::net
