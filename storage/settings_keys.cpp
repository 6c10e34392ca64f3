// The settings key catalogue.
#include "storage/settings_keys.h"

#include <cstring>

using F = SettingForm;

// Holds one constant row per settings key, giving its text form and whether its value is secret,
// and answers secrecy queries from those rows. The lookup walks the table from the top and reads
// just the key and the secret flag; the form column plays no part in it. Nothing here changes at
// run time, so the table needs no set-up call and lookups need no lock. Fields are filled by
// position: key, form, secret.
const SettingKey sys_settings_keys[] = {
    {KEY_NETWORK_MODE, F::choice, false},
    {KEY_NET_NAT_MODE, F::boolean, false},
    {KEY_IPA, F::address, false},
    {KEY_SUBNET_MASK, F::address, false},
    {KEY_IPA_GATEWAY, F::address, false},
    {KEY_DNS1, F::address, false},
    {KEY_DNS2, F::address, false},
    {KEY_ADSL_ID, F::text, false},
    {KEY_ADSL_PASS, F::text, true},
    {KEY_PPPOE_DESTMAC, F::text, false},
    {KEY_PPPOE_SESSION, F::text, false},
    {KEY_BLINE_MAC0, F::bootLine, false},
    {KEY_BLINE_MAC1, F::bootLine, false},
    {KEY_BLINE_ESWITCH, F::bootLine, false},
    {KEY_BOOTCFG, F::text, false},
    {KEY_HWA_0, F::mac, false},
    {KEY_HWA_1, F::mac, false},
    {KEY_8021X_ENABLE, F::onOff, false},
    {KEY_8021X_ID, F::text, false},
    {KEY_8021X_PWD, F::text, true},
    {KEY_8021X_DEFAULT_PWD, F::text, true},
    {KEY_VLAN_LAN_PORT, F::vlanTriple, false},
    {KEY_VLAN_PC_PORT, F::vlanTriple, false},
    {KEY_VLAN_ENABLE_LAN2VIRT, F::decimal, false},
    {KEY_VLAN_ID_LAN2VIRT, F::decimal, false},
    {KEY_VLAN_PRI_LAN2VIRT, F::decimal, false},
    {KEY_VLAN_ENABLE_LAN2PC, F::decimal, false},
    {KEY_VLAN_ID_LAN2PC, F::decimal, false},
    {KEY_VLAN_PRI_LAN2PC, F::decimal, false},
    {KEY_VLAN_TAG_LAN2VIRT, F::text, false},
    {KEY_VLAN_TAG_LAN2PC, F::text, false},
    {KEY_VLAN_ID_PHONE_PCPORT, F::decimal, false},
    {KEY_VLAN_ENABLE, F::boolean, false},
    {KEY_VLAN_ID, F::decimal, false},
    {KEY_VLAN_PRI, F::decimal, false},
    {KEY_VLAN_CFG, F::text, false},
    {KEY_TOS_VALUE, F::decimal, false},
    {KEY_TOS_ENABLE, F::boolean, false},
    {KEY_TOS_ID, F::decimal, false},
    {KEY_SYSTEM_IP, F::address, false},
    {KEY_SYSTEM_IP_2, F::address, false},
    {KEY_SYSTEM_IP_3, F::address, false},
    {KEY_SYSTEM_IP_4, F::address, false},
    {KEY_PHONE_ID, F::text, false},
    {KEY_PHONE_ID_2, F::text, false},
    {KEY_PHONE_ID_3, F::text, false},
    {KEY_PHONE_ID_4, F::text, false},
    {KEY_PHONE_PASS, F::text, true},
    {KEY_PHONE_PASS_2, F::text, true},
    {KEY_PHONE_PASS_3, F::text, true},
    {KEY_PHONE_PASS_4, F::text, true},
    {KEY_AOM_PORT, F::hex, false},
    {KEY_AOM_PORT_2, F::hex, false},
    {KEY_AOM_PORT_3, F::hex, false},
    {KEY_AOM_PORT_4, F::hex, false},
    {KEY_CURRENT_SVR, F::decimal, false},
    {KEY_PNP_ENABLE, F::boolean, false},
    {KEY_TRAP_IP, F::address, false},
    {KEY_IMAGE_INDEX, F::decimal, false},
    {KEY_IMAGE1_NAME, F::text, false},
    {KEY_IMAGE1_SIZE, F::text, false},
    {KEY_IMAGE1_VER, F::text, false},
    {KEY_IMAGE1_DATE, F::text, false},
    {KEY_IMAGE2_NAME, F::text, false},
    {KEY_IMAGE2_SIZE, F::text, false},
    {KEY_IMAGE2_VER, F::text, false},
    {KEY_IMAGE2_DATE, F::text, false},
    {KEY_BOOT_NAME, F::text, false},
    {KEY_BOOT_SIZE, F::text, false},
    {KEY_BOOT_VER, F::text, false},
    {KEY_BOOT_DATE, F::text, false},
    {KEY_DSP_NAME, F::text, false},
    {KEY_DSP_SIZE, F::text, false},
    {KEY_DSP_VER, F::text, false},
    {KEY_DSP_DATE, F::text, false},
    {KEY_IPA_SVR, F::address, false},
    {KEY_FTP_SERVER_USER, F::text, false},
    {KEY_FTP_SERVER_PASS, F::text, true},
    {KEY_FTP_SERVER_DIR, F::text, false},
    {KEY_UPGRADE, F::choice, false},
    {KEY_PROJECT_DIR, F::text, false},
    {KEY_UPGRADE_DIR, F::text, false},
    {KEY_GWCONFIG, F::text, false},
    {KEY_SEND_LOG_ENABLE, F::choice, false},
    {KEY_SAVE_LOG_ENABLE, F::choice, false},
    {KEY_SEND_LOG_SERVER, F::address, false},
    {KEY_CPUFREQ, F::decimal, false},
    {KEY_SYSFREQ, F::decimal, false},
    {KEY_REMOTE_PASS, F::text, true},
    {KEY_TELNET_USER, F::text, false},
    {KEY_TELNET_PASS, F::text, true},
};
// Computed here because the header declares the array without a bound, so other source files
// cannot apply sizeof to it. Dividing total bytes by the bytes of one row keeps the count in step
// when rows are added or removed.
const size_t sys_settings_key_count = sizeof sys_settings_keys / sizeof sys_settings_keys[0];

// Matches the whole key, case included, with no prefix rule: "PHONE_PASS_2" is secret through its
// own row, not through "PHONE_PASS". False covers a null key, a listed key whose flag is false and
// a key with no row, and the caller cannot tell these apart.
bool sys_env_is_secret(const char* key) {
  // strcmp must not be given a null pointer, so this test has to come before the loop.
  if (key == nullptr) {
    return false;
  }
  for (const SettingKey& k : sys_settings_keys) {
    // The flag is tested first, so text is compared on secret rows only. For "PHONE_PASS_3" the
    // comparisons run through "ADSL_PASS", "8021X_PWD", "8021X_DEFAULT_PWD", "PHONE_PASS" and
    // "PHONE_PASS_2", and the sixth one matches.
    if (k.secret && std::strcmp(k.key, key) == 0) {
      return true;
    }
  }
  // A listed key such as "FTP_SERVER_USER" also ends here, since its own row is skipped by the
  // flag and no secret row has its name.
  return false;
}
