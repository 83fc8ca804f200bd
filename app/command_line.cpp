#include "app/command_line.h"

#include <cstdint>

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
         "                        a log file or a background service)\n";
}

CommandLineOutcome error_outcome(std::string_view program_name, const std::string& message) {
  return {std::nullopt, false, 2, "",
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

enum class Option { help, version, ip, port, log, unknown };

Option option_named(std::string_view name) {
  if (name == "-h" || name == "--help") return Option::help;
  if (name == "-version" || name == "--version") return Option::version;
  if (name == "-ip" || name == "--ip") return Option::ip;
  if (name == "-port" || name == "--port") return Option::port;
  if (name == "--log") return Option::log;
  return Option::unknown;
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
    const bool takes_value = option == Option::ip || option == Option::port;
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
    const char* const spellings = option == Option::ip ? "-ip/--ip" : "-port/--port";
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
    } else {
      port_text = value;
    }
  }
  if (exit_request == Option::help) return {std::nullopt, false, 0, help_text(program_name), ""};
  if (exit_request == Option::version) {
    return {std::nullopt, false, 0, "corvanel " + std::string(RELEASE_VERSION) + "\n", ""};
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
  return {PsxEndpoint{host, static_cast<int>(port)}, log_events, 0, "", ""};
}

}  // namespace corvanel
