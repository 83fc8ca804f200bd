#pragma once

namespace corvanel::tools {

// Sets O_NONBLOCK and FD_CLOEXEC on `fd`; false (errno set) when either fails.
bool make_nonblocking_cloexec(int fd);

}  // namespace corvanel::tools
