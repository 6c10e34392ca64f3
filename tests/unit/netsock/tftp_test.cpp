// tftpXfer against tftpd-hpa on loopback (files byte-exact, a missing file
// on the error side), against a silent server in virtual time, and against
// a scripted server that sends from a stranger's port.
#include "kernel_fixture.h"
#include "net/sock/sock.h"
#include "net/sock/tftp.h"
#include "netsock_support.h"
#include "os/host.h"
#include "os/kernel.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using aom_test::runInKernel;
using netsock_test::freePort;
using netsock_test::hostUdp;
using netsock_test::Process;
using netsock_test::TempDir;

namespace {

struct Fetched {
  // No call has run yet: tftpXfer gives 0 or -1, so -2 left here means the kernel body never
  // stored a result.
  int rc = -2;
  std::string data;
  std::string error;
  ULONG ticks = 0;
};

// Runs one transfer the way its callers do: data to its end in reads of 513
// bytes, then one read of the error side.
Fetched fetch(const char* host, int port, const char* file) {
  Fetched f;
  int data = -1;
  int error = -1;
  const ULONG t0 = tickGet();
  f.rc = tftpXfer(host, port, file, "get", "binary", &data, &error);
  // Nothing is closed on this path, since a transfer that did not start hands over no descriptors.
  // The ticks stay 0.
  if (f.rc != 0) {
    return f;
  }
  char buf[513];
  int n;
  // A read error ends the loop just as end of data does, so callers judge a transfer by the error
  // text and the bytes, not by rc alone.
  while ((n = net::read(data, buf, sizeof buf)) > 0) {
    f.data.append(buf, static_cast<size_t>(n));
  }
  while ((n = net::read(error, buf, sizeof buf)) > 0) {
    f.error.append(buf, static_cast<size_t>(n));
  }
  net::close(data);
  net::close(error);
  f.ticks = tickGet() - t0;
  return f;
}

class TftpdHpa : public ::testing::Test {
protected:
  void SetUp() override {
    port_ = freePort(SOCK_DGRAM);
    std::string why;
    server_ = netsock_test::startTftpd(dir_.path(), port_, &why);
    if (server_ == nullptr) {
      // A fatal failure in SetUp makes gtest skip the test body.
      GTEST_FAIL() << why; // a missing peer is a broken set-up, never a pass
    }
  }
  TempDir dir_;
  uint16_t port_ = 0;
  // Declared after dir_ and so destroyed before it: the server handle goes first, then the
  // directory it serves.
  std::unique_ptr<Process> server_;
};

TEST_F(TftpdHpa, FilesArriveByteExactAtBlockEdgesAndBeyond) {
  // TFTP ends on a block shorter than 512 bytes. So 0 is one empty block, 512 a full one plus an
  // empty one, 513 a full one plus 1 byte, and 2 MiB is 4096 full blocks plus an empty one.
  const size_t sizes[] = {0, 512, 513, 2 * 1024 * 1024};
  std::vector<std::string> want;
  for (size_t s : sizes) {
    want.push_back(dir_.makeFile("f" + std::to_string(s) + ".bin", s));
  }
  static std::vector<Fetched> got;
  got.clear();
  static const size_t* s_sizes = sizes;
  static uint16_t s_port;
  s_port = port_;
  runInKernel([] {
    osClockHold(); // a real server: no time-out may fire while it works
    for (int i = 0; i < 4; ++i) {
      got.push_back(
          fetch("127.0.0.1", s_port, ("f" + std::to_string(s_sizes[i]) + ".bin").c_str()));
    }
    osClockRelease();
  });
  // Fatal, because the loop below indexes four entries.
  ASSERT_EQ(got.size(), 4U);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_EQ(got[i].rc, 0);
    EXPECT_EQ(got[i].error, "");
    EXPECT_EQ(got[i].data.size(), want[i].size());
    // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of data.
    EXPECT_TRUE(got[i].data == want[i]);
  }
}

TEST_F(TftpdHpa, AMissingFileIsReportedOnTheErrorSide) {
  static Fetched got;
  static uint16_t s_port;
  s_port = port_;
  runInKernel([] {
    osClockHold();
    tftpDefaultPortSet(s_port); // port 0 = the default port
    got = fetch("127.0.0.1", 0, "no-such-file.bin");
    // The default port outlives this transfer, so it goes back to 69, the standard TFTP port.
    tftpDefaultPortSet(69);
    osClockRelease();
  });
  // Starting succeeds even here: the server's refusal comes later, as text on the error side.
  EXPECT_EQ(got.rc, 0);
  EXPECT_EQ(got.data, "");
  EXPECT_NE(got.error, "");
  EXPECT_NE(got.error.find("not found"), std::string::npos) << got.error;
}

TEST(TftpClient, ASilentServerIsAskedAgainThenReportedAsTimedOut) {
  const uint16_t port = freePort(SOCK_DGRAM);
  // This socket holds the port and never answers. The requests queue in it and are counted after
  // the kernel has ended.
  const int server = hostUdp(port);
  static Fetched got;
  static uint16_t s_port;
  s_port = port;
  runInKernel([] {
    sysClkRateSet(500);
    got = fetch("127.0.0.1", s_port, "boot/f.bin");
  });
  // the request and five repeats, 2 s apart, then 2 s more
  EXPECT_EQ(got.rc, 0);
  EXPECT_EQ(got.data, "");
  EXPECT_EQ(got.error, "TFTP: transfer timed out");
  // At 500 ticks a second each 2 s wait is 1000 ticks, and six waits make 6000.
  EXPECT_EQ(got.ticks, 6U * 1000U);
  // The explicit length keeps the zero bytes: 2 for the opcode, 10 + 1 for the name, 5 + 1 for the
  // mode, 19 in all. "binary" travels as "octet".
  const std::string rrq("\x00\x01"
                        "boot/f.bin\x00"
                        "octet\x00",
                        19);
  int requests = 0;
  char buf[600];
  ssize_t n;
  // MSG_DONTWAIT makes the empty queue end the loop instead of blocking it.
  while ((n = ::recv(server, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), rrq);
    ++requests;
  }
  EXPECT_EQ(requests, 6);
  ::close(server);
}

TEST(TftpClient, APacketFromAnotherPortIsRefusedAndTheTransferGoesOn) {
  const uint16_t port = freePort(SOCK_DGRAM);
  const int listen = hostUdp(port);
  // The answers come from this port, not the one asked, as TFTP servers do; the client must take
  // it as its peer.
  const int tid = hostUdp(0);
  const int stranger = hostUdp(0);
  std::string strangerGot;
  std::string acks;
  std::thread server([&] {
    char buf[600];
    ::sockaddr_in client{};
    socklen_t len = sizeof client;
    ::recvfrom(listen, buf, sizeof buf, 0, reinterpret_cast<::sockaddr*>(&client), &len);
    std::string block1("\x00\x03\x00\x01", 4);
    // A full block, so the client expects another. It goes out from tid first, which fixes the
    // peer before the stranger sends the same bytes.
    block1.append(512, 'a');
    ::sendto(tid, block1.data(), block1.size(), 0, reinterpret_cast<::sockaddr*>(&client), len);
    ::sendto(stranger, block1.data(), block1.size(), 0, reinterpret_cast<::sockaddr*>(&client),
             len);
    ssize_t n = ::recv(stranger, buf, sizeof buf, 0);
    strangerGot.assign(buf, static_cast<size_t>(n > 0 ? n : 0));
    n = ::recv(tid, buf, sizeof buf, 0);
    acks.append(buf, static_cast<size_t>(n > 0 ? n : 0));
    // Three data bytes make a short block, which ends the transfer.
    const std::string block2("\x00\x03\x00\x02xyz", 7);
    ::sendto(tid, block2.data(), block2.size(), 0, reinterpret_cast<::sockaddr*>(&client), len);
    n = ::recv(tid, buf, sizeof buf, 0);
    acks.append(buf, static_cast<size_t>(n > 0 ? n : 0));
  });
  static Fetched got;
  static uint16_t s_port;
  s_port = port;
  runInKernel([] {
    osClockHold();
    got = fetch("127.0.0.1", s_port, "f");
    osClockRelease();
  });
  // The thread writes strangerGot and acks, so they may be read only after the join.
  server.join();
  EXPECT_EQ(got.error, "");
  // 515 bytes: had the stranger's copy been accepted as data, 512 more would show.
  EXPECT_EQ(got.data, std::string(512, 'a') + "xyz");
  // ERROR, code 5 "Unknown transfer ID" to the stranger only
  EXPECT_EQ(strangerGot, std::string("\x00\x05\x00\x05Unknown transfer ID\x00", 24));
  // One ACK (opcode 4) for each of blocks 1 and 2, joined in order of arrival.
  EXPECT_EQ(acks, std::string("\x00\x04\x00\x01\x00\x04\x00\x02", 8));
  ::close(listen);
  ::close(tid);
  ::close(stranger);
}

TEST(TftpClient, OnlyBinaryGetsAreStarted) {
  runInKernel([] {
    struct Case {
      const char* host;
      const char* command;
      const char* mode;
    };
    // Each row spoils one argument of an otherwise valid call: the command, the mode, then the
    // host.
    const Case cases[] = {{"127.0.0.1", "put", "binary"},
                          {"127.0.0.1", "get", "ascii"},
                          {"not a host", "get", "binary"}};
    for (const auto& c : cases) {
      int data = -1;
      int error = -1;
      EXPECT_EQ(tftpXfer(c.host, 0, "f", c.command, c.mode, &data, &error), -1) << c.command;
      // A refused call leaves the caller's descriptor as it was, so there is nothing to close.
      EXPECT_EQ(data, -1);
    }
  });
}

} // namespace
