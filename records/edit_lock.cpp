#include "records/edit_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "records/byte_stream.h"

namespace {

// Lock files this process holds, by device and inode (two spellings of one path meet here).
std::mutex g_heldMutex;
std::vector<std::pair<dev_t, ino_t>> g_held;

void NoteHeld(dev_t dev, ino_t ino) {
  std::lock_guard<std::mutex> guard(g_heldMutex);
  g_held.emplace_back(dev, ino);
}

void NoteReleased(dev_t dev, ino_t ino) {
  std::lock_guard<std::mutex> guard(g_heldMutex);
  auto it = std::find(g_held.begin(), g_held.end(), std::make_pair(dev, ino));
  if (it != g_held.end()) g_held.erase(it);
}

std::string FolderPart(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NamePart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What takes the lock's name when it cannot serve as a lock (err: the open's error); empty when
// it is nothing in particular (then the system's error text says enough).
std::string Occupant(const std::string& lockPath, int err) {
  struct stat st;
  if (::lstat(lockPath.c_str(), &st) != 0) return std::string();
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (!S_ISREG(st.st_mode)) return "something that is not a plain file";
  if (err == EACCES && st.st_uid != ::geteuid()) return "a file of another user that this user may not read";
  return std::string();
}

std::string CannotServe(const std::string& lockPath, const std::string& containerPath,
                        const std::string& what) {
  return "cannot take the edit lock of '" + containerPath + "': its name '" + lockPath + "' is taken by " +
         what +
         ", which cannot serve as a lock; nothing was changed (its owner, or the owner of the folder, "
         "can remove it)";
}

}  // namespace

std::string CanonicalFilePath(const std::string& path) {
  struct stat st;
  // A link another user planted in a shared folder is not followed for writing, so its own name is
  // the one to lock.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && OutputLinkAllowed(path)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      std::string out = real;
      ::free(real);
      return out;
    }
  }
  char* folder = ::realpath(FolderPart(path).c_str(), nullptr);
  if (!folder) return path;
  std::string out = folder;
  ::free(folder);
  if (out.empty() || out.back() != '/') out += '/';
  return out + NamePart(path);
}

std::string CEditLock::LockPathFor(const std::string& containerPath) {
  std::string canonical = CanonicalFilePath(containerPath);
  std::string base = NamePart(canonical);
  if (base.size() > 200) base.resize(200);  // room for the suffix within the longest name
  std::string folder = FolderPart(canonical);
  return (folder == "/" ? std::string() : folder) + "/." + base + ".quillora-lock";
}

bool CEditLock::HeldByThisProcess(const std::string& containerPath) {
  struct stat st;
  if (::lstat(LockPathFor(containerPath).c_str(), &st) != 0) return false;
  std::lock_guard<std::mutex> guard(g_heldMutex);
  return std::find(g_held.begin(), g_held.end(), std::make_pair(st.st_dev, st.st_ino)) != g_held.end();
}

CEditLock::CEditLock(CEditLock&& other) noexcept { *this = std::move(other); }

CEditLock& CEditLock::operator=(CEditLock&& other) noexcept {
  if (this != &other) {
    Release();
    m_fd = std::exchange(other.m_fd, -1);
    m_dev = other.m_dev;
    m_ino = other.m_ino;
    m_sLockPath = std::move(other.m_sLockPath);
    m_sContainer = std::move(other.m_sContainer);
  }
  return *this;
}

bool CEditLock::Acquire(const std::string& containerPath, std::string* error, int waitMs) {
  Release();
  m_bBusy = false;
  const std::string lockPath = LockPathFor(containerPath);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
  int pause = 5;
  for (;;) {
    // Not blocking: a FIFO at the lock's name must not stop the editor.
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, 0644);
    if (fd >= 0) {
      // Readable by everyone, whatever the umask: whoever may replace the container (anyone who may
      // write its folder, owner, group or other, which the lock's maker cannot know) must be able to
      // open the lock after this editor has gone, or a lock left behind would block them for good.
      // flock() needs only a descriptor open for reading, and the file is empty, so reading it
      // tells nothing.
      (void)::fchmod(fd, 0644);
    } else if (errno == EEXIST) {
      fd = ::open(lockPath.c_str(), O_RDWR | flags);
      if (fd < 0 && errno == EACCES) fd = ::open(lockPath.c_str(), O_RDONLY | flags);
      if (fd < 0 && errno == ENOENT) continue;  // its holder removed it just now
    }
    if (fd < 0) {
      const int e = errno;
      const std::string what = Occupant(lockPath, e);
      if (error)
        *error = !what.empty() ? CannotServe(lockPath, containerPath, what)
                               : "cannot make the edit lock '" + lockPath + "' of '" + containerPath +
                                     "': " + SystemErrorText(e);
      return false;
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      ::close(fd);
      if (error) *error = CannotServe(lockPath, containerPath, "something that is not a plain file");
      return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The holder before us removes the lock file as it lets go: the lock counts only on the file
      // that is still at the lock path.
      struct stat mine, there;
      if (::fstat(fd, &mine) == 0 && ::lstat(lockPath.c_str(), &there) == 0 && mine.st_dev == there.st_dev &&
          mine.st_ino == there.st_ino) {
        m_fd = fd;
        m_dev = mine.st_dev;
        m_ino = mine.st_ino;
        m_sLockPath = lockPath;
        m_sContainer = containerPath;
        NoteHeld(m_dev, m_ino);
        return true;
      }
      ::close(fd);
      continue;
    }
    int e = errno;
    ::close(fd);
    if (e != EWOULDBLOCK && e != EINTR) {
      if (error)
        *error =
            "cannot take the edit lock '" + lockPath + "' of '" + containerPath + "': " + SystemErrorText(e);
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      m_bBusy = true;
      if (error)
        *error = "another program is editing '" + containerPath + "' (it holds the lock '" + lockPath +
                 "'); nothing was changed, try again when it has finished";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    pause = std::min(pause * 2, 50);
  }
}

void CEditLock::Release() {
  if (m_fd < 0) return;
  struct stat there;
  if (::lstat(m_sLockPath.c_str(), &there) == 0 && there.st_dev == m_dev && there.st_ino == m_ino)
    ::unlink(m_sLockPath.c_str());
  NoteReleased(m_dev, m_ino);
  ::close(m_fd);
  m_fd = -1;
  m_sLockPath.clear();
  m_sContainer.clear();
}
