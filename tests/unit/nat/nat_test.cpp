// The NAT kit: the keyword text, the nftables text made from the engine's
// state, the calls in the order the module makes them, and the rules in
// the kernel of the test's own network namespace.
#include "kernel_fixture.h"
#include "module_text.h"
#include "nat/nat.h"
#include "nat/nat_host.h"
#include "nat/nat_internal.h"
#include "net/drv/host.h"
#include "netns_support.h"

#include <gtest/gtest.h>
#include <nftables/libnftables.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

using aom_test::runInKernel;
using aom_test::takeConsole;

namespace {

// The text the module's NAT set-up writes in NAT mode with a static address.
const std::string kModuleText = nat_test::moduleText("cpmac0", "10.0.0.3");

// The text must end in a newline, as the module's does, or the new line would run on from the last
// one. Put at the end, it is read after the setting of the same name already in the text.
std::string withLine(const std::string& text, const std::string& line) { return text + line + "\n"; }

// Fills the array natInit reads its settings from, so a test calls this first. A text longer than
// the array is cut to fit and still ends in a zero byte.
void setText(const std::string& text) {
  std::snprintf(nat_configuration_text, sizeof nat_configuration_text, "%s", text.c_str());
}

// Changes the first match only. The old piece must occur in the text: otherwise find gives npos
// and replace throws std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// For the tests that go through the engine's own calls, whose state outlives a test. It is reset
// on both sides, so no port switch, static entry or wire setting passes from one test to the next.
struct Kit : ::testing::Test {
  void SetUp() override {
    // This is the default for each test here; the kernel test sets the last argument to true in
    // its body, once it wants rules written.
    netDrvWiresSet(nullptr, nullptr, false); // not the module's namespace: nothing is written
    natHostReset();
  }
  void TearDown() override {
    natHostReset();
    netDrvHostReset();
  }
};

TEST(KeywordText, TheModulesTextGivesAGlobalAndALocalPort) {
  std::vector<std::string> errors;
  const nat::Config c = nat::parseConfig(kModuleText.c_str(), &errors);
  // The message after << is evaluated only when the check fails, so front() is not reached on an
  // empty list.
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_TRUE(c.enabled);
  EXPECT_TRUE(c.singleGlobal);
  EXPECT_FALSE(c.unknownProtocolFilter);
  EXPECT_FALSE(c.staticEntries);
  // The address is kept in network byte order, as inet_addr gives it, so the two compare without a
  // swap.
  EXPECT_EQ(c.icmpDefault, inet_addr("10.0.0.3"));
  EXPECT_TRUE(c.ports[0].enabled);
  EXPECT_EQ(c.ports[0].ifName, "cpmac0");
  EXPECT_EQ(c.ports[0].type, nat::PortType::global);
  EXPECT_TRUE(c.ports[1].enabled);
  EXPECT_EQ(c.ports[1].ifName, "cpmac1");
  EXPECT_EQ(c.ports[1].type, nat::PortType::local);
  // The text has no line for port 2, so its named flag keeps the default.
  EXPECT_FALSE(c.ports[2].named);
}

// Each case adds one bad line to the good text. Exactly one error must come back, with the whole
// line quoted in it, and the values set by the earlier lines must survive.
TEST(KeywordText, ARefusedLineIsNamedAndTheRestStillCounts) {
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"NAT IP Port Enable = 4, enabled", "NAT: bad value in line \"NAT IP Port Enable = 4, enabled\""},
      {"NAT IP Port Interface = 1, cpmac1\"; flush ruleset",
       "NAT: bad value in line \"NAT IP Port Interface = 1, cpmac1\"; flush ruleset\""},
      {"NAT IP Port Type = 1, both", "NAT: bad value in line \"NAT IP Port Type = 1, both\""},
      {"NAT = on", "NAT: bad value in line \"NAT = on\""},
      {"NAT ICMP Default Address = 10.0.0", "NAT: bad value in line \"NAT ICMP Default Address = 10.0.0\""},
      {"NAT Turbo = enabled", "NAT: unknown setting in line \"NAT Turbo = enabled\""},
      {"NAT Printf", "NAT: no setting in line \"NAT Printf\""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> errors;
    const nat::Config cfg = nat::parseConfig(withLine(kModuleText, c.line).c_str(), &errors);
    ASSERT_EQ(errors.size(), 1U) << c.line;
    EXPECT_EQ(errors[0], c.error);
    // Two of the cases aim at port 1, so cpmac1 here shows that a refused value does not overwrite
    // the one read before. An interface name ends up between quotes in the nftables text, where a
    // quote inside it would end the string early; hence the refusal.
    EXPECT_EQ(cfg.ports[1].ifName, "cpmac1") << c.line;
    // For the case "NAT = on" this holds because "NAT = enabled" earlier in the text stays in
    // force.
    EXPECT_TRUE(cfg.enabled) << c.line;
  }
  // a global port may go without a name (a link not named yet); a local one may not
  std::vector<std::string> errors;
  // The line becomes "NAT IP Port Interface = 0, " with nothing after the blank. The named flag
  // tells this from a port that has no interface line at all, as port 2 above.
  nat::Config cfg = nat::parseConfig(replaced(kModuleText, "0, cpmac0", "0, ").c_str(), &errors);
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(cfg.ports[0].named);
  EXPECT_EQ(cfg.ports[0].ifName, "");
  // An empty ICMP default address reads as 0, unlike the half address 10.0.0 above, which is
  // refused.
  EXPECT_EQ(nat::parseConfig("NAT ICMP Default Address = \n", &errors).icmpDefault, 0U);
}

// Builds the engine's state by hand, without natInit, so the rule text can be checked with no
// kernel or console behind it. Each list holds one entry, which gives one line of each kind in the
// table.
nat::State moduleState() {
  nat::State s;
  std::vector<std::string> errors;
  s.cfg = nat::parseConfig(kModuleText.c_str(), &errors);
  s.started = true;
  // The module's text says disabled; without this switch the two entries below would give no
  // forwards.
  s.cfg.staticEntries = true;
  s.ftpPorts = {21};
  s.tcp = {{inet_addr("10.0.0.5"), 8080, 8080}};
  s.udp = {{inet_addr("192.168.100.2"), 5060, 5060}};
  return s;
}

TEST(Rules, TheModulesSetUpInOneTable) {
  // The first line declares the table so that the delete after it succeeds even when none exists;
  // then the table is built anew. The forward chain drops by default and lets through replies,
  // traffic from the local to the global port, and from the global side only connections a static
  // forward has redirected.
  EXPECT_EQ(nat::renderRules(moduleState()),
            "table ip aom_nat\n"
            "delete table ip aom_nat\n"
            "table ip aom_nat {\n"
            "\tct helper ftp-21 {\n"
            "\t\ttype \"ftp\" protocol tcp\n"
            "\t}\n"
            "\tchain helpers {\n"
            "\t\ttype filter hook prerouting priority filter; policy accept;\n"
            "\t\ttcp dport 21 ct helper set \"ftp-21\"\n"
            "\t}\n"
            "\tchain forwards {\n"
            "\t\ttype nat hook prerouting priority dstnat; policy accept;\n"
            "\t\tiifname \"cpmac0\" tcp dport 8080 dnat to 10.0.0.5:8080\n"
            "\t\tiifname \"cpmac0\" udp dport 5060 dnat to 192.168.100.2:5060\n"
            "\t}\n"
            "\tchain forward {\n"
            "\t\ttype filter hook forward priority filter; policy drop;\n"
            "\t\tct state established,related accept\n"
            "\t\tiifname \"cpmac1\" oifname \"cpmac0\" accept\n"
            "\t\tiifname \"cpmac0\" oifname \"cpmac1\" ct status dnat accept\n"
            "\t}\n"
            "\tchain translate {\n"
            "\t\ttype nat hook postrouting priority srcnat; policy accept;\n"
            "\t\tiifname \"cpmac1\" oifname \"cpmac0\" masquerade\n"
            "\t}\n"
            "}\n");
}

TEST(Rules, WhatEachStateLeavesOfTheTable) {
  // Declaring and then deleting leaves no table, whether or not one was there before.
  const std::string remove = "table ip aom_nat\ndelete table ip aom_nat\n";
  // One chain with no accept rule: forwarded packets are dropped, while traffic to the host itself
  // does not pass the forward hook and is not touched.
  const std::string closed = remove + "table ip aom_nat {\n\tchain forward {\n"
                                      "\t\ttype filter hook forward priority filter; policy drop;\n"
                                      "\t}\n}\n";
  nat::State s = moduleState();
  // An engine that is not started leaves no table, so nothing is filtered either; a started one
  // with a port off keeps the closed table instead.
  s.started = false;
  EXPECT_EQ(nat::renderRules(s), remove);

  s = moduleState();
  s.cfg.ports[0].enabled = false; // the global port off: nothing passes
  EXPECT_EQ(nat::renderRules(s), closed);
  s = moduleState();
  s.cfg.ports[1].enabled = false;
  EXPECT_EQ(nat::renderRules(s), closed);

  s = moduleState();
  // The entries stay in the state's lists; only the switch keeps them out of the rules.
  s.cfg.staticEntries = false;
  EXPECT_EQ(nat::renderRules(s).find("dnat to"), std::string::npos);

  // a global port without a name: every interface but the local one
  s = moduleState();
  // With no name to match, the global side is written as the negation of the local port, so cpmac1
  // must appear in both the iifname and the oifname tests.
  s.cfg.ports[0].ifName.clear();
  const std::string any = nat::renderRules(s);
  EXPECT_NE(any.find("iifname != \"cpmac1\" tcp dport 8080 dnat to 10.0.0.5:8080\n"), std::string::npos);
  EXPECT_NE(any.find("iifname \"cpmac1\" oifname != \"cpmac1\" masquerade\n"), std::string::npos);
  EXPECT_NE(any.find("iifname != \"cpmac1\" oifname \"cpmac1\" ct status dnat accept\n"),
            std::string::npos);

  s = moduleState();
  s.cfg.unknownProtocolFilter = true;
  // The searched text spans both lines because their order matters: an accept ends the chain for
  // the packet, so a drop placed after it would not be reached.
  EXPECT_NE(nat::renderRules(s).find("iifname \"cpmac1\" meta l4proto != { tcp, udp, icmp } drop\n"
                                     "\t\tiifname \"cpmac1\" oifname \"cpmac0\" accept\n"),
            std::string::npos);
}

TEST_F(Kit, StaticTablesHoldTenOfEachAndReportTheRest) {
  runInKernel([] {
    setText(kModuleText);
    ASSERT_EQ(natInit(), 0);
    // Discards what natInit printed, so that the comparisons below see only the output of the add
    // calls.
    takeConsole();
    // Ports 8000 to 8009 fill the ten TCP slots; the last of them is looked for in the rules
    // further down.
    for (int i = 0; i < NAT_STATIC_MAX; ++i) {
      EXPECT_EQ(natTcpStaticAdd("192.168.100.2", 8000 + i, 8000 + i), 0) << i;
    }
    EXPECT_EQ(natUdpStaticAdd("192.168.100.3", 8000, 8000), 0) << "each protocol has its own table";
    EXPECT_EQ(takeConsole(), "");
    struct Case {
      int (*add)(const char*, int, int);
      const char* addr;
      int local;
      int global;
      const char* line;
    } cases[] = {
        {natTcpStaticAdd, "192.168.100.2", 9000, 9000, "NAT: TCP static table full (10 entries)\n"},
        {natUdpStaticAdd, "192.168.100.4", 8000, 8000, "NAT: UDP static entry for port 8000 exists\n"},
        {natUdpStaticAdd, "192.168.100", 7000, 7000, "NAT: UDP static entry: no local address\n"},
        {natUdpStaticAdd, "255.255.255.255", 7000, 7000, "NAT: UDP static entry: no local address\n"},
        {natUdpStaticAdd, nullptr, 7000, 7000, "NAT: UDP static entry: no local address\n"},
        {natUdpStaticAdd, "192.168.100.2", 70000, 70000, "NAT: UDP static entry: ports are 1-65535\n"},
        {natUdpStaticAdd, "192.168.100.2", 0, 7000, "NAT: UDP static entry: ports are 1-65535\n"},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(c.add(c.addr, c.local, c.global), -1) << c.line;
      EXPECT_EQ(takeConsole(), c.line);
    }
    // The text left static entries disabled. Entries added before the switch are kept and show up
    // once it is on.
    natStaticXlatEnable(1);
    const std::string rules = natHostRules();
    EXPECT_NE(rules.find("iifname \"cpmac0\" tcp dport 8009 dnat to 192.168.100.2:8009\n"),
              std::string::npos);
    // A refused entry must leave no trace in the rules, besides returning -1.
    EXPECT_EQ(rules.find("9000"), std::string::npos);
    EXPECT_NE(rules.find("iifname \"cpmac0\" udp dport 8000 dnat to 192.168.100.3:8000\n"),
              std::string::npos);
  });
}

TEST_F(Kit, CallsInTheModulesOrder) {
  runInKernel([] {
    // the DHCP client switches the global port off before NAT is set up
    EXPECT_EQ(natPortEnable(0, 0), 0);
    // Ports count from 0, so NAT_PORTS itself is the first number out of range.
    EXPECT_EQ(natPortEnable(NAT_PORTS, 0), -1);
    // Before natInit the engine is not started, so the rules only remove the table.
    EXPECT_EQ(natHostRules(), "table ip aom_nat\ndelete table ip aom_nat\n");
    setText(kModuleText);
    // The port switches in the text replace the earlier switch-off of port 0.
    EXPECT_EQ(natInit(), 0);
    EXPECT_EQ(natFtpInit(21), 0);
    // Above 65535 there is no such port; the call fails and must add no helper, as checked below.
    EXPECT_EQ(natFtpInit(70000), -1);
    EXPECT_EQ(natStaticXlatEnable(1), 0);
    EXPECT_EQ(natTcpStaticAdd("192.168.100.2", 80, 80), 0);
    std::string rules = natHostRules();
    EXPECT_NE(rules.find("masquerade"), std::string::npos) << "natInit switched the port on again";
    EXPECT_NE(rules.find("dnat to 192.168.100.2:80\n"), std::string::npos);
    EXPECT_EQ(rules.find("ftp-70000"), std::string::npos);

    // a later switch-off closes the translation, forwards and all
    EXPECT_EQ(natPortEnable(0, 0), 0);
    rules = natHostRules();
    EXPECT_EQ(rules.find("masquerade"), std::string::npos);
    EXPECT_EQ(rules.find("dnat"), std::string::npos);
    // The closing braces follow the policy directly, which shows that the chain holds no accept
    // rule and that no other chain comes after it.
    EXPECT_NE(rules.find("policy drop;\n\t}\n}\n"), std::string::npos);

    // a text with a refused line still starts the engine, and says so
    takeConsole();
    setText(withLine(kModuleText, "NAT Turbo = enabled"));
    // The result reports the refused line only. The settings are read again all the same, so port
    // 0, switched off above, is on once more and the masquerade rule is back.
    EXPECT_EQ(natInit(), -1);
    EXPECT_EQ(takeConsole(), "NAT: unknown setting in line \"NAT Turbo = enabled\"\n");
    EXPECT_NE(natHostRules().find("masquerade"), std::string::npos);
  });
}

// ---- the kernel's tables --------------------------------------------------------------

std::string kernelTables() {
  // A context of the test's own, so that the answer comes from the kernel and not from the
  // engine's state. Output and errors are buffered; otherwise libnftables would print them to
  // stdout and stderr.
  nft_ctx* ctx = nft_ctx_new(NFT_CTX_DEFAULT);
  nft_ctx_buffer_output(ctx);
  nft_ctx_buffer_error(ctx);
  nft_run_cmd_from_buffer(ctx, "list tables");
  // The buffer belongs to the context, so it is copied into the string before the context is
  // freed.
  std::string out = nft_ctx_get_output_buffer(ctx);
  nft_ctx_free(ctx);
  return out;
}

// Reads one word, which drops the newline; a file that cannot be opened gives an empty string.
std::string ipForward() {
  std::ifstream f("/proc/sys/net/ipv4/ip_forward");
  std::string v;
  f >> v;
  return v;
}

TEST_F(Kit, RulesReachTheKernelOnlyInTheModulesOwnNamespace) {
  NEED_PRIVATE_NETNS();
  runInKernel([] {
    setText(kModuleText);
    natInit();
    EXPECT_EQ(kernelTables(), "") << "no host side: not the module's namespace";

    // From here on the calls write to the kernel. natInit runs again because the first run, above,
    // wrote nothing there.
    netDrvWiresSet(nullptr, nullptr, true);
    EXPECT_EQ(natInit(), 0);
    EXPECT_EQ(natFtpInit(21), 0);
    natStaticXlatEnable(1);
    EXPECT_EQ(natTcpStaticAdd("192.168.100.2", 8080, 8080), 0);
    // This is the table as the kernel lists it, whose layout can differ from the rendered text, so
    // the checks look for single rules and not the whole text.
    const std::string table = natHostKernelTable();
    EXPECT_NE(table.find("iifname \"cpmac1\" oifname \"cpmac0\" masquerade"), std::string::npos)
        << table;
    EXPECT_NE(table.find("tcp dport 8080 dnat to 192.168.100.2:8080"), std::string::npos);
    EXPECT_NE(table.find("ct helper set \"ftp-21\""), std::string::npos);
    EXPECT_EQ(ipForward(), "1");

    // after a reset nothing of the run before is left
    natHostPowerOn();
    // The list covers the whole namespace, so an empty one means that aom_nat itself is gone, not
    // just its chains.
    EXPECT_EQ(kernelTables(), "");
    EXPECT_EQ(ipForward(), "0");
  });
}

} // namespace
