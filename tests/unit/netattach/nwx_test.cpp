// Address conversions, byte order, the name-server list and parse_ip_addr.
#include "kernel_fixture.h"
#include "net/sock/resolv.h"
#include "net/sock/sock.h"
#include "netattach/netattach.h"
#include "os/kernel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using aom_test::runInKernel;

namespace {

uint32_t ip(const char* text) { return net::inet_addr(text); }

TEST(Nwx, ConversionsAndByteOrder) {
  char buf[18];
  EXPECT_EQ(nwx_inet_ntoa_b(ip("192.168.100.1"), buf), buf);
  EXPECT_STREQ(buf, "192.168.100.1");
  char* heap = nwx_inet_ntoa(ip("10.0.0.2"));
  ASSERT_NE(heap, nullptr);
  EXPECT_STREQ(heap, "10.0.0.2");
  std::free(heap);
  EXPECT_EQ(nwx_inet_addr("10.0.0.3"), ip("10.0.0.3"));
  EXPECT_EQ(nwx_inet_addr("10.0.0"), 0xFFFFFFFFU);

  // network order puts the most significant byte first in memory
  const uint16_t s = nwx_htons(0xABCD1234U);
  const uint32_t l = nwx_htonl(0x0A000102U);
  uint8_t b[4];
  std::memcpy(b, &s, 2);
  EXPECT_EQ(b[0], 0x12);
  EXPECT_EQ(b[1], 0x34);
  std::memcpy(b, &l, 4);
  EXPECT_EQ(b[0], 10);
  EXPECT_EQ(b[3], 2);
  EXPECT_EQ(nwx_ntohs(s), 0x1234);
  EXPECT_EQ(nwx_ntohl(l), 0x0A000102U);
  EXPECT_EQ(l, ip("10.0.1.2"));

  runInKernel([] {
    timespec ts{1700000000, 0};
    osTimeOfDaySet(&ts);
    EXPECT_EQ(nwx_get_ntp_timestamp(), 1700000000U);
  });
}

TEST(Nwx, ParseIpAddrStopsAtTheEndOfItsText) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"10.0.0.3", "10.0.0.3"}, {"192.168.1.254", "192.168.1.254"},
      {"10.0", "10.0.0.0"},     // missing octets are 0
      {"", "0.0.0.0"},          //
      {"300.1.2.3", "0.0.1.2"}, // too large: 0, and the next step finds no digits
      {"1.2.3.999", "1.2.3.0"}, //
      {"1.2.3.4.5", "1.2.3.4"}, // the rest is not looked at
      {"7", "7.0.0.0"},         //
  };
  for (const auto& c : cases) {
    // exactly the text's bytes on the heap: a read past its end is caught
    const size_t n = std::strlen(c.text) + 1;
    const std::unique_ptr<char[]> text(new char[n]);
    std::memcpy(text.get(), c.text, n);
    EXPECT_EQ(parse_ip_addr(text.get()), ip(c.want)) << c.text;
  }
  EXPECT_EQ(parse_ip_addr("10.0.0.3"), nwx_inet_addr("10.0.0.3"));
  EXPECT_EQ(parse_ip_addr(nullptr), 0U);
}

std::vector<std::string> servers() {
  ResolvParams p{};
  resolvParamsGet(&p);
  return {p.nameServersAddr[0], p.nameServersAddr[1], p.nameServersAddr[2]};
}

TEST(Nwx, AtMostThreeNameServersInOrder) {
  ASSERT_EQ(nwx_dns_init("10.0.0.53", "lab"), 1);
  EXPECT_EQ(nwxp_num_dns_servers, 1);
  EXPECT_EQ(nwx_add_dns_server(ip("10.0.0.54")), 1);
  EXPECT_EQ(nwx_add_dns_server(ip("10.0.0.55")), 1);
  EXPECT_EQ(servers(), (std::vector<std::string>{"10.0.0.53", "10.0.0.54", "10.0.0.55"}));
  EXPECT_EQ(nwx_add_dns_server(ip("10.0.0.56")), 0); // a fourth
  EXPECT_EQ(nwxp_num_dns_servers, 3);
  EXPECT_EQ(nwx_del_dns_server(ip("10.0.0.99")), 0); // not in the list
  EXPECT_EQ(servers(), (std::vector<std::string>{"10.0.0.53", "10.0.0.54", "10.0.0.55"}));
  EXPECT_EQ(nwxp_num_dns_servers, 3);
  EXPECT_EQ(nwx_del_dns_server(ip("10.0.0.53")), 1); // the first moves the others down
  EXPECT_EQ(servers(), (std::vector<std::string>{"10.0.0.54", "10.0.0.55", ""}));
  EXPECT_EQ(nwxp_num_dns_servers, 2);
  EXPECT_EQ(nwx_add_dns_server(ip("10.0.0.57")), 1);
  EXPECT_EQ(servers(), (std::vector<std::string>{"10.0.0.54", "10.0.0.55", "10.0.0.57"}));
  EXPECT_EQ(nwx_dns_init("not.an.address", ""), 0);
  EXPECT_EQ(nwx_dns_debug_rtn(), 0);
}

TEST(Nwx, HostEntryAccessors) {
  runInKernel([] {
    char buf[512];
    const net::hostent* he = nwx_dns_get_host_by_name("10.200.3.4", buf, sizeof buf);
    ASSERT_NE(he, nullptr);
    EXPECT_STREQ(nwx_get_name_address(he), "10.200.3.4");
    // the whole first address, not its first byte
    EXPECT_EQ(nwx_get_num_address(he), ip("10.200.3.4"));
    EXPECT_EQ(nwx_get_num_address(nullptr), 0U);
    EXPECT_EQ(nwx_get_name_address(nullptr), nullptr);
  });
}

} // namespace
