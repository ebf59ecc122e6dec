#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "TavrelClientTypes.h"

namespace tavrel {

class TTcpClient;

using TAES128Keys = std::vector<TAESDataBlock>;

enum TCryptMode : std::uint8_t {
  cmEncrypt = 0,
  cmDecrypt = 1,
};

// AES-128 in electronic-codebook mode, one 16-byte block at a time, and the
// movement of single blocks through the connection. Each connection thread
// owns one instance; instances share nothing but the process-wide random
// generator that creation seeds. No key schedule outlives a call.
class TTavrelIPCrypt {
public:
  // Empties the key table and seeds the random generator (InitSecurity).
  TTavrelIPCrypt();
  ~TTavrelIPCrypt();

  TTavrelIPCrypt(const TTavrelIPCrypt&) = delete;
  TTavrelIPCrypt& operator=(const TTavrelIPCrypt&) = delete;

  void InitSecurity();

  // Encrypts or decrypts the one block in place with AKey.
  void CryptBlock(TCryptMode AMode, TAESDataBlock& DataBlock, const TAESDataBlock& AKey) const;
  // Fills Data with zero bytes up to a multiple of 16 (an empty buffer stays
  // empty), then transforms every block in place.
  void CryptAndAlignBuffer(TCryptMode AMode, std::vector<std::uint8_t>& Data, const TAESDataBlock& AKey) const;

  // Encrypts the block in place, then writes its 16 bytes as one flushed
  // write. A failed write raises the ETcpError kinds; the block then already
  // holds the ciphertext.
  void EncryptAndWriteDataBlock(TTcpClient& AIOHandler, TAESDataBlock& ADataBlock, const TAESDataBlock& AKey) const;
  // Reads exactly 16 bytes (each further byte within the client's read
  // time-out) and decrypts them into ADataBlock. On any ETcpError the block is
  // unchanged, and a timed-out read keeps its bytes for the next read.
  void ReadAndDecryptDataBlock(TTcpClient& AIOHandler, TAESDataBlock& ADataBlock, const TAESDataBlock& AKey) const;
  // As ReadAndDecryptDataBlock for ACount blocks in a row into ABlocks
  // (16 * ACount bytes), each decrypted on its own with AKey. A failed read
  // keeps its bytes for the next read; ABlocks then holds no meaning.
  void ReadAndDecryptDataBlocks(TTcpClient& AIOHandler, std::uint8_t* ABlocks, std::size_t ACount,
                                const TAESDataBlock& AKey) const;
  void DecryptAndWriteDataBlock(TTcpClient& AIOHandler, TAESDataBlock& ADataBlock, const TAESDataBlock& AKey) const;
  void ReadAndEncryptDataBlock(TTcpClient& AIOHandler, TAESDataBlock& ADataBlock, const TAESDataBlock& AKey) const;

  // The first 16 bytes of ABytes; raises ERangeError when there are fewer.
  TAESDataBlock GetBytesAsKey(const std::vector<std::uint8_t>& ABytes) const;
  // Key table entry AKeyIndex with its bytes 6..11 XORed with the six bytes of
  // the hardware address; raises ERangeError for an index outside the table.
  TAESDataBlock GetKeyForMACAddress(const std::array<std::uint8_t, 6>& AMACAddress, int AKeyIndex) const;
  // 16 random bytes, each in 0..254.
  TAESDataBlock GenerateSessionKey() const;
  // Grows the key table to AKeyIndex + 1 zero entries if shorter and stores
  // AKey there; raises ERangeError for a negative index.
  void AddKey(int AKeyIndex, const TAESDataBlock& AKey);

private:
  TAES128Keys FKeys;
};

}  // namespace tavrel
