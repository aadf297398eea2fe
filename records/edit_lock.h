// The edit lock of a signed file: every read-modify-write of a *.SF file holds it from the read to
// the rename of the new file, so two editors never overwrite each other's change.
//
// The lock is an exclusive flock() on a lock file beside the container, ".NAME.quillora-lock" in the
// container's folder (NAME the container's file name, after following a symbolic link to the file
// it names, unless OutputLinkAllowed() refuses the link). The lock file is made when the lock is
// taken and removed when it is released; one left behind by a killed editor holds no lock and is
// reused (and removed) by the next editor. It is readable by everyone whatever the umask, so that
// the next editor may be another user. A lock name taken by what cannot serve as a lock (a folder,
// a link, another user's unreadable file) is named in the error. Advisory: it binds the programs
// that take it (quillora-cli, the document window, CSignatureFile::Save).
// Readers (verify, inspect) need no lock, since a save replaces the file by an atomic rename.
#pragma once

#include <sys/types.h>

#include <string>

class CEditLock {
 public:
  // How long Acquire() waits for another editor by default.
  static constexpr int kDefaultWaitMs = 20000;

  CEditLock() = default;
  ~CEditLock() { Release(); }
  CEditLock(const CEditLock&) = delete;
  CEditLock& operator=(const CEditLock&) = delete;
  CEditLock(CEditLock&& other) noexcept;
  CEditLock& operator=(CEditLock&& other) noexcept;

  // Takes the edit lock of the signed file at containerPath (which need not exist yet), waiting at
  // most waitMs milliseconds for an editor that holds it (0: do not wait). False, with a plain
  // sentence in *error, when another editor keeps it that long or the lock file cannot be made.
  // Within one process a second lock of the same file waits like one of another process.
  bool Acquire(const std::string& containerPath, std::string* error = nullptr, int waitMs = kDefaultWaitMs);
  // Gives the lock up (and removes the lock file). Nothing when not held.
  void Release();
  bool IsHeld() const { return m_fd >= 0; }
  // After a failed Acquire(): another editor kept the lock (rather than a file error).
  bool WasBusy() const { return m_bBusy; }
  // The path given to Acquire() while held.
  const std::string& ContainerPath() const { return m_sContainer; }

  // The lock file of a container: ".NAME.quillora-lock" beside the file that containerPath names.
  static std::string LockPathFor(const std::string& containerPath);
  // Whether this process holds the edit lock of the file at containerPath (through any CEditLock).
  static bool HeldByThisProcess(const std::string& containerPath);

 private:
  int m_fd = -1;
  bool m_bBusy = false;
  dev_t m_dev = 0;
  ino_t m_ino = 0;
  std::string m_sLockPath;
  std::string m_sContainer;
};

// The canonical form of a container path: the folder resolved (realpath) and the file itself
// followed when it is a symbolic link, so two spellings of one file compare equal. The path as
// given when the folder cannot be resolved.
std::string CanonicalFilePath(const std::string& path);
