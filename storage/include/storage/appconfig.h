// The configuration record: the larger application settings in one
// fixed-layout record, kept in RAM and stored whole as a file of the flash
// file system. Callers change fields in RAM, then save with appConfigStore.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint16_t GW_CONFIG_MAGIC = 0x0300;
inline constexpr size_t GW_CONFIG_SIZE = 31284;
inline constexpr int GW_CONFIG_TYPE = 4; // the only record type
inline constexpr const char* GW_CONFIG_DEFAULT_FILE = "/etc/gwconf";

struct dhcps_reserved_entry {
  uint8_t used;
  char ip[16];
  char mac[13]; // 12 hexadecimal digits
};

// In RAM the fields sit at their stored offsets; the stored bytes are made
// field by field (MagicNumber is big-endian on flash).
struct gw_config_record_t {
  uint16_t MagicNumber;
  uint8_t spylevel;    // system trace level, 6 = off
  uint8_t coding_type; // 1 G.723.1, 2 G.729A, 3 G.711 u-law, 4 G.711 A-law, 5 G.726
  uint8_t ptime;       // ms
  uint8_t vad;
  uint8_t cng;
  uint8_t ec;
  uint8_t agc;
  uint8_t nlp;
  uint8_t hs_txvol;
  uint8_t hs_rxvol;
  uint8_t hf_txvol;
  uint8_t hf_rxvol;
  uint8_t reserved1[20497];
  char web_admin_id[20];
  char web_admin_pw[20];
  char web_user_id[20];
  char web_user_pw[20];
  char nat_tcp_fwd_ip[20][16];
  char nat_tcp_fwd_port[20][6];
  char nat_udp_fwd_ip[20][16];
  char nat_udp_fwd_port[20][6];
  dhcps_reserved_entry dhcps_reserved[127];
  uint8_t ipv6;
  uint8_t ipsec;
  uint8_t reserved2[6001];
};

extern gw_config_record_t gw_config_record;

gw_config_record_t* appConfig_get_config_record();
// The table's defaults (fields without one keep their contents) and the
// log keys of the environment.
void appconfig_restore_defaults();
// Saves the whole record: 1, or 0 when it did not reach the flash (the
// previous copy then stays).
int appConfigStore();
// Loads the record at start-up, falling back to defaults: 1, or 0 when a
// record built from defaults could not be stored.
int appConfigRestore();
// Defaults, then store: the result of the store.
int appConfig_FactorySet();
// Factory values into the environment block and the record: 1 when every
// setting and the record were stored.
int menu_factory_reset();

// Stored bytes of a record, and a record from stored bytes (texts bounded
// by their fields). length may be shorter than the record: the rest of rec
// is left as it is.
void appConfig_encode(const gw_config_record_t& rec, uint8_t* out);
void appConfig_decode(const uint8_t* in, size_t length, gw_config_record_t* rec);

// File helpers for record type 4.
const char* flash_config_get_filename(int type); // the file name, or NULL
int flash_config_set_filename(int type);         // 1 when stored
struct FFS_FILE;
FFS_FILE* flash_config_open(int type, const char* mode);
size_t flash_config_read(void* buffer, size_t bytes, FFS_FILE* file);
size_t flash_config_write(const void* buffer, size_t bytes, FFS_FILE* file);
int flash_config_close(FFS_FILE* file);
int flash_config_erase(int type);

// MAC-clone hook of the address helpers: never supplies an address.
int appCheck_MacClone(char* buffer);
void uint32_to_uint8_string(uint8_t* destination, uint32_t source);
void uint8_string_to_uint32(const uint8_t* bytes, uint32_t* value);
