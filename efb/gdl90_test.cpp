#include "efb/gdl90.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace corvanel::gdl90 {
namespace {

Bytes hex(const std::string& text) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 3) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string hex_text(const Bytes& bytes) {
  std::string text;
  char byte[4];
  for (const std::uint8_t b : bytes) {
    std::snprintf(byte, sizeof byte, "%02X ", b);
    text += byte;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

// The published vectors: the message between the flags (unescaped, without CRC) framed again.
TEST(Gdl90, FramesThePublishedVectorsByteForByte) {
  for (const char* vector : {
           "7E 00 81 41 DB D0 08 02 B3 8B 7E",
           "7E 0B 00 64 7F FF 2C A3 7E",
           "7E 0A 00 AB 45 49 1F EF 15 A8 89 78 0F 09 A9 07 B0 01 20 01 4E 38 32 35 56 20 20 20 00 85 5B 7E",
       }) {
    const Bytes framed = hex(std::string(vector) + " ");
    const Bytes message(framed.begin() + 1, framed.end() - 3);
    EXPECT_EQ(hex_text(frame_message(message)), vector);
  }
}

TEST(Gdl90, EncodersReproduceTheVectorsFromTheirFields) {
  // The traffic example of Garmin's GDL90 interface document, N825V, as an ownship report.
  OwnshipReport report;
  report.address = 0xAB4549;
  report.latitude_deg = 44.90708;
  report.longitude_deg = -122.99488;
  report.pressure_altitude_ft = 5000.0;
  report.airborne = true;
  report.nic = 10;
  report.nacp = 9;
  report.ground_speed_kt = 123.0;
  report.vertical_speed_fpm = 64.0;
  report.track_deg = 45.0;
  report.emitter_category = 1;
  report.callsign = "N825V";
  EXPECT_EQ(hex_text(frame_message(ownship_report_message(report))),
            "7E 0A 00 AB 45 49 1F EF 15 A8 89 78 0F 09 A9 07 B0 01 20 01 4E 38 32 35 56 20 20 20 00 85 5B 7E");
  EXPECT_EQ(hex_text(frame_message(ownship_geometric_altitude_message(500.0, std::nullopt))),
            "7E 0B 00 64 7F FF 2C A3 7E");
  // The heartbeat vector also sets "CSA requested" and message counts; with the fields this
  // device uses (GPS valid, UAT initialised, UTC OK, 53467 s = 14:51:07) only those differ.
  Heartbeat heartbeat;
  heartbeat.gps_position_valid = true;
  heartbeat.seconds_since_midnight = 53467;
  heartbeat.uplink_count = 1;
  heartbeat.basic_long_count = 2;
  Bytes message = heartbeat_message(heartbeat);
  EXPECT_EQ(hex_text(message), "00 81 01 DB D0 08 02");
  message[2] |= 0x40;  // CSA requested
  EXPECT_EQ(hex_text(frame_message(message)), "7E 00 81 41 DB D0 08 02 B3 8B 7E");
}

// The traffic report example of Garmin's GDL90 interface document (560-1058-00 Rev A, 3.5.4,
// Table 12): N825V, byte for byte, and the extrapolated bit in its place.
TEST(Gdl90, TrafficReportReproducesTheInterfaceDocumentsExample) {
  TrafficReport report;
  report.address_type = 0;
  report.address = 052642511;  // octal, as the document gives it
  report.latitude_deg = 44.90708;
  report.longitude_deg = -122.99488;
  report.pressure_altitude_ft = 5000.0;
  report.airborne = true;
  report.nic = 10;
  report.nacp = 9;
  report.ground_speed_kt = 123.0;
  report.vertical_speed_fpm = 64.0;
  report.track_deg = 45.0;
  report.emitter_category = 1;
  report.callsign = "N825V";
  const Bytes message = traffic_report_message(report);
  EXPECT_EQ(hex_text(message), "14 00 AB 45 49 1F EF 15 A8 89 78 0F 09 A9 07 B0 01 20 01 4E 38 32 35 56 20 20 20 00");
  const Bytes framed = frame_message(message);
  EXPECT_EQ(framed.size(), 32u);  // nothing in it needs escaping
  EXPECT_EQ(hex_text(Bytes(framed.begin(), framed.end() - 3)), "7E " + hex_text(message));
  report.extrapolated = true;
  report.airborne = false;
  report.address_type = 1;
  EXPECT_EQ(hex_text(traffic_report_message(report)).substr(0, 41), "14 01 AB 45 49 1F EF 15 A8 89 78 0F 05 A9");
  // The ownship report shares the layout, with its own message ID.
  report.extrapolated = false;
  report.airborne = true;
  report.address_type = 0;
  Bytes ownship = ownship_report_message(report);
  ASSERT_EQ(ownship[0], 0x0A);
  ownship[0] = 0x14;
  EXPECT_EQ(ownship, message);
}

TEST(Gdl90, HeartbeatPutsBit16OfTheTimeInStatusByte2) {
  Heartbeat heartbeat;
  heartbeat.seconds_since_midnight = 86399;  // 0x1517F
  heartbeat.uplink_count = 99;  // clamped to 5 bits
  heartbeat.basic_long_count = 5000;  // clamped to 10 bits
  EXPECT_EQ(hex_text(heartbeat_message(heartbeat)), "00 01 81 7F 51 FB FF");
}

TEST(Gdl90, EscapesFlagAndEscapeBytesInPayloadAndCrc) {
  EXPECT_EQ(hex_text(frame_message({0x7E, 0x7D, 0x00})).substr(0, 15), "7E 7D 5E 7D 5D ");
  // Search for messages whose CRC holds a byte to escape: the escaped form must reappear.
  int crc_escapes = 0;
  for (int value = 0; value < 65536 && crc_escapes < 4; ++value) {
    const Bytes message = {0x0B, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    const std::uint16_t crc = crc16(message);
    const bool low = (crc & 0xFF) == 0x7E || (crc & 0xFF) == 0x7D;
    const bool high = (crc >> 8) == 0x7E || (crc >> 8) == 0x7D;
    if (!low && !high) continue;
    ++crc_escapes;
    const Bytes framed = frame_message(message);
    // Undo the framing and check the CRC bytes.
    Bytes inner;
    for (std::size_t i = 1; i + 1 < framed.size(); ++i) {
      EXPECT_NE(framed[i], 0x7E);
      inner.push_back(framed[i] == 0x7D ? static_cast<std::uint8_t>(framed[++i] ^ 0x20) : framed[i]);
    }
    ASSERT_EQ(inner.size(), 5u);
    EXPECT_EQ(inner[3] | inner[4] << 8, crc);
  }
  EXPECT_EQ(crc_escapes, 4);
}

TEST(Gdl90, FieldCodesAtTheEdges) {
  struct Angle { double degrees; std::uint32_t code; };
  for (const Angle& c : {Angle{90.0, 0x400000}, Angle{-90.0, 0xC00000}, Angle{0.0, 0},
                         Angle{180.0, 0x800000}, Angle{-180.0, 0x800000}, Angle{179.99999, 0x7FFFFF},
                         Angle{-0.00003, 0xFFFFFF}, Angle{540.0, 0x800000}}) {
    EXPECT_EQ(semicircle_code(c.degrees), c.code) << c.degrees;
  }
  struct Altitude { std::optional<double> feet; int code; };
  for (const Altitude& c : {Altitude{-1000.0, 0}, Altitude{-1400.0, 0xFFF}, Altitude{-1300.0, 0xFFF},
                            Altitude{-1012.0, 0}, Altitude{45000.0, 1840}, Altitude{35000.0, 1440},
                            Altitude{101350.0, 0xFFE}, Altitude{101363.0, 0xFFF}, Altitude{std::nullopt, 0xFFF},
                            Altitude{-430.0, 23}}) {
    EXPECT_EQ(pressure_altitude_code(c.feet), c.code) << c.feet.value_or(-1);
  }
  struct Vertical { std::optional<double> fpm; int code; };
  for (const Vertical& c : {Vertical{64.0, 1}, Vertical{-64.0, 0xFFF}, Vertical{0.0, 0},
                            Vertical{32640.0, 0x1FE}, Vertical{60000.0, 0x1FE}, Vertical{-60000.0, 0xE02},
                            Vertical{std::nullopt, 0x800}, Vertical{-3000.0, 0xFD1}}) {
    EXPECT_EQ(vertical_velocity_code(c.fpm), c.code) << c.fpm.value_or(-1);
  }
  EXPECT_EQ(horizontal_velocity_code(-3.0), 0);
  EXPECT_EQ(horizontal_velocity_code(5000.0), 0xFFE);
  EXPECT_EQ(horizontal_velocity_code(std::nullopt), 0xFFF);
  EXPECT_EQ(track_code(359.5), 0);  // 255.6 rounds to 256, the same direction as 0
  EXPECT_EQ(track_code(359.0), 255);
  EXPECT_EQ(track_code(180.0), 128);
}

// The ownship report and geometric altitude of a 747 at FL450, below sea level, at the poles
// and the antimeridian: every field as the layout says.
TEST(Gdl90, OwnshipAndGeometricAltitudeAtTheEdges) {
  OwnshipReport report;
  report.latitude_deg = -90.0;
  report.longitude_deg = 180.0;
  report.pressure_altitude_ft = 45000.0;
  report.ground_speed_kt = 520.0;
  report.vertical_speed_fpm = -40000.0;
  report.track_deg = 270.0;
  report.callsign = "TOOLONGCALL";
  const Bytes message = ownship_report_message(report);
  ASSERT_EQ(message.size(), 28u);
  EXPECT_EQ(hex_text(Bytes(message.begin() + 5, message.begin() + 11)), "C0 00 00 80 00 00");
  EXPECT_EQ((message[11] << 4) | (message[12] >> 4), 1840);
  EXPECT_EQ((message[14] << 4) | (message[15] >> 4), 520);
  EXPECT_EQ(((message[15] & 0xF) << 8) | message[16], 0xE02);
  EXPECT_EQ(message[17], 192);
  EXPECT_EQ(std::string(message.begin() + 19, message.begin() + 27), "TOOLONGC");

  struct Geometric { double feet; const char* bytes; };
  for (const Geometric& c : {Geometric{45000.0, "0B 23 28 00 0A"}, Geometric{36999.0, "0B 1C E8 00 0A"},
                             Geometric{-1400.0, "0B FE E8 00 0A"}, Geometric{163835.0, "0B 7F FF 00 0A"},
                             Geometric{1e9, "0B 7F FF 00 0A"}}) {
    EXPECT_EQ(hex_text(ownship_geometric_altitude_message(c.feet, 10)), c.bytes) << c.feet;
  }
  EXPECT_EQ(hex_text(ownship_geometric_altitude_message(0.0, 40000)), "0B 00 00 7E EE");
}

// The low nibble of byte 13 (after the ID): bit 3 airborne, bit 2 extrapolated, bits 1-0 what the
// track field holds; the altitude's last four bits above it are untouched.
TEST(Gdl90, MiscellaneousFieldCarriesAirGroundExtrapolationAndTrackType) {
  struct Case { bool airborne; bool extrapolated; TrackType type; int nibble; };
  for (const Case c : {Case{true, false, TrackType::true_track, 0x9}, {true, true, TrackType::true_track, 0xD},
                       {false, false, TrackType::true_heading, 0x3}, {false, true, TrackType::true_heading, 0x7},
                       {false, false, TrackType::not_valid, 0x0}, {true, false, TrackType::magnetic_heading, 0xA}}) {
    OwnshipReport report;
    report.pressure_altitude_ft = 5000.0;  // code 0x0F0: its last nibble 0
    report.airborne = c.airborne;
    report.extrapolated = c.extrapolated;
    report.track_type = c.type;
    report.track_deg = 270.0;
    const Bytes message = ownship_report_message(report);
    EXPECT_EQ(message[12], 0x00 | c.nibble) << c.nibble;
    EXPECT_EQ(message[11], 0x0F) << c.nibble;
    EXPECT_EQ(message[17], 192) << c.nibble;  // 270 degrees in either meaning
  }
}

TEST(Gdl90, ForeFlightIdentificationAndAhrs) {
  ForeFlightId id;
  id.short_name = "Corvanel";
  id.long_name = "Corvanel for PSX and more";
  const Bytes message = foreflight_id_message(id);
  ASSERT_EQ(message.size(), 39u);
  EXPECT_EQ(hex_text(Bytes(message.begin(), message.begin() + 11)), "65 00 01 FF FF FF FF FF FF FF FF");
  EXPECT_EQ(std::string(message.begin() + 11, message.begin() + 19), "Corvanel");
  EXPECT_EQ(std::string(message.begin() + 19, message.begin() + 35), "Corvanel for PSX");
  // Capability bit 0 clear: the geometric altitude is above the WGS-84 ellipsoid; set: above MSL.
  EXPECT_EQ(hex_text(Bytes(message.begin() + 35, message.end())), "00 00 00 00");
  id.geometric_altitude_is_msl = true;
  EXPECT_EQ(hex_text(foreflight_id_message(id)).substr(35 * 3), "00 00 00 01");

  ForeFlightAhrs ahrs;
  ahrs.roll_deg = -25.04;
  ahrs.pitch_deg = 2.46;
  ahrs.true_heading_deg = 359.97;
  ahrs.ias_kt = 261.7;
  ahrs.tas_kt = 471.2;
  EXPECT_EQ(hex_text(foreflight_ahrs_message(ahrs)), "65 01 FF 06 00 19 00 00 01 06 01 D7");
  EXPECT_EQ(hex_text(foreflight_ahrs_message({})), "65 01 7F FF 7F FF FF FF FF FF FF FF");
  ahrs.roll_deg = 181.0;  // outside +-180: invalid rather than rejected by the app
  ahrs.true_heading_deg = -90.0;
  EXPECT_EQ(hex_text(foreflight_ahrs_message(ahrs)).substr(0, 24), "65 01 7F FF 00 19 0A 8C ");
}

}  // namespace
}  // namespace corvanel::gdl90
