// The capability check on the real clock against a peer on loopback (in
// the test process's own network namespace) that answers the module's
// first datagram at once: the right text from the peer, another text, a
// longer datagram, one with a NUL inside, the right text from another
// address, and a silent peer; what the module sends; what the check leaves
// behind, also when it cannot make its queue or a task.
#include "ipsec_fixture.h"

#include "mvx.h"
#include "netattach/ipsec_internal.h"
#include "os/kernel.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace ipsec_test;

namespace {

sockaddr_in hostAddr(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

int boundSocket(const char* ip, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in a = hostAddr(ip, port);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ADD_FAILURE() << "cannot bind " << ip << ":" << port;
  }
  return fd;
}

// Listens on PEER:10009; answers the first datagram with reply (unless it
// is empty) from the address from. Keeps what it got.
class LoopbackPeer {
public:
  explicit LoopbackPeer(std::string reply, const char* from = PEER)
      : reply_(std::move(reply)), from_(from), fd_(boundSocket(PEER, 10009)) {
    thread_ = std::thread([this] { loop(); });
  }
  ~LoopbackPeer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  std::vector<std::string> got() {
    std::lock_guard<std::mutex> g(m_);
    return got_;
  }

private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) {
        continue;
      }
      char buf[2048];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0) {
        continue;
      }
      bool first = false;
      {
        std::lock_guard<std::mutex> g(m_);
        got_.emplace_back(buf, static_cast<size_t>(n));
        first = got_.size() == 1;
      }
      if (first && !reply_.empty()) {
        const int out = std::string(from_) == PEER ? fd_ : boundSocket(from_, 0);
        const sockaddr_in to = hostAddr(OWN, 10009);
        ::sendto(out, reply_.data(), reply_.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (out != fd_) {
          ::close(out);
        }
      }
    }
  }

  std::string reply_;
  const char* from_;
  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::vector<std::string> got_;
  std::thread thread_;
};

bool leftOver() {
  uint32_t q = 0;
  return taskNameToId("tMVX_rUS") != ERROR || taskNameToId("tMVX_sUS") != ERROR ||
         XqIdentify("UMai", &q) == MVX_OK || g_IPSecChk_q_id != 0;
}

void sleepForever(uint32_t /*unused*/) { XtSleep(0, -1); }

// A four-character object name: the letter and three digits of n.
void nameOf(char (&name)[5], char letter, size_t n) {
  name[0] = letter;
  name[1] = static_cast<char>('0' + n / 100 % 10);
  name[2] = static_cast<char>('0' + n / 10 % 10);
  name[3] = static_cast<char>('0' + n % 10);
  name[4] = '\0';
}

} // namespace

TEST(IpsecCheck, AnswersOfThePeer) {
  const std::string text = IPSEC_CHK_TEXT;
  struct Case {
    const char* what;
    std::string reply;
    const char* from;
    int result;
  };
  const Case cases[] = {
      {"the text from the peer", text, PEER, 1},
      {"another text", "AOM-IPSEC-CAPABLE-V1.1", PEER, 0},
      {"the text and more", text + std::string(600, 'x'), PEER, 0},
      {"the text with a NUL and more", text + std::string(1, '\0') + "x", PEER, 0},
      {"the text cut short", text.substr(0, 21), PEER, 0},
      {"the text from another address", text, OTHER, 0},
      {"a silent peer", "", PEER, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackPeer peer(c.reply, c.from);
    run(
        [&] {
          EXPECT_EQ(ipsec_chk_by_udp_string(OWN, PEER), c.result);
          EXPECT_FALSE(leftOver());
        },
        OsClockMode::real);
    // two sends, 30 ms apart, of the text without its NUL
    EXPECT_EQ(peer.got(), (std::vector<std::string>{text, text}));
  }
}

TEST(IpsecCheck, TwoChecksInARowBindThePortAgain) {
  LoopbackPeer peer(IPSEC_CHK_TEXT);
  run(
      [] {
        EXPECT_EQ(ipsec_chk_by_udp_string(OWN, PEER), 1);
        // the peer answers only its first datagram: now it is silent
        EXPECT_EQ(ipsec_chk_by_udp_string(OWN, PEER), 0);
        const std::string c = console();
        EXPECT_EQ(c.find("bind()"), std::string::npos) << c;
      },
      OsClockMode::real);
}

TEST(IpsecCheck, AddressesThatAreNoAddressesMakeNothing) {
  run([] {
    EXPECT_EQ(ipsec_chk_by_udp_string(OWN, "127.0.0.2,7"), 0);
    EXPECT_EQ(ipsec_chk_by_udp_string(nullptr, PEER), 0);
    EXPECT_EQ(console(), "ipsec_chk_by_udp_string: own and peer must be dotted addresses\n"
                         "ipsec_chk_by_udp_string: own and peer must be dotted addresses\n");
    EXPECT_FALSE(leftOver());
  });
}

TEST(IpsecCheck, AFailedCreationDeletesWhatWasMade) {
  run(
      [] {
        // no queue slot left
        std::vector<uint32_t> queues;
        for (;;) {
          XqAttr a{};
          a.depth = 1;
          nameOf(a.name, 'Q', queues.size());
          uint32_t q = 0;
          if (XqCreate(&a, &q) != MVX_OK) {
            break;
          }
          queues.push_back(q);
        }
        console();
        EXPECT_EQ(ipsec_chk_by_udp_string(OWN, PEER), 0);
        EXPECT_NE(console().find("IPSec Check Recv task can't created."), std::string::npos);
        EXPECT_FALSE(leftOver());
        XqDelete(queues.back());

        // no task slot left: the queue goes again
        std::vector<uint32_t> tasks;
        for (;;) {
          XtAttr a{};
          nameOf(a.name, 'T', tasks.size());
          a.priority = 200;
          a.stackSize = 4096;
          uint32_t t = 0;
          if (XtCreate(&a, sleepForever, 0, &t) != MVX_OK) {
            break;
          }
          tasks.push_back(t);
        }
        console();
        EXPECT_EQ(ipsec_chk_by_udp_string(OWN, PEER), 0);
        EXPECT_NE(console().find("IPSec Check Recv task can't created."), std::string::npos);
        EXPECT_FALSE(leftOver());

        // one task slot: the receiver goes again with the queue
        XtDelete(tasks.back());
        tasks.pop_back();
        EXPECT_EQ(ipsec_chk_by_udp_string(OWN, PEER), 0);
        EXPECT_NE(console().find("IPSec Check Send task can't created."), std::string::npos);
        EXPECT_FALSE(leftOver());

        // with room again the check runs (nothing says it still runs)
        XtDelete(tasks.back());
        tasks.pop_back();
        LoopbackPeer peer(IPSEC_CHK_TEXT);
        EXPECT_EQ(ipsec_chk_by_udp_string(OWN, PEER), 1);
      },
      OsClockMode::real);
}
