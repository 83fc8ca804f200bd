#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/network_failure.h"

namespace corvanel {

// The system the program runs on, as far as the texts about failures care.
enum class Platform { macos, other };

// What is said when macOS's Local Network privacy may be what keeps the program from a peer.
constexpr std::string_view LOCAL_NETWORK_NOTE =
    "macOS may be keeping Corvanel off the local network. "
    "Allow it in System Settings → Privacy & Security → Local Network.";

// A few words that name why reaching PSX failed: "refused: is PSX's network server on?",
// "no route", "name not found", "timed out", ...; empty for FailureCause::other.
std::string_view psx_failure_reason(FailureCause cause);

// The same words for any peer, shorter where the PSX form asks a question: "refused".
std::string_view failure_reason(FailureCause cause);

// LOCAL_NETWORK_NOTE when `failure` may come from macOS's Local Network privacy: a failure of
// the kinds it gives (no route, not permitted) to a private, link-local or unique-local address,
// on macOS. Nothing otherwise.
std::optional<std::string_view> local_network_note(const NetworkFailure& failure,
                                                   Platform platform);

// The PSX row after a failed attempt, for a row `width` code points wide: waiting_status of
// host:port, followed by " (" + the reason + ")" when that fits, else the short form of the
// reason (failure_reason) when that fits, else nothing.
std::string waiting_row_text(std::string_view host, int port, FailureCause cause, int width);

// The log line after a failed attempt: waiting_status of host:port and, when the cause is known,
// " (" + psx_failure_reason + ")".
std::string waiting_event(std::string_view host, int port, FailureCause cause);

// The log line when sends to an EFB app at `target` (host:port text) begin to fail:
// "EFB: cannot send to " + target + " (" + failure_reason + ")"; for a refusal, that nothing
// listens there, with the question what the pilot can check on the device.
std::string efb_send_failed_event(std::string_view target, FailureCause cause);

// The log line when the failure `cause` of sends to an EFB app at `target` is over:
// "EFB: sending to " + target + " again"; after a refusal, only that the device no longer refuses:
// a UDP sender cannot know that anything listens, and the refusals may be what is lost.
std::string efb_send_recovered_event(std::string_view target, FailureCause cause);

// The EFB row while macOS may be keeping the outputs off the local network, for a row `width`
// code points wide (at least 43): the longest of its forms that fits.
std::string_view efb_local_network_row(int width);

// `text` cut into lines of at most `width` code points at its spaces (a word longer than `width`
// has a line of its own).
std::vector<std::string> wrapped_lines(std::string_view text, int width);

}  // namespace corvanel
