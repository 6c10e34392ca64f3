// The application start-up sequence and the one-time network configuration.
#include "app_create.h"

#include "callserver/callserver.h"
#include "dhcp/dhcpc.h"
#include "mgmt/mgmt.h"
#include "netattach/netattach.h"
#include "upgrade/upgrade.h"
#include "app_internal.h"
#include "app_mcb.h"
#include "appmain.h"
#include "led.h"
#include "link_monitor.h"
#include "prod_test.h"
#include "task_monitor.h"
#include "board/board.h"
#include "chip/chip.h"
#include "netattach/netattach.h"
#include "mvx.h"
#include "net/if/net_if.h"
#include "os/console.h"
#include "storage/env.h"

#include <cstdio>

namespace {

// Brings the application up step by step and configures the network once. appCreate runs
// application_create, which has main_mcb filled early, since the hardware, VLAN and network steps
// after it read their settings there. With a LAN link, app_start_network_config picks the way by
// network_mode: a static set-up completes within the call, while DHCP and PPPoE wait for flags set
// elsewhere. app_completed_network_config then marks the network as configured and, the first time
// in a normal boot, starts ROOT, which sets up NAT and the remaining tasks. The three flags below
// keep the one-time steps from running twice.
bool ziz_created = false;
bool config_first = true;
bool completion_first = true;

constexpr const char* PC_SIDE_ADDRESS = "192.168.100.1";
constexpr int PC_SIDE_MASK = static_cast<int>(0xFFFFFF00U);
constexpr int CONFIG_WAIT_SECONDS = 60;

bool nat_mode() { return QVP70XX_get_network_type() != 0; }
int seconds(int n) { return n * sysClkRateGet(); }

// Waits up to the configuration's time in one-second steps, until done()
// holds.
template <typename Done> void wait_config(Done done) {
  // done() is asked before each sleep, so a condition that already holds costs no delay. Nothing
  // is returned: callers look at the flags again to tell success from a wait that ran out.
  for (int i = 0; i < CONFIG_WAIT_SECONDS && !done(); ++i) {
    taskDelay(seconds(1));
  }
}

void start_dhcp() {
  osPrintf("[BOOTMSG] Operation mode is DHCP \n");
  // BOOT_KEY 0 adds a pause of 500 ticks, not milliseconds: at 100 ticks a second that is 5 s.
  if (BOOT_KEY == 0) {
    taskDelay(500);
  }
  key_led_from_to(48, 52, 1);
  dhcpc_init(main_mcb.trace_level);
  wait_config([] { return dhcp_success == 1; });
  if (dhcp_success == 0) {
    osPrintf("Network(DHCP) Error...\n");
    taskDelay(seconds(3));
  }
  // on success the DHCP callback completes the configuration
}

void start_pppoe() {
  osPrintf("[BOOTMSG] Operation mode is PPPoE \n");
  if (BOOT_KEY == 0) {
    taskDelay(500);
  }
  close_old_pppoe_connection();
  windnetPPPDemoStartup();
  if (pppoe_success == 1) {
    return;
  }
  // An authentication failure, known already or arriving during the wait, ends it early instead of
  // using up the 60 seconds.
  if (pppoe_auth_fail != 1) {
    wait_config([] { return pppoe_success == 1 || pppoe_auth_fail == 1; });
  }
  if (pppoe_success != 1) {
    osPrintf("Network(PPPoE) failure...\n");
    taskDelay(seconds(3));
  }
  // on success the PPPoE route task completes the configuration
}

// The current address, mask or gateway written back as dotted text; a
// value the interface does not have leaves the key as it was.
void write_address(const char* key, bool have, uint32_t value) {
  if (!have) {
    return;
  }
  char text[INET_ADDR_LEN];
  nwx_inet_ntoa_b(value, text);
  sys_setenv(key, text);
}

void write_current_addresses() {
  uint32_t ip = 0;
  uint32_t mask = 0;
  uint32_t gw = 0;
  // The gateway call reports failure as 0xFFFFFFFF, while the other two report success as 0, so
  // the tests differ.
  const bool haveIp = hwu_get_ip_address(&ip) == 0;
  const bool haveMask = hwu_get_netmask(&mask) == 0;
  const bool haveGw = hwu_get_gateway_ip_address(&gw) != 0xFFFFFFFFU;
  write_address("IPA", haveIp, ip);
  write_address("SUBNET_MASK", haveMask, mask);
  write_address("IPA_GATEWAY", haveGw, gw);
}

} // namespace

int appCreate() {
  app_shell_register();
  taskDelay(sysClkRateGet() / 2);
  // Raises the shell for the start-up only if no priority helper has run yet. Otherwise the flag
  // stays set and app_completed_network_config leaves the shell's priority alone.
  if (sys_set_pri_called() == 0) {
    sys_set_log_low();
    sys_set_shell_high();
    sys_set_pri_not_called(); // so that the completion lowers the shell again
  }
  taskPrioritySet(taskNameToId("tNetTask"), 1);
  const int r = application_create();
  if (r == 0) {
    osPrintf("[BOOTMSG] Application failed to create.\n");
  }
  return r;
}

int appCreateZiz() {
  if (ziz_created) {
    osPrintf("[BOOTMSG] ZIZ environment already created.\n");
    return 1;
  }
  if (mvxCreate() != 1) {
    osPrintf("[BOOTMSG] ZIZ environment failed to create.\n");
    return 0;
  }
  // Set only after mvxCreate succeeded, so a failed attempt can be repeated, while a call after
  // success gives 1 without creating anything.
  ziz_created = true;
  osPrintf("[BOOTMSG] ZIZ environment is created.\n");
  return 1;
}

int application_create() {
  if (appCreateZiz() == 0) {
    osPrintf("[BOOTMSG] ZIZ environment failed to create.\n");
    return 0;
  }
  if (app_initialize_main() == nullptr) {
    osPrintf("[BOOTMSG] App MCB environment failed to initialize..\n");
    return 0;
  }
  appmain_task_create();
  // The Ethernet receive hooks post to the main queue: on from now on.
  eim_hooks_init();
  if (app_initialize_hardware() == -1) {
    osPrintf("[BOOTMSG] Hardware failed to initialize.\n");
    return 0;
  }
  if (app_check_and_verity_boot_menu(&main_mcb) != 0) {
    osPrintf("[BOOTMSG] BOOT MENU RUNNING !!!!!\n");
  }
  key_led_all(1); // LED test
  taskDelay(500);
  key_led_all(0);
  led_task_init();
  if (nat_mode()) {
    if (app_initialize_cpmac1() == -1) {
      osPrintf("[BOOTMSG] cpmac1(for NAT) failed to initialize.\n");
      return 0;
    }
    // cpmac1 is set up before the DHCP server that serves its side. A server that fails is only
    // reported: dhcps_on is not set and the start-up goes on.
    if (gw_dhcpsInit(&main_mcb) != 0) {
      gw_dhcpsActivate();
      main_mcb.dhcps_on = 1;
    } else {
      osPrintf("[BOOTMSG] DHCP Server failed to initialize.\n");
    }
  }
  vxhttp();
  osPrintf("[BOOTMSG] HTTP: Success initalized.\n");
  if (nat_mode()) {
    usrNetIpv6Attach("cpmac", 0);
    osPrintf("[BOOTMSG] IPV6: Success initalized(NAT Mode).\n");
  } else {
    usrNetIpv6Attach("esw", 3);
    osPrintf("[BOOTMSG] IPV6: Success initalized(SWTICH Mode).\n");
  }
  taskDelay(seconds(2));
  // The configuration runs in this task, so with DHCP and no lease the wait alone holds it for 60
  // s, and 3 s more follow the error line. Without a link the result is still 1.
  if (app_check_and_verity_network_link(&main_mcb) == 1) {
    app_start_network_config(&main_mcb);
  } else {
    EimMonitorTask_create();
    if (BOOT_KEY == 0) {
      osPrintf("Check Lan Cable !!!\n");
      key_led_from_to(36, 40, 1);
    }
  }
  return 1;
}

int app_initialize_hardware() {
  app_apply_vlan_setup();
  const appmain_mcb& m = main_mcb;
  if (m.dot1x_on != 0) {
    usrDot1xSuppInit(m.dot1x_id, m.dot1x_pwd);
    osPrintf("802.1x initialized......  [user_id:%s]\n", m.dot1x_id);
  }
  kpad_drv_init(TI_KPAD_BASE, tnetv1050_vbus_freq, 37, 3);
  return 0;
}

void app_apply_vlan_setup() {
  const appmain_mcb& m = main_mcb;
  if (!nat_mode()) {
    hwu_vlan_init();
  }
  osPrintf("[VLAN] VLAN_ENABLE ==> LAN2VIRT(%d), LAN2PC(%d)\n", m.lan2virt_enable, m.lan2pc_enable);
  osPrintf("[VLAN] LAN2VIRT ==> ID(%d), PRI(%d)\n", m.lan2virt_id, m.lan2virt_pri);
  osPrintf("[VLAN] LAN2PC ==> ID(%d), PRI(%d)\n", m.lan2pc_id, m.lan2pc_pri);
  // Ids 0 and 4095 are reserved by 802.1Q and 1 is the usual default VLAN, so only 2 to 4094 reach
  // the trunk calls. For example, LAN2VIRT on with id 10 and LAN2PC on with id 20 gives the
  // combined trunk; with LAN2PC at id 1 it is trunk_lan2virt alone.
  const auto usable = [](uint16_t id) { return id >= 2 && id <= 4094; };
  const bool lan2virt = m.lan2virt_enable != 0;
  const bool lan2pc = m.lan2pc_enable != 0;
  if (lan2virt && usable(m.lan2virt_id)) {
    if (lan2pc && usable(m.lan2pc_id)) {
      trunk_lan2virt_n_lan2pc(m.lan2virt_id, m.lan2pc_id, m.lan2virt_pri, m.lan2pc_pri);
    } else {
      trunk_lan2virt(m.lan2virt_id, m.lan2virt_pri, m.pcport_vlan_id);
    }
  }
  if (lan2pc && !lan2virt && usable(m.lan2pc_id)) {
    trunk_lan2pc(m.lan2pc_id, m.lan2pc_pri);
  }
  if (!lan2virt && !lan2pc) {
    all_port_vlan_off(m.pcport_vlan_id);
  }
}

int app_initialize_cpmac1() {
  char addr[INET_ADDR_LEN];
  // An address already on cpmac1 is kept, and BLINE_MAC1 is then left as it is.
  if (ifAddrGet("cpmac1", addr) == OK) {
    return 0;
  }
  if (addifInit(1, "cpmac", PC_SIDE_ADDRESS, PC_SIDE_MASK) == OK) {
    osPrintf("[BOOTMSG] Initalized NAT Module\n");
    char line[96];
    std::snprintf(line, sizeof line, "cpmac(1,0)host:file e=%s:%lx", PC_SIDE_ADDRESS,
                  static_cast<unsigned long>(nwx_ntohl(nwx_inet_addr("255.255.255.0"))));
    sys_setenv("BLINE_MAC1", line);
  } else {
    osPrintf("[BOOTMSG] Fail Initalize NAT Module\n");
  }
  return 0;
}

int app_check_and_verity_boot_menu(appmain_mcb* mcb) {
  const uint8_t mode = mcb->boot_mode;
  if (mode == APP_BOOT_SELF_TEST) {
    mcb->self_test = 1;
    osPrintf("### SELF TEST MODE: BOOT_DIAG ###\n");
  }
  return mode >= APP_BOOT_SELF_TEST && mode <= APP_BOOT_TEST ? mode : 0;
}

int app_check_and_verity_network_link(appmain_mcb* mcb) {
  const uint32_t w = eimLinkConfigShow(0);
  const bool lan = (w & EIM_LINK_LAN) != 0;
  if (nat_mode()) {
    mcb->wan_link = lan ? 1 : 0;
    // pc_link is renewed only while the LAN port has a link; otherwise it keeps its last value.
    if (lan) {
      mcb->pc_link = (w & EIM_LINK_PC) != 0 ? 1 : 0;
    }
  } else {
    mcb->switch_link = lan ? 1 : 0;
  }
  return lan ? 1 : 0;
}

int app_start_network_config(appmain_mcb* mcb) {
  if (!config_first) {
    osPrintf("[BOOTMSG] Network configuration already created.\n");
    return 0;
  }
  // Cleared before the long waits below, so the configuration cannot start twice.
  config_first = false;
  key_led_from_to(36, 40, 0);
  mcb->network_configured = 0;
  switch (mcb->network_mode) {
  case APP_NET_STATIC:
    osPrintf("[BOOTMSG] Operation mode is Static\n");
    app_completed_network_config();
    break;
  case APP_NET_DHCP:
    start_dhcp();
    break;
  case APP_NET_PPPD:
  case APP_NET_PPPS:
    start_pppoe();
    break;
  // A NETWORK_MODE text that set_network_mode did not recognise ends here and completes like a
  // static set-up.
  default:
    osPrintf("[BOOTMSG] Operation mode is Unknown. and Static\n");
    app_completed_network_config();
    break;
  }
  return 1;
}

void app_completed_network_config() {
  key_led_all(0);
  if (BOOT_KEY == 0) {
    osPrintf("### TRY: NETWORK CONNECT ###\n");
  }
  main_mcb.network_configured = 1;
  if (main_mcb.network_mode == APP_NET_PPPD) {
    main_mcb.ppp_addr_flag = 1;
  }
  if (BOOT_KEY == 0) {
    taskMonitor_init(main_mcb.trace_level);
  }
  // sys_set_shell_low sets the flag tested here, so a later completion does not lower the shell
  // again.
  if (sys_set_pri_called() == 0) {
    sys_set_shell_low();
    osPrintf("[BOOTMSG] Shell priority set to low !!!\n");
  }
  // The addresses in use go to the environment before ROOT starts; once this has run, a repeated
  // completion skips both steps.
  if (completion_first && main_mcb.boot_mode == APP_BOOT_NORMAL) {
    write_current_addresses();
    appCreateQL();
    completion_first = false;
  }
}

void appCreateQL() {
  const XtAttr attr = app_task_attr("ROOT", 1, 32768);
  uint32_t task = 0;
  const uint32_t rc = XtCreate(&attr, app_create_task, 0, &task);
  if (rc != MVX_OK) {
    osPrintf("[BOOTMSG] Quiet Lantern application already created.\n");
    osPrintf("[BOOTMSG] Failed to create application creation ZIZ task. rc = %d\n",
             static_cast<int>(rc));
  }
}

void app_create_task(uint32_t /*unused*/) {
  XtLock(0); // NAT is set up before other tasks run; lapses at the first wait
  if (nat_mode()) {
    natModuleInit(main_mcb.network_mode);
    osPrintf("[BOOTMSG] NAT: Success initalized.\n");
  }
  appTask_create();
  XtSleep(0, 10 * sysClkRateGet());
  XtDelete(0);
}

void appTask_create() {
  // In ROOT this wait also ends the lock taken in app_create_task, so the two tasks below are
  // created with other tasks running.
  taskDelay(sysClkRateGet() / 2);
  kp_Task_create(main_mcb.trace_level);
  link_monitor_task_create();
}

void app_create_power_on() {
  ziz_created = false;
  config_first = true;
  completion_first = true;
}

void app_power_on_reset() {
  // Each file resets its own statics; one left out here would carry its values into a kernel
  // started again in the same process.
  app_mcb_power_on();
  appmain_power_on();
  cm_send_power_on();
  led_power_on();
  key_report_power_on();
  boot_menu_power_on();
  link_monitor_power_on();
  task_monitor_power_on();
  menu_helpers_power_on();
  menu_stubs_power_on();
  app_create_power_on();
  app_reset_power_on();
  ip_conflict_power_on();
  prod_flash_power_on();
  prod_call_power_on();
}
