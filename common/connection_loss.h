#pragma once

namespace corvanel {

// Why a held connection to PSX ended, as far as the socket tells.
enum class ConnectionLoss {
  closed_by_psx,      // PSX closed its end (end of stream)
  reset,              // the connection was reset (PSX stopped abruptly, or its computer refused it)
  stopped_answering,  // PSX's computer stopped answering (the keepalive probes went unanswered)
  failed,             // any other failure of the receive
};

}  // namespace corvanel
