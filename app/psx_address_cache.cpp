#include "app/psx_address_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/printable_text.h"
#include "net/search_networks.h"

namespace corvanel {
namespace {

// More than any address text takes, so that a longer file shows as corrupt.
constexpr std::size_t CACHE_READ_LIMIT_BYTES = 64;

// Makes `folder` and each missing parent, for this user only; false (errno set) when one cannot
// be made.
bool make_folders(const std::string& folder) {
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t count = ::write(fd, text.data(), text.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

class FileAddressCache final : public PsxAddressCache {
 public:
  explicit FileAddressCache(std::optional<std::string> folder) : folder_(std::move(folder)) {}

  CachedPsxAddress read() override {
    if (!folder_) return {};
    const std::string path = file_path();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      if (errno == ENOENT) return {};
      return {std::nullopt, ignored(path, std::strerror(errno))};
    }
    std::string text;
    char buffer[CACHE_READ_LIMIT_BYTES + 1];
    struct stat status {};
    const bool plain = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ssize_t count = 0;
    while (plain && text.size() <= CACHE_READ_LIMIT_BYTES) {
      count = ::read(fd, buffer, sizeof buffer - text.size());
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      text.append(buffer, static_cast<std::size_t>(count));
    }
    const int error = errno;
    ::close(fd);
    if (!plain) return {std::nullopt, ignored(path, "it is not a plain file")};
    if (count < 0) return {std::nullopt, ignored(path, std::strerror(error))};
    if (text.empty()) return {std::nullopt, ignored(path, "it is empty")};
    const std::optional<std::uint32_t> address = parse_cached_address(text);
    if (!address) return {std::nullopt, ignored(path, "it holds no private address")};
    return {address, ""};
  }

  std::string write(std::uint32_t address) override {
    if (!folder_) return "Cannot remember PSX's address: no home folder (HOME is not set)";
    const std::string path = file_path();
    if (!make_folders(*folder_)) return cannot_write(path, std::strerror(errno));
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return cannot_write(path, std::strerror(errno));
    const bool written = write_all(fd, cached_address_text(address));
    const int write_error = errno;
    if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
      const int error = written ? errno : write_error;
      ::unlink(temporary.c_str());
      return cannot_write(path, std::strerror(error));
    }
    return "";
  }

 private:
  std::string file_path() const { return *folder_ + "/" + PSX_ADDRESS_CACHE_FILE; }

  static std::string ignored(const std::string& path, std::string_view why) {
    return "Ignoring the cache file " + printable_text(path) + ": " + std::string(why);
  }

  static std::string cannot_write(const std::string& path, std::string_view why) {
    return "Cannot remember PSX's address in " + printable_text(path) + ": " + std::string(why);
  }

  std::optional<std::string> folder_;
};

}  // namespace

std::unique_ptr<PsxAddressCache> make_file_address_cache(std::optional<std::string> folder) {
  return std::make_unique<FileAddressCache>(std::move(folder));
}

}  // namespace corvanel
