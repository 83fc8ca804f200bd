#pragma once

// Delivery of posted notifications to observers in other processes, for the stand-in
// CoreFoundation. Every observing process binds one Unix datagram socket in a folder private to
// the user; a post sends one datagram to every socket there. See standin/README.md.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvanel::standin {

// The largest notification (name and entries, encoded) that is sent; a larger one is refused
// with a message on standard error, never cut.
constexpr std::size_t MAX_NOTIFICATION_BYTES = 200 * 1024;

// A notification as it travels: its name and its string entries, in order.
struct WireNotification {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;
};

// The datagram of `notification`: the name, then each key and value, each ended by a zero byte.
std::string encode_notification(const WireNotification& notification);

// The notification of a datagram; nothing when it is not one encode_notification made.
std::optional<WireNotification> decode_notification(const std::string& datagram);

// The folder of observer sockets: $CF_STANDIN_NOTIFY_DIR when set, else
// $XDG_RUNTIME_DIR/corvanel-standin, else /tmp/corvanel-standin-<uid>.
std::string notification_folder();

// Why `folder` must not be used: it is not a real folder (a link is refused), is not owned by
// this user, or others may enter it. Empty when it is sound.
std::string folder_fault(const std::string& folder);

// Sends `datagram` to every observer socket in the folder. Sockets whose observer has gone are
// removed. Failures (folder not private, datagram too large, an observer not keeping up) are
// reported on standard error; nothing is sent when there is no folder.
void deliver(const std::string& datagram);

// One observer socket bound in the folder, removed when the object goes.
class ObserverSocket {
 public:
  // Creates the folder (mode 0700) when missing and binds a socket in it. Throws
  // std::runtime_error naming the folder and the reason when it cannot.
  ObserverSocket();
  ~ObserverSocket();
  ObserverSocket(const ObserverSocket&) = delete;
  ObserverSocket& operator=(const ObserverSocket&) = delete;

  int fd() const { return fd_; }

  // Reads one waiting datagram. Nothing when none waits, or when one arrived cut short (which is
  // reported on standard error and dropped).
  std::optional<std::string> receive();

 private:
  int fd_ = -1;
  std::string path_;
  std::vector<char> buffer_;
};

}  // namespace corvanel::standin
