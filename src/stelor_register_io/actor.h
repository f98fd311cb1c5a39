#pragma once
// The register-I/O actor: the one task that owns the control socket. It
// serves requests strictly one after another, so that register writes, SDL
// packets and reads never interleave on the wire; numbers every packet it
// builds with its own u16 counter (from 1, wrapping to 0; raw packets keep
// their own seq); and matches each read's reply by seq, kind and length,
// sending the request again, with the next seq, after every 50 ms without
// one. A read whose requester has gone is abandoned at once.

#include <asio/awaitable.hpp>
#include <string>

#include "stelor_register_io/requests.h"

namespace quelto::stelor_register_io {

// Opens the socket, then serves `requests` until every sender is gone. If the
// socket cannot be opened it logs why and ends, closing the queue, so that
// every request fails as not running.
asio::awaitable<void> run_register_io_actor(RequestReceiver requests, std::string bind_addr, std::string target_addr);

}  // namespace quelto::stelor_register_io
