#pragma once

#include <cstdint>
#include <string>

namespace tavrel {

// The client's settings: the business server's address, the language and the
// stored user (tag) details, kept in "tavrelclient.ini" in the per-user ini
// folder. Creating the object reads the file (writing the defaults of missing
// keys back); SaveSettings writes the user group, then the global group.
// Setters only store; nothing reaches the file before the next save, and
// destroying the object writes nothing.
//
// Used on the user-interface thread only; the object has no lock.
class TTavrelClientSettings {
public:
  // Reads the settings file under the user's home folder (GetHomeFolder).
  TTavrelClientSettings();
  // Reads the settings file at AFileName instead (UTF-8 path); for tests and
  // tools that keep the file elsewhere.
  explicit TTavrelClientSettings(const std::u16string& AFileName);
  virtual ~TTavrelClientSettings();

  TTavrelClientSettings(const TTavrelClientSettings&) = delete;
  TTavrelClientSettings& operator=(const TTavrelClientSettings&) = delete;

  // Writes the user group, then the global group. Errors of the file layer
  // reach the caller; when the ini folder cannot be created the save does
  // nothing and reports nothing.
  void SaveSettings();
  // Writes the user group alone.
  void SaveUserSettings();

  const std::u16string& ServerAddress() const { return FServerAddress; }
  void SetServerAddress(const std::u16string& AValue) { FServerAddress = AValue; }

  bool KeepUserDetails() const { return FKeepUserDetails; }
  void SetKeepUserDetails(bool AValue) { FKeepUserDetails = AValue; }

  bool AllowDetailsStorage() const { return FAllowDetailsStorage; }
  void SetAllowDetailsStorage(bool AValue) { FAllowDetailsStorage = AValue; }

  std::int32_t DetailsPopupTimeout() const { return FDetailsPopupTimeout; }
  void SetDetailsPopupTimeout(std::int32_t AValue) { FDetailsPopupTimeout = AValue; }

  const std::u16string& TagData() const { return FTagData; }
  void SetTagData(const std::u16string& AValue) { FTagData = AValue; }

  // Clear text in memory; scrambled and Base64-encoded in the file. A stored
  // value that is not valid Base64 reads as an empty password.
  const std::u16string& TagPassword() const { return FTagPassword; }
  void SetTagPassword(const std::u16string& AValue) { FTagPassword = AValue; }

  const std::u16string& Language() const { return FLanguage; }
  void SetLanguage(const std::u16string& AValue) { FLanguage = AValue; }

private:
  std::u16string GetGlobalIniFileName() const;
  std::u16string GetUserIniFileName() const;
  void ReadGlobalSettings();
  void ReadUserSettings();
  void WriteUserSettings();
  void WriteGlobalSettings();

  std::u16string FServerAddress;
  bool FKeepUserDetails = false;
  bool FAllowDetailsStorage = false;
  std::int32_t FDetailsPopupTimeout = 0;
  std::u16string FTagPassword;
  std::u16string FTagData;
  std::u16string FLanguage;

  // Empty: the file lies in the per-user ini folder.
  const std::u16string FFileNameOverride;
};

// The process-wide settings, created (and read) on first use. When creating
// them fails the error reaches the caller and the next call tries again.
// User-interface thread only.
TTavrelClientSettings& GTavrelClientSettings();

// Releases the process-wide settings (writing nothing); safe to call when they
// do not exist. The end of the program calls it through ReleaseProcessWideObjects.
void ReleaseTavrelClientSettings();

}  // namespace tavrel
