// Digests and the stream cipher of the port-authentication code: MD5
// (RFC 1321), HMAC-MD5 (RFC 2104) and the RC4 key stream.
//
// Pure computations on the caller's buffers: any task, never blocks. Not for
// interrupt level (the work grows with the data). Results 0, or -1 for
// arguments that cannot be used (a NULL buffer with a length, no output).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t CRYPTO_MD5_LEN = 16;
// Longest RC4 key.
inline constexpr size_t CRYPTO_RC4_KEY_MAX = 256;

// MD5 over count pieces, in order, into digest (16 bytes). A piece of length
// 0 may be NULL.
int cryptoMd5Vector(size_t count, const uint8_t* const* pieces, const size_t* lengths,
                    uint8_t* digest);

// HMAC-MD5 of data keyed with key (any length; 0 allowed) into digest (16
// bytes).
int cryptoHmacMd5(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length,
                  uint8_t* digest);

// Runs data through the RC4 key stream of key (1 to CRYPTO_RC4_KEY_MAX
// bytes), in place: the same call encrypts and decrypts.
int cryptoRc4(const uint8_t* key, size_t keyLength, uint8_t* data, size_t length);
