// PPPoE set-up: the PPP framework, the base link profile and the PPPoE
// profile with their option texts, the stack, and what its callbacks do:
// the account secrets, the connection, the task "AddRoute" that routes
// through the peer and completes the configuration, and the redial after a
// closed connection.
#include "na_internal.h"
#include "netattach/netattach.h"
#include "pppoe_internal.h"

#include "app/app.h"
#include "board/board.h"
#include "mvx_spy.h"
#include "net/if/net_if.h"
#include "os/console.h"
#include "os/kernel.h"
#include "storage/env.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Set to 1 by AddRoute_App once the default route is in. Within this file only pppoe_power_on puts
// it back to 0, so a closed connection does not clear it.
uint32_t pppoe_success = 0;

PFW_CONF_PARAMETERS pfwConfParameters;
// Non-null means the framework is built. profile_set looks parameter names up in it, so it must
// exist before a profile is filled.
PFW_OBJ* pppSysFramework = nullptr;
PFW_PROFILE_OBJ* pppBasicLinkProfile = nullptr;
PFW_PROFILE_OBJ* pppOe1SysProfile = nullptr;
PFW_STACK_OBJ* pppOe1Stack = nullptr;

// These callbacks drive the life of a stack. A completed add opens the connection; a closed
// connection deletes the stack; a completed deletion adds a new one. A failed add also deletes its
// stack, but the next add then waits.
const PFW_STACK_STATUS_HANDLER pppOe1Callbacks = {
    pppOe1StackAddCompleteCallback,
    pppOe1StackDelCompleteCallback,
    pppOe1StackAddErrorCallback,
    pppOe1StackDelErrorCallback,
};
const PPP_UPCALL_FUNCTIONS pppOe1Upcalls = {pppOe1PPPOpened, pppOe1PPPClosed, nullptr, nullptr};

namespace {

// One option of a profile. A parameter may appear in several rows, since one row sets one text and
// the rows are applied in order.
struct ppp_param_text {
  const char* param;
  const char* text;
};

// Base profile, in the order set.
constexpr ppp_param_text ppp_base_texts[] = {
    {"_add_static_PPP_LCP", ""},
    {"lcp_echoRequestSendInterval", "180"},
    {"lcp_maxUnAckedEchoRequests", "3"},
    {"lcp_magicNumber", "Remote:Negotiation Not Required,Not Negotiable:1"},
    {"lcp_magicNumber", "Remote:Range:1,2147483647,0"},
    {"lcp_fcsAlternatives", "Remote:Negotiation Not Required,Not Negotiable:1"},
    {"lcp_fcsAlternatives", "Remote:Alternate:2"},
    {"_add_dynamic_PPP_CHAP", ""},
    {"_add_dynamic_PPP_PAP", ""},
    {"_add_dynamic_VJC", ""},
    {"_add_static_PPP_VS_END", ""},
    {"_add_static_PPP_IPCP", ""},
};

// Base profile, once the PPPoE component is there.
constexpr ppp_param_text ppp_client_texts[] = {
    {"lcp_authProtocol", "Remote:"},
    {"lcp_authProtocol", "Local"},
    {"lcp_authProtocol", "Remote:Negotiation Not Required,Not Negotiable:c223"},
    {"lcp_authProtocol", "Remote:Negotiation Not Required,Not Negotiable:c023"},
    {"lcp_authProtocol", "Remote:Negotiation Not Required,Not Negotiable:c223"},
    {"lcp_authProtocol", "Remote:Alternate:c023"},
    {"lcp_PFCompression", "Remote:Negotiation Not Required,Not Negotiable"},
    {"lcp_PFCompression", "Local:Negotiation Not Required,Not Negotiable"},
    {"lcp_ACFCompression", "Remote:Negotiation Not Required,Not Negotiable"},
    {"lcp_ACFCompression", "Local:Negotiation Not Required,Not Negotiable"},
    {"ipcp_vjcParams", "Local:Negotiation Not Required,Not Negotiable:002d0f01"},
    {"ipcp_vjcParams", "Remote:Negotiation Not Required,Not Negotiable:002d0f01"},
    {"end_setDefaultRoute", "FALSE"},
};

// The PPPoE profile: no serial pieces, no value for the serial options.
constexpr ppp_param_text ppp_oe_texts[] = {
    {"_remove_SIO_ADAPTER", ""},   {"_remove_ASYNC_FRAMING", ""}, {"lcp_ACCM", "Local:"},
    {"lcp_ACCM", "Remote:"},       {"lcp_ACFCompression", "Local:"},
    {"lcp_ACFCompression", "Remote:"}, {"lcp_fcsAlternatives", "Local:"},
    {"lcp_fcsAlternatives", "Remote:"}, {"lcp_PFCompression", "Local:"},
    {"lcp_PFCompression", "Remote:"}, {"ipcp_vjcParams", "Local:"},
    {"ipcp_vjcParams", "Remote:"},
};
// After the device: its types and the MRU.
constexpr ppp_param_text ppp_oe_mru_texts[] = {
    {"muxSvcType", "0x8864:0x8863"},
    {"lcp_MRU", "Local:Negotiation Not Required,Negotiable:1492"},
    {"lcp_MRU", "Remote:Negotiation Not Required,Not Negotiable:1492"},
    {"lcp_MRU", "Local:Range:576,1492,0"},
    {"lcp_MRU", "Remote:Range:576,1492,0"},
};

constexpr int VALUE_MAX = 256;
// A stack that could not be added is added again after this wait, doubled
// at each failure in a row up to the last: a device that never comes must
// not keep the framework's tasks (priority 1) busy.
constexpr uint32_t REDIAL_FIRST_WAIT = 1; // seconds
// Failures in a row give waits of 1, 2, 4, 8, 16, 32, 60 and then 60 seconds again.
constexpr uint32_t REDIAL_LAST_WAIT = 60;

// Carries the failure from the add-error callback to the delete-complete callback, which could not
// otherwise tell a failed add from a closed connection.
bool stack_add_failed = false;
// The last wait in seconds; 0 when no failure has happened since the last completed add.
uint32_t redial_wait = 0;

// An id of 0 means that the framework does not know the parameter, and pfwProfileSet is then not
// called.
int profile_set(PFW_PROFILE_OBJ* profile, const char* param, const char* text) {
  const int id = pfwParameterIdGet(pppSysFramework, param);
  return id != 0 && pfwProfileSet(profile, id, text) == OK ? 0 : -1;
}

// A refused row does not stop the rows after it, and its result is dropped. The table's length
// comes from its type, so rows can be added without changing a count.
template <size_t N> void profile_set_all(PFW_PROFILE_OBJ* profile, const ppp_param_text (&rows)[N]) {
  for (const ppp_param_text& r : rows) {
    profile_set(profile, r.param, r.text);
  }
}

void banner(const char* title) {
  osPrintf("####################################################\n"
           "# %s\n"
           "####################################################\n",
           title);
}

// A setting copied out, or NULL when it is missing.
const char* setting(const char* key, char* buf) {
  return sys_getenv_copy(key, buf, VALUE_MAX) >= 0 ? buf : nullptr;
}

// Called once for CHAP and once for PAP with the same account, because the base profile names both
// protocols (c223 and c023) and the peer may settle on either.
void store_secret(int protocol) {
  char id[VALUE_MAX];
  char pass[VALUE_MAX];
  // An absent text is refused by the secrets call, so nothing is stored.
  m2pppSecretsEntrySet(0, PPP_SECRET_LOCAL_TO_REMOTE, protocol, setting("ADSL_ID", id),
                       setting("ADSL_PASS", pass), PPP_SECRET_VALID);
  std::memset(pass, 0, sizeof pass);
}

// Declared ahead because redial_later spawns this task and the task calls redial_later again.
int redial_task(os_arg_t wait, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
                os_arg_t, os_arg_t);

// The wait runs in a task of its own: the delete-complete callback calls this from a framework
// task, which must not be held up for as long as 60 seconds.
void redial_later(uint32_t seconds) {
  if (taskSpawn("PppRedial", 50, 0, 4096, redial_task, static_cast<os_arg_t>(seconds)) == ERROR) {
    XdbgPutS("[BOOTMSG]PPPoE: Can not create PppRedial task.\n");
  }
}

// Advances the stored wait as well as returning it, so call it once per failure. From 32 the
// doubled value 64 is cut to 60.
uint32_t next_wait() {
  redial_wait = redial_wait == 0 ? REDIAL_FIRST_WAIT : std::min(redial_wait * 2, REDIAL_LAST_WAIT);
  return redial_wait;
}

// Makes one attempt and ends. If the add is accepted, the callbacks take over; if it is refused at
// once, another task is spawned with a longer wait.
int redial_task(os_arg_t wait, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
                os_arg_t, os_arg_t) {
  // The argument is in seconds, taskDelay counts in ticks.
  taskDelay(static_cast<int>(wait) * sysClkRateGet());
  // The reboot flag is read after the delay, so a reboot that begins during the wait still
  // prevents the dial.
  if (ppp_get_reboot_flag() == 0 && pfwStackAdd(pppOe1SysProfile, &pppOe1Callbacks, nullptr) == nullptr) {
    redial_later(next_wait());
  }
  return 0;
}

} // namespace

// Drops the object pointers without deleting what they point to, so it belongs at power-on and not
// in a running system.
void pppoe_power_on() {
  pppoe_success = 0;
  std::memset(&pfwConfParameters, 0, sizeof pfwConfParameters);
  pppSysFramework = nullptr;
  pppBasicLinkProfile = nullptr;
  pppOe1SysProfile = nullptr;
  pppOe1Stack = nullptr;
  stack_add_failed = false;
  redial_wait = 0;
  pppoe_session_power_on();
}

// A size of 0 leaves the field untouched, as there is no room even for the terminator. With size
// 4, "ABCD" is stored as "ABC".
void pppStringParameterCopy(char* field, const char* text, size_t size) {
  if (field == nullptr) {
    osPrintf("pppStringParameterCopy: NULL field\n");
    return;
  }
  if (size == 0) {
    return;
  }
  if (text == nullptr) {
    field[0] = '\0';
    return;
  }
  // The text goes through "%s" so that a percent sign in it is copied and not read as a format.
  std::snprintf(field, size, "%s", text);
}

// Checks nothing: it overwrites every field of the record with the values used here.
void pppFrameworkParametersValidate(PFW_CONF_PARAMETERS* params) {
  pppStringParameterCopy(params->name, "QVP", sizeof params->name);
  params->dataTaskPriority = 1;
  params->controlTaskPriority = 1;
  params->dataJobQueueSize = 2048;
  params->controlJobQueueSize = 2048;
  params->memPartId = pfwSysMemPartId();
  params->netPoolId = pfwSysNetPoolId();
  params->sioChannels = 1;
}

// Builds the framework once; later calls return the existing one and ignore params.
PFW_OBJ* pppBasicFrameworkCreate(const PFW_CONF_PARAMETERS* params) {
  if (pppSysFramework != nullptr) {
    return pppSysFramework;
  }
  pfwInit();
  PFW_OBJ* fw = pfwCreate(params->name, params->controlJobQueueSize, params->dataJobQueueSize,
                          params->controlTaskPriority, params->dataTaskPriority, params->netPoolId,
                          params->memPartId);
  if (fw == nullptr) {
    osPrintf("pppBasicFrameworkCreate: Could not create framework\n");
    return nullptr;
  }
  // Layers come before the components that belong to them: the control layer before LCP, IPCP,
  // CHAP and PAP, the network layer before VJC. The PPPoE component follows later, in
  // usrBasicPPPClientConfig.
  pppFramingLayerCreate(fw);
  pppAdapterLayerCreate(fw);
  pppAsyncFramingCreate(fw);
  pppSioAdapterCreate(fw, params->sioChannels);
  muxAdapterCreate(fw);
  pppControlLayerCreate(fw);
  pppLcpCreate(fw);
  pppIpcpCreate(fw);
  pppChapCreate(fw);
  pppPapCreate(fw);
  pppNetworkLayerCreate(fw);
  pppVjcCreate(fw);
  pppInterfaceLayerCreate(fw);
  pppEndInterfaceCreate(fw);
  // Stored last, so a non-null pointer means that all the creation calls above have been made.
  pppSysFramework = fw;
  return fw;
}

void usrBasicPPPFrameworkInit() {
  std::memset(&pfwConfParameters, 0, sizeof pfwConfParameters);
  pppFrameworkParametersValidate(&pfwConfParameters);
  if (pppBasicFrameworkCreate(&pfwConfParameters) == nullptr) {
    osPrintf("usrBasicPPPFrameworkInit: Could not create PPP framework\n");
  }
}

// Needs the framework. Without a base profile it returns before the two library set-ups at its
// end.
void usrBasicPPPProfileInit() {
  pppBasicLinkProfile = pfwBaseProfileCreate(pppSysFramework, "pppBasicLinkProfile");
  if (pppBasicLinkProfile == nullptr) {
    osPrintf("usrBasicPPPProfileInit:Could not create base profile\n");
    return;
  }
  profile_set_all(pppBasicLinkProfile, ppp_base_texts);
  // Comes before any stack is added, because store_secret writes to the secrets table from the
  // add-complete callback.
  m2pppSecuritySecretsLibInit();
  m2pppLibInit();
}

void usrBasicPPPClientConfig() {
  // Creates the component before the second group of texts is set on the base profile.
  pppOEthernetCreate(pppSysFramework, 3, 2);
  profile_set_all(pppBasicLinkProfile, ppp_client_texts);
}

// Expects both groups of base texts to be set already, since the PPPoE profile is made from the
// base profile. It then takes out the serial pieces, names the device and sets the MRU.
void usrBasicPPPoE1Init() {
  banner("usrBasicPPPoE1Init()");
  pppOe1SysProfile = pfwProfileCreate("pppOe1SysProfile", pppBasicLinkProfile);
  const bool nat = QVP70XX_get_network_type() != 0;
  profile_set_all(pppOe1SysProfile, ppp_oe_texts);
  // A non-zero network type selects cpmac unit 0, zero selects esw unit 3. Name and unit must
  // change together.
  profile_set(pppOe1SysProfile, "muxDevName", nat ? "cpmac" : "esw");
  profile_set(pppOe1SysProfile, "muxDevUnit", nat ? "0" : "3");
  // The MRU of 1492 is Ethernet's 1500 bytes less 6 for the PPPoE header and 2 for the PPP
  // protocol field. 0x8864 and 0x8863 are the EtherTypes of PPPoE's session and discovery stages.
  profile_set_all(pppOe1SysProfile, ppp_oe_mru_texts);
  // Must stay last: it adds the stack, so the profile has to be filled by then.
  pppOe1ClientConfig();
}

void pppOe1ClientConfig() {
  banner("pppOe1ClientConfig()");
  profile_set(pppOe1SysProfile, "pppOE_connectionMode", "0x2");
  profile_set(pppOe1SysProfile, "pppOE_svcName", "");
  char id[VALUE_MAX];
  // Without ADSL_ID both user names stay unset, and the stack is added all the same.
  if (setting("ADSL_ID", id) != nullptr) {
    profile_set(pppOe1SysProfile, "chap_localUserName", id);
    profile_set(pppOe1SysProfile, "pap_localUserName", id);
  }
  // With no address on either side and required at 1, the texts are "Local:Negotiation
  // Required,Negotiable:" and the same for Remote, which leaves both addresses to IPCP.
  pppAddressSet(pppOe1SysProfile, "ipcp_ipAddr", nullptr, nullptr, 1);
  // This only starts the add. The connection is opened in pppOe1StackAddCompleteCallback.
  pppOe1Stack = pfwStackAdd(pppOe1SysProfile, &pppOe1Callbacks, nullptr);
  if (pppOe1Stack == nullptr) {
    osPrintf("pppOe1ClientConfig: failed to add the stack \n");
  }
}

int pppAddressSet(PFW_PROFILE_OBJ* profile, const char* parameterName, const char* localAddress,
                  const char* remoteAddress, int required) {
  // Any value other than 1 counts as not required.
  const char* word = required == 1 ? "Negotiation Required," : "Negotiation Not Required,";
  // The longest fixed part, "Remote:Negotiation Not Required,Not Negotiable:", is 47 characters,
  // which leaves 48 for the address and one for the terminator.
  char text[96];
  int rc = 0;
  struct side {
    const char* name;
    const char* address;
  };
  // Remote is set even when Local was refused; one refusal is enough for a result of -1.
  for (const side& s : {side{"Local", localAddress}, side{"Remote", remoteAddress}}) {
    if (s.address != nullptr) {
      std::snprintf(text, sizeof text, "%s:%sNot Negotiable:%s", s.name, word, s.address);
    } else {
      std::snprintf(text, sizeof text, "%s:%sNegotiable:", s.name, word);
    }
    if (profile_set(profile, parameterName, text) != 0) {
      rc = -1;
    }
  }
  return rc;
}

// The hooks go in before any stack exists, so that the first session's frames and negotiated
// addresses are caught. The four set-up steps then run in a fixed order, as each uses the
// framework or profile left in a global by an earlier one.
void windnetPPPDemoStartup() {
  pppoe_shell_register();
  ipcpLayerUpHookAdd(build_ip_ppp_accepted_parameters);
  ipcpLayerUpHookAdd(build_dns_addr_accepted_parameters);
  pppOEReceiveHookSet(pppoe_record_session);
  pfwInit();
  osPrintf("usrBasicPPPFrameworkInit () \n");
  usrBasicPPPFrameworkInit();
  osPrintf("usrBasicPPPProfileInit () \n");
  usrBasicPPPProfileInit();
  osPrintf("usrBasicPPPClientConfig () \n");
  usrBasicPPPClientConfig();
  osPrintf("usrBasicPPPoE1Init () \n");
  usrBasicPPPoE1Init();
}

// ---- Callbacks ---------------------------------------------------------------------

void pppOe1StackAddCompleteCallback(void* /*userHandle*/, PFW_STACK_OBJ* stack) {
  // A completed add ends the row of failures, so the next failure starts again at one second.
  redial_wait = 0;
  // Read afresh: a changed password takes effect at each new stack.
  store_secret(PPP_SECRET_CHAP_MD5);
  store_secret(PPP_SECRET_PAP);
  // Opened after the secrets are stored, because authentication during the connection needs them.
  pppConnectionOpen(stack, &pppOe1Upcalls, nullptr);
}

void pppOe1StackAddErrorCallback(void* /*userHandle*/, PFW_STACK_OBJ* stack) {
  osPrintf("pppOe1StackAddErrorCallback :Error adding Stack 0x%x\n",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(stack)));
  // Set before the deletion is requested, since the delete-complete callback reads it and may run
  // as soon as the request is made.
  stack_add_failed = true;
  pfwStackDelete(stack);
}

void pppOe1StackDelCompleteCallback(void* /*userHandle*/, PFW_STACK_OBJ* stack) {
  osPrintf("Stack %d is Deleted.\n", pfwStackIdGet(stack));
  // Taken and cleared before the reboot test, so that the flag applies to this one deletion only.
  const bool failed = stack_add_failed;
  stack_add_failed = false;
  if (ppp_get_reboot_flag() != 0) {
    return;
  }
  // A stack that failed to come up is retried after a wait, while one whose connection closed is
  // replaced at once below.
  if (failed) {
    redial_later(next_wait());
    return;
  }
  // A null result means no callback will follow for this attempt, so the retry has to be scheduled
  // here.
  if (pfwStackAdd(pppOe1SysProfile, &pppOe1Callbacks, nullptr) == nullptr) {
    redial_later(next_wait());
  }
}

void pppOe1StackDelErrorCallback(void* /*userHandle*/, PFW_STACK_OBJ* stack) {
  pfwStackDestroy(stack);
}

void pppOe1PPPOpened(void* /*userHandle*/, PFW_STACK_OBJ* stack) {
  osPrintf("Opened PPP connection on stack ID %d\n", pfwStackIdGet(stack));
  ppp_get_localAddr();
  char ifName[32];
  // The recorded interface name is left as it was when the framework gives none.
  if (pfwStackIfNameGet(stack, ifName, sizeof ifName) == OK) {
    ppp_set_ifName(ifName);
  }
  // The route is set up in a separate task because that work begins with a two-second delay, and
  // this upcall runs in a framework task.
  AddRoute_App_Init();
}

// Deleting the stack is also what leads to the redial: pppOe1StackDelCompleteCallback adds the
// next one.
void pppOe1PPPClosed(void* /*userHandle*/, PFW_STACK_OBJ* stack) {
  // The id first: the stack is gone once its deletion completes.
  const int id = pfwStackIdGet(stack);
  pfwStackDelete(stack);
  osPrintf("Closed PPP connection on stack ID %d\n", id);
}

// ---- AddRoute ----------------------------------------------------------------------

int AddRoute_App_Init() {
  // The lambda fits AddRoute_App, which takes no arguments, to the ten-argument task entry.
  if (taskSpawn("AddRoute", 50, 0, 4096,
                [](os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
                   os_arg_t, os_arg_t) { return AddRoute_App(); }) == ERROR) {
    XdbgPutS("[BOOTMSG]PPPoE: Can not create AddRoute task.\n");
    return -1;
  }
  return 0;
}

// Runs once for each opened connection. It waits two seconds, removes every default route, adds
// one through the peer and then reports the network as configured.
int AddRoute_App() {
  taskDelay(2 * sysClkRateGet());
  // The text that build_ip_ppp_accepted_parameters stored when IPCP came up.
  const char* peer = ppp_get_remoteAddr();
  // The peer is the way out now, whatever route was there before.
  while (mRouteDelete("0.0.0.0", 0, 0, 0) == OK) {
  }
  // If the route is refused, the session is not saved, pppoe_success is not set and the
  // application is not told.
  if (routeAdd("0.0.0.0", peer) != OK) {
    osPrintf("[BOOTMSG] PPPoE: Can not add the default route via %s.\n", peer);
  } else {
    // Kept in the settings so that after a restart close_old_pppoe_connection can read it back and
    // end this session before the next dial.
    pppoe_save_session();
    osPrintf("[BOOTMSG] PPPoE environment is created.\n");
    // Set before the application is called, so that code run from there already finds it at 1.
    pppoe_success = 1;
    app_completed_network_config();
  }
  // Task 0 is the calling task, so the return below only satisfies the signature.
  taskDelete(0);
  return 0;
}

// Finds the task by name, so the text must match the one given to taskSpawn in AddRoute_App_Init.
void AddRoute_App_Delete() { taskDelete(taskNameToId("AddRoute")); }
