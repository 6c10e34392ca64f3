// The switch VLAN set-ups: the calls each makes, in order, the switch state
// it leaves and its lines; the "vlan" command and its replies; the
// configuration-file reader.
#include "kernel_fixture.h"
#include "switch_calls.h"

#include "flash/flash_host.h"
#include "mvx_dbg.h"
#include "net/drv/host.h"
#include "netattach/vlan_internal.h"
#include "pform/vxworks/ziz/src/mvx_internal.h"
#include "storage/env.h"
#include "storage/fmm.h"
#include "storage_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using aom_test::runInKernel;
using aom_test::takeConsole;
using switch_calls::State;
using switch_calls::Vlan;

namespace {

// Three things carry over between tests and are reset here: the switch chip's tables, the module's
// own state and the recorder's log.
struct Fresh : ::testing::Test {
  void SetUp() override {
    netDrvHostReset(); // the chip's reset state: VLAN 1, every port untagged
    netattach_power_on_reset();
    switch_calls::clear();
  }
  void TearDown() override { netDrvHostReset(); }
};

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) {
    out.push_back(w);
  }
  return out;
}

constexpr Vlan kAll{7, 7, 7, 7}; // VLAN 1 as every set-up leaves it

// The calls every trunk set-up begins with.
const std::vector<std::string> kNeutral = {"add 1 7/7", "pvid 1=1", "pvid 2=1", "pvid 3=1"};

// Cases that do not use this helper, such as all_port_vlan_off, are set-ups that must not make the
// neutral calls.
std::vector<std::string> neutralThen(std::vector<std::string> steps) {
  std::vector<std::string> all = kNeutral;
  all.insert(all.end(), steps.begin(), steps.end());
  return all;
}

// The port masks add LAN 1, PC 2 and VIRT 4, members first and untagged ports second. "add 100
// 5/4" thus puts LAN and VIRT in VLAN 100, tagged on the LAN and untagged towards the host. Entry
// 0 of the two port arrays is unused, and -1 means that no priority was set.
TEST_F(Fresh, EachSetUpMakesItsCallsAndLeavesItsSwitchState) {
  struct Case {
    const char* name;
    // The returned value is not looked at; a set-up is judged by its calls, the switch state and
    // its console lines.
    std::function<int()> run;
    std::vector<std::string> calls;
    std::map<int, Vlan> vlans;
    int pvid[4];
    int pri[4];
    std::string lines;
  };
  const Case cases[] = {
      {"hwu_vlan_init",
       [] { return hwu_vlan_init(); },
       neutralThen({"fwd 1 7/7"}),
       {{1, kAll}},
       {0, 1, 1, 1},
       {0, -1, -1, -1},
       ""},
      // the module's own traffic tagged on the LAN, untagged into the host
      {"trunk_lan2virt",
       [] { return trunk_lan2virt(100, 5, 2); },
       neutralThen({"add 100 7/4", "add 1 7/7", "pvid 3=100", "pri 3=5", "add 2 7/4", "fwd 2 7/7",
                    "fwd 1 7/7", "fwd 100 7/7"}),
       {{1, kAll}, {2, {7, 4, 7, 7}}, {100, {7, 4, 7, 7}}},
       {0, 1, 1, 100},
       {0, -1, -1, 5},
       "[trunk_lan2virt:732] PC port VLAN off case... Phone's PC port VLAN ID = 2\n"
       "[VLAN-INFO] (trunk_lan2virt) is executed successfully...\n"},
      // one VLAN for both, untagged on the PC and host ports, PVID 10 on both
      {"trunk_lan2virt_n_lan2pc equal",
       [] { return trunk_lan2virt_n_lan2pc(10, 10, 5, 0); },
       neutralThen({"add 10 7/6", "add 1 7/7", "pvid 3=10", "pvid 2=10", "pri 3=5", "pri 2=0",
                    "fwd 1 7/7", "fwd 10 7/7", "fwd 10 7/7"}),
       {{1, kAll}, {10, {7, 6, 7, 7}}},
       {0, 1, 10, 10},
       {0, -1, 0, 5},
       ""},
      // the LAN carries both tagged; each VLAN reaches only its own port
      {"trunk_lan2virt_n_lan2pc different",
       [] { return trunk_lan2virt_n_lan2pc(100, 200, 5, 3); },
       neutralThen({"add 100 5/4", "add 200 3/2", "add 1 7/7", "pvid 3=100", "pvid 2=200",
                    "pri 3=5", "pri 2=3", "fwd 1 7/7", "fwd 100 7/7", "fwd 200 7/7"}),
       {{1, kAll}, {100, {5, 4, 7, 7}}, {200, {3, 2, 7, 7}}},
       {0, 1, 200, 100},
       {0, -1, 3, 5},
       "[VLAN-INFO] (trunk_lan2virt_n_lan2pc) L2V & L2P VID Not-Equal Case is executed "
       "successfully...\n"},
      {"trunk_lan2pc",
       [] { return trunk_lan2pc(300, 6); },
       neutralThen({"add 300 3/2", "add 1 7/7", "pvid 2=300", "pri 2=6", "fwd 1 7/7",
                    "fwd 300 7/7"}),
       {{1, kAll}, {300, {3, 2, 7, 7}}},
       {0, 1, 300, 1},
       {0, -1, 6, -1},
       "[VLAN-INFO] (trunk_lan2pc) is executed successfully...\n"},
      // adds to what is there, no neutral reset
      {"all_port_vlan_off",
       [] { return all_port_vlan_off(4000); },
       {"add 4000 7/0", "fwd 1 7/7", "fwd 4000 7/7"},
       {{1, kAll}, {4000, {7, 0, 7, 7}}},
       {0, 1, 1, 1},
       {0, -1, -1, -1},
       "[all_port_vlan_off:855] ALL  port VLAN off case... Phone's PC port VLAN ID = 4000\n"},
      {"test_vlanon",
       [] { return test_vlanon(); },
       {"add 1 5/4", "pvid 3=1", "pri 3=2"},
       {{1, {5, 4, 7, 7}}},
       {0, 1, 1, 1},
       {0, -1, -1, 2},
       ""},
      {"test_vlanoff", [] { return test_vlanoff(); }, {"add 1 5/5"}, {{1, {5, 5, 7, 7}}},
       {0, 1, 1, 1}, {0, -1, -1, -1}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole table, so chip and recorder are reset for each case. Without
    // it, the set-ups that skip the neutral calls would add to the VLANs of the case before.
    netDrvHostReset();
    switch_calls::clear();
    runInKernel([&c] {
      mvxDbgTablesReset();
      c.run();
      EXPECT_EQ(switch_calls::log(), c.calls);
      const State s = switch_calls::state();
      EXPECT_EQ(s.vlans, c.vlans);
      for (int p = 1; p <= 3; ++p) {
        EXPECT_EQ(s.pvid[p], c.pvid[p]) << "port " << p;
        EXPECT_EQ(s.pri[p], c.pri[p]) << "port " << p;
      }
      // state() sent the table listing to its own sink, so only the set-up's lines are left here.
      EXPECT_EQ(takeConsole(), c.lines);
    });
  }
}

// A trunk set-up replaces the one before; the VLAN-off set-up does not.
TEST_F(Fresh, ATrunkStartsAgainFromTheNeutralResetAndVlanOffAdds) {
  // The first trunk leaves the host port with id 100. The second does not deal with that port, so
  // only its neutral "pvid 3=1" can bring it back to 1. The VLAN-off call then adds VLAN 2, tagged
  // on all three ports, and leaves the PC port's 300 alone.
  runInKernel([] {
    trunk_lan2virt_n_lan2pc(100, 200, 5, 3);
    trunk_lan2pc(300, 6);
    State s = switch_calls::state();
    EXPECT_EQ(s.pvid[3], 1) << "the host port is back in VLAN 1";
    EXPECT_EQ(s.pvid[2], 300);
    EXPECT_EQ(s.vlans.count(300), 1U);
    all_port_vlan_off(2);
    s = switch_calls::state();
    EXPECT_EQ(s.pvid[2], 300) << "untouched";
    EXPECT_EQ(s.vlans.at(2), (Vlan{7, 0, 7, 7}));
  });
}

// Two set-ups must raise the command count by one only, so the second has to find the command
// already registered. The line is then typed through dbgcmd, which tests the shell's lookup and
// word splitting as well as the command.
TEST_F(Fresh, TheCommandIsRegisteredOnceWithTheShell) {
  runInKernel([] {
    mvxDbgTablesReset();
    const int before = dbgCmdCount;
    hwu_vlan_init();
    hwu_vlan_init();
    EXPECT_EQ(dbgCmdCount, before + 1);
    takeConsole();
    dbgcmd("vlan route add 100 LAN|VIRT VIRT");
    EXPECT_EQ(takeConsole(), "OK\n");
    // Both forward masks are 0, unlike after a set-up, because "route add" makes the add call
    // alone.
    EXPECT_EQ(switch_calls::state().vlans.at(100), (Vlan{5, 4, 0, 0}));
  });
}

// Compared to the letter, so a change in the command's help has to be made here too.
std::string usage() {
  return "Vlan debug commands:\n"
         "    vlan route add <pvid> <egress ports> <untag ports>\n"
         "    vlan route del <pvid>\n"
         "    vlan cfg <port> pvid <pvid>\n"
         "    vlan cfg <port> drop_untagged on|off\n"
         "    vlan cfg <port> ingress on|off\n"
         "    vlan cfg <port> priority <in_level> <out_level>\n"
         "\n<port> is one of the following: LAN, PC, or VIRT\n"
         "<ports> is either a combination of <port>'s or NONE, example: LAN|PC\n"
         "<pvid> is a value between 1 and 4094\n"
         "<in/out_level> is a value between 0 and 7\n";
}

// Runs one line the way a shell would, with a null after the last word that the count leaves out.
// "vlan cfg LAN pvid 100" gives a count of 5 and a null in argv[5]. The pointers lead into the
// strings of words, which must not be changed or resized until the command returns.
int command(const std::string& line) {
  std::vector<std::string> words = split(line);
  std::vector<char*> argv;
  for (std::string& w : words) {
    argv.push_back(w.data());
  }
  argv.push_back(nullptr);
  return hwu_vlan_dbg_cmd(static_cast<int>(words.size()), argv.data());
}

// The lines run in order on one switch, so their order matters: the first "route del 100" succeeds
// and the second gets ERROR because the VLAN is gone. A usage reply means that the switch was not
// called at all, while an ERROR comes from the switch and so has its call in the log. For the
// on/off settings, "on" writes 0 and another word, even "maybe", writes 1.
TEST_F(Fresh, TheVlanCommandRepliesAndSwitchCalls) {
  struct Case {
    const char* line;
    const char* reply; // "usage" for the usage text
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"vlan", "usage", {}},
      {"vlan route add 100 LAN|VIRT VIRT", "OK\n", {"add 100 5/4"}},
      {"vlan route add 100 LAN|VIRT", "usage", {}},
      {"vlan route add 100 LAN|VIRT VIRT PC", "usage", {}},
      {"vlan route add 0 LAN NONE", "usage", {}},
      {"vlan route add 4095 LAN NONE", "usage", {}},
      {"vlan route add 4094 LAN|PC|VIRT NONE", "OK\n", {"add 4094 7/0"}},
      {"vlan route add 12x LAN NONE", "usage", {}},
      {"vlan route add 5 lan NONE", "usage", {}},
      {"vlan route add 5 LAN| NONE", "usage", {}},
      // the switch refuses untagged ports that are no members
      {"vlan route add 5 LAN PC", "ERROR\n", {"add 5 1/2"}},
      {"vlan route del 100", "OK\n", {"del 100"}},
      {"vlan route del 100", "ERROR\n", {"del 100"}},
      {"vlan route del", "usage", {}},
      {"vlan route", "usage", {}},
      {"vlan cfg LAN pvid 100", "OK\n", {"pvid 1=100"}},
      {"vlan cfg PC pvid 4095", "usage", {}},
      {"vlan cfg PC pvid 0", "usage", {}},
      {"vlan cfg lan pvid 5", "usage", {}},
      {"vlan cfg LAN drop_untagged on", "OK\n", {"cfg 1 3=0"}},
      {"vlan cfg LAN drop_untagged off", "OK\n", {"cfg 1 3=1"}},
      {"vlan cfg VIRT ingress on", "OK\n", {"cfg 3 2=0"}},
      {"vlan cfg VIRT ingress maybe", "OK\n", {"cfg 3 2=1"}},
      {"vlan cfg VIRT priority 0 8", "usage", {}},
      {"vlan cfg VIRT priority 0 7", "OK\n", {"pri 3=7"}},
      {"vlan cfg PC priority 3 2", "OK\n", {"map 2 3=2"}},
      {"vlan cfg PC priority 3", "usage", {}},
      {"vlan cfg PC speed 100", "usage", {}},
      {"vlan cfg WAN pvid 5", "usage", {}},
      {"vlan show", "usage", {}},
  };
  runInKernel([&cases] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      // Empties the recorder but not the switch, which keeps what the earlier lines set up.
      switch_calls::clear();
      takeConsole();
      const int rc = command(c.line);
      const std::string want = std::strcmp(c.reply, "usage") == 0 ? usage() : c.reply;
      EXPECT_EQ(takeConsole(), want);
      // The usage text and ERROR share the result -1; only the reply tells them apart.
      EXPECT_EQ(rc, want == "OK\n" ? 0 : -1);
      EXPECT_EQ(switch_calls::log(), c.calls);
    }
    // what the accepted lines left
    const State s = switch_calls::state();
    // VLAN 100 had been deleted before this id was set: the port id is accepted without a VLAN of
    // that number.
    EXPECT_EQ(s.pvid[1], 100);
    EXPECT_EQ(s.vlans.count(100), 0U);
    EXPECT_EQ(s.vlans.at(4094), (Vlan{7, 0, 0, 0}));
  });
}

// Names are joined by "|" and their bits combined, so a repeated name changes nothing, and an
// empty name at either end or in the middle is refused. NONE is valid only on its own. The first
// long text has 30 characters; cut to 29 it ends in "P", which names no port. The last one has 28
// and passes whole.
TEST(VlanPorts, NamesAndSets) {
  struct Case {
    const char* text;
    int ok;
    unsigned mask;
  };
  const Case cases[] = {
      {"NONE", 1, 0},        {"LAN", 1, 1},         {"PC", 1, 2},       {"VIRT", 1, 4},
      {"LAN|PC", 1, 3},      {"VIRT|LAN", 1, 5},    {"LAN|PC|VIRT", 1, 7}, {"lan", 0, 0},
      {"LAN|", 0, 0},        {"|LAN", 0, 0},        {"LAN||PC", 0, 0},  {"", 0, 0},
      {"NONE|LAN", 0, 0},    {"LAN,PC", 0, 0},
      // only the first 29 characters count: the last name is cut
      {"LAN|PC|VIRT|LAN|PC|VIRT|LAN|PC", 0, 0},
      {"LAN|PC|VIRT|LAN|PC|VIRT|LAN|", 0, 0},
      {"LAN|PC|VIRT|LAN|PC|VIRT|VIRT", 1, 7},
  };
  for (const Case& c : cases) {
    // Starts at a value no case expects, so a success that never wrote the mask would show. After
    // a refusal the mask is not checked.
    unsigned mask = 99;
    EXPECT_EQ(parse_vlan_ports(c.text, &mask), c.ok) << c.text;
    if (c.ok != 0) {
      EXPECT_EQ(mask, c.mask) << c.text;
    }
  }
  int port = 0;
  EXPECT_EQ(parse_vlan_port("VIRT", &port), 1);
  EXPECT_EQ(port, 3);
  // A single port must match its name exactly; a trailing blank is not trimmed.
  EXPECT_EQ(parse_vlan_port("VIRT ", &port), 0);
}

// The text is copied without a terminator, so the parser has to stop at the size. The buffer comes
// from hwu_malloc because hwu_vlan_free_configdata later releases it.
hwu_image_data fileOf(const std::string& text) {
  hwu_image_data rec{};
  rec.method = HWU_METHOD_NONE;
  rec.data = static_cast<uint8_t*>(hwu_malloc(text.size()));
  std::memcpy(rec.data, text.data(), text.size());
  rec.size = static_cast<uint32_t>(text.size());
  return rec;
}

// The file's lines run as commands: quiet on success, a line number for
// each fault, words trimmed to their letters and digits.
TEST_F(Fresh, AConfigurationFileRunsItsLinesAsCommands) {
  runInKernel([] {
    hwu_image_data rec = fileOf("# the office VLANs\n"
                                "route add 100 LAN|VIRT VIRT\n"
                                "  cfg\tVIRT pvid 100,  \r\n"
                                "route add 100 LAN\n"
                                "cfg VIRT pvid 5000\n"
                                "cfg WAN pvid 5\n"
                                "cfg PC ingress\n"
                                "cfg PC priority 0 9\n"
                                "cfg PC bogus 1\n"
                                "show all\n"
                                "\n"
                                "(cfg) [PC] {priority} 0 (6)\n"
                                "cfg PC pvid 100 1 2 3 4 5 6 7 8\n"
                                "route del 100");
    takeConsole();
    // The answer is 1 in spite of the faulty lines: a fault is reported and the lines after it
    // still run.
    EXPECT_EQ(hwu_vlan_parse_file(&rec), 1);
    EXPECT_EQ(takeConsole(), "Vlan configuration: parse error on line 4\n"
                             "Vlan configuration: invalid PVID on line 5\n"
                             "Vlan configuration: unrecognized port option on line 6\n"
                             "Vlan configuration: invalid setting on line 7\n"
                             "Vlan configuration: invalid priority setting on line 8\n"
                             "Vlan configuration: unrecognized option on line 9\n"
                             "Vlan configuration: parse errror on line 10\n"
                             "Vlan configuration: invalid PVID on line 13\n");
    const State s = switch_calls::state();
    EXPECT_EQ(s.pvid[3], 100);
    EXPECT_EQ(s.pri[2], 6);
    EXPECT_EQ(s.vlans.count(100), 0U) << "the last line ran without its line end";
    // afterwards the command speaks at the prompt again, and a second file
    // counts its own lines
    EXPECT_EQ(command("vlan cfg PC pvid 5000"), -1);
    EXPECT_EQ(takeConsole(), usage());
    hwu_image_data two = fileOf("cfg PC pvid 0\n");
    hwu_vlan_parse_file(&two);
    EXPECT_EQ(takeConsole(), "Vlan configuration: invalid PVID on line 1\n");
    hwu_vlan_free_configdata(&rec);
    hwu_vlan_free_configdata(&two);
    // The free also clears the pointer, so the record no longer refers to the released buffer.
    EXPECT_EQ(rec.data, nullptr);
  });
}

class VlanFile : public Fresh {
protected:
  // As a member, the image is made before SetUp and goes after TearDown, so it is there for the
  // whole test.
  stor_test::TempImage image_;
};

// The file comes from the fixed flash area whatever its name.
TEST_F(VlanFile, TheReaderFetchesFromTheFixedFlashArea) {
  // A text is written straight into flash and fetched back by a name that matches no such file.
  // The name comes from VLAN_CFG when that is set and from the default otherwise, but it only
  // shows up in the console line.
  runInKernel([] {
    stor_test::startStorage();
    EXPECT_STREQ(hwu_vlan_getfn(), "ffs:/etc/vlan.cnf");
    ASSERT_EQ(sys_setenv("VLAN_CFG", "ffs:/etc/office.cnf"), 0);
    EXPECT_STREQ(hwu_vlan_getfn(), "ffs:/etc/office.cnf");
    uint32_t base = 0;
    uint32_t size = 0;
    // Finds where the "DSP" section starts; the text is written at that base, where the reader
    // looks for it.
    ASSERT_EQ(FMMGetSectionInfo("DSP", &base, &size), 0);
    const std::string text = "route add 77 LAN|VIRT NONE\ncfg LAN pvid 77\n";
    flashHostWrite(base, text.data(), static_cast<uint32_t>(text.size()));
    // Tells the reader how many bytes to take from the area, so it has to equal the length of the
    // text just written.
    ASSERT_EQ(sys_setenv("DSP_SIZE", std::to_string(text.size()).c_str()), 0);
    hwu_image_data rec{};
    rec.method = HWU_METHOD_NONE;
    takeConsole();
    ASSERT_EQ(hwu_vlan_read_file(hwu_vlan_getfn(), &rec), 1);
    EXPECT_EQ(takeConsole(), "Reading in VLAN configuration file\n"
                             "[BOOTMSG] Source: Fixed Flash Area, file: ffs:/etc/office.cnf\n");
    hwu_vlan_parse_file(&rec);
    // Releases the first buffer before the same record is passed to the reader again.
    hwu_vlan_free_configdata(&rec);
    // Neither the two good lines nor the release prints anything.
    EXPECT_EQ(takeConsole(), "");
    EXPECT_EQ(switch_calls::state().vlans.at(77), (Vlan{5, 0, 0, 0}));
    EXPECT_EQ(switch_calls::state().pvid[1], 77);
    // Without the size the reader has no length to fetch, so the next call returns 0 and prints a
    // warning, whatever still lies in flash.
    ASSERT_EQ(sys_unsetenv("DSP_SIZE"), 0);
    EXPECT_EQ(hwu_vlan_read_file("x", &rec), 0);
    EXPECT_EQ(takeConsole(), "Reading in VLAN configuration file\n"
                             "[BOOTMSG] Source: Fixed Flash Area, file: x\n"
                             "Warning: failed to retrieve/read file\n");
  });
}

} // namespace
