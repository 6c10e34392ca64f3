// The digests and RC4 through mbedTLS.
#include "crypto/digest.h"

#include <mbedtls/arc4.h>
#include <mbedtls/md.h>
#include <mbedtls/md5.h>

// Computes each result in a single call through a local mbedTLS context or its one-shot HMAC,
// keeping no state between calls. Arguments are checked before any hashing or encryption starts,
// and a library error comes back as the same -1 as a bad argument.
int cryptoMd5Vector(size_t count, const uint8_t* const* pieces, const size_t* lengths,
                    uint8_t* digest) {
  if (digest == nullptr || (count > 0 && (pieces == nullptr || lengths == nullptr))) {
    return -1;
  }
  for (size_t i = 0; i < count; ++i) {
    if (pieces[i] == nullptr && lengths[i] != 0) {
      return -1;
    }
  }
  mbedtls_md5_context ctx;
  mbedtls_md5_init(&ctx);
  int rc = mbedtls_md5_starts_ret(&ctx);
  // The first error stops the loop and skips the finish step, but the context is freed either way.
  for (size_t i = 0; i < count && rc == 0; ++i) {
    if (lengths[i] != 0) {
      rc = mbedtls_md5_update_ret(&ctx, pieces[i], lengths[i]);
    }
  }
  if (rc == 0) {
    rc = mbedtls_md5_finish_ret(&ctx, digest);
  }
  mbedtls_md5_free(&ctx);
  return rc == 0 ? 0 : -1;
}

int cryptoHmacMd5(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length,
                  uint8_t* digest) {
  static const uint8_t kNothing = 0;
  if (digest == nullptr || (key == nullptr && keyLength != 0) ||
      (data == nullptr && length != 0)) {
    return -1;
  }
  const mbedtls_md_info_t* md5 = mbedtls_md_info_from_type(MBEDTLS_MD_MD5);
  if (md5 == nullptr) {
    return -1;
  }
  // An empty key or message may be NULL, so the library gets the address of a dummy byte with
  // length 0 instead.
  const int rc = mbedtls_md_hmac(md5, key != nullptr ? key : &kNothing, keyLength,
                                 data != nullptr ? data : &kNothing, length, digest);
  return rc == 0 ? 0 : -1;
}

int cryptoRc4(const uint8_t* key, size_t keyLength, uint8_t* data, size_t length) {
  if (key == nullptr || keyLength == 0 || keyLength > CRYPTO_RC4_KEY_MAX ||
      (data == nullptr && length != 0)) {
    return -1;
  }
  if (length == 0) {
    return 0;
  }
  // A fresh context restarts the key stream at its first byte, so data split over two calls does
  // not give the same result as one call.
  mbedtls_arc4_context ctx;
  mbedtls_arc4_init(&ctx);
  mbedtls_arc4_setup(&ctx, key, static_cast<unsigned>(keyLength));
  const int rc = mbedtls_arc4_crypt(&ctx, length, data, data);
  mbedtls_arc4_free(&ctx);
  return rc == 0 ? 0 : -1;
}
