// The PC-side MAC list: the PCs that asked for an address on the PC port.
// The receive path appends, the PC-side DHCP server reads without a lock:
// a node is whole before it is linked in, and nothing is unlinked while the
// module runs (only the shell's delete empties it).
#include "na_internal.h"
#include "netattach/netattach.h"

#include "os/console.h"
#include "os/log.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

struct mac_node {
  uint8_t mac[6];
  mac_node* next;
};

mac_node* g_p_mac_list_base = nullptr;
mac_node* g_tail = nullptr;
int g_count = 0;

} // namespace

int mac_list_addone(const uint8_t mac[6]) {
  if (mac_list_is_exist(mac) != 0 || g_count >= MAC_LIST_MAX) {
    return 0;
  }
  auto* n = new (std::nothrow) mac_node{};
  if (n == nullptr) {
    logMsg("Error, malloc, check broadcast packet,  inner cpmac1\n");
    return 0;
  }
  std::memcpy(n->mac, mac, sizeof n->mac);
  n->next = nullptr;
  if (g_tail == nullptr) {
    g_p_mac_list_base = n;
  } else {
    g_tail->next = n;
  }
  g_tail = n;
  ++g_count;
  return 1;
}

int mac_list_is_exist(const uint8_t mac[6]) {
  for (const mac_node* n = g_p_mac_list_base; n != nullptr; n = n->next) {
    if (std::memcmp(n->mac, mac, sizeof n->mac) == 0) {
      return 1;
    }
  }
  return 0;
}

void mac_list_alldelete() {
  mac_node* n = g_p_mac_list_base;
  g_p_mac_list_base = nullptr;
  g_tail = nullptr;
  g_count = 0;
  while (n != nullptr) {
    mac_node* next = n->next;
    delete n;
    n = next;
  }
}

void mac_list_printall() {
  int i = 0;
  for (const mac_node* n = g_p_mac_list_base; n != nullptr; n = n->next) {
    osPrintf(" %3d: mac = %02x%02x%02x-%02x%02x%02x\n", i++, n->mac[0], n->mac[1], n->mac[2],
             n->mac[3], n->mac[4], n->mac[5]);
  }
}

int get_first_maclist(char* text) {
  const mac_node* n = g_p_mac_list_base;
  if (n == nullptr || text == nullptr) {
    return 0;
  }
  std::snprintf(text, 13, "%02x%02x%02x%02x%02x%02x", n->mac[0], n->mac[1], n->mac[2], n->mac[3],
                n->mac[4], n->mac[5]);
  return 1;
}

void mac_list_power_on() { mac_list_alldelete(); }
