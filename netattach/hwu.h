// Address helpers: the module's current address, mask, gateway and MAC
// address for every other subsystem, and the file retrieval service that
// fetches a named file into a heap block (TFTP, FTP or the fixed flash
// area). IPv4 values are in network byte order.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Address helpers --------------------------------------------------------

// The current address: the PPP local address once a PPPoE connection
// completed in mode "PPPD", else the WAN-side interface's ("cpmac0" in NAT
// mode, "esw3" in switch mode). 0, or -1 (0 stored) when the interface has
// no address.
int hwu_get_ip_address(uint32_t* addr);
// 255.255.255.255 over PPP, else the interface's mask; 0 or -1.
int hwu_get_netmask(uint32_t* mask);
// The PPP peer over PPP, else the g= gateway of the WAN interface's kept
// boot line (the last kept line's when none names it; 0xFFFFFFFF when none
// is kept). Stores it and gives it.
uint32_t hwu_get_gateway_ip_address(uint32_t* gw);
uint32_t hwu_get_gateway_address(uint32_t* gw);
// The device's MAC address from HWA_0: 0, or -1 (mac untouched) when the
// setting is absent or no MAC text.
int hwu_get_mac_address(uint8_t mac[6]);
// Writes HWA_0; the result of sys_setenv.
int hwu_set_mac_address(const char* text);
// Nothing to do: addresses are set through the interface calls. 0.
int hwu_set_ip_address();
int hwu_set_netmask();
int hwu_set_gateway_ip_address();

// The workers behind the first three.
int netutl_get_ip_address(uint32_t* addr);
int netutl_get_netmask(uint32_t* mask);
uint32_t netutl_get_gateway(uint32_t* gw);

// ---- Retrieval service ------------------------------------------------------

inline constexpr uint32_t HWU_METHOD_TFTP = 1;
inline constexpr uint32_t HWU_METHOD_NONE = 3; // the record owns no data
inline constexpr uint32_t HWU_METHOD_FLASH = 5;
// Longest file path the service takes.
inline constexpr size_t HWU_PATH_MAX = 79;

// A retrieved file. The data block belongs to the record: the next
// retrieval into it or the owner (hwu_free) frees it.
struct hwu_image_data {
  uint32_t size;   // bytes in data
  uint8_t* data;   // heap block, or NULL
  uint8_t* end;    // last byte of data (NULL when empty)
  uint32_t method; // HWU_METHOD_*
  uint32_t owner;  // the owner's word, kept by every retrieval
};

// Always the fixed flash area: *name = "flash", result HWU_METHOD_FLASH.
uint32_t hwu_get_retrieval_method(uint32_t kind, const char** name);
// Frees what the record owned, clears it (but its owner word) and fetches
// name by method. 1 success, 0 failure (any method but TFTP and flash).
int hwu_retrieve_image(uint32_t method, hwu_image_data* rec, const char* name);
// From the image server IPA_SVR. 1 or 0.
int hwu_retrieve_tftp_image(hwu_image_data* rec, const char* path);
// DSP_SIZE bytes from the start of flash section "DSP"; refused (0) for a
// size outside 1 .. the section's size. 1 or 0.
int hwu_retrieve_flash_image(hwu_image_data* rec, const char* name);
// From IPA_SVR with FTP_SERVER_USER / FTP_SERVER_PASS; the directory is the
// path's (or FTP_SERVER_DIR). 1 only for exactly the listed size; on
// failure the record holds no data.
int hwu_retrieve_ftp_image(hwu_image_data* rec, const char* path);
// One TFTP transfer into rec. 1, or 0 on an error (the bytes received stay
// in rec), for an empty file or when memory ran out (then rec holds none).
int hwu_get_tftp_image(const char* host, const char* file, hwu_image_data* rec);
// The file's size from the server's listing of dir; 0 when not found or on
// failure.
uint32_t hwu_get_ftp_file_size(const char* host, const char* user, const char* password,
                               const char* dir, const char* file);
// Fetches file into rec->data, which holds maxBytes. 1 only when exactly
// maxBytes arrived and the server reported the transfer complete.
int hwu_get_ftp_image(const char* host, const char* user, const char* password, const char* dir,
                      const char* file, hwu_image_data* rec, uint32_t maxBytes);
void* hwu_malloc(size_t n);
void hwu_free(void* p);
// Copies the stored text to out (which must hold it) unchanged; 1.
int decrypt(const char* stored, char* out);
