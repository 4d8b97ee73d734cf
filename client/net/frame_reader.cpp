#include "client/net/frame_reader.h"

#include <utility>

namespace varnok::client::net {

void read_server_messages(varnok::net::ByteReader& stream, mpsc::Sender<ReaderResult> results) {
  frame::read_frames<wire::ServerMessage>(stream, std::move(results), wire::decode_server_message);
}

frame::ReaderHandle spawn_server_reader(std::shared_ptr<varnok::net::ByteReader> stream,
                                        mpsc::Sender<ReaderResult> results) {
  return frame::spawn_reader<wire::ServerMessage>(std::move(stream), std::move(results), wire::decode_server_message);
}

}  // namespace varnok::client::net
