// The fake PSX server itself: a test may send as soon as its client has connected, before the
// server's thread has taken the connection in.

#include "e2e/fake_psx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace corvanel::e2e {
namespace {

TEST(FakePsxServer, SendRightAfterTheClientConnectsReachesTheClient) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    FakePsxServer server;
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    const std::string text = "Qi271=452.3\n";
    ASSERT_TRUE(server.send(text)) << "attempt " << attempt;
    std::string received(text.size(), '\0');
    EXPECT_EQ(::recv(client, received.data(), received.size(), MSG_WAITALL),
              static_cast<ssize_t>(text.size()));
    EXPECT_EQ(received, text);
    ::close(client);
  }
}

}  // namespace
}  // namespace corvanel::e2e
