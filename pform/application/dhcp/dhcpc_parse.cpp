// The option walk, the option index and the acceptance checks of a
// received message. Nothing here reads past the received length or the
// 748 bytes of a message.
#include "dhcpc_internal.h"

#include "os/bytes.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr uint8_t CODE_LISTED_MAX = 177;

// The size the standard fixes for an option, 0 when its length byte rules.
constexpr std::array<uint8_t, 256> fixed_sizes() {
  std::array<uint8_t, 256> s{};
  for (uint8_t c : {1, 2, 24, 28, 32, 35, 38, 50, 51, 54, 58, 59}) {
    s[c] = 4;
  }
  for (uint8_t c : {13, 22, 26, 57}) {
    s[c] = 2;
  }
  for (uint8_t c : {19, 20, 23, 27, 29, 30, 31, 34, 36, 37, 39, 46, 52, 53}) {
    s[c] = 1;
  }
  return s;
}
constexpr std::array<uint8_t, 256> FIXED_SIZE = fixed_sizes();

struct slot_of_code {
  uint8_t code;
  int slot;
};
// Slot per option code, in the index's order.
constexpr slot_of_code INDEX_SLOTS[] = {
    {53, OPT_MSG_TYPE},      {54, OPT_SERVER_ID},      {51, OPT_LEASE_TIME}, {58, OPT_T1},
    {59, OPT_T2},            {1, OPT_SUBNET_MASK},     {28, OPT_BROADCAST},  {56, OPT_MESSAGE},
    {60, OPT_CLASS_ID},      {42, OPT_NTP_SERVERS},    {4, OPT_TIME_SERVERS}, {6, OPT_DNS_SERVERS},
    {9, OPT_LPR_SERVERS},    {12, OPT_HOST_NAME},      {15, OPT_DOMAIN_NAME}, {40, OPT_NIS_DOMAIN},
    {3, OPT_ROUTERS},        {2, OPT_TIME_OFFSET},     {7, OPT_LOG_SERVERS}, {66, OPT_TFTP_NAME},
    {67, OPT_BOOT_FILE},     {43, OPT_VENDOR},         {122, OPT_122},       {128, OPT_CALL_SERVER},
};

constexpr std::array<int, 256> slots_by_code() {
  std::array<int, 256> s{};
  s.fill(-1);
  for (const slot_of_code& e : INDEX_SLOTS) {
    s[e.code] = e.slot;
  }
  return s;
}
constexpr std::array<int, 256> SLOT_OF = slots_by_code();

// Address lists: a length that is no multiple of 4 drops the option.
bool address_list(uint8_t code) {
  return code == 3 || code == 4 || code == 6 || code == 7 || code == 9 || code == 42 || code == 60;
}

} // namespace

int getOptions(dhcp_opt_list list, const uint8_t* message, size_t length) {
  std::fill(list, list + DHCP_OPT_SLOTS, nullptr);
  const size_t end = std::min(length, DHCP_MSG_MAX);
  size_t at = DHCP_OPTIONS_AT;
  int n = 0;
  while (at < end) {
    const uint8_t code = message[at];
    if (code == DHO_END) {
      break;
    }
    if (code == DHO_PAD) {
      ++at;
      continue;
    }
    if (at + 1 >= end) {
      break; // no room for the length byte
    }
    const size_t len = message[at + 1];
    if (at + 2 + len > end) {
      break; // the value would run past the message
    }
    const uint8_t fixed = FIXED_SIZE[code];
    if (code <= CODE_LISTED_MAX && (fixed == 0 || fixed == len) && n < DHCP_OPT_SLOTS) {
      list[n++] = message + at;
    }
    at += 2 + len;
  }
  return n;
}

void dhcpc_index_options(dhcp_opt_list index, const dhcp_opt_list list, int count) {
  std::fill(index, index + DHCP_OPT_SLOTS, nullptr);
  for (int i = 0; i < count && i < DHCP_OPT_SLOTS; ++i) {
    const uint8_t* opt = list[i];
    const int slot = SLOT_OF[opt[0]];
    if (slot < 0 || (address_list(opt[0]) && opt[1] % 4 != 0)) {
      continue;
    }
    index[slot] = opt + 1; // the last occurrence wins
  }
}

bool dhcpc_opt_addr(const dhcp_opt_list index, int slot, uint32_t* addr) {
  if (dhcpc_opt_len(index, slot) != 4) {
    return false;
  }
  std::memcpy(addr, dhcpc_opt_value(index, slot), 4);
  return true;
}

bool dhcpc_opt_be32(const dhcp_opt_list index, int slot, uint32_t* value) {
  if (dhcpc_opt_len(index, slot) != 4) {
    return false;
  }
  *value = bytes::get_be32(dhcpc_opt_value(index, slot));
  return true;
}

size_t dhcpc_opt_text(const dhcp_opt_list index, int slot, char* out, size_t size) {
  if (size == 0) {
    return 0;
  }
  out[0] = '\0';
  if (!dhcpc_opt_has(index, slot)) {
    return 0;
  }
  const size_t n = std::min(dhcpc_opt_len(index, slot), size - 1);
  std::memcpy(out, dhcpc_opt_value(index, slot), n);
  out[n] = '\0';
  return n;
}

int dhcpc_msg_type(const dhcp_opt_list index) {
  return dhcpc_opt_len(index, OPT_MSG_TYPE) == 1 ? dhcpc_opt_value(index, OPT_MSG_TYPE)[0] : 0;
}

dhcpc_reply dhcpc_check_reply(const uint8_t* message, size_t length, const uint8_t* sent,
                              dhcp_opt_list index, bool pnp) {
  dhcpc_reply r{};
  r.verdict = dhcpc_verdict::not_ours;
  std::fill(index, index + DHCP_OPT_SLOTS, nullptr);
  if (length < DHCP_OPTIONS_AT || message[DHO_OP] != 2 ||
      std::memcmp(message + DHO_XID, sent + DHO_XID, 4) != 0) {
    return r;
  }
  const size_t hlen = std::min<size_t>(sent[DHO_HLEN], 16);
  if (std::memcmp(message + DHO_CHADDR, sent + DHO_CHADDR, hlen) != 0) {
    return r;
  }
  dhcp_opt_list list;
  dhcpc_index_options(index, list, getOptions(list, message, length));
  r.type = dhcpc_msg_type(index);
  if (r.type == 0) {
    r.verdict = dhcpc_verdict::no_type;
    return r;
  }
  // A NAK carries no plug-and-play options: the rules are for offers and leases.
  if (pnp && (r.type == DHCPOFFER || r.type == DHCPACK)) {
    const bool callServer = dhcpc_opt_has(index, OPT_CALL_SERVER);
    const bool vendor = dhcpc_opt_has(index, OPT_VENDOR);
    if (!callServer && !vendor) {
      r.verdict = dhcpc_verdict::pnp_none;
      return r;
    }
    if (!vendor) {
      if (!dhcpc_opt_has(index, OPT_TFTP_NAME)) {
        r.verdict = dhcpc_verdict::pnp_no_tftp_name;
        return r;
      }
      dhcpc_opt_text(index, OPT_TFTP_NAME, r.tftp_name, sizeof r.tftp_name);
      if (std::strcmp(r.tftp_name, DHCPC_VENDOR_TEXT) != 0) {
        r.verdict = dhcpc_verdict::pnp_tftp_mismatch;
        return r;
      }
      r.tftp_name_ok = true;
    } else {
      dhcpc_opt_text(index, OPT_VENDOR, r.vendor, sizeof r.vendor);
      if (checkKDXOrOption(r.vendor) != 0) {
        r.verdict = dhcpc_verdict::pnp_vendor_bad;
        return r;
      }
      r.vendor_ok = true;
    }
  }
  if (r.type == DHCPOFFER && !dhcpc_opt_has(index, OPT_LEASE_TIME)) {
    r.verdict = dhcpc_verdict::offer_no_lease;
    return r;
  }
  if (r.type == DHCPACK) {
    if (!dhcpc_opt_has(index, OPT_SERVER_ID)) {
      r.verdict = dhcpc_verdict::ack_no_server;
      return r;
    }
    if (bytes::get_be32(message + DHO_YIADDR) == 0) {
      r.verdict = dhcpc_verdict::ack_no_address;
      return r;
    }
  }
  r.verdict = dhcpc_verdict::accepted;
  return r;
}
