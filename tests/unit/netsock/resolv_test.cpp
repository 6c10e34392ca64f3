// The resolver against dnsmasq on 127.0.0.2 (addresses, names, aliases,
// unknown names, a dead first server), against a silent server in virtual
// time, and its parameter record.
#include "kernel_fixture.h"
#include "net/sock/resolv.h"
#include "net/sock/sock.h"
#include "netsock_support.h"
#include "os/host.h"
#include "os/kernel.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using aom_test::runInKernel;
using netsock_test::freePort;
using netsock_test::Process;

namespace {

// An owned copy of a lookup's result, so that it can be compared after the lookup's stack buffer
// is gone.
struct Looked {
  bool found = false;
  int err = 0;
  std::string name;
  std::vector<std::string> addrs;
};

Looked describe(const net::hostent* he) {
  Looked l;
  // errno is saved before anything else can change it. Callers that compare err clear errno before
  // the lookup.
  l.err = errno;
  if (he == nullptr) {
    return l;
  }
  l.found = true;
  l.name = he->h_name;
  EXPECT_EQ(he->h_addrtype, NET_AF_INET);
  EXPECT_EQ(he->h_length, 4);
  // The alias list is expected to be empty even for a name reached through an alias, where h_name
  // carries the canonical name instead.
  EXPECT_EQ(he->h_aliases[0], nullptr);
  for (char** a = he->h_addr_list; *a != nullptr; ++a) {
    net::in_addr in{};
    // The list entries are plain char pointers with no promise of alignment, so the four bytes are
    // copied rather than read through a cast.
    std::memcpy(&in.s_addr, *a, 4);
    l.addrs.emplace_back(net::inet_ntoa(in));
  }
  return l;
}

// Reads the current record, changes the first two servers and writes it back, so the domain, the
// retries and the remaining server slots keep their values.
void setServers(const char* first, const char* second) {
  ResolvParams p{};
  ASSERT_EQ(resolvParamsGet(&p), OK);
  std::snprintf(p.nameServersAddr[0], NET_RESOLV_ADDR_LEN, "%s", first);
  std::snprintf(p.nameServersAddr[1], NET_RESOLV_ADDR_LEN, "%s", second);
  ASSERT_EQ(resolvParamsSet(&p), OK);
}

// Gives each test its own server on a fresh port. The fixture object dies with the test, and the
// Process it owns stops dnsmasq then. A missing program fails the test instead of skipping it.
class Dnsmasq : public ::testing::Test {
protected:
  void SetUp() override {
    if (::access("/usr/sbin/dnsmasq", X_OK) != 0) {
      GTEST_FAIL() << "dnsmasq is not installed";
    }
    port_ = freePort(SOCK_DGRAM);
    server_ = std::make_unique<Process>(std::vector<std::string>{
        "/usr/sbin/dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
        "--pid-file=", "--port=" + std::to_string(port_), "--listen-address=127.0.0.2",
        "--bind-interfaces", "--no-resolv", "--no-hosts", "--local=/lab/",
        "--host-record=aom-test.lab,127.0.0.9", "--host-record=two.lab,127.0.0.11",
        "--host-record=two.lab,127.0.0.12", "--cname=www.lab,aom-test.lab"});
    if (!netsock_test::waitUdpBound("127.0.0.2", port_)) {
      GTEST_FAIL() << "dnsmasq did not start";
    }
  }
  uint16_t port_ = 0;
  std::unique_ptr<Process> server_;
};

TEST_F(Dnsmasq, NamesAndAddressesResolve) {
  struct Case {
    const char* query;
    bool byAddr;
    Looked want;
  };
  // The rows with found = false must also match in err: ENOENT for a name the server does not
  // know, EINVAL for text that is malformed, such as an empty label or three octets.
  static const Case cases[] = {
      {"aom-test.lab", false, {true, 0, "aom-test.lab", {"127.0.0.9"}}},
      {"aom-test", false, {true, 0, "aom-test.lab", {"127.0.0.9"}}}, // default domain
      {"www.lab", false, {true, 0, "aom-test.lab", {"127.0.0.9"}}},  // alias: canonical name
      {"two.lab", false, {true, 0, "two.lab", {"127.0.0.11", "127.0.0.12"}}},
      {"10.1.2.3", false, {true, 0, "10.1.2.3", {"10.1.2.3"}}}, // no query needed
      {"127.0.0.9", true, {true, 0, "aom-test.lab", {"127.0.0.9"}}},
      {"nothere.lab", false, {false, ENOENT, "", {}}},
      {"bad..name", false, {false, EINVAL, "", {}}},
      {"1.2.3", true, {false, EINVAL, "", {}}},
  };
  static std::vector<Looked> got;
  // The vector is static so that the lambda can reach it without a capture. Clearing it drops the
  // results of an earlier run in the same process.
  got.clear();
  static uint16_t s_port;
  s_port = port_;
  runInKernel([] {
    // Tests whose outside peer answers hold the clock during the exchange, while the tests that
    // count ticks leave it running.
    osClockHold();
    resolvPortSet(s_port);
    ASSERT_EQ(resolvInit("127.0.0.2", "lab", nullptr), OK);
    for (const auto& c : cases) {
      char buf[512];
      // Without this, an error left by the previous row could pass for this one's.
      errno = 0;
      got.push_back(describe(c.byAddr ? resolvGetHostByAddr(c.query, buf, sizeof buf)
                                      : resolvGetHostByName(c.query, buf, sizeof buf)));
    }
    // The port setting outlives the test, so the standard DNS port is put back for later ones.
    resolvPortSet(53);
    osClockRelease();
  });
  // A failed ASSERT inside the lambda leaves just the lambda, so got may be short. This check
  // keeps the loop below from reading past its end.
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(cases[i].query);
    EXPECT_EQ(got[i].found, cases[i].want.found);
    if (!cases[i].want.found) {
      EXPECT_EQ(got[i].err, cases[i].want.err);
    }
    EXPECT_EQ(got[i].name, cases[i].want.name);
    EXPECT_EQ(got[i].addrs, cases[i].want.addrs);
  }
}

TEST_F(Dnsmasq, ADeadFirstServerIsPassedOver) {
  static Looked got;
  static uint16_t s_port;
  s_port = port_;
  runInKernel([] {
    osClockHold();
    resolvPortSet(s_port);
    ASSERT_EQ(resolvInit("127.0.0.3", "", nullptr), OK); // nobody serves there
    // resolvInit names one server, so the pair is set afterwards, with the dead one first. An
    // answer then proves that the resolver moved on to the second.
    setServers("127.0.0.3", "127.0.0.2");
    char buf[512];
    got = describe(resolvGetHostByName("aom-test.lab", buf, sizeof buf));
    // a buffer too small for the entry
    char small[20];
    errno = 0;
    // The name with its NUL takes 13 bytes and the address 4, which leaves at most 3 of the 20 for
    // the pointer lists.
    EXPECT_EQ(resolvGetHostByName("aom-test.lab", small, sizeof small), nullptr);
    EXPECT_EQ(errno, ERANGE);
    uint32_t a = 0;
    EXPECT_EQ(resolvHostAddr("www.lab", &a), OK);
    EXPECT_EQ(a, net::inet_addr("127.0.0.9"));
    resolvPortSet(53);
    osClockRelease();
  });
  EXPECT_TRUE(got.found);
  EXPECT_EQ(got.addrs, std::vector<std::string>{"127.0.0.9"});
}

TEST(Resolver, ASilentServerTimesOutOnTheEmulatedClock) {
  const uint16_t port = freePort(SOCK_DGRAM);
  // The socket is bound but not read until the end. Queries are therefore queued without an
  // answer, where an unbound port could have them refused at once.
  const int server = netsock_test::hostUdp(port);
  ASSERT_GE(server, 0);
  static uint16_t s_port;
  s_port = port;
  runInKernel([] {
    sysClkRateSet(500);
    resolvPortSet(s_port);
    ASSERT_EQ(resolvInit("127.0.0.1", nullptr, nullptr), OK);
    char buf[512];
    const ULONG t0 = tickGet();
    errno = 0;
    EXPECT_EQ(resolvGetHostByName("quiet.lab", buf, sizeof buf), nullptr);
    EXPECT_EQ(errno, ETIMEDOUT);
    // That is exactly 2000 ticks at 500 a second, so a wait on host time would not match.
    EXPECT_EQ(tickGet() - t0, 2U * 2U * 500U); // two rounds of 2 s
    resolvPortSet(53);
  });
  // both questions ask for quiet.lab, type A, class IN
  char buf[600];
  int queries = 0;
  ssize_t n;
  // MSG_DONTWAIT makes recv fail once the queue is empty, which ends the loop.
  while ((n = ::recv(server, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
    // 12 bytes of header, 11 of name (1 + 5 for quiet, 1 + 3 for lab, 1 for the root) and 4 for
    // type and class. The compare below covers the last 15 bytes, with an explicit length because
    // they contain NULs.
    ASSERT_EQ(n, 12 + 11 + 4);
    EXPECT_EQ(std::string(buf + 12, 15), std::string("\x05quiet\x03lab\x00\x00\x01\x00\x01", 15));
    ++queries;
  }
  EXPECT_EQ(queries, 2);
  ::close(server);
}

TEST(Resolver, TheRecordIsCheckedBeforeItIsTaken) {
  ResolvParams before{};
  ASSERT_EQ(resolvInit("127.0.0.1", "lab", nullptr), OK);
  ASSERT_EQ(resolvParamsGet(&before), OK);
  EXPECT_STREQ(before.nameServersAddr[0], "127.0.0.1");
  EXPECT_STREQ(before.nameServersAddr[1], "");
  EXPECT_STREQ(before.domainName, "lab");

  struct Case {
    void (*edit)(ResolvParams&);
    STATUS rc;
  };
  const Case cases[] = {
      {[](ResolvParams& p) {
         std::snprintf(p.nameServersAddr[2], NET_RESOLV_ADDR_LEN, "%s", "255.255.255.255");
       },
       OK},
      {[](ResolvParams& p) { std::snprintf(p.nameServersAddr[0], NET_RESOLV_ADDR_LEN, "%s", ""); },
       OK},
      {[](ResolvParams& p) {
         std::snprintf(p.nameServersAddr[1], NET_RESOLV_ADDR_LEN, "%s", "1.2.3");
       },
       ERROR},
      {[](ResolvParams& p) { std::memset(p.nameServersAddr[1], '1', NET_RESOLV_ADDR_LEN); }, ERROR},
      {[](ResolvParams& p) { p.retries = 0; }, ERROR},
  };
  for (const auto& c : cases) {
    // Starting from the saved record makes every row differ from it in one field.
    ResolvParams p = before;
    c.edit(p);
    EXPECT_EQ(resolvParamsSet(&p), c.rc);
    ResolvParams now{};
    resolvParamsGet(&now);
    // A refused record must change nothing, so the previous one is expected back in full.
    const ResolvParams& want = c.rc == OK ? p : before;
    for (int i = 0; i < NET_RESOLV_MAX_SERVERS; ++i) {
      EXPECT_STREQ(now.nameServersAddr[i], want.nameServersAddr[i]);
    }
    EXPECT_STREQ(now.domainName, want.domainName);
    EXPECT_EQ(now.retries, want.retries);
    resolvParamsSet(&before);
  }
  EXPECT_EQ(resolvInit("127.0.0.256", "", nullptr), ERROR);
}

} // namespace
