// TFTP download speed: a 2 MB file fetched from one tftpd-hpa on loopback by
// tftpXfer (in a task, real time) and by curl's TFTP client, the median of
// several rounds each, printed as a ratio (curl's time / ours: 1 = as fast
// as curl, above 1 = faster). curl's time includes starting the process.
// Usage: bench_sock_tftp [rounds]
#include "bench_rows.h"
#include "net/sock/sock.h"
#include "net/sock/tftp.h"
#include "os/host.h"
#include "os/kernel.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// The size serves twice: main writes a file this long and later accepts the transfer only if the
// same count was read back. With TFTP's default 512-byte blocks, 2097152 bytes are 4096 full
// blocks and an empty closing one.
constexpr size_t kFileBytes = 2 * 1024 * 1024;

// Starts a program found through PATH with its output discarded and returns its pid, or -1 if it
// could not be started. It does not wait, so the caller has to collect the child with waitpid. The
// strings are taken by value because posix_spawnp wants writable char pointers that stay valid
// during the call.
pid_t spawnQuiet(std::vector<std::string> argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (auto& a : argv) {
    args.push_back(a.data());
  }
  // The argument array has to end in a null pointer; the reserve above already counts it.
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Binds a loopback UDP socket with port 0, which makes the kernel choose an unused port, then
// reads the choice back with getsockname. The result is 0 if either step fails.
uint16_t freeUdpPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// Shared between main and the kernel task: main sets port and rounds, the task fills seconds and
// bytes, and main reads them once osKernelRun has returned. seconds gets one entry per finished
// round, while bytes keeps the last round's count.
struct Run {
  uint16_t port;
  int rounds;
  std::vector<double> seconds;
  size_t bytes = 0;
};

void ours(os_arg_t arg) {
  auto* run = reinterpret_cast<Run*>(arg);
  for (int i = 0; i < run->rounds; ++i) {
    int data = -1;
    int error = -1;
    const auto t0 = Clock::now();
    // A refused start ends the loop early, but control still reaches osKernelStop below, without
    // which main would stay in osKernelRun.
    if (tftpXfer("127.0.0.1", run->port, "bench.bin", "get", "binary", &data, &error) != 0) {
      break;
    }
    char buf[513];
    size_t total = 0;
    int n;
    // The data channel is drained to its end before the error channel is looked at. A result of 0
    // or below ends the loop.
    while ((n = net::read(data, buf, sizeof buf)) > 0) {
      total += static_cast<size_t>(n);
    }
    // Any text on the error channel marks the round as failed, and its count becomes 0, which
    // cannot match kFileBytes in main.
    const bool failed = net::read(error, buf, sizeof buf) > 0;
    net::close(data);
    net::close(error);
    run->seconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    run->bytes = failed ? 0 : total;
  }
  osKernelStop();
}

// Sorts its own copy, so the caller's order stays. With an even count it takes the upper middle
// value: four times give index 2, the third smallest. An empty list gives 0, which main treats as
// a failure.
double median(std::vector<double> v) {
  if (v.empty()) {
    return 0;
  }
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  // Text that is not a number becomes 0 in atoi and is raised to 1 round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  char tmpl[] = "/tmp/aom-bench-tftp-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  // mkdtemp creates the directory with mode 0700; the server may serve files under another account
  // and must be able to enter it.
  std::filesystem::permissions(dir, std::filesystem::perms(0755));
  {
    std::string content(kFileBytes, '\0');
    for (size_t i = 0; i < content.size(); ++i) {
      // Keeps bits 24 to 31 of the product as a repeatable pattern: i = 1 gives 0x9E, i = 2 gives
      // 0x3C.
      content[i] = static_cast<char>(i * 2654435761U >> 24);
    }
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the server can read it.
    std::ofstream(dir + "/bench.bin", std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    std::filesystem::permissions(dir + "/bench.bin", std::filesystem::perms(0644));
  }
  const uint16_t port = freeUdpPort();
  // Staying in the foreground keeps the server under the pid returned here, which the kill and
  // waitpid below rely on. With --secure the directory becomes the server's root, so both clients
  // ask for plain bench.bin.
  const pid_t server = spawnQuiet({"/usr/sbin/in.tftpd", "--foreground", "--listen", "--address",
                                   "127.0.0.1:" + std::to_string(port), "--secure", dir});
  if (server < 0) {
    std::fprintf(stderr, "cannot start in.tftpd (tftpd-hpa)\n");
    return 1;
  }
  // A successful spawn does not show that the server is listening yet, hence the pause before the
  // first request.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  Run run{port, rounds, {}};
  OsConfig cfg;
  cfg.rootPriority = 100;
  osKernelRun(cfg, ours, reinterpret_cast<os_arg_t>(&run));

  std::vector<double> curl;
  const std::string url = "tftp://127.0.0.1:" + std::to_string(port) + "/bench.bin";
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    const pid_t c = spawnQuiet({"curl", "-s", "-o", "/dev/null", url});
    int status = 0;
    if (c < 0 || ::waitpid(c, &status, 0) != c || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "curl failed\n");
      break;
    }
    curl.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  std::filesystem::remove_all(dir);

  const double o = median(run.seconds);
  const double r = median(curl);
  // Also guards the divisions below, since a median is 0 when no round finished.
  if (run.bytes != kFileBytes || o <= 0 || r <= 0) {
    std::fprintf(stderr, "transfer failed (got %zu bytes)\n", run.bytes);
    return 1;
  }
  std::printf(
      "tftp 2 MB download, median of %d: tftpXfer %.1f ms (%.1f MB/s), curl %.1f ms (%.1f MB/s)\n",
      rounds, o * 1e3, kFileBytes / o / 1e6, r * 1e3, kFileBytes / r / 1e6);
  // For example, 20 ms for curl against 10 ms for tftpXfer prints 2.00.
  std::printf("ratio curl/tftpXfer time: %.2f (goal: at least 0.95)\n", r / o);
  char a[64];
  char b[64];
  std::snprintf(a, sizeof a, "%.0f ms", o * 1e3);
  std::snprintf(b, sizeof b, "curl %.0f ms", r * 1e3);
  bench_rows::row("TFTP 2 MB from tftpd-hpa (tftpXfer), speed", a, b, r / o, ">= 0.95");
  return 0;
}
