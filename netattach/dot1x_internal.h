// The 802.1X supplicant's own interface: its EAPOL layer, the supplicant
// object's life and task, the state machine, EAP and key processing and the
// EAP-MD5 method. Shared by the dot1x_*.cpp files; not for other subsystems.
#pragma once

#include "dot1x/dot1x.h"
#include "net/drv/mux.h"
#include "netattach/netattach.h"

#include <cstddef>
#include <cstdint>

// ---- EAPOL layer -----------------------------------------------------------------

// The protocol bound to an attachment: a frame of an admitted type, its
// source address and the EAPOL header and body (length 4 + the body; a Start
// or Logoff is passed with body length 0). Runs in the network task.
using DOT1X_EAPOL_RCV = void (*)(void* object, const uint8_t* source, const uint8_t* eapol,
                                 size_t length);
// A frame the layer refused; code is the dot1x_admit value. Network task.
using DOT1X_EAPOL_ERR = void (*)(void* object, int code);
// The driver's send routine: a whole frame, which belongs to the driver
// whatever it answers (0 sent, negative refused with errno).
using DOT1X_EAPOL_SEND = int (*)(END_OBJ* device, M_BLK_ID frame);

// One attachment per device.
struct DOT1X_EAPOL_ENTRY {
  bool used;
  void* binding; // the driver framework's cookie
  // Classic drivers: the source and destination address buffers handed to
  // muxAddressForm with each frame.
  M_BLK_ID srcAddr;
  M_BLK_ID dstAddr;
  char* name; // device name (heap)
  int unit;
  END_OBJ* device;
  uint8_t mac[6];
  void* object; // the bound protocol's
  DOT1X_EAPOL_RCV receive;
  DOT1X_EAPOL_ERR error;
  DOT1X_EAPOL_SEND send;
  // the interface's counters as this layer sees them
  uint32_t outOctets;
  uint32_t outPackets;
  uint32_t outErrors;
  uint32_t inPackets;
  uint32_t inErrors;
};

int dot1xEapolInit_app(int count);
// Binds EtherType 0x888E on the device (flag is accepted as the callers
// give it): 0 (also when the device has an attachment already) or -1.
int dot1xEapolAttach_app(int unit, const char* device, int flag);
DOT1X_EAPOL_ENTRY* dot1xEapolFindByDevice_app(int unit, const char* device);
// 0, or -1 (no attachment, or another protocol bound).
int dot1xEapolBind_app(int unit, const char* device, void* object, DOT1X_EAPOL_RCV receive,
                       DOT1X_EAPOL_ERR error);
int dot1xEapolUnbind_app(int unit, const char* device, DOT1X_EAPOL_RCV receive);
// The driver's answer to a control request: 0 or -1.
int dot1xEapolIoctl_app(DOT1X_EAPOL_ENTRY* attachment, int request, void* argument);
inline constexpr int DOT1X_SEND_OK = 0;
inline constexpr int DOT1X_SEND_LENGTH = 1;
inline constexpr int DOT1X_SEND_DOWN = 2;
inline constexpr int DOT1X_SEND_NO_BUFFER = 3;
inline constexpr int DOT1X_SEND_UNBOUND = 4;
inline constexpr int DOT1X_SEND_DRIVER = 5;
inline constexpr int DOT1X_SEND_MISSING = -1;
int dot1xEapolSend_app(DOT1X_EAPOL_ENTRY* attachment, const uint8_t* destination, uint8_t type,
                       uint16_t length, const uint8_t* body);
void dot1xEapolPacketPrint_app(const uint8_t* frame);
// The framework's receive routine of the EAPOL binding (network task).
BOOL dot1xEapolRcvRtn(void* cookie, long type, M_BLK_ID frame, LL_HDR_INFO* header, void* spare);
// The attachments' table and its size (0 before dot1xEapolInit_app).
DOT1X_EAPOL_ENTRY* dot1x_eapol_table(int* count);

// ---- Supplicant ------------------------------------------------------------------

// The running supplicant, or NULL.
extern DOT1X_SUPP* pSuppPrj;

int usrDot1xSuppLogonSet(const char* identity, const char* password);
int usrDot1xSuppLibInit();
int usrDot1xSuppStart();
int usrDot1xSuppStop();
int usrDot1xSuppShow();
DOT1X_SUPP* dot1xSuppInit_app(int unit, const char* device);
void dot1xSuppStop_app(DOT1X_SUPP* supplicant);
void dot1xSuppEapolRcv_app(void* object, const uint8_t* source, const uint8_t* eapol,
                           size_t length);
// Posts an event (message type 0): a task waits half a second for room,
// interrupt level does not wait. 0 or -1.
int dot1xSuppEventNotify(DOT1X_SUPP* supplicant);
// The task's body.
int dot1xSuppTaskLoop(os_arg_t supplicant, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
                      os_arg_t, os_arg_t, os_arg_t, os_arg_t);

// ---- State machine (dot1x_pae.cpp) -----------------------------------------------

// One step for one event.
void dot1xSuppStateUpdate(DOT1X_SUPP* supplicant);
// The frames the states send; 0 sent.
int dot1xSuppTxStart(DOT1X_SUPP* supplicant);
int dot1xSuppTxLogoff(DOT1X_SUPP* supplicant);

// ---- EAP and keys (dot1x_eap.cpp) ------------------------------------------------

// A queued EAP packet (its length field checked on receipt): 0 done, -1
// failed (the state machine then waits for the next event).
int dot1xSuppEapProcess(DOT1X_SUPP* supplicant, const uint8_t* packet);
// A queued EAPOL-Key frame (header and body): 0 or -1.
int dot1xSuppKeyProcess(DOT1X_SUPP* supplicant, const uint8_t* eapol);
uint8_t* dot1xSuppMD5Handler(DOT1X_SUPP* supplicant, const uint8_t* packet, int index, int code);
// MD5 over count pieces, in order: 0 or -1.
int md5_vector(size_t count, const uint8_t* const* pieces, const size_t* lengths, uint8_t* digest);

// Power-on state of the files' statics.
void dot1x_eapol_power_on();
void dot1x_supp_power_on();
