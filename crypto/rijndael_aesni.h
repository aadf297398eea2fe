// Rijndael through the processor's AES instructions (AES-NI with SSSE3 and SSE4.1), for 16- and
// 32-byte blocks and any key length. Used by CRijndael only after Supported() said yes.
//
// Round keys are in state byte order, one block per round (rounds + 1 of them): the encryption
// schedule for the Encrypt functions, the equivalent-inverse decryption schedule for the Decrypt
// functions. Buffers need no alignment; in and out may be the same buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rijndael_aesni {

// True when the code was compiled with the instructions and this processor has them.
bool Supported();

void Encrypt16(const uint8_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks);
void Decrypt16(const uint8_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks);
void Encrypt32(const uint8_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks);
void Decrypt32(const uint8_t* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks);

// CBC over whole blocks; chain holds the current chaining value and is left at its final state.
void CbcEncrypt16(const uint8_t* rk, int rounds, uint8_t* chain, const uint8_t* in, uint8_t* out,
                  size_t blocks);
void CbcDecrypt16(const uint8_t* rk, int rounds, uint8_t* chain, const uint8_t* in, uint8_t* out,
                  size_t blocks);
void CbcEncrypt32(const uint8_t* rk, int rounds, uint8_t* chain, const uint8_t* in, uint8_t* out,
                  size_t blocks);
void CbcDecrypt32(const uint8_t* rk, int rounds, uint8_t* chain, const uint8_t* in, uint8_t* out,
                  size_t blocks);

}  // namespace rijndael_aesni
