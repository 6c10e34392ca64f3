// Parts both drivers share.
#include "net/drv/drv_internal.h"
#include "net/drv/host.h"
#include "os/console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace netdrv {

// Sets up the device object, opens and closes the interface towards the stack, and checks and
// counts outgoing frames for the drivers. A driver calls drvInit first, since drvHostOpen builds
// the interface from the name, unit and address stored there. Sending is bracketed by drvSendAdmit
// before the frame leaves and drvSendCount for the statistics.
bool drvInit(DrvCommon* d, const char* name, int unit, const END_FUNCS* funcs, uint8_t* mac) {
  END_OBJ* e = &d->obj;
  std::snprintf(e->devObject.name, sizeof e->devObject.name, "%s", name);
  e->devObject.unit = unit;
  e->flags = END_IFF_BROADCAST | END_IFF_MULTICAST;
  e->pFuncTable = funcs;
  e->pDrvCtrl = d;
  // Nothing else has been acquired when this fails, so the caller only deletes its driver object.
  e->pNetPool = devicePoolCreate();
  if (e->pNetPool == nullptr) {
    return false;
  }
  enetAddrGet(unit, mac);
  std::memcpy(e->mib2Tbl.ifPhysAddress.phyAddress, mac, 6);
  e->mib2Tbl.ifPhysAddress.addrLength = 6;
  e->mib2Tbl.ifMtu = 1500;
  e->mib2Tbl.ifSpeed = 100000000;
  return true;
}

void drvHostOpen(DrvCommon* d, IoHandler onHost, const char* who) {
  if (!netDrvHostSideEnabled()) {
    return;
  }
  char name[END_NAME_MAX + 4];
  std::snprintf(name, sizeof name, "%s%d", d->obj.devObject.name, d->obj.devObject.unit);
  const int r = d->host.open(name, d->obj.mib2Tbl.ifPhysAddress.phyAddress);
  // open reports failure as a negative errno, hence the sign change for strerror. The device stays
  // loaded without a stack side.
  if (r != 0) {
    osPrintf("%s: cannot create %s for the stack (%s)\n", who, name, std::strerror(-r));
    return;
  }
  ioAdd(d->host.fd(), onHost, d);
}

void drvHostUnwatch(DrvCommon* d) {
  if (d->host.isOpen()) {
    ioRemove(d->host.fd());
  }
}

void drvHostClose(DrvCommon* d) {
  if (d->host.isOpen()) {
    ioRemove(d->host.fd());
    d->host.close();
  }
}

void drvToStack(END_OBJ* pEnd, const uint8_t* frame, size_t length) {
  auto* d = static_cast<DrvCommon*>(pEnd->pDrvCtrl);
  if (!d->host.write(frame, length)) {
    ++pEnd->mib2Tbl.ifInDiscards;
  }
}

RxRing* drvRing(END_OBJ* pEnd) { return &static_cast<DrvCommon*>(pEnd->pDrvCtrl)->ring; }

STATUS drvSendAdmit(END_OBJ* pEnd, bool ready, size_t length) {
  if (!ready) {
    ++pEnd->mib2Tbl.ifOutDiscards;
    errno = ENETDOWN;
    return ERROR;
  }
  // 14 bytes is the Ethernet header; an empty result from chainCopy is caught here too.
  if (length < 14) {
    ++pEnd->mib2Tbl.ifOutErrors;
    errno = EINVAL;
    return ERROR;
  }
  return OK;
}

void drvSendCount(END_OBJ* pEnd, const uint8_t* frame, size_t length) {
  pEnd->mib2Tbl.ifOutOctets += static_cast<uint32_t>(length);
  // The group bit of the destination puts broadcast and multicast in the same counter.
  if ((frame[0] & 1) != 0) {
    ++pEnd->mib2Tbl.ifOutNUcastPkts;
  } else {
    ++pEnd->mib2Tbl.ifOutUcastPkts;
  }
}

} // namespace netdrv
