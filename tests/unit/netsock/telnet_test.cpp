// The telnet server in virtual time, driven by a client task over loopback:
// no server without a login, a login that gives the shell and the console,
// wrong logins answered late, a second session refused, a silent client
// dropped; and the stored password form.
#include "kernel_fixture.h"
#include "net/sock/sock.h"
#include "netsock_support.h"
#include "os/console.h"
#include "os/host.h"
#include "os/kernel.h"
#include "os/shell.h"
#include "os/telnet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>
#include <string>
#include <sys/socket.h>

using aom_test::runInKernel;
using netsock_test::addrOf;
using netsock_test::freePort;
using netsock_test::sa;

namespace {

constexpr const char* kUser = "aom";
constexpr const char* kPassword = "s3cret";
// the stored form of kPassword, salt "aomsalt", 1000 iterations
std::string storedForm() {
  char out[OS_TELNET_HASH_LEN];
  EXPECT_EQ(telnetPasswordHash(kPassword, "aomsalt", 1000, out, sizeof out), OK);
  return out;
}

// The client side, run by the test's own task.
struct Client {
  int fd = -1;
  std::string seen;
  size_t used = 0; // what earlier expectations consumed

  bool open(uint16_t port, int receiveBuffer = 0) {
    fd = net::socket(NET_AF_INET, NET_SOCK_STREAM, 0);
    if (receiveBuffer > 0) {
      net::setsockopt(fd, NET_SOL_SOCKET, NET_SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                      sizeof receiveBuffer);
    }
    const net::sockaddr_in to = addrOf("127.0.0.1", port);
    return net::connect(fd, sa(&to), sizeof to) == 0;
  }
  void close() {
    net::close(fd);
    fd = -1;
  }
  void send(const std::string& s) const { net::send(fd, s.data(), static_cast<int>(s.size()), 0); }
  // Reads until text arrives (true) or seconds of module time pass or the
  // connection ends (false).
  bool expect(const std::string& text, long seconds = 10) {
    const ULONG end = tickGet() + static_cast<ULONG>(seconds * sysClkRateGet());
    for (;;) {
      const size_t at = seen.find(text, used);
      if (at != std::string::npos) {
        used = at + text.size();
        return true;
      }
      if (!more(end)) {
        return false;
      }
    }
  }
  // True when the server closes the connection within seconds.
  bool closedWithin(long seconds) {
    const ULONG end = tickGet() + static_cast<ULONG>(seconds * sysClkRateGet());
    while (more(end)) {
    }
    return eof;
  }
  bool eof = false;

private:
  bool more(ULONG end) {
    const auto left = static_cast<long>(end - tickGet());
    if (left <= 0 || eof) {
      return false;
    }
    net::fd_set r;
    NET_FD_ZERO(&r);
    NET_FD_SET(fd, &r);
    net::timeval tv{left / sysClkRateGet(), (left % sysClkRateGet()) * 1000000L / sysClkRateGet()};
    if (net::select(fd + 1, &r, nullptr, nullptr, &tv) != 1) {
      return false;
    }
    char buf[512];
    const int n = net::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      eof = true;
      return false;
    }
    seen.append(buf, static_cast<size_t>(n));
    return true;
  }
};

int g_calls;
int tnHello(int n) {
  ++g_calls;
  osPrintf("hello %d\n", n);
  return n + 1;
}

uint16_t g_port;

// Stops the server however the test body ends.
struct ServerGuard {
  ServerGuard(const ServerGuard&) = delete;
  ServerGuard& operator=(const ServerGuard&) = delete;
  ServerGuard() = default;
  ~ServerGuard() { telnetdStop(); }
};

// Runs body in a kernel with the server started for the test's login.
void withServer(void (*body)()) {
  runInKernel([body] {
    sysClkRateSet(500);
    const ServerGuard guard;
    ASSERT_EQ(telnetdStart(kUser, storedForm().c_str(), g_port), OK);
    body();
  });
}

// Connects and logs in with the right name and password, typed at once.
bool loggedIn(Client& c) {
  return c.open(g_port) && c.expect("login: ") && (c.send("aom\r\ns3cret\r\n"), c.expect("-> "));
}

class Telnetd : public ::testing::Test {
protected:
  void SetUp() override {
    g_port = freePort(SOCK_STREAM);
    g_calls = 0;
  }
};

TEST_F(Telnetd, WithoutALoginThereIsNoServer) {
  runInKernel([] {
    const std::string stored = storedForm();
    struct Case {
      const char* user;
      const char* hash;
    };
    const Case cases[] = {
        {"", stored.c_str()},      // no user
        {nullptr, stored.c_str()}, //
        {kUser, ""},               // no password
        {kUser, kPassword},        // a password in clear is not a stored form
        {kUser, "pbkdf2-sha256$0$00$00"},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(telnetdStart(c.user, c.hash, g_port), ERROR) << (c.hash != nullptr ? c.hash : "");
      Client cl;
      EXPECT_FALSE(cl.open(g_port));
      EXPECT_EQ(errno, ECONNREFUSED);
      cl.close();
    }
  });
}

TEST_F(Telnetd, ALoginGetsTheShellAndTheConsoleUntilLogout) {
  osShellAdd<&tnHello>("tnHello");
  withServer([] {
    Client c;
    ASSERT_TRUE(c.open(g_port));
    // the server offers to echo; this client accepts
    ASSERT_TRUE(c.expect("\xff\xfb\x01\xff\xfb\x03"));
    c.send("\xff\xfd\x01");
    ASSERT_TRUE(c.expect("login: "));
    c.send("aom\r\n");
    ASSERT_TRUE(c.expect("aom\r\nPassword: ")) << c.seen; // the name is echoed
    c.send(std::string(kPassword) + "\r\n");
    ASSERT_TRUE(c.expect("-> "));
    EXPECT_EQ(c.seen.find(kPassword), std::string::npos) << "the password was echoed";
    EXPECT_TRUE(telnetdSessionActive());

    c.send("tnHello 41\r\n");
    ASSERT_TRUE(c.expect("hello 41\r\nvalue = 42 = 0x2a\r\n-> "));
    EXPECT_EQ(g_calls, 1);
    // console output of any task goes to the session meanwhile
    osPuts("from elsewhere\n");
    ASSERT_TRUE(c.expect("from elsewhere\r\n"));

    c.send("logout\r\n");
    EXPECT_TRUE(c.closedWithin(5));
    c.close();
    EXPECT_FALSE(telnetdSessionActive());

    // the next session may log in again
    Client again;
    EXPECT_TRUE(loggedIn(again));
    again.close();
  });
}

TEST_F(Telnetd, WrongLoginsAreAnsweredLateAndTheThirdEndsTheConnection) {
  withServer([] {
    Client c;
    ASSERT_TRUE(c.open(g_port));
    const char* tries[] = {"aom\r\nwrong\r\n", "root\r\ns3cret\r\n", "aom\r\nS3CRET\r\n"};
    for (const char* t : tries) {
      ASSERT_TRUE(c.expect("login: "));
      const ULONG t0 = tickGet();
      c.send(t);
      ASSERT_TRUE(c.expect("Login incorrect\r\n")) << t;
      EXPECT_EQ(tickGet() - t0, 1000U) << "a wrong login is answered after 2 s";
    }
    EXPECT_TRUE(c.closedWithin(5));
    EXPECT_EQ(c.seen.find("-> "), std::string::npos);
    c.close();
  });
}

TEST_F(Telnetd, ASecondSessionIsRefusedWhileOneIsOpen) {
  withServer([] {
    Client first;
    ASSERT_TRUE(loggedIn(first));

    Client second;
    ASSERT_TRUE(second.open(g_port));
    EXPECT_TRUE(second.expect("Sorry, the telnet session is in use.\r\n"));
    EXPECT_TRUE(second.closedWithin(5));
    EXPECT_EQ(second.seen.find("login:"), std::string::npos);
    second.close();

    // the first one is untouched
    first.send("exit\r\n");
    EXPECT_TRUE(first.closedWithin(5));
    first.close();
  });
}

TEST_F(Telnetd, AClientThatNeverLogsInIsDroppedAfterAMinute) {
  withServer([] {
    Client c;
    ASSERT_TRUE(c.open(g_port));
    const ULONG t0 = tickGet();
    EXPECT_TRUE(c.closedWithin(120));
    EXPECT_EQ(tickGet() - t0, 60U * 500U);
    c.close();
  });
}

TEST_F(Telnetd, AConnectionThatDoesNotLogInKeepsNobodyOut) {
  struct Case {
    const char* squatter;
    std::string sends;  // what it sends, never reading
    int receiveBuffer;  // 0: the host's
  };
  std::string asks;
  for (int n = 0; n < 100000; ++n) { // far more answers than the sockets hold
    asks += "\xff\xfd\x18"; // DO TERMINAL-TYPE: each one answered
  }
  static std::vector<Case> cases;
  cases = {{"silent", "", 0}, {"asks options and never reads", asks, 2048}};
  for (const Case& c : cases) {
    static const Case* now;
    now = &c;
    withServer([] {
      Client squatter;
      ASSERT_TRUE(squatter.open(g_port, now->receiveBuffer));
      const ULONG t0 = tickGet();
      if (!now->sends.empty()) {
        squatter.send(now->sends);
      }
      Client admin;
      EXPECT_TRUE(loggedIn(admin)) << now->squatter << ": " << admin.seen;
      EXPECT_TRUE(telnetdSessionActive());
      // the squatter's login still ends at its minute
      EXPECT_TRUE(squatter.closedWithin(120)) << now->squatter;
      EXPECT_LE(tickGet() - t0, 60U * 500U + 1U) << now->squatter;
      squatter.close();
      admin.send("logout\r\n");
      EXPECT_TRUE(admin.closedWithin(5));
      admin.close();
    });
  }
}

std::atomic<bool> g_highRan{false};
SEM_ID g_highSem;

TEST(TelnetPassword, TheDerivationIsBoundedAndLetsHigherTasksRun) {
  char out[OS_TELNET_HASH_LEN];
  EXPECT_EQ(telnetPasswordHash(kPassword, "salt", 100001, out, sizeof out), ERROR);
  ASSERT_EQ(telnetPasswordHash(kPassword, "salt", 100000, out, sizeof out), OK);
  static std::string dear;
  dear = out;
  runInKernel([] {
    // a stored form asking for more than a login can afford starts no server
    EXPECT_EQ(telnetdStart(kUser, "pbkdf2-sha256$1000000$73616c74$"
                                  "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc",
                           freePort(SOCK_STREAM)),
              ERROR);
    g_highRan = false;
    g_highSem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    taskSpawn("tHigh", 50, 0, 4096,
              [](os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
                 os_arg_t, os_arg_t) -> int {
                semTake(g_highSem, WAIT_FOREVER);
                g_highRan = true;
                return 0;
              });
    std::thread device([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      osIntRaise([](os_arg_t) { semGive(g_highSem); }, 0);
    });
    const BOOL ok = telnetPasswordCheck(kPassword, dear.c_str());
    const bool ranMeanwhile = g_highRan;
    device.join();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(ranMeanwhile) << "the task readied during the derivation waited for its end";
  });
}

TEST(TelnetPassword, StoredFormIsPbkdf2OfSaltAndPassword) {
  struct Case {
    const char* password;
    const char* salt;
    unsigned iterations;
    const char* stored;
  };
  // PBKDF2-HMAC-SHA-256 test vectors, first 32 bytes of the key
  const Case cases[] = {
      {"passwd", "salt", 1,
       "pbkdf2-sha256$1$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"},
      {"Password", "NaCl", 80000,
       "pbkdf2-sha256$80000$4e61436c$"
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"},
  };
  for (const auto& c : cases) {
    char out[OS_TELNET_HASH_LEN];
    ASSERT_EQ(telnetPasswordHash(c.password, c.salt, c.iterations, out, sizeof out), OK);
    EXPECT_STREQ(out, c.stored);
    EXPECT_TRUE(telnetPasswordCheck(c.password, c.stored));
    EXPECT_FALSE(telnetPasswordCheck("wrong", c.stored));
  }
  // random salts: the same password never gives the same text
  char a[OS_TELNET_HASH_LEN];
  char b[OS_TELNET_HASH_LEN];
  ASSERT_EQ(telnetPasswordHash(kPassword, nullptr, 0, a, sizeof a), OK);
  ASSERT_EQ(telnetPasswordHash(kPassword, nullptr, 0, b, sizeof b), OK);
  EXPECT_STRNE(a, b);
  EXPECT_TRUE(telnetPasswordCheck(kPassword, a));
  EXPECT_TRUE(telnetPasswordCheck(kPassword, b));
  EXPECT_EQ(std::string(a).find(kPassword), std::string::npos);
  char small[40];
  EXPECT_EQ(telnetPasswordHash(kPassword, nullptr, 0, small, sizeof small), ERROR);
  for (const char* bad :
       {"", "pbkdf2-sha256$1$zz$00", "sha1$1$73$55", "pbkdf2-sha256$1$73616c74$55ac"}) {
    EXPECT_FALSE(telnetPasswordCheck("passwd", bad)) << bad;
  }
}

} // namespace
