// The raw-frame path: frame buffers from a device's pool, sends that give
// the buffer to the driver whatever happens, and the PC-side MAC list.
#include "absent_owners.h"
#include "kernel_fixture.h"

#include "net/drv/cpmac.h"
#include "net/drv/esw.h"
#include "net/drv/host.h"
#include "netattach/netattach.h"
#include "os/console.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using aom_test::runInKernel;

char g_empty[] = "";

// Loads the devices of one network type with no wires behind them (cables
// out), so nothing leaves this process.
struct NoWires : ::testing::Test {
  void SetUp() override { netDrvWiresSet(nullptr, nullptr, false); }
  // The knobs are shared by the whole process, so a natType set by one test is put back to its
  // default here.
  void TearDown() override {
    netDrvHostReset();
    absent::knobs() = absent::Knobs{};
  }
};

// Leaves the null check to the caller, because an ASSERT cannot be used in a function that returns
// a value. A device that failed to load is not started.
END_OBJ* load(int unit, END_LOAD_FUNC fn) {
  auto* e = static_cast<END_OBJ*>(muxDevLoad(unit, fn, g_empty, TRUE, nullptr));
  if (e != nullptr) {
    muxDevStart(e);
  }
  return e;
}

TEST_F(NoWires, FrameBuffersHoldAWholeFrameAndNoMore) {
  runInKernel([] {
    END_OBJ* mac = load(0, cpmacEndLoad);
    ASSERT_NE(mac, nullptr);
    // The limits from both sides: 0 and 1518 are the shortest and longest lengths given a buffer,
    // -1 and 1519 the nearest ones refused.
    struct Case {
      int length;
      bool given;
    } cases[] = {{0, true}, {60, true}, {1518, true}, {1519, false}, {4096, false}, {-1, false}};
    for (const Case& c : cases) {
      M_BLK_ID m = dhcps_MBlkGet(c.length, mac);
      EXPECT_EQ(m != nullptr, c.given) << c.length;
      if (m != nullptr) {
        EXPECT_EQ(m->mBlkHdr.mLen, c.length);
        EXPECT_EQ(m->mBlkPktHdr.len, c.length);
        EXPECT_NE(m->mBlkHdr.mFlags & M_PKTHDR, 0);
        // With the data 2 bytes in, a 14-byte Ethernet header ends at offset 16, so what follows
        // it is aligned on four bytes.
        EXPECT_EQ(m->mBlkHdr.mData, m->pClBlk->clNode + 2) << "data 2 bytes into the cluster";
        netMblkClChainFree(m);
      }
    }
    EXPECT_EQ(dhcps_MBlkGet(60, nullptr), nullptr);
  });
}

TEST_F(NoWires, AnEmptyPoolGivesNullAndLosesNothing) {
  runInKernel([] {
    END_OBJ* mac = load(0, cpmacEndLoad);
    ASSERT_NE(mac, nullptr);
    // Both counts are taken before the pool is drained. The last, failing request must give back
    // whatever it had already taken, or one of the counts would stay lower after the frees.
    const int mblks = netPoolFreeMblks(mac->pNetPool);
    const int clusters = netPoolFreeClusters(mac->pNetPool);
    std::vector<M_BLK_ID> taken;
    while (M_BLK_ID m = dhcps_MBlkGet(100, mac)) {
      taken.push_back(m);
    }
    EXPECT_FALSE(taken.empty());
    for (M_BLK_ID m : taken) {
      netMblkClChainFree(m);
    }
    EXPECT_EQ(netPoolFreeMblks(mac->pNetPool), mblks);
    EXPECT_EQ(netPoolFreeClusters(mac->pNetPool), clusters);
  });
}

// Without a cable the driver refuses the frame; it still frees it, so the
// senders never leak a buffer whatever the answer.
TEST_F(NoWires, SendDataGoesOutOfTheWanSideDeviceOfEachNetworkType) {
  runInKernel([] {
    const std::array<uint8_t, 60> frame{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    // The network type picks the device: natType 1 sends through cpmac unit 0, natType 0 through
    // the switch driver's unit 3. send_data must find the same device itself and leave it in
    // dhcpc_end_obj.
    for (uint32_t nat : {1U, 0U}) {
      absent::knobs().natType = nat;
      END_OBJ* dev = nat != 0 ? load(0, cpmacEndLoad) : load(3, eSwitch_END_load);
      ASSERT_NE(dev, nullptr);
      const int free = netPoolFreeMblks(dev->pNetPool);
      EXPECT_EQ(send_data(frame.data(), static_cast<int>(frame.size())), 0);
      EXPECT_EQ(dhcpc_end_obj, dev);
      // The array holds only 60 bytes, so this call relies on the length being refused before the
      // frame is read.
      EXPECT_EQ(send_data(frame.data(), 1519), 0) << "a frame too long is dropped";
      EXPECT_EQ(netPoolFreeMblks(dev->pNetPool), free);
      // Unloads this type's devices and takes the wires away again, so the second pass starts as
      // SetUp left the first.
      netDrvHostReset();
      netDrvWiresSet(nullptr, nullptr, false);
    }
  });
}

// The list is global, so the test empties it before it starts and again at the end. An address
// already listed answers 0 and takes no second place, which is why ten adds of the same one count
// once.
TEST(MacList, EachPcOnceInTheOrderSeenUpToItsBound) {
  runInKernel([] {
    mac_list_alldelete();
    const uint8_t a[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const uint8_t b[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x56};
    // Twelve hex digits and the terminator.
    char first[13] = "";
    EXPECT_EQ(get_first_maclist(first), 0);
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(mac_list_addone(a), i == 0 ? 1 : 0);
    }
    EXPECT_EQ(mac_list_addone(b), 1);
    EXPECT_EQ(mac_list_is_exist(a), 1);
    EXPECT_EQ(mac_list_is_exist(b), 1);
    EXPECT_EQ(get_first_maclist(first), 1);
    EXPECT_STREQ(first, "001122334455");
    aom_test::takeConsole();
    mac_list_printall();
    EXPECT_EQ(aom_test::takeConsole(), "   0: mac = 001122-334455\n   1: mac = 001122-334456\n");

    uint8_t m[6] = {0x02, 0, 0, 0, 0, 0};
    // Starts at 2 for the two addresses already listed, so the sum of accepted adds is the list's
    // length. The loop offers MAC_LIST_MAX + 10 new ones, and the last 12 must be refused.
    int added = 2;
    for (int i = 0; i < MAC_LIST_MAX + 10; ++i) {
      // Spreads the counter over two bytes so the addresses stay distinct beyond 255: 256 becomes
      // 01 00.
      m[4] = static_cast<uint8_t>(i >> 8);
      m[5] = static_cast<uint8_t>(i);
      added += mac_list_addone(m);
    }
    EXPECT_EQ(added, MAC_LIST_MAX);
    mac_list_alldelete();
    EXPECT_EQ(mac_list_is_exist(a), 0);
  });
}

} // namespace
