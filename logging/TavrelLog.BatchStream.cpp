/*
 * Turns lists of log messages into a byte stream and back. TLogStream is a growable byte buffer
 * with a read/write position. TLogWriter and TLogReader put and take tagged values on it: each
 * value starts with a type byte, and multi-byte numbers are stored little-endian. TLogMessages
 * writes a signature, a list-begin byte, each message's fields in a fixed order, and then a zero
 * byte, and reading must follow the same order. CopyFrom passes another list through a fresh
 * stream and appends its messages to this one.
 */
#include "TavrelLog.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "Exception.h"
#include "TextConv.h"

namespace tavrel {

void TLogStream::Write(const std::uint8_t* AData, std::size_t ACount) {
  // Writing past the end grows the buffer. Writing inside it overwrites the bytes already there.
  if (FPosition + ACount > FBytes.size()) FBytes.resize(FPosition + ACount);
  std::memcpy(FBytes.data() + FPosition, AData, ACount);
  FPosition += ACount;
}

void TLogStream::Read(std::uint8_t* AData, std::size_t ACount) {
  // The first test keeps the subtraction from wrapping when the position was set beyond the end.
  if (FPosition > FBytes.size() || FBytes.size() - FPosition < ACount)
    throw Exception("Stream read error");
  std::memcpy(AData, FBytes.data() + FPosition, ACount);
  FPosition += ACount;
}

namespace {

constexpr std::uint8_t vaNull = 0x00;
constexpr std::uint8_t vaList = 0x01;
constexpr std::uint8_t vaInt8 = 0x02;
constexpr std::uint8_t vaInt16 = 0x03;
constexpr std::uint8_t vaInt32 = 0x04;
constexpr std::uint8_t vaString = 0x06;
constexpr std::uint8_t vaLString = 0x0C;
constexpr std::uint8_t vaDate = 0x11;
constexpr std::uint8_t vaWString = 0x12;
constexpr std::uint8_t vaInt64 = 0x13;
constexpr std::uint8_t vaUTF8String = 0x14;
constexpr std::uint8_t cSignature[4] = {'T', 'P', 'F', '0'};

// The value is shifted as its unsigned type, so negative values are handled the same way. For
// example, int16 -2 gives the bytes FE FF.
template <typename T>
void PutLittleEndian(std::uint8_t* ABuffer, T AValue) {
  using U = std::make_unsigned_t<T>;
  const U Bits = static_cast<U>(AValue);
  for (std::size_t i = 0; i < sizeof(T); ++i) ABuffer[i] = static_cast<std::uint8_t>(Bits >> (8 * i));
}

template <typename T>
T GetLittleEndian(const std::uint8_t* ABuffer) {
  using U = std::make_unsigned_t<T>;
  U Bits = 0;
  // Each byte is widened before shifting, so for 64-bit types the upper bytes are not lost to int
  // promotion.
  for (std::size_t i = 0; i < sizeof(T); ++i) Bits |= static_cast<U>(static_cast<U>(ABuffer[i]) << (8 * i));
  return static_cast<T>(Bits);
}

}  // namespace

void TLogWriter::WriteByte(std::uint8_t AValue) { FStream.Write(&AValue, 1); }

void TLogWriter::WriteRaw(const void* AData, std::size_t ACount) {
  FStream.Write(static_cast<const std::uint8_t*>(AData), ACount);
}

void TLogWriter::WriteSignature() { WriteRaw(cSignature, sizeof(cSignature)); }
void TLogWriter::WriteListBegin() { WriteByte(vaList); }
void TLogWriter::WriteListEnd() { WriteByte(vaNull); }

void TLogWriter::WriteInteger(std::int32_t AValue) {
  std::uint8_t Buffer[4];
  // The smallest tag that fits is chosen. 100 becomes vaInt8 with one byte, 1000 becomes vaInt16
  // with the bytes E8 03, and 70000 becomes vaInt32.
  if (AValue >= -128 && AValue <= 127) {
    WriteByte(vaInt8);
    WriteByte(static_cast<std::uint8_t>(static_cast<std::int8_t>(AValue)));
  } else if (AValue >= -32768 && AValue <= 32767) {
    WriteByte(vaInt16);
    PutLittleEndian(Buffer, static_cast<std::int16_t>(AValue));
    WriteRaw(Buffer, 2);
  } else {
    WriteByte(vaInt32);
    PutLittleEndian(Buffer, AValue);
    WriteRaw(Buffer, 4);
  }
}

void TLogWriter::WriteInt64(std::int64_t AValue) {
  // A value that fits 32 bits takes the shorter integer forms, and ReadInt64 accepts those as
  // well.
  if (AValue >= INT32_MIN && AValue <= INT32_MAX) {
    WriteInteger(static_cast<std::int32_t>(AValue));
    return;
  }
  std::uint8_t Buffer[8];
  WriteByte(vaInt64);
  PutLittleEndian(Buffer, AValue);
  WriteRaw(Buffer, 8);
}

void TLogWriter::WriteDate(double AValue) {
  std::uint64_t Bits;
  // The double's bits are stored as they are, so the value reads back exactly.
  std::memcpy(&Bits, &AValue, sizeof(Bits));
  std::uint8_t Buffer[8];
  PutLittleEndian(Buffer, Bits);
  WriteByte(vaDate);
  WriteRaw(Buffer, 8);
}

void TLogWriter::WriteString(const std::u16string& AValue) {
  const std::string Utf8 = ToUtf8(AValue);
  std::uint8_t Count[4];
  // UTF-8 is used only when it is shorter than the UTF-16 bytes. For example, "héllo" is 6 UTF-8
  // bytes against 10, so it is written as UTF-8. An empty string fails the test (0 < 0) and is
  // written as vaWString with a count of 0.
  if (Utf8.size() < 2 * AValue.size()) {
    bool Wide = false;
    // A byte above 0x7F needs the UTF-8 tag. Pure ASCII takes vaString up to 255 bytes, so 300
    // ASCII characters take vaLString.
    for (char Byte : Utf8)
      if (static_cast<std::uint8_t>(Byte) > 0x7F) Wide = true;
    if (Wide) {
      WriteByte(vaUTF8String);
      PutLittleEndian(Count, static_cast<std::uint32_t>(Utf8.size()));
      WriteRaw(Count, 4);
    } else if (Utf8.size() <= 255) {
      WriteByte(vaString);
      WriteByte(static_cast<std::uint8_t>(Utf8.size()));
    } else {
      WriteByte(vaLString);
      PutLittleEndian(Count, static_cast<std::uint32_t>(Utf8.size()));
      WriteRaw(Count, 4);
    }
    WriteRaw(Utf8.data(), Utf8.size());
    return;
  }
  WriteByte(vaWString);
  PutLittleEndian(Count, static_cast<std::uint32_t>(AValue.size()));
  WriteRaw(Count, 4);
  // Each code unit is written as two little-endian bytes.
  std::string Units(AValue.size() * 2, '\0');
  for (std::size_t i = 0; i < AValue.size(); ++i)
    PutLittleEndian(reinterpret_cast<std::uint8_t*>(Units.data()) + 2 * i, AValue[i]);
  WriteRaw(Units.data(), Units.size());
}

std::uint8_t TLogReader::ReadByte() {
  std::uint8_t Value;
  FStream.Read(&Value, 1);
  return Value;
}

void TLogReader::ReadSignature() {
  std::uint8_t Bytes[4];
  FStream.Read(Bytes, 4);
  if (std::memcmp(Bytes, cSignature, 4) != 0) throw Exception("Invalid stream format");
}

void TLogReader::ReadListBegin() {
  if (ReadByte() != vaList) throw Exception("Invalid stream format");
}

// Reads the next tag without using it up, by restoring the position. A zero byte marks the end of
// the list.
bool TLogReader::EndOfList() {
  const std::size_t Position = FStream.Position();
  const std::uint8_t Next = ReadByte();
  FStream.SetPosition(Position);
  return Next == vaNull;
}

void TLogReader::ReadListEnd() {
  if (ReadByte() != vaNull) throw Exception("Invalid stream format");
}

std::int32_t TLogReader::ReadInteger() {
  std::uint8_t Buffer[4];
  switch (ReadByte()) {
    case vaInt8:
      return static_cast<std::int8_t>(ReadByte());
    case vaInt16:
      FStream.Read(Buffer, 2);
      return GetLittleEndian<std::int16_t>(Buffer);
    case vaInt32:
      FStream.Read(Buffer, 4);
      return GetLittleEndian<std::int32_t>(Buffer);
    default:
      throw Exception("Invalid property value");
  }
}

std::int64_t TLogReader::ReadInt64() {
  // A tag other than vaInt64 is put back so that ReadInteger reads the value whole.
  const std::size_t Position = FStream.Position();
  if (ReadByte() == vaInt64) {
    std::uint8_t Buffer[8];
    FStream.Read(Buffer, 8);
    return GetLittleEndian<std::int64_t>(Buffer);
  }
  FStream.SetPosition(Position);
  return ReadInteger();
}

double TLogReader::ReadDate() {
  if (ReadByte() != vaDate) throw Exception("Invalid property value");
  std::uint8_t Buffer[8];
  FStream.Read(Buffer, 8);
  const std::uint64_t Bits = GetLittleEndian<std::uint64_t>(Buffer);
  double Value;
  std::memcpy(&Value, &Bits, sizeof(Value));
  return Value;
}

std::u16string TLogReader::ReadString() {
  const std::uint8_t Type = ReadByte();
  std::uint8_t Buffer[4];
  std::uint32_t Count;
  switch (Type) {
    case vaString:
      Count = ReadByte();
      break;
    case vaLString:
    case vaUTF8String:
    case vaWString:
      FStream.Read(Buffer, 4);
      Count = GetLittleEndian<std::uint32_t>(Buffer);
      break;
    default:
      throw Exception("Invalid property value");
  }
  // Check the length against what is left before allocating for it.
  const std::uint64_t Bytes = Type == vaWString ? 2ull * Count : Count;
  // Left is zero when the position lies past the end. A forged count near 4G fails here instead of
  // being allocated.
  const std::size_t Left = FStream.Bytes().size() - std::min(FStream.Position(), FStream.Bytes().size());
  if (Bytes > Left) throw Exception("Stream read error");
  std::string Data(static_cast<std::size_t>(Bytes), '\0');
  FStream.Read(reinterpret_cast<std::uint8_t*>(Data.data()), Data.size());
  // The vaString, vaLString and vaUTF8String tags all carry UTF-8 bytes.
  if (Type != vaWString) return FromUtf8(Data);
  std::u16string Result(Count, u'\0');
  for (std::uint32_t i = 0; i < Count; ++i)
    Result[i] = GetLittleEndian<char16_t>(reinterpret_cast<const std::uint8_t*>(Data.data()) + 2 * i);
  return Result;
}

void TLogMessage::WriteData(TLogWriter& Writer) const {
  // The fields are written in the exact order that ReadData reads them.
  Writer.WriteInteger(FLogCode);
  Writer.WriteInteger(FLogLevel);
  Writer.WriteString(FLogMessage);
  Writer.WriteString(FLocation);
  Writer.WriteString(FExClassName);
  Writer.WriteDate(FDateTime);
  Writer.WriteString(FApplicationName);
  Writer.WriteString(FApplicationVersion);
  Writer.WriteInt64(static_cast<std::int64_t>(FThreadID));
}

void TLogMessage::ReadData(TLogReader& Reader) {
  FLogCode = Reader.ReadInteger();
  // The level is narrowed through uint8 before it becomes a TLogLevel.
  FLogLevel = static_cast<TLogLevel>(static_cast<std::uint8_t>(Reader.ReadInteger()));
  FLogMessage = Reader.ReadString();
  FLocation = Reader.ReadString();
  FExClassName = Reader.ReadString();
  FDateTime = Reader.ReadDate();
  FApplicationName = Reader.ReadString();
  FApplicationVersion = Reader.ReadString();
  // Only the low 32 bits of the stored thread id are kept.
  FThreadID = static_cast<std::uint32_t>(Reader.ReadInt64());
}

void TLogMessages::CopyFrom(const TLogMessages* ALogMessages) {
  if (ALogMessages == nullptr) return;
  TLogStream Stream;
  ALogMessages->SerializeToStream(Stream);
  // The stream is rewound so that reading starts at the signature.
  Stream.SetPosition(0);
  DeSerializeFromStream(Stream);
}

void TLogMessages::SerializeToStream(TLogStream& AStream) const {
  TLogWriter Writer(AStream);
  WriteData(Writer);
}

void TLogMessages::DeSerializeFromStream(TLogStream& AStream) {
  TLogReader Reader(AStream);
  ReadData(Reader);
}

void TLogMessages::WriteData(TLogWriter& Writer) const {
  Writer.WriteSignature();
  Writer.WriteListBegin();
  // Every message begins with an integer tag, which is never zero, so the zero byte that follows
  // can only mean the end of the list.
  for (const auto& Entry : FItems) Entry->WriteData(Writer);
  Writer.WriteListEnd();
}

void TLogMessages::ReadData(TLogReader& Reader) {
  Reader.ReadSignature();
  Reader.ReadListBegin();
  while (!Reader.EndOfList()) {
    auto Entry = std::make_unique<TLogMessage>();
    Entry->ReadData(Reader);
    // Messages are appended, and the items already in the list stay.
    Add(std::move(Entry));
  }
  Reader.ReadListEnd();
}

}  // namespace tavrel
