#include "app/command_line.h"

#include <cstdint>
#include <cstdio>

#include "common/port_number.h"
#include "common/printable_text.h"
#include "common/settings.h"
#include "common/utf8.h"
#include "efb/efb_messages.h"

namespace corvanel {
namespace {

std::string usage_line(std::string_view program_name) {
  const std::string lead = "usage: " + std::string(program_name) + " ";
  return lead + "[-h] [-version] [-ip ADDRESS] [-port PORT] [--log] [--config FILE]\n" +
         std::string(lead.size(), ' ') +
         "[--efb HOST[:PORT] | --efb auto] [--xgps HOST[:PORT]] [--callsign NAME]\n";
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
         "), or " + std::string(PSX_HOST_SEARCH) + " to find\n"
         "                        PSX on this Mac or its home network by itself\n"
         "  -port PORT, --port PORT\n"
         "                        PSX TCP port (default: " +
         std::to_string(DEFAULT_PSX_PORT) +
         ")\n"
         "  --log                 write one timestamped line per event instead of panels (for\n"
         "                        a log file or a background service)\n"
         "  --config FILE         read options from FILE first, one to a line (\"-ip auto\");\n"
         "                        blank lines and lines starting with # are skipped; options on\n"
         "                        the command line come after the file's, so they win\n"
         "  --efb HOST[:PORT]     also send the aircraft as GDL90 to an EFB app at HOST by UDP\n"
         "                        (default port " +
         std::to_string(DEFAULT_EFB_GDL90_PORT) +
         "): ForeFlight, Garmin Pilot, SkyDemon, Enroute\n"
         "                        Flight Navigation; repeatable\n"
         "  --efb auto            send GDL90 to every app that announces itself on the local\n"
         "                        network (ForeFlight, Enroute Flight Navigation; UDP port " +
         std::to_string(EFB_DISCOVERY_PORT) +
         ")\n"
         "  --xgps HOST[:PORT]    also send the aircraft as XGPS/XATT text to an EFB app at\n"
         "                        HOST by UDP (default port " +
         std::to_string(DEFAULT_XGPS_PORT) +
         "), for an app that takes no\n"
         "                        GDL90; repeatable\n"
         "  --callsign NAME       the callsign the EFB shows for the aircraft, up to 8 letters\n"
         "                        and digits (default: " +
         std::string(DEFAULT_EFB_CALLSIGN) +
         ")\n"
         "\n"
         "EFB apps: one form per device. --efb wherever the app takes GDL90 (its geometric\n"
         "altitude is the height above the WGS-84 ellipsoid), --xgps (sea-level altitude) only\n"
         "for apps that take nothing else. HOST is the iPad's own address: Corvanel never\n"
         "broadcasts.\n";
}

CommandLineOutcome error_outcome(std::string_view program_name, const std::string& message) {
  return {std::nullopt, false, {}, 2, "",
          usage_line(program_name) + std::string(program_name) + ": error: " + message + "\n"};
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// A whole number with an optional sign, surrounded by optional blanks; nothing otherwise. Values
// too large for the range test are clamped so that they still fail it.
std::optional<std::int64_t> whole_number(std::string_view text) {
  text = trimmed(text);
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

enum class Option { help, version, ip, port, log, efb, xgps, callsign, config, unknown };

Option option_named(std::string_view name) {
  if (name == "-h" || name == "--help") return Option::help;
  if (name == "-version" || name == "--version") return Option::version;
  if (name == "-ip" || name == "--ip") return Option::ip;
  if (name == "-port" || name == "--port") return Option::port;
  if (name == "--log") return Option::log;
  if (name == "--efb") return Option::efb;
  if (name == "--xgps") return Option::xgps;
  if (name == "--callsign") return Option::callsign;
  if (name == "--config") return Option::config;
  return Option::unknown;
}

bool takes_value(Option option) {
  return option != Option::help && option != Option::version && option != Option::log &&
         option != Option::unknown;
}

const char* spellings_of(Option option) {
  switch (option) {
    case Option::ip: return "-ip/--ip";
    case Option::port: return "-port/--port";
    case Option::efb: return "--efb";
    case Option::xgps: return "--xgps";
    case Option::config: return "--config";
    case Option::log: return "--log";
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
    const std::optional<int> given = parse_port_number(*port_text);
    if (!given || *given == 0) return std::nullopt;
    port = *given;
  }
  return UdpTarget{std::string(host), port};
}

// One option with its value, from the command line or from a line of the options file.
struct Item {
  Option option = Option::unknown;
  std::string text;                  // as given: the argument, or the file's line
  std::optional<std::string> value;  // for an option that takes one
  std::string origin;                // "FILE:LINE: " for a line of the options file, else empty
};

// An error message, or nothing.
using Problem = std::optional<std::string>;

// The command line's arguments as items; an option's value is joined to it with "=" or is the
// next argument. Arguments that are no option end up as unknown items.
Problem command_line_items(const std::vector<std::string>& arguments, std::vector<Item>& items) {
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (options_ended || argument.empty() || argument.front() != '-' || argument == "-") {
      items.push_back({Option::unknown, argument, std::nullopt, ""});
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    const std::size_t equals = argument.find('=');
    Option option = option_named(std::string_view(argument).substr(0, equals));
    if (!takes_value(option) && equals != std::string::npos) option = Option::unknown;
    Item item{option, argument, std::nullopt, ""};
    if (takes_value(option)) {
      if (equals != std::string::npos) {
        item.value = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        item.value = arguments[++i];
      } else {
        return std::string("argument ") + spellings_of(option) + ": expected one argument";
      }
    }
    items.push_back(std::move(item));
  }
  return std::nullopt;
}

std::string hexadecimal_byte(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02x", byte);
  return text;
}

// The options file's text as items, each naming its file and line. A problem already carries
// the file and line where it has one.
Problem options_file_items(const std::string& path, std::string_view text, std::vector<Item>& items) {
  const std::string shown_path = printable_text(path);
  if (text.size() > OPTIONS_FILE_MAX_BYTES) {
    return "argument --config: '" + shown_path + "' is larger than " +
           std::to_string(OPTIONS_FILE_MAX_BYTES / 1024) + " KiB: is it an options file?";
  }
  if (text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);
  int line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string origin = shown_path + ":" + std::to_string(line_number) + ": ";
    for (const char c : line) {
      const auto byte = static_cast<unsigned char>(c);
      if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
        return origin + "control character " + hexadecimal_byte(byte) +
               " in the line: an options file holds text";
      }
    }
    if (decode_utf8_lossy(line) != line) return origin + "the line is no UTF-8 text";
    line = trimmed(line);
    if (line.empty() || line.front() == '#') continue;
    std::size_t name_end = 0;
    while (name_end < line.size() && !is_blank(line[name_end]) && line[name_end] != '=') ++name_end;
    const std::string_view name = line.substr(0, name_end);
    std::string_view rest = trimmed(line.substr(name_end));
    if (!rest.empty() && rest.front() == '=') rest = trimmed(rest.substr(1));
    const Option option = name.empty() || name.front() != '-' ? Option::unknown : option_named(name);
    if (option == Option::unknown) return origin + "unrecognized arguments: " + std::string(line);
    if (option == Option::help || option == Option::version) {
      return origin + std::string(name) + " belongs on the command line, not in an options file";
    }
    if (option == Option::config) return origin + "--config cannot be used inside an options file";
    Item item{option, std::string(line), std::nullopt, origin};
    if (takes_value(option)) {
      if (rest.empty()) return origin + "argument " + spellings_of(option) + ": expected one argument";
      item.value = std::string(rest);
    } else if (!rest.empty()) {
      return origin + "argument " + spellings_of(option) + ": expected no value";
    }
    items.push_back(std::move(item));
  }
  return std::nullopt;
}

// Why `host`, given to --efb or --xgps, is refused; nothing for the address of one device.
Problem refused_target(const CommandLineSystem& system, const std::string& host, bool gdl90) {
  const AddressCast cast = system.cast_of_host ? system.cast_of_host(host) : AddressCast::unicast;
  const char* kind = nullptr;
  switch (cast) {
    case AddressCast::unicast: return std::nullopt;
    case AddressCast::broadcast: kind = "a broadcast address"; break;
    case AddressCast::local_broadcast: kind = "the broadcast address of a local network"; break;
    case AddressCast::multicast: kind = "a multicast address"; break;
  }
  return std::string("argument ") + (gdl90 ? "--efb" : "--xgps") + ": '" + printable_text(host) +
         "' is " + kind + ", and Corvanel never broadcasts: give the EFB device's own address" +
         (gdl90 ? " (or --efb auto for an app that announces itself: ForeFlight, Enroute Flight Navigation)"
                : "");
}

}  // namespace

CommandLineOutcome parse_arguments(std::string_view program_name,
                                   const std::vector<std::string>& arguments,
                                   const CommandLineSystem& system) {
  std::vector<Item> given;
  if (const Problem problem = command_line_items(arguments, given)) {
    return error_outcome(program_name, *problem);
  }
  // Help or version, whichever came first: it ends the program with status 0.
  std::optional<Option> exit_request;
  const Item* config = nullptr;
  for (const Item& item : given) {
    if (!exit_request && (item.option == Option::help || item.option == Option::version)) {
      exit_request = item.option;
    }
    if (item.option == Option::config) {
      if (config != nullptr) return error_outcome(program_name, "argument --config: expected only once");
      config = &item;
    }
  }
  std::vector<Item> items;
  if (config != nullptr && !exit_request) {
    const std::string& path = *config->value;
    const OptionsFileText file = system.read_options_file
                                     ? system.read_options_file(path)
                                     : OptionsFileText{"", "cannot read files here"};
    if (!file.failure.empty()) {
      return error_outcome(program_name, "argument --config: cannot read '" + printable_text(path) +
                                             "': " + file.failure);
    }
    if (const Problem problem = options_file_items(path, file.text, items)) {
      return error_outcome(program_name, *problem);
    }
  }
  items.insert(items.end(), given.begin(), given.end());

  std::string host(DEFAULT_PSX_HOST);
  std::optional<std::string> port_text;
  std::string port_origin;
  std::vector<std::string> unrecognised;
  bool log_events = false;
  EfbSettings efb;
  efb.callsign = std::string(DEFAULT_EFB_CALLSIGN);
  for (const Item& item : items) {
    switch (item.option) {
      case Option::unknown: unrecognised.push_back(item.text); continue;
      case Option::help:
      case Option::version:
      case Option::config: continue;
      case Option::log: log_events = true; continue;
      default: break;
    }
    const std::string& value = *item.value;
    if (item.option == Option::ip) {
      host = value;
    } else if (item.option == Option::port) {
      port_text = value;
      port_origin = item.origin;
    } else if (item.option == Option::efb && value == "auto") {
      efb.discover_gdl90_targets = true;
    } else if (item.option == Option::efb || item.option == Option::xgps) {
      const bool gdl90 = item.option == Option::efb;
      const auto target = udp_target(value, gdl90 ? DEFAULT_EFB_GDL90_PORT : DEFAULT_XGPS_PORT);
      if (!target) {
        return error_outcome(program_name, item.origin + "argument " + spellings_of(item.option) +
                                               ": expected HOST or HOST:PORT with a port within "
                                               "1..65535: '" + value + "'");
      }
      if (const Problem refusal = refused_target(system, target->host, gdl90)) {
        return error_outcome(program_name, item.origin + *refusal);
      }
      (gdl90 ? efb.gdl90_targets : efb.xgps_targets).push_back(*target);
    } else {
      const auto callsign = efb_callsign(value);
      if (!callsign) {
        return error_outcome(program_name, item.origin + "argument --callsign: expected 1 to 8 "
                                           "letters, digits or spaces: '" + value + "'");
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
      return error_outcome(program_name, port_origin + "argument -port/--port: invalid int value: '" +
                                             *port_text + "'");
    }
    port = *value;
  }
  if (port < 1 || port > 65535) {
    return error_outcome(program_name, port_origin + "-port must be between 1 and 65535.");
  }
  return {PsxEndpoint{host, static_cast<int>(port)}, log_events, std::move(efb), 0, "", ""};
}

}  // namespace corvanel
