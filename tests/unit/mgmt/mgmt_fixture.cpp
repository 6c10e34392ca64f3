/*
 * Gives the management tests a device to work on: calls to the hardware are answered from one
 * shared Doubles record or from the settings store. run() comes first; it makes flash, record and
 * globals fresh, starts the kernel, writes the settings and then calls the test's body, inside
 * which the other helpers are used. startServer() has to succeed before a request is sent. get()
 * and post() build the request text, exchange() passes it on as one piece, and talk() does the
 * socket work and returns the raw reply.
 */
#include "mgmt_fixture.h"

#include "app/app.h"
#include "board/board.h"
#include "callserver/callserver.h"
#include "flash_fixture.h"
#include "mgmt/mgmt.h"
#include "net/sock/sock.h"
#include "netattach/netattach.h"
#include "os/kernel.h"
#include "storage/appconfig.h"
#include "storage/env.h"
#include "storage/ffs.h"
#include "upgrade/upgrade.h"

#include <gtest/gtest.h>

#include <cstring>

// ---- stand-ins ----------------------------------------------------------------------


uint32_t QVP70XX_get_network_type() { return mgmt_test::doubles().natType; }
uint32_t kp_get_auth_success() { return mgmt_test::doubles().auth; }

// The reset is counted and its tick kept, so the test runs on after it and can check when it came.
void app_hw_reset() {
  ++mgmt_test::doubles().resets;
  mgmt_test::doubles().resetTick = tickGet();
}

// atoi reads the leading digits, so 3x counts as 3; null or a text without a number gives 0 and is
// not valid.
int index_valid(const char* text) {
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n >= 1 && n <= 4 ? 1 : 0;
}

namespace {
// Slot 3 turns SYSTEM_IP into SYSTEM_IP_3; slot 1 and numbers outside 2 to 4 give the plain name.
// out needs room for 32 characters.
const char* slotKey(const char* base, uint32_t slot, char* out) {
  static constexpr const char* kSuffix[] = {"", "_2", "_3", "_4"};
  std::snprintf(out, 32, "%s%s", base, kSuffix[slot >= 2 && slot <= 4 ? slot - 1 : 0]);
  return out;
}
} // namespace

// The caller's buffers need 16, 17 and 16 characters. An absent key leaves an empty text, and the
// result is 1 even then.
int getServer(char* address, char* id, char* password) {
  char key[32];
  sys_getenv_copy(slotKey("SYSTEM_IP", current_server_index, key), address, 16) < 0 ? (void)(address[0] = '\0') : (void)0;
  sys_getenv_copy(slotKey("PHONE_ID", current_server_index, key), id, 17) < 0 ? (void)(id[0] = '\0') : (void)0;
  sys_getenv_copy(slotKey("PHONE_PASS", current_server_index, key), password, 16) < 0 ? (void)(password[0] = '\0') : (void)0;
  return 1;
}

uint32_t get_ip_aom_port(uint32_t slot) {
  char key[32];
  char text[16] = "";
  sys_getenv_copy(slotKey("AOM_PORT", slot, key), text, sizeof text);
  return static_cast<uint32_t>(std::strtoul(text, nullptr, 16));
}

int get_current_server_index() {
  char text[16] = "";
  sys_getenv_copy("CURRENT_SVR", text, sizeof text);
  return std::atoi(text);
}

int hwu_get_ip_address(uint32_t* addr) {
  *addr = mgmt_test::doubles().ip;
  return 0;
}
int hwu_get_netmask(uint32_t* mask) {
  *mask = mgmt_test::doubles().mask;
  return 0;
}
uint32_t hwu_get_gateway_ip_address(uint32_t* gw) {
  *gw = mgmt_test::doubles().gateway;
  return *gw;
}
int hwu_get_mac_address(uint8_t mac[6]) {
  std::memcpy(mac, mgmt_test::doubles().mac, 6);
  return 0;
}
// Writes the setting alone: hwu_get_mac_address() goes on giving the address in Doubles.
int hwu_set_mac_address(const char* text) { return sys_setenv("HWA_0", text); }
char* nwx_inet_ntoa_b(uint32_t addr, char* buf) {
  net::in_addr a{addr};
  net::inet_ntoa_b(a, buf);
  return buf;
}
uint32_t eimLinkConfigShow(int /*print*/) { return mgmt_test::doubles().link; }
// The upgrade set as the web server sees it: called with the form's server
// and directory, it writes nothing.
int kp_upgrade_by_tftp_2(const char* server, const char* dir) {
  osPrintf("kp_upgrade_by_tftp_2(%s, %s)\n", server, dir);
  return 0;
}

namespace mgmt_test {

Doubles& doubles() {
  static Doubles d;
  return d;
}

// The environment and the file system come up before the record is restored, and the globals are
// set back by hand because they would keep the last test's values. A failed ASSERT_EQ on a setting
// leaves the lambda, so the body is not run on half the settings.
void run(const Settings& settings, const std::function<void()>& body) {
  ASSERT_TRUE(privateNetns()) << "the web tests need a network namespace of their own";
  aom_test::ScratchFlash flash;
  doubles() = Doubles{};
  aom_test::runInKernel([&] {
    sys_initenv();
    ffs_init();
    appConfigRestore();
    for (const auto& [k, v] : settings) {
      ASSERT_EQ(sys_setenv(k.c_str(), v.c_str()), 0) << k;
    }
    main_mcb = appmain_mcb{};
    current_server_index = 1;
    mgmt_power_on_reset();
    upgrade_power_on_reset();
    body();
  });
}

void startServer() {
  ASSERT_EQ(vxhttp(), 0);
  // the server listens once it has run
  for (int i = 0; i < 50; ++i) {
    // Each try takes a new socket, as one whose connect failed cannot be relied on for another.
    // With 50 tries 2 ticks apart the wait is about 100 ticks.
    const int fd = net::socket(NET_AF_INET, NET_SOCK_STREAM, 0);
    net::sockaddr_in a{};
    a.sin_family = NET_AF_INET;
    a.sin_port = NET_HTONS(8080);
    a.sin_addr.s_addr = net::inet_addr("127.0.0.1");
    const bool up = net::connect(fd, reinterpret_cast<net::sockaddr*>(&a), sizeof a) == 0;
    net::close(fd);
    if (up) {
      return;
    }
    taskDelay(2);
  }
  FAIL() << "the web server does not listen";
}

std::string env(const std::string& key) {
  char buf[512];
  return sys_getenv_copy(key.c_str(), buf, sizeof buf) < 0 ? "<absent>" : std::string(buf);
}

std::string talk(const std::vector<Piece>& pieces, const std::string& from, bool closeAfter,
                 int ticks) {
  const int fd = net::socket(NET_AF_INET, NET_SOCK_STREAM, 0);
  net::sockaddr_in local{};
  local.sin_family = NET_AF_INET;
  local.sin_addr.s_addr = net::inet_addr(from.c_str());
  // Binding the client end first makes the request come from the address in from, so a test can
  // speak as several loopback clients.
  EXPECT_EQ(net::bind(fd, reinterpret_cast<net::sockaddr*>(&local), sizeof local), 0);
  net::sockaddr_in a{};
  a.sin_family = NET_AF_INET;
  a.sin_port = NET_HTONS(8080);
  a.sin_addr.s_addr = net::inet_addr("127.0.0.1");
  if (net::connect(fd, reinterpret_cast<net::sockaddr*>(&a), sizeof a) != 0) {
    net::close(fd);
    ADD_FAILURE() << "no connection";
    return "";
  }
  for (const Piece& p : pieces) {
    taskDelay(p.pause);
    if (!p.text.empty()) {
      net::send(fd, p.text.data(), static_cast<int>(p.text.size()), 0);
    }
  }
  // Ends the sending half alone, so the reply can still be read.
  if (closeAfter) {
    net::shutdown(fd, NET_SHUT_WR);
  }
  std::string reply;
  const unsigned long until = tickGet() + static_cast<unsigned long>(ticks);
  for (;;) {
    // The signed difference stays right when the tick counter wraps round.
    const long left = static_cast<long>(until - tickGet());
    if (left <= 0) {
      break;
    }
    net::fd_set set;
    NET_FD_ZERO(&set);
    NET_FD_SET(fd, &set);
    // 500 ticks make a second: 750 ticks left become 1 second and 250 * 2000 = 500000
    // microseconds.
    net::timeval tv{left / 500, (left % 500) * 2000};
    // A timeout goes back to the top, where the ticks left end the loop. select changes the set,
    // which is why it is rebuilt on each round.
    if (net::select(fd + 1, &set, nullptr, nullptr, &tv) <= 0) {
      continue;
    }
    char buf[4096];
    const int n = net::recv(fd, buf, sizeof buf, 0);
    // 0 means that the server closed and a negative result an error; what came before is returned
    // either way.
    if (n <= 0) {
      break;
    }
    reply.append(buf, static_cast<size_t>(n));
  }
  net::close(fd);
  return reply;
}

std::string exchange(const std::string& raw, const std::string& from, int ticks) {
  return talk({{0, raw}}, from, false, ticks);
}

std::string get(const std::string& url, const std::string& from) {
  return exchange("GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", from);
}

std::string post(const std::string& url, const std::string& body, const std::string& from) {
  return exchange("POST " + url + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
                  "Content-Length: " + std::to_string(body.size()) +
                  "\r\nReferer: http://127.0.0.1:8080/log_in.html\r\n\r\n" + body,
                  from);
}

std::string body(const std::string& reply) {
  const size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? reply : reply.substr(at + 4);
}

bool login(const std::string& from) {
  get("/", from); // a new client gets the log-in page first
  // The log-in counts as done when the reply holds an iframe; the status line is not looked at.
  const std::string r = post("/index.html", "loginid=admin&login_passwd=fobex", from);
  return r.find("<iframe") != std::string::npos;
}

std::string console() { return aom_test::takeConsole(); }

} // namespace mgmt_test
