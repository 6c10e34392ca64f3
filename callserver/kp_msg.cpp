// Call-server datagrams: header, trace names, payload builders and parsers.
#include "kp_msg.h"

#include "os/bytes.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

using NamedType = std::pair<unsigned, const char*>;

// Every slot starts as "" so that no name is ever a null pointer in a trace format. t[type] is not
// range-checked, so each listed type has to stay below N; a type listed twice would keep its last
// name.
template <size_t N>
constexpr std::array<const char*, N> nameTable(std::initializer_list<NamedType> named) {
  std::array<const char*, N> t{};
  for (auto& e : t) {
    e = "";
  }
  for (const auto& [type, name] : named) {
    t[type] = name;
  }
  return t;
}

// The bound check lets any received or sent type byte be looked up, also one beyond the table.
template <size_t N> const char* lookup(const std::array<const char*, N>& table, uint32_t type) {
  return type < N ? table[type] : "";
}

// Copies a NUL-terminated text into a fixed field; a text that fills the
// field goes without a terminator, the rest of the field is zero.
void putField(uint8_t* field, size_t width, const char* text) {
  std::memset(field, 0, width);
  if (text == nullptr) {
    return;
  }
  // The width is tested before the character, so an unterminated source is read for at most width
  // bytes. A password of ten characters in an 8-byte field loses its last two.
  for (size_t i = 0; i < width && text[i] != '\0'; ++i) {
    field[i] = static_cast<uint8_t>(text[i]);
  }
}

void putIp(uint8_t* field, uint32_t ip) { std::memcpy(field, &ip, 4); } // already network order

// The MAC as 12 upper-case hexadecimal digits and a NUL (13 bytes).
void putMacDigits(uint8_t* field, const uint8_t mac[6]) {
  char digits[13];
  // Twelve digits take the six MAC bytes, and the thirteenth byte of digits is for the NUL. In a
  // 16-byte id field the last three bytes therefore keep what the caller's memset left, zero.
  nibble_to_string(digits, mac, 12);
  std::memcpy(field, digits, sizeof digits);
}

// The value is the low half of the ASCII code for '0' to '9' and for the ':' to '=' that follow;
// '*', '#' and 'p' are second spellings of 0xA, 0xB and 0xD. A NUL gives -1 like any other
// character, which is how str_2_nib finds the end of its text.
int bcdNibble(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  switch (c) {
  case '*':
  case ':':
    return 0xA;
  case '#':
  case ';':
    return 0xB;
  case '<':
    return 0xC;
  case 'p':
  case '=':
    return 0xD;
  default:
    return -1;
  }
}

} // namespace

// ---- trace names ------------------------------------------------------------

const std::array<const char*, KP_NORMAL_EVENT_COUNT> KP_NORMAL_EVENT_str =
    nameTable<KP_NORMAL_EVENT_COUNT>({
        {15, "NORMAL_DGP_DATE"},
        {16, "NORMAL_DURATION"},
        {17, "NORMAL_LED"},
        {18, "NORMAL_DGP_MSG"},
        {19, "NORMAL_DGP_LCD"},
        {20, "NORMAL_DGP_TONE"},
        {21, "NORMAL_DGP_VOL"},
        {22, "NORMAL_DGP_BRNG"},
        {23, "NORMAL_DGP_BTON"},
        {24, "NORMAL_DGP_RING"},
        {25, "NORMAL_DGP_INST"},
        {34, "NORMAL_DGP_RINGLED"},
        {37, "NORMAL_PAGE_ALL"},
        {62, "NORMAL_DISP_INFO"},
    });

// The types 170 to 172 lie inside this table without a name, and 173 and 240 to 242 lie beyond it,
// so the AOM messages all give "".
const std::array<const char*, KP_LARGE_EVENT_COUNT> KP_LARGE_EVENT_str =
    nameTable<KP_LARGE_EVENT_COUNT>({
        {0, "LARGE_INITIAL_IND"},     {1, "LARGE_VERS_CHECK"},     {2, "LARGE_CALL_RESP"},
        {3, "LARGE_CALL_STATUS"},     {4, "LARGE_IDLE_STATUS"},    {5, "LARGE_CALL_NUMBER"},
        {6, "LARGE_CALL_NAME"},       {7, "LARGE_DIAL_NUMBER"},    {8, "LARGE_DIAL_NAME"},
        {9, "LARGE_PHONE_DB0"},       {10, "LARGE_PHONE_DB1"},     {11, "LARGE_PHONE_DB2"},
        {12, "LARGE_PHONE_DB3"},      {13, "LARGE_ONOFF_DISP"},    {14, "LARGE_PMSG_TXT"},
        {15, "LARGE_VDIAL_NUMBER"},   {17, "LARGE_SOFT_MENU"},     {18, "LARGE_SOFT_LIST"},
        {19, "LARGE_PROG_KEY"},       {21, "LARGE_KEY_ENBLOC"},    {22, "LARGE_CONF_START"},
        {23, "LARGE_CONF_END"},       {24, "LARGE_CONF_GROUP"},    {26, "LARGE_CONF_STATUS"},
        {28, "LARGE_CONF_TRANS"},     {29, "LARGE_IDLE_SCREEN"},   {30, "LARGE_LED_DATA"},
        {31, "LARGE_SPOT_NEWS"},      {32, "LARGE_SPOT_CALL"},     {34, "LARGE_TEXT_MSG"},
        {35, "LARGE_TEXT_RECV"},      {36, "LARGE_TEXT_START"},    {37, "LARGE_SMS_RECV"},
        {38, "LARGE_SMS_SEND"},       {39, "LARGE_SMS_OPEN"},      {40, "LARGE_SMS_CLEAR"},
        {41, "LARGE_SMS_TEXT"},       {42, "LARGE_SMS_ALLREQ"},    {49, "LARGE_SYS_RESET"},
        {50, "LARGE_SMS_CANCEL"},     {51, "LARGE_AUDIO_CTRL"},    {52, "LARGE_CALL_DICONNECT"},
        {53, "LARGE_MISSED_CALL"},    {54, "LARGE_LINK_TEST"},     {55, "LARGE_SPOT_CHOICE"},
        {57, "LARGE_SPOT_INFO"},      {58, "LARGE_EXEC_STATE"},    {59, "LARGE_EXEC_FIXED"},
        {60, "LARGE_EXEC_DATA"},      {62, "LARGE_ERROR_RESP"},    {63, "LARGE_DISP_INFO"},
        {64, "LARGE_SMS_SENDED"},     {66, "LARGE_SMS_CANCELED"},  {67, "LARGE_BGM_STATE"},
        {71, "LARGE_IDLE_DISP"},      {72, "LARGE_TEXT_READ"},     {73, "LARGE_AOM_DISP"},
        {80, "LARGE_VIDEO_CONN"},     {101, "LARGE_ICON_STATUS"},  {102, "LARGE_LCDKEY_MODE"},
        {103, "LARGE_VOL_WINDOW"},    {104, "LARGE_VIDEO_RESEND"}, {118, "LARGE_SOFT_IDLE"},
        {160, "LARGE_IPPHONE_RESET"},
    });

const std::array<const char*, KP_WIDE_EVENT_COUNT> KP_WIDE_EVENT_str =
    nameTable<KP_WIDE_EVENT_COUNT>({
        {0, "WIDE_EVENT_DATA"},   {1, "WIDE_PHONE_START"},  {2, "WIDE_INITIAL_REQ"},
        {3, "WIDE_UPGRADE_LOCK"}, {4, "WIDE_PROGRAM_BUSY"}, {5, "WIDE_DIGIT_STR"},
        {6, "WIDE_PHONE_DB0"},    {10, "WIDE_PROGRAM_MSG"}, {11, "WIDE_VDIAL_NUMBER"},
        {13, "WIDE_SOFT_KEY"},    {14, "WIDE_PROG_KEY"},    {15, "WIDE_CONF_GROUP"},
        {17, "WIDE_CONF_DIAL"},   {18, "WIDE_CONF_SET"},    {19, "WIDE_CONF_DELETE"},
        {20, "WIDE_CONF_ADD"},    {21, "WIDE_CONF_TRANS"},  {22, "WIDE_TEXT_MSG"},
        {23, "WIDE_TEXT_SEND"},   {24, "WIDE_SMS_SEND"},    {25, "WIDE_SMS_OPEN"},
        {26, "WIDE_SMS_CLEAR"},   {27, "WIDE_SMS_TEXT"},    {28, "WIDE_DATA_REQ"},
        {31, "WIDE_SMS_CANCEL"},  {32, "WIDE_TEXT_STOP"},   {33, "WIDE_SPOT_CHOICE"},
        {34, "WIDE_EXEC_STATE"},  {35, "WIDE_EXEC_DATA"},   {39, "WIDE_INITIAL_END"},
        {43, "WIDE_TEXT_STOP"},   {54, "WIDE_LINK_TEST"},
    });

const char* kp_normal_name(uint32_t type) { return lookup(KP_NORMAL_EVENT_str, type); }
const char* kp_large_name(uint32_t type) { return lookup(KP_LARGE_EVENT_str, type); }
const char* kp_wide_name(uint32_t type) { return lookup(KP_WIDE_EVENT_str, type); }

// Both wide classes, 41 and 39, share one name table.
const char* kp_sent_name(uint8_t cls, uint8_t type) {
  return cls == KP_CLASS_LARGE ? kp_large_name(type) : kp_wide_name(type);
}

// ---- header -----------------------------------------------------------------

uint8_t kp_class_for(uint32_t protocol, uint8_t type) {
  // Only these four types change class in the IAP flavour. Registration and link test stay in
  // class 41, and the class chosen here also selects routing byte 6 in kp_header_fill.
  if (protocol == KP_PROTOCOL_IAP && (type == WIDE_EVENT_DATA || type == WIDE_UPGRADE_LOCK ||
                                      type == WIDE_DATA_REQ || type == WIDE_INITIAL_END)) {
    return KP_CLASS_IAP_WIDE;
  }
  return KP_CLASS_WIDE;
}

void kp_header_fill(uint8_t* header, uint32_t protocol, uint16_t lpm_port, size_t payload_length,
                    uint8_t cls, uint8_t type) {
  header[0] = KP_MARK0;
  header[1] = KP_MARK1;
  bytes::put_be16(header + 2, lpm_port);
  // The length field counts the header as well: a 60-byte registration payload gives 72.
  bytes::put_be16(header + 4, static_cast<uint16_t>(payload_length + KP_HEADER_LEN));
  if (protocol == KP_PROTOCOL_IAP) {
    // In IAP any class other than 41 gets 0x02, so the class must be settled before the header is
    // filled.
    header[6] = cls == KP_CLASS_WIDE ? 0x07 : 0x02;
    header[7] = 0x8B;
  } else {
    header[6] = 0x06;
    header[7] = 0x10;
  }
  header[8] = 0x10;
  header[9] = 0x11;
  header[10] = cls;
  header[11] = type;
}

bool kp_rx_parse(const uint8_t* data, size_t length, kp_rx_view* out) {
  // The length test comes first because the marker tests read data[0] and data[1]. The upper bound
  // keeps a datagram smaller than the receive buffer, and on false the view is left untouched.
  if (length < KP_HEADER_LEN || length >= KP_RX_BUF_LEN || data[0] != KP_MARK0 ||
      data[1] != KP_MARK1) {
    return false;
  }
  out->data = data;
  out->length = length;
  out->route8 = data[8];
  out->route9 = data[9];
  out->cls = data[10];
  out->type = data[11];
  // The view points into the caller's buffer and is valid only as long as that buffer keeps this
  // datagram. The payload length follows from the bytes received, not from the length field at
  // offset 4.
  out->payload = data + KP_HEADER_LEN;
  out->payload_length = length - KP_HEADER_LEN;
  return true;
}

bool kp_payload::text(size_t off, size_t width, bool full, char* out, size_t room) const {
  // A field that may be full needs one extra byte for the added NUL; otherwise the NUL has to come
  // from within the width. A buffer that is too small fails before anything is written.
  if (room < (full ? width + 1 : width)) {
    return false;
  }
  for (size_t i = 0; i < width; ++i) {
    if (off + i >= n) {
      return false;
    }
    const uint8_t c = p[off + i];
    if (c == 0) {
      out[i] = '\0';
      return true;
    }
    if (c < 0x20 || c > 0x7E) {
      return false;
    }
    out[i] = static_cast<char>(c);
  }
  if (!full) {
    return false;
  }
  out[width] = '\0';
  return true;
}

// ---- the module's messages --------------------------------------------------

uint8_t kp_key_to_kp_id(uint8_t key) { return static_cast<uint8_t>(48 + 16 * (key % 4) + key / 4); }

// For the KP flavour key 5 goes out as 48 + 16 * 1 + 1 = 65; for IAP it stays 5.
void kp_event_payload(uint8_t* out, uint32_t protocol, uint8_t code, uint8_t key) {
  out[0] = code;
  out[1] = protocol == KP_PROTOCOL_KP ? kp_key_to_kp_id(key) : key;
}

// length counts output bytes, so up to twice as many characters are read. With length 2, "0105"
// gives 01 05 and "123" gives 12 3F, both with 2 as the result. A null text gives 0 and leaves out
// all 0xFF.
int str_2_nib(const char* text, int length, uint8_t* out) {
  std::memset(out, 0xFF, static_cast<size_t>(length));
  int used = 0;
  for (int i = 0; i < length && text != nullptr; ++i) {
    // The high digit is checked before the low one is read, so a text ending at an even position
    // is never read past its NUL.
    const int hi = bcdNibble(text[2 * i]);
    if (hi < 0) {
      break;
    }
    const int lo = bcdNibble(text[2 * i + 1]);
    out[i] = static_cast<uint8_t>((hi << 4) | (lo < 0 ? 0xF : lo));
    ++used;
    if (lo < 0) {
      break;
    }
  }
  return used;
}

char nibble_to_char(uint8_t n) {
  // The mask lets nibble_to_string pass a whole byte for the low digit.
  n &= 0xF;
  return static_cast<char>(n < 10 ? '0' + n : 'A' + (n - 10));
}

// out needs digits + 1 bytes.
void nibble_to_string(char* out, const uint8_t* bytes, int digits) {
  for (int i = 0; i < digits; ++i) {
    const uint8_t b = bytes[i / 2];
    out[i] = nibble_to_char(i % 2 == 0 ? b >> 4 : b);
  }
  out[digits] = '\0';
}

uint32_t kp_version_number(const char* text) {
  uint32_t v = 0;
  // At most four digits are taken and the first other character ends the number, so the result is
  // at most 9999 and both version / 100 and version % 100 fit in a byte. A null text gives 0.
  for (int i = 0; i < 4 && text != nullptr && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  return v;
}

uint8_t kp_codec_byte(uint8_t coding_type) {
  if (coding_type == 2) {
    return 2;
  }
  return coding_type == 3 ? 1 : 0;
}

// The KP request is derived from this payload, so its offsets 2 to 17 and 43 are shared by both
// flavours: moving one of them changes both requests.
void kp_fill_iap_phone_start(uint8_t* out, const kp_reg_input& in) {
  std::memset(out, 0, IAP_PHONE_START_LEN);
  const uint32_t version = kp_version_number(in.version);
  // The version goes out as two binary bytes, not as BCD: "0112" becomes 1 and 12 (0x0C).
  out[0] = static_cast<uint8_t>(version / 100);
  out[1] = static_cast<uint8_t>(version % 100);
  bytes::put_be32(out + 2, in.aom_port);
  putIp(out + 6, in.ip);
  std::memcpy(out + 10, in.mac, 6);
  out[42] = 'K';
  out[43] = in.codec;
  // The same password fills two adjacent 8-byte fields, 44 to 51 and 52 to 59; only its first
  // eight characters are sent.
  putField(out + 44, 8, in.phone_pass);
  putField(out + 52, 8, in.phone_pass);
  out[62] = 1;
  if (in.pnp) {
    putMacDigits(out + 64, in.mac);
  } else {
    // A null id leaves the sixteen bytes zero.
    putField(out + 64, 16, in.iap_tail_id);
  }
}

void kp_fill_kp_phone_start(uint8_t* out, const uint8_t* iap, const kp_reg_input& in) {
  std::memset(out, 0, KP_PHONE_START_LEN);
  // Here the version is packed as BCD, so "0112" becomes 01 12, unlike the binary pair of the IAP
  // request.
  str_2_nib(in.version, 2, out);
  // This takes over the AOM port, the address and the MAC, plus two bytes at 16 and 17 that the
  // IAP builder leaves zero.
  std::memcpy(out + 2, iap + 2, 16);
  if (in.pnp) {
    putMacDigits(out + 18, in.mac);
  } else {
    putField(out + 18, 16, in.phone_id);
  }
  // The password appears three times in this request, at 34, 44 and 52; the last copy ends exactly
  // at the 60-byte length.
  putField(out + 34, 8, in.phone_pass);
  out[42] = 'h';
  out[43] = iap[43];
  putField(out + 44, 8, in.phone_pass);
  putField(out + 52, 8, in.phone_pass);
}

// All eight bytes are written, so the buffer needs no clearing first.
void kp_fill_kp_link_test(uint8_t* out, const uint8_t mac[6]) {
  out[0] = 1;
  out[1] = 1;
  std::memcpy(out + 2, mac, 6);
}

void kp_fill_iap_link_test(uint8_t* out, uint32_t aom_port, uint16_t lpm_port, uint32_t ip,
                           uint8_t place_mode, uint32_t version) {
  std::memset(out, 0, IAP_LINK_TEST_LEN);
  out[1] = 1;
  out[2] = 1;
  // Only the upper half of the 32-bit port value is sent: 0x12345678 gives 0x1234. The lower two
  // bytes of that place carry lpm_port instead.
  bytes::put_be16(out + 4, static_cast<uint16_t>(aom_port >> 16));
  bytes::put_be16(out + 6, lpm_port);
  putIp(out + 8, ip);
  out[12] = place_mode;
  out[14] = static_cast<uint8_t>(version / 100);
  out[15] = static_cast<uint8_t>(version % 100);
}

// ---- orders -----------------------------------------------------------------

kp_vers_check kp_parse_vers_check(kp_payload p) {
  kp_vers_check v{};
  v.status = p.u8(0);
  for (size_t i = 0; i < 4; ++i) {
    v.tftp[i] = p.u8(4 + i);
  }
  v.lpm_port = p.u16(8);
  v.reg_id = p.u16(10);
  // The fields f26 and b27 overlap: b27 is the low byte of f26. It is kept apart because
  // kp_detect_protocol tests that byte alone for status 9.
  v.f24 = p.u16(24);
  v.f26 = p.u16(26);
  v.b27 = p.u8(27);
  v.f30 = p.u16(30);
  v.f32 = p.u16(32);
  v.f34 = p.u16(34);
  return v;
}

// Any non-zero byte in the tested tail means IAP. Missing bytes read as 0, so a short answer
// without that tail counts as KP.
uint32_t kp_detect_protocol(const kp_vers_check& v) {
  bool iap;
  if (v.status == 9) {
    // With status 9 the bytes 24 to 26 are ignored. An answer whose only non-zero tail byte is 24
    // is thus KP with status 9 and IAP with any other status.
    iap = v.b27 != 0 || v.f30 != 0 || v.f32 != 0 || v.f34 != 0;
  } else {
    iap = v.f24 != 0 || v.f26 != 0 || v.f30 != 0 || v.f32 != 0 || v.f34 != 0;
  }
  return iap ? KP_PROTOCOL_IAP : KP_PROTOCOL_KP;
}

kp_link_answer kp_parse_link_answer(kp_payload p) {
  kp_link_answer a{};
  a.good = p.u8(1) == 1;
  // An answer that is not good, an empty payload included, keeps period 5 and limit 0; the limit
  // of 4 replaces a zero only in a good answer.
  a.period = 5;
  a.limit = 0;
  if (a.good) {
    // A period of 3 is raised to 5, while 30 stays 30.
    a.period = p.u16(2) < 5 ? 5 : p.u16(2);
    a.limit = p.u8(4) == 0 ? 4 : p.u8(4);
  }
  return a;
}

// Index 17 gives 4 * 1 + 1 = 5 and index 63 gives 63. The mapping is one to one only for 0 to 63:
// index 64 gives 4, the same LED as index 1, so the index has to be bounded before the call.
uint32_t kp_server_index_to_led(uint32_t index) { return 4 * (index % 16) + index / 16; }

kp_led_order kp_led_state_order(uint8_t state) {
  // Higher bits are dropped, so 0x47 is state 7 and means on. The states 1 to 6 serve directly as
  // the flicker rate.
  state &= 0x07;
  if (state == 0) {
    return {KP_LED_OFF, 0};
  }
  if (state == 7) {
    return {KP_LED_ON, 7};
  }
  return {KP_LED_FLICKER, state};
}

uint8_t kp_iap_colour(uint8_t flags) {
  static constexpr uint8_t colour[4] = {1, 3, 2, 0}; // bits 00, 01, 10, 11
  // The mask keeps the index within the four entries; flags 0x40 select entry 1, colour 3.
  return colour[(flags >> 6) & 0x03];
}

kp_led_order kp_iap_cadence_order(uint8_t cadence, bool* defined) {
  struct Row {
    uint8_t event;
    uint8_t rate;
    bool defined;
  };
  // Rows are indexed by the cadence code, so their order matters. Undefined rows also carry event
  // 0, which equals KP_LED_NONE; only the defined flag tells them from code 13, which is a valid
  // code without an order.
  static constexpr Row table[16] = {
      {KP_LED_ON, 7, true},
      {0, 0, false},
      {0, 0, false},
      {0, 0, false},
      {0, 0, false},
      {0, 0, false},
      {0, 0, false},
      {KP_LED_OFF, 0, true},
      {KP_LED_OFF, 0, true},
      {KP_LED_FLICKER, 1, true},
      {KP_LED_FLICKER, 2, true},
      {KP_LED_FLICKER, 3, true},
      {KP_LED_FLICKER, 4, true},
      {KP_LED_NONE, 0, true},
      {KP_LED_FLICKER, 5, true},
      {KP_LED_ON, 7, true},
  };
  const Row r = cadence < 16 ? table[cadence] : Row{0, 0, false};
  *defined = r.defined;
  return {r.event, r.rate};
}

uint32_t kp_iap_key_to_led(uint8_t key) {
  // Id 64 gives LED 0, 95 gives 31, 100 gives 32 and 131 gives 63. Ids below 64 wrap in the 8-bit
  // cast, 63 becoming 255, so they also end above the LED range, where kp_led_order_send drops
  // them.
  return static_cast<uint8_t>(key < 96 ? key - 64 : key - 68);
}

kp_led_order kp_aom_led_order(uint8_t state, bool* defined) {
  static constexpr kp_led_order table[4] = {
      {KP_LED_OFF, 0}, {KP_LED_ON, 7}, {KP_LED_FLICKER, 1}, {KP_LED_FLICKER, 3}};
  *defined = state < 4;
  // The range test has to precede the table access, since state comes as a full byte.
  return state < 4 ? table[state] : kp_led_order{KP_LED_NONE, 0};
}

// out is filled step by step, so after a false return it holds a partial request and only why is
// meaningful.
bool kp_parse_setup_req(kp_payload p, kp_setup_req* out, const char** why) {
  *out = {};
  out->mode = p.u8(0);
  if (out->mode > 1 || p.u8(1) > 1) {
    *why = "mode bytes";
    return false;
  }
  // Each address sits at the start of a 16-byte stride (2, 18, 34, 50), and only its first four
  // bytes are read. The values themselves are not checked here.
  for (size_t i = 0; i < 4; ++i) {
    out->ip[i] = p.u8(2 + i);
    out->mask[i] = p.u8(18 + i);
    out->gateway[i] = p.u8(34 + i);
    out->server[i] = p.u8(50 + i);
  }
  // An id may use all sixteen bytes without a NUL, hence the 17-byte destination; the password
  // below follows the same rule with 8 and 9.
  if (!p.text(66, 16, true, out->phone_id, sizeof out->phone_id)) {
    *why = "PHONE_ID";
    return false;
  }
  if (!p.text(82, 8, true, out->phone_pass, sizeof out->phone_pass)) {
    *why = "PHONE_PASS";
    return false;
  }
  uint32_t port = 0;
  // The port must have its NUL inside the nine bytes, which leaves at most eight digits. The empty
  // text is refused separately because kp_aom_port_value accepts it as 0. The converted value is
  // dropped; only the text is kept.
  if (!p.text(90, 9, false, out->aom_port, sizeof out->aom_port) || out->aom_port[0] == '\0' ||
      !kp_aom_port_value(out->aom_port, &port)) {
    *why = "AOM_PORT";
    return false;
  }
  *why = "";
  return true;
}

bool kp_parse_register_allowed(kp_payload p, char* server, bool* allowed) {
  *allowed = p.u8(0) == 1;
  // The server text is emptied first, so each false return leaves it empty. A false result with
  // allowed true means that the registration was granted but the address text cannot be used.
  server[0] = '\0';
  char text[17];
  if (!*allowed || !p.text(4, 16, false, text, sizeof text) || !kp_is_dotted(text)) {
    return false;
  }
  std::memcpy(server, text, 16);
  return true;
}

bool kp_parse_download_req(kp_payload p, char* server) {
  char text[17];
  // The text must end within its sixteen bytes and be a dotted address, so what is copied below
  // always includes its NUL.
  if (!p.text(0, 16, false, text, sizeof text) || !kp_is_dotted(text)) {
    server[0] = '\0';
    return false;
  }
  std::memcpy(server, text, 16);
  return true;
}

bool kp_parse_date(kp_payload p, struct tm* out) {
  // Without this test the missing bytes of a short message would read as 0 and could pass for a
  // valid time. On false out is not changed.
  if (p.n < 9) {
    return false;
  }
  const int day = p.u8(3);
  const int month = p.u8(4);
  const int hour = p.u8(5);
  const int minute = p.u8(6);
  const int second = p.u8(7);
  if (day < 1 || day > 31 || month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  *out = {};
  out->tm_sec = second;
  out->tm_min = minute;
  out->tm_hour = hour;
  out->tm_mday = day;
  // struct tm counts months from 0 and years from 1900, while the message counts months from 1 and
  // years from 2000: month 3 and year byte 24 become 2 and 124.
  out->tm_mon = month - 1;
  out->tm_year = p.u8(8) + 100;
  return true;
}

// ---- slots ------------------------------------------------------------------

uint32_t kp_next_slot(uint32_t slot, const bool configured[5]) {
  // Only the direct successor is looked at: from slot 1 with slot 2 missing the result is 1 even
  // if slot 3 is configured. The limit of 3 keeps the index within the five flags, and slot 1 is
  // returned without testing its own flag.
  if (slot >= 1 && slot <= 3 && configured[slot + 1]) {
    return slot + 1;
  }
  return 1;
}

bool kp_aom_port_value(const char* text, uint32_t* value) {
  size_t n = 0;
  for (; text[n] != '\0'; ++n) {
    // Eight hexadecimal digits just fit 32 bits, so a ninth character is refused. The cast is
    // needed because isxdigit is undefined for negative char values. A "0x" prefix fails here, as
    // 'x' is not a digit.
    if (n >= 8 || std::isxdigit(static_cast<unsigned char>(text[n])) == 0) {
      return false;
    }
  }
  *value = n == 0 ? 0 : static_cast<uint32_t>(std::strtoul(text, nullptr, 16));
  return true;
}

// ---- address texts ----------------------------------------------------------

bool kp_is_dotted(const char* text) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    int value = 0;
    int digits = 0;
    while (text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + (text[i] - '0');
      // Stopping at the fourth digit also keeps value small enough never to overflow. Leading
      // zeros are accepted and read as decimal, so "010" is 10.
      if (++digits > 3) {
        return false;
      }
      ++i;
    }
    // An empty number fails here, which covers an empty text, two dots in a row and a trailing
    // dot.
    if (digits == 0 || value > 255) {
      return false;
    }
    ++parts;
    if (text[i] == '\0') {
      return parts == 4 && i <= 15;
    }
    if (text[i] != '.' || parts == 4) {
      return false;
    }
    ++i;
  }
}

void kp_copy_text(char* dst, size_t size, const char* text) {
  size_t i = 0;
  // Testing i + 1 keeps one byte for the NUL, so size must be at least 1. A null text gives an
  // empty one; unlike putField, the bytes after the NUL are not cleared.
  for (; text != nullptr && i + 1 < size && text[i] != '\0'; ++i) {
    dst[i] = text[i];
  }
  dst[i] = '\0';
}

void kp_ip_text(const uint8_t* bytes, char* out) {
  std::snprintf(out, 16, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
}
