// Options applied to a connected stream socket (a client after Connect, or a socket a
// listener hands over). Plain value type.
#pragma once

#include <cstdint>

namespace pagora {

struct SocketOptions {
  // Close abortively (linger on with time 0): the peer sees a reset instead of a FIN.
  bool hard_close = false;
  bool keep_alive = true;
  // Socket receive buffer in bytes; 0 leaves the system's size. Only ever enlarges it.
  std::uint32_t receive_buffer_size = 0;
};

}  // namespace pagora
