// Runs the real psx-sim executable and talks to it over TCP like the bridge does. Every wait is
// bounded by a generous deadline; nothing here asserts on how long something took.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fast_float/fast_float.h>

#include "flight/geodesy.h"
#include "tools/psx-sim/variable_set.h"

extern char** environ;

namespace {

constexpr double STARTUP_DEADLINE_S = 30.0;
constexpr double COLLECT_S = 5.0;
constexpr double CLOSE_DEADLINE_S = 15.0;

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// psx-sim as a child process whose standard output is a pipe; killed if the test ends early.
class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& arguments) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    std::vector<std::string> storage = {PSX_SIM_PATH};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    for (std::string& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, PSX_SIM_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    stdout_fd_ = out[0];
  }

  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_fd_ >= 0) close(stdout_fd_);
  }

  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // The first line of standard output, without its "\n", or nothing by the deadline.
  std::optional<std::string> first_line(double deadline_s) {
    std::string text;
    while (now_s() < deadline_s) {
      pollfd fd{stdout_fd_, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      char c;
      if (read(stdout_fd_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return text;
      text += c;
    }
    return std::nullopt;
  }

  // Sends `signal` and waits for the exit; the wait status, or nothing by the deadline.
  std::optional<int> stop(int signal, double deadline_s) {
    kill(pid_, signal);
    while (now_s() < deadline_s) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
};

struct ReceivedLine {
  double time_s;
  std::string text;
};

// One TCP client of psx-sim that keeps every line it receives with its arrival time.
class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool closed_by_server() const { return closed_; }
  const std::vector<ReceivedLine>& lines() const { return lines_; }

  bool send_text(const std::string& text) {
    return send(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  }

  // Reads what is waiting (call when poll says the socket is readable).
  void read_available() {
    char block[4096];
    const ssize_t received = recv(fd_, block, sizeof block, 0);
    if (received <= 0) {
      closed_ = true;
      return;
    }
    const double now = now_s();
    buffer_.append(block, static_cast<std::size_t>(received));
    std::size_t feed;
    while ((feed = buffer_.find('\n')) != std::string::npos) {
      lines_.push_back(ReceivedLine{now, buffer_.substr(0, feed)});
      buffer_.erase(0, feed + 1);
    }
  }

  std::set<std::string> variable_names() const {
    std::set<std::string> names;
    for (const ReceivedLine& line : lines_) names.insert(line.text.substr(0, line.text.find('=')));
    return names;
  }

 private:
  int fd_ = -1;
  bool closed_ = false;
  std::string buffer_;
  std::vector<ReceivedLine> lines_;
};

// Reads from every client that is still open until `until_s`, or until all in `wait_for_close`
// have been closed by the server.
void pump(const std::vector<Client*>& clients, double until_s, const std::vector<Client*>& wait_for_close = {}) {
  while (now_s() < until_s) {
    if (!wait_for_close.empty()) {
      bool all_closed = true;
      for (const Client* client : wait_for_close) all_closed &= client->closed_by_server();
      if (all_closed) return;
    }
    std::vector<pollfd> fds;
    std::vector<Client*> open;
    for (Client* client : clients) {
      if (client->closed_by_server()) continue;
      fds.push_back(pollfd{client->fd(), POLLIN, 0});
      open.push_back(client);
    }
    if (fds.empty()) return;
    if (poll(fds.data(), static_cast<nfds_t>(fds.size()), 50) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents != 0) open[i]->read_available();
    }
  }
}

std::vector<double> fields(const std::string& line) {
  std::vector<double> values;
  std::size_t start = line.find('=') + 1;
  for (;;) {
    const std::size_t end = line.find(';', start);
    const std::size_t stop = std::min(end, line.size());
    double value = NAN;
    fast_float::from_chars(line.data() + start, line.data() + stop, value);
    values.push_back(value);
    if (end == std::string::npos) return values;
    start = end + 1;
  }
}

TEST(PsxSimProcessTest, ServesDemandedVariablesOnlyAndConsistentPositions) {
  SimProcess sim({"--port", "0", "--bare"});
  ASSERT_TRUE(sim.started());
  const std::optional<std::string> first = sim.first_line(now_s() + STARTUP_DEADLINE_S);
  ASSERT_TRUE(first.has_value());
  const std::string prefix = "psx-sim listening on 127.0.0.1:";
  ASSERT_TRUE(first->starts_with(prefix)) << *first;
  const int port = std::atoi(first->substr(prefix.size()).c_str());
  ASSERT_GT(port, 0) << *first;

  Client plain(port);
  Client demanding(port);
  ASSERT_TRUE(plain.connected() && demanding.connected());
  ASSERT_TRUE(plain.send_text("clientName=Plain\n"));
  ASSERT_TRUE(demanding.send_text("clientName=Corvanel\ndemand=Qs483\ndemand=Qi271\n"));
  pump({&plain, &demanding}, now_s() + COLLECT_S);
  ASSERT_FALSE(plain.closed_by_server());
  ASSERT_FALSE(demanding.closed_by_server());

  EXPECT_EQ(plain.variable_names(), (std::set<std::string>{"Qs121", "Qs118"}));
  EXPECT_EQ(demanding.variable_names(), (std::set<std::string>{"Qs121", "Qs118", "Qs483", "Qi271"}));

  // Ground speed from the positions of consecutive Qs121 lines over the whole run, against the
  // mean of the Qi271 values reported meanwhile.
  std::vector<ReceivedLine> positions;
  double reported_sum_kt = 0.0;
  int reported_count = 0;
  for (const ReceivedLine& line : demanding.lines()) {
    if (line.text.starts_with("Qs121=")) positions.push_back(line);
    if (line.text.starts_with("Qi271=")) {
      reported_sum_kt += fields(line.text).at(0);
      ++reported_count;
    }
  }
  ASSERT_GE(positions.size(), 10u);
  ASSERT_GE(reported_count, 2);
  double path_nm = 0.0;
  for (std::size_t i = 1; i < positions.size(); ++i) {
    const std::vector<double> a = fields(positions[i - 1].text);
    const std::vector<double> b = fields(positions[i].text);
    ASSERT_GE(a.size(), 7u);
    ASSERT_GE(b.size(), 7u);
    path_nm += corvanel::distance_nm(corvanel::rad_to_deg(a[5]), corvanel::rad_to_deg(a[6]),
                                     corvanel::rad_to_deg(b[5]), corvanel::rad_to_deg(b[6]));
  }
  const double hours = (positions.back().time_s - positions.front().time_s) / 3600.0;
  ASSERT_GT(hours, 0.0);
  const double derived_kt = path_nm / hours;
  const double reported_kt = reported_sum_kt / reported_count;
  EXPECT_GT(reported_kt, 100.0);
  EXPECT_NEAR(derived_kt, reported_kt, std::max(10.0, 0.05 * reported_kt));

  // "exit" closes that client only.
  ASSERT_TRUE(plain.send_text("exit\n"));
  pump({&plain, &demanding}, now_s() + CLOSE_DEADLINE_S, {&plain});
  EXPECT_TRUE(plain.closed_by_server());
  EXPECT_FALSE(demanding.closed_by_server());

  // Ctrl-C: every client is closed and the exit status is 0.
  const std::optional<int> status = sim.stop(SIGINT, now_s() + CLOSE_DEADLINE_S);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  pump({&demanding}, now_s() + CLOSE_DEADLINE_S, {&demanding});
  EXPECT_TRUE(demanding.closed_by_server());
}

TEST(PsxSimProcessTest, RejectsABadCommandLine) {
  SimProcess sim({"--rate", "0"});
  ASSERT_TRUE(sim.started());
  EXPECT_FALSE(sim.first_line(now_s() + STARTUP_DEADLINE_S).has_value());
  const std::optional<int> status = sim.stop(0, now_s() + CLOSE_DEADLINE_S);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 2);
}

// The port psx-sim reports on its first line; 0 when it does not start.
int listening_port(SimProcess& sim) {
  if (!sim.started()) return 0;
  const std::optional<std::string> first = sim.first_line(now_s() + STARTUP_DEADLINE_S);
  const std::string prefix = "psx-sim listening on 127.0.0.1:";
  if (!first || !first->starts_with(prefix)) return 0;
  return std::atoi(first->substr(prefix.size()).c_str());
}

// The texts of `lines`, each without the CR of its CR LF ending (EXPECTed there).
std::vector<std::string> crlf_texts(const std::vector<ReceivedLine>& lines) {
  std::vector<std::string> texts;
  for (const ReceivedLine& line : lines) {
    EXPECT_TRUE(line.text.ends_with("\r")) << "no CR LF: " << line.text.substr(0, 80);
    texts.push_back(line.text.substr(0, line.text.size() - (line.text.ends_with("\r") ? 1 : 0)));
  }
  return texts;
}

std::size_t index_of(const std::vector<std::string>& texts, std::string_view text, std::size_t from = 0) {
  for (std::size_t i = from; i < texts.size(); ++i) {
    if (texts[i] == text) return i;
  }
  return texts.size();
}

std::string name_of(const std::string& line) { return line.substr(0, line.find('=')); }

// Latitude and longitude in degrees of a Qs121 line.
std::pair<double, double> position_of(const std::string& qs121) {
  const std::vector<double> f = fields(qs121);
  return {corvanel::rad_to_deg(f.at(5)), corvanel::rad_to_deg(f.at(6))};
}

double nm_between(const std::string& qs121_a, const std::string& qs121_b) {
  const auto [lat_a, lon_a] = position_of(qs121_a);
  const auto [lat_b, lon_b] = position_of(qs121_b);
  return corvanel::distance_nm(lat_a, lon_a, lat_b, lon_b);
}

// The kind letter of a variable name ("Qs121" gives 's') and its number.
std::pair<char, int> kind_of_name(const std::string& name) { return {name.at(1), std::atoi(name.c_str() + 2)}; }

TEST(PsxSimProcessTest, WelcomesEveryClientLikeAPsxMainServerAndAnswersExit) {
  SimProcess sim({"--port", "0"});
  const int port = listening_port(sim);
  ASSERT_GT(port, 0);
  Client first(port);
  ASSERT_TRUE(first.connected());
  ASSERT_TRUE(first.send_text("clientName=Probe\ndemand=Qs483\n"));
  pump({&first}, now_s() + 3.0);
  const std::vector<std::string> texts = crlf_texts(first.lines());
  ASSERT_GT(texts.size(), 3000u);

  EXPECT_EQ(texts[0], "id=1");
  EXPECT_EQ(texts[1], "version=10.181 NG");
  EXPECT_EQ(texts[2], "layout=1");

  // The lexicon: Ls0-569, Lh0-430, Li0-274, each with its mode letter.
  const std::regex lexicon_line("L([shi])([0-9]+)\\(([A-Z])\\)=[A-Za-z0-9]+");
  std::vector<std::string> announced;
  std::size_t i = 3;
  for (std::smatch match; i < texts.size() && std::regex_match(texts[i], match, lexicon_line); ++i) {
    announced.push_back("Q" + match[1].str() + match[2].str());
  }
  std::vector<std::string> psx_names;
  for (const auto& [prefix, count] : {std::pair{"Qs", 570}, std::pair{"Qh", 431}, std::pair{"Qi", 275}}) {
    for (int number = 0; number < count; ++number) psx_names.push_back(prefix + std::to_string(number));
  }
  EXPECT_EQ(announced, psx_names);
  for (const char* line : {"Ls121(E)=PiBaHeAlTas", "Li219(Z)=AcftHeight", "Li271(N)=GroundSpeed",
                           "Ls483(N)=MiscFltData", "Ls562(N)=LeftPfdAlt", "Ls118(E)=TcasPanStat"}) {
    EXPECT_NE(std::find(texts.begin() + 3, texts.begin() + static_cast<long>(i), line), texts.begin() + static_cast<long>(i))
        << line;
  }

  // A few values before load1, Qi0-31 before load2, then the other Qi, every Qh and every Qs;
  // every variable once, some not known yet ("#") and some empty.
  const std::size_t load1 = index_of(texts, "load1", i);
  const std::size_t load2 = index_of(texts, "load2", load1);
  const std::size_t load3 = index_of(texts, "load3", load2);
  ASSERT_LT(load3 + 2, texts.size());
  std::vector<std::string> early;
  for (std::size_t k = i; k < load1; ++k) early.push_back(name_of(texts[k]));
  EXPECT_EQ(early, (std::vector<std::string>{"Qi138", "Qs440", "Qs439", "Qs450"}));
  // The traffic's values, as PSX gives them: seven slots of four numbers, some of them occupied,
  // and their velocities with the other Qs.
  const std::string& traffic = texts[load1 - 1];
  EXPECT_EQ(std::count(traffic.begin(), traffic.end(), ';'), 28) << traffic;
  EXPECT_NE(traffic.rfind("Qs450=0;0;0;0;", 0), 0u) << traffic;
  const auto qs451 = std::find_if(texts.begin() + static_cast<long>(load2), texts.begin() + static_cast<long>(load3),
                                  [](const std::string& text) { return text.rfind("Qs451=", 0) == 0; });
  ASSERT_NE(qs451, texts.begin() + static_cast<long>(load3));
  EXPECT_EQ(std::count(qs451->begin(), qs451->end(), ';'), 21) << *qs451;
  std::vector<std::string> before_load2;
  for (std::size_t k = load1 + 1; k < load2; ++k) before_load2.push_back(name_of(texts[k]));
  EXPECT_EQ(before_load2, std::vector<std::string>(psx_names.end() - 275, psx_names.end() - 275 + 32));
  std::vector<std::string> before_load3;
  std::size_t empty = 0;
  std::size_t longest = 0;
  for (std::size_t k = load2 + 1; k < load3; ++k) {
    before_load3.push_back(name_of(texts[k]));
    empty += texts[k].ends_with("=") ? 1 : 0;
    longest = std::max(longest, texts[k].size());
  }
  const auto kind_rank = [](char kind) { return kind == 'i' ? 0 : kind == 'h' ? 1 : 2; };
  EXPECT_TRUE(std::is_sorted(before_load3.begin(), before_load3.end(), [&](const std::string& a, const std::string& b) {
    const auto [kind_a, number_a] = kind_of_name(a);
    const auto [kind_b, number_b] = kind_of_name(b);
    return std::pair{kind_rank(kind_a), number_a} < std::pair{kind_rank(kind_b), number_b};
  }));
  std::multiset<std::string> valued(early.begin(), early.end());
  valued.insert(before_load2.begin(), before_load2.end());
  valued.insert(before_load3.begin(), before_load3.end());
  EXPECT_EQ(valued, std::multiset<std::string>(psx_names.begin(), psx_names.end()));
  EXPECT_GE(empty, 45u);
  EXPECT_LE(empty, 75u);
  EXPECT_GT(longest, 1000u);
  EXPECT_NE(std::find(texts.begin() + static_cast<long>(load2), texts.begin() + static_cast<long>(load3), "Qs562=#####"),
            texts.begin() + static_cast<long>(load3));
  for (std::size_t k = load2; k < load3; ++k) {
    if (texts[k].starts_with("Qs121=")) {
      EXPECT_EQ(fields(texts[k]).size(), 7u) << texts[k];
    }
  }

  // After load3 the weather, then the demanded Qs483 with its value, ahead of the second Qs121
  // of the live stream at the latest.
  EXPECT_TRUE(texts[load3 + 1].starts_with("metar=EHAM ")) << texts[load3 + 1];
  const std::size_t live = load3 + 2;
  std::size_t qs483 = texts.size();
  std::size_t live_qs121 = 0;
  for (std::size_t k = live; k < texts.size() && qs483 == texts.size(); ++k) {
    if (texts[k].starts_with("Qs483=")) qs483 = k;
    if (texts[k].starts_with("Qs121=")) ++live_qs121;
  }
  ASSERT_LT(qs483, texts.size());
  EXPECT_LE(live_qs121, 1u);
  EXPECT_EQ(texts[qs483].find('#'), std::string::npos) << texts[qs483];

  // The live stream: hundreds of lines a second, most of them variables the bridge ignores,
  // with the demanded Qs483 but not the undemanded Qi271.
  const double live_s = first.lines().back().time_s - first.lines()[live].time_s;
  ASSERT_GT(live_s, 1.0);
  std::set<std::string> live_names;
  std::size_t background = 0;
  for (std::size_t k = live; k < texts.size(); ++k) {
    live_names.insert(name_of(texts[k]));
    if (!corvanel::psx_sim::is_flight_variable(name_of(texts[k]))) ++background;
    if (texts[k].starts_with("Qs121=")) {
      EXPECT_EQ(fields(texts[k]).size(), 7u) << texts[k];
    }
  }
  EXPECT_GT(static_cast<double>(background) / live_s, 100.0);
  EXPECT_TRUE(live_names.contains("Qs121") && live_names.contains("Qs483"));
  EXPECT_FALSE(live_names.contains("Qi271"));

  // The next client is the next id; "exit" is answered with "exit" before the close.
  Client second(port);
  ASSERT_TRUE(second.connected());
  ASSERT_TRUE(second.send_text("exit\n"));
  pump({&second}, now_s() + CLOSE_DEADLINE_S, {&second});
  EXPECT_TRUE(second.closed_by_server());
  ASSERT_FALSE(second.lines().empty());
  EXPECT_EQ(second.lines().front().text, "id=2\r");
  EXPECT_EQ(second.lines().back().text, "exit\r");
}

TEST(PsxSimProcessTest, ReloadJumpsToAnotherAirportBetweenLoad1AndLoad3) {
  SimProcess sim({"--port", "0", "--reload-every", "1", "--no-background"});
  const int port = listening_port(sim);
  ASSERT_GT(port, 0);
  Client client(port);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send_text("demand=Qs562\ndemand=Qs483\n"));
  pump({&client}, now_s() + 2.7);
  const std::vector<std::string> texts = crlf_texts(client.lines());
  std::string last_position;
  std::vector<std::string> airports;
  for (std::size_t load1 = index_of(texts, "load1"), count = 0; load1 < texts.size();
       load1 = index_of(texts, "load1", load1 + 1), ++count) {
    const std::size_t load2 = index_of(texts, "load2", load1);
    const std::size_t load3 = index_of(texts, "load3", load2);
    ASSERT_LT(load3 + 1, texts.size());
    EXPECT_TRUE(texts[load3 + 1].starts_with("metar=")) << texts[load3 + 1];
    airports.push_back(texts[load3 + 1].substr(6, 4));
    std::string new_position;
    for (std::size_t i = load1; i < load3; ++i) {
      if (texts[i].starts_with("Qs121=")) new_position = texts[i];
    }
    ASSERT_FALSE(new_position.empty());
    if (count > 0) {
      EXPECT_GT(nm_between(last_position, new_position), 100.0) << "at load " << count;
      // The load says the demanded values are not known; they follow the weather, in the order
      // demanded.
      EXPECT_NE(std::find(texts.begin() + static_cast<long>(load2), texts.begin() + static_cast<long>(load3), "Qs562=#####"),
                texts.begin() + static_cast<long>(load3));
      ASSERT_LT(load3 + 3, texts.size());
      EXPECT_TRUE(texts[load3 + 2].starts_with("Qs562=b") || texts[load3 + 2].starts_with("Qs562=s")) << texts[load3 + 2];
      EXPECT_TRUE(texts[load3 + 3].starts_with("Qs483=") && texts[load3 + 3].find('#') == std::string::npos)
          << texts[load3 + 3];
    }
    for (std::size_t i = load3; i < texts.size() && texts[i] != "load1"; ++i) {
      if (texts[i].starts_with("Qs121=")) last_position = texts[i];
    }
  }
  ASSERT_EQ(airports.size(), 3u);  // the welcome and two reloads
  EXPECT_EQ(std::set<std::string>(airports.begin(), airports.end()).size(), 3u);
}

TEST(PsxSimProcessTest, PausedTheAircraftStandsStillAndLittleIsSent) {
  SimProcess sim({"--port", "0", "--pause-every", "1.5", "--pause", "1.2"});
  const int port = listening_port(sim);
  ASSERT_GT(port, 0);
  Client client(port);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send_text("demand=Qs483\n"));
  pump({&client}, now_s() + 3.4);
  const std::vector<std::string> texts = crlf_texts(client.lines());
  const std::size_t paused = index_of(texts, "Qh397=1");
  const std::size_t resumed = index_of(texts, "Qh397=0", paused);
  ASSERT_LT(resumed, texts.size());
  EXPECT_EQ(resumed, paused + 1);  // nothing else while paused
  EXPECT_GT(client.lines()[resumed].time_s - client.lines()[paused].time_s, 0.8);
  std::string before;
  std::string after;
  for (std::size_t i = 0; i < paused; ++i) {
    if (texts[i].starts_with("Qs121=")) before = texts[i];
  }
  for (std::size_t i = resumed; i < texts.size() && after.empty(); ++i) {
    if (texts[i].starts_with("Qs121=")) after = texts[i];
  }
  ASSERT_FALSE(before.empty() || after.empty());
  EXPECT_LT(nm_between(before, after), 0.03);  // 1.2 s of flight would be 0.09 NM
}

TEST(PsxSimProcessTest, ShutdownSendsExitToEveryClientAndEnds) {
  SimProcess sim({"--port", "0", "--shutdown-after", "1.5"});
  const int port = listening_port(sim);
  ASSERT_GT(port, 0);
  Client a(port);
  Client b(port);
  ASSERT_TRUE(a.connected() && b.connected());
  pump({&a, &b}, now_s() + CLOSE_DEADLINE_S, {&a, &b});
  for (const Client* client : {&a, &b}) {
    EXPECT_TRUE(client->closed_by_server());
    ASSERT_FALSE(client->lines().empty());
    EXPECT_EQ(client->lines().back().text, "exit\r");
  }
  const std::optional<int> status = sim.stop(0, now_s() + CLOSE_DEADLINE_S);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// A recording file in the temporary folder, removed with the object.
class RecordingFile {
 public:
  explicit RecordingFile(const std::string& text) {
    char path[] = "/tmp/psx-sim-replay-test-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) {
      path_ = path;
      const ssize_t written = write(fd, text.data(), text.size());
      static_cast<void>(written);
      close(fd);
    }
  }
  ~RecordingFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  RecordingFile(const RecordingFile&) = delete;
  RecordingFile& operator=(const RecordingFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(PsxSimProcessTest, ReplaysARecordingWithItsTimingAndTheDemandFilter) {
  const RecordingFile recording(
      "# a short session\n"
      "0 id=7\n"
      "0 Qs121=1;2;3;4;5;6;7\n"
      "0 Qs483=1405;15;-2;270;25;-35\n"
      "# cut here\n"
      "400 Qi219=1200\n"
      "400 Qh3=1\n"
      "900 Qs118= 4721;with text\n"
      "1000 Qs121=1;2;3;4;5;6;8\n");
  ASSERT_FALSE(recording.path().empty());
  const std::vector<std::string> for_qi219 = {"id=7", "Qs121=1;2;3;4;5;6;7", "Qi219=1200", "Qh3=1",
                                              "Qs118= 4721;with text", "Qs121=1;2;3;4;5;6;8"};

  SimProcess once({"--port", "0", "--replay", recording.path(), "--speed", "2"});
  const int port = listening_port(once);
  ASSERT_GT(port, 0);
  Client client(port);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send_text("clientName=Probe\ndemand=Qi219\n"));
  pump({&client}, now_s() + 2.0);
  EXPECT_FALSE(client.closed_by_server());  // the end of the recording leaves the connection open
  EXPECT_EQ(crlf_texts(client.lines()), for_qi219);
  ASSERT_EQ(client.lines().size(), for_qi219.size());
  // Recorded 1000 ms apart, played twice as fast.
  EXPECT_GT(client.lines().back().time_s - client.lines().front().time_s, 0.45);

  SimProcess looping({"--port", "0", "--replay", recording.path(), "--speed", "10", "--loop"});
  const int loop_port = listening_port(looping);
  ASSERT_GT(loop_port, 0);
  Client repeated(loop_port);
  ASSERT_TRUE(repeated.connected());
  pump({&repeated}, now_s() + 1.5);
  const std::vector<std::string> texts = crlf_texts(repeated.lines());
  EXPECT_GE(std::count(texts.begin(), texts.end(), "id=7"), 3);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Qs483=1405;15;-2;270;25;-35"), 0);
}

// Recorded traffic goes through a replay as it was recorded, whatever the client demanded.
TEST(PsxSimProcessTest, ReplaysRecordedTrafficAsItIs) {
  const std::string qs450 =
      "Qs450=0.21579596554332336;-1.193730943715659;174852;25301;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;";
  const std::string qs451 = "Qs451=1200;0;18;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;";
  const RecordingFile recording("0 id=7\n0 " + qs450 + "\n0 " + qs451 + "\n300 Qs450=#\n");
  ASSERT_FALSE(recording.path().empty());
  SimProcess sim({"--port", "0", "--replay", recording.path(), "--speed", "10"});
  const int port = listening_port(sim);
  ASSERT_GT(port, 0);
  Client client(port);
  ASSERT_TRUE(client.connected());
  pump({&client}, now_s() + 1.0);
  EXPECT_EQ(crlf_texts(client.lines()), (std::vector<std::string>{"id=7", qs450, qs451, "Qs450=#"}));
}

// A reader that stops reading for a while is waited for, not closed, however fast the replay:
// psx-sim holds back what the reader has not taken instead of queuing the whole recording.
TEST(PsxSimProcessTest, AFastReplayWaitsForAReaderThatStalls) {
  constexpr std::size_t LINES = 150000;
  constexpr double STALL_S = 2.0;
  constexpr std::size_t READ_BEFORE_STALL = 1000;
  // About 14 MB recorded over 15 s, all of it due within a few milliseconds at 10000 times the
  // recorded speed: far more than psx-sim lets wait for one client.
  std::string text = "# lines of about 90 characters, ten a millisecond\n";
  const std::string padding(80, 'x');
  for (std::size_t i = 0; i < LINES; ++i) {
    text += std::to_string(i / 10) + " Qh" + std::to_string(i % 700) + "=" + std::to_string(i) + ";" + padding + "\n";
  }
  const RecordingFile recording(text);
  ASSERT_FALSE(recording.path().empty());
  SimProcess sim({"--port", "0", "--replay", recording.path(), "--speed", "10000"});
  const int port = listening_port(sim);
  ASSERT_GT(port, 0);
  Client reader(port);
  ASSERT_TRUE(reader.connected());

  const double deadline = now_s() + 60.0;
  while (reader.lines().size() < READ_BEFORE_STALL && !reader.closed_by_server() && now_s() < deadline) {
    pump({&reader}, now_s() + 0.01);
  }
  ASSERT_GE(reader.lines().size(), READ_BEFORE_STALL);
  std::this_thread::sleep_for(std::chrono::duration<double>(STALL_S));
  while (reader.lines().size() < LINES && !reader.closed_by_server() && now_s() < deadline) {
    pump({&reader}, now_s() + 0.1);
  }
  EXPECT_FALSE(reader.closed_by_server()) << "closed after " << reader.lines().size() << " of " << LINES << " lines";
  ASSERT_EQ(reader.lines().size(), LINES);
  for (std::size_t i = 0; i < LINES; i += LINES / 10) {
    const std::string& line = reader.lines()[i].text;
    EXPECT_EQ(line.substr(line.find('=') + 1, line.find(';') - line.find('=') - 1), std::to_string(i));
  }
}

TEST(PsxSimProcessTest, RefusesAnUnreadableRecording) {
  const RecordingFile recording("0 id=1\nnot a recorded line\n");
  for (const std::string& path : {recording.path(), std::string("/nonexistent/recording")}) {
    SimProcess sim({"--port", "0", "--replay", path});
    EXPECT_EQ(listening_port(sim), 0);
    const std::optional<int> status = sim.stop(0, now_s() + CLOSE_DEADLINE_S);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << path;
  }
}

}  // namespace
