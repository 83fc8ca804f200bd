#include "observe/observe_command_line.h"

#include <fast_float/fast_float.h>

#include <charconv>
#include <cmath>

namespace corvanel {
namespace {

std::string usage_line(std::string_view program_name) {
  return "usage: " + std::string(program_name) + " [--json] [--count N] [--timeout S] [-h] [--version]\n";
}

std::string help_text(std::string_view program_name) {
  return usage_line(program_name) +
         "\n"
         "Shows each notification Corvanel posts for ZedOdor on this Mac, as it arrives.\n"
         "\n"
         "options:\n"
         "  --json       print each payload exactly as received, one per line\n"
         "  --count N    stop after N notifications (status 0)\n"
         "  --timeout S  stop with status 1 when S seconds pass without a notification\n"
         "  -h, --help   show this help message and exit\n"
         "  --version    show the version and exit\n";
}

ObserveCommandLine error_outcome(std::string_view program_name, const std::string& message) {
  return {std::nullopt, 2, "",
          usage_line(program_name) + std::string(program_name) + ": error: " + message + "\n"};
}

std::optional<long> whole_number_from_one(const std::string& text) {
  long value = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || at != end || value < 1) return std::nullopt;
  return value;
}

std::optional<double> seconds_above_zero(const std::string& text) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [at, error] = fast_float::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || at != end || !std::isfinite(value) || value <= 0.0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

ObserveCommandLine parse_observe_arguments(std::string_view program_name,
                                           const std::vector<std::string>& arguments) {
  ObserveOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    if (argument == "-h" || argument == "--help") return {std::nullopt, 0, help_text(program_name), ""};
    if (argument == "--version") {
      return {std::nullopt, 0, std::string("corvanel-observe ") + CORVANEL_VERSION + "\n", ""};
    }
    if (argument == "--json") {
      options.json = true;
      continue;
    }
    if (name != "--count" && name != "--timeout") {
      return error_outcome(program_name, "unrecognized argument: " + argument);
    }
    std::string value;
    if (equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      return error_outcome(program_name, "argument " + name + ": expected one argument");
    }
    if (name == "--count") {
      options.count = whole_number_from_one(value);
      if (!options.count) {
        return error_outcome(program_name, "argument --count: expected a whole number from 1, not '" + value + "'");
      }
    } else {
      options.timeout_s = seconds_above_zero(value);
      if (!options.timeout_s) {
        return error_outcome(program_name, "argument --timeout: expected seconds above 0, not '" + value + "'");
      }
    }
  }
  return {options, 0, "", ""};
}

}  // namespace corvanel
