#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrel {

// An INI file held whole in memory: loaded when opened, written back whole
// when saved or released. Section and key names match regardless of the
// letter case of A-Z. The file is written back in the encoding it was read
// in (UTF-8, UTF-16 LE or BE), always with its byte-order mark; a new file
// or one without a mark becomes UTF-8 with the mark.
class TTavrelIniFile {
public:
  // Loads the file when it exists, else starts empty. Raises Exception when
  // an existing file cannot be read, is no regular file (a pipe, a device, a
  // folder: refused without waiting on it), holds more than a few MiB or is
  // not valid text in its encoding.
  explicit TTavrelIniFile(const std::u16string& AFileName);
  // Writes the content back unless Save has done so since the last change;
  // a failure here is swallowed (call Save to see it).
  ~TTavrelIniFile();

  TTavrelIniFile(const TTavrelIniFile&) = delete;
  TTavrelIniFile& operator=(const TTavrelIniFile&) = delete;

  const std::u16string& FileName() const { return FFileName; }

  bool SectionExists(const std::u16string& ASection) const;
  bool ValueExists(const std::u16string& ASection, const std::u16string& AIdent) const;

  std::u16string ReadString(const std::u16string& ASection, const std::u16string& AIdent,
                            const std::u16string& ADefault) const;
  // Decimal with one optional sign, or hexadecimal after "$" or "0x"/"0X"
  // taken as a 32-bit pattern; anything else yields ADefault.
  std::int32_t ReadInteger(const std::u16string& ASection, const std::u16string& AIdent,
                           std::int32_t ADefault) const;
  // An integer value: zero is false, any other true; else ADefault.
  bool ReadBool(const std::u16string& ASection, const std::u16string& AIdent, bool ADefault) const;

  void WriteString(const std::u16string& ASection, const std::u16string& AIdent,
                   const std::u16string& AValue);
  void WriteInteger(const std::u16string& ASection, const std::u16string& AIdent,
                    std::int32_t AValue);
  void WriteBool(const std::u16string& ASection, const std::u16string& AIdent, bool AValue);

  // Writes the whole content back now, as one step: on any failure the file
  // stays as it was (a file its owner made read-only is not replaced).
  // Raises Exception when the file cannot be written.
  void Save();

private:
  enum class TEncoding { Utf8, Utf16LE, Utf16BE };
  struct TLine {
    bool IsKey = false;
    std::u16string Text;  // the trimmed line when it names no key
    std::u16string Key;
    std::u16string Value;
  };
  struct TSection {
    std::u16string Name;
    std::vector<TLine> Lines;
  };

  const TSection* FindSection(const std::u16string& ASection) const;
  const TLine* FindKey(const std::u16string& ASection, const std::u16string& AIdent) const;
  void Load(const std::string& ABytes);

  std::u16string FFileName;
  TEncoding FEncoding = TEncoding::Utf8;
  std::vector<TSection> FSections;
  bool FSaved = false;
};

// Parses an INI integer value as ReadInteger does; false when it does not parse.
bool TryParseIniInteger(const std::u16string& AValue, std::int32_t& AResult);

}  // namespace tavrel
