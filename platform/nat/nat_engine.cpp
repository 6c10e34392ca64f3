// The NAT kit's engine: its state, the calls that change it, and the
// kernel's tables written from it through libnftables, in the module's own
// namespace only.
#include "nat_host.h"
#include "nat_internal.h"

#include "net/drv/host.h"
#include "net/drv/host_io.h"
#include "os/console.h"

#include <arpa/inet.h>
#include <nftables/libnftables.h>

#include <mutex>

// Keeps the translation settings in one shared state and brings the kernel into line after each
// change. A setting call takes g_m, checks its arguments, edits g_state and calls apply, which has
// nat::renderRules turn the whole state into text and nftRun execute it. Entries added before
// natInit are kept, but the text only removes the table until natInit reads an enabled
// configuration. This buffer must therefore hold the keyword text before natInit runs.
char nat_configuration_text[NAT_CONFIG_TEXT_SIZE] = "<uninitialized>\n";

namespace {

std::mutex g_m; // host threads of the tests; the firmware holds the CPU anyway
nat::State g_state;
nft_ctx* g_nft = nullptr;

// Messages are printed once the lock is let go: printing may give the CPU
// to another task, which may call the kit in turn.
struct Messages {
  // Declare this object before the lock guard: locals are destroyed in reverse order, so the mutex
  // is released first and the destructor prints afterwards.
  std::vector<std::string> lines;
  ~Messages() {
    for (const std::string& l : lines) {
      osPrintf("%s\n", l.c_str());
    }
  }
};

bool ownNamespace() { return netDrvHostSideEnabled(); }

std::string firstLine(const char* text) {
  std::string s = text != nullptr ? text : "";
  const size_t nl = s.find('\n');
  return nl == std::string::npos ? s : s.substr(0, nl);
}

// Runs an nftables text; the output in *out when given. Under g_m.
bool nftRun(const std::string& text, std::string* out, std::string* err) {
  // The context is made on first use and kept for later runs. Buffering holds nft's output and
  // errors back from the standard streams, so they can be handed to the caller.
  if (g_nft == nullptr) {
    g_nft = nft_ctx_new(NFT_CTX_DEFAULT);
    if (g_nft == nullptr) {
      *err = "no nftables context";
      return false;
    }
    nft_ctx_buffer_output(g_nft);
    nft_ctx_buffer_error(g_nft);
  }
  const bool ok = nft_run_cmd_from_buffer(g_nft, text.c_str()) == 0;
  if (out != nullptr) {
    *out = nft_ctx_get_output_buffer(g_nft);
  } else {
    nft_ctx_get_output_buffer(g_nft); // empties it
  }
  *err = firstLine(nft_ctx_get_error_buffer(g_nft));
  return ok;
}

// Writes the state to the kernel. Under g_m.
bool apply(Messages* m) {
  // Outside the module's own namespace the state still changes and the call counts as successful;
  // natHostRules shows what would have been written.
  if (!ownNamespace()) {
    return true;
  }
  std::string err;
  if (!nftRun(nat::renderRules(g_state), nullptr, &err)) {
    m->lines.push_back("NAT: rules not written: " + err);
    return false;
  }
  // Forwarding is switched after the rules, so it is not turned on before the chain with the drop
  // policy is in place. A failed rule write returns earlier and leaves the switch as it was.
  if (!netdrv::netSysctlWrite("ipv4/ip_forward", g_state.started ? "1" : "0")) {
    m->lines.emplace_back("NAT: IPv4 forwarding not switched");
    return false;
  }
  return true;
}

// Takes an int so the range is checked before the value is narrowed to 16 bits, where 65537 would
// turn into 1.
bool portValid(int port) { return port >= 1 && port <= 65535; }

int staticAdd(const char* proto, std::vector<nat::Forward>* table, const char* localAddress,
              int localPort, int globalPort) {
  Messages m;
  std::lock_guard<std::mutex> g(g_m);
  in_addr a{};
  if (localAddress == nullptr || inet_pton(AF_INET, localAddress, &a) != 1 || a.s_addr == 0 ||
      a.s_addr == INADDR_BROADCAST) {
    m.lines.push_back(std::string("NAT: ") + proto + " static entry: no local address");
    return -1;
  }
  if (!portValid(localPort) || !portValid(globalPort)) {
    m.lines.push_back(std::string("NAT: ") + proto + " static entry: ports are 1-65535");
    return -1;
  }
  // A global port can lead to one local target only, so it must be unique within its table. TCP
  // and UDP have separate tables and may both use the same number.
  for (const nat::Forward& f : *table) {
    if (f.globalPort == globalPort) {
      m.lines.push_back(std::string("NAT: ") + proto + " static entry for port " +
                        std::to_string(globalPort) + " exists");
      return -1;
    }
  }
  if (table->size() >= static_cast<size_t>(NAT_STATIC_MAX)) {
    m.lines.push_back(std::string("NAT: ") + proto + " static table full (" +
                      std::to_string(NAT_STATIC_MAX) + " entries)");
    return -1;
  }
  table->push_back({a.s_addr, static_cast<uint16_t>(localPort), static_cast<uint16_t>(globalPort)});
  return apply(&m) ? 0 : -1;
}

} // namespace

int natInit() {
  Messages m;
  std::lock_guard<std::mutex> g(g_m);
  g_state.cfg = nat::parseConfig(nat_configuration_text, &m.lines);
  // Taken before apply can add its own message. One refused line makes natInit return -1, yet the
  // rest of the configuration is still applied. Only cfg and started are replaced; FTP ports and
  // static entries from earlier calls stay.
  const bool read = m.lines.empty();
  g_state.started = g_state.cfg.enabled;
  return apply(&m) && read ? 0 : -1;
}

int natFtpInit(int port) {
  Messages m;
  std::lock_guard<std::mutex> g(g_m);
  if (!portValid(port)) {
    m.lines.emplace_back("NAT: FTP gateway: ports are 1-65535");
    return -1;
  }
  for (const uint16_t p : g_state.ftpPorts) {
    // A repeated port succeeds without a write; storing it twice would declare the same helper
    // name twice in the rendered table.
    if (p == port) {
      return 0;
    }
  }
  g_state.ftpPorts.push_back(static_cast<uint16_t>(port));
  return apply(&m) ? 0 : -1;
}

int natStaticXlatEnable(int enable) {
  Messages m;
  std::lock_guard<std::mutex> g(g_m);
  g_state.cfg.staticEntries = enable != 0;
  apply(&m);
  return 0;
}

int natTcpStaticAdd(const char* localAddress, int localPort, int globalPort) {
  return staticAdd("TCP", &g_state.tcp, localAddress, localPort, globalPort);
}

int natUdpStaticAdd(const char* localAddress, int localPort, int globalPort) {
  return staticAdd("UDP", &g_state.udp, localAddress, localPort, globalPort);
}

int natPortEnable(int port, int enable) {
  Messages m;
  std::lock_guard<std::mutex> g(g_m);
  // Ports count from 0 here and index cfg.ports directly, so the range check must come first.
  if (port < 0 || port >= NAT_PORTS) {
    return -1;
  }
  g_state.cfg.ports[static_cast<size_t>(port)].enabled = enable != 0;
  return apply(&m) ? 0 : -1;
}

void natHostPowerOn() {
  Messages m;
  std::lock_guard<std::mutex> g(g_m);
  g_state = nat::State{};
  apply(&m);
}

void natHostReset() {
  std::lock_guard<std::mutex> g(g_m);
  g_state = nat::State{};
}

std::string natHostRules() {
  std::lock_guard<std::mutex> g(g_m);
  return nat::renderRules(g_state);
}

std::string natHostKernelTable() {
  std::lock_guard<std::mutex> g(g_m);
  if (!ownNamespace()) {
    return "";
  }
  std::string out;
  std::string err;
  return nftRun(std::string("list table ip ") + nat::TABLE, &out, &err) ? out : "";
}
