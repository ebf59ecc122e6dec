#include "TavrelIPCrypt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "Exception.h"
#include "TcpClient.h"

namespace tavrel {
namespace {

struct TCipherFree {
  void operator()(EVP_CIPHER* ACipher) const { EVP_CIPHER_free(ACipher); }
};

// Looking the algorithm up is the costly part of setting a cipher up, so it is
// done once per process; only the key schedule is made per block.
const EVP_CIPHER* Aes128Ecb() {
  static const std::unique_ptr<EVP_CIPHER, TCipherFree> Cipher(EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr));
  if (!Cipher) throw Exception("AES-128-ECB is not available");
  return Cipher.get();
}

// One cipher context for the duration of a call. Every Transform sets the key
// anew; releasing the context wipes its key schedule, also after a failure.
class TBlockCipher {
public:
  TBlockCipher() : FContext(EVP_CIPHER_CTX_new()) {
    if (!FContext) throw Exception("Cannot create an AES cipher context");
  }
  ~TBlockCipher() { EVP_CIPHER_CTX_free(FContext); }
  TBlockCipher(const TBlockCipher&) = delete;
  TBlockCipher& operator=(const TBlockCipher&) = delete;

  void Transform(TCryptMode AMode, std::uint8_t* ABlock, const TAESDataBlock& AKey) {
    // The algorithm is bound on the first block only; later blocks reuse it and
    // replace just the key.
    const EVP_CIPHER* Cipher = FBound ? nullptr : Aes128Ecb();
    if (EVP_CipherInit_ex2(FContext, Cipher, AKey.data(), nullptr, AMode == cmEncrypt ? 1 : 0, nullptr) != 1)
      throw Exception("Cannot set the AES key");
    if (!FBound) EVP_CIPHER_CTX_set_padding(FContext, 0);  // survives the later key changes
    FBound = true;
    std::uint8_t Temp[16] = {};
    int Written = 0;
    const bool Ok = EVP_CipherUpdate(FContext, Temp, &Written, ABlock, 16) == 1 && Written == 16;
    if (Ok) std::memcpy(ABlock, Temp, 16);
    OPENSSL_cleanse(Temp, sizeof Temp);
    if (!Ok) throw Exception("AES block transform failed");
  }

private:
  EVP_CIPHER_CTX* FContext;
  bool FBound = false;
};

// Transforms ACount blocks in place, each with its own key setup.
void CryptBlocks(TCryptMode AMode, std::uint8_t* ABlocks, std::size_t ACount, const TAESDataBlock& AKey) {
  if (ACount == 0) return;
  TBlockCipher Cipher;
  for (std::size_t I = 0; I < ACount; ++I) Cipher.Transform(AMode, ABlocks + 16 * I, AKey);
}

}  // namespace

TTavrelIPCrypt::TTavrelIPCrypt() { InitSecurity(); }

TTavrelIPCrypt::~TTavrelIPCrypt() {
  for (auto& Key : FKeys) OPENSSL_cleanse(Key.data(), Key.size());
}

void TTavrelIPCrypt::InitSecurity() {
  FKeys.clear();
  // Mixes the clock into the process-wide generator; it claims no entropy, so
  // it can only add to what the generator already has.
  const auto Now = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  RAND_add(&Now, sizeof Now, 0.0);
}

void TTavrelIPCrypt::CryptBlock(TCryptMode AMode, TAESDataBlock& DataBlock, const TAESDataBlock& AKey) const {
  TBlockCipher Cipher;
  Cipher.Transform(AMode, DataBlock.data(), AKey);
}

void TTavrelIPCrypt::CryptAndAlignBuffer(TCryptMode AMode, std::vector<std::uint8_t>& Data,
                                         const TAESDataBlock& AKey) const {
  const std::size_t Blocks = Data.size() / 16 + (Data.size() % 16 != 0 ? 1 : 0);
  Data.resize(Blocks * 16, 0);
  CryptBlocks(AMode, Data.data(), Blocks, AKey);
}

void TTavrelIPCrypt::EncryptAndWriteDataBlock(TTcpClient& AIOHandler, TAESDataBlock& ADataBlock,
                                              const TAESDataBlock& AKey) const {
  CryptBlock(cmEncrypt, ADataBlock, AKey);
  AIOHandler.WriteBufferOpen();
  AIOHandler.Write(ADataBlock.data(), ADataBlock.size());
  AIOHandler.WriteBufferFlush();
}

void TTavrelIPCrypt::ReadAndDecryptDataBlock(TTcpClient& AIOHandler, TAESDataBlock& ADataBlock,
                                             const TAESDataBlock& AKey) const {
  TAESDataBlock Received;
  AIOHandler.ReadBytes(Received.data(), Received.size());
  ADataBlock = Received;
  CryptBlock(cmDecrypt, ADataBlock, AKey);
}

void TTavrelIPCrypt::ReadAndDecryptDataBlocks(TTcpClient& AIOHandler, std::uint8_t* ABlocks, std::size_t ACount,
                                              const TAESDataBlock& AKey) const {
  AIOHandler.ReadBytes(ABlocks, 16 * ACount);
  CryptBlocks(cmDecrypt, ABlocks, ACount, AKey);
}

void TTavrelIPCrypt::DecryptAndWriteDataBlock(TTcpClient& AIOHandler, TAESDataBlock& ADataBlock,
                                              const TAESDataBlock& AKey) const {
  CryptBlock(cmDecrypt, ADataBlock, AKey);
  AIOHandler.WriteBufferOpen();
  AIOHandler.Write(ADataBlock.data(), ADataBlock.size());
  AIOHandler.WriteBufferFlush();
}

void TTavrelIPCrypt::ReadAndEncryptDataBlock(TTcpClient& AIOHandler, TAESDataBlock& ADataBlock,
                                             const TAESDataBlock& AKey) const {
  TAESDataBlock Received;
  AIOHandler.ReadBytes(Received.data(), Received.size());
  ADataBlock = Received;
  CryptBlock(cmEncrypt, ADataBlock, AKey);
}

TAESDataBlock TTavrelIPCrypt::GetBytesAsKey(const std::vector<std::uint8_t>& ABytes) const {
  if (ABytes.size() < 16)
    throw ERangeError("A key needs 16 bytes, got " + std::to_string(ABytes.size()));
  TAESDataBlock Key;
  std::memcpy(Key.data(), ABytes.data(), Key.size());
  return Key;
}

TAESDataBlock TTavrelIPCrypt::GetKeyForMACAddress(const std::array<std::uint8_t, 6>& AMACAddress,
                                                  int AKeyIndex) const {
  if (AKeyIndex < 0 || static_cast<std::size_t>(AKeyIndex) >= FKeys.size())
    throw ERangeError("Key index " + std::to_string(AKeyIndex) + " outside a key table of " +
                      std::to_string(FKeys.size()));
  TAESDataBlock Key = FKeys[static_cast<std::size_t>(AKeyIndex)];
  for (std::size_t I = 0; I < AMACAddress.size(); ++I) Key[6 + I] ^= AMACAddress[I];
  return Key;
}

TAESDataBlock TTavrelIPCrypt::GenerateSessionKey() const {
  // Key bytes come from the cryptographic generator; 255 is redrawn so every
  // byte is uniform over 0..254.
  TAESDataBlock Key;
  for (auto& Byte : Key) {
    do {
      if (RAND_bytes(&Byte, 1) != 1) throw Exception("The random generator failed");
    } while (Byte == 255);
  }
  return Key;
}

void TTavrelIPCrypt::AddKey(int AKeyIndex, const TAESDataBlock& AKey) {
  if (AKeyIndex < 0) throw ERangeError("Key index " + std::to_string(AKeyIndex) + " is negative");
  const auto Index = static_cast<std::size_t>(AKeyIndex);
  if (FKeys.size() <= Index) FKeys.resize(Index + 1, TAESDataBlock{});
  FKeys[Index] = AKey;
}

}  // namespace tavrel
