// The settings keys of the environment block, with their text forms.
// Every value is a text; missing keys get the default of the stage that
// owns them (board start-up, application start, factory reset).
#pragma once

#include <cstddef>

// ---- Network attachment --------------------------------------------------------
inline constexpr const char* KEY_NETWORK_MODE = "NETWORK_MODE"; // "STATIC", "DHCP", "PPPD", "PPPS"
inline constexpr const char* KEY_NET_NAT_MODE = "NET_NAT_MODE"; // boolean
inline constexpr const char* KEY_IPA = "IPA";                   // id 11, address
inline constexpr const char* KEY_SUBNET_MASK = "SUBNET_MASK";   // id 20, address
inline constexpr const char* KEY_IPA_GATEWAY = "IPA_GATEWAY";   // id 19, address
inline constexpr const char* KEY_DNS1 = "DNS1";                 // address, "0.0.0.0" = none
inline constexpr const char* KEY_DNS2 = "DNS2";
inline constexpr const char* KEY_ADSL_ID = "ADSL_ID";
inline constexpr const char* KEY_ADSL_PASS = "ADSL_PASS"; // secret
inline constexpr const char* KEY_PPPOE_DESTMAC = "PPPOE_DESTMAC";
inline constexpr const char* KEY_PPPOE_SESSION = "PPPOE_SESSION";
inline constexpr const char* KEY_BLINE_MAC0 = "BLINE_MAC0";       // id 13, boot line
inline constexpr const char* KEY_BLINE_MAC1 = "BLINE_MAC1";       // id 14, boot line
inline constexpr const char* KEY_BLINE_ESWITCH = "BLINE_ESWITCH"; // id 21, boot line
inline constexpr const char* KEY_BOOTCFG = "BOOTCFG";             // id 7
inline constexpr const char* KEY_HWA_0 = "HWA_0";                 // id 8, MAC address
inline constexpr const char* KEY_HWA_1 = "HWA_1";                 // id 9, MAC address
inline constexpr const char* KEY_8021X_ENABLE = "8021X_ENABLE";   // "1" / "0"
inline constexpr const char* KEY_8021X_ID = "8021X_ID";
inline constexpr const char* KEY_8021X_PWD = "8021X_PWD"; // secret
// Password used when the 802.1X logon is given none (default "4Wabe8K2"); secret.
inline constexpr const char* KEY_8021X_DEFAULT_PWD = "8021X_DEFAULT_PWD";
// IPsec keys the operator enters (the delivered values until then); secret.
inline constexpr const char* KEY_IPSEC_IKE_PSK = "IPSEC_IKE_PSK"; // IKE pre-shared key of the tunnel
inline constexpr const char* KEY_IPSEC_MKM_PSK = "IPSEC_MKM_PSK"; // IKE pre-shared key, manual-key set-up
inline constexpr const char* KEY_IPSEC_MKM_KEY = "IPSEC_MKM_KEY"; // its ESP MD5 key, 32 hexadecimal digits
inline constexpr const char* KEY_VLAN_LAN_PORT = "VLAN_LAN_PORT"; // "%d %d %d" enable, id, priority
inline constexpr const char* KEY_VLAN_PC_PORT = "VLAN_PC_PORT";
inline constexpr const char* KEY_VLAN_ENABLE_LAN2VIRT = "VLAN_ENABLE_LAN2VIRT";
inline constexpr const char* KEY_VLAN_ID_LAN2VIRT = "VLAN_ID_LAN2VIRT";
inline constexpr const char* KEY_VLAN_PRI_LAN2VIRT = "VLAN_PRI_LAN2VIRT";
inline constexpr const char* KEY_VLAN_ENABLE_LAN2PC = "VLAN_ENABLE_LAN2PC";
inline constexpr const char* KEY_VLAN_ID_LAN2PC = "VLAN_ID_LAN2PC";
inline constexpr const char* KEY_VLAN_PRI_LAN2PC = "VLAN_PRI_LAN2PC";
inline constexpr const char* KEY_VLAN_TAG_LAN2VIRT = "VLAN_TAG_LAN2VIRT";
inline constexpr const char* KEY_VLAN_TAG_LAN2PC = "VLAN_TAG_LAN2PC";
inline constexpr const char* KEY_VLAN_ID_PHONE_PCPORT = "VLAN_ID_PHONE_PCPORT";
inline constexpr const char* KEY_VLAN_ENABLE = "VLAN_ENABLE";
inline constexpr const char* KEY_VLAN_ID = "VLAN_ID";
inline constexpr const char* KEY_VLAN_PRI = "VLAN_PRI";
inline constexpr const char* KEY_VLAN_CFG = "VLAN_CFG";
inline constexpr const char* KEY_TOS_VALUE = "TOS_VALUE";
inline constexpr const char* KEY_TOS_ENABLE = "TOS_ENABLE";
inline constexpr const char* KEY_TOS_ID = "TOS_ID";

// ---- Call server ---------------------------------------------------------------
inline constexpr const char* KEY_SYSTEM_IP = "SYSTEM_IP"; // slots 2-4: "_2" ... "_4"; empty = unused
inline constexpr const char* KEY_SYSTEM_IP_2 = "SYSTEM_IP_2";
inline constexpr const char* KEY_SYSTEM_IP_3 = "SYSTEM_IP_3";
inline constexpr const char* KEY_SYSTEM_IP_4 = "SYSTEM_IP_4";
inline constexpr const char* KEY_PHONE_ID = "PHONE_ID";
inline constexpr const char* KEY_PHONE_ID_2 = "PHONE_ID_2";
inline constexpr const char* KEY_PHONE_ID_3 = "PHONE_ID_3";
inline constexpr const char* KEY_PHONE_ID_4 = "PHONE_ID_4";
inline constexpr const char* KEY_PHONE_PASS = "PHONE_PASS"; // secret
inline constexpr const char* KEY_PHONE_PASS_2 = "PHONE_PASS_2";
inline constexpr const char* KEY_PHONE_PASS_3 = "PHONE_PASS_3";
inline constexpr const char* KEY_PHONE_PASS_4 = "PHONE_PASS_4";
inline constexpr const char* KEY_AOM_PORT = "AOM_PORT"; // hexadecimal text
inline constexpr const char* KEY_AOM_PORT_2 = "AOM_PORT_2";
inline constexpr const char* KEY_AOM_PORT_3 = "AOM_PORT_3";
inline constexpr const char* KEY_AOM_PORT_4 = "AOM_PORT_4";
inline constexpr const char* KEY_CURRENT_SVR = "CURRENT_SVR"; // "1" to "4"
inline constexpr const char* KEY_PNP_ENABLE = "PNP_ENABLE";   // boolean
inline constexpr const char* KEY_TRAP_IP = "TRAP_IP";

// ---- Images and upgrades -------------------------------------------------------
inline constexpr const char* KEY_IMAGE_INDEX = "IMAGE_INDEX"; // "1" or "2"
inline constexpr const char* KEY_IMAGE1_NAME = "IMAGE1_NAME";
inline constexpr const char* KEY_IMAGE1_SIZE = "IMAGE1_SIZE";
inline constexpr const char* KEY_IMAGE1_VER = "IMAGE1_VER";
inline constexpr const char* KEY_IMAGE1_DATE = "IMAGE1_DATE";
inline constexpr const char* KEY_IMAGE2_NAME = "IMAGE2_NAME";
inline constexpr const char* KEY_IMAGE2_SIZE = "IMAGE2_SIZE";
inline constexpr const char* KEY_IMAGE2_VER = "IMAGE2_VER";
inline constexpr const char* KEY_IMAGE2_DATE = "IMAGE2_DATE";
inline constexpr const char* KEY_BOOT_NAME = "BOOT_NAME";
inline constexpr const char* KEY_BOOT_SIZE = "BOOT_SIZE";
inline constexpr const char* KEY_BOOT_VER = "BOOT_VER";
inline constexpr const char* KEY_BOOT_DATE = "BOOT_DATE";
inline constexpr const char* KEY_DSP_NAME = "DSP_NAME";
inline constexpr const char* KEY_DSP_SIZE = "DSP_SIZE";
inline constexpr const char* KEY_DSP_VER = "DSP_VER";
inline constexpr const char* KEY_DSP_DATE = "DSP_DATE";
inline constexpr const char* KEY_IPA_SVR = "IPA_SVR"; // id 12, address
inline constexpr const char* KEY_FTP_SERVER_USER = "FTP_SERVER_USER";
inline constexpr const char* KEY_FTP_SERVER_PASS = "FTP_SERVER_PASS"; // secret
inline constexpr const char* KEY_FTP_SERVER_DIR = "FTP_SERVER_DIR";
inline constexpr const char* KEY_UPGRADE = "UPGRADE"; // "PROGRESS" / "SUCCESS"
inline constexpr const char* KEY_PROJECT_DIR = "PROJECT_DIR";
inline constexpr const char* KEY_UPGRADE_DIR = "UPGRADE_DIR";
// The upload service's login: user (default "tv") and password (default
// "trumbelix"), the password in the telnetPasswordHash form, never clear.
inline constexpr const char* KEY_UPLD_USER = "UPLD_USER";
inline constexpr const char* KEY_UPLD_PASS = "UPLD_PASS"; // secret

// ---- Storage and logging -------------------------------------------------------
inline constexpr const char* KEY_GWCONFIG = "gwconfig"; // created as "/etc/gwconf"
inline constexpr const char* KEY_SEND_LOG_ENABLE = "SEND_LOG_ENABLE"; // "ENABLE" / "DISABLE"
inline constexpr const char* KEY_SAVE_LOG_ENABLE = "SAVE_LOG_ENABLE";
inline constexpr const char* KEY_SEND_LOG_SERVER = "SEND_LOG_SERVER";
inline constexpr const char* KEY_CPUFREQ = "CPUFREQ"; // id 1, read-only
inline constexpr const char* KEY_SYSFREQ = "SYSFREQ"; // id 29, read-only
inline constexpr const char* KEY_REMOTE_PASS = "REMOTE_PASS"; // id 27, secret
inline constexpr const char* KEY_TELNET_USER = "TELNET_USER"; // telnet login; absent = no telnet server
inline constexpr const char* KEY_TELNET_PASS = "TELNET_PASS"; // secret, telnetPasswordHash form, never clear

// ---- Value texts ------------------------------------------------------------------
inline constexpr const char* VAL_TRUE = "TRUE";
inline constexpr const char* VAL_FALSE = "FALSE";
inline constexpr const char* VAL_ON = "1"; // 8021X_ENABLE only
inline constexpr const char* VAL_OFF = "0";
inline constexpr const char* VAL_ENABLE = "ENABLE";
inline constexpr const char* VAL_DISABLE = "DISABLE";
inline constexpr const char* VAL_MODE_STATIC = "STATIC";
inline constexpr const char* VAL_MODE_DHCP = "DHCP";
inline constexpr const char* VAL_MODE_PPPD = "PPPD";
inline constexpr const char* VAL_MODE_PPPS = "PPPS";
inline constexpr const char* VAL_UPGRADE_PROGRESS = "PROGRESS";
inline constexpr const char* VAL_UPGRADE_SUCCESS = "SUCCESS";

// The forms a value takes.
enum class SettingForm {
  text,      // free text
  address,   // dotted IPv4
  boolean,   // "TRUE" / "FALSE"
  onOff,     // "1" / "0"
  decimal,
  hex,       // hexadecimal text
  mac,       // six two-digit hexadecimal groups joined by ":"
  bootLine,  // the operating system's boot-line format
  vlanTriple, // "%d %d %d"
  choice,    // one of the texts named in the comment above
};

struct SettingKey {
  const char* key;
  SettingForm form;
  bool secret; // printed as "********"
};

// Every key above, in the order above.
extern const SettingKey sys_settings_keys[];
extern const size_t sys_settings_key_count;

// TRUE for the keys that hold passwords.
bool sys_env_is_secret(const char* key);
