// The IPsec/IKE suite as the firmware configures it: component start-ups,
// then one text per call for the IKE side (interface addresses, phase-1
// transforms and proposals, peers with their pre-shared keys), the security
// policy database (AH and ESP transforms, proposals, security associations,
// tunnel, transport and bypass policies), manually keyed entries, and the
// attachment of IPsec to an interface address.
//
// This host's kernel has no ESP or AH: the suite keeps and checks its
// configuration and answers as on the target, but no packet is protected.
//
// Every call gives 0 on success and -1 when the suite refuses: a component
// that is not started, a text that does not hold (fields, numbers,
// addresses), a name it does not know, a policy that exists already, or a
// full table. A refusal changes nothing. Texts are at most IPSEC_TEXT_MAX
// characters, names at most IPSEC_NAME_MAX; fields are separated by commas
// without spaces. Keys are kept, never printed. Task level; nothing blocks.
#pragma once

#include <cstddef>

inline constexpr size_t IPSEC_TEXT_MAX = 255;
inline constexpr size_t IPSEC_NAME_MAX = 31;

// ---- Components -------------------------------------------------------------------
// Each start-up gives 0 also when its component runs already; start must be 1.

struct CCI_PROVIDER_DESC;
using CCI_PROVIDER = const CCI_PROVIDER_DESC*;
// The crypto provider the suite comes with.
extern const CCI_PROVIDER ccip_default_provider;

int usrCciInit();
// Needs usrCciInit; asDefault 1 makes it the provider of IPsec and IKE.
int usrCciLoadProvider(CCI_PROVIDER provider, int asDefault);
// Need a default provider.
int usrIpsecInit(int start);
// Need IPsec. IKE starts with the proposal "mm_g2" (main mode, 3DES and
// SHA, Diffie-Hellman group 2) already defined.
int usrIkeInit(int start);
int usrMkmInit(int start);

// ---- IKE (needs usrIkeInit) ----------------------------------------------------------

// "ADDRESS": an own address IKE negotiates from (up to 4).
int ikeSetIfAddr(const char* text);
// "NAME,CIPHER,HASH": a phase-1 transform; CIPHER DES, 3DES or AES, HASH MD5
// or SHA. A name given again is redefined.
int ikeSetXform(const char* text);
// "NAME,TRANSFORM[,TRANSFORM...]": a phase-1 proposal of up to 4 transforms.
int ikeSetProp(const char* text);
// "NAME,KEY,VALUE[,KEY,VALUE...]": a proposal's attributes; DHGROUP G1, G2
// or G5, LIFETIME in units, UNITOFTIME SECS, MINS or HOURS.
int ikeSetPropAttrib(const char* text);
// "PEER,OWN,PROPOSAL,PFS|NOPFS,PSK,KEY": how a peer is authenticated, with
// the pre-shared key (1-128 characters, the rest of the text). A pair of
// addresses given again gets the new entry.
int ikeAddPeerAuth(const char* text);

// ---- Security policy database (needs usrIpsecInit) -----------------------------------

// "NAME,AHMD5|AHSHA".
int spdSetAHXform(const char* text);
// "NAME,ESPNULL|ESPDES|ESP3DES|ESPAES,MD5|SHA".
int spdSetESPXform(const char* text);
// "NAME,TRANSFORM": a phase-2 proposal of one AH or ESP transform.
int spdSetProp(const char* text);
// "NAME,KEY,VALUE[,KEY,VALUE...]": DHGROUP G1, G2 or G5, ENCAP TUNNEL or
// TRANSPORT, HARDLIFETIME and SOFTLIFETIME in seconds (soft below hard).
int spdSetPropAttrib(const char* text);
// "NAME,PROPOSAL,COUNT[,PROPOSAL,COUNT]": a security association bundle of
// one or two proposals, COUNT 1-8.
int spdSetSA(const char* text);

// Policies. SELECTOR is ANY, a protocol number (0-255), or
// PROTOCOL/SOURCE PORT/DESTINATION PORT, each ANY or a number ("17/500/500");
// DEST and SOURCE are addresses with an optional prefix length
// ("0.0.0.0/0"); DIR is OUT or IN. A policy with the selector, addresses
// and direction of one already there is refused (up to 32 policies).
// "SELECTOR,DEST,SOURCE,DIR,PACKET,IKE|MANUAL,SA,ENDPOINT": traffic through a
// tunnel to ENDPOINT; the SA's proposals must be ENCAP TUNNEL.
int spdAddTunnel(const char* text);
// "SELECTOR,DEST,SOURCE,DIR,PACKET,IKE|MANUAL,SA": the SA's proposals must be
// ENCAP TRANSPORT.
int spdAddTransport(const char* text);
// "SELECTOR,DEST,SOURCE,DIR,MIRRORED|NOTMIRRORED": traffic that passes
// unprotected (MIRRORED: the reverse direction too).
int spdAddBypass(const char* text);
// "SELECTOR,DEST,SOURCE,DIR[,...]": removes the policy with that selector,
// addresses and direction (the fields after DIR are not compared); -1 when
// there is none.
int spdDeletePolicy(const char* text);

// ---- Manual keys (needs usrMkmInit) ---------------------------------------------------
// Entries wait until mkmCommitAll; an entry of the same selector and
// addresses (or of the same SPI) replaces the one waiting or in force.

// "4,SELECTOR,DEST,SOURCE,DIR,LOCAL": a manually keyed transport (IPv4).
int mkmAddTransport(const char* text);
// "4,SPI,CIPHER,AUTHALG,HASH,AUTHKEY,KEY": the inbound or outbound ESP SA;
// SPI 256-4294967295, CIPHER as in spdSetESPXform, KEY in hexadecimal
// digits, 32 for MD5 and 40 for SHA.
int mkmSetInboundESP(const char* text);
int mkmSetOutboundESP(const char* text);
// Puts the waiting entries in force: -1 when none waits, or a waiting
// transport lacks an inbound or outbound SA.
int mkmCommitAll();

// ---- Interfaces and display ----------------------------------------------------------

// "ADDRESS": IPsec applies the policies on the interface of that own
// address (up to 4; an attached one again is fine). Needs usrIpsecInit.
int ipsecAttachIf(const char* address);
// -1 when the address is not attached.
int ipsecDetachIf(const char* address);
// Print the configuration (keys as "********") and the attached interfaces.
void ipsecShow();
void ipsecShowIf();
