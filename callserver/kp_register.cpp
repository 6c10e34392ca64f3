// Registration: the requests in both forms, the answer with its flavour
// detection and status handling, the IAP initial-data handshake and the
// IAP download order.
#include "kp_internal.h"

#include "app/app.h"
#include "upgrade/upgrade.h"
#include "mvx_spy.h"
#include "netattach/netattach.h"
#include "os/console.h"
#include "os/kernel.h"
#include "storage/appconfig.h"
#include "storage/env.h"

#include <cstring>

namespace {

// Payload bytes up to the registration id; the detection fields after them
// may be missing (they read as zeros).
constexpr size_t kVersCheckFields = 12;

// What every request carries besides its identity.
struct Common {
  // in.version is pointed at this buffer, so a Common has to stay where it was filled for as long
  // as in is used.
  char version[16];
  kp_reg_input in;
};

// Fills what both request forms share. The callers add the id and password of the server they
// address, because the server in use and the primary may differ in both.
void common(Common* c, uint32_t aomPort) {
  kp_image_version(c->version, sizeof c->version);
  // Cleared before the fields are set, so that iap_tail_id, which the primary's request alone
  // fills in, reads as empty in the other requests.
  c->in = {};
  c->in.version = c->version;
  c->in.aom_port = aomPort;
  c->in.ip = kp_mcb.own_ip;
  hwu_get_mac_address(c->in.mac);
  c->in.codec = kp_codec_byte(gw_config_record.coding_type);
  c->in.pnp = app_get_pnp_enable() != 0;
}

void sendRequest(const uint8_t* payload, size_t length) {
  kp_send_message(KP_CLASS_WIDE, WIDE_PHONE_START, payload, length);
}

// Refusal texts of a KP server's status 2-11.
const char* refusalText(uint8_t status) {
  static constexpr const char* texts[] = {" PHONEID",  " MAXPHONE", " REGERROR", " DUPLICATE",
                                          " REGLOCK",  " REGPSWD",  " PSWDCHG",  " UIDERROR",
                                          " MACERROR", " MSGSIZE"};
  // Status 2 gives texts[0], " PHONEID", and status 11 gives texts[9], " MSGSIZE". The check
  // covers the array's bounds too, and for null the caller reports no refusal.
  return status >= 2 && status <= 11 ? texts[status - 2] : nullptr;
}

void tftpText(const kp_vers_check& v) { kp_ip_text(v.tftp, kp_mcb.tftp_server); }

// After an accepted upgrade order the client stands still until the reboot.
void upgradeDone() {
  upgrade_busy_claim();
  reset_task_init();
}

// Gives 0 when the primary's setting is no dotted address. The caller also demands a nonzero
// sender, so such a setting cannot match anyone.
uint32_t primaryAddr() {
  if (!kp_is_dotted(kp_mcb.primary_server)) {
    return 0;
  }
  return net::inet_addr(kp_mcb.primary_server);
}

} // namespace

void kp_image_version(char* out, size_t size) { kp_copy_text(out, size, app_get_phone_ver()); }

// Reads the slot's AOM port anew, and through get_ip_aom_port also stores it in kp_mcb.aom_port.
// The same value becomes lpm_port, which the message header takes up, so this has to run before
// the request is sent.
int kp_make_iap_phone_start(kp_mcb_t* mcb) {
  Common c;
  common(&c, get_ip_aom_port(current_server_index));
  c.in.phone_id = mcb->PHONE_ID;
  c.in.phone_pass = mcb->PHONE_PASS;
  kp_fill_iap_phone_start(mcb->iap_payload, c.in);
  mcb->lpm_port = static_cast<uint16_t>(c.in.aom_port);
  osPrintf("get_ip_aom_port = 0x%x\n", c.in.aom_port);
  return 1;
}

// Works with the AOM port already in mcb and does not read the setting again. iap_payload is
// handed over as it stands, whereas kp_fn_primary_phone_start fills its own IAP payload just
// before the same call.
int kp_make_kp_phone_start(kp_mcb_t* mcb) {
  Common c;
  common(&c, mcb->aom_port);
  c.in.phone_id = mcb->PHONE_ID;
  c.in.phone_pass = mcb->PHONE_PASS;
  kp_fill_kp_phone_start(mcb->kp_payload, mcb->iap_payload, c.in);
  return 1;
}

int kp_fn_wide_phone_start(kp_mcb_t* mcb) {
  // Drops the port of an earlier registration. In the KP form the value stays until an accepted
  // answer brings the server's own lpm_port.
  mcb->lpm_port = KP_NO_LPM_PORT;
  const uint8_t* payload;
  size_t length;
  if (mcb->protocol == KP_PROTOCOL_IAP) {
    kp_make_iap_phone_start(mcb); // sets lpm_port from the AOM port again
    payload = mcb->iap_payload;
    length = IAP_PHONE_START_LEN;
    osPrintf("kp_fn_wide_phone_start...IAP\n");
  } else {
    kp_make_kp_phone_start(mcb);
    payload = mcb->kp_payload;
    length = KP_PHONE_START_LEN;
    osPrintf("kp_fn_wide_phone_start...KP\n");
  }
  osPrintf("  server = %s, PHONE_ID = %s\n", mcb->server_ip, mcb->PHONE_ID);
  sendRequest(payload, length);
  return 1;
}

int kp_fn_primary_phone_start(kp_mcb_t* mcb) {
  // Built apart from the slot in use: its payloads, lpm_port and AOM port stay.
  Common c;
  // kp_read_aom_port returns the setting without storing it. get_ip_aom_port would overwrite
  // kp_mcb.aom_port, which belongs to the slot in use.
  common(&c, kp_read_aom_port(1));
  c.in.phone_id = mcb->primary_id;
  c.in.phone_pass = mcb->primary_pass;
  c.in.iap_tail_id = mcb->primary_id;
  uint8_t iap[IAP_PHONE_START_LEN];
  uint8_t kp[KP_PHONE_START_LEN];
  // Needed in both flavours, since the KP form below is made with this payload as an input.
  kp_fill_iap_phone_start(iap, c.in);
  const uint8_t* payload = iap;
  size_t length = sizeof iap;
  if (mcb->protocol == KP_PROTOCOL_IAP) {
    osPrintf("get_ip_aom_port = 0x%x\n", c.in.aom_port);
    osPrintf("kp_fn_wide_phone_start primary server ...IAP\n");
  } else {
    kp_fill_kp_phone_start(kp, iap, c.in);
    payload = kp;
    length = sizeof kp;
    osPrintf("kp_fn_wide_phone_start...primary server \n");
  }
  osPrintf("  primary server = %s, PHONE_ID = %s\n", mcb->primary_server, mcb->primary_id);
  kp_trace(KP_TRACE_LEVEL, "KP: Primayr Server [%20s]  ========> ", kp_wide_name(WIDE_PHONE_START));
  // The port is given explicitly because kp_mcb.lpm_port belongs to the slot in use, and the last
  // argument turns off the general trace since the line above has already named the primary.
  kp_send_message(KP_CLASS_WIDE, WIDE_PHONE_START, payload, length, kp_tx_primary, KP_NO_LPM_PORT,
                  false);
  return 1;
}

// Sorts a registration answer by how far the search for the server's flavour has come. With
// proto_search at 1 the answer goes straight to the status handling. Before that, the first answer
// to an IAP request settles the flavour, and either counts itself or leads to a second request in
// the KP form.
void kp_fn_large_vers_check(const kp_rx_view& m) {
  kp_trace(KP_TRACE_LEVEL, "KP: large_vers_check");
  if (m.payload_length < kVersCheckFields) {
    // status, server, port number and id must all be there; zeros would
    // pass for an acceptance with port number 0
    kp_trace(KP_TRACE_LEVEL, "KP: large_vers_check of %u bytes, ignored",
             static_cast<unsigned>(m.payload_length));
    return;
  }
  // current_server_addr is the sender of the datagram just read, not the configured server. While
  // slot 2, 3 or 4 is in use, an answer from the primary is reported as an event and its status is
  // not evaluated, so the running registration is left alone.
  if (current_server_index != 1 && current_server_addr != 0 &&
      current_server_addr == primaryAddr()) {
    osPrintf("LARGE_VER_CHECK from primary Server !!!\n");
    kp_report_message(KP_EVENT_PRIMARY_ANSWERED, 0, 0, nullptr, nullptr);
    return;
  }
  const kp_payload p{m.payload, m.payload_length};
  if (kp_mcb.proto_search == 1) {
    kp_trace(KP_TRACE_LEVEL, kp_mcb.protocol == KP_PROTOCOL_KP ? "##### 333 KP System #####"
                                                               : "##### 333 IAP System #####");
    kp_fn_vers_check_success(p);
    return;
  }
  if (kp_mcb.protocol == KP_PROTOCOL_KP) {
    kp_trace(KP_TRACE_LEVEL, "KP: large_vers_check: flavour not settled, answer ignored");
    return;
  }
  const kp_vers_check v = kp_parse_vers_check(p);
  // Changes the trace texts only; the flavour comes from kp_detect_protocol in either case.
  const bool uidError = v.status == 9;
  if (uidError) {
    kp_trace(ENTER, "KP: large_vers_check : UIDERROR");
  }
  // Set before the KP request goes out, so that its answer takes the branch for a settled flavour
  // instead of starting the detection again.
  kp_mcb.proto_search = 1;
  if (kp_detect_protocol(v) == KP_PROTOCOL_IAP) {
    kp_mcb.protocol = KP_PROTOCOL_IAP;
    kp_trace(KP_TRACE_LEVEL,
             uidError ? "##### 111 IAP System #####" : "#####222  IAP System #####");
    taskDelay(1000);
    // The request was already in the IAP form, so this same answer can be evaluated.
    kp_fn_vers_check_success(p);
    return;
  }
  kp_mcb.protocol = KP_PROTOCOL_KP;
  kp_trace(KP_TRACE_LEVEL, uidError ? "##### 111 KP System #####" : "##### 222 KP System #####");
  taskDelay(1000);
  // The status just received answered a request in the IAP form and is not acted on. The request
  // is repeated in the KP form, and the answer to that one decides.
  kp_fn_wide_phone_start(&kp_mcb);
}

// Handles refusals and upgrade orders as well as acceptance. In the IAP flavour a status other
// than 0 leads to a download; in the KP flavour 0 accepts, 1 orders an upgrade and 2 to 11 refuse.
void kp_fn_vers_check_success(kp_payload p) {
  const kp_vers_check v = kp_parse_vers_check(p);
  if (kp_mcb.protocol == KP_PROTOCOL_IAP) {
    if (v.status == 0) {
      osPrintf(" iap_large_vers_check->status = %d\n", p.u8(30));
      // Acceptance is not yet success here: the server's initial indication has to follow, and
      // kp_fn_large_initial_ind then reports it.
      kp_fn_wide_initial_req();
      return;
    }
    if (upgrade_param.busy != 0) {
      return;
    }
    tftpText(v);
    osPrintf("[%s : %d] tftp_ip = %s\n", "kp_fn_vers_check_success", __LINE__, kp_mcb.tftp_server);
    if (kp_mcb.tftp_server[0] != '\0') {
      kp_trace_upgr(MINOR, "UPGRADE: IAP Server IP Address %s", kp_mcb.tftp_server);
    }
    // A result other than 1 leaves the client running without a reboot, unlike a failed download
    // in iap_fn_download_req.
    if (kp_upgrade_by_tftp(kp_mcb.tftp_server) == 1) {
      upgrade_busy_claim();
      osPrintf("[%s: %d] upgrade success , iap...\n", "kp_fn_vers_check_success", __LINE__);
      taskDelay(100);
      reset_task_init();
    } else {
      osPrintf("[%s: %d] upgrade fail , iap...\n", "kp_fn_vers_check_success", __LINE__);
    }
    return;
  }
  if (v.status == 0) {
    tftpText(v);
    // A starting value that holds until the first link-test answer replaces it with the server's
    // period.
    kp_mcb.link_test_ttl = 5;
    kp_trace(KP_TRACE_LEVEL, "KP: Send Message(KP AUTH Success) ");
    kp_mcb.lpm_port = v.lpm_port;
    if (app_get_pnp_enable() != 0) {
      // The high byte goes first: a reg_id of 0x1234 becomes the bytes 0x12 and 0x34, whose four
      // nibbles give "1234". text has room for those digits and the terminator.
      const uint8_t id[2] = {static_cast<uint8_t>(v.reg_id >> 8), static_cast<uint8_t>(v.reg_id)};
      char text[5];
      nibble_to_string(text, id, 4);
      sys_setenv("PHONE_ID", text);
    }
    kp_report_message(KP_EVENT_PHONE_START_SUCCESS, 0, 0, nullptr, nullptr);
    return;
  }
  key_led_from_to(4, 16, 0);
  taskDelay(50);
  // The status comes from the datagram, so the LED number is checked before use: status 2 starts
  // at LED 7, while a large status lights nothing.
  if (v.status + 5U < KP_LED_COUNT) {
    key_led_from_to(v.status + 5U, v.status + 6U, 1);
  }
  if (v.status == 1) {
    tftpText(v);
    kp_trace_upgr(MINOR, "UPGRADE: KP Server IP Address %s", kp_mcb.tftp_server);
    if (kp_upgrade_by_tftp(kp_mcb.tftp_server) == 1) {
      upgradeDone();
    }
    return;
  }
  if (const char* text = refusalText(v.status)) {
    kp_report_message(KP_EVENT_AUTH_ERROR, 0, 0, "INVALID", text);
  }
}

// Closes the handshake begun by kp_fn_wide_initial_req. A repeated indication is answered again,
// but success is reported only while auth_success is still 0.
void kp_fn_large_initial_ind(const kp_rx_view& /*m*/) {
  if (kp_mcb.protocol != KP_PROTOCOL_IAP) {
    return;
  }
  kp_fn_wide_initial_end();
  if (kp_mcb.auth_success == 0) {
    kp_report_message(KP_EVENT_PHONE_START_SUCCESS, 0, 0, nullptr, nullptr);
  }
}

void iap_fn_download_req(const kp_rx_view& m) {
  if (kp_mcb.protocol != KP_PROTOCOL_IAP || upgrade_param.busy != 0) {
    return;
  }
  // Parsed into a local buffer, so an order without an address leaves kp_mcb.tftp_server
  // untouched. The memcpy below copies that whole field, so this buffer must not be smaller than
  // it.
  char server[16];
  if (!kp_parse_download_req({m.payload, m.payload_length}, server)) {
    kp_trace(KP_TRACE_LEVEL, "KP: download order without a server address, ignored");
    osPrintf("download ip: no address in the order, ignored\n");
    return;
  }
  osPrintf("download ip = %s\n", server);
  std::memcpy(kp_mcb.tftp_server, server, sizeof kp_mcb.tftp_server);
  kp_trace_upgr(MINOR, "UPGRADE: IAP Server IP Address %s", kp_mcb.tftp_server);
  kp_upgrade_by_tftp(kp_mcb.tftp_server);
  upgradeDone(); // a failed download still reboots, as the server expects
}

int kp_fn_upgrade(uint32_t /*arg*/) { return 1; }
