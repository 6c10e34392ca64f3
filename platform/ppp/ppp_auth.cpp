// Proving the account to the peer: PAP (name and password, sent until the
// peer answers) and CHAP with MD5 (the answer to each challenge), with the
// secrets of the security table. A secret never reaches the console.
#include "ppp_internal.h"

#include <mbedtls/md5.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ppp {

namespace {

// Runs one authentication at a time per stack, from start() to stackAuthDone() or
// stackAuthFailed(). start() picks PAP or CHAP and arms the timer; input() and timeout() then act
// according to the state, and stop() returns to idle without a report. Secrets live in one table
// shared by all stacks, changed through m2pppSecretsEntrySet() and searched for every request or
// challenge, so a changed entry is used from the next one on.
constexpr uint8_t PAP_AUTH_REQ = 1;
constexpr uint8_t PAP_AUTH_ACK = 2;
constexpr uint8_t PAP_AUTH_NAK = 3;
constexpr uint8_t CHAP_CHALLENGE = 1;
constexpr uint8_t CHAP_RESPONSE = 2;
constexpr uint8_t CHAP_SUCCESS = 3;
constexpr uint8_t CHAP_FAILURE = 4;
constexpr int PAP_TRIES = 10;
constexpr uint32_t PAP_WAIT = 3;        // seconds between requests
// One period covers both: answering the challenge does not restart the timer, so a challenge after
// 25 seconds leaves 5 for the verdict.
constexpr uint32_t CHALLENGE_WAIT = 30; // seconds for the peer's challenge and verdict

std::vector<Secret> g_secrets;

} // namespace

// An entry for this very link beats one for link 0, which fits every link, whatever their order in
// the table. With entries for 0 and 3, link 3 gets its own and link 2 the general one.
bool secretFind(int link, int direction, int protocol, const std::string& identity,
                std::string* out) {
  const Secret* any = nullptr;
  for (const Secret& e : g_secrets) {
    if (e.direction != direction || e.protocol != protocol || e.identity != identity) {
      continue;
    }
    if (e.link == link) {
      *out = e.secret;
      return true;
    }
    if (e.link == 0) {
      any = &e;
    }
  }
  if (any != nullptr) {
    *out = any->secret;
    return true;
  }
  return false;
}

void secretsClear() { g_secrets.clear(); }

// CHAP fixes the order of the input: identifier, secret, challenge. Another order gives a hash the
// peer will not match.
void chapMd5(uint8_t id, const std::string& secret, const uint8_t* challenge, size_t n,
             uint8_t out[16]) {
  mbedtls_md5_context c;
  mbedtls_md5_init(&c);
  mbedtls_md5_starts_ret(&c);
  mbedtls_md5_update_ret(&c, &id, 1);
  mbedtls_md5_update_ret(&c, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
  mbedtls_md5_update_ret(&c, challenge, n);
  mbedtls_md5_finish_ret(&c, out);
  mbedtls_md5_free(&c);
}

// A protocol other than PAP is treated as CHAP, where the peer speaks first, so we just wait.
void Auth::start(uint16_t proto) {
  proto_ = proto;
  tries_ = 0;
  timer.stop();
  if (proto == PPP_PAP) {
    state_ = State::papSent;
    papSend();
  } else {
    state_ = State::waitChallenge;
    timer.start(seconds(CHALLENGE_WAIT));
  }
}

void Auth::stop() {
  state_ = State::idle;
  timer.stop();
}

void Auth::fail(const char* why) {
  stackLog(s_, "%s", why);
  // The state is idle before the stack is told, because closing LCP from there can lead back into
  // stop().
  state_ = State::idle;
  timer.stop();
  stackAuthFailed(s_);
}

void Auth::papSend() {
  std::string secret;
  const std::string& user = s_.cfg.papUser;
  if (!secretFind(s_.id, PPP_SECRET_LOCAL_TO_REMOTE, PPP_SECRET_PAP, user, &secret)) {
    fail("no PAP secret for the account");
    return;
  }
  // Each text is preceded by a one-byte length. A name of 3 and a secret of 5 make 10 bytes, with
  // the lengths at 0 and 4; PPP_SECRET_TEXT_MAX must therefore not exceed 255.
  std::vector<uint8_t> body(2 + user.size() + secret.size());
  body[0] = static_cast<uint8_t>(user.size());
  std::copy(user.begin(), user.end(), body.begin() + 1);
  body[1 + user.size()] = static_cast<uint8_t>(secret.size());
  std::copy(secret.begin(), secret.end(), body.begin() + 2 + static_cast<std::ptrdiff_t>(user.size()));
  // Every request gets a new id, wrapping after 255, and input() accepts an answer to the latest
  // one only.
  papId_ = static_cast<uint8_t>(papId_ + 1);
  const std::vector<uint8_t> p = buildCp(PAP_AUTH_REQ, papId_, body.data(), body.size());
  s_.oe.sendSession(PPP_PAP, p.data(), p.size());
  std::fill(body.begin(), body.end(), 0);
  std::fill(secret.begin(), secret.end(), '\0');
  ++tries_;
  timer.start(seconds(PAP_WAIT));
}

void Auth::timeout() {
  if (state_ == State::papSent) {
    // With 10 tries 3 seconds apart, requests go out at 0 to 27 seconds and the failure comes at
    // 30. In idle and done a timeout does nothing.
    if (tries_ < PAP_TRIES) {
      papSend();
    } else {
      fail("no answer to PAP");
    }
  } else if (state_ == State::waitChallenge) {
    fail("no CHAP verdict from the peer");
  }
}

void Auth::input(uint16_t proto, const uint8_t* p, size_t n) {
  CpPacket pk{};
  // Packets of the protocol that was not agreed are dropped, as are those parseCp() cannot read.
  if (proto != proto_ || !parseCp(p, n, &pk)) {
    return;
  }
  if (proto == PPP_PAP) {
    if (state_ != State::papSent || pk.id != papId_) {
      return;
    }
    if (pk.code == PAP_AUTH_ACK) {
      state_ = State::done;
      timer.stop();
      stackAuthDone(s_);
    } else if (pk.code == PAP_AUTH_NAK) {
      fail("the peer refused the account (PAP)");
    }
    return;
  }
  switch (pk.code) {
  case CHAP_CHALLENGE: {
    // Also after success: a peer may challenge again at any time.
    if (state_ != State::waitChallenge && state_ != State::done) {
      return;
    }
    // The first byte is the challenge's length. With 20 bytes of data and a length of 16, 17 are
    // used and the peer's name in the last 3 is ignored; a length of zero or past the end drops
    // the packet.
    const size_t size = pk.dataLength >= 1 ? pk.data[0] : 0;
    if (size == 0 || 1 + size > pk.dataLength) {
      return;
    }
    std::string secret;
    const std::string& user = s_.cfg.chapUser;
    if (!secretFind(s_.id, PPP_SECRET_LOCAL_TO_REMOTE, PPP_SECRET_CHAP_MD5, user, &secret)) {
      fail("no CHAP secret for the account");
      return;
    }
    uint8_t hash[16];
    chapMd5(pk.id, secret, pk.data + 1, size, hash);
    std::fill(secret.begin(), secret.end(), '\0');
    // The reply holds the hash length, the 16-byte hash and our name, and carries the challenge's
    // id so the peer can pair them. The state does not change until the verdict.
    std::vector<uint8_t> body(1 + sizeof hash + user.size());
    body[0] = sizeof hash;
    std::memcpy(body.data() + 1, hash, sizeof hash);
    std::copy(user.begin(), user.end(), body.begin() + 1 + sizeof hash);
    const std::vector<uint8_t> r = buildCp(CHAP_RESPONSE, pk.id, body.data(), body.size());
    s_.oe.sendSession(PPP_CHAP, r.data(), r.size());
    return;
  }
  case CHAP_SUCCESS:
    // Success after a repeated challenge arrives in state done and is ignored; otherwise it would
    // restart IPCP on a working link.
    if (state_ == State::waitChallenge) {
      state_ = State::done;
      timer.stop();
      stackAuthDone(s_);
    }
    return;
  case CHAP_FAILURE:
    // A failed repeat challenge also ends a link that was already up.
    if (state_ == State::waitChallenge || state_ == State::done) {
      fail("the peer refused the account (CHAP)");
    }
    return;
  default:
    return;
  }
}

} // namespace ppp

// The table is a plain global that needs no preparation, so both init calls just succeed.
STATUS m2pppSecuritySecretsLibInit() { return OK; }
STATUS m2pppLibInit() { return OK; }

// Link, direction, protocol and identity together form the key. A valid entry is added or its
// secret replaced, an invalid one is erased, and erasing an absent entry is still OK.
STATUS m2pppSecretsEntrySet(int link, int direction, int protocol, const char* identity,
                            const char* secret, int status) {
  if (identity == nullptr || secret == nullptr || link < 0 ||
      std::strlen(identity) > PPP_SECRET_TEXT_MAX || std::strlen(secret) > PPP_SECRET_TEXT_MAX ||
      (direction != PPP_SECRET_LOCAL_TO_REMOTE && direction != PPP_SECRET_REMOTE_TO_LOCAL) ||
      (protocol != PPP_SECRET_PAP && protocol != PPP_SECRET_CHAP_MD5) ||
      (status != PPP_SECRET_VALID && status != PPP_SECRET_INVALID)) {
    errno = EINVAL;
    return ERROR;
  }
  auto& v = ppp::g_secrets;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it->link == link && it->direction == direction && it->protocol == protocol &&
        it->identity == identity) {
      if (status == PPP_SECRET_INVALID) {
        // Erasing invalidates the iterator, so the function must return without continuing the
        // loop.
        v.erase(it);
      } else {
        it->secret = secret;
      }
      return OK;
    }
  }
  if (status == PPP_SECRET_VALID) {
    v.push_back({link, direction, protocol, identity, secret});
  }
  return OK;
}
