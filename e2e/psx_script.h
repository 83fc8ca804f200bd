#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvanel::e2e {

// What the fake PSX server sends and expects in the end-to-end tests.

// The bytes every connection must begin with: the client name and the four demands, each ended
// by one line feed.
inline constexpr std::string_view REGISTRATION =
    "clientName=Corvanel\ndemand=Qs483\ndemand=Qi271\ndemand=Qi219\ndemand=Qs562\n";

// The leave-taking line.
inline constexpr std::string_view EXIT_LINE = "exit\n";

// A position sample of a stationary aircraft: pitch 2.46°, bank -1.03°, true heading 268.4°,
// altitude 36998.6 ft, true airspeed 471.2 kt, latitude 52.3125°, longitude -20.0475°, in PSX's
// units (radians and scaled integers), with its line feed. Repeating it changes nothing derived.
inline constexpr std::string_view POSITION_LINE =
    "Qs121=4293.50995990605;-1797.6891295541593;4.68446371235278;36998600;471200;"
    "0.9130253649495337;-0.3498948817935632\n";

// Indicated airspeed 261.7 kt, wind 285/62, magnetic variation -9.5°: with POSITION_LINE it
// makes the state ready.
inline constexpr std::string_view AIRSPEED_LINE = "Qs483=2617;-50;-28;285;62;-95\n";

// The same variable with the airspeed field a placeholder: it leaves the state not ready.
inline constexpr std::string_view AIRSPEED_PLACEHOLDER_LINE = "Qs483=####;-50;-28;285;62;-95\n";

// Everything else PSX sends for the example aircraft: ground speed 452.5 kt, height above ground
// 35000 ft, barometric mode b with indicated 37010 ft and pressure altitude 36000 ft, squawk 0457.
inline constexpr std::string_view OTHER_LINES =
    "Qi271=452.5\nQi219=35000\nQs562=b37010;36000\nQs118=0457\n";

// One block that makes a fresh state ready with every value of the example aircraft. The
// position comes last, so the state becomes ready only with the block's last line, however the
// block is cut on its way.
inline std::string example_aircraft_block() {
  return std::string(OTHER_LINES) + std::string(AIRSPEED_LINE) + std::string(POSITION_LINE);
}

// The three live data lines of the example aircraft (no track yet, so GPSTRK 0 and MTRK 10).
inline const std::vector<std::string> EXAMPLE_DATA_LINES = {
    "LAT  52.312500   LON -20.047500   ALT 36999 ft   HDG 278   GS 452",
    "THDG 268   GPSTRK 0   MTRK 10   BNK -1°   PITCH 2.5°",
    "WIND 285/62   MAG VAR -9.5°   IAS 262   TAS 471   SQWK 0457",
};

// The compact JSON text posted for the example aircraft, up to and after its "time" member.
inline constexpr std::string_view EXAMPLE_PAYLOAD_BEFORE_TIME =
    R"({"platform":{"zedodor":{"version":"1.1.34.2212"},"os":{"family":"osx"},)"
    R"("simulator":{"family":"XP12"}},"aircraft":{"squawk":457,"vertical_speed":0.0,)"
    R"("gforce":1.0,"altitude":{"true":36998.6,"indicated":37010.0,"pressure":36000.0,)"
    R"("agl":35000.0},"position":{"latitude":52.3125,"longitude":-20.0475},)"
    R"("speed":{"gs":452.5,"ias":261.7,"tas":471.2},"status":{"bank":-1.0,"turnrate":0.0,)"
    R"("magnetic_heading":277.9,"pitch":2.5,"true_heading":268.4,"true_track":0.0}},)"
    R"("system":{"paused":0,"slew":0,"time":)";
inline constexpr std::string_view EXAMPLE_PAYLOAD_AFTER_TIME = R"(,"tz_offset":0}})";

}  // namespace corvanel::e2e
