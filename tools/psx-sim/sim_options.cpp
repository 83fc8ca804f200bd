#include "tools/psx-sim/sim_options.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include <fast_float/fast_float.h>

#include "tools/common/port_number.h"
#include "tools/psx-sim/flight_model.h"

namespace corvanel::psx_sim {

namespace {

// A plain decimal number: digits with at most one point and at least one digit; no sign, no
// exponent, no white space. Read with fast_float, as the bridge reads numbers: the nearest
// double, in every locale and on every system alike.
std::optional<double> parse_decimal(std::string_view text) {
  bool seen_point = false;
  bool seen_digit = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      seen_digit = true;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      return std::nullopt;
    }
  }
  if (!seen_digit || text.size() > 40) return std::nullopt;
  double value = 0.0;
  fast_float::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Options that take a value.
constexpr std::array<std::string_view, 13> VALUE_OPTIONS = {
    "--host", "--port", "--rate", "--scenario", "--drop-after", "--silence", "--silence-every",
    "--pause", "--pause-every", "--reload-every", "--shutdown-after", "--replay", "--speed"};

// Options about the simulated flight, which a replay does not have.
constexpr std::array<const char*, 11> FLIGHT_ONLY_OPTIONS = {
    "--rate", "--scenario", "--noise", "--bare", "--no-welcome", "--no-background",
    "--pause", "--pause-every", "--reload-every", "--silence", "--silence-every"};

// The field of `options` that the flag option `name` sets, or null when `name` is no flag.
bool* flag_named(SimOptions& options, std::string_view name) {
  if (name == "--split-lines") return &options.split_lines;
  if (name == "--crlf") return &options.crlf;
  if (name == "--lf") return &options.lf;
  if (name == "--noise") return &options.noise;
  if (name == "--bare") return &options.bare;
  if (name == "--no-welcome") return &options.no_welcome;
  if (name == "--no-background") return &options.no_background;
  if (name == "--loop") return &options.replay_loop;
  return nullptr;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string_view>& arguments) {
  CommandLine result;
  SimOptions& options = result.options;
  std::set<std::string, std::less<>> given;  // the options named on the command line
  auto fail = [&result](std::string message) {
    result.action = CommandLine::Action::fail;
    result.error = std::move(message);
    return result;
  };
  for (const std::string_view argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      result.action = CommandLine::Action::help;
      return result;
    }
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view name = arguments[i];
    std::optional<std::string_view> inline_value;
    if (const std::size_t equals = name.find('='); name.starts_with("--") && equals != std::string_view::npos) {
      inline_value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const std::string shown(name);
    if (bool* flag = flag_named(options, name)) {
      if (inline_value) return fail(shown + " takes no value");
      *flag = true;
      given.insert(shown);
      continue;
    }
    if (std::find(VALUE_OPTIONS.begin(), VALUE_OPTIONS.end(), name) == VALUE_OPTIONS.end()) {
      return fail("unknown option " + std::string(arguments[i]));
    }
    given.insert(shown);
    std::string_view value;
    if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      return fail(shown + " needs a value");
    }
    const std::string value_text(value);
    if (name == "--host") {
      if (value.empty()) return fail("--host needs an address");
      options.host = value_text;
    } else if (name == "--port") {
      const std::optional<int> port = tools::parse_port_number(value);
      if (!port) return fail("--port needs a whole number from 0 to 65535, not \"" + value_text + "\"");
      options.port = *port;
    } else if (name == "--scenario") {
      if (!find_scenario(value)) return fail("unknown scenario \"" + value_text + "\" (see --help)");
      options.scenario = value_text;
    } else if (name == "--replay") {
      if (value.empty()) return fail("--replay needs a file");
      options.replay_path = value_text;
    } else {
      const std::optional<double> number = parse_decimal(value);
      if (!number || *number <= 0.0) {
        return fail(shown + " needs a number greater than 0, not \"" + value_text + "\"");
      }
      if (name == "--rate") {
        if (*number > 1000.0) return fail("--rate must be at most 1000");
        options.rate_hz = *number;
      } else if (name == "--speed") {
        if (*number > 10000.0) return fail("--speed must be at most 10000");
        options.replay_speed = *number;
      } else if (name == "--drop-after") {
        options.drop_after_s = *number;
      } else if (name == "--silence") {
        options.silence_s = *number;
      } else if (name == "--silence-every") {
        options.silence_every_s = *number;
      } else if (name == "--pause") {
        options.pause_s = *number;
      } else if (name == "--pause-every") {
        options.pause_every_s = *number;
      } else if (name == "--reload-every") {
        options.reload_every_s = *number;
      } else {
        options.shutdown_after_s = *number;
      }
    }
  }
  for (const auto& [length, every, names] :
       {std::tuple{options.silence_s, options.silence_every_s, std::pair{"--silence", "--silence-every"}},
        std::tuple{options.pause_s, options.pause_every_s, std::pair{"--pause", "--pause-every"}}}) {
    if (length.has_value() != every.has_value()) {
      return fail(std::string(names.first) + " and " + names.second + " go together");
    }
    if (length && *length >= *every) return fail(std::string(names.first) + " must be shorter than " + names.second);
  }
  if (options.crlf && options.lf) return fail("--crlf and --lf exclude each other");
  if (!options.replay_path) {
    for (const char* replay_only : {"--speed", "--loop"}) {
      if (given.contains(replay_only)) return fail(std::string(replay_only) + " goes with --replay");
    }
  } else {
    for (const char* flight_only : FLIGHT_ONLY_OPTIONS) {
      if (given.contains(flight_only)) return fail(std::string(flight_only) + " does not go with --replay");
    }
  }
  return result;
}

std::string usage_text() {
  std::string text =
      "Usage: psx-sim [--host ADDRESS] [--port PORT] [--rate HZ] [--scenario NAME]\n"
      "               [--bare] [--no-welcome] [--no-background] [--lf | --crlf]\n"
      "               [--reload-every T] [--pause S --pause-every T] [--shutdown-after T]\n"
      "               [--drop-after N] [--silence S --silence-every T]\n"
      "               [--split-lines] [--noise]\n"
      "       psx-sim --replay FILE [--speed X] [--loop] [--host ADDRESS] [--port PORT]\n"
      "               [--shutdown-after T] [--drop-after N] [--split-lines] [--lf | --crlf]\n"
      "\n"
      "A PSX-like server for tests and demos. It flies a simulated aircraft and talks to every\n"
      "client that connects the way a PSX 10.181 NG main server does. On connecting a client\n"
      "gets a welcome: \"id=N\", \"version=10.181 NG\", \"layout=1\", the lexicon (one\n"
      "\"L...(M)=NAME\" line per variable with its mode letter M: Ls0-569, Lh0-430, Li0-274),\n"
      "a few values, \"load1\", Qi0-31, \"load2\", the other Qi, every Qh and every Qs (values\n"
      "not known yet as \"#\", some empty), \"load3\" and \"metar=...\". A demand is answered\n"
      "with the variable's value. Then the live stream follows: Qs121 and Qs118 to all, Qs483,\n"
      "Qi271, Qi219 and Qs562 to clients that asked with \"demand=NAME\" (at least once a\n"
      "second, and whenever they change), and a few hundred lines a second of other Qh, Qi and\n"
      "Qs variables, some of them long strings. Lines end with CR LF. Clients may send\n"
      "\"clientName=NAME\", \"demand=NAME\" and \"exit\", which psx-sim answers with \"exit\"\n"
      "before closing that connection.\n"
      "\n"
      "The first line on standard output is \"psx-sim listening on ADDRESS:PORT\" (IPv6\n"
      "addresses in brackets); status lines go to standard error. Ctrl-C stops it.\n"
      "\n"
      "Options:\n"
      "  --host ADDRESS     address or host name to listen on; IPv6 such as ::1 works too\n"
      "                     (default 127.0.0.1)\n"
      "  --port PORT        TCP port; 0 picks a free one (default 10747)\n"
      "  --rate HZ          Qs121 lines per second, up to 1000 (default 10)\n"
      "  --scenario NAME    the flight to simulate (default \"default\"), one of:\n";
  for (const Scenario& scenario : all_scenarios()) {
    text += "                       " + scenario.name + ": " + scenario.description + "\n";
  }
  text +=
      "\n"
      "Less than a PSX main server sends:\n"
      "  --bare             the minimal stream: only the flight's variables, no welcome, no\n"
      "                     other variables, lines ended by LF\n"
      "  --no-welcome       no welcome on connecting\n"
      "  --no-background    no variables besides the flight's and the traffic's\n"
      "  --lf               end lines with LF instead of CR LF\n"
      "  --crlf             end lines with CR LF, also with --bare\n"
      "\n"
      "Events of a PSX session:\n"
      "  --reload-every T   load a situation every T seconds: \"load1\", a jump to another\n"
      "                     airport, the start-up values, \"load2\", \"load3\", \"metar=...\"\n"
      "  --pause S          together with --pause-every T: the simulation pauses for S\n"
      "  --pause-every T    seconds, first T seconds after the start and then every T seconds\n"
      "                     (S < T); paused, the aircraft stands still and hardly anything is sent\n"
      "  --shutdown-after T after T seconds send \"exit\" to every client and stop\n"
      "\n"
      "Faults, for testing clients:\n"
      "  --drop-after N     close every connection N seconds after accepting it\n"
      "  --silence S        together with --silence-every T: send nothing to anybody for S\n"
      "  --silence-every T  seconds, first T seconds after the start and then every T seconds\n"
      "                     (S < T)\n"
      "  --split-lines      write every line in two pieces with a short pause between them,\n"
      "                     so that the pieces arrive separately\n"
      "  --noise            now and then send \"#\" placeholders in a field, and garbage lines\n"
      "\n"
      "Replaying a recording made with psx-record:\n"
      "  --replay FILE      serve the recorded lines instead of a simulated flight: every client\n"
      "                     gets them from the first on, with the recorded timing, counted from\n"
      "                     its connection; the demand variables only if it demanded them\n"
      "  --speed X          play X times faster than recorded, up to 10000 (default 1)\n"
      "  --loop             start again from the first line after the last\n"
      "\n"
      "  -h, --help         show this text\n";
  return text;
}

}  // namespace corvanel::psx_sim
