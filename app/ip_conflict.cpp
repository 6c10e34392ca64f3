// IP-conflict handling: the MAC address of the host that claimed our
// address, and the short-lived task "IpCflt" that defends the address with
// four gratuitous ARP requests five seconds apart and then posts the
// release. The defence may end early when that host shows it now uses
// another address (the switch receive hook), so nothing here may wait on
// that path.
#include "app_internal.h"
#include "app/app.h"

#include "netattach/netattach.h"
#include "os/bytes.h"
#include "os/console.h"
#include "os/kernel.h"
#include "os/log.h"

#include <array>
#include <cstring>

uint8_t conflictMacAddress[6];
uint32_t ip_check_continue = 0;
uint32_t ip_check_try_count = 0;
uint32_t conflict_flag = 0;

namespace {

constexpr const char* TASK_NAME = "IpCflt";
constexpr int TASK_PRIORITY = 220;
constexpr int TASK_STACK = 8000;
constexpr int DEFENCE_SECONDS = 5;
constexpr uint32_t DEFENCE_ARPS = 4;
constexpr int ARP_FRAME = 60;

} // namespace

int convert_nibblechar_to_nibbledecimal(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return 0;
}

int convert_bytechar_to_bytedecimal(char high, char low) {
  return 16 * convert_nibblechar_to_nibbledecimal(high) + convert_nibblechar_to_nibbledecimal(low);
}

void save_conflict_macaddress(const char* text) {
  // A text shorter than the 17 characters of a MAC address reads as zeros
  // past its end.
  const size_t n = text != nullptr ? strnlen(text, 17) : 0;
  const auto at = [&](size_t i) { return i < n ? text[i] : '0'; };
  for (size_t i = 0; i < 6; ++i) {
    conflictMacAddress[i] = static_cast<uint8_t>(convert_bytechar_to_bytedecimal(at(3 * i), at(3 * i + 1)));
    osPrintf("conflictMacAddress[%d] = 0x%02x\n", static_cast<int>(i), conflictMacAddress[i]);
  }
  ip_check_try_count = 0;
  if (ip_check_continue == 0) {
    ip_conflict_task_init();
  }
}

void get_conflict_macaddress(uint8_t* buffer) { std::memcpy(buffer, conflictMacAddress, sizeof conflictMacAddress); }

int ip_conflict_task_init() {
  if (taskNameToId(TASK_NAME) != ERROR) {
    logMsg("[%s]Already running IpCflt task\n", reinterpret_cast<os_arg_t>("ip_conflict_task_init"));
    return -1;
  }
  if (taskSpawn(TASK_NAME, TASK_PRIORITY, 0, TASK_STACK, app_task_entry<ip_conflict_task>) == ERROR) {
    logMsg("[%s]Can not create ip_conflict_task.\n", reinterpret_cast<os_arg_t>("ip_conflict_task_init"));
    return -1;
  }
  return 0;
}

void ip_conflict_task() {
  ip_check_continue = 1;
  conflict_flag = 1; // the conflicting host may now end the defence
  taskDelay(DEFENCE_SECONDS * sysClkRateGet());
  while (ip_check_continue == 1) {
    ++ip_check_try_count;
    sendArpToConflictTerminal();
    taskDelay(DEFENCE_SECONDS * sysClkRateGet());
    if (ip_check_try_count >= DEFENCE_ARPS) {
      clean_conflict_flag(); // ends this task
    }
  }
}

void ip_conflict_arp_frame(uint8_t* frame) {
  uint8_t mac[6] = {};
  uint32_t own = 0;
  hwu_get_wan_mac(mac);
  hwu_get_ip_address(&own);
  std::memset(frame, 0, ARP_FRAME);
  std::memset(frame, 0xFF, 6);
  std::memcpy(frame + 6, mac, 6);
  bytes::put_be16(frame + 12, 0x0806);
  bytes::put_be16(frame + 14, 1);
  bytes::put_be16(frame + 16, 0x0800);
  frame[18] = 6;
  frame[19] = 4;
  bytes::put_be16(frame + 20, 1);
  std::memcpy(frame + 22, mac, 6);
  std::memcpy(frame + 28, &own, 4);
  std::memcpy(frame + 38, &own, 4);
}

void sendArpToConflictTerminal() {
  std::array<uint8_t, ARP_FRAME> f{};
  ip_conflict_arp_frame(f.data());
  send_data(f.data(), ARP_FRAME);
}

void close_ip_conflict_task() {
  ip_check_continue = 0;
  ip_check_try_count = 0;
  const int tid = taskNameToId(TASK_NAME);
  if (tid == ERROR) {
    return;
  }
  cm_send_to_network_message(NETWORK_EVENT_IP_CONFLICT_RELEASE, 0, 0, nullptr);
  osPrintf("### IP CONFLICT RELEASE\n");
  taskDelete(tid);
}

void clean_conflict_flag() {
  conflict_flag = 0;
  close_ip_conflict_task();
}

uint32_t get_conflict_flag() { return conflict_flag; }

void ip_conflict_power_on() {
  std::memset(conflictMacAddress, 0, sizeof conflictMacAddress);
  ip_check_continue = 0;
  ip_check_try_count = 0;
  conflict_flag = 0;
}
