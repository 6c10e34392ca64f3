// Shared by the PPPoE files of the network attachment: the framework's
// objects, the callback tables, the session memory and the tear-down frames.
#pragma once

#include "ppp/pfw.h"

#include <cstddef>
#include <cstdint>

// ---- Framework objects and parameters ---------------------------------------------

// The framework parameter record.
struct PFW_CONF_PARAMETERS {
  char name[PFW_NAME_MAX];
  int dataTaskPriority;
  int controlTaskPriority;
  int dataJobQueueSize;
  int controlJobQueueSize;
  PART_ID memPartId;
  NET_POOL_ID netPoolId;
  int sioChannels;
};
extern PFW_CONF_PARAMETERS pfwConfParameters;

extern PFW_OBJ* pppSysFramework;
extern PFW_PROFILE_OBJ* pppBasicLinkProfile;
extern PFW_PROFILE_OBJ* pppOe1SysProfile;
extern PFW_STACK_OBJ* pppOe1Stack;
extern const PFW_STACK_STATUS_HANDLER pppOe1Callbacks;
extern const PPP_UPCALL_FUNCTIONS pppOe1Upcalls;

// The steps of windnetPPPDemoStartup.
void pppFrameworkParametersValidate(PFW_CONF_PARAMETERS* params);
PFW_OBJ* pppBasicFrameworkCreate(const PFW_CONF_PARAMETERS* params);
void usrBasicPPPFrameworkInit();
void usrBasicPPPProfileInit();
void usrBasicPPPClientConfig();
void usrBasicPPPoE1Init();
void pppOe1ClientConfig();

// Sets an address parameter: "Local:%sNot Negotiable:%s" or
// "Local:%sNegotiable:" (then the same for Remote), the word being
// "Negotiation Required," or "Negotiation Not Required,". 0, or -1 when the
// framework refused a text.
int pppAddressSet(PFW_PROFILE_OBJ* profile, const char* parameterName, const char* localAddress,
                  const char* remoteAddress, int required);
// Copies at most size - 1 characters of text into field (NULL text: empty).
void pppStringParameterCopy(char* field, const char* text, size_t size);

// Callbacks and upcalls (the framework's tasks).
void pppOe1StackAddCompleteCallback(void* userHandle, PFW_STACK_OBJ* stack);
void pppOe1StackDelCompleteCallback(void* userHandle, PFW_STACK_OBJ* stack);
void pppOe1StackAddErrorCallback(void* userHandle, PFW_STACK_OBJ* stack);
void pppOe1StackDelErrorCallback(void* userHandle, PFW_STACK_OBJ* stack);
void pppOe1PPPOpened(void* userHandle, PFW_STACK_OBJ* stack);
void pppOe1PPPClosed(void* userHandle, PFW_STACK_OBJ* stack);

// The task "AddRoute": default route through the peer, then the completion.
int AddRoute_App_Init();
int AddRoute_App();
void AddRoute_App_Delete();

// ---- Session memory and the tear-down ---------------------------------------------

inline constexpr int LCPT_LEN = 26;
inline constexpr int PADT_LEN = 20;
extern uint8_t LCPT_DATA[LCPT_LEN];
extern uint8_t PADT_DATA[PADT_LEN];
// The last PPPoE frame from the chosen concentrator to the module.
extern uint8_t DESTINATION_MAC[6];
extern uint16_t PPPoE_Session;
// What the tear-down frames carry.
extern uint8_t gDESTINATION_MAC[6];
extern uint16_t gPPPoE_Session;

int send_lcpt();
int send_padt();
// The framework's PPPoE receive hook: records the running session.
void pppoe_record_session(const PPPOE_RCV_INFO* info);
// IPCP's layer-up hooks: the addresses and name servers to main_mcb.
void build_ip_ppp_accepted_parameters(PFW_STACK_OBJ* stack, IPCP_STACK_DATA* ipcp);
void build_dns_addr_accepted_parameters(PFW_STACK_OBJ* stack, IPCP_STACK_DATA* ipcp);
// Writes the recorded session to the settings when it differs from them.
void pppoe_save_session();

// ---- Operator commands ------------------------------------------------------------

int pppOe1Connect();
int pppOe1StackDelete();
int CleanOldNetwork();
int set_pppoe_info_for_fast_connection();
int get_pppoe_info_for_fast_connection();
int pppAddComponent(const char* name);
void pppSysProfileCreate();
void pppOeSysProfileCreate();
void pppoe_shell_register();

// Power-on state of each file's statics.
void pppoe_session_power_on();
