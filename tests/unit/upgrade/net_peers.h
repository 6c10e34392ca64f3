// Peers of the download tests on 127.0.0.1, as host threads: an HTTP
// server that answers each connection from a script, and a TFTP server
// that sends some data and then an error; tftpd-hpa serving a scratch root.
#pragma once

#include "netsock_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace upg_test {

class HttpPeer {
public:
  // One connection's answer: the bytes, then the connection is closed, or
  // held open (without a word) until the peer ends.
  struct Answer {
    std::string bytes;
    bool holdOpen = false;
    bool silent = false; // not even the bytes
  };
  HttpPeer();
  ~HttpPeer();
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;
  uint16_t port() const { return port_; }
  // Answers for the next connections, in order; the last one repeats.
  void script(std::vector<Answer> answers);
  std::vector<std::string> requests();

private:
  void serve();
  int listen_ = -1;
  uint16_t port_ = 0;
  std::mutex m_;
  std::vector<Answer> answers_;
  size_t next_ = 0;
  std::vector<std::string> requests_;
  std::vector<int> held_;
  bool stop_ = false;
  std::thread thread_;
};

// An HTTP answer of status 200 with a Content-Length, or chunked.
std::string http200(const std::string& body);
std::string http200Chunked(const std::string& body, size_t chunk);

// A TFTP server that answers one request with the first block of data and
// then an error packet.
class TftpErrorPeer {
public:
  explicit TftpErrorPeer(std::string firstBlock);
  ~TftpErrorPeer();
  TftpErrorPeer(const TftpErrorPeer&) = delete;
  TftpErrorPeer& operator=(const TftpErrorPeer&) = delete;
  uint16_t port() const { return port_; }

private:
  int sock_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// tftpd-hpa on loopback over a scratch root, and the test kernel with the
// TFTP client pointed at it (IMAGE_INDEX "1").
class TftpdTest : public ::testing::Test {
protected:
  void SetUp() override;
  // A file of the root; its folders are made as needed.
  void put(const std::string& name, const std::string& bytes) const;
  void inKernel(const std::function<void()>& body) const;
  netsock_test::TempDir dir_;
  uint16_t port_ = 0;
  std::unique_ptr<netsock_test::Process> server_;
};

} // namespace upg_test
