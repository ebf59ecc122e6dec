/*
 * Loads and saves the client's settings as two groups of keys, a global group and a user group,
 * each in its own ini file unless a single file name overrides both. Construction reads the global
 * group, then the user group. Each read writes defaults for missing keys, copies the values into
 * the fields and saves the file. The write methods put the fields back under the same section and
 * key constants, the user group first. The tag password passes through Crypt and a Base64 coding
 * done here on its way to and from the file, and one lazily created instance serves the process.
 */
#include "TavrelClientSettings.h"

#include <memory>
#include <string_view>

#include "FileDevice.h"
#include "TavrelIniFile.h"
#include "TavrelUtils.h"
#include "TextConv.h"
#include "UserFunctions.h"

namespace tavrel {

namespace {

const std::u16string cSectionConnection = u"connection";
const std::u16string cSectionGeneral = u"general";
const std::u16string cKeyServerAddress = u"server address";
const std::u16string cKeyAllowDetailsStorage = u"allow user to store tag details";
const std::u16string cKeyDetailsPopupTimeout = u"details popup timeout (ms)";
const std::u16string cKeyLanguage = u"language";
const std::u16string cKeyKeepUserDetails = u"keep user details";
const std::u16string cKeyTagData = u"tag data";
const std::u16string cKeyTagPassword = u"tag password";

const std::u16string cDefaultServerAddress = u"127.0.0.1";
constexpr std::int32_t cDefaultDetailsPopupTimeout = 3000;

// Index table for the encoder; Base64Value below is its inverse, so the two must stay in step.
constexpr char cBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The scrambled password is one byte per code unit: Crypt leaves every unit
// below 256, and the same one-to-one byte mapping is used both ways.
std::u16string EncodeStoredPassword(const std::u16string& APassword) {
  const std::u16string Scrambled = Crypt(APassword);
  std::u16string Result;
  // Four characters per started group of three bytes: 5 scrambled bytes reserve (5 + 2) / 3 * 4 =
  // 8 characters.
  Result.reserve((Scrambled.size() + 2) / 3 * 4);
  for (std::size_t Index = 0; Index < Scrambled.size(); Index += 3) {
    // Left counts the bytes from Index on. Below 3, the missing bytes are taken as zero and their
    // output positions become '=', so 1 byte left yields two characters and "==".
    const std::size_t Left = Scrambled.size() - Index;
    const std::uint32_t B0 = Scrambled[Index] & 0xFF;
    const std::uint32_t B1 = Left > 1 ? (Scrambled[Index + 1] & 0xFF) : 0;
    const std::uint32_t B2 = Left > 2 ? (Scrambled[Index + 2] & 0xFF) : 0;
    // Packs up to three bytes into 24 bits; each output character takes the next 6 bits from the
    // top.
    const std::uint32_t Group = (B0 << 16) | (B1 << 8) | B2;
    Result += static_cast<char16_t>(cBase64Alphabet[(Group >> 18) & 0x3F]);
    Result += static_cast<char16_t>(cBase64Alphabet[(Group >> 12) & 0x3F]);
    Result += Left > 1 ? static_cast<char16_t>(cBase64Alphabet[(Group >> 6) & 0x3F]) : u'=';
    Result += Left > 2 ? static_cast<char16_t>(cBase64Alphabet[Group & 0x3F]) : u'=';
  }
  return Result;
}

// The 6-bit value of a Base64 character, or -1 outside the alphabet.
int Base64Value(char16_t AChar) {
  if (AChar >= u'A' && AChar <= u'Z') return AChar - u'A';
  if (AChar >= u'a' && AChar <= u'z') return AChar - u'a' + 26;
  if (AChar >= u'0' && AChar <= u'9') return AChar - u'0' + 52;
  if (AChar == u'+') return 62;
  if (AChar == u'/') return 63;
  return -1;
}

// Decodes complete groups of four; characters after the last complete group
// are ignored. A value holding anything that is not Base64 (a character
// outside the alphabet, or "=" where no padding can stand) yields an empty
// password rather than a half-decoded one.
std::u16string DecodeStoredPassword(const std::u16string& AStored) {
  std::u16string Bytes;
  // The test Index + 4 <= size cannot wrap, so a value shorter than four characters simply decodes
  // to no bytes.
  for (std::size_t Index = 0; Index + 4 <= AStored.size(); Index += 4) {
    const char16_t* Group = AStored.data() + Index;
    const int V0 = Base64Value(Group[0]);
    const int V1 = Base64Value(Group[1]);
    // Padding is accepted only in the third and fourth positions, because '=' in the first two
    // gets -1 from Base64Value. A padded third position makes the fourth count as 0, whatever it
    // holds.
    const bool ThirdPad = Group[2] == u'=';
    const bool FourthPad = Group[3] == u'=';
    const int V2 = ThirdPad ? 0 : Base64Value(Group[2]);
    const int V3 = (ThirdPad || FourthPad) ? 0 : Base64Value(Group[3]);
    if (V0 < 0 || V1 < 0 || V2 < 0 || V3 < 0) return std::u16string();
    const std::uint32_t Value = (static_cast<std::uint32_t>(V0) << 18) | (static_cast<std::uint32_t>(V1) << 12) |
                                (static_cast<std::uint32_t>(V2) << 6) | static_cast<std::uint32_t>(V3);
    // Bytes per group follow the padding: one with "==", two with a single '=', three otherwise.
    Bytes += static_cast<char16_t>((Value >> 16) & 0xFF);
    if (ThirdPad) continue;
    Bytes += static_cast<char16_t>((Value >> 8) & 0xFF);
    if (FourthPad) continue;
    Bytes += static_cast<char16_t>(Value & 0xFF);
  }
  // The decoded bytes go through Crypt, the same call the encoder makes before coding.
  return Crypt(Bytes);
}

// Keeps everything up to and including the last '/', so "/a/b/c.ini" gives "/a/b/". A name without
// '/' gives an empty folder.
std::u16string FolderOf(const std::u16string& AFileName) {
  const std::size_t Slash = AFileName.rfind(u'/');
  return Slash == std::u16string::npos ? std::u16string() : AFileName.substr(0, Slash + 1);
}

// Writes the default only when the key is absent, then reads back, so the field takes what the
// file holds and the later Save completes the file. EnsureBool and EnsureInteger work the same
// way.
void EnsureString(TTavrelIniFile& AIni, const std::u16string& ASection, const std::u16string& AKey,
                  const std::u16string& ADefault, std::u16string& AField) {
  if (!AIni.ValueExists(ASection, AKey)) AIni.WriteString(ASection, AKey, ADefault);
  AField = AIni.ReadString(ASection, AKey, ADefault);
}

void EnsureBool(TTavrelIniFile& AIni, const std::u16string& ASection, const std::u16string& AKey, bool ADefault,
                bool& AField) {
  if (!AIni.ValueExists(ASection, AKey)) AIni.WriteBool(ASection, AKey, ADefault);
  AField = AIni.ReadBool(ASection, AKey, ADefault);
}

void EnsureInteger(TTavrelIniFile& AIni, const std::u16string& ASection, const std::u16string& AKey,
                   std::int32_t ADefault, std::int32_t& AField) {
  if (!AIni.ValueExists(ASection, AKey)) AIni.WriteInteger(ASection, AKey, ADefault);
  AField = AIni.ReadInteger(ASection, AKey, ADefault);
}

// Owner of the process-wide instance; empty until GTavrelClientSettings first succeeds, and again
// after ReleaseTavrelClientSettings.
std::unique_ptr<TTavrelClientSettings> GSettings;

}  // namespace

TTavrelClientSettings::TTavrelClientSettings() : TTavrelClientSettings(std::u16string()) {}

// Both reads run in the constructor, global first. An exception from either leaves no object, and
// a failed global read means the user group is never read.
TTavrelClientSettings::TTavrelClientSettings(const std::u16string& AFileName) : FFileNameOverride(AFileName) {
  ReadGlobalSettings();
  ReadUserSettings();
}

TTavrelClientSettings::~TTavrelClientSettings() = default;

std::u16string TTavrelClientSettings::GetGlobalIniFileName() const {
  // An override makes the global and user groups share one file, since both name getters return
  // it.
  if (!FFileNameOverride.empty()) return FFileNameOverride;
  return IncludeTrailingPathDelimiter(GetTavrelIniPath()) + u"tavrelclient.ini";
}

std::u16string TTavrelClientSettings::GetUserIniFileName() const {
  if (!FFileNameOverride.empty()) return FFileNameOverride;
  return IncludeTrailingPathDelimiter(GetHomeFolder()) + u"tavrel/" + u"ini/" + u"tavrelclient" + u".ini";
}

// Every reading writes the whole file back, so the first reading creates the
// file or completes it with the defaults of missing keys.
void TTavrelClientSettings::ReadGlobalSettings() {
  const std::u16string FileName = GetGlobalIniFileName();
  std::string FailedFolder;
  // The folder error is held and raised only after the keys are read, just before the save that
  // needs the folder.
  const int FolderError = MakeFolders(PathToBytes(FolderOf(FileName)), &FailedFolder);
  TTavrelIniFile Ini(FileName);
  EnsureString(Ini, cSectionConnection, cKeyServerAddress, cDefaultServerAddress, FServerAddress);
  EnsureBool(Ini, cSectionGeneral, cKeyAllowDetailsStorage, false, FAllowDetailsStorage);
  EnsureInteger(Ini, cSectionGeneral, cKeyDetailsPopupTimeout, cDefaultDetailsPopupTimeout, FDetailsPopupTimeout);
  // The language's default is the field's own value at this point, so an absent key is written as
  // whatever FLanguage holds when reading starts.
  EnsureString(Ini, cSectionGeneral, cKeyLanguage, FLanguage, FLanguage);
  // Without its folder the write-back cannot succeed; the folder's error says why.
  if (FolderError != 0) RaiseFolderError(FailedFolder, FolderError);
  Ini.Save();
}

void TTavrelClientSettings::ReadUserSettings() {
  const std::u16string FileName = GetUserIniFileName();
  std::string FailedFolder;
  const int FolderError = MakeFolders(PathToBytes(FolderOf(FileName)), &FailedFolder);
  TTavrelIniFile Ini(FileName);
  EnsureBool(Ini, cSectionGeneral, cKeyKeepUserDetails, false, FKeepUserDetails);
  EnsureString(Ini, cSectionGeneral, cKeyTagData, std::u16string(), FTagData);
  std::u16string StoredPassword;
  // The default is an empty password in its stored form, so an absent key is written in the same
  // form as any stored password and decodes through the same path.
  EnsureString(Ini, cSectionGeneral, cKeyTagPassword, EncodeStoredPassword(std::u16string()), StoredPassword);
  // Only the clear text is kept in the object; the stored form stays local.
  FTagPassword = DecodeStoredPassword(StoredPassword);
  // Without its folder the write-back cannot succeed; the folder's error says why.
  if (FolderError != 0) RaiseFolderError(FailedFolder, FolderError);
  Ini.Save();
}

void TTavrelClientSettings::WriteUserSettings() {
  const std::u16string FileName = GetUserIniFileName();
  // Unlike the reads, a folder that cannot be created ends the write quietly, before the file is
  // opened.
  if (!ForceDirectories(PathToBytes(FolderOf(FileName)))) return;
  TTavrelIniFile Ini(FileName);
  Ini.WriteBool(cSectionGeneral, cKeyKeepUserDetails, FKeepUserDetails);
  Ini.WriteString(cSectionGeneral, cKeyTagData, FTagData);
  // The file receives the encoded form, never FTagPassword itself.
  Ini.WriteString(cSectionGeneral, cKeyTagPassword, EncodeStoredPassword(FTagPassword));
  Ini.Save();
}

void TTavrelClientSettings::WriteGlobalSettings() {
  const std::u16string FileName = GetGlobalIniFileName();
  if (!ForceDirectories(PathToBytes(FolderOf(FileName)))) return;
  TTavrelIniFile Ini(FileName);
  Ini.WriteString(cSectionConnection, cKeyServerAddress, FServerAddress);
  Ini.WriteBool(cSectionGeneral, cKeyAllowDetailsStorage, FAllowDetailsStorage);
  Ini.WriteInteger(cSectionGeneral, cKeyDetailsPopupTimeout, FDetailsPopupTimeout);
  Ini.WriteString(cSectionGeneral, cKeyLanguage, FLanguage);
  Ini.Save();
}

// User group first: when the global write throws, the user group is already saved.
void TTavrelClientSettings::SaveSettings() {
  WriteUserSettings();
  WriteGlobalSettings();
}

void TTavrelClientSettings::SaveUserSettings() { WriteUserSettings(); }

TTavrelClientSettings& GTavrelClientSettings() {
  // If the constructor throws, GSettings stays empty and the next call tries again.
  if (!GSettings) GSettings = std::make_unique<TTavrelClientSettings>();
  return *GSettings;
}

void ReleaseTavrelClientSettings() {
  // Moving the pointer out first leaves GSettings empty before the destructor runs.
  std::unique_ptr<TTavrelClientSettings> Settings = std::move(GSettings);
  Settings.reset();
}

}  // namespace tavrel
