// Frame buffers and the driver framework without host I/O (no wires, no
// stack side): loading, finding, binding, control requests and the send
// routines' ownership of frames.
#include "kernel_fixture.h"
#include "net/drv/cpmac.h"
#include "net/drv/esw.h"
#include "net/drv/host.h"
#include "net/drv/mbuf.h"
#include "net/drv/mux.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// A writable array, since C++ does not let a string literal become a plain char*.
char g_empty[] = "";

// Three clusters of 128 bytes serve four mBlks, so clusters run out first: after three takes one
// mBlk is still free. Every count must be back at its full value before the pool can be deleted.
TEST(FramePool, BuffersRunOutAndComeBack) {
  NET_POOL_ID pool = netPoolCreate(4, 4, 3, 128);
  ASSERT_NE(pool, nullptr);
  M_BLK_ID t[3];
  for (M_BLK_ID& m : t) {
    m = netTupleGet(pool, 100, 0, MT_DATA, TRUE);
    ASSERT_NE(m, nullptr);
    // A fresh tuple has no headroom: its data starts at the first byte of the cluster. A sender
    // that wants room in front has to move mData itself.
    EXPECT_EQ(m->mBlkHdr.mData, m->pClBlk->clNode);
  }
  EXPECT_EQ(netTupleGet(pool, 100, 0, MT_DATA, TRUE), nullptr); // no cluster left
  // Three of four mBlks are out. If the failed take kept the mBlk it had picked up before finding
  // no cluster, this would be 0.
  EXPECT_EQ(netPoolFreeMblks(pool), 1) << "a failed take gives back what it had";
  EXPECT_EQ(netTupleGet(pool, 129, 0, MT_DATA, TRUE), nullptr); // too big for the clusters
  EXPECT_EQ(netPoolDelete(pool), ERROR);                        // buffers still out
  netMblkClChainFree(t[0]);
  netMblkClChainFree(t[0]); // twice: ignored
  // One cluster, not two, is back after freeing t[0] twice. Both calls come before any new take,
  // so the second one meets a buffer that nobody else owns yet.
  EXPECT_EQ(netPoolFreeClusters(pool), 1);
  netMblkClChainFree(t[1]);
  netMblkClChainFree(t[2]);
  EXPECT_EQ(netPoolFreeMblks(pool), 4);
  EXPECT_EQ(netPoolFreeClusters(pool), 3);
  EXPECT_EQ(netPoolDelete(pool), OK);
}

// Takes the clBlk, mBlk and cluster singly and joins them, the work netTupleGet does in one call.
// The cluster is joined to its clBlk first, then the clBlk to the mBlk.
TEST(FramePool, BuiltByHandLikeARawSender) {
  NET_POOL_ID pool = netPoolCreate(4, 4, 2, NET_CLUSTER_SIZE);
  CL_POOL_ID cl = netClPoolIdGet(pool, 1518, FALSE);
  ASSERT_NE(cl, nullptr);
  // The lookup goes by size: 1518 bytes fit this pool's clusters, one byte more than
  // NET_CLUSTER_SIZE fits none.
  EXPECT_EQ(netClPoolIdGet(pool, NET_CLUSTER_SIZE + 1, FALSE), nullptr);
  CL_BLK_ID c = netClBlkGet(pool, 0);
  M_BLK_ID m = netMblkGet(pool, 0, MT_DATA);
  char* buf = netClusterGet(pool, cl);
  ASSERT_TRUE(c != nullptr && m != nullptr && buf != nullptr);
  ASSERT_EQ(netClBlkJoin(c, buf, NET_CLUSTER_SIZE, nullptr, 0, 0, 0), c);
  ASSERT_EQ(netMblkClJoin(m, c), m);
  // a second mBlk on the same cluster: the cluster goes back with the last one
  M_BLK_ID m2 = netMblkGet(pool, 0, MT_DATA);
  ASSERT_EQ(netMblkClJoin(m2, c), m2);
  netMblkClFree(m);
  // One of the two clusters is still out, because m2 shares it with the freed m. Only freeing m2
  // brings the count to 2.
  EXPECT_EQ(netPoolFreeClusters(pool), 1);
  netMblkClFree(m2);
  EXPECT_EQ(netPoolFreeClusters(pool), 2);
  EXPECT_EQ(netPoolDelete(pool), OK);
}

// Copies 4 bytes from offset 2 of "abcd" + "efg": "cd" comes from the first buffer and "ef" from
// the second. The copy adds no terminator that the test relies on; the zeroed out[] supplies it.
TEST(FramePool, ChainCopyReadsAcrossBuffers) {
  NET_POOL_ID pool = netPoolCreate(4, 4, 4, 64);
  M_BLK_ID a = netTupleGet(pool, 64, 0, MT_DATA, TRUE);
  M_BLK_ID b = netTupleGet(pool, 64, 0, MT_DATA, TRUE);
  std::memcpy(a->mBlkHdr.mData, "abcd", 4);
  std::memcpy(b->mBlkHdr.mData, "efg", 3);
  a->mBlkHdr.mLen = 4;
  b->mBlkHdr.mLen = 3;
  a->mBlkHdr.mNext = b;
  char out[8] = {};
  EXPECT_EQ(netMblkToBufCopy(a, out, 2, 4), 4);
  EXPECT_STREQ(out, "cdef");
  EXPECT_EQ(netMblkChainCount(a), 2);
  // Frees b too, since b hangs on a through mNext; the pool could not be deleted otherwise.
  netMblkClChainFree(a);
  EXPECT_EQ(netPoolDelete(pool), OK);
}

// A device of each kind loaded without host side, in a fresh kernel.
struct Framework : ::testing::Test {
  void SetUp() override { netDrvWiresSet(nullptr, nullptr, false); }
  void TearDown() override { netDrvHostReset(); }
  // An ASSERT that fails in the body returns from the body alone, so the reset still runs inside
  // the kernel. TearDown resets once more from outside.
  static void run(const std::function<void()>& body) {
    aom_test::runInKernel([&] {
      body();
      netDrvHostReset();
    });
  }
};

// Gives each unit its own last byte, 0xf0 + unit, so unit 1 gets 0xf1 and a test can tell which
// unit was asked for.
STATUS boardMac(int unit, uint8_t* mac) {
  const uint8_t m[6] = {0x00, 0x11, 0x22, 0x33, 0x44, static_cast<uint8_t>(0xf0 + unit)};
  std::memcpy(mac, m, 6);
  return OK;
}

// Follows one switch from load to unload, with a refused second load in between, then loads a MAC
// whose address comes from boardMac.
TEST_F(Framework, LoadFindAndTheSwitchObject) {
  run([] {
    void* cookie = muxDevLoad(3, eSwitch_END_load, g_empty, TRUE, nullptr);
    ASSERT_NE(cookie, nullptr);
    END_OBJ* e = endFindByName("esw", 3);
    // The cookie is the END_OBJ itself, which is why the tests may cast the result of muxDevLoad.
    EXPECT_EQ(e, cookie);
    // Loading the switch sets this global and unloading it must clear it again, or it would point
    // at a device that is gone.
    EXPECT_EQ(dhcpc_end_obj, e);
    EXPECT_EQ(endFindByName("esw", 2), nullptr);
    EXPECT_EQ(endFindByName("cpmac", 3), nullptr);
    const uint8_t factory[6] = {0x00, 0xe0, 0xa6, 0x66, 0x46, 0xa2};
    EXPECT_EQ(std::memcmp(e->mib2Tbl.ifPhysAddress.phyAddress, factory, 6), 0);
    errno = 0;
    EXPECT_EQ(muxDevLoad(3, eSwitch_END_load, g_empty, TRUE, nullptr), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(DrvPhyStatus, 0U) << "no wires: both cables out";
    EXPECT_EQ(muxDevUnload("esw", 3), OK);
    EXPECT_EQ(endFindByName("esw", 3), nullptr);
    EXPECT_EQ(dhcpc_end_obj, nullptr);
    EXPECT_EQ(muxDevUnload("esw", 3), ERROR);
    // with the board's routine the MAC comes from the board
    netEnetAddrRtnSet(boardMac);
    // Loaded only after boardMac is installed, so that the address checked below can come from it.
    END_OBJ* m1 = static_cast<END_OBJ*>(muxDevLoad(1, cpmacEndLoad, g_empty, TRUE, nullptr));
    ASSERT_NE(m1, nullptr);
    EXPECT_EQ(m1->mib2Tbl.ifPhysAddress.phyAddress[5], 0xf1);
    EXPECT_EQ(getEndObj(1), m1);
    EXPECT_EQ(getEndObj(0), nullptr);
    EXPECT_EQ(muxDevLoad(2, cpmacEndLoad, g_empty, TRUE, nullptr), nullptr); // two MACs only
  });
}

// A send routine owns the frame from the call on, whatever it returns. The caller never frees it,
// and the free count after each case shows that the driver did.
TEST_F(Framework, SentFramesBelongToTheDriverAcceptedOrNot) {
  run([] {
    END_OBJ* sw = static_cast<END_OBJ*>(muxDevLoad(3, eSwitch_END_load, g_empty, TRUE, nullptr));
    END_OBJ* mac = static_cast<END_OBJ*>(muxDevLoad(0, cpmacEndLoad, g_empty, TRUE, nullptr));
    ASSERT_TRUE(sw != nullptr && mac != nullptr);
    // Taken from the switch's pool but compared with the MAC's as well, so the check needs both
    // devices to show the same number of free mBlks at rest.
    const int full = netPoolFreeMblks(sw->pNetPool);
    auto take = [](END_OBJ* d, int len) {
      // Asks for two bytes more than the frame because the data starts two bytes in; a tuple of
      // just len bytes could be overrun by the memset.
      M_BLK_ID m = netTupleGet(d->pNetPool, len + 2, 0, MT_DATA, TRUE);
      m->mBlkHdr.mData += 2;
      // All ones makes the destination the broadcast address, so an accepted frame counts as
      // non-unicast in the statistics checked at the end.
      std::memset(m->mBlkHdr.mData, 0xff, static_cast<size_t>(len));
      m->mBlkHdr.mLen = len;
      return m;
    };
    struct Case {
      const char* what;
      END_OBJ* dev;
      int length;
      bool start;
      int result;
      int err;
    };
    // Each refusal has one cause: the stopped switch gets a frame of good length, and the bad
    // lengths go to a started one. The MAC is started but has no wire, so it reports ENETDOWN as
    // well.
    const Case cases[] = {
        {"switch not started", sw, 60, false, ERROR, ENETDOWN},
        {"switch started", sw, 60, true, OK, 0},
        {"switch, too short", sw, 10, true, ERROR, EINVAL},
        {"switch, too long", sw, 1519, true, ERROR, EINVAL},
        {"MAC without a link", mac, 60, true, ERROR, ENETDOWN},
    };
    for (const Case& c : cases) {
      if (c.start) {
        muxDevStart(c.dev);
      } else {
        muxDevStop(c.dev);
      }
      errno = 0;
      M_BLK_ID m = take(c.dev, c.length);
      const int r = c.dev == sw ? eSwitch_p_END_send(c.dev, m) : cpmacEndSend(c.dev, m);
      EXPECT_EQ(r, c.result) << c.what;
      // After a success errno means nothing, so it is compared only for the refused frames.
      if (c.result != OK) {
        EXPECT_EQ(errno, c.err) << c.what;
      }
      EXPECT_EQ(netPoolFreeMblks(c.dev->pNetPool), full) << c.what << ": the frame was freed";
    }
    // Of the four frames given to the switch only "switch started" was accepted; refused ones must
    // not be counted.
    EXPECT_EQ(sw->mib2Tbl.ifOutNUcastPkts, 1U);
    EXPECT_EQ(cpmacPhyStatus(0), 0U);
  });
}

// Consumes the frame by freeing the chain and returning TRUE. With no wires its main use here is
// as the routine that muxUnbind must be given again.
BOOL eapolRcv(void*, long, M_BLK_ID m, LL_HDR_INFO*, void*) {
  netMblkClChainFree(m);
  return TRUE;
}
// The last argument of muxBind comes back as spare, so the counter must live as long as the
// binding does.
STATUS shutdownCount(void*, void* spare) {
  ++*static_cast<int*>(spare);
  return OK;
}

// Covers a binding from refusal through use to removal, then a second one that is still in place
// when the device is unloaded.
TEST_F(Framework, BindingsAndControlRequests) {
  run([] {
    END_OBJ* sw = static_cast<END_OBJ*>(muxDevLoad(3, eSwitch_END_load, g_empty, TRUE, nullptr));
    ASSERT_NE(sw, nullptr);
    int shutdowns = 0;
    errno = 0;
    EXPECT_EQ(muxBind("esw", 4, eapolRcv, nullptr, nullptr, nullptr, 0x888E, "802.1X EAPOL", nullptr),
              nullptr);
    EXPECT_EQ(errno, ENXIO);
    void* b = muxBind("esw", 3, eapolRcv, shutdownCount, nullptr, nullptr, 0x888E, "802.1X EAPOL",
                      &shutdowns);
    ASSERT_NE(b, nullptr);
    errno = 0;
    // A device takes one binding per protocol type. The refused attempt must leave the first
    // binding b usable for the requests below.
    EXPECT_EQ(muxBind("esw", 3, eapolRcv, nullptr, nullptr, nullptr, 0x888E, "again", nullptr),
              nullptr);
    EXPECT_EQ(errno, EEXIST);
    long flags = 0;
    EXPECT_EQ(muxIoctl(b, EIOCGFLAGS, reinterpret_cast<char*>(&flags)), OK);
    EXPECT_EQ(flags & (END_IFF_UP | END_IFF_RUNNING), 0);
    muxDevStart(sw);
    EXPECT_EQ(muxIoctl(b, EIOCGFLAGS, reinterpret_cast<char*>(&flags)), OK);
    EXPECT_EQ(flags & (END_IFF_UP | END_IFF_RUNNING), END_IFF_UP | END_IFF_RUNNING);
    uint8_t mac[6] = {};
    // Control requests accept the device itself as well as a binding's cookie.
    EXPECT_EQ(muxIoctl(sw, EIOCGADDR, reinterpret_cast<char*>(mac)), OK);
    EXPECT_EQ(mac[5], 0xa2);
    EXPECT_EQ(muxIoctl(b, 0x7777, reinterpret_cast<char*>(mac)), ERROR);
    int junk = 0;
    EXPECT_EQ(muxIoctl(&junk, EIOCGFLAGS, reinterpret_cast<char*>(&flags)), ERROR); // not a cookie
    // The type must match the one bound. This refusal leaves the binding in place, so the next
    // call can still remove it.
    EXPECT_EQ(muxUnbind(b, 0x888F, eapolRcv), ERROR);
    EXPECT_EQ(muxUnbind(b, 0x888E, eapolRcv), OK);
    b = muxBind("esw", 3, eapolRcv, shutdownCount, nullptr, nullptr, 0x888E, "802.1X EAPOL",
                &shutdowns);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(muxDevUnload("esw", 3), OK);
    // The first binding had the same routine and counter but was unbound earlier, so a count of 2
    // would mean that muxUnbind calls the shutdown routine or leaves the old binding behind.
    EXPECT_EQ(shutdowns, 1) << "the driver's shutdown is announced to each binding";
  });
}

TEST_F(Framework, PrivateFlagsSetTheMacsPhyMode) {
  run([] {
    END_OBJ* mac = static_cast<END_OBJ*>(muxDevLoad(0, cpmacEndLoad, g_empty, TRUE, nullptr));
    ASSERT_NE(mac, nullptr);
    END_PRIV_FLAGS req{CPMAC_PHY_10_HALF, 0};
    EXPECT_EQ(muxIoctl(mac, EIOCPRIVFLAGS, reinterpret_cast<char*>(&req)), OK);
    // The same mode with the top bit set as well must also be accepted.
    req.flags = CPMAC_PHY_10_HALF | 0x80000000U;
    EXPECT_EQ(muxIoctl(mac, EIOCPRIVFLAGS, reinterpret_cast<char*>(&req)), OK);
    EXPECT_EQ(muxIoctl(mac, EIOCPRIVFLAGS, nullptr), ERROR);
  });
}

// Builds the same EAPOL frame twice, once with room for the 14-byte header in front of the data
// and once without. The bytes and the length must agree; only the number of buffers differs.
TEST_F(Framework, MuxAddressFormPrependsTheHeader) {
  run([] {
    END_OBJ* sw = static_cast<END_OBJ*>(muxDevLoad(3, eSwitch_END_load, g_empty, TRUE, nullptr));
    ASSERT_NE(sw, nullptr);
    auto buffer = [&](const uint8_t* bytes, int len, int room) {
      M_BLK_ID m = netTupleGet(sw->pNetPool, 64, 0, MT_DATA, TRUE);
      m->mBlkHdr.mData += room;
      std::memcpy(m->mBlkHdr.mData, bytes, static_cast<size_t>(len));
      m->mBlkHdr.mLen = len;
      // Marks the buffer as the start of a packet with a total length, which must have grown from
      // 4 to 18 once the header is on.
      m->mBlkHdr.mFlags |= M_PKTHDR;
      m->mBlkPktHdr.len = len;
      return m;
    };
    const uint8_t srcMac[] = {0x00, 0xe0, 0xa6, 0x66, 0x46, 0xa2};
    const uint8_t dstMac[] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x03};
    const uint8_t eapol[] = {0x01, 0x01, 0x00, 0x00};
    M_BLK_ID src = buffer(srcMac, 6, 0);
    M_BLK_ID dst = buffer(dstMac, 6, 0);
    // The EtherType travels in the reserved field of the destination buffer and appears in the
    // frame as 88 8e, high byte first.
    dst->mBlkHdr.reserved = 0x888E;
    // Counted with src and dst already out: both are used again in the second round, so
    // muxAddressForm must not free them.
    const int full = netPoolFreeMblks(sw->pNetPool);
    for (int room : {14, 0}) {
      M_BLK_ID body = buffer(eapol, 4, room);
      M_BLK_ID f = muxAddressForm(sw, body, src, dst);
      ASSERT_NE(f, nullptr);
      uint8_t out[18] = {};
      ASSERT_EQ(netMblkToBufCopy(f, reinterpret_cast<char*>(out), 0, 18), 18);
      const uint8_t want[18] = {0x01, 0x80, 0xc2, 0, 0, 3, 0x00, 0xe0, 0xa6, 0x66, 0x46, 0xa2,
                                0x88, 0x8e, 1, 1, 0, 0};
      EXPECT_EQ(std::memcmp(out, want, 18), 0) << "room " << room;
      EXPECT_EQ(f->mBlkPktHdr.len, 18) << "room " << room;
      // With 14 bytes of room the header goes into the body's own buffer; with none a second
      // buffer is chained in front.
      EXPECT_EQ(netMblkChainCount(f), room != 0 ? 1 : 2);
      netMblkClChainFree(f);
      EXPECT_EQ(netPoolFreeMblks(sw->pNetPool), full);
    }
    netMblkClChainFree(src);
    netMblkClChainFree(dst);
  });
}

} // namespace
