/*
 * Turns a notification into a zero-separated byte string and back, and carries such strings
 * between processes over Unix datagram sockets kept in one folder. An ObserverSocket binds its own
 * socket file there; deliver lists the folder and sends one datagram to each socket file it finds,
 * so the listing itself is the register of observers. Both sides put the folder through
 * folder_fault before using it, and both hold to MAX_NOTIFICATION_BYTES. The sockets are
 * non-blocking, so a poster does not wait for a slow observer, which loses the notification
 * instead.
 */
#include "standin/notification_delivery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace corvanel::standin {
namespace {

constexpr const char* SOCKET_SUFFIX = ".sock";
constexpr int SOCKET_BUFFER_BYTES = 4 * 1024 * 1024;

void say(const std::string& text) { std::fprintf(stderr, "corefoundation-standin: %s\n", text.c_str()); }

// The path must be strictly shorter than sun_path, because its ending zero is copied too. On
// Linux, with 108 bytes there, the longest path that fits has 107 characters.
bool make_address(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A datagram socket, close-on-exec and non-blocking; -1 on failure.
int datagram_socket() {
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

bool ends_with(const std::string& text, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  return text.size() > n && text.compare(text.size() - n, n, suffix) == 0;
}

}  // namespace

// No part may hold a zero byte, as decode_notification splits at each one. Name "n" with the entry
// k, v becomes n\0k\0v\0, six bytes.
std::string encode_notification(const WireNotification& notification) {
  std::string datagram = notification.name;
  datagram += '\0';
  for (const auto& [key, value] : notification.entries) {
    datagram += key;
    datagram += '\0';
    datagram += value;
    datagram += '\0';
  }
  return datagram;
}

std::optional<WireNotification> decode_notification(const std::string& datagram) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at < datagram.size()) {
    const std::size_t end = datagram.find('\0', at);
    if (end == std::string::npos) return std::nullopt;
    parts.push_back(datagram.substr(at, end - at));
    at = end + 1;
  }
  // A name and its pairs make an odd count: 1 for a name alone, 5 with two entries. An even count
  // means a key without its value.
  if (parts.empty() || parts.size() % 2 == 0) return std::nullopt;
  WireNotification notification{parts[0], {}};
  for (std::size_t i = 1; i < parts.size(); i += 2) notification.entries.emplace_back(parts[i], parts[i + 1]);
  return notification;
}

std::string notification_folder() {
  if (const char* folder = std::getenv("CF_STANDIN_NOTIFY_DIR"); folder != nullptr && *folder != '\0') return folder;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    return std::string(runtime) + "/corvanel-standin";
  }
  return "/tmp/corvanel-standin-" + std::to_string(geteuid());
}

std::string folder_fault(const std::string& folder) {
  struct stat status {};
  // lstat judges a link itself rather than its target, so a link to a good folder still fails the
  // next test.
  if (lstat(folder.c_str(), &status) != 0) return std::strerror(errno);
  if (!S_ISDIR(status.st_mode)) return "not a folder";
  if (status.st_uid != geteuid()) return "owned by another user";
  // The mask keeps the group and other bits: 0755 leaves 055 and is refused, 0700 leaves 0.
  if ((status.st_mode & 077) != 0) return "open to other users (mode is not 0700)";
  return "";
}

void deliver(const std::string& datagram) {
  const std::string folder = notification_folder();
  // Opened before folder_fault runs, so that a missing folder ends quietly instead of being
  // reported as a fault.
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return;  // nobody has ever observed: nothing to deliver
  static std::atomic<bool> fault_reported{false};
  if (const std::string fault = folder_fault(folder); !fault.empty()) {
    if (!fault_reported.exchange(true)) say("not delivering notifications through " + folder + ": " + fault);
    closedir(listing);
    return;
  }
  const int fd = datagram.size() <= MAX_NOTIFICATION_BYTES ? datagram_socket() : -1;
  // A datagram must fit the sender's buffer. The kernel may grant less than is asked for; sendto
  // then fails with EMSGSIZE, handled below.
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &SOCKET_BUFFER_BYTES, sizeof SOCKET_BUFFER_BYTES);
  bool refused = datagram.size() > MAX_NOTIFICATION_BYTES;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (!ends_with(name, SOCKET_SUFFIX)) continue;
    if (refused || fd < 0) {
      refused = true;
      break;
    }
    const std::string path = folder + "/" + name;
    sockaddr_un address{};
    if (!make_address(path, address)) continue;
    ssize_t sent = -1;
    do {
      sent = sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                    sizeof address);
    } while (sent < 0 && errno == EINTR);
    if (sent >= 0) continue;
    // The file outlived its socket, or vanished after readdir returned it. In the second case
    // unlink merely fails, which is ignored.
    if (errno == ECONNREFUSED || errno == ENOENT) {
      unlink(path.c_str());  // its observer has gone
    } else if (errno == EMSGSIZE || errno == ENOBUFS) {
      refused = true;
      break;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      say("observer " + name + " is not keeping up: a notification to it was dropped");
    } else {
      say("cannot deliver a notification to " + path + ": " + std::strerror(errno));
    }
  }
  if (refused) {
    say("a notification of " + std::to_string(datagram.size()) +
        " bytes was not delivered: larger than one datagram may be (" + std::to_string(MAX_NOTIFICATION_BYTES) +
        " bytes)");
  }
  if (fd >= 0) close(fd);
  closedir(listing);
}

// The spare byte lets receive recognise a datagram one byte over the limit by its length alone.
ObserverSocket::ObserverSocket() : buffer_(MAX_NOTIFICATION_BYTES + 1) {
  const std::string folder = notification_folder();
  // An existing entry of any kind passes here; folder_fault then decides whether it can be used.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot create " + folder + ": " + std::strerror(errno));
  }
  if (const std::string fault = folder_fault(folder); !fault.empty()) {
    throw std::runtime_error("cannot observe through " + folder + ": " + fault);
  }
  // Keeps paths apart within one process: process 4242 binds 4242-0.sock, then 4242-1.sock.
  static std::atomic<unsigned> made{0};
  path_ = folder + "/" + std::to_string(getpid()) + "-" + std::to_string(made++) + SOCKET_SUFFIX;
  sockaddr_un address{};
  if (!make_address(path_, address)) throw std::runtime_error("socket path too long: " + path_);
  fd_ = datagram_socket();
  if (fd_ < 0) throw std::runtime_error(std::string("cannot create a socket: ") + std::strerror(errno));
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &SOCKET_BUFFER_BYTES, sizeof SOCKET_BUFFER_BYTES);
  unlink(path_.c_str());  // left by an earlier process with the same id
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // The reason is taken before close can change errno. The descriptor is closed by hand because
    // no destructor runs when a constructor throws.
    const std::string reason = std::strerror(errno);
    close(fd_);
    throw std::runtime_error("cannot bind " + path_ + ": " + reason);
  }
}

ObserverSocket::~ObserverSocket() {
  close(fd_);
  // A poster may already have removed the file after the close; a failure here is ignored.
  unlink(path_.c_str());
}

std::optional<std::string> ObserverSocket::receive() {
  iovec part{buffer_.data(), buffer_.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  ssize_t received = -1;
  do {
    received = recvmsg(fd_, &message, 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return std::nullopt;
  // The kernel sets MSG_TRUNC when the datagram outgrew even the spare byte; the length test
  // catches one that just filled it.
  if ((message.msg_flags & MSG_TRUNC) != 0 || static_cast<std::size_t>(received) > MAX_NOTIFICATION_BYTES) {
    say("a notification of more than " + std::to_string(MAX_NOTIFICATION_BYTES) + " bytes arrived cut short: dropped");
    return std::nullopt;
  }
  return std::string(buffer_.data(), static_cast<std::size_t>(received));
}

}  // namespace corvanel::standin
