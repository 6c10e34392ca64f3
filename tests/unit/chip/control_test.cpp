// The hardware control: its command lines, the socket that serves them,
// the boot keys kept for the next start and the cable hooks.
#include "chip/chip.h"
#include "chip/chip_host.h"
#include "kernel_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using aom_test::runInKernel;

namespace {

// Outlives a single test, so the test that uses it clears it first.
std::vector<std::pair<int, int>> g_cables;
void cableHook(int port, int plugged) { g_cables.emplace_back(port, plugged); }

// The process number keeps test runs that go on side by side from sharing a socket or file.
std::string tempPath(const char* name) {
  return ::testing::TempDir() + "aom_chip_" + std::to_string(getpid()) + "_" + name;
}

TEST(ChipControl, CommandsChangeTheBoard) {
  g_cables.clear();
  chipCableHookAdd(cableHook);
  runInKernel([] {
    tnetv1050_init();
    struct Case {
      const char* line;
      const char* reply;
    };
    // The rows run in order on one board and build on each other: "keys" lists what the presses
    // before it left held. A key id is 0x40 + 8 * column + row, so 0x53 is row 3, column 2, and
    // "release 3 2" lets go the key pressed by its id. "bootkeys" is refused because no control
    // socket was started in this test.
    const Case cases[] = {
        {"press 0x53", "OK 0x53"},
        {"press 7 7", "OK 0x7f"},
        {"keys", "OK 0x53 0x7f"},
        {"release 3 2", "OK 0x53"},
        {"keys", "OK 0x7f"},
        {"release all", "OK"},
        {"keys", "OK"},
        {"press 8 0", "ERR key: give a key id (0x40-0x7f) or a row and a column (0-7)"},
        {"press 0x80", "ERR key: give a key id (0x40-0x7f) or a row and a column (0-7)"},
        {"press", "ERR key: give a key id (0x40-0x7f) or a row and a column (0-7)"},
        {"tap 0x40", "ERR usage: tap KEY MS (KEY: id or row column; MS 1-60000)"},
        {"tap 0x40 60001", "ERR usage: tap KEY MS (KEY: id or row column; MS 1-60000)"},
        {"hook", "OK on"},
        {"hook off", "OK off"},
        {"hook", "OK off"},
        {"hook up", "ERR usage: hook [on|off]"},
        {"plug lan", "OK"},
        {"cables", "OK lan in pc out"},
        {"pull lan", "OK"},
        {"pull wan", "ERR usage: pull lan|pc"},
        {"gpio 0", "OK 0 other in 0"},
        {"gpio 52", "ERR usage: gpio [PIN] (PIN 0-51)"},
        {"bootkeys 0x43", "ERR no control socket"},
        {"", "ERR empty command"},
        {"reboot", "ERR unknown command: reboot (try help)"},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(chipControlCommand(c.line), c.reply) << c.line;
    }
    // The row "hook off" left the handset up, and the refused "hook up" did not change that.
    EXPECT_EQ(chipHookGet(), 0);
    chipRegWrite16(chipLedReg(2), 0);
    // One digit for each of the 64 LEDs, LED 0 first: writing 0 to the register of LED 2 lights
    // the third digit.
    EXPECT_EQ(chipControlCommand("leds"), "OK 001" + std::string(61, '0'));
  });
  chipCableHookRemove(cableHook);
  const std::vector<std::pair<int, int>> want = {{CHIP_PORT_LAN, 1}, {CHIP_PORT_LAN, 0}};
  EXPECT_EQ(g_cables, want); // only changes reach the drivers
}

// One client connection to the control socket. It owns its descriptor and closes it once, which is
// why it cannot be copied.
class Conn {
public:
  explicit Conn(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Copies at most the field size less one, so the zeroed structure keeps a zero byte behind the
    // path.
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    ok_ = connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  }
  ~Conn() { close(fd_); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  bool ok() const { return ok_; }
  void send(const std::string& text) { ASSERT_EQ(::send(fd_, text.data(), text.size(), 0), static_cast<ssize_t>(text.size())); }
  // Reads one byte at a time so that nothing of the next reply is taken from the socket. The
  // newline is left out, and a closed connection ends the line early, perhaps empty.
  std::string line() {
    std::string s;
    char c = 0;
    while (recv(fd_, &c, 1, 0) == 1 && c != '\n') {
      s += c;
    }
    return s;
  }

private:
  int fd_ = -1;
  bool ok_ = false;
};

TEST(ChipControl, SocketServesLinesAndStreamsLedChanges) {
  const std::string path = tempPath("ctl");
  ASSERT_EQ(chipControlStart(path), 0);
  runInKernel([&path] {
    tnetv1050_init();
    Conn c(path);
    ASSERT_TRUE(c.ok());
    // Two commands in one send must give two replies in order, and the carriage return must not
    // become part of the first command.
    c.send("press 0x41\r\nkeys\n");
    EXPECT_EQ(c.line(), "OK 0x41");
    EXPECT_EQ(c.line(), "OK 0x41");
    // The good command behind the overlong line shows that reading picks up again at the next
    // newline.
    c.send(std::string(600, 'x') + "\nkeys\n"); // an overlong line is refused whole
    EXPECT_EQ(c.line(), "ERR line too long");
    EXPECT_EQ(c.line(), "OK 0x41");

    Conn w(path);
    w.send("watch\n");
    EXPECT_EQ(w.line(), "OK " + std::string(64, '0'));
    taskDelay(10);
    // Read just before the write, as the reported line carries the tick of the change. The LED
    // driven three ticks later must show t1 + 3, whenever the lines are read.
    const ULONG t1 = tickGet();
    chipRegWrite16(chipLedReg(5), 0);
    taskDelay(3);
    // An output starts high, which leaves the LED dark, so only the next call makes a change to
    // report.
    tnetv1050_gpio_ctrl(3, 1, 0); // LED 63
    tnetv1050_gpio_out(3, 0);
    EXPECT_EQ(w.line(), "led 5 on " + std::to_string(t1));
    EXPECT_EQ(w.line(), "led 63 on " + std::to_string(t1 + 3));
  });
  chipControlStop();
  EXPECT_NE(access(path.c_str(), F_OK), 0); // the socket is gone
}

// Follows the boot keys through their life: kept in a file beside the socket, held from the next
// kernel start, let go when the key controller is set up, and gone at the start after that.
TEST(ChipControl, BootKeysAreHeldAtTheNextStartOnly) {
  const std::string path = tempPath("boot");
  ASSERT_EQ(chipControlStart(path), 0);
  EXPECT_EQ(chipControlCommand("bootkeys 0x44,67"), "OK 0x44,0x43");
  EXPECT_EQ(chipControlCommand("bootkeys"), "OK 0x44,0x43");
  // One bad id refuses the whole list, so the file read below still holds the earlier one.
  EXPECT_EQ(chipControlCommand("bootkeys 0x44,0x99"), "ERR not a key id: 0x99");
  {
    std::ifstream f(path + ".bootkeys");
    std::string text;
    std::getline(f, text);
    EXPECT_EQ(text, "0x44,0x43");
  }
  runInKernel([] {
    tnetv1050_init();
    EXPECT_EQ(chipBootKeys(), (std::vector<int>{0x44, 0x43}));
    EXPECT_EQ(chipKeyHeld(4, 0), 1);
    EXPECT_EQ(chipKeyHeld(3, 0), 1);
    // A key pressed by hand, to show that setting up the controller lets go the boot keys only.
    chipKeySet(7, 7, 1);
    const TI_KPAD_HAL_PARAMS p{TI_KPAD_BASE, 5, tnetv1050_vbus_freq, 0xFF00, 0x00FF};
    ti_kpad_hal_init(&p); // the person lets the boot keys go
    EXPECT_EQ(chipKeyHeld(4, 0), 0);
    EXPECT_EQ(chipKeyHeld(3, 0), 0);
    EXPECT_EQ(chipKeyHeld(7, 7), 1);
  });
  // The start that used the file also removed it, which is why the next start finds no keys.
  EXPECT_NE(access((path + ".bootkeys").c_str(), F_OK), 0);
  runInKernel([] {
    tnetv1050_init();
    EXPECT_TRUE(chipBootKeys().empty());
  });
  EXPECT_EQ(chipControlCommand("bootkeys 0x43"), "OK 0x43");
  EXPECT_EQ(chipControlCommand("bootkeys none"), "OK");
  EXPECT_NE(access((path + ".bootkeys").c_str(), F_OK), 0);
  chipControlStop();
}

TEST(ChipControl, NeverReplacesAFileThatIsNoSocket) {
  const std::string path = tempPath("file");
  { std::ofstream(path) << "keep\n"; }
  // The path is taken by an ordinary file: the start must fail and leave its contents alone.
  EXPECT_EQ(chipControlStart(path), -1);
  std::ifstream f(path);
  std::string text;
  std::getline(f, text);
  EXPECT_EQ(text, "keep");
  std::remove(path.c_str());
}

TEST(ChipControl, TapThroughTheCommandFollowsTheModuleClock) {
  runInKernel([] {
    tnetv1050_init();
    // Row 2, column 1 is 0x40 + 8 + 2 = 0x4a. The 100 ms are 50 ticks, so the key is down after
    // the first wait and up after the second.
    EXPECT_EQ(chipControlCommand("tap 2 1 100"), "OK 0x4a");
    taskDelay(1);
    EXPECT_EQ(chipKeyHeld(2, 1), 1);
    taskDelay(50);
    EXPECT_EQ(chipKeyHeld(2, 1), 0);
  });
}

} // namespace
