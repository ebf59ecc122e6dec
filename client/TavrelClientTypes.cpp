/*
 * Reads and writes message payload fields at byte offsets, and converts packet headers to and from
 * their 16-byte blocks. Each payload accessor that touches bytes passes CheckRange over its full
 * extent first, so a failing call throws before any byte changes. Payload integers go most
 * significant byte first. The cost-center id and the header fields use the little-endian helpers,
 * and text code units are stored low byte first.
 */
#include "TavrelClientTypes.h"

#include <string>

#include "Exception.h"
#include "TavrelUtils.h"

namespace tavrel {
namespace {

// Raises unless ACount bytes from AOffset lie inside the payload; written so
// that no sum can overflow whatever the offset.
void CheckRange(const TPayload& APayload, std::size_t AOffset, std::size_t ACount) {
  // Once AOffset <= size is known, size - AOffset cannot wrap, whereas AOffset + ACount could.
  // With a 10-byte payload, offset 8 and count 4 give 2 < 4 and raise; offset 12 raises in the
  // first test.
  if (AOffset > APayload.size() || APayload.size() - AOffset < ACount)
    throw ERangeError("Payload access of " + std::to_string(ACount) + " bytes at offset " +
                      std::to_string(AOffset) + " outside a payload of " +
                      std::to_string(APayload.size()) + " bytes");
}

void PutLittleEndian32(std::uint8_t* ADest, std::uint32_t AValue) {
  // Least significant byte first: 0x01020304 becomes 04 03 02 01.
  for (int I = 0; I < 4; ++I) ADest[I] = static_cast<std::uint8_t>(AValue >> (8 * I));
}

std::uint32_t TakeLittleEndian32(const std::uint8_t* ASource) {
  std::uint32_t Value = 0;
  // Builds the value from the last byte down, the inverse of PutLittleEndian32.
  for (int I = 3; I >= 0; --I) Value = (Value << 8) | ASource[I];
  return Value;
}

}  // namespace

void SetInteger(TPayload& APayload, std::size_t AOffset, std::int32_t AValue) {
  CheckRange(APayload, AOffset, 4);
  const auto Value = static_cast<std::uint32_t>(AValue);
  // Most significant byte first: 0x01020304 becomes 01 02 03 04, and -1 becomes FF FF FF FF.
  for (int I = 0; I < 4; ++I) APayload[AOffset + I] = static_cast<std::uint8_t>(Value >> (8 * (3 - I)));
}

void SetBoolean(TPayload& APayload, std::size_t AOffset, bool AValue) {
  SetInteger(APayload, AOffset, AValue ? 1 : 0);
}

void SetString(TPayload& APayload, std::size_t AOffset, const std::u16string& AText) {
  // An empty text writes nothing, so there is nothing to check (as GetString).
  if (AText.empty()) return;
  // Two bytes per code unit; the whole text is checked before the first byte is written.
  CheckRange(APayload, AOffset, 2 * AText.size());
  std::size_t Pos = AOffset;
  for (char16_t Unit : AText) {
    APayload[Pos++] = static_cast<std::uint8_t>(Unit & 0xFF);
    APayload[Pos++] = static_cast<std::uint8_t>(Unit >> 8);
  }
}

std::int32_t GetInteger(const TPayload& APayload, std::size_t AOffset) {
  CheckRange(APayload, AOffset, 4);
  std::uint32_t Value = 0;
  for (int I = 0; I < 4; ++I) Value = (Value << 8) | APayload[AOffset + I];
  // The cast back to int32 restores negative values: FF FF FF FF reads as -1.
  return static_cast<std::int32_t>(Value);
}

bool GetBoolean(const TPayload& APayload, std::size_t AOffset) {
  return GetInteger(APayload, AOffset) != 0;
}

std::u16string GetString(const TPayload& APayload, std::size_t AOffset, std::int32_t AByteCount) {
  // Also catches negative counts before the size_t cast.
  if (AByteCount < 2) return {};
  // An odd count drops its last byte: 5 gives 2 units and checks 4 bytes.
  const std::size_t Units = static_cast<std::size_t>(AByteCount) / 2;
  CheckRange(APayload, AOffset, 2 * Units);
  std::u16string Text(Units, u'\0');
  for (std::size_t I = 0; I < Units; ++I)
    Text[I] = static_cast<char16_t>(APayload[AOffset + 2 * I] | (APayload[AOffset + 2 * I + 1] << 8));
  return Text;
}

TTavrelClientCostcenter GetCostCenter(const TPayload& APayload, std::size_t AOffset) {
  // 34 bytes: the 4-byte id at AOffset, then 15 units of 2 bytes from AOffset + 4.
  CheckRange(APayload, AOffset, cCostCenterRecordSize);
  TTavrelClientCostcenter Record;
  Record.CostCenterID = static_cast<std::int32_t>(TakeLittleEndian32(&APayload[AOffset]));
  for (std::size_t I = 0; I < cCostCenterShortNameLength; ++I) {
    const std::size_t Pos = AOffset + 4 + 2 * I;
    Record.ShortName[I] = static_cast<char16_t>(APayload[Pos] | (APayload[Pos + 1] << 8));
  }
  return Record;
}

void SetCostCenter(TPayload& APayload, std::size_t AOffset, const TTavrelClientCostcenter& ACostCenter) {
  CheckRange(APayload, AOffset, cCostCenterRecordSize);
  PutLittleEndian32(&APayload[AOffset], static_cast<std::uint32_t>(ACostCenter.CostCenterID));
  for (std::size_t I = 0; I < cCostCenterShortNameLength; ++I) {
    const std::size_t Pos = AOffset + 4 + 2 * I;
    APayload[Pos] = static_cast<std::uint8_t>(ACostCenter.ShortName[I] & 0xFF);
    APayload[Pos + 1] = static_cast<std::uint8_t>(ACostCenter.ShortName[I] >> 8);
  }
}

TTavrelClientPacketHeader HeaderToNetworkByteOrder(const TTavrelClientPacketHeader& AHeader) {
  // Returns the header unchanged; byte order is settled in HeaderToBlock and HeaderFromBlock.
  return AHeader;
}

TTavrelClientPacketHeader HeaderToHostByteOrder(const TTavrelClientPacketHeader& AHeader) {
  return AHeader;
}

TAESDataBlock HeaderToBlock(const TTavrelClientPacketHeader& AHeader) {
  TAESDataBlock Block{};
  // Each field takes 4 little-endian bytes, in declaration order, at offsets 0, 4, 8 and 12.
  PutLittleEndian32(&Block[0], AHeader.Magic);
  PutLittleEndian32(&Block[4], AHeader.Command);
  PutLittleEndian32(&Block[8], AHeader.Size);
  PutLittleEndian32(&Block[12], AHeader.HeaderSize);
  return Block;
}

TTavrelClientPacketHeader HeaderFromBlock(const TAESDataBlock& ABlock) {
  TTavrelClientPacketHeader Header;
  Header.Magic = TakeLittleEndian32(&ABlock[0]);
  Header.Command = TakeLittleEndian32(&ABlock[4]);
  Header.Size = TakeLittleEndian32(&ABlock[8]);
  Header.HeaderSize = TakeLittleEndian32(&ABlock[12]);
  return Header;
}

std::u16string CostCenterName(const TTavrelClientCostcenter& ACostCenter) {
  // Passes all 15 units, zero fill included, and leaves the trimming to TrimText.
  return TrimText(std::u16string_view(ACostCenter.ShortName.data(), ACostCenter.ShortName.size()));
}

}  // namespace tavrel
