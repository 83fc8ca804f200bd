#include "tools/psx-sim/sim_options.h"

#include <cstdlib>
#include <string>

#include "tools/psx-sim/flight_model.h"

namespace corvanel::psx_sim {

namespace {

// A plain decimal number: digits with at most one point and at least one digit; no sign, no
// exponent, no white space. Read with strtod, which reads such text the same in every locale
// that uses "." (the program never changes its locale from "C").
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
  const std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

std::optional<int> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return std::nullopt;
  return value;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string_view>& arguments) {
  CommandLine result;
  SimOptions& options = result.options;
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
    if (name == "--split-lines" || name == "--crlf" || name == "--noise") {
      if (inline_value) return fail(shown + " takes no value");
      if (name == "--split-lines") options.split_lines = true;
      if (name == "--crlf") options.crlf = true;
      if (name == "--noise") options.noise = true;
      continue;
    }
    if (name != "--host" && name != "--port" && name != "--rate" && name != "--scenario" &&
        name != "--drop-after" && name != "--silence" && name != "--silence-every") {
      return fail("unknown option " + std::string(arguments[i]));
    }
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
      const std::optional<int> port = parse_port(value);
      if (!port) return fail("--port needs a whole number from 0 to 65535, not \"" + value_text + "\"");
      options.port = *port;
    } else if (name == "--scenario") {
      if (!find_scenario(value)) return fail("unknown scenario \"" + value_text + "\" (see --help)");
      options.scenario = value_text;
    } else {
      const std::optional<double> number = parse_decimal(value);
      if (!number || *number <= 0.0) {
        return fail(shown + " needs a number greater than 0, not \"" + value_text + "\"");
      }
      if (name == "--rate") {
        if (*number > 1000.0) return fail("--rate must be at most 1000");
        options.rate_hz = *number;
      } else if (name == "--drop-after") {
        options.drop_after_s = *number;
      } else if (name == "--silence") {
        options.silence_s = *number;
      } else {
        options.silence_every_s = *number;
      }
    }
  }
  if (options.silence_s.has_value() != options.silence_every_s.has_value()) {
    return fail("--silence and --silence-every go together");
  }
  if (options.silence_s && *options.silence_s >= *options.silence_every_s) {
    return fail("--silence must be shorter than --silence-every");
  }
  return result;
}

std::string usage_text() {
  std::string text =
      "Usage: psx-sim [--host ADDRESS] [--port PORT] [--rate HZ] [--scenario NAME]\n"
      "               [--drop-after N] [--silence S --silence-every T]\n"
      "               [--split-lines] [--crlf] [--noise]\n"
      "\n"
      "A PSX-like server for tests and demos. It flies a simulated aircraft and sends its\n"
      "variables as PSX does to every client that connects: Qs121 and Qs118 to all, Qs483,\n"
      "Qi271, Qi219 and Qs562 to clients that asked with \"demand=NAME\" (at least once a\n"
      "second, and whenever they change). Clients may also send \"clientName=NAME\" and \"exit\".\n"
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
      "Faults, for testing clients:\n"
      "  --drop-after N     close every connection N seconds after accepting it\n"
      "  --silence S        together with --silence-every T: send nothing to anybody for S\n"
      "  --silence-every T  seconds, first T seconds after the start and then every T seconds\n"
      "                     (S < T)\n"
      "  --split-lines      write every line in two pieces with a short pause between them,\n"
      "                     so that the pieces arrive separately\n"
      "  --crlf             end lines with CR LF instead of LF\n"
      "  --noise            now and then send \"#\" placeholders in a field, and garbage lines\n"
      "\n"
      "  -h, --help         show this text\n";
  return text;
}

}  // namespace corvanel::psx_sim
