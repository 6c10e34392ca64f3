// Handlers and builders of the key-telephone vocabulary that the module
// does not act on: the parsers never call them; an operator can run them
// by name from the target shell. A handler takes a payload of up to a
// receive buffer's length (NULL does nothing).
#include "kp_internal.h"

#include "app/app.h"
#include "mvx_spy.h"
#include "os/console.h"
#include "os/kernel.h"
#include "os/shell.h"
#include "storage/env.h"

#include <cstdlib>
#include <cstring>
#include <utility>

// Handlers read a payload through a bounded view and then only trace it, copy settings into
// main_mcb and kp_mcb, or store news text in spot_news. Those that affect the connection change
// the state first and then post KP_IDLE to the transmit task. Builders go the other way and send a
// message at once, with a class and length that depend on the protocol in use.
// kp_dormant_shell_register ties all of them to shell names, the uniform ones from tables.
// spot_news holds up to 298 characters and a terminator, and each new text overwrites the last.
char spot_news[299];

namespace {

// The shell passes a bare pointer without a length, so the view gets the most a receive buffer can
// hold after the header. NULL gets length 0, which the handlers without a null test of their own
// depend on.
kp_payload payloadOf(const uint8_t* p) {
  return {p, p != nullptr ? KP_RX_BUF_LEN - KP_HEADER_LEN : 0};
}

// The same wide message has a different class code under each protocol. The choice is made at each
// call because the protocol can change while running.
uint8_t dormantClass() {
  return kp_mcb.protocol == KP_PROTOCOL_IAP ? KP_CLASS_IAP_WIDE : KP_CLASS_WIDE;
}

// Cuts the text to 298 characters: a length of 400 copies 298 and puts the terminator at index
// 298. A length of 0 empties the text.
void copyNews(kp_payload p, size_t off, size_t length) {
  const size_t n = length < sizeof spot_news - 1 ? length : sizeof spot_news - 1;
  for (size_t i = 0; i < n; ++i) {
    spot_news[i] = static_cast<char>(p.u8(off + i));
  }
  spot_news[n] = '\0';
}

} // namespace

// ---- normal class -----------------------------------------------------------

void kp_fn_normal_duration(const uint8_t* /*payload*/) {}
void kp_fn_normal_dgp_lcd(const uint8_t* /*payload*/) {}
void kp_fn_normal_dgp_tone(const uint8_t* /*payload*/) {}
void kp_fn_normal_dgp_vol(const uint8_t* /*payload*/) {}
void kp_fn_normal_page_all(const uint8_t* /*payload*/) {}

// Traces the names of up to seven codes and changes no state. Byte 1 is the count and the codes
// follow from byte 2: a count of 2 with codes 0 and 2 prints SPEAKER ON and MUTE_ON.
void kp_fn_normal_dgp_msg(const uint8_t* payload) {
  // The index is the code itself, so the order must not change. Codes 14 and 15 have no name and
  // are passed over.
  static constexpr const char* names[31] = {
      "[IAP] - SPEAKER ON",
      "[IAP] - SPEAKER OFF",
      "[IAP] - MUTE_ON",
      "[IAP] - MUTE_OFF",
      "[IAP] - KTONE_ON",
      "[IAP] - KTONE_ON",
      "[IAP] - DUR_ON",
      "[IAP] - DUR_OFF",
      "[IAP] - CLKMD_12",
      "[IAP] - CLKMD_24",
      "[IAP] - DATE_KOR_UP",
      "[IAP] - DATE_KOR_LO",
      "[IAP] - DATE_USA_UP",
      "[IAP] - DATE_USA_LO",
      nullptr,
      nullptr,
      "REQ_VERS",
      "DOR_RLY",
      "SPF_MODE",
      "HFU_MODE",
      "MIC_ON",
      "MIC_OFF",
      "[IAP] - HDSET_ON",
      "[IAP] - HDSET_OFF",
      "[IAP] - OFHK_RING",
      "[IAP] - CURSOR_ON",
      "[IAP] - CURSOR_OFF",
      "[IAP] - PATH_HNDSET",
      "[IAP] - PATH_SPKR",
      "[IAP] - EMIC_ON",
      "[IAP] - EMIC_OFF",
  };
  const kp_payload p = payloadOf(payload);
  const uint8_t count = p.u8(1);
  // A count outside 1-7 drops the whole message; it is not cut down to seven.
  if (count < 1 || count > 7) {
    return;
  }
  for (uint8_t i = 0; i < count; ++i) {
    const uint8_t c = p.u8(2 + i);
    // The range test must come first, as it guards the table access after it.
    if (c < 31 && names[c] != nullptr) {
      kp_trace(ENTER, "%s", names[c]);
    }
  }
}

void kp_fn_normal_dgp_brng(const uint8_t* payload) {
  kp_trace(KP_TRACE_LEVEL, "KP: normal_dgp_brng");
  kp_trace(KP_TRACE_LEVEL, "    - kind_tone : %d", payloadOf(payload).u8(1));
}

void kp_fn_normal_dgp_bton(const uint8_t* payload) {
  kp_trace(KP_TRACE_LEVEL, "KP: normal_dgp_bton");
  kp_trace(KP_TRACE_LEVEL, "    - kind_tone : %d", payloadOf(payload).u8(1));
}

// Byte 1 counts from 1 and the index from 0, so a 3 is stored as 2.
void kp_fn_normal_dgp_ring(const uint8_t* payload) {
  if (payload != nullptr) {
    main_mcb.ring_cadence_index = static_cast<uint16_t>(payloadOf(payload).u8(1) - 1);
  }
}

void kp_fn_normal_dgp_inst(const uint8_t* payload) {
  if (payload == nullptr) {
    return;
  }
  const kp_payload p = payloadOf(payload);
  // This copy reads straight from the pointer and not through the view, so the payload must be at
  // least as long as dgp_inst. It is also why NULL has to be turned away first.
  std::memcpy(kp_mcb.dgp_inst, payload, sizeof kp_mcb.dgp_inst);
  // The volumes come from fixed places in the same block: bytes 3, 15, 1 and 23.
  main_mcb.ring_vol = p.u8(3);
  main_mcb.hs_rx_vol = p.u8(15);
  main_mcb.spk_rx_vol = p.u8(1);
  main_mcb.key_vol = p.u8(23);
}

void kp_fn_normal_dgp_ringled(const uint8_t* payload) {
  kp_trace(KP_TRACE_LEVEL, "[LED]: [RING-RING]RING(%d), BUSY(%d), MSG(%d)",
           payloadOf(payload).u8(1), 0, 0);
}

void kp_fn_normal_disp_info(const uint8_t* payload) {
  const kp_payload p = payloadOf(payload);
  kp_trace(FATAL, "KP: normal_disp_info");
  kp_trace(FATAL, "    - sub_id    : %d", p.u8(0));
  kp_trace(FATAL, "    - serv_type : %d", p.u8(1));
  kp_trace(FATAL, "    - command   : %d", p.u8(2));
  kp_trace(FATAL, "    - position  : %d", p.u8(3));
  // Only the key-telephone protocol prints the news line. A command of 1 means started and any
  // other value stop; spot_news itself is not touched.
  if (payload != nullptr && kp_mcb.protocol == KP_PROTOCOL_KP) {
    osPuts(p.u8(2) == 1 ? "spot news started!!!\n" : "spot news stop!!!\n");
  }
}

// Bytes 16-18 set the voice frame, the jitter and the type of service, and bytes 19-26 set eight
// volumes.
void kp_fn_normal_dsp_value(const uint8_t* payload) {
  if (payload == nullptr) {
    return;
  }
  const kp_payload p = payloadOf(payload);
  kp_trace(KP_TRACE_LEVEL, "KP: normal_dsp_value");
  kp_trace(KP_TRACE_LEVEL, "    - frame_size    : %d(x10ms)", p.u8(16));
  kp_trace(KP_TRACE_LEVEL, "    - jitter_size   : %d(x10ms)", p.u8(17));
  kp_trace(KP_TRACE_LEVEL, "    - tos           : %d(x10ms)", p.u8(18));
  // The byte counts units of 10 ms and 0 stands for one unit: 0 gives 10 and 3 gives 30. The field
  // has 8 bits, so 25 units, or 250 ms, is the most that fits.
  kp_mcb.frame_size = static_cast<uint8_t>(p.u8(16) == 0 ? 10 : 10 * p.u8(16));
  kp_mcb.jitter = p.u8(17);
  kp_mcb.tos = p.u8(18);
  // An open socket takes the new type of service at once. The option needs a full int, hence the
  // local copy of the byte field. Without a socket only the stored value changes.
  if (kp_mcb.kp_phone_sock_fd >= 0) {
    const int tos = kp_mcb.tos;
    net::setsockopt(kp_mcb.kp_phone_sock_fd, NET_IPPROTO_IP, NET_IP_TOS,
                    reinterpret_cast<const char*>(&tos), sizeof tos);
  }
  // The order follows the payload from byte 19 on: byte 24, for example, is entry 5, the key
  // volume.
  uint16_t* volumes[8] = {&main_mcb.ring_vol,  &main_mcb.hs_rx_vol,   &main_mcb.spk_rx_vol,
                          &main_mcb.ring_freq, &main_mcb.side_vol,    &main_mcb.key_vol,
                          &main_mcb.tx_vol,    &main_mcb.off_ring_vol};
  for (size_t i = 0; i < 8; ++i) {
    // 0xFF means leave this volume as it is, so a message can change some of the eight and keep
    // the rest.
    if (p.u8(19 + i) != 0xFF) {
      *volumes[i] = p.u8(19 + i);
    }
  }
}

// ---- large class ------------------------------------------------------------

void kp_fn_large_spot_news(const uint8_t* payload) {
  kp_trace(KP_TRACE_LEVEL, "KP: large_spot_news");
  if (payload == nullptr || kp_mcb.protocol != KP_PROTOCOL_KP) {
    return;
  }
  const kp_payload p = payloadOf(payload);
  // The length is the 16-bit value in bytes 0 and 1, and the text starts at byte 2. copyNews cuts
  // a length above 298.
  copyNews(p, 2, p.u16(0));
  kp_trace(KP_TRACE_LEVEL, "length = %x, news[0]     = 0x%x\n", p.u16(0), p.u8(2));
  kp_trace(KP_TRACE_LEVEL, "news          = %s\n", spot_news);
}

// Stores the text only when byte 9 is 1, 8 or 9. The length is the single byte 19, at most 255, so
// it always fits spot_news; the text starts at byte 20.
void kp_fn_large_spot(const uint8_t* payload) {
  const kp_payload p = payloadOf(payload);
  if (payload != nullptr && kp_mcb.protocol == KP_PROTOCOL_KP &&
      (p.u8(9) == 1 || p.u8(9) == 8 || p.u8(9) == 9)) {
    copyNews(p, 20, p.u8(19));
  }
}

// Has the same layout as kp_fn_large_spot, but stores the text whatever byte 9 holds.
void kp_fn_large_emergency_msg(const uint8_t* payload) {
  const kp_payload p = payloadOf(payload);
  if (payload != nullptr && kp_mcb.protocol == KP_PROTOCOL_KP) {
    copyNews(p, 20, p.u8(19));
  }
}

// The reset type is only traced. Whatever its value, the one effect is a KP_IDLE event for the
// transmit task.
void kp_fn_large_sys_reset(const uint8_t* payload) {
  kp_trace(ENTER, "KP: large_sys_reset");
  kp_trace(ENTER, "    - reset_type : %d", payloadOf(payload).u8(0));
  kp_report_message(KP_IDLE, 0, 0, nullptr, nullptr);
}

void kp_fn_large_svr_reconn(const uint8_t* payload) {
  osPrintf("####### Server Reconnect Msg Rx ######## \n");
  const kp_payload p = payloadOf(payload);
  // Only 0x34 in byte 0 brings a new server address, as four bytes from byte 2 on. The text is
  // stored in kp_mcb and the settings before the socket is refreshed, so the refresh comes after
  // the change.
  if (p.u8(0) == 0x34) {
    const uint8_t b[4] = {p.u8(2), p.u8(3), p.u8(4), p.u8(5)};
    kp_ip_text(b, kp_mcb.server_ip);
    sys_setenv("SYSTEM_IP", kp_mcb.server_ip);
    kp_refresh_server_sock();
  }
  // This part runs for any value of byte 0: registration and protocol search start over with the
  // IAP protocol. KP_IDLE is posted last, so the transmit task finds the state already cleared.
  kp_mcb.auth_success = 0;
  kp_mcb.phone_start_fail = 0;
  kp_mcb.proto_search = 0;
  kp_mcb.protocol = KP_PROTOCOL_IAP;
  kp_report_message(KP_IDLE, 0, 0, nullptr, nullptr);
}

// Uses KP_CLASS_WIDE under both protocols, unlike the builders that ask dormantClass.
int kp_fn_wide_rr_msg() {
  const uint8_t p[2] = {1, 0xFF};
  return kp_send_message(KP_CLASS_WIDE, WIDE_RR_MSG, p, sizeof p);
}

void kp_fn_large_rr_msg(const uint8_t* /*payload*/) { kp_fn_wide_rr_msg(); }

// Moves the phone back to server slot 1, and does nothing under the other protocol or when slot 1
// is already in use. The caller is blocked through both delays, which can last many seconds.
void iap_fn_load_balance(const uint8_t* /*payload*/) {
  if (kp_mcb.protocol != KP_PROTOCOL_IAP || current_server_index == 1) {
    return;
  }
  osPrintf("######################################\n");
  osPrintf("Load Balancing Msg received !!!!!!!!!\n");
  osPrintf("######################################\n");
  // Registration is dropped and the alive timer stopped before the wait, so that no
  // LINK_TEST_TIMER event is posted during it.
  kp_mcb.auth_success = 0;
  if (kp_mcb.alive_timer.running != 0) {
    kp_timer_stop(kp_mcb.alive_timer);
  }
  osPrintf("link_test_ttl = %d\n", kp_mcb.link_test_ttl);
  // At 500 ticks per second this is three seconds for each unit of link_test_ttl: a value of 10
  // waits 30 seconds.
  taskDelay(1500 * kp_mcb.link_test_ttl);
  // Adds a random 500 to 5000 ticks, one to ten seconds at that rate, which spreads out phones
  // told to move at the same moment.
  taskDelay((std::rand() % 10 + 1) * 500);
  // The slot must change before getServer, which loads the server of the slot in use into main_mcb
  // and kp_mcb. The three local buffers are there only because getServer fills them too.
  current_server_index = 1;
  char address[16];
  char id[17];
  char password[16];
  getServer(address, id, password);
  kp_refresh_server_sock();
  kp_report_message(KP_IDLE, 0, 0, nullptr, nullptr);
}

// Replaces the server address in memory only. Unlike kp_fn_large_svr_reconn it saves no setting,
// refreshes no socket and posts no event. A text that is not a dotted address leaves the old one
// in place.
void iap_fn_gkip_change(const uint8_t* payload) {
  char text[17];
  if (kp_mcb.protocol == KP_PROTOCOL_IAP &&
      payloadOf(payload).text(0, 16, false, text, sizeof text) && kp_is_dotted(text)) {
    std::memcpy(kp_mcb.server_ip, text, sizeof kp_mcb.server_ip);
  }
}

// ---- wide builders ----------------------------------------------------------

int kp_fn_wide_digit_str(const char* text, uint32_t flag, uint32_t mode) {
  // Bytes 0-15 hold the text padded with zeros, byte 16 the flag and byte 17 the mode. "123" fills
  // three bytes and leaves thirteen zero; a text of 16 or more characters fills the field without
  // a terminator.
  uint8_t p[18] = {};
  for (size_t i = 0; i < 16 && text != nullptr && text[i] != '\0'; ++i) {
    p[i] = static_cast<uint8_t>(text[i]);
  }
  // Any flag other than 0 is sent as 1.
  p[16] = flag != 0 ? 1 : 0;
  // A mode other than 0, 1 or 0xFF is not passed on, and byte 17 stays 0.
  if (mode == 0 || mode == 1 || mode == 0xFF) {
    p[17] = static_cast<uint8_t>(mode);
  }
  return kp_send_message(dormantClass(), WIDE_DIGIT_STR, p, sizeof p);
}

// Under the key-telephone protocol nothing is sent, yet the result is 1. Otherwise the message
// goes out with a length but no data pointer, as in zeroBuilder.
int kp_fn_wide_handset_mode() {
  if (kp_mcb.protocol == KP_PROTOCOL_KP) {
    return 1;
  }
  return kp_send_message(KP_CLASS_IAP_WIDE, WIDE_HANDSET_MODE, nullptr, 2);
}

namespace {

// One message that is sent without data of its own. The two lengths can differ by protocol:
// kp_fn_wide_conf_set takes 12 bytes under one and 44 under IAP.
struct ZeroBuilder {
  const char* name;
  uint8_t type;
  uint16_t kpLength;
  uint16_t iapLength;
};

constexpr ZeroBuilder kZero[] = {
    {"kp_fn_wide_phone_db0", 6, 200, 58},      {"kp_fn_wide_program_msg_t", 10, 80, 80},
    {"kp_fn_wide_vdial_number", 11, 262, 262}, {"kp_fn_wide_soft_key", 13, 1, 1},
    {"kp_fn_wide_prog_key", 14, 1, 1},         {"kp_fn_wide_conf_group", 15, 1216, 1216},
    {"kp_fn_wide_conf_dial", 17, 1, 1},        {"kp_fn_wide_conf_set", 18, 12, 44},
    {"kp_fn_wide_conf_delete", 19, 12, 1},     {"kp_fn_wide_conf_add", 20, 12, 12},
    {"kp_fn_wide_conf_trans", 21, 4, 4},       {"kp_fn_wide_text_msg", 22, 160, 160},
    {"kp_fn_wide_text_send", 23, 6, 6},        {"kp_fn_wide_sms_send", 24, 96, 96},
    {"kp_fn_wide_sms_open", 25, 2, 2},         {"kp_fn_wide_sms_cancel", 26, 8, 12},
    {"kp_fn_wide_sms_buff", 27, 96, 96},       {"kp_fn_wide_spot_choice", 33, 10, 10},
    {"kp_fn_wide_exec_state", 34, 6, 6},       {"kp_fn_wide_exec_data", 35, 4, 4},
};

// A shell command receives only its arguments and could not tell which row it stands for. The row
// number is therefore a template parameter, which gives each row a function of its own.
template <size_t I> os_arg_t zeroBuilder(const os_arg_t* /*argv*/) {
  const ZeroBuilder& b = kZero[I];
  // The length is chosen at the call and not at registration, so it follows a later change of
  // protocol.
  return kp_send_message(dormantClass(), b.type, nullptr,
                         kp_mcb.protocol == KP_PROTOCOL_IAP ? b.iapLength : b.kpLength);
}

// The fold expands to one registration per index, in table order, pairing each name with the
// function made for the same row.
template <size_t... I> void registerZero(std::index_sequence<I...> /*unused*/) {
  (osShellRegister(kZero[I].name, &zeroBuilder<I>, "dormant builder", ""), ...);
}

// Shared by all the names in kLargeNothing, so a command typed by one of them is accepted and
// gives 0.
os_arg_t nothing(const os_arg_t* /*argv*/) { return 0; }

// Large handlers that do nothing: each name, one body.
constexpr const char* kLargeNothing[] = {
    "kp_fn_large_call_resp",      "kp_fn_large_call_status",  "kp_fn_large_idle_status",
    "kp_fn_large_call_number",    "kp_fn_large_call_name",    "kp_fn_large_dial_number",
    "kp_fn_large_dial_name",      "kp_fn_large_phone_db0",    "kp_fn_large_phone_db1",
    "kp_fn_large_phone_db2",      "kp_fn_large_phone_db3",    "kp_fn_large_onoff_disp",
    "kp_fn_large_pmsg_txt",       "kp_fn_large_soft_menu",    "kp_fn_large_soft_list",
    "kp_fn_large_prog_key",       "kp_fn_large_soft_enbloc",  "kp_fn_large_key_enbloc",
    "kp_fn_large_conf_start",     "kp_fn_large_conf_end",     "kp_fn_large_conf_group",
    "kp_fn_large_conf_status",    "kp_fn_large_conf_trans",   "kp_fn_large_idle_screen",
    "kp_fn_large_spot_call",      "kp_fn_large_text_msg",     "kp_fn_large_text_recv",
    "kp_fn_large_text_start",     "kp_fn_large_sms_recv",     "kp_fn_large_sms_send",
    "kp_fn_large_sms_open",       "kp_fn_large_sms_clear",    "kp_fn_large_sms_text",
    "kp_fn_large_sms_allreq",     "kp_fn_large_sms_cancel",   "kp_fn_large_audio_ctrl",
    "kp_fn_large_call_diconnect", "kp_fn_large_missed_call",  "kp_fn_large_spot_choice",
    "kp_fn_large_spot_info",      "kp_fn_large_exec_state",   "kp_fn_large_exec_fixed",
    "kp_fn_large_exec_data",      "kp_fn_large_error_resp",   "kp_fn_large_disp_info",
    "kp_fn_large_sms_sended",     "kp_fn_large_sms_canceled", "kp_fn_large_bgm_state",
};

} // namespace

// Handlers with a body of their own need a line here to be reachable from the shell. Names in the
// two tables are picked up by the loop and the call at the end.
void kp_dormant_shell_register() {
  osShellAdd<&kp_fn_normal_duration>("kp_fn_normal_duration");
  osShellAdd<&kp_fn_normal_dgp_msg>("kp_fn_normal_dgp_msg");
  osShellAdd<&kp_fn_normal_dgp_lcd>("kp_fn_normal_dgp_lcd");
  osShellAdd<&kp_fn_normal_dgp_tone>("kp_fn_normal_dgp_tone");
  osShellAdd<&kp_fn_normal_dgp_vol>("kp_fn_normal_dgp_vol");
  osShellAdd<&kp_fn_normal_page_all>("kp_fn_normal_page_all");
  osShellAdd<&kp_fn_normal_dgp_brng>("kp_fn_normal_dgp_brng");
  osShellAdd<&kp_fn_normal_dgp_bton>("kp_fn_normal_dgp_bton");
  osShellAdd<&kp_fn_normal_dgp_ring>("kp_fn_normal_dgp_ring");
  osShellAdd<&kp_fn_normal_dgp_inst>("kp_fn_normal_dgp_inst");
  osShellAdd<&kp_fn_normal_dgp_ringled>("kp_fn_normal_dgp_ringled");
  osShellAdd<&kp_fn_normal_disp_info>("kp_fn_normal_disp_info");
  osShellAdd<&kp_fn_normal_dsp_value>("kp_fn_normal_dsp_value");
  osShellAdd<&kp_fn_large_spot_news>("kp_fn_large_spot_news");
  osShellAdd<&kp_fn_large_spot>("kp_fn_large_spot");
  osShellAdd<&kp_fn_large_emergency_msg>("kp_fn_large_emergency_msg");
  osShellAdd<&kp_fn_large_sys_reset>("kp_fn_large_sys_reset");
  osShellAdd<&kp_fn_large_svr_reconn>("kp_fn_large_svr_reconn");
  osShellAdd<&kp_fn_large_rr_msg>("kp_fn_large_rr_msg");
  osShellAdd<&iap_fn_load_balance>("iap_fn_load_balance");
  osShellAdd<&iap_fn_gkip_change>("iap_fn_gkip_change");
  osShellAdd<&kp_fn_wide_digit_str>("kp_fn_wide_digit_str");
  osShellAdd<&kp_fn_wide_handset_mode>("kp_fn_wide_handset_mode");
  osShellAdd<&kp_fn_wide_rr_msg>("kp_fn_wide_rr_msg");
  for (const char* name : kLargeNothing) {
    osShellRegister(name, &nothing, "dormant handler", "p");
  }
  // The number of indexes comes from the size of kZero, so a new row is registered without a
  // change here.
  registerZero(std::make_index_sequence<std::size(kZero)>{});
}
