#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrel {

// The way the logging area's files reach the disk: the log and error files
// and the INI files write and flush through it, and files are made and named
// without replacing others through it. A test stands in a device that fails
// (a full disk after N bytes, a failing flush, a file system that can
// neither link nor rename without replacing); the default is the operating
// system's.
class TFileDevice {
public:
  virtual ~TFileDevice() = default;
  // As write(2): the bytes written, or -1 with errno set.
  virtual ssize_t Write(int AHandle, const void* AData, std::size_t ACount);
  // As fsync(2): 0, or -1 with errno set.
  virtual int Sync(int AHandle);
  // As open(2) of AFolder with O_TMPFILE and AFlags: a new file without a
  // name, or -1 with errno set.
  virtual int OpenNameless(const char* AFolder, int AFlags, mode_t AMode);
  // As renameat2(2) with RENAME_NOREPLACE, both paths from the working folder.
  virtual int RenameNoReplace(const char* AFrom, const char* ATo);
  // As linkat(2).
  virtual int Link(int AFromFolder, const char* AFrom, int AToFolder, const char* ATo, int AFlags);
};

// The device in use. SetFileDevice(nullptr) restores the operating
// system's; a device set here must outlive its use.
TFileDevice& FileDevice();
void SetFileDevice(TFileDevice* ADevice);

// Writes all of ABytes, going on after short writes; false (errno set) on
// the first failure. AWritten, when given, receives the bytes written.
bool WriteAll(int AHandle, std::string_view ABytes, std::size_t* AWritten = nullptr);

// As flock(2) with AOperation (LOCK_SH, LOCK_EX, LOCK_UN), going on after
// interruptions. Where the file system has no such locks the file stays
// unlocked.
void LockFile(int AHandle, int AOperation);

// Creates the folder APath (bytes) with its missing parents: 0 when it is a
// folder afterwards, else why not, as an errno of the first folder that
// could not be made (named in AFailedFolder when given). A name taken by
// something else gives EEXIST (a link to nothing) or ENOTDIR, a link that
// cannot be followed the error of following it (ELOOP).
int MakeFolders(const std::string& APath, std::string* AFailedFolder = nullptr);
// MakeFolders; true when APath is a folder afterwards.
bool ForceDirectories(const std::string& APath);
// Raises Exception naming AFolder (bytes) and the errno AError of making it.
[[noreturn]] void RaiseFolderError(const std::string& AFolder, int AError);

// Gives the file AFrom the name ATo in one step, never replacing a file of
// that name (bytes, both). 0, or the errno: EEXIST when ATo is taken, EXDEV
// when the two lie on different file systems.
int MoveFileNoReplace(const std::string& AFrom, const std::string& ATo);

// As MoveFileNoReplace, for a caller that holds a lock which every process
// moving a file to ATo's name takes: where the file system can neither
// rename without replacing nor link, it looks that ATo is free, then renames.
int MoveFileNoReplaceLocked(const std::string& AFrom, const std::string& ATo);

// Makes the file APath (bytes) holding ABytes in one step, so that nobody
// finds it without them, unless a file of that name exists. 0, or the errno
// (EEXIST when the name is taken). Where the file system allows, the file
// has no name at all until it holds them, so that a crash leaves nothing
// behind; elsewhere it is written under a temporary name beside APath first.
int CreateFileNoReplace(const std::string& APath, std::string_view ABytes);

// Copies the file open at ASource (readable; from its start to its end) to
// the new file ATo (bytes), which gets its name only once the copy is whole
// and flushed to disk; a failed copy leaves nothing behind. 0, or the errno
// (EEXIST when ATo is taken).
int CopyToNewFile(int ASource, const std::string& ATo);

// Replaces the file at APath (a path of bytes) with ABytes as one step: the
// bytes go to a new file beside it, which is flushed to disk and then renamed
// over the old one, so a failure at any point leaves the old file whole. The
// new file keeps the old one's permissions; a symbolic link is followed and
// its target replaced. Raises Exception on failure.
void ReplaceFile(const std::string& APath, std::string_view ABytes);

}  // namespace tavrel
