// The suite's set-ups: its components, the IKE-keyed tunnel, the manually
// keyed transport and their removal, each a table of calls in the order
// the suite is told them.
#include "ipsec_internal.h"
#include "ipsec_steps.h"

#include "ipsec/ipsec.h"
#include "os/console.h"

namespace {

// Describes each set-up as a table that ipsec_run_steps walks from the top, ending at the first
// failure. Later rows use names that earlier rows define: a transform goes into a proposal, the
// proposal into an SA and the SA into a policy, so rows cannot be reordered freely. A set-up
// checks its addresses, starts the components, runs its table and then lets other traffic pass.
// ipsec_tunnel_init reports what it added, so that its caller can hand the record to ipsec_undo.
// commit_all ignores its text and exists to give mkmCommitAll the signature a step needs.
int commit_all(const char* /*text*/) { return mkmCommitAll(); }

// Phase 1 of IKE: 3DES with SHA-1, group 1, 28,880 s, pre-shared key
// without perfect forward secrecy.
constexpr ipsec_step kTunnelPhaseOne[] = {
    {ikeSetIfAddr, "%s", "o", "ikeSetIfAddr() failed (Host 1)...\n", nullptr},
    {ikeSetXform, "ph1_3des_sha,3DES,SHA", "", "ikeSetXform() failed...\n", nullptr},
    {ikeSetProp, "ph1_g1_1,ph1_3des_sha", "", "ikeSetProp() failed...\n", nullptr},
    {ikeSetPropAttrib, "ph1_g1_1,DHGROUP,G1,LIFETIME,28880,UNITOFTIME,SECS", "",
     "ikeSetPropAttrib() failed...\n", nullptr},
    {ikeAddPeerAuth, "%s,%s,ph1_g1_1,NOPFS,PSK,%s", "pok", "ikeAddPeerAuth() failed (Host 1)...\n",
     nullptr},
};

// Phase 2: everything between the two addresses through the tunnel with AH
// (HMAC-MD5) and ESP (3DES, HMAC-MD5); IKE itself, ESP and AH pass.
constexpr ipsec_step kTunnelPhaseTwo[] = {
    {spdSetAHXform, "ah_md5_1,AHMD5", "", "spdSetAHXform() failed...\n", nullptr},
    {spdSetProp, "prop_ahmd5,ah_md5_1", "", "spdSetProp() AH failed...\n", nullptr},
    {spdSetPropAttrib, "prop_ahmd5,DHGROUP,G1,ENCAP,TUNNEL,HARDLIFETIME,1800,SOFTLIFETIME,1500", "",
     "spdSetPropAttrib() AH failed...\n", nullptr},
    {spdSetESPXform, "esp_3des_md5_1,ESP3DES,MD5", "", "spdSetESPXform() failed...\n", nullptr},
    {spdSetProp, "prop_esp3desmd5,esp_3des_md5_1", "", "spdSetProp() ESP failed...\n", nullptr},
    {spdSetPropAttrib,
     "prop_esp3desmd5,DHGROUP,G1,ENCAP,TUNNEL,HARDLIFETIME,1800,SOFTLIFETIME,1500", "",
     "spdSetPropAttrib() ESP failed...\n", nullptr},
    {spdSetSA, "sa_ahesp_md5_3desmd5,prop_ahmd5,1,prop_esp3desmd5,1", "", "spdSetSA() failed...\n",
     "\nIP-SEC demo: Configuring HOST#1 (of 2) with IPv4\n"},
    {spdAddTunnel, "ANY,%s,%s,OUT,PACKET,IKE,sa_ahesp_md5_3desmd5,%s", "pop",
     "spdAddTunnel() failed (Host 1)...\n", nullptr},
    {spdAddBypass, "17/500/500,%s,%s,OUT,MIRRORED", "po", "spdAddBypass() failed (Host 1)...\n",
     nullptr},
    {spdAddBypass, "50,%s,%s,OUT,MIRRORED", "po", "spdAddBypass() failed (Host 1)...\n", nullptr},
    {spdAddBypass, "51,%s,%s,OUT,MIRRORED", "po", "spdAddBypass() failed (Host 1)...\n", nullptr},
    {ipsecAttachIf, "%s", "o", "ipsecAttachIf() failed (Host 1)...\n", nullptr},
};

// ESP with NULL encryption and MD5 in transport mode, SPI 260 both ways.
constexpr ipsec_step kManualTransport[] = {
    {ipsecAttachIf, "%s", "o", "ipsecAttachIf() failed...\n", nullptr},
    {spdSetESPXform, "esp_null_md5_1,ESPNULL,MD5", "", "spdSetESPXform() failed...\n", nullptr},
    {spdSetProp, "prop_espnullmd5,esp_null_md5_1", "", "spdSetProp() failed...\n", nullptr},
    {spdSetPropAttrib,
     "prop_espnullmd5,DHGROUP,G1,ENCAP,TRANSPORT,HARDLIFETIME,1800,SOFTLIFETIME,1500", "",
     "spdSetPropAttrib() failed...\n", nullptr},
    {spdSetSA, "sa_espnullmd5,prop_espnullmd5,1", "", "spdSetSA() failed...\n", nullptr},
    {spdAddTransport, "ANY,%s,%s,OUT,PACKET,MANUAL,sa_espnullmd5", "po",
     "spdAddTransport() failed...\n", nullptr},
    {spdAddBypass, "50,%s,%s,OUT,MIRRORED", "po", "spdAddBypass() (ESP) failed...\n", nullptr},
    {spdAddBypass, "51,%s,%s,OUT,MIRRORED", "po", "spdAddBypass() (AH) failed...\n", nullptr},
    {mkmAddTransport, "4,ANY,%s,%s,OUT,%s", "poo", "mkmAddTransport() failed...\n", nullptr},
    {mkmSetInboundESP, "4,260,ESPNULL,AUTHALG,MD5,AUTHKEY,%s", "a", "mkmSetInboundESP() failed...\n",
     nullptr},
    {mkmSetOutboundESP, "4,260,ESPNULL,AUTHALG,MD5,AUTHKEY,%s", "a",
     "mkmSetOutboundESP() failed...\n", nullptr},
    {commit_all, "", "", "mkmCommitAll() failed...\n", nullptr},
    {ikeSetIfAddr, "%s", "o", "ikeSetIfAddr() failed...\n", nullptr},
    {ikeAddPeerAuth, "%s,%s,mm_g2,NOPFS,PSK,%s", "pom", "ikeAddPeerAuth() failed...\n", nullptr},
    {ipsecAttachIf, "%s", "o", "ipsecAttachIf() failed...\n", nullptr},
};

// What either set-up lets pass unprotected around its policy; removed with it.
constexpr const char* kSetUpBypasses[] = {
    "17/500/500,%s,%s,OUT,MIRRORED",
    "50,%s,%s,OUT,MIRRORED",
    "51,%s,%s,OUT,MIRRORED",
};
constexpr const char* kOtherTrafficOut = "ANY/ANY/ANY,0.0.0.0/0,0.0.0.0/0,OUT,NOTMIRRORED";
constexpr const char* kOtherTrafficIn = "ANY/ANY/ANY,0.0.0.0/0,0.0.0.0/0,IN,NOTMIRRORED";

// All other traffic passes unprotected; the results are not looked at.
void let_other_traffic_pass() {
  spdAddBypass(kOtherTrafficOut);
  spdAddBypass(kOtherTrafficIn);
}

// None of this table's calls is of a kind ipsec_run_steps records, so after a failure here added
// is still empty and ipsec_undo has nothing to remove; IKE settings already made stay in the
// suite.
int ipsecIKETunnelPhaseOneInit(const ipsec_values& v, ipsec_added* added) {
  return ipsec_run_steps(kTunnelPhaseOne, v, added);
}

int ipsecIKETunnelPhaseTwoInit(const ipsec_values& v, ipsec_added* added) {
  // A failure part way leaves an exact record: if the second bypass fails, policy_count is 2 (the
  // tunnel and the first bypass) and attached is still false, because attaching is the last row.
  if (ipsec_run_steps(kTunnelPhaseTwo, v, added) != 0) {
    return -1;
  }
  let_other_traffic_pass();
  // Set only once the whole table has succeeded, so ipsec_undo does not try to delete the two wide
  // bypasses after a phase that never reached them.
  added->other_traffic = true;
  osPrintf("\nIP-SEC demo: initialization completed. Try pinging other peer.\n");
  ipsecShow();
  ipsecShowIf();
  return 0;
}

// Both addresses are checked before the suite is told anything, so a refusal leaves nothing to
// undo. who is the shell command's name, for the message.
bool addresses_ok(const char* who, const char* own, const char* peer) {
  if (ipsec_addr_ok(own) && ipsec_addr_ok(peer)) {
    return true;
  }
  osPrintf("%s: own and peer must be dotted addresses\n", who);
  return false;
}

} // namespace

int ipsecComponentsInit() {
  struct Start {
    int (*call)();
    const char* failure;
  };
  // Lambdas without captures convert to plain function pointers, which lets calls that need
  // arguments share the table with usrCciInit. The order counts, as the first failure ends the
  // start: the crypto interface and its provider come before IPsec, and IPsec before the two
  // keying parts, IKE and MKM.
  static constexpr Start kStarts[] = {
      {usrCciInit, "usrCciInit() failed...\n"},
      {[] { return usrCciLoadProvider(ccip_default_provider, 1); }, "usrCciLoadProvider() failed...\n"},
      {[] { return usrIpsecInit(1); }, "usrIpsecInit() failed...\n"},
      {[] { return usrIkeInit(1); }, "usrIkeInit() failed...\n"},
      {[] { return usrMkmInit(1); }, "usrMkmInit() failed...\n"},
  };
  for (const Start& s : kStarts) {
    if (s.call() != 0) {
      osPrintf("%s", s.failure);
      return -1;
    }
  }
  return 0;
}

// Undoes nothing itself: on -1 *added holds what got in, and the caller decides. ipsec_open passes
// it to ipsec_undo.
int ipsec_tunnel_init(const char* own, const char* peer, ipsec_added* added) {
  if (!addresses_ok("ipsecIKETunnelInit", own, peer)) {
    return -1;
  }
  // Holds just the two pointers, so own and peer must stay valid until the last step has run.
  const ipsec_values v{own, peer};
  if (ipsecComponentsInit() != 0) {
    osPrintf("ipsecComponentsInit() failed...\n");
    return -1;
  }
  if (ipsecIKETunnelPhaseOneInit(v, added) != 0) {
    osPrintf("ipsecIKETunnelPhaseOneInit() failed...\n");
    return -1;
  }
  if (ipsecIKETunnelPhaseTwoInit(v, added) != 0) {
    osPrintf("ipsecIKETunnelPhaseTwoInit() failed...\n");
    return -1;
  }
  return 0;
}

int ipsecIKETunnelInit(const char* own, const char* peer) {
  // The record is dropped on return, so a failed set-up cannot be taken back from here. The status
  // flag is not touched either: unless it is set by other means, ipsec_close sees no open tunnel
  // after this call.
  ipsec_added added;
  return ipsec_tunnel_init(own, peer, &added);
}

int ipsecMKMNullTransportInit(const char* own, const char* peer) {
  if (!addresses_ok("ipsecMKMNullTransportInit", own, peer)) {
    return -1;
  }
  if (ipsecComponentsInit() != 0) {
    osPrintf("ipsecComponentsInit() failed...\n");
    return -1;
  }
  // Nothing reads this record afterwards, but ipsec_run_steps writes through the pointer without
  // testing it for null, so it has to exist.
  ipsec_added added;
  if (ipsec_run_steps(kManualTransport, ipsec_values{own, peer}, &added) != 0) {
    return -1;
  }
  let_other_traffic_pass();
  osPrintf("\nIPsec configured for MKM transport with NULL encryption.\nTry pinging other peer.\n");
  ipsecShow();
  ipsecShowIf();
  return 0;
}

int ipsecMKMNullTransportClose(const char* own, const char* peer) {
  if (!addresses_ok("ipsecMKMNullTransportClose", own, peer)) {
    return -1;
  }
  const ipsec_values v{own, peer};
  char text[IPSEC_TEXT_MAX + 1];
  if (!ipsec_fill(text, sizeof text, "ANY,%s,%s,OUT,MIRRORED", "po", v) || spdDeletePolicy(text) != 0) {
    osPrintf("spdDeletePolicy() failed...\n");
    return -1;
  }
  // The bypasses around it go too, so that a new set-up finds the policy
  // database as it was; the manual-key set-up adds no IKE bypass.
  for (const char* pattern : kSetUpBypasses) {
    // The result of the deletion is ignored, since a pattern the set-up never added must not end
    // the removal before the detach.
    if (ipsec_fill(text, sizeof text, pattern, "po", v)) {
      spdDeletePolicy(text);
    }
  }
  spdDeletePolicy(kOtherTrafficOut);
  spdDeletePolicy(kOtherTrafficIn);
  if (ipsecDetachIf(own) != 0) {
    osPrintf("ipsecDetachIf() failed...\n");
    return -1;
  }
  // Success is 1 here, not the 0 of the set-ups, and ipsec_close compares with exactly 1.
  return 1;
}

// Works from the record alone, so an empty one does nothing. Results are ignored, so that one
// failed deletion does not keep the rest from being tried. v.own must be the address the set-up
// attached to.
void ipsec_undo(const ipsec_values& v, const ipsec_added& added) {
  for (size_t i = 0; i < added.policy_count; ++i) {
    spdDeletePolicy(added.policies[i]);
  }
  if (added.other_traffic) {
    spdDeletePolicy(kOtherTrafficOut);
    spdDeletePolicy(kOtherTrafficIn);
  }
  if (added.attached) {
    ipsecDetachIf(v.own);
  }
}
