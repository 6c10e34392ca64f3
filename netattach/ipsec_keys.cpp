// The IPsec keys as settings, and the builder and runner of the set-ups'
// texts. A key goes only into the suite's text that needs it: it is never
// printed, and the text is wiped once the suite has it.
#include "ipsec_internal.h"
#include "ipsec_steps.h"

#include "net/sock/sock.h"
#include "os/console.h"
#include "storage/env.h"
#include "storage/settings_keys.h"

#include <cstring>

namespace {

// Turns a step's pattern and fill letters into the comma-separated text the suite takes, and runs
// whole tables of such steps. ipsec_run_steps has ipsec_fill build each text, from the addresses
// in ipsec_values and the keys key_value reads, then makes the call, notes in ipsec_added what
// ipsec_undo would have to remove, and wipes the text. ipsec_set_key writes those same settings
// under the same key_valid check, so a changed key is picked up when the next set-up builds its
// texts.
constexpr size_t PSK_MAX = 64;
constexpr size_t ESP_KEY_DIGITS = 32; // 128 bits for MD5

struct ipsec_key_setting {
  char letter; // its letter in a step's fill
  const char* key;
  const char* delivered; // the value until the operator sets one
  bool hex;
};

constexpr ipsec_key_setting kKeys[] = {
    {'k', KEY_IPSEC_IKE_PSK, "mordafinch", false},
    {'m', KEY_IPSEC_MKM_PSK, "plumbergate", false},
    {'a', KEY_IPSEC_MKM_KEY, "9d1c47b0e25a83f6c07e19b4a2d5f380", true},
};

// A letter without an entry gives nullptr, and so does the '\0' that ipsec_fill passes once the
// letters have run out; both make the fill fail.
const ipsec_key_setting* by_letter(char c) {
  for (const ipsec_key_setting& k : kKeys) {
    if (k.letter == c) {
      return &k;
    }
  }
  return nullptr;
}

const ipsec_key_setting* by_name(const char* name) {
  for (const ipsec_key_setting& k : kKeys) {
    if (name != nullptr && std::strcmp(k.key, name) == 0) {
      return &k;
    }
  }
  return nullptr;
}

// The suite's texts separate their fields with commas, so a key holds none.
bool key_valid(const ipsec_key_setting& k, const char* v) {
  const size_t n = std::strlen(v);
  if (k.hex) {
    if (n != ESP_KEY_DIGITS) {
      return false;
    }
    for (size_t i = 0; i < n; ++i) {
      const char c = v[i];
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
        return false;
      }
    }
    return true;
  }
  if (n == 0 || n > PSK_MAX) {
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    // Bytes above '~' are refused whether char is signed or not: 0xE9 is negative and so below ' '
    // in one case, 233 and so above '~' in the other.
    if (v[i] <= ' ' || v[i] > '~' || v[i] == ',') {
      return false;
    }
  }
  return true;
}

// The key's value into out (PSK_MAX + 1 bytes at least): the setting's, or
// the delivered key while none is set. False for a stored value that is no key.
bool key_value(const ipsec_key_setting& k, char* out, size_t size) {
  const int n = sys_getenv_copy(k.key, out, size);
  if (n < 0) {
    std::strncpy(out, k.delivered, size - 1);
    out[size - 1] = '\0';
    return true;
  }
  // The length is tested first, so key_valid only sees a value that fitted: with size 65, a result
  // of 65 is refused unread. A bad stored value stops the set-up; it does not fall back to the
  // delivered key.
  if (static_cast<size_t>(n) >= size || !key_valid(k, out)) {
    ipsec_wipe(out, size);
    osPrintf("%s holds no valid key\n", k.key);
    return false;
  }
  return true;
}

bool append(char* out, size_t size, size_t* at, const char* text, size_t n) {
  // The >= keeps a byte for the NUL: with size 8 and 5 characters present, 2 more fit (7), while 3
  // more (8) are refused and out stays as it was.
  if (*at + n >= size) {
    return false;
  }
  std::memcpy(out + *at, text, n);
  *at += n;
  out[*at] = '\0';
  return true;
}

// Calls are recognised by their address. A new kind of policy call used in a table must be added
// here, or ipsec_undo will not remove what it added.
bool is_policy_call(int (*call)(const char*)) {
  return call == spdAddTunnel || call == spdAddTransport || call == spdAddBypass;
}

} // namespace

void ipsec_wipe(void* buffer, size_t size) {
  // Stores through a volatile pointer may not be dropped, while a plain memset of a buffer about
  // to go out of scope may be.
  auto* p = static_cast<volatile unsigned char*>(buffer);
  for (size_t i = 0; i < size; ++i) {
    p[i] = 0;
  }
}

bool ipsec_addr_ok(const char* text) {
  net::in_addr a{};
  if (text == nullptr || std::strlen(text) >= NET_INET_ADDR_LEN || net::inet_aton(text, &a) != 0) {
    return false;
  }
  return a.s_addr != NET_INADDR_ANY && a.s_addr != NET_INADDR_NONE;
}

bool ipsec_fill(char* out, size_t size, const char* pattern, const char* fill, const ipsec_values& v) {
  size_t at = 0;
  out[0] = '\0';
  const char* next = fill;
  for (const char* p = pattern; *p != '\0';) {
    if (p[0] != '%' || p[1] != 's') {
      if (!append(out, size, &at, p, 1)) {
        return false;
      }
      ++p;
      continue;
    }
    p += 2;
    const char what = *next != '\0' ? *next++ : '\0';
    bool ok = false;
    if (what == 'o' || what == 'p') {
      const char* value = what == 'o' ? v.own : v.peer;
      ok = append(out, size, &at, value, std::strlen(value));
    } else if (const ipsec_key_setting* k = by_letter(what)) {
      char key[PSK_MAX + 1];
      ok = key_value(*k, key, sizeof key) && append(out, size, &at, key, std::strlen(key));
      ipsec_wipe(key, sizeof key);
    }
    if (!ok) {
      ipsec_wipe(out, size);
      return false;
    }
  }
  return true;
}

int ipsec_run_steps(std::span<const ipsec_step> steps, const ipsec_values& v, ipsec_added* added) {
  for (const ipsec_step& s : steps) {
    char text[IPSEC_TEXT_MAX + 1];
    const bool built = ipsec_fill(text, sizeof text, s.pattern, s.fill, v);
    const int r = built ? s.call(text) : -1;
    // The text is copied before the wipe below because ipsec_undo deletes a policy by the very
    // text that added it. Policy rows carry addresses and no keys. The tables here add at most
    // four policies; one beyond IPSEC_ADDED_MAX would go unrecorded.
    if (r == 0 && is_policy_call(s.call) && added->policy_count < IPSEC_ADDED_MAX) {
      std::memcpy(added->policies[added->policy_count++], text, sizeof text);
    }
    if (r == 0 && s.call == ipsecAttachIf) {
      added->attached = true;
    }
    // Wiped before the result is judged, so the failure path leaves no key on the stack either.
    ipsec_wipe(text, sizeof text);
    if (r != 0) {
      osPrintf("%s", s.failure);
      return -1;
    }
    if (s.after != nullptr) {
      osPrintf("%s", s.after);
    }
  }
  return 0;
}

int ipsec_set_key(const char* key, const char* value) {
  const ipsec_key_setting* k = by_name(key);
  if (k == nullptr) {
    osPrintf("ipsec_set_key: the key is %s, %s or %s\n", KEY_IPSEC_IKE_PSK, KEY_IPSEC_MKM_PSK,
             KEY_IPSEC_MKM_KEY);
    return -1;
  }
  // With the setting gone, key_value finds none and returns the delivered key.
  if (value == nullptr) {
    sys_unsetenv(k->key);
    osPrintf("%s: the delivered key again\n", k->key);
    return 0;
  }
  if (!key_valid(*k, value)) {
    osPrintf(k->hex ? "%s: 32 hexadecimal digits\n"
                    : "%s: 1 to 64 printable characters, no spaces or commas\n",
             k->key);
    return -1;
  }
  if (sys_setenv(k->key, value) != 0) {
    osPrintf("%s: not stored\n", k->key);
    return -1;
  }
  osPrintf("%s set\n", k->key);
  return 0;
}
