// The plug-and-play boot profile's reader: a table of element names and
// handlers walked over the parsed profile, each handler keeping what it
// found for this model in the profile's globals.
#include "kp_profile.h"

#include "os/console.h"

#include <cctype>
#include <cstring>

// Written by get_server_info and tested by the two upgrade handlers, which pick the server entry
// by it.
uint32_t gLocation;
char gImg_ver[10];
char gUpg_serv[64];
char gUpg_type[10];
char gUpg_dir[64];
char gCurrent_Ver[16];

namespace {

constexpr int kAddressLen = 64;
// Holds the caller's string or "", never NULL, so get_server_info can compare with it unchecked.
const char* g_host = ""; // the provisioning host while a profile is read

struct ProfileHandler {
  const char* name; // "" ends the table
  void (*handler)(ezxml_t node);
};
// The order of the rows matters: each name is walked to its end before the next, wherever the
// elements stand in the profile. So server_info has settled gLocation before the upgrade rows test
// it.
constexpr ProfileHandler kHandlers[] = {
    {"server_info", get_server_info},
    {"version_info", get_version_info},
    {"upgrade_server", get_upgrade_server_pri},
    {"upgrade_server_pub", get_upgrade_server_pub},
    {"", nullptr},
};

// An attribute's value, "" when missing.
const char* attr(ezxml_t node, const char* name) {
  const char* value = ezxml_attr(node, name);
  return value != nullptr ? value : "";
}

// The first child of the list whose model is ours, or NULL.
ezxml_t forModel(ezxml_t node, const char* child) {
  for (ezxml_t e = ezxml_child(node, child); e != nullptr; e = ezxml_next(e)) {
    const char* model = ezxml_attr(e, "model");
    // An entry without a model is passed over, not taken as one for all models.
    if (model != nullptr && util_strcmp(model, KP_PROFILE_MODEL, kAddressLen) == 0) {
      return e;
    }
  }
  return nullptr;
}

} // namespace

// size is that of a buffer, terminator included: a text of 12 characters with size 10 gives 9.
int util_strlen(const char* text, int size) {
  if (text == nullptr || size <= 0) {
    return 0;
  }
  int n = 0;
  while (n < size - 1 && text[n] != '\0') {
    ++n;
  }
  return n;
}

int util_strcmp(const char* a, const char* b, int size) {
  if (a == nullptr || b == nullptr) {
    return -1;
  }
  const int la = util_strlen(a, size);
  const int lb = util_strlen(b, size);
  // Taking the longer length keeps a prefix from matching: for "V1" and "V10" three characters are
  // compared, and the terminator differs from the 0. Differences from position size - 1 on go
  // unseen.
  return std::strncmp(a, b, static_cast<size_t>(la > lb ? la : lb));
}

int util_strcpy(char* dst, const char* src, int size) {
  if (dst == nullptr || src == nullptr || size <= 0) {
    return -1;
  }
  // The clearing supplies the terminator, since the copy brings none: 12 characters put into
  // gImg_ver leave 9 and a zero. src must not lie inside dst, or it is wiped before it is copied.
  std::memset(dst, 0, static_cast<size_t>(size));
  std::memcpy(dst, src, static_cast<size_t>(util_strlen(src, size)));
  return 0;
}

int util_strcasecmp(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) {
    return 1;
  }
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    // tolower is defined only for unsigned char values and EOF, so a negative char must be cast
    // first.
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) {
      return 1;
    }
  }
  // At least one text has ended here; they are equal only if both have, so "ab" and "abc" give 1.
  return *a == *b ? 0 : 1;
}

void get_server_info(ezxml_t node) {
  char priv[kAddressLen];
  char pub[kAddressLen];
  ezxml_t info = ezxml_child(node, "info");
  util_strcpy(priv, attr(info, "private"), sizeof priv);
  util_strcpy(pub, attr(info, "public"), sizeof pub);
  osPrintf("[%s]:[%d] private[%s], public[%s] !! \n", "get_server_info", __LINE__, priv, pub);
  // Public only when the host it was fetched from is the public address
  // and not also the private one.
  const bool isPublic = pub[0] != '\0' && std::strcmp(pub, g_host) == 0 &&
                        (priv[0] == '\0' || std::strcmp(priv, g_host) != 0);
  // Set in both cases, so with several server_info elements the last one decides.
  gLocation = isPublic ? 1 : 0;
}

void get_version_info(ezxml_t node) {
  ezxml_t firmware = forModel(node, "firmware");
  // gImg_ver then keeps its earlier value; after kp_profile_power_on that is empty, which
  // kp_run_boot_profile takes as no upgrade wanted.
  if (firmware == nullptr) {
    osPrintf("[%s]:[%d] ERROR - Ger Version Info !! \n", "get_version_info", __LINE__);
    return;
  }
  util_strcpy(gImg_ver, attr(firmware, "main_ver"), sizeof gImg_ver);
  osPrintf("[%s]:[%d] ver[%s] !! \n", "get_version_info", __LINE__, gImg_ver);
}

void get_upgrade_server(ezxml_t node) {
  ezxml_t info = forModel(node, "info");
  if (info == nullptr) {
    osPrintf("[%s]:[%d] ERROR - Ger Upgrade Server Info !! \n", "get_upgrade_server", __LINE__);
    return;
  }
  const char* type = ezxml_attr(info, "type");
  util_strcpy(gUpg_serv, attr(info, "ip"), sizeof gUpg_serv);
  // Only a missing type becomes tftp; an empty one stays empty, and kp_run_boot_profile uses TFTP
  // for anything but http.
  util_strcpy(gUpg_type, type != nullptr ? type : "tftp", sizeof gUpg_type);
  util_strcpy(gUpg_dir, attr(info, "dir"), sizeof gUpg_dir);
  osPrintf("[%s]:[%d] upgrade serv[%s], type[%s], dir[%s] !! \n", "get_upgrade_server", __LINE__, gUpg_serv,
           gUpg_type, gUpg_dir);
}

void get_upgrade_server_pri(ezxml_t node) {
  if (gLocation == 1) {
    osPrintf("[%s]:[%d] prov_location : PUBLIC, function not processed !! \n", "get_upgrade_server_pri", __LINE__);
    return;
  }
  get_upgrade_server(node);
}

void get_upgrade_server_pub(ezxml_t node) {
  if (gLocation == 0) {
    osPrintf("[%s]:[%d] prov_location : LOCAL, function not processed !! \n", "get_upgrade_server_pub", __LINE__);
    return;
  }
  get_upgrade_server(node);
}

// 1 means parsed, even if nothing in the profile was for this model. Earlier results are not
// cleared here, so kp_run_boot_profile calls kp_profile_power_on first.
int kp_profile_read(const char* text, size_t length, const char* host) {
  ezxml_t root = ezxml_parse_str(text, length);
  if (root == nullptr) {
    osPrintf("[%s]:[%d] Get Xml Parent Failed !! \n", "kp_Task_create", __LINE__);
    return 0;
  }
  g_host = host != nullptr ? host : "";
  for (const ProfileHandler* h = kHandlers; h->name[0] != '\0'; ++h) {
    for (ezxml_t e = ezxml_child(root, h->name); e != nullptr; e = ezxml_next(e)) {
      h->handler(e);
    }
  }
  // The host string belongs to the caller and may be gone after the return, so the pointer is not
  // kept.
  g_host = "";
  // Freed only after the walk; the handlers have copied the attribute texts they keep, as pointers
  // into the tree end here.
  ezxml_free(root);
  return 1;
}

void kp_profile_power_on() {
  gLocation = 0;
  std::memset(gImg_ver, 0, sizeof gImg_ver);
  std::memset(gUpg_serv, 0, sizeof gUpg_serv);
  std::memset(gUpg_type, 0, sizeof gUpg_type);
  std::memset(gUpg_dir, 0, sizeof gUpg_dir);
  std::memset(gCurrent_Ver, 0, sizeof gCurrent_Ver);
  g_host = "";
}
