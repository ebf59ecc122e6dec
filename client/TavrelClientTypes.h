#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrel {

// Every message starts with this value in its header's Magic field.
constexpr std::uint32_t cTavrelClientPacketMagic = 0x01760699;

// The 16-byte header of every message; on the wire its four fields are
// little-endian, whatever the host (HeaderToBlock / HeaderFromBlock).
struct TTavrelClientPacketHeader {
  std::uint32_t Magic = 0;
  std::uint32_t Command = 0;
  // Payload length in bytes, without the zero fill of its last block.
  std::uint32_t Size = 0;
  // Length of the payload's fixed part: the offset of its variable part.
  std::uint32_t HeaderSize = 0;

  friend bool operator==(const TTavrelClientPacketHeader&, const TTavrelClientPacketHeader&) = default;
};
static_assert(sizeof(TTavrelClientPacketHeader) == 16);

// 16 bytes: an AES-128 key or one cipher block.
using TAESDataBlock = std::array<std::uint8_t, 16>;

// A message's payload bytes. Offsets count bytes from its first byte.
using TPayload = std::vector<std::uint8_t>;

// The kind of a server message about a print job. On the wire a big-endian
// 32-bit integer of which only the least significant byte counts.
enum TPopupMessageType : std::uint8_t {
  pmtInform = 0,
  pmtAccept = 1,
  pmtAccceptDecline = 2,
  pmtCostCenter = 3,
  pmtEnterUserDetails = 4,
  pmtJobCode = 5,
};

// The user's answer, sent as a big-endian 32-bit integer.
enum TPopupMessageReactionType : std::uint8_t {
  pmrOk = 0,
  pmrAccept = 1,
  pmrDecline = 2,
  pmrCostCenter = 3,
  pmrUserDetails = 4,
};

constexpr std::size_t cCostCenterShortNameLength = 15;  // UTF-16 code units
constexpr std::size_t cCostCenterRecordSize = 34;       // bytes on the wire

// One cost center. On the wire a 34-byte record: the id little-endian (the one
// little-endian payload integer), then exactly 15 UTF-16LE code units of name.
// ShortName holds all 15 units as sent; a shorter name is zero-filled, and
// readers trim it before they show or compare it.
struct TTavrelClientCostcenter {
  std::int32_t CostCenterID = 0;
  std::array<char16_t, cCostCenterShortNameLength> ShortName{};

  friend bool operator==(const TTavrelClientCostcenter&, const TTavrelClientCostcenter&) = default;
};

// The name as shown and compared: all 15 code units, trimmed of everything at
// or below U+0020 at either end (which takes the zero fill away).
std::u16string CostCenterName(const TTavrelClientCostcenter& ACostCenter);

using TTavrelClientCostCenters = std::vector<TTavrelClientCostcenter>;
using TTavrelClientJobIDList = std::vector<std::int32_t>;

// Payload codec. Integers are 32-bit big-endian; texts are UTF-16 code units,
// each little-endian, without terminator or length prefix.
//
// None of these functions ever reads or writes outside the payload: an access
// that would do so raises ERangeError (platform/Exception.h) and leaves the
// payload unchanged. Writers never grow the payload; size it first.

void SetInteger(TPayload& APayload, std::size_t AOffset, std::int32_t AValue);
// Writes 1 for true and 0 for false, as SetInteger does.
void SetBoolean(TPayload& APayload, std::size_t AOffset, bool AValue);
// Writes exactly 2 * AText.size() bytes; nothing for an empty text, wherever
// AOffset points.
void SetString(TPayload& APayload, std::size_t AOffset, const std::u16string& AText);

std::int32_t GetInteger(const TPayload& APayload, std::size_t AOffset);
// True for any non-zero integer.
bool GetBoolean(const TPayload& APayload, std::size_t AOffset);
// A text of AByteCount div 2 code units from AOffset; zero units stay in the
// text. A count below 2 gives an empty text and reads nothing; with an odd
// count the last byte is not read. Only the bytes actually read are checked
// against the payload.
std::u16string GetString(const TPayload& APayload, std::size_t AOffset, std::int32_t AByteCount);

// The 34-byte cost-center record at AOffset (range-checked like the rest).
TTavrelClientCostcenter GetCostCenter(const TPayload& APayload, std::size_t AOffset);
void SetCostCenter(TPayload& APayload, std::size_t AOffset, const TTavrelClientCostcenter& ACostCenter);

// Called on every header before it is encrypted and sent, and after it is
// received and decrypted. Both return the header unchanged: the fields are
// little-endian on every host, which HeaderToBlock / HeaderFromBlock do.
TTavrelClientPacketHeader HeaderToNetworkByteOrder(const TTavrelClientPacketHeader& AHeader);
TTavrelClientPacketHeader HeaderToHostByteOrder(const TTavrelClientPacketHeader& AHeader);

// The header as the 16 plain bytes of its wire block, and back.
TAESDataBlock HeaderToBlock(const TTavrelClientPacketHeader& AHeader);
TTavrelClientPacketHeader HeaderFromBlock(const TAESDataBlock& ABlock);

}  // namespace tavrel
