/*
 * Times three ways of running the same 16-byte key over buffers of 16 bytes, 4 KiB and 1 MiB
 * filled with 0x5A: the client's CryptAndAlignBuffer, a loop of CryptBlock calls one 16-byte block
 * at a time, and OpenSSL's AES-128-ECB over the whole buffer. Each benchmark reports throughput as
 * iterations times buffer size.
 */
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "TavrelIPCrypt.h"

namespace tavrel {
namespace {

const TAESDataBlock cKey{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                         0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

// The channel's way: the key schedule is made anew for every block.
void BM_CryptAndAlignBuffer(benchmark::State& AState) {
  TTavrelIPCrypt Crypt;
  const std::vector<std::uint8_t> Source(static_cast<std::size_t>(AState.range(0)), 0x5A);
  std::vector<std::uint8_t> Data;
  for (auto _ : AState) {
    // The input is restored from Source inside the timed loop, so every iteration encrypts the
    // same bytes and the copy's cost is counted.
    Data = Source;
    Crypt.CryptAndAlignBuffer(cmEncrypt, Data, cKey);
    benchmark::DoNotOptimize(Data.data());
  }
  AState.SetBytesProcessed(static_cast<std::int64_t>(AState.iterations()) * AState.range(0));
}

// One CryptBlock call per block, each with a cipher context of its own.
void BM_CryptBlockEach(benchmark::State& AState) {
  TTavrelIPCrypt Crypt;
  std::vector<std::uint8_t> Data(static_cast<std::size_t>(AState.range(0)), 0x5A);
  for (auto _ : AState) {
    // Every benchmarked size is a multiple of 16, so no block runs past the end: 4096 bytes gives
    // 256 calls.
    for (std::size_t I = 0; I < Data.size(); I += 16) {
      TAESDataBlock Block;
      std::copy_n(Data.data() + I, 16, Block.begin());
      // Decryption works in place, so each iteration's input is the previous iteration's output.
      Crypt.CryptBlock(cmDecrypt, Block, cKey);
      std::copy_n(Block.begin(), 16, Data.data() + I);
    }
    benchmark::DoNotOptimize(Data.data());
  }
  AState.SetBytesProcessed(static_cast<std::int64_t>(AState.iterations()) * AState.range(0));
}

// OpenSSL's own bulk AES-128-ECB over the same bytes: one key schedule per buffer.
void BM_OpenSslBulkEcb(benchmark::State& AState) {
  EVP_CIPHER* Cipher = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
  EVP_CIPHER_CTX* Context = EVP_CIPHER_CTX_new();
  const std::vector<std::uint8_t> Source(static_cast<std::size_t>(AState.range(0)), 0x5A);
  std::vector<std::uint8_t> Data;
  std::vector<std::uint8_t> Out(Source.size());
  for (auto _ : AState) {
    Data = Source;
    int Written = 0;
    // The context is initialised inside the loop, so one key schedule per buffer is timed.
    EVP_EncryptInit_ex2(Context, Cipher, cKey.data(), nullptr, nullptr);
    // With padding off and whole blocks, Update writes every byte (4096 in gives Written 4096), so
    // no final call is needed.
    EVP_CIPHER_CTX_set_padding(Context, 0);
    EVP_EncryptUpdate(Context, Out.data(), &Written, Data.data(), static_cast<int>(Data.size()));
    benchmark::DoNotOptimize(Out.data());
  }
  EVP_CIPHER_CTX_free(Context);
  EVP_CIPHER_free(Cipher);
  AState.SetBytesProcessed(static_cast<std::int64_t>(AState.iterations()) * AState.range(0));
}

BENCHMARK(BM_CryptAndAlignBuffer)->Arg(16)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CryptBlockEach)->Arg(16)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSslBulkEcb)->Arg(16)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavrel

BENCHMARK_MAIN();
