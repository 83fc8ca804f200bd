#pragma once

#include <stdexcept>
#include <string>

#include "common/connection_loss.h"
#include "common/network_failure.h"

namespace corvanel {

// A network or system failure on the way to a peer: a name that does not resolve, a look-up
// that cannot start, a refused or timed-out connect, a failed or timed-out send, a failed
// receive. `loss` tells what a failed receive means for the connection; it is `failed` for every
// other failure. `failure` tells why an attempt to connect or to register failed, as far as is
// known.
class NetworkError : public std::runtime_error {
 public:
  explicit NetworkError(const std::string& what, ConnectionLoss loss = ConnectionLoss::failed)
      : std::runtime_error(what), loss_(loss) {}
  NetworkError(const std::string& what, NetworkFailure failure)
      : std::runtime_error(what), loss_(ConnectionLoss::failed), failure_(failure) {}

  // What a failed receive means for the connection; `failed` for every other failure.
  ConnectionLoss loss() const { return loss_; }
  // Why an attempt to reach the peer failed, and the kind of address it was made to.
  const NetworkFailure& failure() const { return failure_; }

 private:
  ConnectionLoss loss_;
  NetworkFailure failure_;
};

}  // namespace corvanel
