// The EFB outputs of the whole program on loopback: corvanel-standin against psx-sim with
// --efb and --xgps aimed at UDP sockets of the test, and --efb auto found by an announcement the
// test sends to the discovery port. The datagrams are read back with a decoder written here
// from the GDL90 layout (not the program's encoder) and compared with the posts the stand-in
// CoreFoundation logged at the same moment. Everything stays on 127.0.0.0/8.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/monotonic_seconds.h"
#include "e2e/network_namespaces.h"
#include "e2e/gdl90_frames.h"
#include "e2e/udp_listener.h"
#include "e2e/psx_sim_run.h"
#include "e2e/pty_process.h"
#include "e2e/standin_log.h"
#include "e2e/standin_session.h"
#include "e2e/unanswered_port.h"

namespace corvanel::e2e {
namespace {

constexpr int DISCOVERY_PORT = 63093;
constexpr double START_TIMEOUT_S = 20.0;

struct Ownship {
  double latitude_deg, longitude_deg;
  std::optional<double> pressure_altitude_ft;
  bool airborne;
  double ground_speed_kt, vertical_speed_fpm, track_deg;
  int emitter;
  std::string callsign;
};

Ownship decode_ownship(const std::vector<std::uint8_t>& m) {
  Ownship o{};
  o.latitude_deg = signed_bits(big_endian(m, 5, 3), 24) * 180.0 / 8388608.0;
  o.longitude_deg = signed_bits(big_endian(m, 8, 3), 24) * 180.0 / 8388608.0;
  const std::uint32_t altitude = big_endian(m, 11, 2) >> 4;
  if (altitude != 0xFFF) o.pressure_altitude_ft = altitude * 25.0 - 1000.0;
  o.airborne = (m[12] & 0x08) != 0;
  o.ground_speed_kt = big_endian(m, 14, 2) >> 4;
  o.vertical_speed_fpm = signed_bits(big_endian(m, 15, 2) & 0xFFF, 12) * 64.0;
  o.track_deg = m[17] * 360.0 / 256.0;
  o.emitter = m[18];
  o.callsign.assign(m.begin() + 19, m.begin() + 27);
  return o;
}

// ---------------------------------------------------------------------------------------------


// Sends `bytes` from a socket bound to `source` (a 127.0.0.0/8 address) to 127.0.0.1:`port`.
void send_from(const char* source, int port, const std::string& bytes) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << source;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(fd);
}

// corvanel-standin with `arguments` in a pseudo-terminal, its stand-in log in a file of its own.
class Bridge {
 public:
  explicit Bridge(const std::vector<std::string>& arguments) {
    char path[] = "/tmp/corvanel-e2e-efb-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    log_path_ = path;
    process_ = std::make_unique<PtyProcess>(ProcessOptions{
        .program = STANDIN_EXECUTABLE,
        .arguments = arguments,
        .environment = {{"COLUMNS", "80"}, {"TERM", "xterm"}, {"CF_STANDIN_LOG", log_path_}},
    });
  }
  ~Bridge() {
    process_.reset();
    std::remove(log_path_.c_str());
  }
  PtyProcess& process() { return *process_; }
  std::vector<Json> posts() const { return StandinLog::read(log_path_).posts(); }

  void stop_and_expect_success() {
    process_->interrupt();
    const std::optional<ExitStatus> status = process_->wait_for_exit(5.0);
    ASSERT_TRUE(status && status->exited && status->code == 0) << process_->error_output();
  }

 private:
  std::string log_path_;
  std::unique_ptr<PtyProcess> process_;
};

// The inodes of the UDP sockets of the system (IPv4 and IPv6).
std::set<std::string> udp_socket_inodes() {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);
    while (std::getline(file, line)) {
      std::istringstream fields(line);
      std::string field;
      for (int i = 0; i < 10 && fields >> field; ++i) {
      }
      inodes.insert(field);  // the tenth column
    }
  }
  return inodes;
}

// How many of `pid`'s open descriptors are UDP sockets.
int udp_sockets_of(pid_t pid) {
  const std::set<std::string> udp = udp_socket_inodes();
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  int count = 0;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return -1;
  while (const dirent* entry = readdir(dir)) {
    char target[256];
    const ssize_t n = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string link(target, static_cast<std::size_t>(n));
    if (link.rfind("socket:[", 0) == 0 && udp.count(link.substr(8, link.size() - 9))) ++count;
  }
  closedir(dir);
  return count;
}

bool wait_until(const std::function<bool()>& done, double timeout_s) {
  const double deadline = monotonic_seconds() + timeout_s;
  while (!done()) {
    if (monotonic_seconds() > deadline) return false;
    usleep(20000);
  }
  return true;
}

double degrees_apart(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

// ---------------------------------------------------------------------------------------------

// Great circles on the program's sphere, written here from the textbook formulas so that the
// test does not check the program's arithmetic with itself.
constexpr double EARTH_RADIUS_NM = 3440.065;
constexpr double RADIANS = M_PI / 180.0;

struct Point {
  double latitude_deg, longitude_deg;
};

Point carried_along(double latitude_deg, double longitude_deg, double track_deg, double distance) {
  const double phi = latitude_deg * RADIANS, theta = track_deg * RADIANS, delta = distance / EARTH_RADIUS_NM;
  const double phi2 = std::asin(std::sin(phi) * std::cos(delta) + std::cos(phi) * std::sin(delta) * std::cos(theta));
  const double lambda = std::atan2(std::sin(theta) * std::sin(delta) * std::cos(phi),
                                   std::cos(delta) - std::sin(phi) * std::sin(phi2));
  return {phi2 / RADIANS, longitude_deg + lambda / RADIANS};
}

double nm_between(double lat1, double lon1, double lat2, double lon2) {
  const double a = std::pow(std::sin((lat2 - lat1) * RADIANS / 2), 2) +
                   std::cos(lat1 * RADIANS) * std::cos(lat2 * RADIANS) * std::pow(std::sin((lon2 - lon1) * RADIANS / 2), 2);
  return 2.0 * EARTH_RADIUS_NM * std::asin(std::sqrt(std::min(1.0, a)));
}

// The gaps between successive `times`.
std::vector<double> gaps_of(const std::vector<double>& times) {
  std::vector<double> gaps;
  for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
  return gaps;
}

// `times` come about `spacing_s` apart: on average within 10 %, and each gap within wide bounds
// (a loaded machine delays a wake-up now and then).
void expect_rate(const std::vector<double>& times, double spacing_s, double seconds, const char* what) {
  EXPECT_GE(static_cast<double>(times.size()), 0.8 * seconds / spacing_s) << what;
  const std::vector<double> gaps = gaps_of(times);
  if (gaps.empty()) return;
  // A loaded machine may wake the program late now and then; the grid brings the next message
  // back on time, so a few gaps of one in ten may fall outside these bounds.
  double sum = 0.0;
  std::size_t uneven = 0;
  for (const double gap : gaps) {
    sum += gap;
    if (gap <= 0.5 * spacing_s || gap >= 1.8 * spacing_s) ++uneven;
  }
  EXPECT_LE(uneven, gaps.size() / 10) << what;
  EXPECT_NEAR(sum / static_cast<double>(gaps.size()), spacing_s, 0.1 * spacing_s) << what;
}

// EGM96's undulation where psx-sim's default flight starts (52.30 N 4.76 E), read from its source
// (egm96_15.gtx of PROJ's data) rather than from the table compiled into the program: the grid's
// 15-minute nodes at 52.25 and 52.5 N, 4.5, 4.75 and 5 E, interpolated bilinearly as PROJ does.
// The compiled table is within 0.052 m of this all over these cells.
double source_undulation_near_start_m(double latitude_deg, double longitude_deg) {
  constexpr double NODES_M[2][3] = {{43.1733, 43.1121, 43.1005}, {42.8826, 42.7943, 42.7477}};
  EXPECT_TRUE(latitude_deg >= 52.25 && latitude_deg <= 52.5 && longitude_deg >= 4.5 && longitude_deg <= 5.0)
      << latitude_deg << " " << longitude_deg << " is beyond the nodes written here";
  const double y = std::clamp((latitude_deg - 52.25) / 0.25, 0.0, 1.0);
  const double x = std::clamp((longitude_deg - 4.5) / 0.25, 0.0, 2.0);
  const int j = x < 1.0 ? 0 : 1;
  const double fx = x - j;
  const auto along = [&](int i) { return (1 - fx) * NODES_M[i][j] + fx * NODES_M[i][j + 1]; };
  return (1 - y) * along(0) + y * along(1);
}
constexpr double TABLE_ERROR_NEAR_START_M = 0.06;

// The reports come 5 times a second, the heartbeat, identification and XGPS line once a second,
// whatever the posts do. Each report is compared with the post before it: the post holds PSX's
// values of that moment, and the report, at most one frame later, carries PSX's position forward
// to its own moment. So the post's position, carried forward by the test with the post's own
// speeds, must agree with the report's within the distance of one PSX line (10 a second) plus
// the field's resolution; the other fields within their resolution and what one frame can
// change.
TEST(E2eEfb, FiveReportsASecondThatAgreeWithThePostsCarriedForward) {
  UdpListener listener(2);
  const int gdl90_port = listener.port(0);
  const int xgps_port = listener.port(1);
  PsxSimRun sim({}, 0, START_TIMEOUT_S);
  ASSERT_GT(sim.port(), 0) << sim.status_text();
  Bridge bridge({"-port", std::to_string(sim.port()), "--efb", "127.0.0.1:" + std::to_string(gdl90_port),
                 "--xgps", "127.0.0.1:" + std::to_string(xgps_port), "--callsign", "Bvr12"});
  ASSERT_TRUE(wait_until([&] { return bridge.posts().size() >= 16; }, 30.0)) << bridge.process().output();
  usleep(300000);
  bridge.stop_and_expect_success();
  EXPECT_NE(bridge.process().output().find("│ EFB        │ GDL90 127.0.0.1:" + std::to_string(gdl90_port) +
                                           "; XGPS 127.0.0.1:" + std::to_string(xgps_port)),
            std::string::npos);

  bool all_framed = true;
  const auto messages = gdl90_messages(listener, gdl90_port, &all_framed);
  EXPECT_TRUE(all_framed) << "a datagram with a broken frame or CRC";
  const std::vector<Json> posts = bridge.posts();
  const double first_post = posts.front().at("t").get<double>();
  const double last_post = posts.back().at("t").get<double>();
  // The rates, between the first post and the last (the positions are flowing all the while).
  std::vector<double> heartbeats, identifications, ownships, xgps_lines, xatt_lines;
  for (const auto& [t, m] : messages) {
    if (t < first_post + 0.25 || t > last_post) continue;
    if (m[0] == 0x00) heartbeats.push_back(t);
    if (m[0] == 0x65 && m[1] == 0) {
      identifications.push_back(t);
      // Capability bit 0 clear: the geometric altitude is above the WGS-84 ellipsoid.
      EXPECT_EQ(m.size() >= 39 ? big_endian(m, 35, 4) : 1u, 0u) << "identification at " << t;
    }
    if (m[0] == 0x0A) ownships.push_back(t);
  }
  for (const Datagram& d : listener.received()) {
    if (d.port != xgps_port || d.t < first_post + 0.25 || d.t > last_post) continue;
    if (d.bytes.rfind("XGPS", 0) == 0) xgps_lines.push_back(d.t);
    if (d.bytes.rfind("XATT", 0) == 0) xatt_lines.push_back(d.t);
  }
  const double seconds = last_post - first_post - 0.25;
  expect_rate(ownships, 0.2, seconds, "ownship reports");
  expect_rate(xatt_lines, 0.2, seconds, "XATT lines");
  expect_rate(heartbeats, 1.0, seconds, "heartbeats");
  expect_rate(identifications, 1.0, seconds, "identifications");
  expect_rate(xgps_lines, 1.0, seconds, "XGPS lines");

  const double resolution_deg = 180.0 / 8388608.0;
  std::size_t compared = 0;
  // From the second post on: the first comes with the first position, before motion derivation
  // has two to derive the speeds and track from, and the next report already has them.
  for (std::size_t i = 1; i < posts.size(); ++i) {
    const double t = posts[i].at("t").get<double>();
    const Json payload = parse_json(posts[i].at("user_info").at("plugin.postback").get<std::string>());
    const Json& aircraft = payload.at("aircraft");
    const double gs = aircraft.at("speed").at("gs").get<double>();
    const double vs = aircraft.at("vertical_speed").get<double>();
    const double latitude = aircraft.at("position").at("latitude").get<double>();
    const double longitude = aircraft.at("position").at("longitude").get<double>();
    // The first frame after the post: its ownship report, geometric altitude and AHRS.
    const std::vector<std::uint8_t>* ownship = nullptr;
    const std::vector<std::uint8_t>* geometric = nullptr;
    const std::vector<std::uint8_t>* ahrs = nullptr;
    double at = 0.0;
    for (const auto& [when, m] : messages) {
      if (when < t || when > t + 0.25) continue;
      if (m[0] == 0x0A && !ownship) {
        ownship = &m;
        at = when;
      }
      if (m[0] == 0x0B && !geometric) geometric = &m;
      if (m[0] == 0x65 && m[1] == 1 && !ahrs) ahrs = &m;
    }
    if (!ownship || !geometric || !ahrs) continue;  // the bridge was stopped right after the post
    ASSERT_EQ(ownship->size(), 28u);
    const Ownship o = decode_ownship(*ownship);
    const double elapsed = at - t;
    const Point carried = carried_along(latitude, longitude, aircraft.at("status").at("true_track").get<double>(),
                                        gs * elapsed / 3600.0);
    const double one_line_nm = gs * 0.12 / 3600.0 + 0.003;
    EXPECT_LE(nm_between(o.latitude_deg, o.longitude_deg, carried.latitude_deg, carried.longitude_deg),
              one_line_nm + resolution_deg * 60.0)
        << "post " << i << " " << elapsed << " s before the report";
    const double climbed_ft = vs * elapsed / 60.0;
    const double one_line_ft = std::fabs(vs) * 0.12 / 60.0;
    ASSERT_TRUE(o.pressure_altitude_ft);
    EXPECT_NEAR(*o.pressure_altitude_ft, aircraft.at("altitude").at("pressure").get<double>() + climbed_ft,
                12.5 + one_line_ft + 0.05);
    EXPECT_NEAR(o.ground_speed_kt, gs, 0.5 + 0.5);
    EXPECT_NEAR(o.vertical_speed_fpm, std::clamp(vs, -32640.0, 32640.0), 32.0 + 100.0);
    // On the ground (or nearly stopped) the true heading, said to be one; in the air the track.
    const bool airborne = (*ownship)[12] & 0x08;
    const int track_type = (*ownship)[12] & 0x03;
    EXPECT_EQ(track_type, (!airborne || gs < 5.0) ? 3 : 1) << "post " << i;
    const double direction = aircraft.at("status").at(track_type == 3 ? "true_heading" : "true_track").get<double>();
    EXPECT_LE(degrees_apart(o.track_deg, direction), 180.0 / 256.0 + 0.5) << "post " << i;
    EXPECT_EQ(o.emitter, 5);
    EXPECT_EQ(o.callsign, "BVR12   ");
    EXPECT_EQ((*ownship)[1], 0x01);  // no alert, self-assigned address
    // Above the ellipsoid: the true altitude plus EGM96's undulation where the report puts it.
    const double geometric_ft = static_cast<std::int16_t>(big_endian(*geometric, 1, 2)) * 5.0;
    const double undulation_ft = source_undulation_near_start_m(o.latitude_deg, o.longitude_deg) / 0.3048;
    EXPECT_NEAR(geometric_ft, aircraft.at("altitude").at("true").get<double>() + climbed_ft + undulation_ft,
                2.5 + one_line_ft + 0.05 + TABLE_ERROR_NEAR_START_M / 0.3048);
    const double roll = static_cast<std::int16_t>(big_endian(*ahrs, 2, 2)) / 10.0;
    const double pitch = static_cast<std::int16_t>(big_endian(*ahrs, 4, 2)) / 10.0;
    const std::uint32_t heading = big_endian(*ahrs, 6, 2);
    EXPECT_EQ(heading & 0x8000u, 0u);  // true heading
    const double turned = std::fabs(aircraft.at("status").at("turnrate").get<double>()) * (elapsed + 0.12);
    EXPECT_NEAR(roll, aircraft.at("status").at("bank").get<double>(), 0.05 + 1.0);
    EXPECT_NEAR(pitch, aircraft.at("status").at("pitch").get<double>(), 0.05 + 0.5);
    EXPECT_LE(degrees_apart(heading / 10.0, aircraft.at("status").at("true_heading").get<double>()), 0.1 + turned + 0.1);
    EXPECT_NEAR(big_endian(*ahrs, 8, 2), aircraft.at("speed").at("ias").get<double>(), 0.5 + 0.5);
    EXPECT_NEAR(big_endian(*ahrs, 10, 2), aircraft.at("speed").at("tas").get<double>(), 0.5 + 0.5);
    ++compared;
  }
  EXPECT_GE(compared, 12u);

  // Each XGPS line goes out with an ownship report, and carries its position and direction.
  std::size_t xgps_compared = 0;
  for (const Datagram& d : listener.received()) {
    if (d.port != xgps_port || d.bytes.rfind("XGPS", 0) != 0) continue;
    ASSERT_EQ(d.bytes.rfind("XGPSCorvanel,", 0), 0u) << d.bytes;
    double lon = 0, lat = 0, alt_m = 0, track = 0, gs_m_s = 0;
    ASSERT_EQ(std::sscanf(d.bytes.c_str() + 13, "%lf,%lf,%lf,%lf,%lf", &lon, &lat, &alt_m, &track, &gs_m_s), 5)
        << d.bytes;
    for (const auto& [when, m] : messages) {
      if (m[0] != 0x0A || std::fabs(when - d.t) > 0.05) continue;
      const Ownship o = decode_ownship(m);
      EXPECT_NEAR(lat, o.latitude_deg, resolution_deg + 1e-6);
      EXPECT_NEAR(lon, o.longitude_deg, resolution_deg + 1e-6);
      EXPECT_NEAR(gs_m_s * 3600.0 / 1852.0, o.ground_speed_kt, 0.5 + 0.1);
      EXPECT_LE(degrees_apart(track, o.track_deg), 180.0 / 256.0 + 0.01);
      ++xgps_compared;
      break;
    }
  }
  EXPECT_GE(xgps_compared, 5u);
}

TEST(E2eEfb, OnlyHeartbeatsWithGpsInvalidWhileNoPsxAnswers) {
  UdpListener listener(1);
  UnansweredPort nobody(false);
  Bridge bridge({"-port", std::to_string(nobody.port()), "--efb", "127.0.0.1:" + std::to_string(listener.port(0))});
  // Refused attempts and their 2 s pauses: the heartbeat keeps its second through them.
  usleep(4500000);
  bridge.stop_and_expect_success();
  bool all_framed = true;
  const auto messages = gdl90_messages(listener, listener.port(0), &all_framed);
  EXPECT_TRUE(all_framed);
  int heartbeats = 0;
  for (const auto& [t, m] : messages) {
    if (m[0] == 0x00) {
      ++heartbeats;
      EXPECT_EQ(m[1] & 0x80, 0) << "GPS position valid without a position";
    } else {
      EXPECT_TRUE(m[0] == 0x65 && m[1] == 0) << "message " << int(m[0]) << " without a position";
    }
  }
  EXPECT_GE(heartbeats, 3);
  EXPECT_LE(heartbeats, 6);
}

TEST(E2eEfb, WithoutTheOptionsNoUdpSocketAndNoEfbRow) {
  StandinSession session;
  ASSERT_TRUE(session.wait_for_registration(0, 10.0));
  session.server().send("Qs121=5000;-12000;-1.5707963267948966;35000000;480000;0.8726646259971648;0.13962634015954636\n"
                        "Qs483=1405;15;-2;270;25;-35\n");
  ASSERT_TRUE(session.wait_for_posts(1, 10.0));
  EXPECT_EQ(udp_sockets_of(session.process().pid()), 0);
  EXPECT_EQ(session.process().output().find("EFB"), std::string::npos);
  EXPECT_EQ(session.process().output().find("\x1b[10A"), std::string::npos);
}

TEST(E2eEfb, DiscoveryFollowsTheAnnouncementAndStaysSoundUnderGarbageAndFloods) {
  UdpListener listener(2);
  const int app_port = listener.port(0);
  UnansweredPort nobody(false);
  Bridge bridge({"-port", std::to_string(nobody.port()), "--efb", "auto", "--log"});
  ASSERT_TRUE(bridge.process().wait_for_output(
      [](const std::string& out) { return out.find("Waiting for") != std::string::npos; }, 10.0));
  EXPECT_EQ(udp_sockets_of(bridge.process().pid()), 1);  // the discovery port only

  // Garbage, an oversized announcement and an announcement naming another address first.
  send_from("127.0.0.1", DISCOVERY_PORT, "not json at all");
  send_from("127.0.0.1", DISCOVERY_PORT,
            R"({"App":"ForeFlight","GDL90":{"port":)" + std::to_string(listener.port(1)) + "}," +
                R"("pad":")" + std::string(1500, 'x') + "\"}");
  send_from("127.0.0.1", DISCOVERY_PORT,
            R"({"App":"ForeFlight","GDL90":{"port":)" + std::to_string(app_port) + R"(},"ip":"127.0.0.99"})");
  const std::string found = "EFB found: sending GDL90 to ForeFlight at 127.0.0.1:" + std::to_string(app_port);
  ASSERT_TRUE(bridge.process().wait_for_output(
      [&](const std::string& out) { return out.find(found) != std::string::npos; }, 5.0))
      << bridge.process().output();
  ASSERT_TRUE(wait_until([&] {
    bool framed = true;
    return gdl90_messages(listener, app_port, &framed).size() >= 2;
  }, 3.0));

  // A flood: 120 announcements from 40 loopback addresses, announcing a port nobody listens on,
  // then 150 oversized datagrams.
  for (int i = 0; i < 270; ++i) {
    const std::string source = "127.0.0." + std::to_string(2 + i % 40);
    send_from(source.c_str(), DISCOVERY_PORT, i >= 120 ? std::string(5000, '{')
                                                       : R"({"App":"ForeFlight","GDL90":{"port":9}})");
  }
  usleep(2500000);
  const std::string log = bridge.process().output();
  std::size_t found_lines = 0;
  for (std::size_t at = log.find("EFB found:"); at != std::string::npos; at = log.find("EFB found:", at + 1)) ++found_lines;
  EXPECT_EQ(found_lines, 8u) << log;
  EXPECT_NE(log.find("EFB ignored: "), std::string::npos);
  EXPECT_EQ(log.find("127.0.0.99"), std::string::npos);
  EXPECT_EQ(log.find("127.0.0.1:" + std::to_string(listener.port(1))), std::string::npos);
  // Still beating for the first app, and nothing ever went to the port of the oversized one.
  bool framed = true;
  const double last = gdl90_messages(listener, app_port, &framed).back().first;
  EXPECT_GT(last, monotonic_seconds() - 2.5);
  EXPECT_TRUE(gdl90_messages(listener, listener.port(1), &framed).empty());
  bridge.stop_and_expect_success();
}

// A target where nothing listens: the device's "port unreachable" shows as "not listening" in the
// EFB row and once in the log, with what to check; the other target and the posts go on meanwhile.
// Once an app listens there, the row clears and the log says so once.
TEST(E2eEfb, ATargetWhereNothingListensShowsUntilAnAppListensThere) {
  for (const bool log_mode : {false, true}) {
    SCOPED_TRACE(log_mode ? "--log" : "panels");
    UdpListener other(1);
    const int silent_port = closed_loopback_udp_port();
    ASSERT_GT(silent_port, 0) << "no free loopback UDP port below 32768";
    const std::string silent = "127.0.0.1:" + std::to_string(silent_port);
    PsxSimRun sim({}, 0, START_TIMEOUT_S);
    ASSERT_GT(sim.port(), 0) << sim.status_text();
    std::vector<std::string> arguments = {"-port", std::to_string(sim.port()), "--efb", silent, "--efb",
                                          "127.0.0.1:" + std::to_string(other.port(0))};
    if (log_mode) arguments.push_back("--log");
    Bridge bridge(arguments);
    const std::string told = log_mode ? "EFB: nothing listens at " + silent +
                                            " (is the app open, and set to take a simulator's position on that port?)"
                                      : "│ EFB        │ GDL90 " + silent + " not listening, 127.0.0.1:" +
                                            std::to_string(other.port(0));
    ASSERT_TRUE(bridge.process().wait_for_output(
        [&](const std::string& out) { return out.find(told) != std::string::npos; }, 20.0))
        << bridge.process().output();
    const std::size_t posts_when_told = bridge.posts().size();
    usleep(2000000);
    EXPECT_GE(bridge.posts().size(), posts_when_told + 3) << "the posts stopped";
    bool framed = true;
    const auto to_other = gdl90_messages(other, other.port(0), &framed);
    ASSERT_FALSE(to_other.empty());
    EXPECT_GT(to_other.back().first, monotonic_seconds() - 1.0) << "the other target stopped";

    UdpListener app(std::vector<int>{silent_port});
    const std::string cleared =
        log_mode ? "EFB: " + silent + " no longer refuses (an app may listen there now, or its refusals are lost on the way)"
                 : "";
    ASSERT_TRUE(bridge.process().wait_for_output(
        [&](const std::string& out) {
          if (log_mode) return out.find(cleared) != std::string::npos;
          const std::size_t row = out.rfind("│ EFB        │");
          return row != std::string::npos && out.find("not listening", row) == std::string::npos;
        },
        20.0))
        << bridge.process().output();
    bridge.stop_and_expect_success();
    EXPECT_FALSE(gdl90_messages(app, silent_port, &framed).empty());
    const std::string output = bridge.process().output();
    if (log_mode) {
      EXPECT_EQ(output.find(told), output.rfind(told)) << "told more than once";
      EXPECT_EQ(output.find(cleared), output.rfind(cleared)) << "told more than once";
    }
  }
}

// ---------------------------------------------------------------------------------------------

// Runs `command` (its program first) to its end, at most 10 s; its output and error output when it
// fails, nothing when it succeeds.
std::optional<std::string> run_to_end(const std::vector<std::string>& command) {
  ProcessOptions options;
  options.program = command.front();
  options.arguments.assign(command.begin() + 1, command.end());
  options.output_on_terminal = false;
  PtyProcess process(options);
  const std::optional<ExitStatus> status = process.wait_for_exit(10.0);
  if (status && status->exited && status->code == 0) return std::nullopt;
  return process.output() + process.error_output();
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A hosts file of the test's own, which a bridge started through `options_for` sees as /etc/hosts:
// bind-mounted over it in a mount namespace of the bridge's own (unshare), so that nothing else
// on the machine sees it. Rewritten in place, through the same inode, while the bridge runs.
class HostsFileOfItsOwn {
 public:
  explicit HostsFileOfItsOwn(const std::string& text) {
    char path[] = "/tmp/corvanel-e2e-hosts-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    path_ = path;
    rewrite(text);
  }
  ~HostsFileOfItsOwn() { std::remove(path_.c_str()); }
  HostsFileOfItsOwn(const HostsFileOfItsOwn&) = delete;
  HostsFileOfItsOwn& operator=(const HostsFileOfItsOwn&) = delete;

  // Writes `text` over the file in one write (a text as long as the last leaves no moment at
  // which a reader finds it empty).
  void rewrite(const std::string& text) const {
    const int fd = open(path_.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(text.size())), 0);
    close(fd);
  }

  // The options that start corvanel-standin with `arguments` seeing this file as /etc/hosts.
  ProcessOptions options_for(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command = {"--mount", "--propagation", "private", "/bin/sh", "-c",
                                        "mount --bind \"$0\" /etc/hosts && exec \"$@\"", path_,
                                        STANDIN_EXECUTABLE};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return ProcessOptions{.program = "/usr/bin/unshare",
                          .arguments = command,
                          .environment = {{"COLUMNS", "80"}, {"TERM", "xterm"}}};
  }

 private:
  std::string path_;
};

// Whether `listener` read a datagram after `since` (monotonic seconds).
bool received_after(const UdpListener& listener, double since) {
  const std::vector<Datagram> received = listener.received();
  return !received.empty() && received.back().t > since;
}

// An EFB target given by name follows the name to a new address while the bridge runs: the name
// is looked up again within 30 s while the old address still takes the datagrams, and within
// 5 s of the last look-up once the old address refuses them; the log says each change once.
TEST(E2eEfb, ANamedTargetFollowsItsNameToANewAddress) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) {
    GTEST_SKIP() << "a hosts file of the test's own needs root and unshare (a mount namespace)";
  }
  const std::string name = "corvanel-e2e-ipad.test";
  UdpListener old_address(std::vector<int>{0}, "127.0.0.2");
  const int port = old_address.port(0);
  auto new_address = std::make_unique<UdpListener>(std::vector<int>{port}, "127.0.0.1");
  const HostsFileOfItsOwn hosts("127.0.0.2 " + name + "\n");
  PsxSimRun sim({}, 0, START_TIMEOUT_S);
  ASSERT_GT(sim.port(), 0) << sim.status_text();
  PtyProcess bridge(hosts.options_for(
      {"-port", std::to_string(sim.port()), "--log", "--efb", name + ":" + std::to_string(port)}));
  const std::string first = "EFB: " + name + " is 127.0.0.2";
  ASSERT_TRUE(bridge.wait_for_output([&](const std::string& out) { return out.find(first) != std::string::npos; },
                                     START_TIMEOUT_S))
      << bridge.output() << bridge.error_output();
  ASSERT_TRUE(wait_until([&] { return !old_address.received().empty(); }, 5.0));

  // The name moves; the old address still takes the datagrams.
  hosts.rewrite("127.0.0.1 " + name + "\n");
  const double moved_at = monotonic_seconds();
  ASSERT_TRUE(wait_until([&] { return !new_address->received().empty(); }, 40.0))
      << "no datagram at the new address 40 s after the name moved\n" << bridge.output();
  const double followed_s = new_address->received().front().t - moved_at;
  std::printf("[ MEASURED ] datagrams at the new address %.1f s after the name moved\n", followed_s);
  EXPECT_LT(followed_s, 35.0);
  EXPECT_GT(old_address.received().back().t, moved_at + followed_s - 1.0) << "the old address stopped taking them";

  // It moves back, and the address in use refuses: looked up again within 5 s of the last.
  hosts.rewrite("127.0.0.2 " + name + "\n");
  new_address.reset();
  const double refused_at = monotonic_seconds();
  ASSERT_TRUE(wait_until([&] { return received_after(old_address, refused_at + 0.5); }, 15.0))
      << "no datagram at the old address 15 s after the new one refused\n" << bridge.output();
  const double back_s = monotonic_seconds() - refused_at;
  std::printf("[ MEASURED ] datagrams at the old address %.1f s after the new one refused\n", back_s);
  EXPECT_LT(back_s, 10.0);

  bridge.interrupt();
  const std::optional<ExitStatus> status = bridge.wait_for_exit(5.0);
  ASSERT_TRUE(status && status->exited && status->code == 0) << bridge.error_output();
  const std::string log = bridge.output();
  EXPECT_EQ(count_of(log, "EFB: " + name + " is now 127.0.0.1"), 1u) << log;
  EXPECT_EQ(count_of(log, "EFB: " + name + " is now 127.0.0.2"), 1u) << log;
  EXPECT_EQ(count_of(log, first), 1u) << log;
}

// After a refusal, the device's answers are dropped on the way (a firewall, an iPad whose Wi-Fi
// sleeps): the refusals stop though nothing listens, and the log says only that, never that
// something listens. The bridge runs in a network namespace of the test's own, where nft drops
// the ICMP answers of its loopback; nothing listens on the target's port there.
TEST(E2eEfb, DroppedRefusalsAreNotTakenForAListener) {
  if (const std::optional<std::string> unavailable = namespaces_unavailable()) {
    GTEST_SKIP() << "needs network namespaces: " << *unavailable;
  }
  const char* nft = access("/usr/sbin/nft", X_OK) == 0 ? "/usr/sbin/nft" : "/sbin/nft";
  if (access(nft, X_OK) != 0) GTEST_SKIP() << "needs nft (scripts/install-deps test installs nftables)";
  const NamespacePair pair;
  const std::vector<std::string> command = NamespacePair::exec_in(
      pair.bridge(), STANDIN_EXECUTABLE, {"-ip", NamespacePair::PSX_ADDRESS, "--log", "--efb", "127.0.0.1:4000"});
  PtyProcess bridge(ProcessOptions{.program = command.front(),
                                   .arguments = std::vector<std::string>(command.begin() + 1, command.end()),
                                   .environment = {{"COLUMNS", "80"}, {"TERM", "xterm"}}});
  const std::string told = "EFB: nothing listens at 127.0.0.1:4000";
  ASSERT_TRUE(bridge.wait_for_output([&](const std::string& out) { return out.find(told) != std::string::npos; },
                                     START_TIMEOUT_S))
      << bridge.output() << bridge.error_output();
  for (const std::vector<std::string>& rule : {
           std::vector<std::string>{"add", "table", "inet", "corvanel_test"},
           std::vector<std::string>{"add", "chain", "inet", "corvanel_test", "output",
                                    "{ type filter hook output priority 0 ; }"},
           std::vector<std::string>{"add", "rule", "inet", "corvanel_test", "output", "icmp", "type",
                                    "destination-unreachable", "drop"},
       }) {
    std::vector<std::string> in_namespace = {ip_command(), "netns", "exec", pair.bridge(), nft};
    in_namespace.insert(in_namespace.end(), rule.begin(), rule.end());
    const std::optional<std::string> failed = run_to_end(in_namespace);
    ASSERT_FALSE(failed) << *failed;
  }
  const std::string stopped = "EFB: 127.0.0.1:4000 no longer refuses";
  ASSERT_TRUE(bridge.wait_for_output([&](const std::string& out) { return out.find(stopped) != std::string::npos; },
                                     15.0))
      << bridge.output();
  usleep(2000000);
  bridge.interrupt();
  const std::optional<ExitStatus> status = bridge.wait_for_exit(5.0);
  ASSERT_TRUE(status && status->exited && status->code == 0) << bridge.error_output();
  const std::string log = bridge.output();
  EXPECT_EQ(count_of(log, told), 1u) << log;
  EXPECT_EQ(count_of(log, stopped), 1u) << log;
  EXPECT_EQ(log.find("listening now"), std::string::npos) << log;
  EXPECT_EQ(log.find("is listening"), std::string::npos) << log;
}

}  // namespace
}  // namespace corvanel::e2e
