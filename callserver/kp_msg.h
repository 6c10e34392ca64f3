// Call-server datagrams: the 12-byte header, the classes and types of both
// directions, the payloads the module builds and the ones it reads. Every
// multi-byte field is big-endian; texts are NUL-terminated inside fixed
// fields; an IPv4 field holds the address bytes in network order.
//
// Builders here are pure: they fill caller buffers from explicit inputs.
// Parsers take the received bytes and their count and never read past it;
// a field beyond the end reads as 0, as it would from the cleared receive
// buffer of the client.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>

// ---- ports, sizes, flavours -------------------------------------------------

inline constexpr uint16_t KP_SIGNAL_PORT = 6000;
inline constexpr uint16_t KP_MEDIA_PORT = 9000;
inline constexpr size_t KP_HEADER_LEN = 12;
inline constexpr size_t KP_MAX_PAYLOAD = 1216;
inline constexpr size_t KP_MSG_BUF_LEN = KP_HEADER_LEN + KP_MAX_PAYLOAD; // 1228
inline constexpr size_t KP_RX_BUF_LEN = 512;
inline constexpr uint16_t KP_NO_LPM_PORT = 0xFFFF;

inline constexpr uint32_t KP_PROTOCOL_KP = 0;
inline constexpr uint32_t KP_PROTOCOL_IAP = 1;

inline constexpr uint8_t KP_MARK0 = 0x7E;
inline constexpr uint8_t KP_MARK1 = 0x80;

// ---- classes ----------------------------------------------------------------

inline constexpr uint8_t KP_CLASS_NORMAL = 0x10;
inline constexpr uint8_t KP_CLASS_LARGE = 0x11;
inline constexpr uint8_t KP_CLASS_WIDE = 41;
inline constexpr uint8_t KP_CLASS_IAP_WIDE = 39;

// ---- types received ---------------------------------------------------------

inline constexpr uint8_t NORMAL_DGP_DATE = 15;
inline constexpr uint8_t NORMAL_DURATION = 16;
inline constexpr uint8_t NORMAL_LED = 17;
inline constexpr uint8_t LARGE_INITIAL_IND = 0;
inline constexpr uint8_t LARGE_VERS_CHECK = 1;
inline constexpr uint8_t LARGE_LED_DATA = 30;
inline constexpr uint8_t LARGE_SYS_RESET = 49;
inline constexpr uint8_t LARGE_LINK_TEST = 54;
inline constexpr uint8_t LARGE_IPPHONE_RESET = 160;
inline constexpr uint8_t LARGE_AOM_ALIVE_REQ = 170;
inline constexpr uint8_t LARGE_AOM_ALIVE_RES = 171;
inline constexpr uint8_t LARGE_AOM_SETUP_REQ = 172;
inline constexpr uint8_t LARGE_AOM_SETUP_RES = 173;
inline constexpr uint8_t LARGE_AOM_REGISTER_ALLOWED = 240;
inline constexpr uint8_t LARGE_AOM_LED = 241;
inline constexpr uint8_t LARGE_AOM_REREGISTER = 242;

// IAP orders are marked by routing byte 8 (header offset 8) and their kind
// in byte 9, whatever the class and type.
inline constexpr uint8_t KP_IAP_ORDER_MARK = 0x0B;
inline constexpr uint8_t IAP_AOM_LED = 0x00;
inline constexpr uint8_t IAP_IPP_RESTART = 0xA0;
inline constexpr uint8_t IAP_DOWNLOAD_REQ = 0xA3;

// ---- types sent -------------------------------------------------------------

inline constexpr uint8_t WIDE_EVENT_DATA = 0;
inline constexpr uint8_t WIDE_PHONE_START = 1;
inline constexpr uint8_t WIDE_INITIAL_REQ = 2;
inline constexpr uint8_t WIDE_UPGRADE_LOCK = 3;
inline constexpr uint8_t WIDE_PROGRAM_BUSY = 4;
inline constexpr uint8_t WIDE_DIGIT_STR = 5;
inline constexpr uint8_t WIDE_DATA_REQ = 28;
inline constexpr uint8_t WIDE_INITIAL_END = 39;
inline constexpr uint8_t WIDE_LINK_TEST = 54;
inline constexpr uint8_t WIDE_HANDSET_MODE = 101;
inline constexpr uint8_t WIDE_RR_MSG = 114;
inline constexpr uint8_t WIDE_REQUEST_AOMINFO = 242;

// Payload lengths of what the module sends.
inline constexpr size_t KP_PHONE_START_LEN = 60;
inline constexpr size_t IAP_PHONE_START_LEN = 80;
inline constexpr size_t KP_LINK_TEST_LEN = 8;
inline constexpr size_t IAP_LINK_TEST_LEN = 22;
inline constexpr size_t KP_AOM_ANSWER_LEN = 8;

// Event codes of WIDE_EVENT_DATA.
inline constexpr uint8_t KP_EV_KEY_RELEASED = 0;
inline constexpr uint8_t KP_EV_HOOK_OFF = 1;
inline constexpr uint8_t KP_EV_HOOK_ON = 2;
inline constexpr uint8_t KP_EV_DIGIT = 4;
inline constexpr uint8_t KP_EV_KEY_41 = 41;
inline constexpr uint8_t KP_EV_KEY_42 = 42;

// ---- trace names ------------------------------------------------------------

inline constexpr size_t KP_NORMAL_EVENT_COUNT = 71;
inline constexpr size_t KP_LARGE_EVENT_COUNT = 173;
inline constexpr size_t KP_WIDE_EVENT_COUNT = 101;
extern const std::array<const char*, KP_NORMAL_EVENT_COUNT> KP_NORMAL_EVENT_str;
extern const std::array<const char*, KP_LARGE_EVENT_COUNT> KP_LARGE_EVENT_str;
extern const std::array<const char*, KP_WIDE_EVENT_COUNT> KP_WIDE_EVENT_str;
// The name of a type, "" beyond the table or without a name.
const char* kp_normal_name(uint32_t type);
const char* kp_large_name(uint32_t type);
const char* kp_wide_name(uint32_t type);
// The name a sent message is traced with (large class for the two answers).
const char* kp_sent_name(uint8_t cls, uint8_t type);

// ---- header -----------------------------------------------------------------

// The class a message of this type goes in for the flavour.
uint8_t kp_class_for(uint32_t protocol, uint8_t type);
// Fills the 12 header bytes: markers, lpm_port, payload_length + 12, the
// flavour's routing bytes (in IAP chosen by the class), class and type.
void kp_header_fill(uint8_t* header, uint32_t protocol, uint16_t lpm_port, size_t payload_length,
                    uint8_t cls, uint8_t type);

// A received datagram seen through its header. Only routing bytes 8 and 9
// mean something to the module.
struct kp_rx_view {
  const uint8_t* data;
  size_t length; // the bytes received
  uint8_t cls;
  uint8_t type;
  uint8_t route8;
  uint8_t route9;
  const uint8_t* payload;
  size_t payload_length;
};
// true for 12 to 511 bytes that start with the two markers.
bool kp_rx_parse(const uint8_t* data, size_t length, kp_rx_view* out);

// Bounded field reads of a payload: 0 beyond the received bytes.
struct kp_payload {
  const uint8_t* p;
  size_t n;
  uint8_t u8(size_t off) const { return off < n ? p[off] : 0; }
  uint16_t u16(size_t off) const { return static_cast<uint16_t>((u8(off) << 8) | u8(off + 1)); }
  uint32_t u32(size_t off) const { return (static_cast<uint32_t>(u16(off)) << 16) | u16(off + 2); }
  // Copies the text of the field [off, off + width) into out (room bytes:
  // width, or width + 1 when full is allowed): up to its NUL, or the whole field when full is
  // allowed. false when the field has no NUL (and may not be full), reaches
  // past the received bytes, or holds a byte outside printable ASCII.
  bool text(size_t off, size_t width, bool full, char* out, size_t room) const;
};

// ---- values of the module's messages ----------------------------------------

// The KP flavour numbers keys column-major: k becomes 48 + 16 * (k mod 4) + k div 4.
uint8_t kp_key_to_kp_id(uint8_t key);
// WIDE_EVENT_DATA payload (2 bytes); the KP flavour renumbers the key.
void kp_event_payload(uint8_t* out, uint32_t protocol, uint8_t code, uint8_t key);

// BCD packing of a version text: '0'-'9' 0-9, '*' and ':' 0xA, '#' and ';'
// 0xB, '<' 0xC, 'p' and '=' 0xD; stops at the first other character; a
// missing low digit is 0xF, the rest of out stays 0xFF. Gives the bytes used.
int str_2_nib(const char* text, int length, uint8_t* out);
// Upper-case hexadecimal digits of bytes (two per byte, high first) and a NUL.
void nibble_to_string(char* out, const uint8_t* bytes, int digits);
char nibble_to_char(uint8_t n);
// The decimal value of a four-digit version text (0105 gives 105).
uint32_t kp_version_number(const char* text);
// The codec byte for the record's coding type.
uint8_t kp_codec_byte(uint8_t coding_type);

// What a registration request carries.
struct kp_reg_input {
  const char* version; // image version text of the running bank
  uint32_t aom_port;
  uint32_t ip; // network order
  uint8_t mac[6];
  uint8_t codec;
  const char* phone_id;
  const char* phone_pass;
  bool pnp;                // plug-and-play: the MAC digits stand for the id
  const char* iap_tail_id; // IAP bytes 64-79 outside plug-and-play (NULL: zeros)
};
void kp_fill_iap_phone_start(uint8_t* out /*80*/, const kp_reg_input& in);
// Bytes 2-17 and the codec byte come from the IAP payload, built first.
void kp_fill_kp_phone_start(uint8_t* out /*60*/, const uint8_t* iap /*80*/, const kp_reg_input& in);
void kp_fill_kp_link_test(uint8_t* out /*8*/, const uint8_t mac[6]);
void kp_fill_iap_link_test(uint8_t* out /*22*/, uint32_t aom_port, uint16_t lpm_port, uint32_t ip,
                           uint8_t place_mode, uint32_t version);

// ---- orders the module reads ------------------------------------------------

struct kp_vers_check {
  uint8_t status;
  uint8_t tftp[4]; // address bytes
  uint16_t lpm_port;
  uint16_t reg_id;
  uint16_t f24, f26, f30, f32, f34;
  uint8_t b27;
};
kp_vers_check kp_parse_vers_check(kp_payload p);
// KP_PROTOCOL_IAP or KP_PROTOCOL_KP for a first answer.
uint32_t kp_detect_protocol(const kp_vers_check& v);

struct kp_link_answer {
  bool good;
  uint16_t period; // seconds, at least 5
  uint8_t limit;   // 4 when the server gives 0
};
kp_link_answer kp_parse_link_answer(kp_payload p);

// LED task events and the blink rate of "on".
inline constexpr uint8_t KP_LED_ON = 1;
inline constexpr uint8_t KP_LED_FLICKER = 2;
inline constexpr uint8_t KP_LED_OFF = 3;
inline constexpr uint8_t KP_LED_NONE = 0; // no order
inline constexpr uint32_t KP_LED_COUNT = 64;

struct kp_led_order {
  uint8_t event; // KP_LED_*; KP_LED_NONE for no order
  uint8_t rate;
};
// Servers number the LEDs row-wise in groups of 16: LED = 4 * (i mod 16) + i div 16.
uint32_t kp_server_index_to_led(uint32_t index);
// State code of a KP table entry or an IAP LED message (bits 0-2).
kp_led_order kp_led_state_order(uint8_t state);
// Colour of IAP LED flag bits 6-7.
uint8_t kp_iap_colour(uint8_t flags);
// Order of an IAP AOM LED cadence code; event KP_LED_NONE for 13 (nothing)
// and, with *defined false, for codes outside the table.
kp_led_order kp_iap_cadence_order(uint8_t cadence, bool* defined);
// LED of an IAP key id (the IAP numbering skips four ids from 96 on);
// 64 or more for ids outside 64-131.
uint32_t kp_iap_key_to_led(uint8_t key);
// Order of a plug-and-play LED state; *defined false outside 0-3.
kp_led_order kp_aom_led_order(uint8_t state, bool* defined);

// LARGE_AOM_SETUP_REQ, checked field by field.
struct kp_setup_req {
  uint8_t mode; // 0 static, 1 DHCP
  uint8_t ip[4];
  uint8_t mask[4];
  uint8_t gateway[4];
  uint8_t server[4];
  char phone_id[17];
  char phone_pass[9];
  char aom_port[9];
};
// false (with the reason) for a request that must be ignored.
bool kp_parse_setup_req(kp_payload p, kp_setup_req* out, const char** why);

// LARGE_AOM_REGISTER_ALLOWED: true when allowed and the server text is a
// dotted IPv4 address of at most 15 characters.
bool kp_parse_register_allowed(kp_payload p, char* server /*16*/, bool* allowed);
// IAP_DOWNLOAD_REQ: the TFTP server text, NUL-bounded by its 16 bytes;
// false when it is not a dotted address.
bool kp_parse_download_req(kp_payload p, char* server /*16*/);
// NORMAL_DGP_DATE as a broken-down local time; false when a field is out of range.
bool kp_parse_date(kp_payload p, struct tm* out);

// ---- server slots -----------------------------------------------------------

// The slot after slot in the chain 1 -> 2 -> 3 -> 4 -> 1, where a slot that
// is not configured (configured[n] false, index 1-4) breaks the chain back to 1.
uint32_t kp_next_slot(uint32_t slot, const bool configured[5]);
// The value of an AOM port text of 1-8 hexadecimal digits (either case);
// false for anything else. The empty text gives 0 and true.
bool kp_aom_port_value(const char* text, uint32_t* value);

// ---- address texts ----------------------------------------------------------

// true for a dotted IPv4 text (four numbers 0-255) of at most 15 characters.
bool kp_is_dotted(const char* text);
// Copies text into dst (size bytes), cut to size - 1 characters and NUL-terminated.
void kp_copy_text(char* dst, size_t size, const char* text);
// "%d.%d.%d.%d" of four address bytes into out (16 bytes).
void kp_ip_text(const uint8_t* bytes, char* out);
