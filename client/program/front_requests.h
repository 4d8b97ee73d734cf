// What the front screen asks for, carried out after the frame that showed the click.
#pragma once

#include <string>

#include "client/config/world_list.h"
#include "client/front/screen.h"

namespace varnok::client::program {

class ClientHandler;

// False for a quit (the window loop ends), true otherwise.
bool carry_out_front_request(ClientHandler& handler, front::FrontRequest request, bool open_to_lan);

// Opens a listed world: a local one hosted in this process, then connected to and entered.
// A failure leaves no server behind and shows "could not open `<name>`: <why>" on the front
// screen's status line.
void open_world(ClientHandler& handler, const WorldList::Entry& entry, bool open_to_lan);

}  // namespace varnok::client::program
