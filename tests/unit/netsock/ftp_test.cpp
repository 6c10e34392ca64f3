// The FTP client against pyftpdlib on loopback: store, list and fetch over
// passive data connections, a refused login, a missing file, and texts that
// try to carry commands of their own.
#include "kernel_fixture.h"
#include "net/sock/ftp.h"
#include "net/sock/sock.h"
#include "netsock_support.h"
#include "os/host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using aom_test::runInKernel;
using netsock_test::freePort;
using netsock_test::Process;
using netsock_test::TempDir;

namespace {

// Reads until the peer closes. An error ends the loop as well, so callers compare the text with
// what they expect.
std::string readAll(int fd) {
  std::string s;
  char buf[512];
  int n;
  while ((n = net::read(fd, buf, sizeof buf)) > 0) {
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

std::string fileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class Pyftpdlib : public ::testing::Test {
protected:
  // Starts a server of its own for each test, on a free port and an empty directory with one
  // folder, "up".
  void SetUp() override {
    std::filesystem::create_directory(dir_.path() + "/up");
    port_ = freePort(SOCK_STREAM);
    std::string why;
    server_ = netsock_test::startFtpd(dir_.path(), port_, "aom", "s3cret", &why);
    if (server_ == nullptr) {
      GTEST_FAIL() << why; // a missing peer is a broken set-up, never a pass
    }
    s_port = port_;
  }
  TempDir dir_;
  uint16_t port_ = 0;
  std::unique_ptr<Process> server_;
  // Static so that the lambdas passed to runInKernel can read it without a capture; the image and
  // the results below are static for the same reason.
  static inline uint16_t s_port = 0;
};

// Stores a file, lists it and fetches it back. STOR and RETR go through ftpXfer, while the listing
// takes the same steps one by one: connect, log in, prepare the data connection, send the command.
TEST_F(Pyftpdlib, StoreListAndFetchOverPassiveConnections) {
  static std::string image;
  image.assign(100 * 1024 + 7, '\0');
  for (size_t i = 0; i < image.size(); ++i) {
    // 31 is odd, so the pattern runs through all 256 byte values, line ends and zeros included. A
    // transfer that treated the image as text would change it.
    image[i] = static_cast<char>(i * 31 + 5);
  }
  static std::string listing;
  static std::string fetched;
  runInKernel([] {
    // The server answers in host time, so the clock is held for the whole exchange and released at
    // the end.
    osClockHold();
    ftpDefaultPortSet(s_port);
    int ctrl = -1;
    int data = -1;
    ASSERT_EQ(ftpXfer("127.0.0.1", "aom", "s3cret", "", "STOR %s", "up", "img.bin", &ctrl, &data),
              OK);
    EXPECT_EQ(net::write(data, image.data(), image.size()), static_cast<int>(image.size()));
    // Closing the data connection is what marks the end of the file, so it has to come before
    // waiting for the server's final reply.
    net::close(data);
    EXPECT_EQ(ftpReplyGet(ctrl, 1), FTP_COMPLETE);
    EXPECT_EQ(ftpCommand(ctrl, "QUIT"), FTP_COMPLETE);
    net::close(ctrl);

    ctrl = ftpHookup("127.0.0.1");
    ASSERT_GE(ctrl, 0);
    ASSERT_EQ(ftpLogin(ctrl, "aom", "s3cret", ""), OK);
    data = ftpDataConnInit(ctrl);
    ASSERT_GE(data, 0);
    ASSERT_EQ(ftpCommand(ctrl, "LIST %s", "up"), FTP_PRELIM);
    // The value from ftpDataConnInit is traded for the connection to read from, once the server
    // has announced the listing.
    data = ftpDataConnGet(data);
    listing = readAll(data);
    net::close(data);
    EXPECT_EQ(ftpReplyGet(ctrl, 1), FTP_COMPLETE);
    EXPECT_EQ(ftpCommand(ctrl, "QUIT"), FTP_COMPLETE);
    net::close(ctrl);

    ASSERT_EQ(ftpXfer("127.0.0.1", "aom", "s3cret", "", "RETR %s", "up", "img.bin", &ctrl, &data),
              OK);
    fetched = readAll(data);
    net::close(data);
    EXPECT_EQ(ftpReplyGet(ctrl, 1), FTP_COMPLETE);
    net::close(ctrl);
    // Back to the standard FTP port, so that later calls do not go to this test's server.
    ftpDefaultPortSet(21);
    osClockRelease();
  });
  // A plain comparison, so a failure does not print 100 KB of binary data.
  EXPECT_TRUE(fileText(dir_.path() + "/up/img.bin") == image);
  EXPECT_NE(listing.find(" " + std::to_string(image.size()) + " "), std::string::npos) << listing;
  EXPECT_NE(listing.find("img.bin\r\n"), std::string::npos) << listing;
  EXPECT_EQ(fetched.size(), image.size());
  EXPECT_TRUE(fetched == image);
}

// keep.txt is the witness: if a DELE hidden in a name reached the server as a command, the file
// would be gone at the end.
TEST_F(Pyftpdlib, RefusalsCloseBothConnections) {
  std::ofstream(dir_.path() + "/keep.txt") << "keep";
  struct Case {
    const char* password;
    const char* cmd;
    const char* dir;
    const char* file;
  };
  static const Case cases[] = {
      {"wrong", "RETR %s", "", "keep.txt"},            // login refused
      {"s3cret", "RETR %s", "", "absent.bin"},         // no such file
      {"s3cret", "RETR %s", "", "x\r\nDELE keep.txt"}, // a second command in the name
      {"s3cret", "RETR %s", "up\nDELE keep.txt", "keep.txt"},
      {"s3cret", "RETR %s %d", "", "keep.txt"}, // only one "%s" is allowed
  };
  runInKernel([] {
    osClockHold();
    ftpDefaultPortSet(s_port);
    for (const auto& c : cases) {
      // Starts at 7 so that the -1 expected below must have been written by ftpXfer.
      int ctrl = 7;
      int data = 7;
      EXPECT_EQ(ftpXfer("127.0.0.1", "aom", c.password, "", c.cmd, c.dir, c.file, &ctrl, &data),
                ERROR)
          << c.file;
      EXPECT_EQ(ctrl, -1);
      EXPECT_EQ(data, -1);
    }
    // the same guard on a command of the caller's own
    const int ctrl = ftpHookup("127.0.0.1");
    ASSERT_GE(ctrl, 0);
    errno = 0;
    EXPECT_EQ(ftpCommand(ctrl, "USER %s", "aom\r\nPASS s3cret"), -1);
    EXPECT_EQ(errno, EINVAL);
    // Had the first half of the refused text gone out, the server's extra reply would be waiting
    // and this login would read the wrong answers.
    EXPECT_EQ(ftpLogin(ctrl, "aom", "s3cret", ""), OK); // nothing half-sent
    EXPECT_EQ(ftpCommand(ctrl, "QUIT"), FTP_COMPLETE);
    net::close(ctrl);
    ftpDefaultPortSet(21);
    osClockRelease();
  });
  EXPECT_EQ(fileText(dir_.path() + "/keep.txt"), "keep");
}

} // namespace
