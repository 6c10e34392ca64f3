// Profiles: the parameters of the framework's components, their texts, and
// the composition of the stacks made from a profile.
#include "ppp_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace ppp {

namespace {

// Turns parameter names into ids and ids with texts into typed values, and keeps the profiles in
// the list of g_fw. An id lies in one of three ranges: options from 1, plain parameters from
// kFirstPlainId, and composition parameters from kFirstCompositionId with three ids per component.
// pfwParameterIdGet() builds the ids that profileApply() and parameterName() take apart again, so
// the three must change together. A base profile starts from defaults, others start as copies of
// an existing one, and pfwProfileSet() then changes single values.
constexpr const char* kCompositionPrefix[] = {"_add_static_", "_add_dynamic_", "_remove_"};
// Indexed like kCompositionPrefix: position k in both is the remainder of a composition id divided
// by 3, so the order must stay the same.
constexpr Inclusion kCompositionKind[] = {Inclusion::statically, Inclusion::dynamically,
                                          Inclusion::removed};

// Base 0 lets the prefix choose the base: "0x10" is 16 and "010" is 8. *out is written only on
// success, so a refused text leaves the caller's value as it was.
bool number(const char* text, uint32_t max, uint32_t* out) {
  if (text == nullptr || *text == '\0') {
    return false;
  }
  char* end = nullptr;
  // strtoul() reports overflow through errno and does not clear it, so an old error would make a
  // good number fail.
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 0);
  if (errno != 0 || *end != '\0' || v > max || *text == '-' || *text == '+') {
    return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

// A text of exactly max characters still fits, and an empty one is accepted; null is refused.
bool boundedText(const char* text, size_t max, std::string* out) {
  if (text == nullptr || std::strlen(text) > max) {
    return false;
  }
  *out = text;
  return true;
}

bool deviceName(const char* text, std::string* out) {
  // Strictly shorter than END_NAME_MAX, which leaves room for the terminating null.
  if (text == nullptr || *text == '\0' || std::strlen(text) >= END_NAME_MAX) {
    return false;
  }
  for (const char* p = text; *p != '\0'; ++p) {
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))) {
      return false;
    }
  }
  *out = text;
  return true;
}

// "<session type>:<discovery type>", hexadecimal.
bool serviceTypes(const char* text, uint16_t* session, uint16_t* discovery) {
  if (text == nullptr) {
    return false;
  }
  const char* colon = std::strchr(text, ':');
  // Six characters is the length of "0xFFFF". number() takes the base from the prefix, so
  // "0x8864:0x8863" is read as hexadecimal while a bare "8864" would be decimal.
  if (colon == nullptr || colon == text || colon - text > 6) {
    return false;
  }
  const std::string first(text, static_cast<size_t>(colon - text));
  uint32_t a = 0;
  uint32_t b = 0;
  // Both halves are checked before either output is written, so a bad second half cannot leave a
  // mixed pair in the profile.
  if (!number(first.c_str(), 0xFFFF, &a) || !number(colon + 1, 0xFFFF, &b) || a == 0 || b == 0 ||
      a == b) {
    return false;
  }
  *session = static_cast<uint16_t>(a);
  *discovery = static_cast<uint16_t>(b);
  return true;
}

bool applyPlain(ProfileValues& v, Plain p, const char* text) {
  uint32_t n = 0;
  switch (p) {
  case Plain::echoInterval:
    // Seconds, up to one day. Zero is valid and means no echoes: stackLcpUp() then leaves the
    // timer off.
    if (!number(text, 86400, &n)) {
      return false;
    }
    v.echoInterval = n;
    return true;
  case Plain::echoMax:
    // Zero is valid here too: echoes are still sent, but missing replies do not end the link.
    if (!number(text, 255, &n)) {
      return false;
    }
    v.echoMaxUnacked = n;
    return true;
  case Plain::chapUser:
    return boundedText(text, PPP_SECRET_TEXT_MAX, &v.chapUser);
  case Plain::papUser:
    return boundedText(text, PPP_SECRET_TEXT_MAX, &v.papUser);
  case Plain::setDefaultRoute:
    if (text != nullptr && std::strcmp(text, "TRUE") == 0) {
      v.setDefaultRoute = true;
      return true;
    }
    if (text != nullptr && std::strcmp(text, "FALSE") == 0) {
      v.setDefaultRoute = false;
      return true;
    }
    return false;
  case Plain::muxDevName:
    return deviceName(text, &v.muxDevName);
  case Plain::muxDevUnit:
    if (!number(text, 255, &n)) {
      return false;
    }
    v.muxDevUnit = static_cast<int>(n);
    return true;
  case Plain::muxSvcType:
    return serviceTypes(text, &v.sessionType, &v.discoveryType);
  case Plain::pppoeMode:
    // Any byte is stored; stackBuild() is where a mode other than 0x2 is refused.
    if (!number(text, 0xFF, &n)) {
      return false;
    }
    v.connectionMode = n;
    return true;
  case Plain::pppoeSvcName:
    return boundedText(text, 64, &v.svcName);
  case Plain::count:
    break;
  }
  return false;
}

// Handles are compared with the list before they are dereferenced, so an unknown or already
// deleted one gives nullptr.
PFW_PROFILE_OBJ* profileLookup(const PFW_PROFILE_OBJ* p) {
  if (g_fw == nullptr || p == nullptr) {
    return nullptr;
  }
  for (PFW_PROFILE_OBJ* q : g_fw->profiles) {
    if (q == p) {
      return q;
    }
  }
  return nullptr;
}

// Reads g_fw directly; profileNew() has checked it for null before the call.
bool nameTaken(const char* name) {
  for (const PFW_PROFILE_OBJ* q : g_fw->profiles) {
    if (std::strncmp(q->name, name, PFW_NAME_MAX) == 0) {
      return true;
    }
  }
  return false;
}

PFW_PROFILE_OBJ* profileNew(const char* name, const ProfileValues& v) {
  if (g_fw == nullptr || name == nullptr || *name == '\0' || std::strlen(name) >= PFW_NAME_MAX) {
    errno = EINVAL;
    return nullptr;
  }
  if (nameTaken(name)) {
    errno = EEXIST;
    return nullptr;
  }
  // The framework's list holds the plain pointer, and pfwProfileDelete() takes it out and frees
  // it.
  auto* p = new PFW_PROFILE_OBJ{};
  std::snprintf(p->name, sizeof p->name, "%s", name);
  p->framework = g_fw;
  p->values = v;
  g_fw->profiles.push_back(p);
  return p;
}

} // namespace

ProfileValues profileDefaults(const std::array<bool, kCompCount>& has) {
  ProfileValues v;
  // Serial lines are what a base profile runs on unless told otherwise.
  for (Comp c : {Comp::asyncFraming, Comp::sioAdapter}) {
    // stackBuild() refuses a statically included serial component, so a PPPoE profile on a
    // framework that has these must first set them to dynamic or removed.
    if (has[static_cast<size_t>(c)]) {
      v.include[static_cast<size_t>(c)] = Inclusion::statically;
    }
  }
  // The name servers are asked of the peer, and dropped when it refuses.
  for (const char* p : {"ipcp_primaryDnsAddr", "ipcp_secondaryDnsAddr"}) {
    // The index goes straight into the array, so both names must exist in the option table.
    const int i = optIndexOfParam(p);
    optionTextApply(v.opts[static_cast<size_t>(i)], OptKind::address,
                    "Local:Negotiation Not Required,Negotiable:0.0.0.0");
  }
  return v;
}

bool profileApply(ProfileValues& v, int id, const char* text) {
  if (id >= 1 && id <= static_cast<int>(kOptCount)) {
    const size_t i = static_cast<size_t>(id - 1);
    return optionTextApply(v.opts[i], kOptDefs[i].kind, text);
  }
  if (id >= kFirstPlainId && id < kFirstPlainId + static_cast<int>(Plain::count)) {
    return applyPlain(v, static_cast<Plain>(id - kFirstPlainId), text);
  }
  // Division rounds toward zero, so an id one or two below kFirstCompositionId also gives
  // component 0; the lower bound is therefore tested on the id itself.
  const int c = (id - kFirstCompositionId) / 3;
  if (id >= kFirstCompositionId && c < static_cast<int>(kCompCount)) {
    // The id alone carries the whole choice, so a text is an error.
    if (text != nullptr && *text != '\0') {
      return false;
    }
    // The three ids of a component write the same slot, so the last one set wins. An offset of 7
    // from the first id is component 2 with remainder 1: added dynamically.
    v.include[static_cast<size_t>(c)] = kCompositionKind[(id - kFirstCompositionId) % 3];
    return true;
  }
  return false;
}

std::string parameterName(int id) {
  if (id >= 1 && id <= static_cast<int>(kOptCount)) {
    return kOptDefs[id - 1].param;
  }
  if (id >= kFirstPlainId && id < kFirstPlainId + static_cast<int>(Plain::count)) {
    return kPlains[id - kFirstPlainId].name;
  }
  const int c = (id - kFirstCompositionId) / 3;
  if (id >= kFirstCompositionId && c < static_cast<int>(kCompCount)) {
    return std::string(kCompositionPrefix[(id - kFirstCompositionId) % 3]) + kComps[c].name;
  }
  return "";
}

} // namespace ppp

using ppp::g_fw;

PFW_PROFILE_OBJ* pfwBaseProfileCreate(PFW_OBJ* framework, const char* name) {
  if (framework == nullptr || framework != g_fw) {
    errno = EINVAL;
    return nullptr;
  }
  return ppp::profileNew(name, ppp::profileDefaults(framework->has));
}

PFW_PROFILE_OBJ* pfwProfileCreate(const char* name, PFW_PROFILE_OBJ* base) {
  PFW_PROFILE_OBJ* b = ppp::profileLookup(base);
  if (b == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  // The values are copied, so later changes to the base do not reach this profile. On failure
  // errno is the one profileNew() set: EINVAL for a bad name, EEXIST for a taken one.
  PFW_PROFILE_OBJ* p = ppp::profileNew(name, b->values);
  if (p != nullptr) {
    p->log = b->log;
  }
  return p;
}

STATUS pfwProfileDelete(PFW_PROFILE_OBJ* profile) {
  PFW_PROFILE_OBJ* p = ppp::profileLookup(profile);
  if (p == nullptr) {
    errno = EINVAL;
    return ERROR;
  }
  // The entry leaves the list before the object is freed, so later lookups do not find a dangling
  // pointer.
  auto& v = g_fw->profiles;
  v.erase(std::remove(v.begin(), v.end(), p), v.end());
  delete p;
  return OK;
}

int pfwParameterIdGet(PFW_OBJ* framework, const char* name) {
  if (framework == nullptr || framework != g_fw || name == nullptr) {
    errno = ENOENT;
    return 0;
  }
  const auto has = [&](ppp::Comp c) { return framework->has[static_cast<size_t>(c)]; };
  const int opt = ppp::optIndexOfParam(name);
  if (opt >= 0) {
    // An option belongs to the component of its protocol; a name that exists but whose component
    // is absent from the framework gets the same ENOENT as an unknown name.
    const ppp::Comp owner =
        ppp::kOptDefs[opt].proto == ppp::CpProto::lcp ? ppp::Comp::lcp : ppp::Comp::ipcp;
    if (has(owner)) {
      return opt + 1;
    }
    errno = ENOENT;
    return 0;
  }
  for (size_t i = 0; i < static_cast<size_t>(ppp::Plain::count); ++i) {
    if (std::strcmp(ppp::kPlains[i].name, name) == 0) {
      if (has(ppp::kPlains[i].owner)) {
        return ppp::kFirstPlainId + static_cast<int>(i);
      }
      errno = ENOENT;
      return 0;
    }
  }
  const std::string_view n(name);
  for (int k = 0; k < 3; ++k) {
    const std::string_view prefix(ppp::kCompositionPrefix[k]);
    // substr() clamps the length, so a name shorter than the prefix compares unequal.
    if (n.substr(0, prefix.size()) != prefix) {
      continue;
    }
    for (size_t c = 0; c < ppp::kCompCount; ++c) {
      // Layers are skipped, so they have no composition parameters by name.
      if (!ppp::isLayer(static_cast<ppp::Comp>(c)) && n.substr(prefix.size()) == ppp::kComps[c].name &&
          framework->has[c]) {
        return ppp::kFirstCompositionId + static_cast<int>(c) * 3 + k;
      }
    }
  }
  errno = ENOENT;
  return 0;
}

STATUS pfwProfileSet(PFW_PROFILE_OBJ* profile, int parameterId, const char* text) {
  PFW_PROFILE_OBJ* p = ppp::profileLookup(profile);
  if (p == nullptr) {
    errno = EINVAL;
    return ERROR;
  }
  // Looked up first to tell an unknown id (ENOENT) from a refused text (EINVAL), and needed again
  // for the log.
  const std::string name = ppp::parameterName(parameterId);
  if (name.empty()) {
    errno = ENOENT;
    return ERROR;
  }
  if (!ppp::profileApply(p->values, parameterId, text)) {
    errno = EINVAL;
    return ERROR;
  }
  // Logged after success only, so the log lists the settings that took effect, in order; a derived
  // profile starts with its base's log.
  p->log.emplace_back(name, text != nullptr ? text : "");
  return OK;
}
