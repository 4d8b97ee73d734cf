// The client's reader of server frames: every frame of the stream's receiving
// half becomes one decoded server message, handed on in order over a bounded
// channel; the first failure is the last thing it hands on.
#pragma once

#include <cstddef>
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

// Reads until the first failure (sent as the last result) or until the
// receiver is gone. Checks nothing beyond the encoding: the message limits are
// the session's business.
void read_server_messages(varnok::net::ByteReader& stream, mpsc::Sender<ReaderResult> results);

// Runs `read_server_messages` on a thread of its own. Stopping the handle
// closes the stream and joins the thread; drop the receiver first, or the
// reader may wait for room that never comes.
frame::ReaderHandle spawn_server_reader(std::shared_ptr<varnok::net::ByteReader> stream,
                                        mpsc::Sender<ReaderResult> results);

}  // namespace varnok::client::net
