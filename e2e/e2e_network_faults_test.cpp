// Real network faults between the bridge and PSX's computer, made in a pair of network
// namespaces joined by a veth pair: a PSX computer that drops off the network and comes back, a
// PSX that is alive but silent, a DNS server that never answers, a computer that refuses the
// connection, a host name whose first address never answers, and an EFB app named by a host
// name while the DNS server is silent; and the reasons the bridge gives for failed attempts (no
// route, refused, name not found) and its note on macOS's Local Network privacy, with routes of
// kind `unreachable` and `prohibit` in the bridge's namespace that fail a connect or a send
// without a packet leaving; and the refusal at start of an EFB target that is the broadcast
// address of a network of the machine's own interfaces; and an EFB name looked up again and
// again against the silent DNS server while frames go to another EFB target. Needs root and ip
// (Linux); elsewhere every case is skipped with the reason.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "e2e/fake_psx_server.h"
#include "e2e/monotonic_seconds.h"
#include "e2e/network_namespaces.h"
#include "e2e/psx_script.h"
#include "e2e/pty_process.h"
#include "e2e/standin_log.h"
#include "e2e/standin_session.h"
#include "e2e/terminal_screen.h"
#include "e2e/udp_listener.h"

namespace corvanel::e2e {
namespace {

constexpr double WAIT_S = 5.0;
// What the program promises for a PSX computer that vanishes: noticed within 15 s. Its
// keepalive notices it after about 11 s.
constexpr double DETECTION_BOUND_S = 15.0;
// A stop takes a few milliseconds; the bound leaves room for a busy machine and stays far below
// the resolver's timeouts (5 s and more) and the network timeout (1.0 s), so a wait that ignores
// the interrupt shows.
constexpr double STOP_BOUND_S = 0.3;
constexpr int PSX_PORT = 10747;
constexpr const char* PSX_NAME = "psx.corvanel.test";

std::string endpoint(const std::string& host, int port) { return host + ":" + std::to_string(port); }

ProcessOptions in_namespace(const std::string& name_space, const std::string& program,
                            const std::vector<std::string>& arguments) {
  const std::vector<std::string> command = NamespacePair::exec_in(name_space, program, arguments);
  ProcessOptions options;
  options.program = command.front();
  options.arguments.assign(command.begin() + 1, command.end());
  return options;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The environment of a stand-in that says what the product says on macOS.
const std::vector<std::pair<std::string, std::string>> AS_ON_MACOS = {
    {"CORVANEL_STANDIN_PLATFORM", "macos"}};

// The note on macOS's Local Network privacy, and the start of it, which stands on the first line
// under a panel of any width.
constexpr const char* LOCAL_NETWORK_NOTE =
    "macOS may be keeping Corvanel off the local network. "
    "Allow it in System Settings → Privacy & Security → Local Network.";
constexpr const char* LOCAL_NETWORK_NOTE_START =
    "macOS may be keeping Corvanel off the local network.";

// corvanel-standin in the bridge's namespace, in a pseudo-terminal of 80 columns, its stand-in
// log in a file of its own; `more_arguments` follow -ip and -port, `more_environment` is set for
// it besides.
class NamespacedBridge {
 public:
  NamespacedBridge(const NamespacePair& pair, const std::string& host, int port,
                   const std::vector<std::string>& more_arguments = {},
                   const std::vector<std::pair<std::string, std::string>>& more_environment = {})
      : log_path_(testing::TempDir() + "corvanel_netns_" + std::to_string(getpid()) + "_" +
                  std::to_string(sequence()++) + ".log") {
    std::remove(log_path_.c_str());
    std::vector<std::string> arguments = {"-ip", host, "-port", std::to_string(port)};
    arguments.insert(arguments.end(), more_arguments.begin(), more_arguments.end());
    ProcessOptions options = in_namespace(pair.bridge(), STANDIN_EXECUTABLE, arguments);
    options.environment = {{"TERM", "xterm"}, {"COLUMNS", "80"}, {"CF_STANDIN_LOG", log_path_}};
    options.environment.insert(options.environment.end(), more_environment.begin(),
                               more_environment.end());
    process_ = std::make_unique<PtyProcess>(options);
  }
  ~NamespacedBridge() {
    process_.reset();
    std::remove(log_path_.c_str());
  }
  NamespacedBridge(const NamespacedBridge&) = delete;
  NamespacedBridge& operator=(const NamespacedBridge&) = delete;

  PtyProcess& process() { return *process_; }

  std::vector<double> post_times() const {
    std::vector<double> times;
    for (const Json& post : StandinLog::read(log_path_).posts()) {
      times.push_back(post.at("t").get<double>());
    }
    return times;
  }

  // How many records the stand-in's log holds: none before CoreFoundation is bound.
  std::size_t log_records() const { return StandinLog::read(log_path_).records().size(); }

  bool wait_for_posts(std::size_t count, double timeout_s) const {
    const double deadline = monotonic_seconds() + timeout_s;
    while (post_times().size() < count) {
      if (monotonic_seconds() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Waits until the output holds `text` `count` times; returns the moment it was seen, or
  // nothing after `timeout_s`.
  std::optional<double> wait_for_text(const std::string& text, double timeout_s,
                                      std::size_t count = 1) const {
    if (!process_->wait_for_output(
            [&](const std::string& output) { return occurrences(output, text) >= count; },
            timeout_s)) {
      return std::nullopt;
    }
    return monotonic_seconds();
  }

  // Sends `signal_number`; returns the time until the process was seen to end, or nothing when
  // it still runs after 5 s. The status must be 0, with "Stopped." last.
  std::optional<double> stop_with(int signal_number) {
    const double sent_at = process_->send_signal(signal_number);
    const std::optional<ExitStatus> status = process_->wait_for_exit(WAIT_S);
    if (!status) return std::nullopt;
    EXPECT_TRUE(status->exited && status->code == 0)
        << "signal " << status->signal << " code " << status->code << process_->error_output();
    EXPECT_NE(process_->output().find("Stopped."), std::string::npos) << process_->output();
    return process_->exited_at_s() - sent_at;
  }

 private:
  static std::atomic<int>& sequence() {
    static std::atomic<int> next{0};
    return next;
  }

  std::string log_path_;
  std::unique_ptr<PtyProcess> process_;
};

void report(const std::string& what, double seconds) {
  std::printf("[ MEASURED ] %s: %.3f s\n", what.c_str(), seconds);
  std::fflush(stdout);
  testing::Test::RecordProperty(what, std::to_string(seconds));
}

class NetworkFaults : public testing::Test {
 protected:
  void SetUp() override {
    static const std::optional<std::string> unavailable = namespaces_unavailable();
    if (unavailable) {
      std::fprintf(stderr,
                   "\n*** NETWORK FAULT TESTS SKIPPED: %s ***\n"
                   "*** They need Linux, root and ip netns; CI runs them. ***\n\n",
                   unavailable->c_str());
      GTEST_SKIP() << "network fault tests need namespaces: " << *unavailable;
    }
    pair_ = std::make_unique<NamespacePair>();
  }

  // psx-sim streaming in PSX's namespace on `address`:PSX_PORT, with its stream set by `stream`:
  // "--bare" (the flight's variables only, no welcome) or "--no-background" (with PSX's welcome).
  // Returns once it listens.
  std::unique_ptr<PtyProcess> start_psx_sim(const std::string& address = NamespacePair::PSX_ADDRESS,
                                            const std::string& stream = "--bare") {
    ProcessOptions options = in_namespace(pair_->psx(), CORVANEL_PSX_SIM_EXECUTABLE,
                                          {"--host", address, "--port", std::to_string(PSX_PORT), stream});
    options.output_on_terminal = false;
    auto sim = std::make_unique<PtyProcess>(options);
    EXPECT_TRUE(sim->wait_for_output(
        [](const std::string& output) { return output.find("listening on") != std::string::npos; },
        WAIT_S))
        << sim->error_output();
    return sim;
  }

  // The fake PSX server listening on PSX_ADDRESS in PSX's namespace.
  std::unique_ptr<FakePsxServer> start_fake_psx() const {
    return pair_->in_psx_namespace([] {
      return std::make_unique<FakePsxServer>(FakePsxServer::Family::ipv4,
                                             NamespacePair::PSX_ADDRESS);
    });
  }

  // A UDP socket on PSX_ADDRESS port 53 in PSX's namespace that reads nothing and answers
  // nothing, named as the bridge namespace's only DNS server. Returns it; closed at TearDown.
  int start_silent_dns() {
    const int fd = pair_->in_psx_namespace([] { return ::socket(AF_INET, SOCK_DGRAM, 0); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    inet_pton(AF_INET, NamespacePair::PSX_ADDRESS, &address.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    pair_->write_bridge_etc_file("resolv.conf",
                                 std::string("nameserver ") + NamespacePair::PSX_ADDRESS + "\n");
    pair_->write_bridge_etc_file("hosts", "127.0.0.1 localhost\n");
    dns_fd_ = fd;
    return fd;
  }

  void TearDown() override {
    if (dns_fd_ >= 0) ::close(dns_fd_);
  }

  // Adds (`add` true) or deletes a route of `kind` ("unreachable": EHOSTUNREACH, "prohibit":
  // EACCES) to `address`/32 in the bridge's namespace: a connect or a send there then fails at
  // once, and nothing leaves the namespace.
  void set_failing_route(const std::string& kind, const std::string& address, bool add) const {
    ProcessOptions options;
    options.program = ip_command();
    options.arguments = {"-n", pair_->bridge(), "route", add ? "add" : "del", kind, address + "/32"};
    options.output_on_terminal = false;
    PtyProcess ip(options);
    const std::optional<ExitStatus> status = ip.wait_for_exit(WAIT_S);
    ASSERT_TRUE(status && status->exited && status->code == 0) << ip.output() << ip.error_output();
  }

  std::unique_ptr<NamespacePair> pair_;
  int dns_fd_ = -1;
};

// PSX's computer drops off the network while three bridges post: the one with panels shows
// "Reconnecting", the one with the event log tells that PSX stopped answering, both within 15 s,
// and their posts stop; the third, interrupted before the loss is noticed, stops at once. When
// the computer comes back, both connect again and post.
TEST_F(NetworkFaults, PsxComputerVanishesAndComesBack) {
  const auto sim = start_psx_sim();
  NamespacedBridge panels(*pair_, NamespacePair::PSX_ADDRESS, PSX_PORT);
  NamespacedBridge log(*pair_, NamespacePair::PSX_ADDRESS, PSX_PORT, {"--log"});
  NamespacedBridge interrupted(*pair_, NamespacePair::PSX_ADDRESS, PSX_PORT);
  for (NamespacedBridge* bridge : {&panels, &log, &interrupted}) {
    ASSERT_TRUE(bridge->wait_for_posts(3, 2 * WAIT_S)) << bridge->process().output();
  }

  pair_->set_psx_link(false);
  const double vanished_at = monotonic_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_GT(interrupted.post_times().back(), vanished_at) << "posts go on until the loss is noticed";
  const std::optional<double> stop_s = interrupted.stop_with(SIGINT);
  ASSERT_TRUE(stop_s) << "still running after SIGINT with PSX's computer gone";
  report("stop while PSX's computer is gone, before the loss is noticed", *stop_s);
  EXPECT_LT(*stop_s, STOP_BOUND_S);

  const std::optional<double> panel_seen_at = panels.wait_for_text("Reconnecting", 20.0);
  const std::optional<double> log_seen_at = log.wait_for_text(
      "Reconnecting: connection to " + endpoint(NamespacePair::PSX_ADDRESS, PSX_PORT) +
          " lost (PSX stopped answering)",
      20.0);
  ASSERT_TRUE(panel_seen_at) << panels.process().output();
  ASSERT_TRUE(log_seen_at) << log.process().output();
  report("loss noticed (panels)", *panel_seen_at - vanished_at);
  report("loss noticed (event log)", *log_seen_at - vanished_at);
  EXPECT_LT(*panel_seen_at - vanished_at, DETECTION_BOUND_S);
  EXPECT_LT(*log_seen_at - vanished_at, DETECTION_BOUND_S);

  // No post while the computer stays away.
  const double noticed_at = std::max(*panel_seen_at, *log_seen_at);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double link_up_at = monotonic_seconds();
  for (NamespacedBridge* bridge : {&panels, &log}) {
    EXPECT_LT(bridge->post_times().back(), noticed_at) << "a post after the loss was noticed";
  }

  pair_->set_psx_link(true);
  for (NamespacedBridge* bridge : {&panels, &log}) {
    const std::size_t before = bridge->post_times().size();
    ASSERT_TRUE(bridge->wait_for_posts(before + 2, 3 * WAIT_S)) << bridge->process().output();
    EXPECT_GT(bridge->post_times().back(), link_up_at);
  }
  EXPECT_TRUE(log.wait_for_text("Connected (" + endpoint(NamespacePair::PSX_ADDRESS, PSX_PORT) + ")",
                                WAIT_S, 2));
  for (NamespacedBridge* bridge : {&panels, &log}) EXPECT_TRUE(bridge->stop_with(SIGINT));
}

// A PSX that sends nothing for 40 s answers the keepalive probes: the connection stays, and the
// bridge posts the last known state about once a second.
TEST_F(NetworkFaults, SilentPsxKeepsItsConnection) {
  const auto server = start_fake_psx();
  NamespacedBridge bridge(*pair_, NamespacePair::PSX_ADDRESS, server->port());
  ASSERT_TRUE(server->wait_for_received_bytes(0, REGISTRATION.size(), WAIT_S));
  ASSERT_TRUE(server->send(example_aircraft_block()));
  ASSERT_TRUE(bridge.wait_for_posts(1, WAIT_S));
  const double silent_from = monotonic_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(40));

  const auto connections = server->connections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_FALSE(connections[0].peer_closed);
  EXPECT_EQ(bridge.process().output().find("Reconnecting"), std::string::npos);
  std::size_t posts_while_silent = 0;
  for (const double t : bridge.post_times()) posts_while_silent += t > silent_from ? 1 : 0;
  EXPECT_GE(posts_while_silent, 36u);
  EXPECT_LE(posts_while_silent, 42u);
  EXPECT_TRUE(bridge.stop_with(SIGINT));
  EXPECT_TRUE(server->wait_until(
      [](const std::vector<ServerConnection>& seen) {
        return seen[0].received == std::string(REGISTRATION) + std::string(EXIT_LINE);
      },
      WAIT_S));
}

// PSX's computer is up but nothing listens on the port: it answers with a reset, which across a
// real link arrives after the connect has begun to wait. "Waiting for" follows each time, and a
// new attempt every 2 s.
TEST_F(NetworkFaults, ComputerUpButPsxNotRunning) {
  NamespacedBridge bridge(*pair_, NamespacePair::PSX_ADDRESS, PSX_PORT);
  // The PSX row names the reason, in the short form that an 80-column panel has room for.
  const std::string waiting = "Waiting for " + endpoint(NamespacePair::PSX_ADDRESS, PSX_PORT) + " (refused)";
  ASSERT_TRUE(bridge.wait_for_text(waiting, WAIT_S)) << bridge.process().output();
  const double first_wait_seen_at = monotonic_seconds();
  ASSERT_TRUE(bridge.wait_for_text(waiting, 3 * WAIT_S, 4));
  const double attempt_period_s = (monotonic_seconds() - first_wait_seen_at) / 3.0;
  report("period of connection attempts to a refusing computer", attempt_period_s);
  EXPECT_GT(attempt_period_s, 1.9);
  EXPECT_LT(attempt_period_s, 2.6);
  EXPECT_TRUE(bridge.stop_with(SIGINT));
}

// No route to PSX, then a PSX computer that refuses, then PSX: the event log names each reason
// once, however many attempts fail for it, and the panel's PSX row names it in the room it has.
// Not on macOS, so no note on the Local Network.
TEST_F(NetworkFaults, EachReasonIsToldOncePerChange) {
  set_failing_route("unreachable", NamespacePair::PSX_ADDRESS, true);
  NamespacedBridge log(*pair_, NamespacePair::PSX_ADDRESS, PSX_PORT, {"--log"});
  NamespacedBridge panels(*pair_, NamespacePair::PSX_ADDRESS, PSX_PORT);
  const std::string target = endpoint(NamespacePair::PSX_ADDRESS, PSX_PORT);
  ASSERT_TRUE(log.wait_for_text("Waiting for " + target + " (no route)\n", WAIT_S))
      << log.process().output();
  // The 80-column panel has room for the reason.
  ASSERT_TRUE(panels.wait_for_text("Waiting for " + target + " (no route)", WAIT_S, 3))
      << panels.process().output();

  set_failing_route("unreachable", NamespacePair::PSX_ADDRESS, false);
  ASSERT_TRUE(log.wait_for_text("Waiting for " + target + " (refused: is PSX's network server on?)\n",
                                2 * WAIT_S))
      << log.process().output();
  // The panel has room for the short form only: 28 + 39 code points are more than its 61.
  ASSERT_TRUE(panels.wait_for_text("Waiting for " + target + " (refused)", 2 * WAIT_S, 3))
      << panels.process().output();

  const auto sim = start_psx_sim();
  ASSERT_TRUE(log.wait_for_text("Connected (" + target + ")", 2 * WAIT_S)) << log.process().output();
  const std::string output = log.process().output();
  EXPECT_EQ(occurrences(output, "(no route)"), 1u) << output;
  EXPECT_EQ(occurrences(output, "(refused: is PSX's network server on?)"), 1u) << output;
  EXPECT_EQ(occurrences(output, "Waiting for "), 2u) << output;
  for (NamespacedBridge* bridge : {&log, &panels}) {
    EXPECT_EQ(bridge->process().output().find("Local Network"), std::string::npos)
        << bridge->process().output();
    EXPECT_TRUE(bridge->stop_with(SIGINT));
  }
}

// A host name that no source knows: "name not found", once in the log over several attempts.
TEST_F(NetworkFaults, AHostNameThatIsNotFoundIsToldSo) {
  pair_->write_bridge_etc_file("nsswitch.conf", "hosts: files\n");
  pair_->write_bridge_etc_file("hosts", "127.0.0.1 localhost\n");
  NamespacedBridge log(*pair_, PSX_NAME, PSX_PORT, {"--log"});
  NamespacedBridge panels(*pair_, PSX_NAME, PSX_PORT);
  const std::string waiting = "Waiting for " + endpoint(PSX_NAME, PSX_PORT) + " (name not found)";
  ASSERT_TRUE(panels.wait_for_text(waiting, 3 * WAIT_S, 3)) << panels.process().output();
  const std::string output = log.process().output();
  EXPECT_EQ(occurrences(output, waiting + "\n"), 1u) << output;
  EXPECT_EQ(occurrences(output, "Waiting for "), 1u) << output;
  for (NamespacedBridge* bridge : {&log, &panels}) EXPECT_TRUE(bridge->stop_with(SIGINT));
}

// On macOS (the stand-in says so), a connect to a local address that fails as the Local Network
// privacy makes it fail (EACCES from a `prohibit` route, EHOSTUNREACH from an `unreachable` one)
// brings the note: once in the log for the whole outage, under every panel until connected.
TEST_F(NetworkFaults, TheLocalNetworkNoteForPsxComesOncePerOutage) {
  const std::string prohibited = "10.213.0.4";
  const std::string unreachable = "10.213.0.5";
  set_failing_route("prohibit", prohibited, true);
  set_failing_route("unreachable", unreachable, true);
  NamespacedBridge prohibited_log(*pair_, prohibited, PSX_PORT, {"--log"}, AS_ON_MACOS);
  NamespacedBridge unreachable_log(*pair_, unreachable, PSX_PORT, {"--log"}, AS_ON_MACOS);
  NamespacedBridge panels(*pair_, prohibited, PSX_PORT, {}, AS_ON_MACOS);
  ASSERT_TRUE(panels.wait_for_text("Waiting for " + endpoint(prohibited, PSX_PORT) + " (not permitted)",
                                   3 * WAIT_S, 3))
      << panels.process().output();
  // Under the "Waiting for" panels and the "Connecting to" panels between them.
  EXPECT_TRUE(panels.wait_for_text(LOCAL_NETWORK_NOTE_START, WAIT_S, 5)) << panels.process().output();
  for (const auto& [bridge, address, reason] :
       {std::tuple{&prohibited_log, prohibited, "not permitted"},
        std::tuple{&unreachable_log, unreachable, "no route"}}) {
    const std::string output = bridge->process().output();
    const std::string waiting = "Waiting for " + endpoint(address, PSX_PORT) + " (" + reason + ")\n";
    EXPECT_EQ(occurrences(output, waiting), 1u) << output;
    EXPECT_EQ(occurrences(output, std::string(LOCAL_NETWORK_NOTE) + "\n"), 1u) << output;
    // The note follows its "Waiting for" line.
    EXPECT_NE(output.find(waiting), std::string::npos);
    EXPECT_GT(output.find(LOCAL_NETWORK_NOTE), output.find(waiting)) << output;
  }
  for (NamespacedBridge* bridge : {&prohibited_log, &unreachable_log, &panels}) {
    EXPECT_TRUE(bridge->stop_with(SIGINT));
  }
}

// On macOS, sends to an EFB app at a local address that fail as the Local Network privacy makes
// them fail: one log line with the reason and the note, however many heartbeats fail, and the
// EFB row says where to allow it; once sends go out again, one line says so and the row is back.
TEST_F(NetworkFaults, TheLocalNetworkNoteForAnEfbAppComesOncePerEpisode) {
  const std::string ipad = NamespacePair::PSX_ADDRESS;  // held in PSX's namespace: sends arrive
  set_failing_route("prohibit", ipad, true);
  // PSX is looked for on the bridge's own loopback, where nothing listens: the EFB heartbeat goes
  // on between the attempts.
  NamespacedBridge log(*pair_, "127.0.0.1", PSX_PORT, {"--log", "--efb", ipad}, AS_ON_MACOS);
  NamespacedBridge panels(*pair_, "127.0.0.1", PSX_PORT, {"--efb", ipad}, AS_ON_MACOS);
  const std::string failed = "EFB: cannot send to " + endpoint(ipad, 4000) + " (not permitted)\n";
  ASSERT_TRUE(log.wait_for_text(failed, WAIT_S)) << log.process().output();
  ASSERT_TRUE(panels.wait_for_text("blocked by macOS? Privacy & Security → Local Network", WAIT_S))
      << panels.process().output();
  std::this_thread::sleep_for(std::chrono::seconds(4));  // four more heartbeats fail
  std::string output = log.process().output();
  EXPECT_EQ(occurrences(output, failed), 1u) << output;
  EXPECT_EQ(occurrences(output, std::string(LOCAL_NETWORK_NOTE) + "\n"), 1u) << output;
  // The refused connection to PSX on loopback is no local network matter: no note for it.
  EXPECT_EQ(occurrences(output, "Waiting for 127.0.0.1:10747 (refused: is PSX's network server on?)\n"), 1u)
      << output;

  set_failing_route("prohibit", ipad, false);
  const std::string again = "EFB: sending to " + endpoint(ipad, 4000) + " again\n";
  ASSERT_TRUE(log.wait_for_text(again, 15.0)) << log.process().output();
  const std::size_t panels_seen = panels.process().output().size();
  ASSERT_TRUE(panels.process().wait_for_output(
      [&](const std::string& all) {
        return all.find("GDL90 " + endpoint(ipad, 4000), panels_seen) != std::string::npos;
      },
      WAIT_S))
      << panels.process().output();
  output = log.process().output();
  EXPECT_EQ(occurrences(output, failed), 1u) << output;
  EXPECT_EQ(occurrences(output, again), 1u) << output;
  for (NamespacedBridge* bridge : {&log, &panels}) EXPECT_TRUE(bridge->stop_with(SIGINT));
}

// A name whose first address (in the resolver's order) never answers and whose second accepts:
// the attempt moves on to the second after the connect's 1.0 s and connects there.
TEST_F(NetworkFaults, HostNameWhoseFirstAddressNeverAnswers) {
  pair_->write_bridge_etc_file("hosts", std::string("127.0.0.1 localhost\n") +
                                            NamespacePair::UNANSWERED_ADDRESS + " " + PSX_NAME +
                                            "\n" + NamespacePair::PSX_ADDRESS + " " + PSX_NAME +
                                            "\n");
  pair_->write_bridge_etc_file("host.conf", "multi on\n");
  // The resolver's order, as the bridge will see it: the address that never answers first.
  ProcessOptions lookup = in_namespace(pair_->bridge(), "/usr/bin/getent", {"ahostsv4", PSX_NAME});
  lookup.output_on_terminal = false;
  PtyProcess getent(lookup);
  ASSERT_TRUE(getent.wait_for_exit(WAIT_S));
  ASSERT_EQ(getent.output().substr(0, getent.output().find(' ')), NamespacePair::UNANSWERED_ADDRESS)
      << getent.output();

  const auto server = start_fake_psx();
  const double started_at = monotonic_seconds();
  NamespacedBridge bridge(*pair_, PSX_NAME, server->port());
  ASSERT_TRUE(server->wait_for_received_bytes(0, REGISTRATION.size(), WAIT_S))
      << bridge.process().output();
  EXPECT_GT(server->connections()[0].accepted_at_s - started_at, 0.9);
  EXPECT_EQ(bridge.process().output().find("Waiting for"), std::string::npos);
  ASSERT_TRUE(server->send(example_aircraft_block()));
  EXPECT_TRUE(bridge.wait_for_posts(1, WAIT_S));
  EXPECT_TRUE(bridge.stop_with(SIGINT));
}

// A DNS server that never answers: each stopping signal ends the program within moments while
// it looks the name up, with "Stopped." and status 0.
class SilentDnsServer : public NetworkFaults, public testing::WithParamInterface<int> {};

TEST_P(SilentDnsServer, EveryStoppingSignalEndsALookUpAtOnce) {
  const int dns = start_silent_dns();
  NamespacedBridge bridge(*pair_, PSX_NAME, PSX_PORT);
  ASSERT_TRUE(bridge.wait_for_text("Connecting to " + endpoint(PSX_NAME, PSX_PORT), WAIT_S));
  pollfd query{dns, POLLIN, 0};
  ASSERT_EQ(::poll(&query, 1, 5000), 1) << "no query reached the silent DNS server";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::optional<double> stop_s = bridge.stop_with(GetParam());
  ASSERT_TRUE(stop_s) << "still running 5 s after the signal during a look-up";
  report(std::string("stop during a look-up, ") + strsignal(GetParam()), *stop_s);
  EXPECT_LT(*stop_s, STOP_BOUND_S);
  EXPECT_EQ(bridge.process().output().find("Waiting for"), std::string::npos)
      << "the look-up ended before the signal came";
}

INSTANTIATE_TEST_SUITE_P(Signals, SilentDnsServer, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& signal_case) {
                           return std::string(sigabbrev_np(signal_case.param));
                         });

// An EFB app named by a host name while the DNS server never answers: the name is looked up
// beside the main loop, so the posts keep their cadence and a stop comes at once.
TEST_F(NetworkFaults, EfbHostNameLookedUpAgainstASilentDnsServerHoldsNothingUp) {
  const int dns = start_silent_dns();
  const auto sim = start_psx_sim();
  NamespacedBridge bridge(*pair_, NamespacePair::PSX_ADDRESS, PSX_PORT,
                          {"--efb", "ipad.corvanel.test"});
  pollfd query{dns, POLLIN, 0};
  ASSERT_EQ(::poll(&query, 1, 5000), 1) << "no query reached the silent DNS server";
  ASSERT_TRUE(bridge.wait_for_posts(2, WAIT_S)) << bridge.process().output();
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const std::vector<double> times = bridge.post_times();
  double longest_gap_s = 0.0;
  for (std::size_t i = 1; i < times.size(); ++i) {
    longest_gap_s = std::max(longest_gap_s, times[i] - times[i - 1]);
  }
  report("longest gap between posts while an EFB name is looked up", longest_gap_s);
  EXPECT_LT(longest_gap_s, 1.5) << "the look-up held up the main loop";
  const std::optional<double> stop_s = bridge.stop_with(SIGINT);
  ASSERT_TRUE(stop_s) << "still running 5 s after SIGINT";
  report("stop while an EFB name is looked up", *stop_s);
  EXPECT_LT(*stop_s, STOP_BOUND_S);
}

// A hundred look-ups abandoned in a row while the DNS server stays silent leave the descriptors,
// threads and resident memory of the process as they were, once the resolver calls return.
TEST_F(NetworkFaults, AbandonedLookUpsLeaveNothingBehind) {
  start_silent_dns();
  ProcessOptions options = in_namespace(pair_->bridge(), CORVANEL_LOOKUP_CHURN_EXECUTABLE,
                                        {PSX_NAME, "100"});
  // Short resolver timeouts, so that the abandoned look-ups end soon.
  options.environment = {{"RES_OPTIONS", "timeout:1 attempts:1"}};
  options.output_on_terminal = false;
  PtyProcess churn(options);
  const std::optional<ExitStatus> status = churn.wait_for_exit(90.0);
  ASSERT_TRUE(status && status->exited && status->code == 0) << churn.error_output();
  std::istringstream figures(churn.output());
  std::string name;
  long before = 0;
  long after = 0;
  std::printf("[ MEASURED ] look-up churn:\n%s", churn.output().c_str());
  while (figures >> name) {
    if (name == "abandoned" || name == "ended_early") {
      figures >> before;
      if (name == "abandoned") {
        EXPECT_GE(before, 100);
      } else {
        EXPECT_EQ(before, 0) << "look-ups ended before being abandoned";
      }
      continue;
    }
    figures >> before >> after;
    if (name == "resident_kib") {
#ifndef CORVANEL_SANITIZED_BUILD  // AddressSanitizer keeps freed memory in quarantine
      EXPECT_LT(after - before, 1024) << "resident memory grew";
#endif
    } else {
      EXPECT_EQ(after, before) << name;
    }
  }
}


// The bridge's namespace also holds 10.213.1.1/24 with its broadcast address: --efb and --xgps
// refuse 10.213.1.255 at start, as the interface list tells, before anything is sent: status 2
// with the reason, no connection to PSX, no CoreFoundation call, and no Local Network note, also
// as on macOS (the address is a private one). 10.213.1.127, which a /25 would make a broadcast
// address but this /24 does not, is an EFB device like any other, and the bridge runs.
TEST_F(NetworkFaults, TheBroadcastAddressOfAnOwnNetworkIsRefusedAtStart) {
  pair_->add_bridge_address_with_broadcast("10.213.1.1/24");
  const auto server = start_fake_psx();
  struct Case {
    std::vector<std::string> arguments;
    std::string refusal;  // empty: accepted
  };
  const std::string never = ", and Corvanel never broadcasts: give the EFB device's own address";
  const Case cases[] = {
      {{"--efb", "10.213.1.255"},
       "argument --efb: '10.213.1.255' is the broadcast address of a local network" + never +
           " (or --efb auto for an app that announces itself: ForeFlight, Enroute Flight Navigation)\n"},
      {{"--xgps", "10.213.1.255:49002"},
       "argument --xgps: '10.213.1.255' is the broadcast address of a local network" + never + "\n"},
      {{"--efb", "10.213.1.127"}, ""},
  };
  std::size_t connections = 0;
  for (const Case& c : cases) {
    const std::string& target = c.arguments[1];
    NamespacedBridge bridge(*pair_, NamespacePair::PSX_ADDRESS, server->port(), c.arguments, AS_ON_MACOS);
    if (c.refusal.empty()) {
      ++connections;
      EXPECT_TRUE(server->wait_for_received_bytes(connections - 1, REGISTRATION.size(), WAIT_S)) << target;
      EXPECT_TRUE(bridge.stop_with(SIGINT)) << target;
      continue;
    }
    const std::optional<ExitStatus> status = bridge.process().wait_for_exit(WAIT_S);
    ASSERT_TRUE(status.has_value()) << target << " was not refused: " << bridge.process().output();
    EXPECT_TRUE(status->exited && status->code == 2) << target << ": " << status->code;
    EXPECT_TRUE(bridge.process().error_output().ends_with("error: " + c.refusal)) << bridge.process().error_output();
    EXPECT_EQ(bridge.process().output().find(LOCAL_NETWORK_NOTE_START), std::string::npos) << target;
    EXPECT_EQ(bridge.log_records(), 0u) << target << ": CoreFoundation was bound";
    EXPECT_EQ(server->connections().size(), connections) << target << ": PSX was reached";
  }
}

// The same silent DNS server through the EFB name's look-ups again and again (each failing after
// the resolver's timeouts, the next soon after): the frames to a numeric EFB target keep their
// 5 a second, the posts their cadence, the failed look-up is told once, and a stop during a
// look-up comes at once.
TEST_F(NetworkFaults, EfbNameLookedUpAgainAndAgainAgainstASilentDnsServerHoldsNothingUp) {
  start_silent_dns();
  const auto sim = start_psx_sim();
  const auto app = pair_->in_psx_namespace(
      [] { return std::make_unique<UdpListener>(std::vector<int>{0}, NamespacePair::PSX_ADDRESS); });
  NamespacedBridge bridge(*pair_, NamespacePair::PSX_ADDRESS, PSX_PORT,
                          {"--log", "--efb", "ipad.corvanel.test",
                           "--efb", endpoint(NamespacePair::PSX_ADDRESS, app->port(0))});
  const std::string failed =
      "EFB: cannot look up ipad.corvanel.test (look-up failed); nothing is sent to it until it is found";
  ASSERT_TRUE(bridge.process().wait_for_output(
      [&](const std::string& out) { return out.find(failed) != std::string::npos; }, 45.0))
      << bridge.process().output();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const std::vector<double> times = bridge.post_times();
  double longest_post_gap_s = 0.0;
  for (std::size_t i = 1; i < times.size(); ++i) {
    longest_post_gap_s = std::max(longest_post_gap_s, times[i] - times[i - 1]);
  }
  const std::vector<Datagram> frames = app->received();
  double longest_frame_gap_s = 0.0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    longest_frame_gap_s = std::max(longest_frame_gap_s, frames[i].t - frames[i - 1].t);
  }
  report("longest gap between posts while EFB look-ups fail", longest_post_gap_s);
  report("longest gap between EFB datagrams while EFB look-ups fail", longest_frame_gap_s);
  EXPECT_GT(times.size(), 10u);
  EXPECT_LT(longest_post_gap_s, 1.5) << "the look-ups held up the posts";
  EXPECT_GT(frames.size(), 100u);
  EXPECT_LT(longest_frame_gap_s, 0.5) << "the look-ups held up the EFB frames";
  const std::optional<double> stop_s = bridge.stop_with(SIGINT);
  ASSERT_TRUE(stop_s) << "still running 5 s after SIGINT";
  report("stop while EFB look-ups fail", *stop_s);
  EXPECT_LT(*stop_s, STOP_BOUND_S);
  EXPECT_EQ(occurrences(bridge.process().output(), failed), 1u) << bridge.process().output();
}

// A listener at `address`:PSX_PORT in PSX's namespace that accepts every connection, sends it
// `answer` (nothing when empty) and keeps it open; it counts the connections.
class PortListener {
 public:
  PortListener(const NamespacePair& pair, const std::string& address, std::string answer)
      : answer_(std::move(answer)) {
    fd_ = pair.in_psx_namespace([] { return ::socket(AF_INET, SOCK_STREAM, 0); });
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(PSX_PORT);
    inet_pton(AF_INET, address.c_str(), &bound.sin_addr);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0) << address;
    EXPECT_EQ(::listen(fd_, 16), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~PortListener() {
    stop_ = true;
    thread_.join();
    for (const int fd : accepted_) ::close(fd);
    ::close(fd_);
  }
  PortListener(const PortListener&) = delete;
  PortListener& operator=(const PortListener&) = delete;

  int connections() const { return count_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd watched{fd_, POLLIN, 0};
      if (::poll(&watched, 1, 20) <= 0) continue;
      const int fd = ::accept(fd_, nullptr, nullptr);
      if (fd < 0) continue;
      ++count_;
      if (!answer_.empty()) ::send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      accepted_.push_back(fd);
    }
  }

  std::string answer_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::vector<int> accepted_;  // the serving thread's until it is joined
  std::thread thread_;
};

// The home network of the search tests: the bridge's end has 10.213.1.1/24 besides the pair's
// /29 and a public 198.51.100.1/24; PSX's computer holds a server that answers something else
// (.21), one that accepts and stays silent (.22) and, on the public link, a listener that
// answers like PSX but must never be asked. Every other address of the /24 has no host.
class PsxSearch : public NetworkFaults {
 protected:
  static constexpr const char* HOME_NETWORK_ADDRESS = "10.213.1.1/24";
  static constexpr const char* FIRST_PSX = "10.213.1.40";
  static constexpr const char* MOVED_PSX = "10.213.1.52";

  void SetUp() override {
    NetworkFaults::SetUp();
    if (IsSkipped()) return;
    pair_->add_bridge_address_with_broadcast(HOME_NETWORK_ADDRESS);
    pair_->add_bridge_address_with_broadcast("198.51.100.1/24");
    for (const char* address : {"10.213.1.21/24", "10.213.1.22/24", "198.51.100.20/24"}) {
      pair_->set_psx_address(address, true);
    }
    other_ = std::make_unique<PortListener>(*pair_, "10.213.1.21", "HTTP/1.0 400 Bad Request\r\n\r\n");
    silent_ = std::make_unique<PortListener>(*pair_, "10.213.1.22", "");
    public_psx_ = std::make_unique<PortListener>(*pair_, "198.51.100.20", "id=9\r\n");
    std::string folder = testing::TempDir() + "corvanel_search_XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    home_ = folder;
  }

  void TearDown() override {
    if (public_psx_) {
      EXPECT_EQ(public_psx_->connections(), 0) << "a public address was asked";
    }
    public_psx_.reset();
    other_.reset();
    silent_.reset();
    if (!home_.empty()) std::system(("rm -rf '" + home_ + "'").c_str());
    NetworkFaults::TearDown();
  }

  // psx-sim at `address` (one of PSX's computer's, on the home network), with PSX's welcome,
  // whose "id=" line is what the search knows PSX by.
  std::unique_ptr<PtyProcess> start_psx_sim_at(const std::string& address) {
    pair_->set_psx_address(address + "/24", true);
    return start_psx_sim(address, "--no-background");
  }

  // The environment of a bridge whose home and cache are the test's own.
  std::vector<std::pair<std::string, std::string>> own_home() const {
    return {{"HOME", home_}, {"XDG_CACHE_HOME", home_ + "/cache"}};
  }

  std::string cached_text() const {
    std::ifstream file(home_ + "/cache/corvanel/psx-address");
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  std::unique_ptr<PortListener> other_;
  std::unique_ptr<PortListener> silent_;
  std::unique_ptr<PortListener> public_psx_;
  std::string home_;
};

// -ip auto finds psx-sim on the home network past the servers that are not PSX, posts its
// aircraft and remembers the address; when PSX's computer takes another address, the bridge
// follows it without a restart.
TEST_F(PsxSearch, FindsPsxOnTheHomeNetworkAndFollowsItToANewAddress) {
  auto sim = start_psx_sim_at(FIRST_PSX);
  NamespacedBridge bridge(*pair_, "auto", PSX_PORT, {"--log"}, own_home());
  const double started = monotonic_seconds();
  ASSERT_TRUE(bridge.wait_for_posts(2, 3 * WAIT_S)) << bridge.process().output();
  report("-ip auto: first post after the start", bridge.post_times().front() - started);
  EXPECT_TRUE(bridge.wait_for_text(std::string("PSX found at ") + FIRST_PSX + "\n", 0.1))
      << bridge.process().output();
  EXPECT_TRUE(bridge.wait_for_text("Connected (" + endpoint(FIRST_PSX, PSX_PORT) + ", found on the network)", 0.1));
  EXPECT_EQ(cached_text(), std::string(FIRST_PSX) + "\n");
  EXPECT_GE(other_->connections(), 1);
  EXPECT_GE(silent_->connections(), 1);

  // PSX's computer gets another address; psx-sim starts again there.
  sim.reset();
  pair_->set_psx_address(std::string(FIRST_PSX) + "/24", false);
  sim = start_psx_sim_at(MOVED_PSX);
  const double moved_at = monotonic_seconds();
  const std::size_t posts_before = bridge.post_times().size();
  ASSERT_TRUE(bridge.wait_for_posts(posts_before + 2, 60.0)) << bridge.process().output();
  const double resumed_s = bridge.post_times()[posts_before] - moved_at;
  report("-ip auto: posts resumed after PSX moved", resumed_s);
  EXPECT_LT(resumed_s, 60.0);
  const std::string found = std::string("PSX found at ") + MOVED_PSX + " (was " + FIRST_PSX + ")";
  EXPECT_EQ(occurrences(bridge.process().output(), found), 1u) << bridge.process().output();
  EXPECT_EQ(cached_text(), std::string(MOVED_PSX) + "\n");
  EXPECT_TRUE(bridge.stop_with(SIGINT));
}

// Nothing answers as PSX: the panel shows the search's progress, and each stopping signal ends
// the bridge in the middle of it at once.
class PsxSearchStop : public PsxSearch, public testing::WithParamInterface<int> {};

TEST_P(PsxSearchStop, AStoppingSignalEndsASearchAtOnce) {
  NamespacedBridge bridge(*pair_, "auto", PSX_PORT, {}, own_home());
  ASSERT_TRUE(bridge.wait_for_text("Looking for PSX: 10.213.1.0/24, ", 3 * WAIT_S)) << bridge.process().output();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const std::optional<double> stop_s = bridge.stop_with(GetParam());
  ASSERT_TRUE(stop_s) << "still running 5 s after the signal";
  report(std::string("stop during a search, signal ") + std::to_string(GetParam()), *stop_s);
  EXPECT_LT(*stop_s, STOP_BOUND_S);
  EXPECT_EQ(cached_text(), "") << "nothing found, nothing remembered";
}

INSTANTIATE_TEST_SUITE_P(Signals, PsxSearchStop, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& signal_case) {
                           return std::string(sigabbrev_np(signal_case.param));
                         });

// A search that finds nothing tells, in the log, every network it searched, and looks again.
TEST_F(PsxSearch, NothingFoundIsToldOncePerSearch) {
  NamespacedBridge bridge(*pair_, "auto", PSX_PORT, {"--log"}, own_home());
  const std::string nothing =
      "No PSX on this Mac, 10.213.0.0/29 (5 addresses) or 10.213.1.0/24 (253 addresses); looking again in 30 s";
  ASSERT_TRUE(bridge.wait_for_text(nothing, 3 * WAIT_S)) << bridge.process().output();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(occurrences(bridge.process().output(), "No PSX on"), 1u) << bridge.process().output();
  EXPECT_EQ(occurrences(bridge.process().output(), "Looking for PSX"), 1u);
  EXPECT_TRUE(bridge.stop_with(SIGTERM));
}

}  // namespace
}  // namespace corvanel::e2e
