/*
 * Checks TTavrelIPCrypt against the FIPS-197 AES-128 known answer, then checks how buffers are
 * zero-filled to whole 16-byte blocks and encrypted block by block without chaining. A fixture
 * connects a TTcpClient to a loopback peer so the block read and write helpers run on real
 * sockets. There a read that times out must keep its partial bytes for the next read, and a closed
 * connection must leave the caller's block as it was. The last tests cover the key table,
 * including zero-filled growth, a MAC mixed into key bytes 6 to 11, range errors, and session keys
 * that never hold the byte 255.
 */
#include "TavrelIPCrypt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>
#include <vector>

#include "Exception.h"
#include "LoopbackPeer.h"
#include "TcpClient.h"

namespace tavrel {
namespace {

using test::TBytes;

// FIPS-197, appendix C.1 (AES-128).
const TAESDataBlock cFipsKey{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                             0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
const TAESDataBlock cFipsPlain{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                               0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const TAESDataBlock cFipsCipher{0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};

// Widens a fixed block into a byte vector, so it can be compared with buffers and with what the
// peer receives.
TBytes ToBytes(const TAESDataBlock& ABlock) { return TBytes(ABlock.begin(), ABlock.end()); }

TEST(TavrelIPCryptTest, BlockCipherMatchesTheKnownAnswer) {
  TTavrelIPCrypt Crypt;
  TAESDataBlock Block = cFipsPlain;
  // CryptBlock works in place on the caller's array: encrypting the FIPS plaintext must give the
  // published ciphertext, and decrypting that same array must restore the plaintext.
  Crypt.CryptBlock(cmEncrypt, Block, cFipsKey);
  EXPECT_EQ(Block, cFipsCipher);
  Crypt.CryptBlock(cmDecrypt, Block, cFipsKey);
  EXPECT_EQ(Block, cFipsPlain);
}

TEST(TavrelIPCryptTest, BuffersAreFilledToWholeBlocks) {
  // Lengths around the block size. Zero stays empty, and any remainder rounds up to the next
  // multiple of 16, e.g. 1 and 15 become 16 and 17 becomes 32.
  struct Case {
    std::size_t Length, Aligned;
  } Cases[] = {{0, 0}, {1, 16}, {15, 16}, {16, 16}, {17, 32}, {32, 32}};
  TTavrelIPCrypt Crypt;
  for (const auto& C : Cases) {
    std::vector<std::uint8_t> Data(C.Length, 0x42);
    Crypt.CryptAndAlignBuffer(cmEncrypt, Data, cFipsKey);
    // Streams the length into the failure message, so a failing row names its case.
    EXPECT_EQ(Data.size(), C.Aligned) << C.Length;
  }
}

TEST(TavrelIPCryptTest, BufferBlocksAreEncryptedOneByOneWithZeroFill) {
  TTavrelIPCrypt Crypt;
  // Five bytes travel as those bytes and eleven zero bytes.
  std::vector<std::uint8_t> Short{1, 2, 3, 4, 5};
  // The five bytes grow to 16. The aggregate initializer of Filled leaves its last eleven bytes
  // zero, so the two results must match.
  Crypt.CryptAndAlignBuffer(cmEncrypt, Short, cFipsKey);
  TAESDataBlock Filled{1, 2, 3, 4, 5};
  Crypt.CryptBlock(cmEncrypt, Filled, cFipsKey);
  EXPECT_EQ(Short, ToBytes(Filled));

  // No chaining: equal plaintext blocks give equal ciphertext blocks, and
  // each is the single-block result.
  std::vector<std::uint8_t> Twice(cFipsPlain.begin(), cFipsPlain.end());
  Twice.insert(Twice.end(), cFipsPlain.begin(), cFipsPlain.end());
  Crypt.CryptAndAlignBuffer(cmEncrypt, Twice, cFipsKey);
  TBytes Expected = ToBytes(cFipsCipher);
  Expected.insert(Expected.end(), cFipsCipher.begin(), cFipsCipher.end());
  EXPECT_EQ(Twice, Expected);

  // A round trip gives the plaintext followed by its zero fill.
  std::vector<std::uint8_t> Text{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!', '?'};
  std::vector<std::uint8_t> RoundTrip = Text;
  Crypt.CryptAndAlignBuffer(cmEncrypt, RoundTrip, cFipsKey);
  // Only the first 17 bytes are compared, because the buffer is 32 long after encryption. This
  // only shows that encryption changed the text.
  EXPECT_NE(TBytes(RoundTrip.begin(), RoundTrip.begin() + 17), Text);
  Crypt.CryptAndAlignBuffer(cmDecrypt, RoundTrip, cFipsKey);
  // Decryption keeps the fill: the expected result is the 17 bytes followed by 15 zeros, 32 bytes
  // in all.
  Text.resize(32, 0);
  EXPECT_EQ(RoundTrip, Text);
}

// A cipher connected to a loopback peer.
class TavrelIPCryptIOTest : public ::testing::Test {
protected:
  // The order matters: the listener has a port, the client connects to it, and Accept then yields
  // the server side of that same connection.
  void SetUp() override {
    FClient.SetHost("127.0.0.1");
    FClient.SetPort(FListener.Port());
    // A generous timeout, so a read whose bytes never arrive fails instead of hanging the test.
    FClient.SetReadTimeout(5000);
    FClient.Connect();
    FPeer.emplace(FListener.Accept());
  }

  test::TLoopbackListener FListener;
  TTcpClient FClient;
  // An optional, because a peer exists only once Accept has returned after the client connected.
  std::optional<test::TLoopbackPeer> FPeer;
  TTavrelIPCrypt FCrypt;
};

TEST_F(TavrelIPCryptIOTest, WrittenBlockIsTheCiphertext) {
  TAESDataBlock Block = cFipsPlain;
  FCrypt.EncryptAndWriteDataBlock(FClient, Block, cFipsKey);
  // The block is encrypted in place before it is sent, so the caller keeps the ciphertext too.
  EXPECT_EQ(Block, cFipsCipher);
  EXPECT_EQ(FPeer->Receive(16), ToBytes(cFipsCipher));

  Block = cFipsCipher;
  // Decrypting before writing: the peer must receive the FIPS plaintext.
  FCrypt.DecryptAndWriteDataBlock(FClient, Block, cFipsKey);
  EXPECT_EQ(FPeer->Receive(16), ToBytes(cFipsPlain));
}

TEST_F(TavrelIPCryptIOTest, BlockReadAfterSevenBytesTimesOutAndResumes) {
  const TBytes Cipher = ToBytes(cFipsCipher);
  // A short timeout, so the incomplete block read fails quickly.
  FClient.SetReadTimeout(100);
  FPeer->Send(TBytes(Cipher.begin(), Cipher.begin() + 7));
  const TAESDataBlock Untouched{0xEE, 0xEE, 0xEE};
  TAESDataBlock Block = Untouched;
  // Only 7 of 16 bytes are there, so the read throws ETcpReadTimeout and must not write a partial
  // block into Block.
  EXPECT_THROW(FCrypt.ReadAndDecryptDataBlock(FClient, Block, cFipsKey), ETcpReadTimeout);
  EXPECT_EQ(Block, Untouched);

  // The next read takes those seven bytes and the first nine that follow.
  FPeer->Send(TBytes(Cipher.begin() + 7, Cipher.end()));
  // A second block sent at once; the later ReadAndEncryptDataBlock takes it and encrypts what it
  // reads.
  FPeer->Send(ToBytes(cFipsPlain));
  FClient.SetReadTimeout(5000);
  // The seven bytes kept from the failed read and the next nine form the whole ciphertext block,
  // which decrypts to the FIPS plaintext.
  FCrypt.ReadAndDecryptDataBlock(FClient, Block, cFipsKey);
  EXPECT_EQ(Block, cFipsPlain);
  FCrypt.ReadAndEncryptDataBlock(FClient, Block, cFipsKey);
  EXPECT_EQ(Block, cFipsCipher);
}

// Runs of blocks as the payload is read: each block decrypted on its own,
// from one block to a run far larger than the client's input buffer.
TEST_F(TavrelIPCryptIOTest, BlockRunsAreReadAndDecryptedBlockByBlock) {
  // 10000 blocks are 160000 bytes, far more than the client's input buffer per the comment above.
  for (const std::size_t Blocks : {std::size_t{1}, std::size_t{3}, std::size_t{10000}}) {
    TBytes Plain(16 * Blocks);
    // The pattern depends on each byte's position, so a misplaced, lost or reordered block changes
    // the result.
    for (std::size_t I = 0; I < Plain.size(); ++I) Plain[I] = static_cast<std::uint8_t>(I ^ (I >> 8) ^ (I >> 16));
    TBytes Cipher = Plain;
    FCrypt.CryptAndAlignBuffer(cmEncrypt, Cipher, cFipsKey);
    // The send runs on another thread, because a large send can block once socket buffers fill
    // while nobody reads.
    auto Sender = std::async(std::launch::async, [&] { FPeer->Send(Cipher); });
    TBytes Run(Plain.size());
    FCrypt.ReadAndDecryptDataBlocks(FClient, Run.data(), Blocks, cFipsKey);
    // get() waits for the send and rethrows anything it raised, before the next round uses FPeer
    // again.
    Sender.get();
    EXPECT_EQ(Run, Plain) << Blocks << " blocks";
  }
}

TEST_F(TavrelIPCryptIOTest, TimedOutBlockRunResumesWithItsBytes) {
  // Three copies of one ciphertext block. Without chaining, each must decrypt to the FIPS
  // plaintext.
  TBytes Cipher(48);
  std::copy(cFipsCipher.begin(), cFipsCipher.end(), Cipher.begin());
  std::copy(cFipsCipher.begin(), cFipsCipher.end(), Cipher.begin() + 16);
  std::copy(cFipsCipher.begin(), cFipsCipher.end(), Cipher.begin() + 32);
  FClient.SetReadTimeout(100);
  // 40 bytes are two whole blocks and 8 bytes of the third, so the run times out in the middle of
  // a block.
  FPeer->Send(TBytes(Cipher.begin(), Cipher.begin() + 40));
  TBytes Run(48);
  EXPECT_THROW(FCrypt.ReadAndDecryptDataBlocks(FClient, Run.data(), 3, cFipsKey), ETcpReadTimeout);

  FPeer->Send(TBytes(Cipher.begin() + 40, Cipher.end()));
  FClient.SetReadTimeout(5000);
  // The retry asks for all three blocks again. Only 8 new bytes arrive, so the result can be whole
  // only if the client kept the 40 bytes of the failed attempt.
  FCrypt.ReadAndDecryptDataBlocks(FClient, Run.data(), 3, cFipsKey);
  TBytes Expected = ToBytes(cFipsPlain);
  Expected.insert(Expected.end(), cFipsPlain.begin(), cFipsPlain.end());
  Expected.insert(Expected.end(), cFipsPlain.begin(), cFipsPlain.end());
  EXPECT_EQ(Run, Expected);
}

TEST_F(TavrelIPCryptIOTest, ClosedConnectionLeavesTheBlockUnchanged) {
  // Three bytes and then the close: the read meets the end of the stream before it has a whole
  // block.
  FPeer->Send({1, 2, 3});
  FPeer->Close();
  const TAESDataBlock Untouched{0xEE, 0xEE, 0xEE};
  TAESDataBlock Block = Untouched;
  EXPECT_THROW(FCrypt.ReadAndDecryptDataBlock(FClient, Block, cFipsKey), ETcpConnectionClosed);
  EXPECT_EQ(Block, Untouched);

  // A failed write still leaves the ciphertext with the caller.
  Block = cFipsPlain;
  // With the peer gone the write throws ETcpError, yet Block already holds the ciphertext, because
  // encryption comes before the write.
  EXPECT_THROW(FCrypt.EncryptAndWriteDataBlock(FClient, Block, cFipsKey), ETcpError);
  EXPECT_EQ(Block, cFipsCipher);
}

TEST(TavrelIPCryptKeyTest, KeyTableAndKeyHelpers) {
  TTavrelIPCrypt Crypt;
  // A fresh object has no keys, so even index 0 is out of range.
  EXPECT_THROW(Crypt.GetKeyForMACAddress({}, 0), ERangeError);  // empty after creation

  TAESDataBlock Key;
  // Key bytes 0x10 to 0x1F, so each position holds a distinct value.
  for (std::size_t I = 0; I < Key.size(); ++I) Key[I] = static_cast<std::uint8_t>(0x10 + I);
  // AddKey at index 2 grows the table to three entries. The test expects indices 0 and 1 to hold
  // all-zero keys.
  Crypt.AddKey(2, Key);
  EXPECT_EQ(Crypt.GetKeyForMACAddress({}, 0), TAESDataBlock{});  // grown with zero entries
  const std::array<std::uint8_t, 6> Mac{0xFF, 0x0F, 0xF0, 0x01, 0x02, 0x03};
  TAESDataBlock Expected = Key;
  // The six MAC bytes are XORed into key bytes 6 to 11. For example, byte 6 becomes 0x16 ^ 0xFF =
  // 0xE9.
  for (std::size_t I = 0; I < 6; ++I) Expected[6 + I] ^= Mac[I];
  EXPECT_EQ(Crypt.GetKeyForMACAddress(Mac, 2), Expected);
  // The bytes just outside the MAC range, 5 and 12, stay as they are in the stored key.
  EXPECT_EQ(Crypt.GetKeyForMACAddress(Mac, 2)[5], Key[5]);
  EXPECT_EQ(Crypt.GetKeyForMACAddress(Mac, 2)[12], Key[12]);
  // Index 3 is past the end of three entries, and negative indices are refused both by the lookup
  // and by AddKey.
  EXPECT_THROW(Crypt.GetKeyForMACAddress(Mac, 3), ERangeError);
  EXPECT_THROW(Crypt.GetKeyForMACAddress(Mac, -1), ERangeError);
  EXPECT_THROW(Crypt.AddKey(-1, Key), ERangeError);

  std::vector<std::uint8_t> Bytes(ToBytes(Key));
  Bytes.push_back(0x99);
  // Only the first 16 bytes become the key; the extra 17th byte is ignored.
  EXPECT_EQ(Crypt.GetBytesAsKey(Bytes), Key);
  Bytes.resize(15);
  // Fewer than 16 bytes is a range error.
  EXPECT_THROW(Crypt.GetBytesAsKey(Bytes), ERangeError);

  // InitSecurity empties the key table again.
  Crypt.InitSecurity();
  EXPECT_THROW(Crypt.GetKeyForMACAddress(Mac, 0), ERangeError);  // emptied again
}

// Checks every byte of 500 keys against 255. At least one key must differ from the first, to show
// the keys are not fixed.
TEST(TavrelIPCryptKeyTest, SessionKeysNeverHoldTheByte255) {
  TTavrelIPCrypt Crypt;
  const TAESDataBlock First = Crypt.GenerateSessionKey();
  bool Differs = false;
  for (int I = 0; I < 500; ++I) {
    const TAESDataBlock Key = Crypt.GenerateSessionKey();
    for (std::uint8_t Byte : Key) ASSERT_NE(Byte, 255);
    Differs = Differs || Key != First;
  }
  EXPECT_TRUE(Differs);
}

}  // namespace
}  // namespace tavrel
