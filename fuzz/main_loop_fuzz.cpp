// Drives the main loop `run` through its seams with everything taken from the fuzz input: the
// connection attempts and how they fail, the registration sends, each receive (a block of bytes,
// a timeout, the peer closing, a failure, an interrupt), how far the monotonic clock moves at
// each of them, the wall clock, a failing console write and a failing CoreFoundation call. When
// the input runs out, the next wait is interrupted. After every step and at the end it checks:
// posts at least 0.5 s apart on the fake clock and only on a held connection, each posted text
// valid JSON with the fixed members of the payload, every CoreFoundation object the program
// creates released exactly once (the center never), "exit" sent exactly on the connection held
// at the end, and "Stopped." as the last output attempted after an interrupt.
//
// Input layout, read front to back (a missing byte reads as 0, and a wait asked for after the
// end is interrupted):
//   8 bytes  the wall clock, seconds since the epoch, little-endian two's complement
//   1 byte   the starting monotonic clock, an index into STEPS
//   1 byte   1..40: the CoreFoundation creation of that number (counted from 1) returns null
//   1 byte   1..60: the console write of that number fails
//   then one event byte for every connection attempt, receive and pause the loop makes: its high
//   four bits pick how far the clock moves first (STEPS), its low four bits what happens. A
//   received block follows its event byte as 2 length bytes (little-endian, modulo 8192, plus 1)
//   and the bytes themselves.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/bridge.h"
#include "common/interruptible_wait.h"
#include "e2e/json.h"
#include "fuzz/invariant.h"
#include "zedodor/notification_transport.h"

namespace corvanel {
namespace {

// Clock steps in seconds: exact binary fractions around the 0.5 s gate, the 1.0 s receive
// timeout, the 2.0 s pause and long silences.
constexpr double STEPS[16] = {0.0,  0.0078125, 0.0625, 0.125,  0.25,  0.4921875, 0.5,   0.5078125,
                              0.75, 1.0,       1.5,    2.0,    10.0,  1e-9,      3600.0, 0.49999999};

// The fuzz input, read front to back.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool exhausted() const { return position_ >= size_; }
  std::uint8_t byte() { return exhausted() ? 0 : data_[position_++]; }
  std::string bytes(std::size_t count) {
    const std::size_t taken = std::min(count, size_ - std::min(position_, size_));
    std::string text(reinterpret_cast<const char*>(data_) + position_, taken);
    position_ += taken;
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

class FuzzConnection;

// Everything the fakes share.
struct World {
  explicit World(Input& input_) : input(input_) {}

  Input& input;
  double now = 0.0;
  std::int64_t utc_epoch_seconds = 0;
  int failing_console_write = 0;  // 0: none
  int console_writes = 0;
  std::string last_console_write;
  bool interrupted = false;         // an Interrupted has been thrown
  int interrupt_after_checks = -1;  // counts down at each check_interrupt and clear; 0 throws
  FuzzConnection* held = nullptr;   // registered and not lost
  int live_connections = 0;
  int exits_sent = 0;
  std::optional<double> last_post_time;

  // Reads the next event byte and moves the clock by its step; returns its low four bits.
  // Returns nothing, having set `interrupted`, when the input is used up: the caller throws.
  std::optional<int> next_event() {
    if (input.exhausted()) {
      interrupted = true;
      return std::nullopt;
    }
    const std::uint8_t event = input.byte();
    now += STEPS[event >> 4];
    return event & 0x0F;
  }

  [[noreturn]] void interrupt() {
    interrupted = true;
    throw Interrupted{};
  }

  void count_down_interrupt() {
    if (interrupt_after_checks < 0) return;
    if (interrupt_after_checks-- == 0) interrupt();
  }
};

class FuzzConnection final : public PsxConnection {
 public:
  FuzzConnection(World& world, int failing_send, bool interrupt_at_failing_send)
      : world_(world),
        failing_send_(failing_send),
        interrupt_at_failing_send_(interrupt_at_failing_send) {
    ++world_.live_connections;
  }
  // A held connection is only given up after "exit".
  ~FuzzConnection() override {
    if (world_.held == this) {
      check(exit_sent_, "\"exit\" sent on the held connection before it is given up");
      world_.held = nullptr;
    }
    --world_.live_connections;
  }

  void send_line(std::string_view) override {
    check(!world_.interrupted, "nothing is sent but \"exit\" after an interrupt");
    check(!exit_sent_, "nothing is sent after \"exit\"");
    if (++lines_sent_ == failing_send_) {
      if (interrupt_at_failing_send_) world_.interrupt();
      throw NetworkError("send failed");
    }
    check(lines_sent_ <= 5, "five registration lines, nothing more");
    if (lines_sent_ == 5) {
      check(world_.held == nullptr, "one held connection at a time");
      world_.held = this;
    }
  }

  void send_exit() override {
    check(world_.held == this, "\"exit\" only on the held connection");
    check(!exit_sent_, "\"exit\" sent once");
    exit_sent_ = true;
    ++world_.exits_sent;
  }

  ReceiveStatus receive(std::string& block, double timeout_seconds) override {
    check(world_.held == this, "receives only on the held connection");
    const std::optional<int> kind = world_.next_event();
    if (!kind) throw Interrupted{};
    switch (*kind) {
      case 8:
        world_.now += timeout_seconds;
        return ReceiveStatus::timed_out;
      case 9:
        lose();
        block.clear();
        return ReceiveStatus::closed;
      case 10:
        lose();
        throw NetworkError("recv: Connection reset by peer");
      case 11:
        lose();
        throw std::system_error(ECONNRESET, std::generic_category(), "recv");
      case 12:
        world_.interrupt();
      case 13:
        world_.interrupt_after_checks = world_.input.byte() % 32;
        break;
      default:
        break;
    }
    const std::uint8_t low = world_.input.byte();
    const std::uint8_t high = world_.input.byte();
    block = world_.input.bytes((static_cast<std::size_t>(low | high << 8) % 8192) + 1);
    if (block.empty()) world_.interrupt();
    return ReceiveStatus::block;
  }

  void close() override {}

 private:
  void lose() {
    if (world_.held == this) world_.held = nullptr;
  }

  World& world_;
  int failing_send_;
  bool interrupt_at_failing_send_;
  int lines_sent_ = 0;
  bool exit_sent_ = false;
};

class FuzzConnector final : public PsxConnector {
 public:
  explicit FuzzConnector(World& world) : world_(world) {}

  std::unique_ptr<PsxConnection> open(const std::string&, int) override {
    check(world_.held == nullptr, "no attempt while a connection is held");
    const std::optional<int> kind = world_.next_event();
    if (!kind) throw Interrupted{};
    switch (*kind) {
      case 0:
      case 1:
        throw NetworkError("connect: Connection refused");
      case 2:
        throw std::system_error(ETIMEDOUT, std::generic_category(), "connect");
      case 3:
        world_.interrupt();
      case 4:
      case 5:
        return std::make_unique<FuzzConnection>(world_, 1 + world_.input.byte() % 5, *kind == 5);
      default:
        return std::make_unique<FuzzConnection>(world_, 0, false);
    }
  }

 private:
  World& world_;
};

class FuzzConsole final : public ConsoleOutput {
 public:
  explicit FuzzConsole(World& world) : world_(world) {}

  // Remembers the text of every write attempted, also of the one that fails: "Stopped." is
  // dropped without a fuss when the terminal is gone.
  void write(std::string_view text) override {
    world_.last_console_write = text;
    if (++world_.console_writes == world_.failing_console_write) {
      throw std::system_error(EIO, std::generic_category(), "writing to standard output");
    }
  }

  void clear() override { world_.count_down_interrupt(); }

 private:
  World& world_;
};

// The CoreFoundation objects the program creates, with what the checks need. Function pointers
// cannot capture, so the fake reaches them through one global, set for each input.
struct CfObject {
  enum class Kind { center, string, dictionary } kind;
  std::string text;
  std::vector<std::pair<CFTypeRef, CFTypeRef>> entries;
  bool released = false;
};

struct FakeCoreFoundation {
  World* world = nullptr;
  std::vector<CfObject> objects;
  int creations = 0;
  int failing_creation = 0;  // 0: none
};
FakeCoreFoundation fake_cf;

// Stand for the framework's two dictionary callback structures; only their addresses matter.
const char KEY_CALLBACKS = 0;
const char VALUE_CALLBACKS = 0;

CFTypeRef reference_to(std::size_t index) {
  return reinterpret_cast<CFTypeRef>(static_cast<std::uintptr_t>(16 * (index + 1)));
}

CfObject& live_object(CFTypeRef reference, CfObject::Kind kind, const char* what) {
  const auto value = reinterpret_cast<std::uintptr_t>(reference);
  check(value != 0 && value % 16 == 0 && value / 16 <= fake_cf.objects.size(), what);
  CfObject& object = fake_cf.objects[value / 16 - 1];
  check(!object.released && object.kind == kind, what);
  return object;
}

CFTypeRef create(CfObject object) {
  if (++fake_cf.creations == fake_cf.failing_creation) return nullptr;
  fake_cf.objects.push_back(std::move(object));
  return reference_to(fake_cf.objects.size() - 1);
}

// The members of the payload, in document order, as paths of member names; the kind of each
// leaf ('s' text, 'i' integer, 'f' floating) and the text of the fixed ones.
struct PayloadLeaf {
  std::string_view path;
  char kind;
  std::string_view fixed;
};
constexpr PayloadLeaf PAYLOAD_LEAVES[] = {
    {"platform.zedodor.version", 's', "1.1.34.2212"},
    {"platform.os.family", 's', "osx"},
    {"platform.simulator.family", 's', "XP12"},
    {"aircraft.squawk", 'i', ""},
    {"aircraft.vertical_speed", 'f', ""},
    {"aircraft.gforce", 'f', "1.0"},
    {"aircraft.altitude.true", 'f', ""},
    {"aircraft.altitude.indicated", 'f', ""},
    {"aircraft.altitude.pressure", 'f', ""},
    {"aircraft.altitude.agl", 'f', ""},
    {"aircraft.position.latitude", 'f', ""},
    {"aircraft.position.longitude", 'f', ""},
    {"aircraft.speed.gs", 'f', ""},
    {"aircraft.speed.ias", 'f', ""},
    {"aircraft.speed.tas", 'f', ""},
    {"aircraft.status.bank", 'f', ""},
    {"aircraft.status.turnrate", 'f', ""},
    {"aircraft.status.magnetic_heading", 'f', ""},
    {"aircraft.status.pitch", 'f', ""},
    {"aircraft.status.true_heading", 'f', ""},
    {"aircraft.status.true_track", 'f', ""},
    {"system.paused", 'i', "0"},
    {"system.slew", 'i', "0"},
    {"system.time", 'i', ""},
    {"system.tz_offset", 'i', "0"},
};

// Appends every leaf under `value` to `leaves` as (path, value), in document order; an object
// with no members counts as a leaf, so that it cannot go unnoticed.
void collect_leaves(const e2e::Json& value, const std::string& path,
                    std::vector<std::pair<std::string, const e2e::Json*>>& leaves) {
  if (!value.is_object() || value.empty()) {
    leaves.emplace_back(path, &value);
    return;
  }
  for (const auto& [name, member] : value.items()) {
    collect_leaves(member, path.empty() ? name : path + "." + name, leaves);
  }
}

char leaf_kind(const e2e::Json& value) {
  if (value.is_string()) return 's';
  if (value.is_number_integer()) return 'i';
  if (value.is_number_float()) return 'f';
  return '?';
}

// Whether `text` holds the member `name` with the value written exactly as `value`, then a ',' or
// the object's end: the parsed document keeps a number's value, not its digits ("1.00" is 1.0).
bool holds_member_text(std::string_view text, std::string_view name, std::string_view value) {
  const std::string member = "\"" + std::string(name) + "\":" + std::string(value);
  for (std::size_t at = text.find(member); at != std::string_view::npos; at = text.find(member, at + 1)) {
    const std::size_t after = at + member.size();
    if (after < text.size() && (text[after] == ',' || text[after] == '}')) return true;
  }
  return false;
}

void check_payload_text(std::string_view text) {
  for (const char c : text) check(static_cast<unsigned char>(c) < 0x80, "payload text is ASCII");
  e2e::Json document;
  try {
    document = e2e::parse_json(text);
  } catch (const std::runtime_error& failure) {
    std::fprintf(stderr, "%s in %.*s\n", failure.what(), static_cast<int>(text.size()), text.data());
    check(false, "payload text is valid JSON");
  }
  check(document.is_object(), "payload is an object");
  std::vector<std::pair<std::string, const e2e::Json*>> leaves;
  collect_leaves(document, "", leaves);
  check(leaves.size() == std::size(PAYLOAD_LEAVES), "payload has its 25 leaves");
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    const PayloadLeaf& expected = PAYLOAD_LEAVES[i];
    const e2e::Json& value = *leaves[i].second;
    check(leaves[i].first == expected.path, "payload members in their order");
    check(leaf_kind(value) == expected.kind, "payload leaf of its kind");
    const std::string_view name = expected.path.substr(expected.path.rfind('.') + 1);
    const bool as_fixed = expected.kind == 's'
                              ? value.is_string() && value.get_ref<const std::string&>() == expected.fixed
                              : holds_member_text(text, name, expected.fixed);
    check(expected.fixed.empty() || as_fixed, "fixed payload value");
  }
  const double squawk = leaves[3].second->get<double>();
  check(squawk >= 0 && squawk <= 9999, "squawk within 0..9999");
  const double time = leaves[23].second->get<double>();
  check(time >= 0 && time <= 86399, "time within 0..86399");
}

void post(CFTypeRef center, CFTypeRef name, CFTypeRef object, CFTypeRef user_info,
          CFBoolean deliver_immediately) {
  World& world = *fake_cf.world;
  live_object(center, CfObject::Kind::center, "post to the live center");
  check(live_object(name, CfObject::Kind::string, "post a live name").text ==
            ZedOdorNotificationTransport::NOTIFICATION_NAME,
        "notification name");
  check(object == nullptr && deliver_immediately == 1, "no object, delivered immediately");
  const CfObject& dictionary =
      live_object(user_info, CfObject::Kind::dictionary, "post a live dictionary");
  check(dictionary.entries.size() == 1, "user info holds one entry");
  check(live_object(dictionary.entries[0].first, CfObject::Kind::string, "live key").text ==
            ZedOdorNotificationTransport::USER_INFO_KEY,
        "user info key");
  check_payload_text(
      live_object(dictionary.entries[0].second, CfObject::Kind::string, "live value").text);

  check(!world.interrupted, "no post after an interrupt");
  check(world.held != nullptr, "posts only while a connection is held");
  check(!world.last_post_time || world.now - *world.last_post_time >= 0.5,
        "posts at least 0.5 s apart");
  world.last_post_time = world.now;
}

CoreFoundationApi fake_api() {
  CoreFoundationApi api;
  api.CFStringCreateWithCString = [](CFTypeRef allocator, const char* text,
                                     CFStringEncoding encoding) -> CFTypeRef {
    check(allocator == nullptr && text != nullptr && encoding == CFStringEncodingUTF8,
          "string made with the default allocator from UTF-8");
    return create({CfObject::Kind::string, text, {}});
  };
  api.CFDictionaryCreateMutable = [](CFTypeRef allocator, CFIndex, const void* key_callbacks,
                                     const void* value_callbacks) -> CFTypeRef {
    check(allocator == nullptr && key_callbacks == &KEY_CALLBACKS &&
              value_callbacks == &VALUE_CALLBACKS,
          "dictionary made with the type callbacks");
    return create({CfObject::Kind::dictionary, "", {}});
  };
  api.CFDictionarySetValue = [](CFTypeRef dictionary, CFTypeRef key, CFTypeRef value) {
    live_object(key, CfObject::Kind::string, "set a live key");
    live_object(value, CfObject::Kind::string, "set a live value");
    live_object(dictionary, CfObject::Kind::dictionary, "set into a live dictionary")
        .entries.emplace_back(key, value);
  };
  api.CFNotificationCenterGetDistributedCenter = []() -> CFTypeRef {
    check(fake_cf.objects.empty(), "the center is asked for first and once");
    return create({CfObject::Kind::center, "", {}});
  };
  api.CFNotificationCenterPostNotification = post;
  api.CFRelease = [](CFTypeRef reference) {
    const auto value = reinterpret_cast<std::uintptr_t>(reference);
    check(value != 0 && value % 16 == 0 && value / 16 <= fake_cf.objects.size(),
          "release of a created object");
    CfObject& object = fake_cf.objects[value / 16 - 1];
    check(object.kind != CfObject::Kind::center, "the center is never released");
    check(!object.released, "released once");
    object.released = true;
  };
  api.CF_TYPE_KEY_CALLBACKS = &KEY_CALLBACKS;
  api.CF_TYPE_VALUE_CALLBACKS = &VALUE_CALLBACKS;
  return api;
}

std::int64_t read_int64(Input& input) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(input.byte()) << (8 * i);
  return static_cast<std::int64_t>(value);
}

}  // namespace
}  // namespace corvanel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvanel;
  Input input(data, size);
  World world(input);
  world.utc_epoch_seconds = read_int64(input);
  world.now = STEPS[input.byte() % 16] * 1000.0;
  fake_cf = FakeCoreFoundation();
  fake_cf.world = &world;
  const std::uint8_t failing_creation = input.byte();
  fake_cf.failing_creation = failing_creation <= 40 ? failing_creation : 0;
  const std::uint8_t failing_write = input.byte();
  world.failing_console_write = failing_write <= 60 ? failing_write : 0;

  const CoreFoundationApi api = fake_api();
  FuzzConnector connector(world);
  FuzzConsole console(world);
  bool returned = false;
  try {
    run(BridgeEnvironment{
        .psx_host = "127.0.0.1",
        .psx_port = 10747,
        .box_width = 78,
        .corefoundation = api,
        .connector = connector,
        .console = console,
        .monotonic_clock = [&world] { return world.now; },
        .utc_clock = [&world] { return world.utc_epoch_seconds; },
        .pause =
            [&world](double seconds) {
              check(seconds == 2.0, "pauses last 2.0 s");
              check(world.held == nullptr, "no pause while a connection is held");
              if (!world.next_event()) throw Interrupted{};
              world.now += seconds;
            },
        .check_interrupt = [&world] { world.count_down_interrupt(); },
    });
    returned = true;
  } catch (const TransportError&) {
    check(fake_cf.failing_creation != 0, "a transport failure only from a failed creation");
  } catch (const std::system_error&) {
    check(world.failing_console_write != 0, "a system failure only from the console");
  }

  check(!returned || world.interrupted, "run returns only after an interrupt");
  check(!returned || world.last_console_write == "Stopped.\n", "\"Stopped.\" the last output attempted");
  check(world.exits_sent <= 1, "\"exit\" sent at most once");
  check(world.live_connections == 0, "every connection given up");
  for (const CfObject& object : fake_cf.objects) {
    check(object.kind == CfObject::Kind::center || object.released, "every object released");
  }
  return 0;
}
