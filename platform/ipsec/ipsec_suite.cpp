// The IPsec/IKE suite's configuration: what each call is told is checked and
// kept as the suite would keep it. Nothing reaches the kernel (it has no
// ESP or AH), so the configuration protects no packet.
#include "ipsec/ipsec.h"

#include "ipsec/ipsec_host.h"
#include "ipsec_internal.h"
#include "os/console.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

// Each configuration call goes through counted, which numbers it, applies a planned refusal,
// checks the text and logs the result; the call's own body then parses the fields and changes
// g_suite, the state they all share. Components start in order: crypto interface, provider, IPsec,
// then IKE or manual keying. Later objects refer to earlier ones by name, so a transform must
// exist before its proposal, a proposal before its SA, and an SA before its policy. Manual keys
// gather in a pending set and join the active one on commit. The functions at the end reset the
// state and let the host read it.
struct CCI_PROVIDER_DESC {
  const char* name;
};

namespace {

using namespace ipsec;
using Fields = std::vector<std::string_view>;

constexpr CCI_PROVIDER_DESC kDefaultProvider{"default"};

constexpr size_t IKE_ADDRS = 4;
// Applies to each list on its own, not to a shared total: transforms, proposals, SAs and the
// pending manual entries may each reach this size.
constexpr size_t TABLE = 16;
constexpr size_t PEERS = 8;
constexpr size_t POLICIES = 32;
constexpr size_t ATTACHED = 4;
constexpr size_t PSK_MAX = 128;

struct IkeXform {
  std::string name, cipher, hash;
};
struct IkeProp {
  std::string name;
  // Names, not copies: redefining a transform under the same name changes what this proposal
  // refers to.
  std::vector<std::string> xforms;
  std::string dh = "G2", unit = "SECS";
  uint64_t lifetime = 28800;
};
// A peer is identified by the pair of addresses, so the same remote address may appear once for
// each own address.
struct Peer {
  uint32_t peer = 0, own = 0;
  std::string prop;
  bool pfs = false;
  std::string key;
};
struct SpdXform {
  std::string name;
  // True for an AH transform, which leaves cipher empty; ipsecShow then prints "AH" in the
  // cipher's place.
  bool ah = false;
  std::string cipher, hash;
};
// The order matters: ipsecShow uses the value as an index into its table of mode names.
enum class Encap { none, tunnel, transport };
struct SpdProp {
  std::string name, xform;
  std::string dh = "G2";
  Encap encap = Encap::none;
  // Zero means that no lifetime was given. The attribute parser takes values from 1 up, so a text
  // cannot set zero again.
  uint64_t hard = 0, soft = 0;
};
struct Sa {
  std::string name;
  std::vector<std::pair<std::string, uint64_t>> props;
};
enum class Kind { tunnel, transport, bypass };
struct Policy {
  Selector sel;
  Net dst, src;
  bool out = true;
  Kind kind = Kind::bypass;
  // The text exactly as the caller gave it, for ipsecShow. It also carries the fields that are
  // checked but not stored separately, such as the tunnel endpoint.
  std::string text;
};
struct ManualTransport {
  Selector sel;
  Net dst, src;
  bool out = true;
  uint32_t local = 0;
};
struct ManualSa {
  bool inbound = true;
  uint64_t spi = 0;
  std::string cipher, hash, key;
};
// Used twice in the suite: one set collects entries until mkmCommitAll, the other holds what has
// been committed.
struct Manual {
  std::vector<ManualTransport> transports;
  std::vector<ManualSa> sas;
};

struct Suite {
  bool cci = false, provider = false, ipsec = false, ike = false, mkm = false;
  std::vector<uint32_t> ikeAddrs;
  std::vector<IkeXform> ikeXforms;
  std::vector<IkeProp> ikeProps;
  std::vector<Peer> peers;
  std::vector<SpdXform> spdXforms;
  std::vector<SpdProp> spdProps;
  std::vector<Sa> sas;
  std::vector<Policy> policies;
  Manual pending, active;
  std::vector<uint32_t> attached;
};

Suite g_suite;
// An absolute call number compared with g_count, or 0 when no refusal is planned.
unsigned g_failAt = 0;
unsigned g_count = 0;
std::vector<IpsecSuiteCall> g_calls;
// Written by refused calls only, so it still holds the last reason after later calls succeed.
std::string g_refusal;

// A call's outcome: empty, or why it is refused.
using Why = std::optional<std::string>;
// An empty optional tests as false, so "if (Why w = ...)" enters its branch exactly when there is
// a refusal to pass on.
const Why kDone{};

// The pointer leads into the vector itself, so use it before anything is added to or erased from
// v.
template <typename T> T* byName(std::vector<T>& v, std::string_view name) {
  auto it = std::find_if(v.begin(), v.end(), [&](const T& x) { return x.name == name; });
  return it != v.end() ? &*it : nullptr;
}

// Puts x in place of the entry of its name, or adds it when there is room.
template <typename T> Why define(std::vector<T>& v, T x, size_t limit) {
  if (T* old = byName(v, x.name)) {
    *old = std::move(x);
    return kDone;
  }
  // Tested after the lookup by name, so a full table still accepts a new definition of an entry it
  // already holds.
  if (v.size() >= limit) {
    return "table full";
  }
  v.push_back(std::move(x));
  return kDone;
}

bool oneOf(std::string_view s, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return s == n; });
}

// Runs one counted call: a planned refusal first, then the body. Calls
// that take a text (needsText) refuse a missing or overlong one.
template <typename Body> int counted(const char* name, const char* text, bool needsText, Body body) {
  // Counted before any check, so a refused call uses up a number too and ipsecSuiteFailAt can rely
  // on the sequence of calls alone.
  ++g_count;
  Why why;
  // The body is skipped here, so a planned refusal leaves the configuration as it was. The count
  // then moves past g_failAt, which makes the refusal happen once.
  if (g_failAt != 0 && g_count == g_failAt) {
    why = "refused on request";
  } else if (needsText && text == nullptr) {
    why = "no text";
  } else if (needsText && std::strlen(text) > IPSEC_TEXT_MAX) {
    why = "text too long";
  } else {
    // Calls without a text get an empty view, because a string_view must not be built from a null
    // pointer.
    why = body(needsText ? std::string_view(text) : std::string_view());
  }
  const int result = why ? -1 : 0;
  // Refused calls are logged as well. A null text is stored as an empty string, so the log alone
  // does not tell the two apart.
  g_calls.push_back({name, text != nullptr ? text : "", result});
  if (why) {
    g_refusal = std::string(name) + ": " + *why;
  }
  return result;
}

template <typename Body> int counted(const char* name, const char* text, Body body) {
  return counted(name, text, true, body);
}
template <typename Body> int countedBare(const char* name, Body body) {
  return counted(name, nullptr, false, body);
}

Why needIke() { return g_suite.ike ? kDone : Why("IKE is not started"); }
Why needIpsec() { return g_suite.ipsec ? kDone : Why("IPsec is not started"); }
Why needMkm() { return g_suite.mkm ? kDone : Why("manual keying is not started"); }

// A proposal's "NAME,KEY,VALUE[,KEY,VALUE...]": each pair is handed to set
// on a copy of the proposal, which check may still refuse before it takes
// the proposal's place; a refusal changes nothing.
template <typename T, typename Set, typename Check>
Why amend(std::vector<T>& v, std::string_view text, Set set, Check check) {
  // The count must be odd and at least three, the name plus whole pairs: "P,DHGROUP,G5" gives 3
  // and passes, "P,DHGROUP" gives 2 and is refused.
  Fields f;
  if (!splitFields(text, 9, 0, &f) || f.size() < 3 || f.size() % 2 == 0) {
    return "attributes come in pairs";
  }
  T* p = byName(v, f[0]);
  if (p == nullptr) {
    return "no proposal " + std::string(f[0]);
  }
  T changed = *p;
  // Pairs are applied from left to right, so when a key occurs twice the later value wins.
  for (size_t i = 1; i + 1 < f.size(); i += 2) {
    if (!set(changed, f[i], f[i + 1])) {
      return "bad attribute " + std::string(f[i]);
    }
  }
  // Run once after all pairs, so values that depend on each other may come in either order within
  // one text.
  if (Why w = check(changed)) {
    return w;
  }
  *p = std::move(changed);
  return kDone;
}

bool dhGroup(std::string_view v) { return oneOf(v, {"G1", "G2", "G5"}); }

// The selector, addresses and direction of a policy text's first fields.
Why policyKey(const Fields& f, Policy* p) {
  // Reads f[0] to f[3] without a size check: callers must pass at least four fields. On refusal p
  // may be partly filled, so it has to be dropped.
  if (!parseSelector(f[0], &p->sel)) {
    return "bad selector";
  }
  if (!parseNet(f[1], &p->dst) || !parseNet(f[2], &p->src)) {
    return "bad address";
  }
  if (f[3] != "OUT" && f[3] != "IN") {
    return "direction is OUT or IN";
  }
  p->out = f[3] == "OUT";
  return kDone;
}

// Kind and text are left out, so a bypass and a tunnel policy for the same selector, addresses and
// direction count as one and cannot coexist.
bool samePolicy(const Policy& a, const Policy& b) {
  return a.sel == b.sel && a.dst == b.dst && a.src == b.src && a.out == b.out;
}

Why addPolicy(Policy p) {
  // Unlike define, a duplicate is refused rather than replaced: changing a policy means deleting
  // it first.
  for (const Policy& q : g_suite.policies) {
    if (samePolicy(p, q)) {
      return "the policy exists";
    }
  }
  if (g_suite.policies.size() >= POLICIES) {
    return "table full";
  }
  g_suite.policies.push_back(std::move(p));
  return kDone;
}

// Tunnel and transport policies: their SA must exist with the right mode.
Why protectedPolicy(std::string_view text, Kind kind) {
  if (Why w = needIpsec()) {
    return w;
  }
  Fields f;
  // A tunnel policy has one field more than a transport policy, the tunnel endpoint at the end.
  const size_t n = kind == Kind::tunnel ? 8 : 7;
  if (!splitFields(text, n, 0, &f) || f.size() != n) {
    return "wrong number of fields";
  }
  Policy p;
  p.kind = kind;
  p.text = std::string(text);
  if (Why w = policyKey(f, &p)) {
    return w;
  }
  if (f[4] != "PACKET" || (f[5] != "IKE" && f[5] != "MANUAL")) {
    return "bad keying";
  }
  const Sa* sa = byName(g_suite.sas, f[6]);
  if (sa == nullptr) {
    return "no SA " + std::string(f[6]);
  }
  // A proposal starts with Encap::none, which matches neither mode, so ENCAP must be set through
  // spdSetPropAttrib before its SA can serve a policy.
  const Encap want = kind == Kind::tunnel ? Encap::tunnel : Encap::transport;
  // Every proposal of the SA has to match; with two proposals, one in the wrong mode refuses the
  // policy.
  for (const auto& [name, count] : sa->props) {
    const SpdProp* prop = byName(g_suite.spdProps, name);
    if (prop == nullptr || prop->encap != want) {
      return "the SA's proposals are not in that mode";
    }
  }
  uint32_t endpoint = 0;
  if (kind == Kind::tunnel && !parseAddr(f[7], &endpoint)) {
    return "bad tunnel endpoint";
  }
  return addPolicy(std::move(p));
}

Why manualSa(std::string_view text, bool inbound) {
  if (Why w = needMkm()) {
    return w;
  }
  Fields f;
  if (!splitFields(text, 7, 0, &f) || f.size() != 7 || f[0] != "4" || f[3] != "AUTHALG" ||
      f[5] != "AUTHKEY") {
    return "wrong fields";
  }
  ManualSa sa;
  sa.inbound = inbound;
  // SPI values up to 255 are reserved in IPsec, which makes 256 the lowest one accepted; the upper
  // bound is the field's 32 bits.
  if (!parseNumber(f[1], 256, 0xFFFFFFFFU, &sa.spi)) {
    return "bad SPI";
  }
  if (!oneOf(f[2], {"ESPNULL", "ESPDES", "ESP3DES", "ESPAES"})) {
    return "bad cipher";
  }
  // The key length follows the hash: 32 for MD5 and 40 for SHA, the hex digits of a 16-byte and a
  // 20-byte key. A 40-digit key with MD5 is refused.
  if (!(f[4] == "MD5" && parseHex(f[6], 32)) && !(f[4] == "SHA" && parseHex(f[6], 40))) {
    return "bad authentication key";
  }
  sa.cipher = f[2];
  sa.hash = f[4];
  sa.key = f[6];
  auto& v = g_suite.pending.sas;
  // Removing the entry of the same direction and SPI first frees its slot, so a key can be
  // replaced in a full table. If nothing matched and the table is full, the refusal below leaves
  // it unchanged.
  std::erase_if(v, [&](const ManualSa& o) { return o.inbound == inbound && o.spi == sa.spi; });
  if (v.size() >= TABLE) {
    return "table full";
  }
  v.push_back(std::move(sa));
  return kDone;
}

Why attachment(std::string_view text, bool attach) {
  uint32_t a = 0;
  if (!parseAddr(text, &a)) {
    return "bad address";
  }
  auto& v = g_suite.attached;
  const bool there = std::find(v.begin(), v.end(), a) != v.end();
  // Detaching is handled before the IPsec check, so it does not need the component to be started.
  // Detaching an unknown address is refused, while attaching one twice succeeds and changes
  // nothing.
  if (!attach) {
    if (!there) {
      return "not attached";
    }
    std::erase(v, a);
    return kDone;
  }
  if (Why w = needIpsec()) {
    return w;
  }
  if (!there) {
    if (v.size() >= ATTACHED) {
      return "table full";
    }
    v.push_back(a);
  }
  return kDone;
}

std::string netText(const Net& n) {
  // A full 32-bit prefix is a single host and is written without a suffix; a prefix of 24 gives
  // the address followed by "/24".
  return n.prefix == 32 ? addrText(n.addr) : addrText(n.addr) + "/" + std::to_string(n.prefix);
}

const char* onOff(bool b) { return b ? "on" : "off"; }

} // namespace

const CCI_PROVIDER ccip_default_provider = &kDefaultProvider;

// ---- Components ---------------------------------------------------------------------

int usrCciInit() {
  return countedBare("usrCciInit", [](std::string_view) {
    g_suite.cci = true;
    return kDone;
  });
}

int usrCciLoadProvider(CCI_PROVIDER provider, int asDefault) {
  return countedBare("usrCciLoadProvider", [&](std::string_view) -> Why {
    if (!g_suite.cci) {
      return "the crypto interface is not started";
    }
    // The provider is recognised by the address of its descriptor, not by its name, so another
    // descriptor called "default" is refused.
    if (provider != ccip_default_provider || asDefault != 1) {
      return "unknown provider";
    }
    g_suite.provider = true;
    return kDone;
  });
}

namespace {
// Flag picks the member of Suite to set, so one body serves all three components. The caller reads
// ready before the call is counted, and missing names the component that must come first.
template <bool Suite::*Flag> int start(const char* name, int arg, bool ready, const char* missing) {
  return countedBare(name, [&](std::string_view) -> Why {
    if (arg != 1) {
      return "start must be 1";
    }
    if (!ready) {
      return std::string(missing) + " is not started";
    }
    if constexpr (Flag == &Suite::ike) {
      // The built-in entries are added on the first start only. Starting IKE again succeeds
      // without duplicating them or undoing changes made to them since.
      if (!g_suite.ike) {
        // The proposal names a transform that the next statement adds; both are pushed directly,
        // without the existence check that ikeSetProp makes.
        g_suite.ikeProps.push_back({"mm_g2", {"mm_3des_sha"}, "G2", "SECS", 28800});
        g_suite.ikeXforms.push_back({"mm_3des_sha", "3DES", "SHA"});
      }
    }
    g_suite.*Flag = true;
    return kDone;
  });
}
} // namespace

int usrIpsecInit(int s) { return start<&Suite::ipsec>("usrIpsecInit", s, g_suite.provider, "a crypto provider"); }
// IKE and manual keying each depend on IPsec but not on each other, so they may be started in
// either order.
int usrIkeInit(int s) { return start<&Suite::ike>("usrIkeInit", s, g_suite.ipsec, "IPsec"); }
int usrMkmInit(int s) { return start<&Suite::mkm>("usrMkmInit", s, g_suite.ipsec, "IPsec"); }

// ---- IKE ----------------------------------------------------------------------------

int ikeSetIfAddr(const char* text) {
  return counted("ikeSetIfAddr", text, [](std::string_view t) -> Why {
    if (Why w = needIke()) {
      return w;
    }
    uint32_t a = 0;
    if (!parseAddr(t, &a)) {
      return "bad address";
    }
    auto& v = g_suite.ikeAddrs;
    // An address already listed counts as success, even when the table is full.
    if (std::find(v.begin(), v.end(), a) == v.end()) {
      if (v.size() >= IKE_ADDRS) {
        return "table full";
      }
      v.push_back(a);
    }
    return kDone;
  });
}

int ikeSetXform(const char* text) {
  return counted("ikeSetXform", text, [](std::string_view t) -> Why {
    if (Why w = needIke()) {
      return w;
    }
    Fields f;
    if (!splitFields(t, 3, 0, &f) || f.size() != 3 || !parseName(f[0]) ||
        !oneOf(f[1], {"DES", "3DES", "AES"}) || !oneOf(f[2], {"MD5", "SHA"})) {
      return "bad transform";
    }
    return define(g_suite.ikeXforms, IkeXform{std::string(f[0]), std::string(f[1]), std::string(f[2])},
                  TABLE);
  });
}

int ikeSetProp(const char* text) {
  return counted("ikeSetProp", text, [](std::string_view t) -> Why {
    if (Why w = needIke()) {
      return w;
    }
    Fields f;
    // At least one transform has to follow the name.
    if (!splitFields(t, 5, 0, &f) || f.size() < 2 || !parseName(f[0])) {
      return "bad proposal";
    }
    IkeProp p;
    p.name = f[0];
    for (size_t i = 1; i < f.size(); ++i) {
      // The proposal is built in a local object, so an unknown transform anywhere in the list
      // leaves the table untouched.
      if (byName(g_suite.ikeXforms, f[i]) == nullptr) {
        return "no transform " + std::string(f[i]);
      }
      p.xforms.emplace_back(f[i]);
    }
    // Replacing a proposal also puts its group, lifetime and unit back to the defaults, since p is
    // a fresh object. Attributes have to be set again afterwards.
    return define(g_suite.ikeProps, std::move(p), TABLE);
  });
}

int ikeSetPropAttrib(const char* text) {
  return counted("ikeSetPropAttrib", text, [](std::string_view t) -> Why {
    if (Why w = needIke()) {
      return w;
    }
    return amend(
        g_suite.ikeProps, t,
        [](IkeProp& p, std::string_view k, std::string_view v) {
          // A known key with a bad value fails this condition, matches none of the others and ends
          // in the final else, so it is refused like an unknown key.
          if (k == "DHGROUP" && dhGroup(v)) {
            p.dh = v;
          } else if (k == "LIFETIME") {
            return parseNumber(v, 1, 0xFFFFFFFFU, &p.lifetime);
          } else if (k == "UNITOFTIME" && oneOf(v, {"SECS", "MINS", "HOURS"})) {
            p.unit = v;
          } else {
            return false;
          }
          return true;
        },
        [](const IkeProp& /*p*/) { return kDone; });
  });
}

int ikeAddPeerAuth(const char* text) {
  return counted("ikeAddPeerAuth", text, [](std::string_view t) -> Why {
    if (Why w = needIke()) {
      return w;
    }
    Fields f;
    if (!splitFields(t, 6, 5, &f) || f.size() != 6) {
      return "wrong fields";
    }
    Peer p;
    if (!parseAddr(f[0], &p.peer) || !parseAddr(f[1], &p.own)) {
      return "bad address";
    }
    // The proposal must exist now but is stored by name, so its attributes can still be changed
    // after the peer is added.
    if (byName(g_suite.ikeProps, f[2]) == nullptr) {
      return "no proposal " + std::string(f[2]);
    }
    if (!oneOf(f[3], {"PFS", "NOPFS"}) || f[4] != "PSK" || f[5].size() > PSK_MAX) {
      return "bad authentication";
    }
    p.prop = f[2];
    p.pfs = f[3] == "PFS";
    p.key = f[5];
    auto& v = g_suite.peers;
    // The same pair of addresses replaces the old entry whole, which is how a key or proposal is
    // changed, and it works in a full table too.
    auto it = std::find_if(v.begin(), v.end(), [&](const Peer& o) { return o.peer == p.peer && o.own == p.own; });
    if (it != v.end()) {
      *it = std::move(p);
      return kDone;
    }
    if (v.size() >= PEERS) {
      return "table full";
    }
    v.push_back(std::move(p));
    return kDone;
  });
}

// ---- Security policy database ------------------------------------------------------------

int spdSetAHXform(const char* text) {
  return counted("spdSetAHXform", text, [](std::string_view t) -> Why {
    if (Why w = needIpsec()) {
      return w;
    }
    Fields f;
    if (!splitFields(t, 2, 0, &f) || f.size() != 2 || !parseName(f[0]) || !oneOf(f[1], {"AHMD5", "AHSHA"})) {
      return "bad transform";
    }
    // Dropping the first two characters turns "AHMD5" into "MD5", the same spelling ESP transforms
    // use for their hash.
    return define(g_suite.spdXforms, SpdXform{std::string(f[0]), true, "", std::string(f[1].substr(2))}, TABLE);
  });
}

int spdSetESPXform(const char* text) {
  return counted("spdSetESPXform", text, [](std::string_view t) -> Why {
    if (Why w = needIpsec()) {
      return w;
    }
    Fields f;
    if (!splitFields(t, 3, 0, &f) || f.size() != 3 || !parseName(f[0]) ||
        !oneOf(f[1], {"ESPNULL", "ESPDES", "ESP3DES", "ESPAES"}) || !oneOf(f[2], {"MD5", "SHA"})) {
      return "bad transform";
    }
    // AH and ESP transforms share one list, so an ESP transform replaces an AH transform of the
    // same name and the other way round.
    return define(g_suite.spdXforms, SpdXform{std::string(f[0]), false, std::string(f[1]), std::string(f[2])},
                  TABLE);
  });
}

int spdSetProp(const char* text) {
  return counted("spdSetProp", text, [](std::string_view t) -> Why {
    if (Why w = needIpsec()) {
      return w;
    }
    Fields f;
    if (!splitFields(t, 2, 0, &f) || f.size() != 2 || !parseName(f[0])) {
      return "bad proposal";
    }
    if (byName(g_suite.spdXforms, f[1]) == nullptr) {
      return "no transform " + std::string(f[1]);
    }
    SpdProp p;
    p.name = f[0];
    p.xform = f[1];
    // A redefined proposal loses its mode and lifetimes, because p holds only the name and
    // transform. It needs ENCAP again before a new policy can use it.
    return define(g_suite.spdProps, std::move(p), TABLE);
  });
}

int spdSetPropAttrib(const char* text) {
  return counted("spdSetPropAttrib", text, [](std::string_view t) -> Why {
    if (Why w = needIpsec()) {
      return w;
    }
    return amend(
        g_suite.spdProps, t,
        [](SpdProp& p, std::string_view k, std::string_view v) {
          if (k == "DHGROUP" && dhGroup(v)) {
            p.dh = v;
          } else if (k == "ENCAP" && (v == "TUNNEL" || v == "TRANSPORT")) {
            p.encap = v == "TUNNEL" ? Encap::tunnel : Encap::transport;
          } else if (k == "HARDLIFETIME") {
            return parseNumber(v, 1, 0xFFFFFFFFU, &p.hard);
          } else if (k == "SOFTLIFETIME") {
            return parseNumber(v, 1, 0xFFFFFFFFU, &p.soft);
          } else {
            return false;
          }
          return true;
        },
        [](const SpdProp& p) -> Why {
          // With a hard lifetime of 3600, a soft one of 3000 passes and 3600 is refused. An unset
          // soft lifetime is 0 and passes; without a hard lifetime any soft value does.
          if (p.hard != 0 && p.soft >= p.hard) {
            return "the soft lifetime must end before the hard one";
          }
          return kDone;
        });
  });
}

int spdSetSA(const char* text) {
  return counted("spdSetSA", text, [](std::string_view t) -> Why {
    if (Why w = needIpsec()) {
      return w;
    }
    Fields f;
    // Three fields give one proposal with its count and five give two; four would leave a proposal
    // without a count.
    if (!splitFields(t, 5, 0, &f) || (f.size() != 3 && f.size() != 5) || !parseName(f[0])) {
      return "bad SA";
    }
    Sa sa;
    sa.name = f[0];
    for (size_t i = 1; i + 1 < f.size(); i += 2) {
      uint64_t count = 0;
      // The count ranges from 1 to 8. Each proposal must already exist, and a bad second pair
      // discards the first as well.
      if (byName(g_suite.spdProps, f[i]) == nullptr || !parseNumber(f[i + 1], 1, 8, &count)) {
        return "bad proposal " + std::string(f[i]);
      }
      sa.props.emplace_back(std::string(f[i]), count);
    }
    return define(g_suite.sas, std::move(sa), TABLE);
  });
}

int spdAddTunnel(const char* text) {
  return counted("spdAddTunnel", text, [](std::string_view t) { return protectedPolicy(t, Kind::tunnel); });
}

int spdAddTransport(const char* text) {
  return counted("spdAddTransport", text,
                 [](std::string_view t) { return protectedPolicy(t, Kind::transport); });
}

int spdAddBypass(const char* text) {
  return counted("spdAddBypass", text, [](std::string_view t) -> Why {
    if (Why w = needIpsec()) {
      return w;
    }
    Fields f;
    if (!splitFields(t, 5, 0, &f) || f.size() != 5) {
      return "wrong number of fields";
    }
    // The kind stays at its default, bypass, so only the protected policies have to set it.
    Policy p;
    p.text = std::string(t);
    if (Why w = policyKey(f, &p)) {
      return w;
    }
    if (f[4] != "MIRRORED" && f[4] != "NOTMIRRORED") {
      return "MIRRORED or NOTMIRRORED";
    }
    return addPolicy(std::move(p));
  });
}

int spdDeletePolicy(const char* text) {
  return counted("spdDeletePolicy", text, [](std::string_view t) -> Why {
    if (Why w = needIpsec()) {
      return w;
    }
    Fields f;
    // Only the first four fields identify the policy. The text it was added with can therefore be
    // passed again unchanged, its further fields being ignored.
    if (!splitFields(t, 8, 0, &f) || f.size() < 4) {
      return "wrong number of fields";
    }
    Policy key;
    if (Why w = policyKey(f, &key)) {
      return w;
    }
    auto& v = g_suite.policies;
    auto it = std::find_if(v.begin(), v.end(), [&](const Policy& p) { return samePolicy(p, key); });
    if (it == v.end()) {
      return "no such policy";
    }
    v.erase(it);
    return kDone;
  });
}

// ---- Manual keys ------------------------------------------------------------------------

int mkmAddTransport(const char* text) {
  return counted("mkmAddTransport", text, [](std::string_view t) -> Why {
    if (Why w = needMkm()) {
      return w;
    }
    Fields f;
    if (!splitFields(t, 6, 0, &f) || f.size() != 6 || f[0] != "4") {
      return "wrong fields";
    }
    Policy key;
    // policyKey expects the selector at index 0, so the leading "4" is cut off: fields 1 to 4 of
    // the text become 0 to 3, and the local address stays in f[5].
    const Fields keyFields(f.begin() + 1, f.begin() + 5);
    if (Why w = policyKey(keyFields, &key)) {
      return w;
    }
    ManualTransport m{key.sel, key.dst, key.src, key.out, 0};
    if (!parseAddr(f[5], &m.local)) {
      return "bad local address";
    }
    auto& v = g_suite.pending.transports;
    // As in manualSa, the matching entry goes before the size check so that a replacement needs no
    // free slot.
    std::erase_if(v, [&](const ManualTransport& o) {
      return o.sel == m.sel && o.dst == m.dst && o.src == m.src && o.out == m.out;
    });
    if (v.size() >= TABLE) {
      return "table full";
    }
    v.push_back(m);
    return kDone;
  });
}

int mkmSetInboundESP(const char* text) {
  return counted("mkmSetInboundESP", text, [](std::string_view t) { return manualSa(t, true); });
}

int mkmSetOutboundESP(const char* text) {
  return counted("mkmSetOutboundESP", text, [](std::string_view t) { return manualSa(t, false); });
}

int mkmCommitAll() {
  return countedBare("mkmCommitAll", [](std::string_view) -> Why {
    if (Why w = needMkm()) {
      return w;
    }
    Manual& p = g_suite.pending;
    if (p.transports.empty() && p.sas.empty()) {
      return "nothing to commit";
    }
    // Looks at the pending SAs only; those committed earlier do not count.
    const auto has = [&](bool in) {
      return std::any_of(p.sas.begin(), p.sas.end(), [&](const ManualSa& s) { return s.inbound == in; });
    };
    // A batch with transports must bring both directions itself, while SAs alone may be committed
    // in any combination. A refusal keeps the pending entries, so the absent SA can be added and
    // the commit repeated.
    if (!p.transports.empty() && (!has(true) || !has(false))) {
      return "a transport needs an inbound and an outbound SA";
    }
    Manual& a = g_suite.active;
    for (ManualTransport& m : p.transports) {
      // The commit merges: an active entry with the same key is replaced and all others remain.
      std::erase_if(a.transports, [&](const ManualTransport& o) {
        return o.sel == m.sel && o.dst == m.dst && o.src == m.src && o.out == m.out;
      });
      a.transports.push_back(m);
    }
    for (ManualSa& s : p.sas) {
      std::erase_if(a.sas, [&](const ManualSa& o) { return o.inbound == s.inbound && o.spi == s.spi; });
      // The move comes after the comparison above, which still needs the direction and SPI of s.
      a.sas.push_back(std::move(s));
    }
    // Empties the pending set, including the SAs just moved from, so a second commit in a row
    // reports that there is nothing to commit.
    p = Manual{};
    return kDone;
  });
}

// ---- Interfaces and display -----------------------------------------------------------

int ipsecAttachIf(const char* address) {
  return counted("ipsecAttachIf", address, [](std::string_view t) { return attachment(t, true); });
}

int ipsecDetachIf(const char* address) {
  return counted("ipsecDetachIf", address, [](std::string_view t) { return attachment(t, false); });
}

// Printing does not go through counted, so it neither appears in the call log nor shifts a planned
// refusal.
void ipsecShow() {
  const Suite& s = g_suite;
  osPrintf("IPsec suite: crypto %s, IPsec %s, IKE %s, manual keys %s\n", s.provider ? "default" : "none",
           onOff(s.ipsec), onOff(s.ike), onOff(s.mkm));
  osPrintf("  this host's kernel has no ESP or AH: no packet is protected\n");
  for (uint32_t a : s.ikeAddrs) {
    osPrintf("IKE address %s\n", addrText(a).c_str());
  }
  for (const IkeXform& x : s.ikeXforms) {
    osPrintf("IKE transform %s: %s %s\n", x.name.c_str(), x.cipher.c_str(), x.hash.c_str());
  }
  for (const IkeProp& p : s.ikeProps) {
    std::string xs;
    for (const std::string& x : p.xforms) {
      xs += (xs.empty() ? "" : " ") + x;
    }
    osPrintf("IKE proposal %s: %s, DH %s, lifetime %llu %s\n", p.name.c_str(), xs.c_str(), p.dh.c_str(),
             static_cast<unsigned long long>(p.lifetime), p.unit.c_str());
  }
  for (const Peer& p : s.peers) {
    // The asterisks are fixed text, so the output reveals neither the key nor its length.
    osPrintf("IKE peer %s from %s: proposal %s, %s, PSK ********\n", addrText(p.peer).c_str(),
             addrText(p.own).c_str(), p.prop.c_str(), p.pfs ? "PFS" : "NOPFS");
  }
  for (const SpdXform& x : s.spdXforms) {
    osPrintf("SPD transform %s: %s %s\n", x.name.c_str(), x.ah ? "AH" : x.cipher.c_str(), x.hash.c_str());
  }
  for (const SpdProp& p : s.spdProps) {
    static const char* const kEncap[] = {"no mode", "TUNNEL", "TRANSPORT"};
    osPrintf("SPD proposal %s: %s, DH %s, %s, lifetime hard %llu s soft %llu s\n", p.name.c_str(), p.xform.c_str(),
             p.dh.c_str(), kEncap[static_cast<int>(p.encap)], static_cast<unsigned long long>(p.hard),
             static_cast<unsigned long long>(p.soft));
  }
  for (const Sa& sa : s.sas) {
    std::string ps;
    for (const auto& [name, count] : sa.props) {
      ps += (ps.empty() ? "" : ", ") + name + " x" + std::to_string(count);
    }
    osPrintf("SA %s: %s\n", sa.name.c_str(), ps.c_str());
  }
  // Numbers are positions at the time of printing; deleting a policy moves the later ones up.
  int n = 0;
  for (const Policy& p : s.policies) {
    osPrintf("policy %d: %s\n", ++n, p.text.c_str());
  }
  for (const ManualTransport& m : s.active.transports) {
    osPrintf("manual transport %s,%s,%s,%s from %s\n", selectorText(m.sel).c_str(), netText(m.dst).c_str(),
             netText(m.src).c_str(), m.out ? "OUT" : "IN", addrText(m.local).c_str());
  }
  for (const ManualSa& m : s.active.sas) {
    osPrintf("manual ESP %s SPI %llu: %s, %s key ********\n", m.inbound ? "inbound" : "outbound",
             static_cast<unsigned long long>(m.spi), m.cipher.c_str(), m.hash.c_str());
  }
  // Pending entries are only counted here; the two loops above list the committed ones.
  if (!s.pending.transports.empty() || !s.pending.sas.empty()) {
    osPrintf("manual entries waiting for commit: %u\n",
             static_cast<unsigned>(s.pending.transports.size() + s.pending.sas.size()));
  }
}

void ipsecShowIf() {
  if (g_suite.attached.empty()) {
    osPrintf("IPsec is attached to no interface\n");
    return;
  }
  for (uint32_t a : g_suite.attached) {
    osPrintf("IPsec attached to the interface of %s\n", addrText(a).c_str());
  }
}

// ---- Host side ----------------------------------------------------------------------------

void ipsecSuitePowerOn() {
  // This also clears the started flags, so the components have to be started again from
  // usrCciInit.
  g_suite = Suite{};
  g_failAt = 0;
  g_count = 0;
  g_calls.clear();
  g_refusal.clear();
}

void ipsecSuiteFailAt(unsigned n) {
  // Turns a distance into a call number: after 7 calls, n = 1 gives 8 and refuses the very next
  // call. Zero cancels a planned refusal.
  g_failAt = n == 0 ? 0 : g_count + n;
}

// Returns the live log, which grows with each counted call and is emptied by ipsecSuitePowerOn;
// copy it to keep a snapshot.
const std::vector<IpsecSuiteCall>& ipsecSuiteCalls() { return g_calls; }
const std::string& ipsecSuiteLastRefusal() { return g_refusal; }

std::vector<std::string> ipsecSuitePolicies() {
  std::vector<std::string> out;
  for (const Policy& p : g_suite.policies) {
    // Built from the parsed values, not from the stored text, so only the four identifying fields
    // appear.
    out.push_back(selectorText(p.sel) + "," + netText(p.dst) + "," + netText(p.src) + "," + (p.out ? "OUT" : "IN"));
  }
  return out;
}

std::vector<std::string> ipsecSuiteAttached() {
  std::vector<std::string> out;
  for (uint32_t a : g_suite.attached) {
    out.push_back(addrText(a));
  }
  return out;
}

std::vector<std::string> ipsecSuitePeers() {
  std::vector<std::string> out;
  for (const Peer& p : g_suite.peers) {
    out.push_back(addrText(p.peer) + "," + addrText(p.own));
  }
  return out;
}

std::vector<std::string> ipsecSuiteManualSAs() {
  std::vector<std::string> out;
  // Lists committed SAs only, as in "in 256"; pending ones are left out and keys are not included.
  for (const ManualSa& m : g_suite.active.sas) {
    out.push_back((m.inbound ? "in " : "out ") + std::to_string(m.spi));
  }
  return out;
}
