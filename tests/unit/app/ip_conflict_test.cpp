// IP-conflict handling on the whole start-up, in virtual time: the MAC
// text, the gratuitous ARPs of "IpCflt" five seconds apart and the release,
// a second conflict that starts the count again, the frame itself.
#include "app/app_internal.h"
#include "app/app_mcb.h"
#include "app_fixture.h"
#include "net/drv/esw.h"
#include "netattach/netattach.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace app_test;

namespace {

// The address after e= is the one the ARP test expects as 127, 0, 0, 5 in the frame.
const std::pair<std::string, std::string> kLine{"BLINE_ESWITCH", "esw(3,0)host:file e=127.0.0.5:ff000000 g=127.0.0.1"};
// Ticks in a second of the kernel's clock; the times below are counted in them.
constexpr ULONG SECOND = 500;

TEST(IpConflict, TheMacTextBecomesSixBytes) {
  FlashFile flash;
  flash.open();
  run([] {
    boot({{{"NETWORK_MODE", "STATIC"}, kLine}});
    // Drops the start-up's text, so the lines matched below come from the save.
    console();
    save_conflict_macaddress("00:1a:2B:3c:4D:5e");
    const uint8_t want[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    uint8_t got[6];
    get_conflict_macaddress(got);
    EXPECT_EQ(std::memcmp(got, want, 6), 0);
    EXPECT_EQ(missingInOrder(console(), {"conflictMacAddress[0] = 0x00", "conflictMacAddress[1] = 0x1a",
                                         "conflictMacAddress[5] = 0x5e"}),
              "");
    // The first pair "0g" gives 0x00; after the colon, '1' is the high half and the missing low
    // half is 0, which makes 0x10.
    save_conflict_macaddress("0g:1");
    get_conflict_macaddress(got);
    const uint8_t zeros[6] = {0x00, 0x10, 0, 0, 0, 0}; // 'g' and what is missing read as 0
    EXPECT_EQ(std::memcmp(got, zeros, 6), 0);
  });
  // Two halves of 15 each: 15 * 16 + 15 = 255.
  EXPECT_EQ(convert_bytechar_to_bytedecimal('F', 'f'), 255);
  EXPECT_EQ(convert_nibblechar_to_nibbledecimal('9'), 9);
  EXPECT_EQ(convert_nibblechar_to_nibbledecimal('a'), 10);
  EXPECT_EQ(convert_nibblechar_to_nibbledecimal('G'), 0);
}

// The gratuitous ARPs (switch broadcasts) and the end of "IpCflt", as ticks
// after start.
struct Defence {
  std::vector<ULONG> arps;
  ULONG release = 0;
};

// Samples the system once a tick and needs a completed boot, since it reads the driver object's
// counter of non-unicast packets sent. Times are relative to start. A release of 0 means the task
// was never seen to end, and a secondConflictAt of 0 posts no second conflict.
Defence watch(ULONG start, ULONG ticks, ULONG secondConflictAt = 0) {
  Defence d;
  uint32_t count = dhcpc_end_obj->mib2Tbl.ifOutNUcastPkts;
  bool running = false;
  for (ULONG t = 0; t < ticks; ++t) {
    if (secondConflictAt != 0 && tickGet() - start == secondConflictAt) {
      cm_send_to_network_message(NETWORK_EVENT_IP_CONFLICT, 0, 0, "00:1a:2b:3c:4d:5f");
    }
    taskDelay(1);
    const uint32_t n = dhcpc_end_obj->mib2Tbl.ifOutNUcastPkts;
    // A changed counter makes one entry, however many packets went out within that tick.
    if (n != count) {
      d.arps.push_back(tickGet() - start);
      count = n;
    }
    const bool now = taskNameToId("IpCflt") != ERROR;
    // The end counts only after the task was seen running, so the ticks before it is spawned are
    // not taken for a release.
    if (running && !now && d.release == 0) {
      d.release = tickGet() - start;
    }
    running = now;
  }
  return d;
}

// Allows two ticks either way: 5 seconds accepts 2498 to 2502. The 2 is added on the left because
// subtracting it from an unsigned 0 would wrap.
bool near(ULONG got, ULONG seconds) { return got + 2 >= seconds * SECOND && got <= seconds * SECOND + 2; }

TEST(IpConflict, FourArpsFiveSecondsApartThenTheRelease) {
  FlashFile flash;
  flash.open();
  run([] {
    boot({{{"NETWORK_MODE", "STATIC"}, kLine}});
    console();
    const ULONG start = tickGet();
    cm_send_to_network_message(NETWORK_EVENT_IP_CONFLICT, 0, 0, "00:1a:2b:3c:4d:5e");
    // The watch goes on for five seconds after the expected release, so a fifth ARP would show up
    // in the count.
    const Defence d = watch(start, 30 * SECOND);
    ASSERT_EQ(d.arps.size(), 4U);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_TRUE(near(d.arps[i], 5 * (i + 1))) << i << ": " << d.arps[i];
    }
    EXPECT_TRUE(near(d.release, 25)) << d.release;
    EXPECT_EQ(get_conflict_flag(), 0U);
    const std::string c = console();
    // the release is posted before "IpCflt" prints its line: the main task may report it first
    EXPECT_EQ(missingInOrder(c, {"IP Conflict : 00:1a:2b:3c:4d:5e", "kpi_network_report_conflict: call-server client absent",
                                 "IP conflict clear!!!", "kpi_network_report_conflict_release: call-server client absent"}),
              "")
        << c;
    EXPECT_EQ(countLines(c, "### IP CONFLICT RELEASE"), 1) << c;
  });
}

TEST(IpConflict, ASecondConflictStartsTheCountAgain) {
  FlashFile flash;
  flash.open();
  run([] {
    boot({{{"NETWORK_MODE", "STATIC"}, kLine}});
    const ULONG start = tickGet();
    cm_send_to_network_message(NETWORK_EVENT_IP_CONFLICT, 0, 0, "00:1a:2b:3c:4d:5e");
    // The second conflict comes at 12 s, after the ARPs at 5 and 10 s. Four more follow at 15, 20,
    // 25 and 30 s and the release at 35 s: the count starts again, but the five-second rhythm is
    // kept and not restarted at 12 s.
    const Defence d = watch(start, 40 * SECOND, 12 * SECOND);
    ASSERT_EQ(d.arps.size(), 6U);
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_TRUE(near(d.arps[i], 5 * (i + 1))) << i << ": " << d.arps[i];
    }
    EXPECT_TRUE(near(d.release, 35)) << d.release;
    EXPECT_EQ(countLines(console(), "### IP CONFLICT RELEASE"), 1);
    uint8_t got[6];
    get_conflict_macaddress(got);
    EXPECT_EQ(got[5], 0x5f) << "the latest host";
  });
}

TEST(IpConflict, TheGratuitousArpClaimsOurAddressForUs) {
  FlashFile flash;
  flash.open();
  run([] {
    boot({{{"NETWORK_MODE", "STATIC"}, {"HWA_0", "00:11:22:33:44:55"}, kLine}});
    uint8_t f[60];
    // The filler makes a byte that the builder leaves unwritten differ from the zeros expected in
    // the padding.
    std::memset(f, 0xAA, sizeof f);
    ip_conflict_arp_frame(f);
    const std::vector<uint8_t> want = {
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, // to every station
        0x00, 0x11, 0x22, 0x33, 0x44, 0x55, // from us
        0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6, 4,
        0x00, 0x01,                         // request
        0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 127, 0, 0, 5, // sender: us
        0, 0, 0, 0, 0, 0, 127, 0, 0, 5,                   // target: our own address
    };
    EXPECT_EQ(std::vector<uint8_t>(f, f + want.size()), want);
    // The Ethernet header and the ARP body take 14 + 28 = 42 bytes; the other 18 pad the frame to
    // 60.
    EXPECT_EQ(std::vector<uint8_t>(f + want.size(), f + 60), std::vector<uint8_t>(60 - want.size(), 0));
  });
}

} // namespace
