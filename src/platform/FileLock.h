#pragma once
// Files shared between programs: an exclusive lock held for an object's
// lifetime, whole-file reads and atomic replacement.

#include <cstdint>
#include <string>

namespace platform {

// An exclusive advisory lock on a file (flock). The lock belongs to the open
// file description, so a second FileLock on the same path conflicts even in the
// same process. It is released when the object is destroyed, on Unlock(), or
// when the process dies. The holder writes its pid into the file so that a
// refused program can say who holds it.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;

  // Takes the lock without waiting, creating the file when missing. Returns 0,
  // or an errno: EWOULDBLOCK when another holder has it (holderPid then gets
  // the pid it recorded, 0 when unknown).
  int TryLock(const std::string& path, long& holderPid);
  bool Held() const { return fd_ >= 0; }
  void Unlock();

 private:
  int fd_ = -1;
};

// Reads a whole file. Returns 0 or an errno (ENOENT when it does not exist).
// The file may be reached through a link (a lab file the operator names);
// files of the working directory are read with ReadWorkdirFile.
int ReadWholeFile(const std::string& path, std::string& contents);

// Reads what is left of an open file into contents: 0, an errno, or EFBIG
// (contents empty) when it holds more than maxBytes.
int ReadAllFrom(int fd, std::string& contents, uint64_t maxBytes);

// Replaces a file atomically: writes a temporary file beside it, flushes it to
// disk and renames it over the target, so a reader sees the old or the new
// contents, never a part. Returns 0 or an errno.
int WriteFileAtomically(const std::string& path, const std::string& contents);

// Removes a file; a missing file is not an error. Returns 0 or an errno.
int RemoveFile(const std::string& path);

// Renames a file, replacing the target. Returns 0 or an errno.
int RenameFile(const std::string& from, const std::string& to);

// Whether path names an existing directory.
bool IsDirectory(const std::string& path);

// The calling process's id.
long ProcessId();

// The system's text for an errno.
std::string ErrorText(int err);

}  // namespace platform
