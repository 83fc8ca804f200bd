#pragma once

#include <string>

#include "common/clock.h"
#include "flight/aircraft_state.h"
#include "zedodor/json_text.h"

namespace corvanel {

// The payload document ZedOdor receives: the top-level object, with members "platform",
// "aircraft" and "system" in that order and their fixed members below them.
using PayloadDocument = JsonObject;

// Thrown by build_zedodor_payload for a state that is not ready: a programming error, no message.
struct StateNotReadyError {};

// Builds the payload document of a ready `state` (which it does not change); the caller owns the
// result. Measured values are rounded to 1 decimal (latitude and longitude to 6), except the
// height above ground, which is carried unrounded; absent indicated and pressure altitudes fall
// back to the true altitude and an absent height above ground to 0.0. Reads `clock` once, after
// all aircraft values, for the "time" member. Throws StateNotReadyError, reading nothing else,
// when the state is not ready.
PayloadDocument build_zedodor_payload(const AircraftState& state, const UtcClock& clock);

}  // namespace corvanel
