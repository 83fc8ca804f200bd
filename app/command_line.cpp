#include "app/command_line.h"

#include <cstdint>

#include "efb/efb_messages.h"

#include "common/settings.h"

namespace corvanel {
namespace {

std::string usage_line(std::string_view program_name) {
  return "usage: " + std::string(program_name) + " [-h] [-ip ADDRESS] [-port PORT]\n";
}

std::string help_text(std::string_view program_name) {
  return usage_line(program_name) +
         "\n"
         "Corvanel for macOS\n"
         "\n"
         "options:\n"
         "  -h, --help            show this help message and exit\n"
         "  -version, --version   show the program's version and exit\n"
         "  -ip ADDRESS, --ip ADDRESS\n"
         "                        PSX TCP host address (default: " +
         std::string(DEFAULT_PSX_HOST) +
         ")\n"
         "  -port PORT, --port PORT\n"
         "                        PSX TCP port (default: " +
         std::to_string(DEFAULT_PSX_PORT) +
         ")\n"
         "  --log                 write one timestamped line per event instead of panels (for\n"
         "                        a log file or a background service)\n"
         "  --efb HOST[:PORT]     also send the aircraft as GDL90 to an EFB app (ForeFlight,\n"
         "                        Garmin Pilot, SkyDemon, ...) at HOST by UDP (default port " +
         std::to_string(DEFAULT_EFB_GDL90_PORT) +
         ");\n"
         "                        repeatable\n"
         "  --efb auto            send GDL90 to every ForeFlight that announces itself on the\n"
         "                        local network (UDP port " +
         std::to_string(EFB_DISCOVERY_PORT) +
         ")\n"
         "  --xgps HOST[:PORT]    also send the aircraft as XGPS/XATT text to an app at HOST by\n"
         "                        UDP (default port " +
         std::to_string(DEFAULT_XGPS_PORT) +
         "); repeatable\n"
         "  --callsign NAME       the callsign the EFB shows for the aircraft, up to 8 letters\n"
         "                        and digits (default: " +
         std::string(DEFAULT_EFB_CALLSIGN) + ")\n";
}

CommandLineOutcome error_outcome(std::string_view program_name, const std::string& message) {
  return {std::nullopt, false, {}, 2, "",
          usage_line(program_name) + std::string(program_name) + ": error: " + message + "\n"};
}

// A whole number with an optional sign, surrounded by optional blanks; nothing otherwise. Values
// too large for the range test are clamped so that they still fail it.
std::optional<std::int64_t> whole_number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value < 1'000'000) value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

enum class Option { help, version, ip, port, log, efb, xgps, callsign, unknown };

Option option_named(std::string_view name) {
  if (name == "-h" || name == "--help") return Option::help;
  if (name == "-version" || name == "--version") return Option::version;
  if (name == "-ip" || name == "--ip") return Option::ip;
  if (name == "-port" || name == "--port") return Option::port;
  if (name == "--log") return Option::log;
  if (name == "--efb") return Option::efb;
  if (name == "--xgps") return Option::xgps;
  if (name == "--callsign") return Option::callsign;
  return Option::unknown;
}

const char* spellings_of(Option option) {
  switch (option) {
    case Option::ip: return "-ip/--ip";
    case Option::port: return "-port/--port";
    case Option::efb: return "--efb";
    case Option::xgps: return "--xgps";
    default: return "--callsign";
  }
}

// HOST, HOST:PORT, [IPV6] or [IPV6]:PORT; an address with more than one colon and no brackets is
// an IPv6 address without a port. Nothing when the port is no whole number within 1..65535 or
// the host is empty.
std::optional<UdpTarget> udp_target(std::string_view text, int default_port) {
  std::string_view host = text;
  std::optional<std::string_view> port_text;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port_text = rest.substr(1);
    }
  } else if (const std::size_t colon = text.find(':');
             colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  int port = default_port;
  if (port_text) {
    if (port_text->empty() || port_text->size() > 5) return std::nullopt;
    port = 0;
    for (const char c : *port_text) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
  }
  return UdpTarget{std::string(host), port};
}

}  // namespace

CommandLineOutcome parse_arguments(std::string_view program_name,
                                   const std::vector<std::string>& arguments) {
  std::string host(DEFAULT_PSX_HOST);
  std::optional<std::string> port_text;
  std::vector<std::string> unrecognised;
  bool options_ended = false;
  // Help or version, whichever came first: it ends the program with status 0.
  std::optional<Option> exit_request;
  bool log_events = false;
  EfbSettings efb;
  efb.callsign = std::string(DEFAULT_EFB_CALLSIGN);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (options_ended || argument.empty() || argument.front() != '-' || argument == "-") {
      unrecognised.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    const Option option = option_named(name);
    const bool ends_program = option == Option::help || option == Option::version;
    const bool takes_value = option != Option::help && option != Option::version &&
                             option != Option::log && option != Option::unknown;
    if (option == Option::unknown || (!takes_value && equals != std::string::npos)) {
      unrecognised.push_back(argument);
      continue;
    }
    if (ends_program) {
      if (!exit_request) exit_request = option;
      continue;
    }
    if (option == Option::log) {
      log_events = true;
      continue;
    }
    const char* const spellings = spellings_of(option);
    std::string value;
    if (equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      return error_outcome(program_name, std::string("argument ") + spellings + ": expected one argument");
    }
    if (option == Option::ip) {
      host = value;
    } else if (option == Option::port) {
      port_text = value;
    } else if (option == Option::efb && value == "auto") {
      efb.discover_gdl90_targets = true;
    } else if (option == Option::efb || option == Option::xgps) {
      const bool gdl90 = option == Option::efb;
      const auto target = udp_target(value, gdl90 ? DEFAULT_EFB_GDL90_PORT : DEFAULT_XGPS_PORT);
      if (!target) {
        return error_outcome(program_name, std::string("argument ") + spellings +
                                               ": expected HOST or HOST:PORT with a port within "
                                               "1..65535: '" + value + "'");
      }
      (gdl90 ? efb.gdl90_targets : efb.xgps_targets).push_back(*target);
    } else {
      const auto callsign = efb_callsign(value);
      if (!callsign) {
        return error_outcome(program_name, "argument --callsign: expected 1 to 8 letters, digits "
                                           "or spaces: '" + value + "'");
      }
      efb.callsign = *callsign;
    }
  }
  if (exit_request == Option::help) return {std::nullopt, false, {}, 0, help_text(program_name), ""};
  if (exit_request == Option::version) {
    return {std::nullopt, false, {}, 0, "corvanel " + std::string(RELEASE_VERSION) + "\n", ""};
  }
  if (!unrecognised.empty()) {
    std::string listed;
    for (const std::string& argument : unrecognised) listed += (listed.empty() ? "" : " ") + argument;
    return error_outcome(program_name, "unrecognized arguments: " + listed);
  }
  std::int64_t port = DEFAULT_PSX_PORT;
  if (port_text) {
    const auto value = whole_number(*port_text);
    if (!value) {
      return error_outcome(program_name,
                           "argument -port/--port: invalid int value: '" + *port_text + "'");
    }
    port = *value;
  }
  if (port < 1 || port > 65535) {
    return error_outcome(program_name, "-port must be between 1 and 65535.");
  }
  return {PsxEndpoint{host, static_cast<int>(port)}, log_events, std::move(efb), 0, "", ""};
}

}  // namespace corvanel
