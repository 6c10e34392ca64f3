// The PPP framework: a framework object with its layers and components,
// profiles of option texts from which stacks are made, stacks added and
// deleted asynchronously with status callbacks, connections opened and
// closed with upcalls, the account secrets, and the few hooks the firmware
// runs inside the framework's own routines.
//
// A stack is the PPP link of one PPPoE session (discovery and session over
// an Ethernet device, LCP with echo, PAP or CHAP-MD5 towards the peer, IPCP
// with the name-server options) and an IP interface for the link, which
// takes the negotiated addresses and MTU.
//
// Threads: the framework runs its own control task and data task. Every
// callback, upcall and hook runs in one of them (the PPPoE receive hook in
// the network task's receive path); none may block for long. The calls
// below are task level; they only queue work and return, so they may be
// called from inside a callback.
//
// Results are OK (0) / ERROR (-1) with errno, pointers NULL on failure.
#pragma once

#include "net/drv/mbuf.h"
#include "os/os_types.h"

#include <cstddef>
#include <cstdint>

struct PFW_OBJ;
struct PFW_PROFILE_OBJ;
struct PFW_STACK_OBJ;
struct PFW_COMPONENT_OBJ;
struct pfw_mem_part;
using PART_ID = pfw_mem_part*;

inline constexpr int PFW_NAME_MAX = 32; // names of frameworks, profiles and components

// ---- Framework -------------------------------------------------------------------

// Initialises the framework library; OK (again and again).
STATUS pfwInit();

// The memory partition and the network buffer pool a framework may be
// given: the system's own. The framework takes its memory from the heap and
// builds its frames in the pool (in the sending device's pool when NULL).
PART_ID pfwSysMemPartId();
NET_POOL_ID pfwSysNetPoolId();

// Creates the framework and starts its control task ("tPfwCtrl") and data
// task ("tPfwData") at the given priorities. The control job queue size
// bounds the jobs (received frames among them) waiting for the control
// task; the data task's work waits in each interface (256 packets at most).
// NULL: a framework exists already (EEXIST), a bad argument (EINVAL) or no
// memory. One framework per module.
PFW_OBJ* pfwCreate(const char* name, int controlJobQueueSize, int dataJobQueueSize,
                   int controlTaskPriority, int dataTaskPriority, NET_POOL_ID netPool,
                   PART_ID memPart);
// Stops the framework's tasks and frees it with its profiles and stacks
// (without callbacks). ERROR for an unknown framework.
STATUS pfwDelete(PFW_OBJ* framework);

// ---- Layers and components ---------------------------------------------------------
// Each adds one named piece to the framework: OK, or ERROR with EEXIST (there
// already), ENOENT (its layer is missing) or EINVAL (no framework). A
// component belongs to a layer, which must be created first.

STATUS pppFramingLayerCreate(PFW_OBJ* framework);   // "FRAMING_LAYER"
STATUS pppAdapterLayerCreate(PFW_OBJ* framework);   // "ADAPTER_LAYER"
STATUS pppControlLayerCreate(PFW_OBJ* framework);   // "CONTROL_LAYER"
STATUS pppNetworkLayerCreate(PFW_OBJ* framework);   // "NETWORK_LAYER"
STATUS pppInterfaceLayerCreate(PFW_OBJ* framework); // "INTERFACE_LAYER"
// Framing: byte-stuffed framing of serial lines; PPPoE (below).
STATUS pppAsyncFramingCreate(PFW_OBJ* framework); // "ASYNC_FRAMING"
// Adapters: serial channels (this host has none, so a stack on them cannot
// be added); the Ethernet devices of the driver framework.
STATUS pppSioAdapterCreate(PFW_OBJ* framework, int channels); // "SIO_ADAPTER"
STATUS muxAdapterCreate(PFW_OBJ* framework);                  // "MUX_ADAPTER"
// Control: LCP, IPCP, CHAP (MD5), PAP.
STATUS pppLcpCreate(PFW_OBJ* framework);  // "PPP_LCP"
STATUS pppIpcpCreate(PFW_OBJ* framework); // "PPP_IPCP"
STATUS pppChapCreate(PFW_OBJ* framework); // "PPP_CHAP"
STATUS pppPapCreate(PFW_OBJ* framework);  // "PPP_PAP"
// Network: Van Jacobson header compression. Its values are kept; it is
// neither asked of a peer nor granted: headers go whole.
STATUS pppVjcCreate(PFW_OBJ* framework); // "VJC"
// Interface: the IP interface of a stack ("ppp0", "ppp1", ...).
STATUS pppEndInterfaceCreate(PFW_OBJ* framework); // "PPP_VS_END"
// PPPoE in the framing layer, over the MUX adapter: at most maxSessions
// stacks at a time, on at most maxDevices Ethernet devices.
STATUS pppOEthernetCreate(PFW_OBJ* framework, int maxSessions, int maxDevices); // "PPP_O_ETHERNET"

// The framework's component or layer of that name, or NULL.
PFW_COMPONENT_OBJ* pfwComponentGet(PFW_OBJ* framework, const char* name);

// ---- Profiles and their option texts -----------------------------------------------
//
// A profile holds a value for each parameter of the framework's components,
// and which components its stacks take: "_add_static_<component>" (in every
// stack), "_add_dynamic_<component>" (taken when the link negotiates it),
// "_remove_<component>" (never), each set with an empty text. A stack takes
// one adapter and one framing component: the profile's, or where the
// profile removed them, the framework's other one.
//
// Option parameters (lcp_MRU, lcp_ACCM, lcp_authProtocol, lcp_magicNumber,
// lcp_PFCompression, lcp_ACFCompression, lcp_fcsAlternatives, ipcp_ipAddr,
// ipcp_vjcParams, ipcp_primaryDnsAddr, ipcp_secondaryDnsAddr) take texts
// for one side at a time, "Local" being what this end asks of the peer and
// "Remote" what it accepts from the peer; each text changes only what it
// names, so texts are set in order:
//   "Local:" or "Remote:" (or the side alone)  no value for that side: the
//                                              option is not asked / refused
//   "<side>:Negotiation Required,Negotiable:<value>"  (or "Not Required",
//                  "Not Negotiable"; the value may be empty or left out)
//                  required: the option must be agreed, or the link fails;
//                  negotiable: another value than <value> may be agreed
//   "<side>:Range:<low>,<high>,<step>"         values from low to high agree
//   "<side>:Alternate:<value>"                 one more value that agrees
// Values: decimal numbers (lcp_MRU, lcp_magicNumber, lcp_fcsAlternatives),
// hexadecimal (lcp_ACCM; lcp_authProtocol: c223 CHAP with MD5, c023 PAP;
// ipcp_vjcParams: protocol, max slot and compression bytes "002d0f01"),
// dotted addresses (the ipcp_ addresses); lcp_PFCompression and
// lcp_ACFCompression take none. Without texts, an option is neither asked
// nor accepted, but for the name servers, which are asked of the peer.
// Other parameters take one text each:
//   lcp_echoRequestSendInterval  seconds between Echo-Requests (0: none)
//   lcp_maxUnAckedEchoRequests   unanswered Echo-Requests that fail the link
//   chap_localUserName, pap_localUserName  the name given to the peer
//   end_setDefaultRoute          "TRUE": the framework routes by default
//                                through the peer; "FALSE": it does not
//   muxDevName, muxDevUnit       the Ethernet device ("esw", "3")
//   muxSvcType                   "<session type>:<discovery type>" (hex)
//   pppOE_connectionMode         "0x2": client (the only mode here)
//   pppOE_svcName                the service asked for (empty: any)

// A base profile with every parameter at its default and the framework's
// static components; NULL with EEXIST when a profile has that name.
PFW_PROFILE_OBJ* pfwBaseProfileCreate(PFW_OBJ* framework, const char* name);
// A profile that starts as a copy of base as it is now.
PFW_PROFILE_OBJ* pfwProfileCreate(const char* name, PFW_PROFILE_OBJ* base);
STATUS pfwProfileDelete(PFW_PROFILE_OBJ* profile);
// The parameter's id (positive), or 0 with ENOENT when no component of the
// framework has that parameter.
int pfwParameterIdGet(PFW_OBJ* framework, const char* name);
// Applies one text to a parameter of the profile. ERROR with EINVAL for a
// text the parameter does not take (nothing changes), ENOENT for an
// unknown id. Stacks added before keep what they had.
STATUS pfwProfileSet(PFW_PROFILE_OBJ* profile, int parameterId, const char* text);

// ---- Stacks ------------------------------------------------------------------------

// Status callbacks of a stack, in this order. Each gets the user handle
// given to pfwStackAdd and the stack.
using PFW_STACK_CALLBACK = void (*)(void* userHandle, PFW_STACK_OBJ* stack);
struct PFW_STACK_STATUS_HANDLER {
  PFW_STACK_CALLBACK stackAddComplete;
  PFW_STACK_CALLBACK stackDeleteComplete;
  PFW_STACK_CALLBACK stackAddError;
  PFW_STACK_CALLBACK stackDeleteError;
};

// Makes a stack from the profile as it is now and gives it at once; the
// stack is built in the control task, which then calls stackAddComplete or
// stackAddError (the stack must then be deleted). NULL for no profile, no
// framework task or no memory. handler is copied.
PFW_STACK_OBJ* pfwStackAdd(PFW_PROFILE_OBJ* profile, const PFW_STACK_STATUS_HANDLER* handler,
                           void* userHandle);
// Deletes a stack in the control task, never inside the caller's own
// context (a callback may delete its stack and still use it): there its
// connection ends at once (a PADT to the peer), then stackDeleteComplete
// (or stackDeleteError) runs, and the stack is freed when the callback
// returns. A caller below the control task's priority may find it gone when
// the call returns: its handle then gives ERROR, never freed memory. ERROR
// for a stack that is unknown or already being deleted.
STATUS pfwStackDelete(PFW_STACK_OBJ* stack);
// Frees a stack now, without callbacks.
STATUS pfwStackDestroy(PFW_STACK_OBJ* stack);
// The stack's id (1, 2, ...: never used twice), or ERROR for a stack that
// no longer exists.
int pfwStackIdGet(PFW_STACK_OBJ* stack);
// The name of the stack's IP interface ("ppp0") into name (size bytes); ERROR
// when the stack has none.
STATUS pfwStackIfNameGet(PFW_STACK_OBJ* stack, char* name, int size);

// ---- Connections -------------------------------------------------------------------

// Upcalls of a connection. Each gets the user handle given to
// pppConnectionOpen and the stack; an empty slot is skipped.
using PPP_UPCALL = void (*)(void* userHandle, PFW_STACK_OBJ* stack);
struct PPP_UPCALL_FUNCTIONS {
  PPP_UPCALL pppOpened;      // IPCP is up, the interface has its addresses
  PPP_UPCALL pppClosed;      // the connection ended, for any cause
  PPP_UPCALL pppAuthRefused; // the peer refused the account (then pppClosed)
  PPP_UPCALL pppEchoFailed;  // Echo-Requests went unanswered (then pppClosed)
};

// Opens the connection of an added stack: PPPoE discovery, LCP,
// authentication, IPCP; pppOpened when it is up, pppClosed when it ends.
// The framework never dials again by itself. ERROR for a stack not added
// or with a connection open. upcalls is copied.
STATUS pppConnectionOpen(PFW_STACK_OBJ* stack, const PPP_UPCALL_FUNCTIONS* upcalls,
                         void* userHandle);
// Ends the connection in order (LCP Terminate-Request, PADT); pppClosed
// follows. ERROR for a stack not added; nothing happens without a connection.
STATUS pppConnectionClose(PFW_STACK_OBJ* stack);

// ---- Account secrets (numbering of the PPP security MIB) ------------------------------

inline constexpr int PPP_SECRET_LOCAL_TO_REMOTE = 1; // we prove ourselves to the peer
inline constexpr int PPP_SECRET_REMOTE_TO_LOCAL = 2;
inline constexpr int PPP_SECRET_PAP = 1;
inline constexpr int PPP_SECRET_CHAP_MD5 = 2;
inline constexpr int PPP_SECRET_VALID = 2;
inline constexpr int PPP_SECRET_INVALID = 1;
inline constexpr int PPP_SECRET_TEXT_MAX = 255;

STATUS m2pppSecuritySecretsLibInit();
STATUS m2pppLibInit();
// Stores (or replaces) the entry of (link, direction, protocol, identity);
// link 0 serves every link. Status INVALID removes it. ERROR with EINVAL
// for a NULL or over-long identity or secret or a number out of range. The
// secret is never printed.
STATUS m2pppSecretsEntrySet(int link, int direction, int protocol, const char* identity,
                            const char* secret, int status);

// ---- Hooks of the firmware -----------------------------------------------------------

// An option of a Configure-Request as agreed: type, data length and data.
inline constexpr int PPP_OPTION_DATA_MAX = 253;
struct PPP_OPTION {
  uint8_t type;
  uint8_t length; // bytes of data
  uint8_t data[PPP_OPTION_DATA_MAX];
};
inline constexpr int PPP_OPTION_LIST_MAX = 16;
struct PPP_OPTION_LIST {
  int count;
  PPP_OPTION options[PPP_OPTION_LIST_MAX];
};
// The first option of that type, or NULL.
const PPP_OPTION* pppOptionFind(const PPP_OPTION_LIST* list, uint8_t type);

inline constexpr uint8_t IPCP_OPT_IP_ADDRESS = 3;
inline constexpr uint8_t IPCP_OPT_PRIMARY_DNS = 129;
inline constexpr uint8_t IPCP_OPT_SECONDARY_DNS = 131;
inline constexpr int IPCP_ADDR_TEXT_LEN = 20;

// What a stack's IPCP holds when it comes up. The name-server texts belong
// to the stack's IPCP and keep their value from one layer-up to the next.
struct IPCP_STACK_DATA {
  PPP_OPTION_LIST localAccepted;  // our request as the peer acknowledged it
  PPP_OPTION_LIST remoteAccepted; // the peer's request as we acknowledged it
  char primaryDnsText[IPCP_ADDR_TEXT_LEN];
  char secondaryDnsText[IPCP_ADDR_TEXT_LEN];
};
// Run in order by IPCP's layer-up routine, before the interface takes the
// addresses, the name servers go to the resolver and pppOpened runs.
using IPCP_LAYER_UP_HOOK = void (*)(PFW_STACK_OBJ* stack, IPCP_STACK_DATA* ipcp);
inline constexpr int IPCP_LAYER_UP_HOOKS_MAX = 4;
// A hook added twice is kept once; ERROR (ENOSPC) when the table is full.
STATUS ipcpLayerUpHookAdd(IPCP_LAYER_UP_HOOK hook);

// A frame the PPPoE component received (discovery or session stage), with
// the device's address and the concentrator the frame's stack chose (none
// before its PADR, or for a frame of no stack).
struct PPPOE_RCV_INFO {
  const uint8_t* frame; // from the destination address on
  int length;
  uint8_t localMac[6];
  BOOL acChosen;
  uint8_t acMac[6];
};
// Run first thing for every such frame, in the network task; NULL removes it.
using PPPOE_RCV_HOOK = void (*)(const PPPOE_RCV_INFO* info);
void pppOEReceiveHookSet(PPPOE_RCV_HOOK hook);

// Prints the framework's components, profiles and stacks (never a secret).
void pfwShow();
