// The floor of a user-space forwarder between two wires: one thread per
// direction receives a frame on one interface's packet socket (sleeping in
// the receive until one comes) and sends it out of the other. Nothing else:
// no tables, no tags, no batching. The frame-path benchmark runs it on the
// module's wires in place of the module.
// Usage: bench_fwd_floor IFACE IFACE (runs until killed)
#include <arpa/inet.h>
#include <cstdio>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

int openWire(const char* name) {
  const int index = static_cast<int>(if_nametoindex(name));
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (index <= 0 || fd < 0) {
    return -1;
  }
  sockaddr_ll sll{};
  sll.sll_family = AF_PACKET;
  sll.sll_protocol = htons(ETH_P_ALL);
  sll.sll_ifindex = index;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
  packet_mreq mr{};
  mr.mr_ifindex = index;
  mr.mr_type = PACKET_MR_PROMISC;
  setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr);
  return fd;
}

void pump(int from, int to) {
  unsigned char frame[2048];
  for (;;) {
    const ssize_t n = recv(from, frame, sizeof frame, 0);
    if (n > 0) {
      (void)send(to, frame, static_cast<size_t>(n), 0);
    }
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IFACE IFACE\n", argv[0]);
    return 2;
  }
  const int a = openWire(argv[1]);
  const int b = openWire(argv[2]);
  if (a < 0 || b < 0) {
    std::perror("bench_fwd_floor");
    return 1;
  }
  std::thread back(pump, b, a);
  pump(a, b);
  back.join();
  return 0;
}
