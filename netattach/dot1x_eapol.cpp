// The supplicant's EAPOL layer: one attachment per device, EtherType 0x888E
// bound through the driver framework, frames checked on the way in and
// handed straight to the driver's send routine on the way out.
#include "board/board.h"
#include "dot1x_frame.h"
#include "dot1x_internal.h"
#include "net/drv/esw.h"
#include "os/bytes.h"
#include "os/console.h"
#include "os/log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The table and its count change together. While the table is null the count is 0, so lookups run
// no iterations and need no null check.
DOT1X_EAPOL_ENTRY* g_table = nullptr;
int g_count = 0;

// Any frame a port takes, with a VLAN tag.
constexpr size_t EAPOL_FRAME_MAX = 1536;
// Also the assumed start of the EAPOL data when the framework gives no positive data offset.
constexpr size_t ETH_HDR_LEN = 14;
constexpr long ENDERR = -2; // a driver's own failure

// Undoes a partly finished attachment and returns the slot to the unused state, so a later attach
// can take it.
void entry_free(DOT1X_EAPOL_ENTRY* e) {
  netMblkClChainFree(e->srcAddr);
  netMblkClChainFree(e->dstAddr);
  std::free(e->name);
  *e = DOT1X_EAPOL_ENTRY{};
}

// An address buffer for muxAddressForm, from the device's pool.
M_BLK_ID address_buffer(END_OBJ* device, const uint8_t* mac) {
  M_BLK_ID m = netTupleGet(device->pNetPool, 6, 0, MT_DATA, TRUE);
  if (m == nullptr) {
    return nullptr;
  }
  std::memcpy(m->mBlkHdr.mData, mac, 6);
  m->mBlkHdr.mLen = 6;
  // muxAddressForm takes the frame's EtherType from this field of the address buffer, so it has to
  // be set along with the address.
  m->mBlkHdr.reserved = DOT1X_ETHERTYPE;
  return m;
}

// Counts the frame as an input error even when nobody is bound. The callback receives the
// dot1x_admit value as a plain int.
void report(DOT1X_EAPOL_ENTRY* e, dot1x_admit why) {
  ++e->inErrors;
  if (e->error != nullptr) {
    e->error(e->object, static_cast<int>(why));
  }
}

STATUS shutdown_rtn(void* cookie, void* spare) {
  // The spare pointer is the entry given to muxBind at attach time; the receive routine gets the
  // same one.
  auto* e = static_cast<DOT1X_EAPOL_ENTRY*>(spare);
  if (e == nullptr || !e->used) {
    return ERROR;
  }
  netMblkClChainFree(e->srcAddr);
  netMblkClChainFree(e->dstAddr);
  e->srcAddr = nullptr;
  e->dstAddr = nullptr;
  std::free(e->name);
  e->name = nullptr;
  if (muxUnbind(cookie, DOT1X_ETHERTYPE, dot1xEapolRcvRtn) != OK) {
    logMsg("dot1xEapolENDShutdownRtn-Could not unbind EAPOL from MUX!");
    return ERROR;
  }
  *e = DOT1X_EAPOL_ENTRY{};
  return OK;
}

// A restart of the driver changes nothing here, nor does an error notice.
STATUS restart_rtn(void* /*cookie*/, void* /*spare*/) { return OK; }
void error_rtn(END_OBJ* /*device*/, END_ERR* /*error*/, void* /*spare*/) {}

// These two types carry no body, so the send routine accepts a null body for them and requires a
// length of 0. The other types need both a body and a length.
bool is_start_or_logoff(uint8_t type) {
  return type == DOT1X_EAPOL_START || type == DOT1X_EAPOL_LOGOFF;
}

} // namespace

DOT1X_EAPOL_ENTRY* dot1x_eapol_table(int* count) {
  if (count != nullptr) {
    *count = g_count;
  }
  return g_table;
}

int dot1xEapolInit_app(int count) {
  if (g_table != nullptr) {
    return 0; // a second start keeps the first table
  }
  if (count <= 0) {
    return -1;
  }
  // Zeroed memory matters: it leaves each entry unused, with null pointers and counters at 0.
  g_table = static_cast<DOT1X_EAPOL_ENTRY*>(std::calloc(static_cast<size_t>(count),
                                                        sizeof(DOT1X_EAPOL_ENTRY)));
  if (g_table == nullptr) {
    return -1;
  }
  g_count = count;
  return 0;
}

DOT1X_EAPOL_ENTRY* dot1xEapolFindByDevice_app(int unit, const char* device) {
  if (device == nullptr) {
    return nullptr;
  }
  for (int i = 0; i < g_count; ++i) {
    DOT1X_EAPOL_ENTRY* e = &g_table[i];
    // Unit and name must both match, as two units of one driver share a name. Only used entries
    // count.
    if (e->used && e->unit == unit && e->name != nullptr && std::strcmp(e->name, device) == 0) {
      return e;
    }
  }
  return nullptr;
}

int dot1xEapolAttach_app(int unit, const char* device, int /*flag*/) {
  if (g_table == nullptr || device == nullptr) {
    return -1;
  }
  // An existing attachment is kept as it is, together with its bound protocol and counters.
  if (dot1xEapolFindByDevice_app(unit, device) != nullptr) {
    return 0;
  }
  END_OBJ* end = endFindByName(device, unit);
  // only classic drivers here: the framework has no toolkit binding
  if (end == nullptr || muxTkDrvCheck(device) != FALSE) {
    return -1;
  }
  DOT1X_EAPOL_ENTRY* e = nullptr;
  for (int i = 0; i < g_count && e == nullptr; ++i) {
    if (!g_table[i].used) {
      e = &g_table[i];
    }
  }
  if (e == nullptr) {
    return -1;
  }
  END_MIB2 mib{};
  // The hardware address is read before the slot is touched, so a failure here leaves nothing to
  // undo.
  if (muxIoctl(end, EIOCGMIB2, reinterpret_cast<char*>(&mib)) != OK) {
    return -1;
  }
  const size_t nameLength = std::strlen(device);
  // The slot is filled before muxBind because frames may arrive as soon as the binding exists, and
  // the receive routine turns away an entry that is not marked used.
  e->used = true;
  e->unit = unit;
  e->device = end;
  std::memcpy(e->mac, mib.ifPhysAddress.phyAddress, 6);
  e->name = static_cast<char*>(std::malloc(nameLength + 1));
  e->srcAddr = address_buffer(end, e->mac);
  e->dstAddr = address_buffer(end, DOT1X_PAE_GROUP);
  // The network type picks the driver whose send routine gets the frames directly; the choice is
  // made once per attachment.
  e->send = QVP70XX_get_network_type() != 0 ? cpmac_p_END_send : eSwitch_p_END_send;
  if (e->name == nullptr || e->srcAddr == nullptr || e->dstAddr == nullptr) {
    entry_free(e);
    return -1;
  }
  std::memcpy(e->name, device, nameLength + 1);
  e->binding = muxBind(device, unit, dot1xEapolRcvRtn, shutdown_rtn, restart_rtn, error_rtn,
                       DOT1X_ETHERTYPE, "802.1X EAPOL", e);
  if (e->binding == nullptr) {
    entry_free(e);
    return -1;
  }
  return 0;
}

int dot1xEapolBind_app(int unit, const char* device, void* object, DOT1X_EAPOL_RCV receive,
                       DOT1X_EAPOL_ERR error) {
  DOT1X_EAPOL_ENTRY* e = dot1xEapolFindByDevice_app(unit, device);
  // One protocol per attachment. Binding the same routine and object again is allowed and replaces
  // the error callback; a different routine or object is refused until the first is unbound.
  if (e == nullptr || receive == nullptr ||
      (e->receive != nullptr && (e->receive != receive || e->object != object))) {
    return -1;
  }
  e->object = object;
  e->receive = receive;
  e->error = error;
  return 0;
}

// Removes only the protocol. The attachment and its EtherType binding remain, so later frames are
// still counted and then dropped.
int dot1xEapolUnbind_app(int unit, const char* device, DOT1X_EAPOL_RCV receive) {
  DOT1X_EAPOL_ENTRY* e = dot1xEapolFindByDevice_app(unit, device);
  if (e == nullptr || e->receive != receive) {
    return -1;
  }
  e->object = nullptr;
  e->receive = nullptr;
  e->error = nullptr;
  return 0;
}

int dot1xEapolIoctl_app(DOT1X_EAPOL_ENTRY* attachment, int request, void* argument) {
  if (attachment == nullptr || !attachment->used) {
    return -1;
  }
  return muxIoctl(attachment->binding, request, static_cast<char*>(argument)) == OK ? 0 : -1;
}

BOOL dot1xEapolRcvRtn(void* /*cookie*/, long type, M_BLK_ID frame, LL_HDR_INFO* header,
                      void* spare) {
  auto* e = static_cast<DOT1X_EAPOL_ENTRY*>(spare);
  // FALSE leaves the frame with the framework, so it must not be freed on this path. Once the
  // frame has been copied and freed below, each path returns TRUE.
  if (type != DOT1X_ETHERTYPE || e == nullptr || !e->used || header == nullptr) {
    return FALSE;
  }
  // The frame is flattened into one buffer so that parsing can ignore how the chain is split. The
  // buffer lives on this stack, so the receiver must copy what it wants to keep.
  uint8_t buf[EAPOL_FRAME_MAX];
  const int n = netMblkToBufCopy(frame, reinterpret_cast<char*>(buf), 0, sizeof buf);
  netMblkClChainFree(frame);
  ++e->inPackets;
  const size_t at = header->dataOffset > 0 ? static_cast<size_t>(header->dataOffset) : ETH_HDR_LEN;
  dot1x_eapol_view v{};
  if (n <= 0 || static_cast<size_t>(n) < at ||
      !dot1x_eapol_parse(buf + at, static_cast<size_t>(n) - at, &v)) {
    report(e, dot1x_admit::short_body);
    return TRUE;
  }
  const dot1x_admit admit = dot1x_eapol_admit(v);
  uint16_t body = v.bodyLength;
  // A Start or Logoff with a body counts as an input error yet still goes on. The length field in
  // the buffer is zeroed as well, so the header agrees with the length passed to the receiver.
  if (admit == dot1x_admit::pass_empty) {
    report(e, admit);
    body = 0;
    bytes::put_be16(buf + at + 2, 0);
  } else if (admit != dot1x_admit::pass) {
    report(e, admit);
    return TRUE;
  }
  if (e->receive == nullptr) {
    logMsg("(dot1xEapolRcvRtn) - No protocol bound [%s-%d] \n", reinterpret_cast<os_arg_t>(e->name),
           static_cast<os_arg_t>(e->unit));
    return TRUE;
  }
  // Offset 0 is valid here, unlike for the data offset; 6 is where the source address sits in a
  // plain Ethernet header.
  const size_t src = header->srcAddrOffset >= 0 ? static_cast<size_t>(header->srcAddrOffset) : 6;
  e->receive(e->object, buf + src, buf + at, DOT1X_EAPOL_HDR_LEN + body);
  return TRUE;
}

int dot1xEapolSend_app(DOT1X_EAPOL_ENTRY* attachment, const uint8_t* destination, uint8_t type,
                       uint16_t length, const uint8_t* body) {
  osPrintf("Inside Send_app\n");
  if (attachment == nullptr || destination == nullptr) {
    osPrintf("Sanity Check Error\n");
    osPrintf(attachment == nullptr ? "Cookie Error\n" : "MacAddress Error\n");
    return DOT1X_SEND_MISSING;
  }
  if (body == nullptr && !is_start_or_logoff(type)) {
    osPrintf("PacketBody Error\n");
    return DOT1X_SEND_MISSING;
  }
  DOT1X_EAPOL_ENTRY* e = attachment;
  // Sending needs a bound protocol as well as an attachment, although the receive routine itself
  // is not used here.
  if (!e->used || e->receive == nullptr) {
    logMsg("(dot1xEapolSend) - Invalid EAPOL Cookie !\n");
    osPrintf("Invalid EAPOL Cookie\n");
    return DOT1X_SEND_UNBOUND;
  }
  long flags = 0;
  // Both flags must be set; an interface that is up but not running is refused.
  if (muxIoctl(e->binding, EIOCGFLAGS, reinterpret_cast<char*>(&flags)) != OK ||
      (flags & (END_IFF_UP | END_IFF_RUNNING)) != (END_IFF_UP | END_IFF_RUNNING)) {
    osPrintf("Interface Error: %s%d is not up and running\n", e->name, e->unit);
    return DOT1X_SEND_DOWN;
  }
  if (is_start_or_logoff(type) && length > 0) {
    logMsg("(dot1xEapolSend) - Invalid Packet Length Info !\n");
    osPrintf("Invalid Packet Length Info\n");
    return DOT1X_SEND_LENGTH;
  }
  if (!is_start_or_logoff(type) && length == 0) {
    logMsg("dot1xEapolSend-Inconsistent Packet Length & Body Info\n");
    osPrintf("Inconsistent Packet Length body info\n");
    return DOT1X_SEND_LENGTH;
  }
  M_BLK_ID m = dhcps_MBlkGet(static_cast<int>(ETH_HDR_LEN + DOT1X_EAPOL_HDR_LEN + length), e->device);
  if (m == nullptr) {
    logMsg("(dot1xEapolSend) - Could not allocate MBLK !\n");
    osPrintf("Could not allocate MBLK\n");
    return DOT1X_SEND_NO_BUFFER;
  }
  // the EAPOL header and body behind room for the Ethernet header
  m->mBlkHdr.mData += ETH_HDR_LEN;
  // The lengths leave out the 14 bytes skipped above. A 22-byte EAP packet gives 26 here, and
  // muxAddressForm adds the Ethernet header in front.
  m->mBlkHdr.mLen = static_cast<int>(DOT1X_EAPOL_HDR_LEN + length);
  m->mBlkPktHdr.len = m->mBlkHdr.mLen;
  auto* p = reinterpret_cast<uint8_t*>(m->mBlkHdr.mData);
  p[0] = DOT1X_EAPOL_VERSION;
  p[1] = type;
  bytes::put_be16(p + 2, length);
  if (length > 0) {
    std::memcpy(p + DOT1X_EAPOL_HDR_LEN, body, length);
  }
  // The entry has one destination buffer, rewritten for each frame. The group address stored at
  // attach is therefore gone after a send to another address.
  std::memcpy(e->dstAddr->mBlkHdr.mData, destination, 6);
  M_BLK_ID whole = muxAddressForm(e->binding, m, e->srcAddr, e->dstAddr);
  if (whole == nullptr) {
    netMblkClChainFree(m);
    logMsg("(dot1xEapolSend) - Could not allocate MBLK !\n");
    osPrintf("Could not allocate MBLK\n");
    return DOT1X_SEND_NO_BUFFER;
  }
  // Read before the send, because the frame belongs to the driver afterwards, whatever it answers.
  // For the same reason no error path below frees it.
  const int frameLength = whole->mBlkPktHdr.len;
  // Cleared so that an ENETDOWN found below comes from this send and not from an earlier call.
  errno = 0;
  const int rc = e->send(e->device, whole);
  if (rc == 0) {
    e->outOctets += static_cast<uint32_t>(frameLength);
    ++e->outPackets;
    osPrintf("Sending O.K.\n");
    return DOT1X_SEND_OK;
  }
  ++e->outErrors;
  if (rc == ENDERR) {
    osPrintf("ENDERR\n");
    return DOT1X_SEND_DRIVER;
  }
  if (errno == ENETDOWN) {
    osPrintf("ENETDOWN\n");
    return DOT1X_SEND_DOWN;
  }
  osPrintf("ERROR\n");
  return DOT1X_SEND_LENGTH;
}

// Expects the EAPOL header first, not the Ethernet one. A stated body of 5 bytes prints 9.
void dot1xEapolPacketPrint_app(const uint8_t* frame) {
  if (frame == nullptr) {
    return;
  }
  // the EAPOL header's body length bounds what is shown
  const size_t length = DOT1X_EAPOL_HDR_LEN + bytes::get_be16(frame + 2);
  logMsg("dot1xEapolPacketPrint-Packet Len : %d \n", static_cast<os_arg_t>(length));
  logMsg("dot1xEapolPacketPrint-Packet : ");
  for (size_t i = 0; i < length; ++i) {
    logMsg("0x%x ", frame[i]);
  }
  logMsg("\n");
}

void dot1x_eapol_power_on() {
  std::free(g_table);
  // Must be null again, since dot1xEapolInit_app allocates only when it finds no table.
  g_table = nullptr;
  g_count = 0;
}
