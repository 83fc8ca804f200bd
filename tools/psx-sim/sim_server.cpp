#include "tools/psx-sim/sim_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/no_sigpipe.h"
#include "tools/common/descriptors.h"
#include "tools/common/stop_signals.h"
#include "tools/psx-record/recording.h"
#include "tools/psx-sim/background_traffic.h"
#include "tools/psx-sim/sim_traffic.h"
#include "tools/psx-sim/flight_model.h"
#include "tools/psx-sim/psx_lines.h"
#include "tools/psx-sim/session_lines.h"
#include "tools/psx-sim/wire_faults.h"

namespace corvanel::psx_sim {

namespace {

constexpr std::size_t RECEIVE_BLOCK_BYTES = 4096;
constexpr std::size_t MAX_INPUT_BYTES = 65536;        // a longer unfinished client line closes it
constexpr std::size_t MAX_QUEUED_BYTES = 4u << 20;    // a client that stops reading is closed
constexpr std::size_t MAX_DEMANDS = 64;
constexpr std::size_t MAX_NAME_CHARS = 40;
constexpr double RESEND_INTERVAL_S = 1.0;
constexpr double STATUS_REDRAW_INTERVAL_S = 0.25;
constexpr double MAX_SPLIT_PAUSE_S = 0.02;
constexpr unsigned NOISE_PLACEHOLDER_ONE_IN = 25;    // per line
constexpr unsigned NOISE_GARBAGE_ONE_IN = 40;        // per client and tick
constexpr double LEAVE_LINGER_S = 2.0;      // a client that was sent "exit" is closed after this at most
constexpr double REPLAY_LOOP_GAP_MS = 100.0;  // recorded time between the last line and the first again
constexpr double IDLE_WAIT_S = 1.0;
// Replaying, a client with this much queued gets no more lines until it has read some: a fast
// replay waits for a slow reader instead of closing it for not reading.
constexpr std::size_t REPLAY_HIGH_WATER_BYTES = 1u << 20;
constexpr double REPLAY_BACKLOG_RETRY_S = 0.001;
constexpr std::uint32_t BACKGROUND_SEED = 4721;
constexpr std::uint32_t TRAFFIC_SEED = 1747;

// The variables sent only on demand, in the order they are written each tick.
constexpr std::array<std::string_view, 4> DEMANDABLE = {"Qs483", "Qi271", "Qi219", "Qs562"};
// What a situation load says of each of them, in the same order: not known, a run of "#".
constexpr std::array<std::string_view, DEMANDABLE.size()> DEMANDABLE_NOT_KNOWN = {"Qs483=############", "Qi271=###",
                                                                                 "Qi219=####", "Qs562=#####"};

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// "ADDRESS:PORT", IPv6 addresses in brackets.
std::string address_text(const sockaddr* address, socklen_t length) {
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (getnameinfo(address, length, host, sizeof host, service, sizeof service,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  const std::string host_text(host);
  if (host_text.find(':') != std::string::npos) return "[" + host_text + "]:" + service;
  return host_text + ":" + service;
}

// Writes all of `text` to standard error, ignoring failures.
void write_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Printable ASCII only, at most MAX_NAME_CHARS, so that a client cannot garble the console.
std::string printable(std::string_view text) {
  std::string result;
  for (const char c : text.substr(0, MAX_NAME_CHARS)) {
    result += (c >= 0x20 && c < 0x7f) ? c : '?';
  }
  return result;
}

struct Chunk {
  std::string bytes;
  double not_before_s;
};

struct LastSent {
  std::string line;
  double time_s;
};

struct Client {
  int fd = -1;
  int number = 0;
  std::string peer;
  std::string name;
  std::vector<std::string> demands;  // in the order demanded, without repeats
  std::string input;                 // received text not yet ended by "\n"
  std::deque<Chunk> output;
  std::size_t queued_bytes = 0;
  double accepted_at_s = 0.0;
  unsigned long long lines_sent = 0;
  std::map<std::string, LastSent, std::less<>> last_sent;
  std::optional<std::string> close_reason;  // set once the client is to be closed
  std::string printed_status_key;           // what was last printed, without the line count
  // Set once "exit" has been queued for the client: why it goes, and since when. Nothing more is
  // queued; it is closed when its output is written, or after LEAVE_LINGER_S.
  std::optional<std::string> leave_reason;
  double leaving_since_s = 0.0;
  // Replaying: the next recorded line for this client and the time at which the recording's
  // time 0 falls for it.
  std::size_t replay_next = 0;
  double replay_origin_s = 0.0;
  bool replay_end_reported = false;

  bool demanded(std::string_view variable) const {
    return std::find(demands.begin(), demands.end(), variable) != demands.end();
  }
};

// The lines to replay, shared by every client.
using Recording = std::vector<psx_record::RecordedLine>;

// The variable a line is about ("Qs483" of "Qs483=..."); the whole line when it has no "=".
std::string_view variable_of(std::string_view line) { return line.substr(0, line.find('=')); }

class Server {
 public:
  // Flies `scenario`, or replays `recording` when options.replay_path is set.
  Server(const SimOptions& options, Scenario scenario, Recording recording, int listen_fd, int stop_fd)
      : options_(options),
        model_(scenario),
        metar_(scenario.metar),
        background_(BACKGROUND_SEED),
        traffic_(TRAFFIC_SEED, model_.sample()),
        recording_(std::move(recording)),
        listen_fd_(listen_fd),
        stop_fd_(stop_fd),
        period_s_(1.0 / options.rate_hz),
        console_is_tty_(isatty(STDERR_FILENO) == 1) {}

  int run() {
    start_s_ = now_s();
    model_time_s_ = start_s_;
    next_tick_s_ = start_s_;
    while (!tools::stop_signalled()) {
      const double now = now_s();
      if (options_.shutdown_after_s && !shutting_down_ && now - start_s_ >= *options_.shutdown_after_s) {
        shut_down(now);
      }
      if (!shutting_down_ && now >= next_tick_s_) {
        if (replaying()) {
          replay(now);
          next_tick_s_ = next_replay_due();
        } else {
          tick(now);
          next_tick_s_ += period_s_;
          if (next_tick_s_ <= now) next_tick_s_ = now + period_s_;
        }
      }
      for (Client& client : clients_) {
        if (options_.drop_after_s && !client.close_reason &&
            now - client.accepted_at_s >= *options_.drop_after_s) {
          client.close_reason = "dropped after " + format_seconds(*options_.drop_after_s);
        }
        flush(client, now);
        if (client.leave_reason && !client.close_reason &&
            (client.output.empty() || now - client.leaving_since_s >= LEAVE_LINGER_S)) {
          client.close_reason = *client.leave_reason;
        }
      }
      remove_closed_clients();
      update_console(now);
      if (shutting_down_ && (clients_.empty() || now - shutdown_at_s_ >= LEAVE_LINGER_S)) break;
      if (!wait_and_serve(now)) return 1;
    }
    for (Client& client : clients_) {
      if (!client.close_reason) client.close_reason = shutting_down_ ? "psx-sim shut down" : "psx-sim stopping";
    }
    remove_closed_clients();
    update_console(now_s());
    write_stderr(shutting_down_ ? "psx-sim shut down\n" : "psx-sim stopped\n");
    return 0;
  }

 private:
  static std::string format_seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
  }

  bool replaying() const { return options_.replay_path.has_value(); }

  // Whether `now` falls into one of the periods of `length_s` that come every `every_s`, the
  // first `every_s` after the start.
  bool in_period(double now, const std::optional<double>& length_s, const std::optional<double>& every_s) const {
    if (!length_s || !every_s) return false;
    const double elapsed = now - start_s_;
    return elapsed >= *every_s && std::fmod(elapsed, *every_s) < *length_s;
  }

  // A client that still gets new lines.
  static bool listening(const Client& client) { return !client.close_reason && !client.leave_reason; }

  // Queues "exit" for `client`, after which it gets nothing more and is closed.
  void send_exit(Client& client, std::string reason, double now) {
    queue_lines(client, {"exit"}, now);
    client.leave_reason = std::move(reason);
    client.leaving_since_s = now;
  }

  // PSX shutting down: "exit" to every client, no new connections, then the end.
  void shut_down(double now) {
    shutting_down_ = true;
    shutdown_at_s_ = now;
    for (Client& client : clients_) {
      if (listening(client)) send_exit(client, "psx-sim shut down", now);
    }
    events_.push_back("shutting down after " + format_seconds(*options_.shutdown_after_s) + ": exit sent to every client");
  }

  // The values of a situation load: every background variable (unless switched off), the
  // flight's Qs121 and Qs118, and the demand variables as not known; their values follow the load
  // for the clients that demand them.
  std::vector<std::string> start_up_lines() const {
    std::vector<std::string> lines;
    if (options_.sends_background()) lines = background_.current_lines();
    if (options_.sends_traffic()) {
      const std::vector<std::string> traffic = traffic_.current_lines();
      lines.insert(lines.end(), traffic.begin(), traffic.end());
    }
    const FlightSample sample = model_.sample();
    lines.push_back(qs121_line(sample));
    lines.push_back(qs118_line(sample));
    lines.insert(lines.end(), DEMANDABLE_NOT_KNOWN.begin(), DEMANDABLE_NOT_KNOWN.end());
    return lines;
  }

  static std::array<std::string, DEMANDABLE.size()> demandable_lines(const FlightSample& sample) {
    return {qs483_line(sample), qi271_line(sample), qi219_line(sample), qs562_line(sample)};
  }

  // Queues the current value of every variable `client` demanded, in the order demanded.
  void queue_demanded_values(Client& client, double now) {
    const std::array<std::string, DEMANDABLE.size()> values = demandable_lines(model_.sample());
    std::vector<std::string> lines;
    for (const std::string& variable : client.demands) {
      if (demandable(variable)) add_now(client, variable, values[demand_index(variable)], now, lines);
    }
    queue_lines(client, lines, now);
  }

  // A situation load: the aircraft jumps to the next airport of all_situations(), and every
  // client gets load1, the new values, load2, load3 and the airport's weather.
  void load_situation(double now) {
    const Situation& situation = all_situations()[reloads_ % all_situations().size()];
    ++reloads_;
    model_.relocate(situation);
    metar_ = situation.metar;
    const std::vector<std::string> lines = situation_load_lines(start_up_lines(), metar_);
    for (Client& client : clients_) {
      if (!listening(client)) continue;
      queue_lines(client, lines, now);
      queue_demanded_values(client, now);
    }
    char event[160];
    std::snprintf(event, sizeof event, "situation loaded: %s %.6f %.6f", situation.airport.c_str(),
                  situation.latitude_deg, situation.longitude_deg);
    events_.push_back(event);
  }

  // Advances the flight and queues this tick's lines for every client.
  void tick(double now) {
    const bool paused_now = in_period(now, options_.pause_s, options_.pause_every_s);
    if (paused_now != paused_) {
      paused_ = paused_now;
      events_.push_back(paused_ ? "paused" : "resumed");
      if (options_.sends_background()) {
        const std::string flag = background_.set_paused(paused_);
        for (Client& client : clients_) {
          if (listening(client)) queue_lines(client, {flag}, now);
        }
      }
    }
    const double elapsed_s = paused_ ? 0.0 : now - model_time_s_;
    model_time_s_ = now;
    model_.advance(elapsed_s);
    const std::vector<std::string> background_lines =
        options_.sends_background() ? background_.advance(elapsed_s) : std::vector<std::string>{};
    const std::vector<std::string> traffic_lines =
        options_.sends_traffic() ? traffic_.advance(elapsed_s, model_.sample()) : std::vector<std::string>{};
    if (in_period(now, options_.silence_s, options_.silence_every_s)) return;
    if (options_.reload_every_s && now - start_s_ >= static_cast<double>(reloads_ + 1) * *options_.reload_every_s) {
      load_situation(now);
    }
    if (paused_) return;
    const FlightSample sample = model_.sample();
    const std::string qs121 = qs121_line(sample);
    const std::string qs118 = qs118_line(sample);
    const std::array<std::string, DEMANDABLE.size()> demanded = demandable_lines(sample);
    for (Client& client : clients_) {
      if (!listening(client)) continue;
      std::vector<std::string> lines;
      if (options_.noise && random_() % NOISE_GARBAGE_ONE_IN == 0) {
        lines.emplace_back(garbage_line(random_()));
      }
      lines.push_back(noisy(qs121));
      add_if_due(client, "Qs118", qs118, now, lines);
      for (std::size_t i = 0; i < DEMANDABLE.size(); ++i) {
        if (client.demanded(DEMANDABLE[i])) add_if_due(client, DEMANDABLE[i], demanded[i], now, lines);
      }
      lines.insert(lines.end(), background_lines.begin(), background_lines.end());
      lines.insert(lines.end(), traffic_lines.begin(), traffic_lines.end());
      queue_lines(client, lines, now);
    }
  }

  static bool demandable(std::string_view variable) {
    return std::find(DEMANDABLE.begin(), DEMANDABLE.end(), variable) != DEMANDABLE.end();
  }

  // The place of a demandable variable in DEMANDABLE.
  static std::size_t demand_index(std::string_view variable) {
    return static_cast<std::size_t>(std::find(DEMANDABLE.begin(), DEMANDABLE.end(), variable) - DEMANDABLE.begin());
  }

  // The recorded time of `line` on the clock of a client whose recording starts at `origin_s`.
  double replay_time_s(double origin_s, const psx_record::RecordedLine& line) const {
    return origin_s + static_cast<double>(line.time_ms) / 1000.0 / options_.replay_speed;
  }

  // Queues for every client the recorded lines that are due, leaving out the demand variables
  // it has not demanded, up to REPLAY_HIGH_WATER_BYTES waiting; a recorded "exit" is sent and
  // ends the connection, as from PSX.
  void replay(double now) {
    const double pass_s = (static_cast<double>(recording_.back().time_ms) + REPLAY_LOOP_GAP_MS) / 1000.0 /
                          options_.replay_speed;
    const std::size_t ending_bytes = options_.line_ending().size();
    for (Client& client : clients_) {
      if (!listening(client)) continue;
      std::vector<std::string> lines;
      // What the client would have waiting with the lines gathered so far: those count against the
      // high-water mark as much as the bytes already queued.
      std::size_t waiting_bytes = client.queued_bytes;
      bool exit_replayed = false;
      while (!exit_replayed && waiting_bytes < REPLAY_HIGH_WATER_BYTES) {
        if (client.replay_next == recording_.size()) {
          if (!options_.replay_loop) {
            if (!client.replay_end_reported) events_.push_back(identity(client) + " reached the end of the recording");
            client.replay_end_reported = true;
            break;
          }
          client.replay_next = 0;
          client.replay_origin_s += pass_s;
        }
        const psx_record::RecordedLine& line = recording_[client.replay_next];
        if (replay_time_s(client.replay_origin_s, line) > now) break;
        ++client.replay_next;
        const std::string_view variable = variable_of(line.text);
        if (demandable(variable) && !client.demanded(variable)) continue;
        lines.push_back(line.text);
        waiting_bytes += line.text.size() + ending_bytes;
        exit_replayed = line.text == "exit";
      }
      queue_lines(client, lines, now);
      if (exit_replayed) {
        client.leave_reason = "the recording says exit";
        client.leaving_since_s = now;
      }
    }
  }

  // When the next recorded line falls due for some client; a second ahead when none is waiting.
  double next_replay_due() const {
    const double now = now_s();
    double due = now + IDLE_WAIT_S;
    for (const Client& client : clients_) {
      if (!listening(client)) continue;
      if (client.queued_bytes >= REPLAY_HIGH_WATER_BYTES) {
        due = std::min(due, now + REPLAY_BACKLOG_RETRY_S);
      } else if (client.replay_next < recording_.size()) {
        due = std::min(due, replay_time_s(client.replay_origin_s, recording_[client.replay_next]));
      } else if (options_.replay_loop) {
        due = std::min(due, client.replay_origin_s);  // the next pass starts
      }
    }
    return due;
  }

  std::string noisy(const std::string& line) {
    if (options_.noise && random_() % NOISE_PLACEHOLDER_ONE_IN == 0) return with_placeholder(line, random_());
    return line;
  }

  // Adds `line` when the client has not had this variable yet, when it changed, or when it was
  // last sent about a second ago.
  void add_if_due(Client& client, std::string_view variable, const std::string& line, double now,
                  std::vector<std::string>& lines) {
    const auto found = client.last_sent.find(variable);
    if (found != client.last_sent.end() && found->second.line == line &&
        now - found->second.time_s < RESEND_INTERVAL_S - period_s_ / 2.0) {
      return;
    }
    add_now(client, variable, line, now, lines);
  }

  // Adds `line`, noting it as the variable's last sent, now.
  void add_now(Client& client, std::string_view variable, const std::string& line, double now,
                std::vector<std::string>& lines) {
    client.last_sent[std::string(variable)] = LastSent{line, now};
    lines.push_back(noisy(line));
  }

  void queue_lines(Client& client, const std::vector<std::string>& lines, double now) {
    if (lines.empty()) return;
    const std::string_view ending = options_.line_ending();
    std::string text;
    for (const std::string& line : lines) {
      text += line;
      text += ending;
    }
    client.lines_sent += lines.size();
    client.queued_bytes += text.size();
    if (options_.split_lines) {
      const std::vector<std::string> pieces = cut_lines(text, random_);
      const double pause = std::min(MAX_SPLIT_PAUSE_S, period_s_ / (2.0 * static_cast<double>(pieces.size())));
      double at = client.output.empty() ? now : std::max(now, client.output.back().not_before_s + pause);
      for (const std::string& piece : pieces) {
        client.output.push_back(Chunk{piece, at});
        at += pause;
      }
    } else if (!client.output.empty() && client.output.back().not_before_s <= now) {
      client.output.back().bytes += text;
    } else {
      client.output.push_back(Chunk{std::move(text), now});
    }
    if (client.queued_bytes > MAX_QUEUED_BYTES) client.close_reason = "not reading";
  }

  // Writes the client's due chunks until the socket would block.
  void flush(Client& client, double now) {
    while (!client.close_reason && !client.output.empty() && client.output.front().not_before_s <= now) {
      Chunk& front = client.output.front();
      const ssize_t sent = send_without_sigpipe(client.fd, front.bytes.data(), front.bytes.size());
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        client.close_reason = std::string("send failed: ") + std::strerror(errno);
        return;
      }
      const auto count = static_cast<std::size_t>(sent);
      client.queued_bytes -= count;
      if (count < front.bytes.size()) {
        front.bytes.erase(0, count);
        return;
      }
      client.output.pop_front();
    }
  }

  void receive(Client& client) {
    char block[RECEIVE_BLOCK_BYTES];
    while (!client.close_reason) {
      const ssize_t received = recv(client.fd, block, sizeof block, 0);
      if (received == 0) {
        client.close_reason = "closed by the client";
        return;
      }
      if (received < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          client.close_reason = std::string("receive failed: ") + std::strerror(errno);
        }
        return;
      }
      client.input.append(block, static_cast<std::size_t>(received));
      std::size_t feed;
      while (!client.close_reason && (feed = client.input.find('\n')) != std::string::npos) {
        std::string line = client.input.substr(0, feed);
        client.input.erase(0, feed + 1);
        while (!line.empty() && line.back() == '\r') line.pop_back();
        handle_line(client, line);
      }
      if (client.input.size() > MAX_INPUT_BYTES) client.close_reason = "sent a line that never ends";
    }
  }

  void handle_line(Client& client, std::string_view line) {
    if (line == "exit") {
      if (listening(client)) send_exit(client, "said exit", now_s());
    } else if (line.starts_with("clientName=")) {
      client.name = printable(line.substr(11));
    } else if (line.starts_with("demand=")) {
      const std::string variable = printable(line.substr(7));
      if (client.demanded(variable) || client.demands.size() >= MAX_DEMANDS) return;
      client.demands.push_back(variable);
      // Flying, a demand is answered at once with the variable's value.
      const double now = now_s();
      if (!replaying() && demandable(variable) && listening(client) &&
          !in_period(now, options_.silence_s, options_.silence_every_s)) {
        std::vector<std::string> lines;
        add_now(client, variable, demandable_lines(model_.sample())[demand_index(variable)], now, lines);
        queue_lines(client, lines, now);
      }
      if (replaying()) {
        // Which recorded lines of the variable the client gets: those from here on.
        const std::string from = client.replay_next < recording_.size()
                                     ? "from line " + std::to_string(recording_[client.replay_next].file_line)
                                     : "after the last line";
        events_.push_back(identity(client) + " demands " + variable + " " + from + " of the recording");
      }
    }
  }

  void accept_clients(double now) {
    for (;;) {
      sockaddr_storage address{};
      socklen_t length = sizeof address;
      const int fd = accept(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          events_.push_back(std::string("accept failed: ") + std::strerror(errno));
        }
        return;
      }
      if (!tools::make_nonblocking_cloexec(fd)) {
        close(fd);
        continue;
      }
      const int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      keep_sigpipe_off(fd);
      Client client;
      client.fd = fd;
      client.number = ++client_count_;
      client.peer = address_text(reinterpret_cast<const sockaddr*>(&address), length);
      client.accepted_at_s = now;
      client.replay_origin_s = now;
      events_.push_back("client " + std::to_string(client.number) + " " + client.peer + " connected");
      if (options_.sends_welcome()) queue_lines(client, welcome_lines(client.number, start_up_lines(), metar_), now);
      if (replaying()) next_tick_s_ = std::min(next_tick_s_, now);
      clients_.push_back(std::move(client));
    }
  }

  void remove_closed_clients() {
    for (Client& client : clients_) {
      if (!client.close_reason) continue;
      close(client.fd);
      events_.push_back(identity(client) + " closed: " + *client.close_reason + "; sent " +
                        std::to_string(client.lines_sent) + " lines");
    }
    std::erase_if(clients_, [](const Client& client) { return client.close_reason.has_value(); });
  }

  // Polls until the next thing to do, then serves what is ready. False when poll fails.
  bool wait_and_serve(double now) {
    double deadline = next_tick_s_;
    std::vector<pollfd> fds;
    fds.push_back(pollfd{stop_fd_, POLLIN, 0});
    // Shutting down, no new connections are taken (poll skips a negative descriptor).
    fds.push_back(pollfd{shutting_down_ ? -1 : listen_fd_, POLLIN, 0});
    for (const Client& client : clients_) {
      short events = POLLIN;
      if (!client.output.empty()) {
        if (client.output.front().not_before_s <= now) {
          events |= POLLOUT;
        } else {
          deadline = std::min(deadline, client.output.front().not_before_s);
        }
      }
      if (options_.drop_after_s) deadline = std::min(deadline, client.accepted_at_s + *options_.drop_after_s);
      fds.push_back(pollfd{client.fd, events, 0});
    }
    if (console_is_tty_ && !clients_.empty()) deadline = std::min(deadline, last_redraw_s_ + STATUS_REDRAW_INTERVAL_S);
    if (options_.shutdown_after_s) {
      deadline = std::min(deadline, shutting_down_ ? shutdown_at_s_ + LEAVE_LINGER_S : start_s_ + *options_.shutdown_after_s);
    }
    for (const Client& client : clients_) {
      if (client.leave_reason) deadline = std::min(deadline, client.leaving_since_s + LEAVE_LINGER_S);
    }
    const double wait_ms = std::clamp(std::ceil((deadline - now) * 1000.0), 0.0, 1000.0);
    const int ready = poll(fds.data(), static_cast<nfds_t>(fds.size()), static_cast<int>(wait_ms));
    if (ready < 0) {
      if (errno == EINTR) return true;
      write_stderr(std::string("psx-sim: poll failed: ") + std::strerror(errno) + "\n");
      return false;
    }
    const double after = now_s();
    for (std::size_t i = 2; i < fds.size(); ++i) {
      Client& client = clients_[i - 2];
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) receive(client);
      if ((fds[i].revents & POLLNVAL) != 0) client.close_reason = "invalid socket";
      if ((fds[i].revents & POLLOUT) != 0) flush(client, after);
    }
    if ((fds[1].revents & POLLIN) != 0) accept_clients(after);
    return true;
  }

  static std::string identity(const Client& client) {
    return "client " + std::to_string(client.number) + " " + client.peer + " " +
           (client.name.empty() ? "(no name)" : client.name);
  }

  static std::string status_key(const Client& client) {
    std::string text = identity(client) + " demands ";
    if (client.demands.empty()) text += "nothing";
    for (std::size_t i = 0; i < client.demands.size(); ++i) {
      if (i > 0) text += ',';
      text += client.demands[i];
    }
    return text;
  }

  static std::string status_line(const Client& client) {
    return status_key(client) + " sent " + std::to_string(client.lines_sent) + " lines";
  }

  // On a terminal: the log of connections above one live line per client, redrawn in place a
  // few times a second. Otherwise: plain lines, one whenever a client's name or demands change.
  void update_console(double now) {
    std::string text;
    if (console_is_tty_) {
      if (events_.empty() && now < last_redraw_s_ + STATUS_REDRAW_INTERVAL_S) return;
      if (events_.empty() && clients_.empty() && drawn_lines_ == 0) return;
      if (drawn_lines_ > 0) text += "\x1b[" + std::to_string(drawn_lines_) + "A\r\x1b[J";
      for (const std::string& event : events_) text += event + "\n";
      for (const Client& client : clients_) text += status_line(client) + "\n";
      drawn_lines_ = clients_.size();
      last_redraw_s_ = now;
    } else {
      for (const std::string& event : events_) text += event + "\n";
      for (Client& client : clients_) {
        std::string key = status_key(client);
        if (key == client.printed_status_key) continue;
        text += status_line(client) + "\n";
        client.printed_status_key = std::move(key);
      }
    }
    events_.clear();
    write_stderr(text);
  }

  const SimOptions& options_;
  FlightModel model_;
  std::string metar_;  // the weather where the aircraft is
  BackgroundTraffic background_;
  SimTraffic traffic_;  // PSX's TCAS traffic around the aircraft
  Recording recording_;
  int listen_fd_;
  int stop_fd_;
  double period_s_;
  bool console_is_tty_;
  double start_s_ = 0.0;
  double model_time_s_ = 0.0;
  double next_tick_s_ = 0.0;
  bool paused_ = false;
  std::size_t reloads_ = 0;
  bool shutting_down_ = false;
  double shutdown_at_s_ = 0.0;
  double last_redraw_s_ = 0.0;
  std::size_t drawn_lines_ = 0;
  int client_count_ = 0;
  std::vector<Client> clients_;
  std::vector<std::string> events_;
  std::minstd_rand random_{20240917};
};

// Opens a listening socket on the first address of `host` that accepts it. On failure returns
// -1 with `error` set.
int open_listener(const SimOptions& options, std::string& error, std::string& address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* results = nullptr;
  const std::string port = std::to_string(options.port);
  if (const int status = getaddrinfo(options.host.c_str(), port.c_str(), &hints, &results); status != 0) {
    error = gai_strerror(status);
    return -1;
  }
  int listen_fd = -1;
  error = "no address";
  for (const addrinfo* candidate = results; candidate != nullptr; candidate = candidate->ai_next) {
    const int fd = socket(candidate->ai_family, candidate->ai_socktype, candidate->ai_protocol);
    if (fd < 0) {
      error = std::strerror(errno);
      continue;
    }
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, candidate->ai_addr, candidate->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0 ||
        !tools::make_nonblocking_cloexec(fd)) {
      error = std::strerror(errno);
      close(fd);
      continue;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
      error = std::strerror(errno);
      close(fd);
      continue;
    }
    address = address_text(reinterpret_cast<const sockaddr*>(&bound), length);
    listen_fd = fd;
    break;
  }
  freeaddrinfo(results);
  return listen_fd;
}

// Reads the recording at `path` into `recording`. False with `error` set when the file cannot be
// read, is no recording or holds no line.
bool read_recording(const std::string& path, Recording& recording, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) {
    error = "read failed";
    return false;
  }
  psx_record::ParsedRecording parsed = psx_record::parse_recording(text.str());
  if (!parsed.error.empty()) {
    error = parsed.error;
    return false;
  }
  if (parsed.lines.empty()) {
    error = "it holds no received line";
    return false;
  }
  recording = std::move(parsed.lines);
  return true;
}

}  // namespace

int run_sim_server(const SimOptions& options) {
  const std::optional<Scenario> scenario = find_scenario(options.scenario);
  if (!scenario) {
    write_stderr("psx-sim: unknown scenario " + options.scenario + "\n");
    return 1;
  }
  Recording recording;
  if (options.replay_path) {
    std::string error;
    if (!read_recording(*options.replay_path, recording, error)) {
      write_stderr("psx-sim: cannot replay " + *options.replay_path + ": " + error + "\n");
      return 1;
    }
  }
  const int stop_fd = tools::install_stop_signals();
  if (stop_fd < 0) {
    write_stderr(std::string("psx-sim: cannot set up signal handling: ") + std::strerror(errno) + "\n");
    return 1;
  }
  std::string error;
  std::string address;
  const int listen_fd = open_listener(options, error, address);
  if (listen_fd < 0) {
    write_stderr("psx-sim: cannot listen on " + options.host + " port " + std::to_string(options.port) + ": " +
                 error + "\n");
    return 1;
  }
  std::printf("psx-sim listening on %s\n", address.c_str());
  std::fflush(stdout);
  char banner[160];
  if (options.replay_path) {
    std::snprintf(banner, sizeof banner, "psx-sim: replaying %zu lines at %g times the recorded speed%s; Ctrl-C stops\n",
                  recording.size(), options.replay_speed, options.replay_loop ? ", looping" : "");
  } else {
    std::snprintf(banner, sizeof banner, "psx-sim: scenario %s at %g Hz; Ctrl-C stops\n", options.scenario.c_str(),
                  options.rate_hz);
  }
  write_stderr(banner);
  Server server(options, *scenario, std::move(recording), listen_fd, stop_fd);
  const int status = server.run();
  close(listen_fd);
  return status;
}

}  // namespace corvanel::psx_sim
