// Configuration record: defaults, store, restore and factory reset.
#include "storage/appconfig.h"

#include "os/console.h"
#include "os/bytes.h"
#include "storage/env.h"
#include "storage/ffs.h"
#include "storage/fwb.h"
#include "storage/settings_keys.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Keeps one configuration record in RAM and moves it to and from a flash file as a fixed-size
// image. A store encodes the record into a buffer and writes that to a replacement file; a restore
// reads the file, checks its size and magic number, then decodes it or builds defaults and stores
// those back. The file's name is itself an environment value, copied into the shared sFilename
// before a file is opened or removed. Restoring defaults also writes environment keys, so it can
// touch flash before the record is stored.
gw_config_record_t gw_config_record;

// The stored layout: every field at its fixed offset.
static_assert(sizeof(gw_config_record_t) == GW_CONFIG_SIZE);
// The table runs from 0x53DF to 0x62C1, which is 3810 bytes or 127 entries of 30; one more byte
// per entry would shift all that follows.
static_assert(sizeof(dhcps_reserved_entry) == 30);
static_assert(offsetof(gw_config_record_t, MagicNumber) == 0x0000);
static_assert(offsetof(gw_config_record_t, spylevel) == 0x0002);
static_assert(offsetof(gw_config_record_t, coding_type) == 0x0003);
static_assert(offsetof(gw_config_record_t, ptime) == 0x0004);
static_assert(offsetof(gw_config_record_t, vad) == 0x0005);
static_assert(offsetof(gw_config_record_t, cng) == 0x0006);
static_assert(offsetof(gw_config_record_t, ec) == 0x0007);
static_assert(offsetof(gw_config_record_t, agc) == 0x0008);
static_assert(offsetof(gw_config_record_t, nlp) == 0x0009);
static_assert(offsetof(gw_config_record_t, hs_txvol) == 0x000A);
static_assert(offsetof(gw_config_record_t, hs_rxvol) == 0x000B);
static_assert(offsetof(gw_config_record_t, hf_txvol) == 0x000C);
static_assert(offsetof(gw_config_record_t, hf_rxvol) == 0x000D);
// A new member has to take its bytes from a reserved area, so that the later offsets, and records
// already in flash, keep their meaning.
static_assert(offsetof(gw_config_record_t, reserved1) == 0x000E);
static_assert(offsetof(gw_config_record_t, web_admin_id) == 0x501F);
static_assert(offsetof(gw_config_record_t, web_admin_pw) == 0x5033);
static_assert(offsetof(gw_config_record_t, web_user_id) == 0x5047);
static_assert(offsetof(gw_config_record_t, web_user_pw) == 0x505B);
// 0x506F to 0x51AF is 320 bytes, 20 address texts of 16; the ports after it take 120 bytes, 20
// texts of 6, enough for "65535" and its NUL.
static_assert(offsetof(gw_config_record_t, nat_tcp_fwd_ip) == 0x506F);
static_assert(offsetof(gw_config_record_t, nat_tcp_fwd_port) == 0x51AF);
static_assert(offsetof(gw_config_record_t, nat_udp_fwd_ip) == 0x5227);
static_assert(offsetof(gw_config_record_t, nat_udp_fwd_port) == 0x5367);
static_assert(offsetof(gw_config_record_t, dhcps_reserved) == 0x53DF);
static_assert(offsetof(gw_config_record_t, ipv6) == 0x62C1);
static_assert(offsetof(gw_config_record_t, ipsec) == 0x62C2);
static_assert(offsetof(gw_config_record_t, reserved2) == 0x62C3);

namespace {

// Shared by the open, store and erase paths; its content holds only until the next configName
// call.
char sFilename[256];

// A field of the stored record: where it sits, and for texts the size of
// one text (arrays of texts repeat it).
struct Field {
  size_t offset;
  // The whole member, arrays included. It must be a multiple of text when text is not 0, or the
  // last boundText in appConfig_decode would write past the field.
  size_t size;
  size_t text; // 0: bytes
};
#define GWF(member, text) {offsetof(gw_config_record_t, member), sizeof(gw_config_record_t::member), text}
// MagicNumber is left out because it is converted to big-endian separately, while these fields are
// copied byte for byte. A member missing here would be neither stored nor restored.
constexpr Field kFields[] = {
    GWF(spylevel, 0),      GWF(coding_type, 0),      GWF(ptime, 0),       GWF(vad, 0),
    GWF(cng, 0),           GWF(ec, 0),               GWF(agc, 0),         GWF(nlp, 0),
    GWF(hs_txvol, 0),      GWF(hs_rxvol, 0),         GWF(hf_txvol, 0),    GWF(hf_rxvol, 0),
    GWF(reserved1, 0),     GWF(web_admin_id, 20),    GWF(web_admin_pw, 20), GWF(web_user_id, 20),
    GWF(web_user_pw, 20),  GWF(nat_tcp_fwd_ip, 16),  GWF(nat_tcp_fwd_port, 6), GWF(nat_udp_fwd_ip, 16),
    GWF(nat_udp_fwd_port, 6), GWF(dhcps_reserved, 0), GWF(ipv6, 0),       GWF(ipsec, 0),
    GWF(reserved2, 0),
};
#undef GWF

uint8_t* bytesOf(gw_config_record_t* rec) { return reinterpret_cast<uint8_t*>(rec); }
const uint8_t* bytesOf(const gw_config_record_t* rec) { return reinterpret_cast<const uint8_t*>(rec); }

// Cuts a text that fills its field by overwriting the last byte; size must be at least 1, as 0
// would wrap around.
void boundText(char* text, size_t size) { text[size - 1] = '\0'; }

// Sets the record in RAM and three log keys in the environment; the result speaks for the keys
// only. ipv6 and ipsec are not assigned and keep their values unless the caller cleared them
// first.
bool restoreDefaults() {
  gw_config_record_t& r = gw_config_record;
  r.MagicNumber = GW_CONFIG_MAGIC;
  r.spylevel = 3;
  r.coding_type = 3;
  r.ptime = 20;
  r.vad = 0;
  r.cng = 0;
  r.ec = 1;
  r.agc = 1;
  r.nlp = 1;
  r.hs_txvol = 3;
  r.hs_rxvol = 3;
  r.hf_txvol = 3;
  r.hf_rxvol = 3;
  std::memset(r.reserved1, 0, sizeof r.reserved1);
  std::memset(r.web_admin_id, 0, sizeof r.web_admin_id);
  std::memset(r.web_admin_pw, 0, sizeof r.web_admin_pw);
  std::memset(r.web_user_id, 0, sizeof r.web_user_id);
  std::memset(r.web_user_pw, 0, sizeof r.web_user_pw);
  std::strcpy(r.web_admin_id, "admin");
  std::strcpy(r.web_admin_pw, "fobex");
  std::strcpy(r.web_user_id, "user");
  std::strcpy(r.web_user_pw, "quim");
  std::memset(r.nat_tcp_fwd_ip, 0, sizeof r.nat_tcp_fwd_ip);
  std::memset(r.nat_tcp_fwd_port, 0, sizeof r.nat_tcp_fwd_port);
  std::memset(r.nat_udp_fwd_ip, 0, sizeof r.nat_udp_fwd_ip);
  std::memset(r.nat_udp_fwd_port, 0, sizeof r.nat_udp_fwd_port);
  std::memset(r.dhcps_reserved, 0, sizeof r.dhcps_reserved);
  std::memset(r.reserved2, 0, sizeof r.reserved2);
  bool ok = sys_setenv(KEY_SEND_LOG_ENABLE, VAL_DISABLE) == 0;
  // The call stands before "&& ok" so that it still runs after an earlier failure; the other way
  // round, one failed key would skip the rest.
  ok = sys_setenv(KEY_SEND_LOG_SERVER, "0.0.0.0") == 0 && ok;
  ok = sys_setenv(KEY_SAVE_LOG_ENABLE, VAL_ENABLE) == 0 && ok;
  return ok;
}

// A record built from nothing but defaults.
void zeroedDefaults() {
  // Clearing comes first: it covers the fields restoreDefaults does not assign, and done
  // afterwards it would wipe the defaults.
  std::memset(&gw_config_record, 0, sizeof gw_config_record);
  restoreDefaults();
}

// The record file's name into sFilename; the key is created when missing.
bool configName(int type) {
  if (type != GW_CONFIG_TYPE) {
    return false;
  }
  int len = sys_getenv_copy(KEY_GWCONFIG, sFilename, sizeof sFilename);
  // Only a missing key (-1) gets the default name. A key with an empty value gives length 0 and
  // fails below.
  if (len < 0 && flash_config_set_filename(type) == 1) {
    len = sys_getenv_copy(KEY_GWCONFIG, sFilename, sizeof sFilename);
  }
  // sys_getenv_copy gives the full length even when it had to cut the text, so 256 or more means
  // that sFilename holds a truncated name.
  return len > 0 && static_cast<size_t>(len) < sizeof sFilename;
}

// The 32-bit value of a dotted address text, most significant byte first.
uint32_t dottedValue(const char* text) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    v = (v << 8) | (std::strtoul(text, &end, 10) & 0xFF);
    text = *end == '.' ? end + 1 : end;
  }
  return v;
}

// The module's MAC address from "HWA_0" (six hexadecimal groups).
bool firstMac(std::array<uint8_t, 6>* mac) {
  char text[32];
  const int len = sys_getenv_copy(KEY_HWA_0, text, sizeof text);
  if (len <= 0 || static_cast<size_t>(len) >= sizeof text) {
    return false;
  }
  const char* p = text;
  for (size_t i = 0; i < mac->size(); ++i) {
    char* end = nullptr;
    const unsigned long b = std::strtoul(p, &end, 16);
    // Rejects an empty group, a value above one byte, a missing colon between groups and anything
    // after the sixth. Groups already parsed stay in mac, so the caller may use it only on true.
    if (end == p || b > 0xFF || (i + 1 < mac->size() && *end != ':') || (i + 1 == mac->size() && *end != '\0')) {
      return false;
    }
    (*mac)[i] = static_cast<uint8_t>(b);
    p = end + 1;
  }
  return true;
}

struct FactoryKey {
  const char* key;
  const char* value;
};
// Written after the boot lines and "HWA_1", in this order.
constexpr FactoryKey kFactoryKeys[] = {
    {KEY_IPA, "10.0.0.3"},        {KEY_SUBNET_MASK, "255.255.255.0"}, {KEY_IPA_GATEWAY, "10.0.0.1"},
    {KEY_IPA_SVR, "0.0.0.0"},     {KEY_NETWORK_MODE, VAL_MODE_DHCP},  {KEY_SYSTEM_IP, "10.0.0.2"},
    {KEY_PHONE_ID, ""},           {KEY_PHONE_PASS, "0917"},           {KEY_AOM_PORT, ""},
    {KEY_AOM_PORT_2, ""},         {KEY_AOM_PORT_3, ""},               {KEY_AOM_PORT_4, ""},
    {KEY_TRAP_IP, "0.0.0.0"},     {KEY_SYSTEM_IP_2, ""},              {KEY_PHONE_ID_2, ""},
    {KEY_PHONE_PASS_2, "0917"},   {KEY_SYSTEM_IP_3, ""},              {KEY_PHONE_ID_3, ""},
    {KEY_PHONE_PASS_3, "0917"},   {KEY_SYSTEM_IP_4, ""},              {KEY_PHONE_ID_4, ""},
    {KEY_PHONE_PASS_4, "0917"},   {KEY_CURRENT_SVR, "1"},             {KEY_PNP_ENABLE, VAL_TRUE},
    {KEY_8021X_ENABLE, VAL_OFF},  {KEY_8021X_ID, "0"},                {KEY_8021X_PWD, ""},
    {KEY_NET_NAT_MODE, VAL_FALSE},
};

} // namespace

// Gives the live record, not a copy: changes made through it take effect in RAM at once but reach
// flash only with appConfigStore.
gw_config_record_t* appConfig_get_config_record() { return &gw_config_record; }

void appconfig_restore_defaults() { restoreDefaults(); }

// Writes the image in stored byte order; out must have room for GW_CONFIG_SIZE bytes.
void appConfig_encode(const gw_config_record_t& rec, uint8_t* out) {
  bytes::put_be16(out, rec.MagicNumber);
  for (const Field& f : kFields) {
    std::memcpy(out + f.offset, bytesOf(&rec) + f.offset, f.size);
  }
}

// Overlays up to GW_CONFIG_SIZE bytes of a stored image on rec. The present record is encoded
// first, so whatever a short image lacks keeps its current value: one ending at 0x62C1 leaves
// ipv6, ipsec and reserved2 as they were.
void appConfig_decode(const uint8_t* in, size_t length, gw_config_record_t* rec) {
  std::vector<uint8_t> full(GW_CONFIG_SIZE);
  appConfig_encode(*rec, full.data());
  std::memcpy(full.data(), in, length < GW_CONFIG_SIZE ? length : GW_CONFIG_SIZE);
  rec->MagicNumber = bytes::get_be16(full.data());
  for (const Field& f : kFields) {
    std::memcpy(bytesOf(rec) + f.offset, full.data() + f.offset, f.size);
    // Terminates each text of an array separately: in a 120-byte port field with texts of 6, the
    // bytes at 5, 11 and so on up to 119 become NUL.
    for (size_t t = 0; f.text != 0 && t < f.size; t += f.text) {
      boundText(reinterpret_cast<char*>(bytesOf(rec) + f.offset + t), f.text);
    }
  }
  // These entries mix two texts of their own, which the single text size in kFields cannot
  // describe, so they are terminated here.
  for (dhcps_reserved_entry& e : rec->dhcps_reserved) {
    boundText(e.ip, sizeof e.ip);
    boundText(e.mac, sizeof e.mac);
  }
}

int appConfigStore() {
  // configName takes the same lock again through sys_getenv_copy, so this relies on a guard that
  // one task can nest. Holding it throughout also keeps sFilename from being changed by another
  // task that stores or restores.
  FlashLockGuard lock;
  if (!configName(GW_CONFIG_TYPE)) {
    osPrintf("APPCONFIG: Flash configuration open failed in gw_config_record.\n");
    return 0;
  }
  // The new copy is appended before the old one is deleted: a cut leaves one of them.
  FFS_FILE* f = ffs_fopen_replace(sFilename);
  if (f == nullptr) {
    osPrintf("APPCONFIG: Flash configuration open failed in gw_config_record.\n");
    return 0;
  }
  std::vector<uint8_t> bytes(GW_CONFIG_SIZE);
  appConfig_encode(gw_config_record, bytes.data());
  if (flash_config_write(bytes.data(), bytes.size(), f) != 1) {
    osPrintf("APPCONFIG: Flash configuration write failed in gw_config_record.\n");
    ffs_fdiscard(f); // a short record must not replace the stored one
    return 0;
  }
  // The store counts as done only when the close succeeds too.
  if (flash_config_close(f) != 0) {
    osPrintf("APPCONFIG: Flash configuration close failed in gw_config_record.\n");
    return 0;
  }
  return 1;
}

// Gives 1 when RAM and flash both hold a usable record, 0 when flash could not be written or
// reopened; after a failed store RAM still holds the defaults.
int appConfigRestore() {
  FlashLockGuard lock;
  FFS_FILE* f = flash_config_open(GW_CONFIG_TYPE, "rb");
  if (f == nullptr) {
    zeroedDefaults();
    osPrintf("APPCONFIG: gw config file does not exist.\n");
    if (appConfigStore() == 0) {
      return 0;
    }
    osPrintf("APPCONFIG: default setting.\n");
    // The defaults just stored are read back and go through the same checks as a file found at the
    // start.
    f = flash_config_open(GW_CONFIG_TYPE, "rb");
    if (f == nullptr) {
      return 0;
    }
  }
  std::vector<uint8_t> bytes(GW_CONFIG_SIZE);
  const size_t n = flash_config_read(bytes.data(), bytes.size(), f);
  flash_config_close(f);
  // Needs two bytes read before it looks at them. The vector does not hide the bytes namespace,
  // because name lookup before :: ignores variables.
  const bool magic = n >= 2 && bytes::get_be16(bytes.data()) == GW_CONFIG_MAGIC;
  if (n == GW_CONFIG_SIZE) {
    if (magic) {
      appConfig_decode(bytes.data(), n, &gw_config_record);
      return 1;
    }
    osPrintf("APPCONFIG: magic number invalid. default setting.\n");
    zeroedDefaults();
  } else {
    osPrintf("APPCONFIG: Size different, (0x%x != 0x%x)\n", static_cast<unsigned>(n),
             static_cast<unsigned>(GW_CONFIG_SIZE));
    // Defaults must be in place before the decode below, since that fills whatever the shorter
    // record lacks from the current one.
    zeroedDefaults();
    if (magic) {
      osPrintf("APPCONFIG: Size different, but MagicNumber is same\n");
      appConfig_decode(bytes.data(), n, &gw_config_record); // an older record keeps its values
    } else {
      osPrintf("APPCONFIG: magic number invalid. default setting.\n");
    }
  }
  // Reached only when defaults were used wholly or in part; storing now gives the next start a
  // record of full size.
  if (appConfigStore() == 0) {
    osPrintf("APPCONFIG: Flash configuration(default) write failed.\n");
    return 0;
  }
  return 1;
}

// The result tells whether the record was stored; the outcome of the log keys is not part of it.
int appConfig_FactorySet() {
  appconfig_restore_defaults();
  return appConfigStore();
}

int menu_factory_reset() {
  FlashLockGuard lock;
  const unsigned long mask = dottedValue("255.255.255.0");
  char line[128];
  bool ok = true;
  std::snprintf(line, sizeof line, "cpmac(0,0)host:file e=%s:%lx g=%s", "10.0.0.3", mask, "10.0.0.1");
  ok = sys_setenv(KEY_BLINE_MAC0, line) == 0 && ok;
  std::snprintf(line, sizeof line, "cpmac(1,0)host:file e=%s:%lx", "192.168.100.1", mask);
  ok = sys_setenv(KEY_BLINE_MAC1, line) == 0 && ok;
  std::array<uint8_t, 6> mac{};
  // Without a readable HWA_0 the old HWA_1 stays as it is, and this does not count as a failure.
  if (firstMac(&mac)) {
    // The next address: the last byte plus one, carried into the others.
    for (size_t i = mac.size(); i-- > 0 && ++mac[i] == 0;) {
    }
    // The loop stops at the first byte that does not wrap to 0: 00:11:22:33:44:ff gives
    // 00:11:22:33:45:00.
    std::snprintf(line, sizeof line, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    ok = sys_setenv(KEY_HWA_1, line) == 0 && ok;
  }
  std::snprintf(line, sizeof line, "esw(3,0)host:file e=%s:%lx g=%s", "10.0.0.3", mask, "10.0.0.1");
  ok = sys_setenv(KEY_BLINE_ESWITCH, line) == 0 && ok;
  for (const FactoryKey& k : kFactoryKeys) {
    ok = sys_setenv(k.key, k.value) == 0 && ok;
  }
  std::snprintf(line, sizeof line, "%d %d %d", 0, 2, 7);
  ok = sys_setenv(KEY_VLAN_LAN_PORT, line) == 0 && ok;
  std::snprintf(line, sizeof line, "%d %d %d", 0, 2, 4);
  ok = sys_setenv(KEY_VLAN_PC_PORT, line) == 0 && ok;
  ok = sys_setenv(KEY_VLAN_ID_PHONE_PCPORT, "2") == 0 && ok;
  ok = sys_setenv(KEY_TOS_VALUE, "0") == 0 && ok;
  ok = restoreDefaults() && ok;
  // appConfigStore is called before ok is looked at, so the record is stored even when an
  // environment key failed.
  return (appConfigStore() == 1 && ok) ? 1 : 0;
}

// The text given back lies in the environment block itself, where a later rewrite of the block can
// move it; configName takes a copy for that reason.
const char* flash_config_get_filename(int type) {
  return type == GW_CONFIG_TYPE ? sys_getenv(KEY_GWCONFIG) : nullptr;
}

int flash_config_set_filename(int type) {
  return (type == GW_CONFIG_TYPE && sys_setenv(KEY_GWCONFIG, GW_CONFIG_DEFAULT_FILE) == 0) ? 1 : 0;
}

// Only the first letter of mode is checked, so "rb" passes and an append mode is refused. Opening
// can also write the environment, as configName creates a missing key.
FFS_FILE* flash_config_open(int type, const char* mode) {
  if (mode == nullptr || (mode[0] != 'r' && mode[0] != 'w') || !configName(type)) {
    return nullptr;
  }
  return ffs_fopen(sFilename, mode);
}

// Items of one byte make the result a byte count, which appConfigRestore compares with the record
// size.
size_t flash_config_read(void* buffer, size_t bytes, FFS_FILE* file) { return ffs_fread2(buffer, 1, bytes, file); }

// The buffer goes out as one item of the full size, so success is 1 and not a byte count;
// appConfigStore tests for that.
size_t flash_config_write(const void* buffer, size_t bytes, FFS_FILE* file) {
  return ffs_fwrite(buffer, bytes, 1, file);
}

int flash_config_close(FFS_FILE* file) { return ffs_fclose(file); }

// Removes the file but leaves its name in the environment; the next appConfigRestore then finds no
// file and stores defaults.
int flash_config_erase(int type) { return (configName(type) && ffs_remove(sFilename) == 0) ? 1 : 0; }

int appCheck_MacClone(char* /*buffer*/) { return 0; }

void uint32_to_uint8_string(uint8_t* destination, uint32_t source) { std::memcpy(destination, &source, 4); }

void uint8_string_to_uint32(const uint8_t* bytes, uint32_t* value) { *value = bytes::get_be32(bytes); }
