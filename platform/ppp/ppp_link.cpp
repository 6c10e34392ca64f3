// The IP interface of a stack in the module's own namespace: a TUN device,
// or where TUN cannot be had (an ordinary user's lab) a veth pair whose far
// end we hold, without ARP, so the stack's frames come to us whole. The
// device thread reads what the stack sends into a ring for the data task;
// what the peer sends is written straight in.
#include "ppp_internal.h"

#include "net/drv/drv_internal.h"
#include "net/drv/host.h"
#include "net/drv/host_io.h"
#include "net/drv/netlink.h"
#include "os/bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/if_tun.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ppp {

namespace {

constexpr uint16_t ETH_IPV4 = 0x0800;

int ifreqCall(unsigned long request, const char* name, int value) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    return -errno;
  }
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name);
  ifr.ifr_mtu = value;
  const int r = ioctl(s, request, &ifr) == 0 ? 0 : -errno;
  ::close(s);
  return r;
}

// The stand-in's end towards the stack gives whole frames with their
// checksums: we forward bytes, we do not finish offloaded work.
void offloadsOff(const char* name) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    return;
  }
  for (const uint32_t cmd : {ETHTOOL_STXCSUM, ETHTOOL_STSO, ETHTOOL_SGSO}) {
    ethtool_value ev{};
    ev.cmd = cmd;
    ev.data = 0;
    ifreq ifr{};
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name);
    ifr.ifr_data = reinterpret_cast<char*>(&ev);
    ioctl(s, SIOCETHTOOL, &ifr);
  }
  ::close(s);
}

void onReadableThunk(void* ctx) { static_cast<Link*>(ctx)->onReadable(); }

} // namespace

Link::Link() : ring_(std::make_unique<netdrv::RxRing>()) {}

size_t Link::pop(uint8_t* out, size_t capacity) { return ring_->pop(out, capacity); }

Link::~Link() { close(); }

int Link::open(int unit) {
  close();
  std::snprintf(name_, sizeof name_, "ppp%d", unit);
  if (!netDrvHostSideEnabled()) {
    return 0; // the module alone: nothing is made in the namespace it was started in
  }
  const int tun = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (tun >= 0) {
    ifreq ifr{};
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name_);
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    if (ioctl(tun, TUNSETIFF, &ifr) == 0) {
      fd_ = tun;
      tun_ = true;
    } else {
      ::close(tun);
    }
  }
  if (fd_ < 0) {
    const uint8_t stackMac[6] = {0x02, 0x50, 0x50, 0x00, 0x00, static_cast<uint8_t>(unit)};
    const uint8_t ourMac[6] = {0x02, 0x50, 0x50, 0x00, 0x01, static_cast<uint8_t>(unit)};
    std::memcpy(stackMac_, stackMac, 6);
    std::memcpy(ourMac_, ourMac, 6);
    char peer[20];
    std::snprintf(peer, sizeof peer, "%sp", name_);
    int r = netdrv::nl::vethCreate(name_, peer, stackMac_);
    if (r == -EEXIST && netdrv::ifIndexOf(name_) > 0) {
      // Left by the module's run before a reset, in the lab's namespace.
      netdrv::nl::linkDelete(netdrv::ifIndexOf(name_));
      r = netdrv::nl::vethCreate(name_, peer, stackMac_);
    }
    if (r != 0) {
      name_[0] = '\0';
      return r;
    }
    const int index = netdrv::ifIndexOf(name_);
    netdrv::nl::linkSetFlags(index, IFF_NOARP, IFF_NOARP);
    offloadsOff(name_);
    netdrv::netSysctlWrite((std::string("ipv6/conf/") + peer + "/disable_ipv6").c_str(), "1");
    port_ = std::make_unique<netdrv::PacketPort>();
    r = netdrv::ifSetUp(peer, true);
    if (r == 0) {
      r = port_->open(peer);
    }
    if (r != 0) {
      port_.reset();
      netdrv::nl::linkDelete(index);
      name_[0] = '\0';
      return r;
    }
    fd_ = port_->fd();
    tun_ = false;
  }
  ifIndex_ = netdrv::ifIndexOf(name_);
  netdrv::netSysctlWrite((std::string("ipv6/conf/") + name_ + "/disable_ipv6").c_str(), "1");
  netdrv::ioAdd(fd_, onReadableThunk, this);
  return 0;
}

void Link::close() {
  if (fd_ >= 0) {
    netdrv::ioRemove(fd_);
    if (tun_) {
      ::close(fd_); // a TUN device that is not persistent goes with its descriptor
    } else {
      port_->close();
      port_.reset();
      if (ifIndex_ > 0) {
        netdrv::nl::linkDelete(ifIndex_);
      }
    }
  }
  fd_ = -1;
  ifIndex_ = 0;
  local_ = 0;
  peer_ = 0;
  name_[0] = '\0';
  ring_->clear();
}

int Link::configure(uint32_t local, uint32_t peer, int mtu) {
  deconfigure();
  local_ = local;
  peer_ = peer;
  if (fd_ < 0) {
    return 0;
  }
  int r = ifreqCall(SIOCSIFMTU, name_, mtu);
  if (r == 0 && local != 0) {
    r = netdrv::nl::addrAdd(ifIndex_, local, 32);
    if (r == -EEXIST) {
      r = 0;
    }
  }
  if (r == 0) {
    r = netdrv::nl::linkSetFlags(ifIndex_, IFF_UP, IFF_UP);
  }
  if (r == 0 && peer != 0) {
    r = netdrv::nl::routeAdd(peer, 32, 0, ifIndex_);
    if (r == -EEXIST) {
      r = 0;
    }
  }
  return r;
}

void Link::deconfigure() {
  if (fd_ >= 0 && (local_ != 0 || peer_ != 0)) {
    if (local_ != 0) {
      netdrv::nl::addrDel(ifIndex_, local_, 32);
    }
    // Down takes the routes through the link with it.
    netdrv::nl::linkSetFlags(ifIndex_, 0, IFF_UP);
  }
  local_ = 0;
  peer_ = 0;
  ring_->clear();
}

bool Link::write(const uint8_t* ip, size_t n) {
  if (fd_ < 0 || n == 0 || n > 1600 - ETH_HDR) {
    return false;
  }
  if (tun_) {
    return ::write(fd_, ip, n) == static_cast<ssize_t>(n);
  }
  uint8_t frame[1600];
  std::memcpy(frame, stackMac_, 6);
  std::memcpy(frame + 6, ourMac_, 6);
  bytes::put_be16(frame + 12, ETH_IPV4);
  std::memcpy(frame + ETH_HDR, ip, n);
  return port_->send(frame, n + ETH_HDR);
}

void Link::onReadable() {
  bool any = false;
  for (int i = 0; i < 64; ++i) {
    if (tun_) {
      const ssize_t n = ::read(fd_, rxBuf_, sizeof rxBuf_);
      if (n <= 0) {
        break;
      }
      if ((rxBuf_[0] >> 4) == 4 && ring_->push(rxBuf_, static_cast<size_t>(n))) {
        any = true;
      }
      continue;
    }
    size_t n = 0;
    const uint8_t* f = port_->recv(rxBuf_, sizeof rxBuf_, &n);
    if (f == nullptr) {
      break;
    }
    if (n > ETH_HDR && bytes::get_be16(f + 12) == ETH_IPV4 && ring_->push(f + ETH_HDR, n - ETH_HDR)) {
      any = true;
    }
  }
  if (any) {
    dataKick();
  }
}

} // namespace ppp
