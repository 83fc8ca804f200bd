#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "flight/aircraft_state.h"

namespace corvanel {

struct JsonObject;

// One JSON value of a payload document: a text, an integer, a floating value or an object.
// Integers and floating values are distinct kinds and are written differently.
using JsonValue = std::variant<std::string, std::int64_t, double, JsonObject>;

// An object whose members keep the order in which they were added.
struct JsonObject {
  std::vector<std::pair<std::string, JsonValue>> members;
};

// The payload document ZedOdor receives: the top-level object.
using PayloadDocument = JsonObject;

// Thrown by build_zedodor_payload for a state that is not ready: a programming error, no message.
struct StateNotReadyError {};

// The current UTC time of day in whole seconds (0..86399) at the wall clock reading of `clock`.
int utc_seconds_since_midnight(const UtcClock& clock);

// Builds the payload document of a ready `state` (which it does not change), reading `clock`
// once for the "time" member. Throws StateNotReadyError, reading nothing else, when the state is
// not ready.
PayloadDocument build_zedodor_payload(const AircraftState& state, const UtcClock& clock);

// The compact JSON text of `document`: no white space, members in document order, ASCII only,
// floating values in shortest round-trip form with ".0" on integral values and the bare words
// NaN, Infinity and -Infinity.
std::string compact_json_text(const PayloadDocument& document);

}  // namespace corvanel
