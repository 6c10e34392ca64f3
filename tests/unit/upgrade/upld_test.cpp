// The upload service in a test kernel, its client a task of the same
// kernel on 127.0.0.1: the dialogue's exact replies and its ends, the login
// from the settings (late answers, three tries, the password never traced),
// the 30 s watchdog, control characters and long lines, a transfer while
// another upgrade runs, and the restart after a socket failure. Transfers
// from tftpd-hpa are the lab's (tests/system/test_upld_lab.py): the server
// cannot bind to loopback alone, which is all this namespace has.
#include "upgrade_fixture.h"

#include "mvx.h"
#include "mvx_spy.h"
#include "net/sock/sock.h"
#include "os/kernel.h"
#include "os/telnet.h"
#include "storage/env.h"
#include "storage/settings_keys.h"
#include "upgrade/upgrade_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

bool upld_private_netns();

namespace {

using upg_test::console;
using upg_test::doubles;

constexpr int secs(int s) { return s * 500; }

uint8_t traceAll() { return 0; }

// The service started at trace level 2 with the system's trace level on.
void startService() {
  ASSERT_TRUE(upld_private_netns()) << "the service listens on every address: only in a namespace of its own";
  mvxCreate();
  mvxSpySetSysLevelSource(traceAll);
  ASSERT_EQ(autoUpload_init(2), 1);
  taskDelay(1);
}

// An uploader: what it sent and what it got, over the platform's sockets so
// that its waits run on the kernel's clock.
class Uploader {
public:
  Uploader() {
    fd_ = net::socket(NET_AF_INET, NET_SOCK_STREAM, 0);
    net::sockaddr_in a{};
    a.sin_family = NET_AF_INET;
    a.sin_port = NET_HTONS(7400);
    a.sin_addr.s_addr = net::inet_addr("127.0.0.1");
    EXPECT_EQ(net::connect(fd_, reinterpret_cast<net::sockaddr*>(&a), sizeof a), 0);
  }
  ~Uploader() { net::close(fd_); }
  Uploader(const Uploader&) = delete;
  Uploader& operator=(const Uploader&) = delete;

  void send(const std::string& text) { net::send(fd_, text.data(), static_cast<int>(text.size()), 0); }
  // All that came until text had come (or ticks passed, or the connection
  // closed); what came after it is kept for the next call.
  std::string until(const std::string& text, int ticks = secs(10)) {
    const unsigned long end = tickGet() + static_cast<unsigned long>(ticks);
    while (got_.find(text) == std::string::npos && !closed_ && static_cast<long>(end - tickGet()) > 0) {
      fill(static_cast<long>(end - tickGet()));
    }
    const size_t at = got_.find(text);
    const size_t cut = at == std::string::npos ? got_.size() : at + text.size();
    std::string out = got_.substr(0, cut);
    got_.erase(0, cut);
    return out;
  }
  // What came within ticks, and whether the service closed the connection.
  std::string drain(int ticks) {
    const unsigned long end = tickGet() + static_cast<unsigned long>(ticks);
    while (!closed_ && static_cast<long>(end - tickGet()) > 0) {
      fill(static_cast<long>(end - tickGet()));
    }
    std::string out;
    out.swap(got_);
    return out;
  }
  bool closed() const { return closed_; }
  // Logs in (the prompts come first); the reply to the password.
  std::string login(const std::string& user = "tv", const std::string& password = "trumbelix") {
    until("\n\rUser:");
    send(user + "\r\n");
    until("\n\rPassword:");
    send(password + "\r\n");
    return until("\n\r", secs(5));
  }

private:
  void fill(long left) {
    net::fd_set set;
    NET_FD_ZERO(&set);
    NET_FD_SET(fd_, &set);
    net::timeval tv{left / 500, (left % 500) * 2000};
    if (net::select(fd_ + 1, &set, nullptr, nullptr, &tv) <= 0) {
      return;
    }
    char buf[2048];
    const int n = net::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return;
    }
    got_.append(buf, static_cast<size_t>(n));
  }
  int fd_ = -1;
  std::string got_;
  bool closed_ = false;
};

bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

TEST(Upld, TheDialogueAnswersEachLineExactlyAndEndsOnAnyOther) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<std::pair<std::string, std::string>> lines; // sent, then what comes back
  };
  const Case cases[] = {
      {"version from bank 1, commands by their first characters",
       {{"IMAGE_INDEX", "1"}, {"IMAGE1_VER", "0123"}, {"IMAGE1_DATE", "2024-05-06"}, {"IMAGE2_VER", "0999"}},
       {{"Modelxyz\n", "215 QVP7042D \n\r"}, {"PgmVer please\r", "211 V01.23 [2024-05-06] \n\r"}, {"Help\n", "\n"}}},
      {"version from bank 2",
       {{"IMAGE_INDEX", "2"}, {"IMAGE2_VER", "0207"}, {"IMAGE2_DATE", "2023-12-31"}},
       {{"Model\n", "215 QVP7042D \n\r"}, {"PgmVer\n", "211 V02.07 [2023-12-31] \n\r"}}},
      {"no version keys", {}, {{"Model\n", "215 QVP7042D \n\r"}, {"PgmVer\n", "211 V00.00 [] \n\r"}}},
      {"a command in lower case ends the dialogue", {}, {{"model\n", "\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    upg_test::run([&] {
      for (const auto& [k, v] : c.settings) {
        sys_setenv(k.c_str(), v.c_str());
      }
      startService();
      Uploader u;
      EXPECT_EQ(u.until("\n\rUser:"), "\n\rUser:");
      u.send("tv\n");
      EXPECT_EQ(u.until("\n\rPassword:"), "\n\rPassword:");
      u.send("trumbelix\n");
      EXPECT_EQ(u.until("230 Logged in.\n\r"), "230 Logged in.\n\r");
      for (const auto& [line, reply] : c.lines) {
        u.send(line);
        EXPECT_EQ(u.until(reply), reply) << line;
      }
      const std::string rest = u.drain(secs(2));
      EXPECT_TRUE(rest.empty()) << rest;
      const bool closedAtTheEnd = c.lines.back().second == "\n";
      EXPECT_EQ(u.closed(), closedAtTheEnd);
      if (closedAtTheEnd) {
        Uploader next; // back to waiting for a connection
        EXPECT_EQ(next.until("\n\rUser:"), "\n\rUser:");
      }
    });
  }
}

TEST(Upld, WrongLoginsAreAnsweredLateTheThirdEndsItAndNoPasswordIsTraced) {
  upg_test::run([] {
    startService();
    Uploader u;
    struct Try {
      const char* user;
      const char* password;
    };
    // a user that merely begins with the login user, a wrong password, the
    // user in another case
    const Try tries[] = {{"tvx", "trumbelix"}, {"tv", "trumbelix2"}, {"TV", "trumbelix"}};
    for (const Try& t : tries) {
      u.until("\n\rUser:");
      u.send(std::string(t.user) + "\n");
      u.until("\n\rPassword:");
      const unsigned long sent = tickGet();
      u.send(std::string(t.password) + "\n");
      EXPECT_EQ(u.until("420 Login incorrect.\n\r"), "420 Login incorrect.\n\r") << t.user;
      EXPECT_GE(tickGet() - sent, static_cast<unsigned long>(secs(2))) << "a wrong login is answered late";
    }
    EXPECT_EQ(u.drain(secs(1)), "530 Login failed.\n\r\n");
    EXPECT_TRUE(u.closed());

    // a login of the settings replaces the built-in one
    EXPECT_EQ(UPLD_setLogin("ops", "Tr1cky pass"), 0);
    EXPECT_EQ(UPLD_setLogin("two words", "x"), -1);
    EXPECT_EQ(UPLD_setLogin("ops", ""), -1);
    char stored[OS_TELNET_HASH_LEN] = {};
    ASSERT_GE(sys_getenv_copy(KEY_UPLD_PASS, stored, sizeof stored), 0);
    EXPECT_EQ(std::string(stored).rfind("pbkdf2-sha256$", 0), 0U) << stored;
    {
      Uploader v;
      EXPECT_EQ(v.login(), "420 Login incorrect.\n\r");
      v.send("ops\n");
      v.until("\n\rPassword:");
      v.send("Tr1cky pass\n");
      EXPECT_EQ(v.until("230 Logged in.\n\r"), "230 Logged in.\n\r");
    }
    taskDelay(secs(1));
    const std::string out = console();
    EXPECT_TRUE(has(out, "UPLD: Received String[03] = 'tvx'")) << out;
    EXPECT_TRUE(has(out, "UPLD: Received String[**] = '********'")) << out;
    for (const char* secret : {"trumbelix", "Tr1cky pass"}) {
      EXPECT_FALSE(has(out, secret)) << secret << "\n" << out;
    }
  });
}

TEST(Upld, ALineNotEndedWithin30SecondsEndsTheConnection) {
  upg_test::run([] {
    startService();
    Uploader u;
    EXPECT_EQ(u.login(), "230 Logged in.\n\r");
    const unsigned long t0 = tickGet();
    u.send("Mod"); // never ended
    EXPECT_EQ(u.drain(secs(29)), "");
    EXPECT_FALSE(u.closed());
    EXPECT_EQ(u.drain(secs(2)), "\n") << "the watchdog's line end; the dialogue then closes";
    EXPECT_TRUE(u.closed());
    EXPECT_GE(tickGet() - t0, static_cast<unsigned long>(secs(30)));
    Uploader next;
    EXPECT_EQ(next.until("\n\rUser:"), "\n\rUser:") << "the service waits for the next uploader";
    EXPECT_EQ(taskNameToId("wait_response") != ERROR, true) << "the next line has its watchdog";
  });
}

TEST(Upld, ControlCharactersAreDroppedAndALongLineIsCut) {
  upg_test::run([] {
    startService();
    Uploader u;
    u.until("\n\rUser:");
    u.send("\x01\x02\r\n\x7f\n");   // no line at all
    u.send("t\x1b" "v\x7f\r\n");    // "tv"
    u.until("\n\rPassword:");
    u.send("trum\tbe\x07lix\n");
    EXPECT_EQ(u.until("\n\r", secs(5)), "230 Logged in.\n\r");
    u.send("Model" + std::string(300, 'x') + "\n");
    EXPECT_EQ(u.until("215 QVP7042D \n\r"), "215 QVP7042D \n\r");
    taskDelay(secs(1));
    const std::string out = console();
    EXPECT_TRUE(has(out, "UPLD: Received String[127] = 'Model" + std::string(122, 'x') + "'")) << out;
  });
}

TEST(Upld, PgmTranWhileAnotherUpgradeRunsGivesNoResultAndPgmResetWaitsForIt) {
  upg_test::run([] {
    startService();
    Uploader u;
    EXPECT_EQ(u.login(), "230 Logged in.\n\r");
    u.send("Model\nPgmVer\n");
    u.until("211 ");
    u.until("\n\r");
    ASSERT_EQ(upgrade_busy_claim(), 1); // the web's upgrade
    u.send("PgmTran -i 127.0.0.1 get app.bin app.bin\n");
    EXPECT_EQ(u.until("125 Transfer Starting\n\r"), "125 Transfer Starting\n\r");
    u.send("PgmReset\n");
    EXPECT_EQ(u.drain(secs(20)), "") << "no result line, no reset while it runs";
    EXPECT_EQ(doubles().resets, 0);
    upgrade_busy_release();
    EXPECT_EQ(u.until("200 Command Okay.\n\r", secs(3)), "200 Command Okay.\n\r");
    taskDelay(secs(1));
    EXPECT_EQ(doubles().resets, 1);
    EXPECT_EQ(doubles().resetReason, "Auto Uploader");
    EXPECT_EQ(upgrade_param.busy, 1U) << "nothing starts another upgrade before the reset";
  });
}

TEST(Upld, TheListeningSocketFailsAndTheServiceStartsAgainFiveSecondsLater) {
  upg_test::run([] {
    ASSERT_TRUE(upld_private_netns());
    const int squatter = net::socket(NET_AF_INET, NET_SOCK_STREAM, 0);
    const int one = 1; // the port may still be in a time-wait of the test before
    net::setsockopt(squatter, NET_SOL_SOCKET, NET_SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
    net::sockaddr_in a{};
    a.sin_family = NET_AF_INET;
    a.sin_port = NET_HTONS(7400);
    ASSERT_EQ(net::bind(squatter, reinterpret_cast<net::sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(net::listen(squatter, 1), 0);
    startService();
    taskDelay(secs(1));
    std::string out = console();
    EXPECT_TRUE(has(out, "UPLD: bind (openTcpRecvSocket) Error: ")) << out;
    EXPECT_TRUE(has(out, "UPLD: SOCKET ERROR - REINIT TASK")) << out;
    uint32_t task = 0;
    EXPECT_NE(XtIdentify("UPLT", &task), MVX_OK) << "the failed task is gone";
    EXPECT_NE(taskNameToId("restart_upld"), ERROR);
    net::close(squatter);
    taskDelay(secs(5));
    EXPECT_EQ(XtIdentify("UPLT", &task), MVX_OK);
    Uploader u;
    EXPECT_EQ(u.until("\n\rUser:"), "\n\rUser:");
  });
}

} // namespace
