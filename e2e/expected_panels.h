#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvanel::e2e {

// The panel lines the program must draw, built here from the panel layout itself, independently
// of the program's code, for comparison with what a TerminalScreen shows. `width` is the panel
// width in code points; every line returned is exactly that wide for the texts the program uses.

// The ZedOdor row of every connection panel.
inline constexpr std::string_view CHANNEL_READY = "Notification channel ready";

// host + ":" + port, as the PSX row shows an endpoint (an IPv6 address without brackets).
inline std::string endpoint_text(std::string_view host, int port) {
  return std::string(host) + ":" + std::to_string(port);
}

// The connection panel: title "Corvanel macOS v1.0" and credit "Halvorne" in the top border,
// the "PSX" and "ZedOdor" rows with the given texts (cut to width - 17 code points), and the
// bottom border with its junction under the column divider.
std::vector<std::string> expected_connection_panel(int width, std::string_view psx_status,
                                                   std::string_view zedodor_status);

// The nine-line block of a post: the connection panel (PSX row `psx_status`) followed by the
// "Live Flight Data" panel with the three data lines, each cut to width - 4 code points.
std::vector<std::string> expected_live_block(int width, std::string_view psx_status,
                                             std::string_view zedodor_status,
                                             const std::vector<std::string>& data_lines);

// The lines joined, each followed by a line feed: a form that test failures print readably.
std::string joined(const std::vector<std::string>& lines);

// `lines` with every clock text "HH:MM:SSz" (two digits each, then "z") replaced by the literal
// "HH:MM:SSz", so that panels drawn at any time compare with the expected ones.
std::vector<std::string> with_clock_texts_masked(std::vector<std::string> lines);

}  // namespace corvanel::e2e
