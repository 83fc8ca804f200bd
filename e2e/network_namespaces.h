#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvanel::e2e {

// Two network namespaces of this test run, "bridge" and "psx", joined by a veth pair: the
// bridge's end has BRIDGE_ADDRESS, PSX's end PSX_ADDRESS, both in a /29 that exists only inside
// the two namespaces, so nothing sent to it can leave the machine. Names carry the test process's
// id; namespaces and /etc/netns folders left by earlier runs that died are removed first. The
// destructor removes both namespaces and their /etc/netns folders, whatever the outcome.
// Needs root and the ip command (Linux).
class NamespacePair {
 public:
  static constexpr const char* BRIDGE_ADDRESS = "10.213.0.1";
  static constexpr const char* PSX_ADDRESS = "10.213.0.2";
  // On the link and routed there, but held by nobody: a connect to it is never answered.
  static constexpr const char* UNANSWERED_ADDRESS = "10.213.0.3";

  // Makes the pair, with both ends and both loopbacks up. Throws std::runtime_error with the
  // ip command's words when a step fails.
  NamespacePair();
  ~NamespacePair();
  NamespacePair(const NamespacePair&) = delete;
  NamespacePair& operator=(const NamespacePair&) = delete;

  const std::string& bridge() const { return bridge_; }
  const std::string& psx() const { return psx_; }

  // Sets PSX's end of the link down (its computer drops off the network: the bridge's end loses
  // its carrier and every packet to PSX is lost) or up again.
  void set_psx_link(bool up);

  // Adds `address` with its prefix length ("10.213.1.1/24") to the bridge's end of the link,
  // with the broadcast address of its network ("brd +"), as a machine on a home network has:
  // its interface list then names that broadcast address. Like every address of the pair, it
  // exists only inside the namespaces.
  void add_bridge_address_with_broadcast(const std::string& address);

  // Adds (`add` true) or removes `address` with its prefix length ("10.213.1.40/24") on PSX's
  // end of the link: PSX's computer takes another address on the same link, or gives one up.
  void set_psx_address(const std::string& address, bool add);

  // Writes /etc/netns/BRIDGE/`name` (for example "resolv.conf", "hosts", "host.conf"), which
  // `ip netns exec` puts in place of /etc/`name` for the programs it runs in the bridge's
  // namespace.
  void write_bridge_etc_file(const std::string& name, const std::string& text);

  // The command line that runs `program` with `arguments` inside `name_space`.
  static std::vector<std::string> exec_in(const std::string& name_space, const std::string& program,
                                          const std::vector<std::string>& arguments);

  // Runs `make` with the calling thread inside the PSX namespace, so that the sockets it makes
  // belong there (a socket stays in the namespace it was made in); returns its result.
  template <typename Make>
  auto in_psx_namespace(Make make) const {
    const Entered entered(psx_);
    return make();
  }

 private:
  // The calling thread inside a namespace while it lives.
  class Entered {
   public:
    explicit Entered(const std::string& name_space);
    ~Entered();
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

   private:
    int original_ = -1;
  };

  std::string bridge_;
  std::string psx_;
};

// The path of the ip command.
std::string ip_command();

// Why network namespaces cannot be made on this machine, or nothing when they can (root, the
// ip command, and a namespace that can be made and removed).
std::optional<std::string> namespaces_unavailable();

}  // namespace corvanel::e2e
