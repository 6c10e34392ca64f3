// NAT mode's set-up: the NAT kit's configuration text in each network mode,
// and the static forwards taken from the configuration record.
#include "kernel_fixture.h"
#include "module_text.h"
#include "netattach/na_internal.h"

#include "app/app.h"
#include "board/board.h"
#include "nat/nat.h"
#include "nat/nat_host.h"
#include "net/drv/cpmac.h"
#include "net/drv/host.h"
#include "net/if/net_if.h"
#include "netattach/netattach.h"
#include "storage/appconfig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

using aom_test::runInKernel;
using aom_test::takeConsole;

namespace {

// An array, since a string literal does not convert to the plain char* that muxDevLoad takes for
// its load string.
char g_empty[] = "";

using nat_test::moduleText;

// NAT mode with the WAN side at 10.0.0.3 and the PPP link's texts.
struct NatSetup : ::testing::Test {
  void SetUp() override {
    netDrvWiresSet(nullptr, nullptr, false);
    natHostReset();
    clearForwards();
  }
  void TearDown() override {
    natHostReset();
    netDrvHostReset();
    netIfHostReset();
    clearForwards();
  }
  // The configuration record is a global that outlives a test, so it is zeroed on both sides of
  // each one; otherwise forwards set by one test would turn up in the next one's rules. The
  // zeroing also matters to setForward, which writes no terminator.
  static void clearForwards() {
    auto& r = gw_config_record;
    std::memset(r.nat_tcp_fwd_ip, 0, sizeof r.nat_tcp_fwd_ip);
    std::memset(r.nat_tcp_fwd_port, 0, sizeof r.nat_tcp_fwd_port);
    std::memset(r.nat_udp_fwd_ip, 0, sizeof r.nat_udp_fwd_ip);
    std::memset(r.nat_udp_fwd_port, 0, sizeof r.nat_udp_fwd_port);
  }
  // Runs inside the kernel, at the start of each test body that calls natModuleInit. It returns
  // void because the ASSERT macros need that; a failed one leaves boot() only, and the caller goes
  // on. The order is fixed: resets, then devices, then the IP attachment, then the address on the
  // interface this makes.
  static void boot() {
    netDrvHostReset();
    netIfHostReset();
    netDrvWiresSet(nullptr, nullptr, false);
    app_power_on_reset();
    netattach_power_on_reset();
    QVP70XX_set_network_type(1);
    // Both units are loaded and started, but only unit 0 is attached to IP and given an address;
    // it is the cpmac0 of the expected texts.
    for (int unit : {0, 1}) {
      auto* e = static_cast<END_OBJ*>(muxDevLoad(unit, cpmacEndLoad, g_empty, TRUE, nullptr));
      ASSERT_NE(e, nullptr);
      muxDevStart(e);
    }
    ASSERT_EQ(ipAttach(0, "cpmac"), OK);
    ASSERT_EQ(ifAddrSet("cpmac0", "10.0.0.3"), OK);
    std::snprintf(main_mcb.ppp_local_addr, sizeof main_mcb.ppp_local_addr, "10.9.9.9");
    // Drops what the boot printed, so the next takeConsole() returns only the lines that came
    // after it.
    takeConsole();
  }
};

TEST_F(NatSetup, TheKeywordTextOfEachNetworkMode) {
  struct Case {
    uint32_t mode;
    const char* pppName;
    std::string text;
    std::string console;
  } cases[] = {
      {1, "", moduleText("cpmac0", "10.0.0.3"), ""},
      {2, "", moduleText("cpmac0", "10.0.0.3"), ""},
      {3, "ppp0", moduleText("ppp0", "10.9.9.9"), "PPP: Local Address : 10.9.9.9\n"},
      {3, "", moduleText("", "10.9.9.9"), "PPP: Local Address : 10.9.9.9\n"},
      {4, "ppp0", moduleText("cpmac0", "10.0.0.3"), ""}, // PPPS as the modes without PPP
  };
  for (const Case& c : cases) {
    // A static local can be used in the lambda without a capture; it is pointed at the case before
    // each kernel run.
    static const Case* current;
    current = &c;
    runInKernel([] {
      boot();
      ppp_set_ifName(current->pppName);
      natModuleInit(current->mode);
      EXPECT_EQ(std::string(nat_configuration_text), current->text) << current->mode;
      EXPECT_EQ(takeConsole(), current->console) << current->mode;
    });
  }
}

// With no name, the keyword text has an empty interface, so the rule cannot match the link by
// name. It matches by exclusion instead: what enters on cpmac1 and leaves by anything other than
// cpmac1 is masqueraded.
TEST_F(NatSetup, AnUnnamedPppLinkIsTranslatedWhateverItsName) {
  runInKernel([] {
    boot();
    ppp_set_ifName("");
    natModuleInit(3);
    const std::string rules = natHostRules();
    EXPECT_NE(rules.find("iifname \"cpmac1\" oifname != \"cpmac1\" masquerade\n"), std::string::npos)
        << rules;
  });
}

// Copies at most the width of each field and adds no terminator, so shorter texts end properly
// only because the record was zeroed before. "8080" leaves two zero bytes in the six-byte port
// field, while "123456" fills it and leaves none.
void setForward(char (*ips)[16], char (*ports)[6], int i, const char* addr, const char* port) {
  std::memcpy(ips[i], addr, strnlen(addr, 16));
  std::memcpy(ports[i], port, strnlen(port, 6));
}

// TCP slots 1, 2 and 4 (letters in the port, no port, a short address) are passed over without a
// line, while a numeric port outside 1-65535 is refused aloud. The messages count from 1, so slot
// 3 is reported as forward 4. TCP slot 10 and UDP slot 19 are well formed but must give neither
// rule nor line; UDP slot 9 still counts.
TEST_F(NatSetup, TheForwardTable) {
  auto& rec = gw_config_record;
  setForward(rec.nat_tcp_fwd_ip, rec.nat_tcp_fwd_port, 0, "10.0.0.5", "8080");
  setForward(rec.nat_tcp_fwd_ip, rec.nat_tcp_fwd_port, 1, "10.0.0.6", "80a");
  setForward(rec.nat_tcp_fwd_ip, rec.nat_tcp_fwd_port, 2, "10.0.0.7", "");
  setForward(rec.nat_tcp_fwd_ip, rec.nat_tcp_fwd_port, 3, "10.0.0.8", "70000");
  setForward(rec.nat_tcp_fwd_ip, rec.nat_tcp_fwd_port, 4, "10.0.0", "81");
  setForward(rec.nat_tcp_fwd_ip, rec.nat_tcp_fwd_port, 5, "10.0.0.9", "0");
  setForward(rec.nat_tcp_fwd_ip, rec.nat_tcp_fwd_port, 6, "10.0.0.10", "123456"); // fills its field
  setForward(rec.nat_tcp_fwd_ip, rec.nat_tcp_fwd_port, 10, "10.0.0.11", "8111"); // the 11th
  setForward(rec.nat_udp_fwd_ip, rec.nat_udp_fwd_port, 0, "192.168.100.2", "5060");
  setForward(rec.nat_udp_fwd_ip, rec.nat_udp_fwd_port, 9, "192.168.100.3", "65535");
  setForward(rec.nat_udp_fwd_ip, rec.nat_udp_fwd_port, 19, "192.168.100.4", "53");
  runInKernel([] {
    boot();
    natModuleInit(1);
    EXPECT_EQ(takeConsole(), "NAT: TCP forward 4: port 70000 refused (1-65535)\n"
                             "NAT: TCP forward 6: port 0 refused (1-65535)\n"
                             "NAT: TCP forward 7: port 123456 refused (1-65535)\n");
    const std::string rules = natHostRules();
    const size_t at = rules.find("\tchain forwards {\n");
    ASSERT_NE(at, std::string::npos) << rules;
    // Cuts out the one chain, from its header through the first closing brace line; the 3 is the
    // length of "\t}\n". The ASSERT before it matters, as substr throws when given npos as its
    // start.
    EXPECT_EQ(rules.substr(at, rules.find("\t}\n", at) + 3 - at),
              "\tchain forwards {\n"
              "\t\ttype nat hook prerouting priority dstnat; policy accept;\n"
              "\t\tiifname \"cpmac0\" tcp dport 8080 dnat to 10.0.0.5:8080\n"
              "\t\tiifname \"cpmac0\" udp dport 5060 dnat to 192.168.100.2:5060\n"
              "\t\tiifname \"cpmac0\" udp dport 65535 dnat to 192.168.100.3:65535\n"
              "\t}\n");
    EXPECT_NE(rules.find("tcp dport 21 ct helper set \"ftp-21\""), std::string::npos);
  });
}

// An empty text passes, so this check alone does not tell a blank port from a number. A sign or a
// leading blank fails like any other character that is no digit.
TEST(NatNumbers, OnlyDigits) {
  EXPECT_EQ(_isnums(""), 1);
  EXPECT_EQ(_isnums("8080"), 1);
  EXPECT_EQ(_isnums("80a"), 0);
  EXPECT_EQ(_isnums("-1"), 0);
  EXPECT_EQ(_isnums(" 80"), 0);
}

} // namespace
