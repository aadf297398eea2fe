// Edits keep what was signed: what a save embeds, the edit lock, the file identity check, the
// temporaries of saves and the bytes after a container's end. Saves keep to their owner and their
// folder: the modes of temporaries and files, links planted by others, lock files of other users.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <utility>

#include "progress/log_sink.h"
#include "record_fixtures.h"
#include "records/container_file.h"
#include "records/edit_lock.h"
#include "records/record_stream.h"
#include "records/signature_file.h"
#include "scratch_folder.h"

using namespace fixtures;

namespace {

class EditSafety : public fixtures::CScratchFolderTest {
 protected:
  // A container whose file hash is the SHA-512 of `signedBytes` (none when empty), naming the
  // document at docPath, with the embed flag.
  static void Prepare(CSignatureFile& f, const std::string& docPath,
                      const std::vector<uint8_t>& signedBytes) {
    f.m_sTitle = "Doc";
    f.m_sFileName = "doc.bin";
    f.m_sFilePath = docPath;
    f.m_bEmbed = 1;
    if (!signedBytes.empty()) {
      auto hash = Sha512(signedBytes);
      f.SetFileHash(hash.data(), hash.size());
    }
    auto s = std::make_unique<CSignatureData>();
    FillPerson(*s);
    f.m_SignatureList.push_back(std::move(s));
  }
  bool HasTemporary() const {
    for (const std::string& name : Names())
      if (name.find(".quillora-tmp-") != std::string::npos) return true;
    return false;
  }
  // The document embedded in the container file at path (decrypted with `password` when given).
  static std::vector<uint8_t> Embedded(const std::string& path, const std::string& password = "") {
    CSignatureFile g;
    EXPECT_TRUE(g.LoadFile(path, nullptr));
    std::string out = path + ".out";
    std::string error;
    bool ok = (password.empty() || g.CheckEmbeddedPassword(password)) &&
              ExportEmbeddedToFile(g, *g.Source(), out, nullptr, error) == EExportResult::kDone;
    EXPECT_TRUE(ok);
    auto bytes = Slurp(out);
    std::filesystem::remove(out);
    return bytes;
  }
};

// Runs fn in a child process as the user and group uid; returns what fn returned.
std::string AsUser(uid_t uid, const std::function<std::string()>& fn) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    std::string text = setgid(uid) == 0 && setuid(uid) == 0 ? fn() : "cannot become the other user";
    (void)!write(out[1], text.data(), text.size());
    _exit(0);
  }
  close(out[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return text;
}

unsigned ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000;
}

constexpr uid_t kOtherUser = 65534;

}  // namespace

// The description's document path is not signed: a save embeds a document only when its bytes are
// the signed ones, or (with no file hash yet) when the person chose it for this save.
TEST_F(EditSafety, EmbedsOnlyTheSignedDocument) {
  const auto signedDoc = RandomBytes(70000, 1), otherDoc = RandomBytes(70000, 2);
  struct Case {
    const char* name;
    bool haveHash, chosen, sameBytes, encrypt, saved;
  } cases[] = {
      {"named elsewhere, the signed bytes", true, false, true, false, true},
      {"named elsewhere, the signed bytes, encrypted", true, false, true, true, true},
      {"chosen, the signed bytes", true, true, true, false, true},
      {"named elsewhere, other bytes", true, false, false, false, false},
      {"named elsewhere, other bytes, encrypted", true, false, false, true, false},
      {"chosen, but other bytes than the file hash", true, true, false, false, false},
      {"chosen, no file hash yet", false, true, false, false, true},
      {"not chosen, no file hash", false, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir + "/a.SF", doc = dir + "/doc.bin";
    Put(target, {'o', 'l', 'd'});
    Put(doc, c.sameBytes ? signedDoc : otherDoc);
    CSignatureFile f;
    Prepare(f, doc, c.haveHash ? signedDoc : std::vector<uint8_t>{});
    if (c.encrypt) {
      f.m_bEncrypt = 1;
      f.SetEmbeddedPassword("pw");
    }
    SSaveOptions options;
    options.documentChosen = c.chosen;
    // Whether a temporary file was there when the document was first read: a document the person
    // did not choose is checked before any of its bytes is written anywhere.
    std::optional<bool> firstReadIntoTemporary;
    options.keepRunning = [&] {
      if (!firstReadIntoTemporary) firstReadIntoTemporary = HasTemporary();
      return true;
    };
    CMemoryLog log;
    ASSERT_EQ(f.Save(target, &log, options), c.saved) << log.Text();
    if (c.haveHash || c.chosen) {
      ASSERT_TRUE(firstReadIntoTemporary.has_value());
      EXPECT_EQ(*firstReadIntoTemporary, c.chosen);
    }
    if (c.saved) {
      EXPECT_EQ(f.LastSaveError(), ESaveError::kNone);
      EXPECT_EQ(Embedded(target, c.encrypt ? "pw" : ""), Slurp(doc));
    } else {
      EXPECT_EQ(f.LastSaveError(), ESaveError::kDocumentMismatch);
      EXPECT_NE(log.Text().find(c.haveHash ? "is not the signed document" : "holds no file hash"),
                std::string::npos)
          << log.Text();
      EXPECT_EQ(Slurp(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
      EXPECT_FALSE(f.HasEmbeddedFile());
      EXPECT_EQ(Names(), (std::vector<std::string>{"a.SF", "doc.bin"}));  // no temporary, no lock file
    }
  }
}

// A document that passed the check and changes before it is copied is not embedded: the copying
// read hashes again, and the temporary is given up.
TEST_F(EditSafety, DocumentChangedAfterItsCheckIsNotEmbedded) {
  const auto signedDoc = RandomBytes(70000, 1), otherDoc = RandomBytes(70000, 2);
  const std::string target = dir + "/a.SF", doc = dir + "/doc.bin";
  Put(target, {'o', 'l', 'd'});
  Put(doc, signedDoc);
  CSignatureFile f;
  Prepare(f, doc, signedDoc);
  SSaveOptions options;
  bool changed = false;
  options.keepRunning = [&] {
    if (!changed && HasTemporary()) {
      Overwrite(doc, otherDoc);
      changed = true;
    }
    return true;
  };
  CMemoryLog log;
  EXPECT_FALSE(f.Save(target, &log, options));
  EXPECT_TRUE(changed);
  EXPECT_NE(log.Text().find("was changed while it was being embedded"), std::string::npos) << log.Text();
  EXPECT_EQ(Slurp(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_FALSE(f.HasEmbeddedFile());
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.SF", "doc.bin"}));
}

// A new container takes its file hash from the bytes it embeds, in the same pass, and can be signed
// right then (beforeBody); a refusal there writes nothing and leaves no hash behind.
TEST_F(EditSafety, ChosenDocumentIsHashedAsItIsEmbedded) {
  const auto doc = RandomBytes(100000, 5);
  const std::string target = dir + "/a.SF", docPath = dir + "/doc.bin";
  Put(docPath, doc);
  for (bool accept : {false, true}) {
    SCOPED_TRACE(accept);
    CSignatureFile f;
    Prepare(f, docPath, {});
    SSaveOptions options;
    options.documentChosen = true;
    std::vector<uint8_t> seen;
    options.beforeBody = [&] {
      seen = f.m_pFileHash;
      return accept;
    };
    EXPECT_EQ(f.Save(target, nullptr, options), accept);
    EXPECT_EQ(seen, Sha512(doc));
    if (!accept) {
      EXPECT_EQ(f.LastSaveError(), ESaveError::kRefused);
      EXPECT_TRUE(f.m_pFileHash.empty());
      EXPECT_EQ(Names(), (std::vector<std::string>{"doc.bin"}));
    } else {
      CSignatureFile g;
      ASSERT_TRUE(g.LoadFile(target, nullptr));
      EXPECT_EQ(g.m_pFileHash, Sha512(doc));
      EXPECT_EQ(Embedded(target), doc);
    }
  }
}

// A container that holds an embedded document keeps exactly those bytes: copied from the file it
// was read from, whatever its description names and whatever is at its path by now.
TEST_F(EditSafety, KeepsTheEmbeddedBytesItReadAndRefusesAFileChangedSince) {
  const auto doc = RandomBytes((3u << 20) + 5, 3);
  const std::string sf = dir + "/a.SF", docPath = dir + "/doc.bin", secret = dir + "/secret.txt";
  Put(docPath, doc);
  Put(secret, {'k', 'e', 'y'});
  CSignatureFile f;
  Prepare(f, docPath, doc);
  ASSERT_TRUE(f.Save(sf, nullptr, [] {
    SSaveOptions o;
    o.documentChosen = true;
    return o;
  }()));
  std::filesystem::remove(docPath);

  CSignatureFile g;
  ASSERT_TRUE(g.LoadFile(sf, nullptr));
  EXPECT_TRUE(g.IsUnchangedOnDisk(sf));
  EXPECT_TRUE(g.IsUnchangedOnDisk(dir + "/./a.SF"));  // another spelling of the same file
  g.m_sFilePath = secret;                             // a description rewritten after signing
  g.m_sComments = "a comment";
  ASSERT_TRUE(g.Save(sf, nullptr));
  EXPECT_TRUE(g.IsUnchangedOnDisk(sf));
  auto saved = Slurp(sf);
  EXPECT_EQ(std::vector<uint8_t>(saved.begin() + 14, saved.begin() + 14 + static_cast<long>(doc.size())),
            doc);

  // Another program replaces the file: the next save refuses, and leaves its file alone.
  CSignatureFile other;
  Put(docPath, {'n', 'e', 'w'});
  Prepare(other, docPath, {'n', 'e', 'w'});
  ASSERT_TRUE(other.Save(sf + ".new", nullptr));
  std::filesystem::rename(sf + ".new", sf);
  auto theirs = Slurp(sf);
  EXPECT_FALSE(g.IsUnchangedOnDisk(sf));
  CMemoryLog log;
  g.m_sComments = "mine";
  EXPECT_FALSE(g.Save(sf, &log));
  EXPECT_EQ(g.LastSaveError(), ESaveError::kChangedOnDisk);
  EXPECT_NE(log.Text().find("was changed or replaced by another program"), std::string::npos);
  EXPECT_EQ(Slurp(sf), theirs);

  // Replacing it after all (the person said so) writes this container's own embedded bytes; so
  // does a save under another name after the original file is gone.
  SSaveOptions replace;
  replace.replaceChanged = true;
  ASSERT_TRUE(g.Save(sf, nullptr, replace));
  EXPECT_EQ(Embedded(sf), doc);
  std::filesystem::rename(sf, dir + "/moved.SF");
  std::filesystem::remove(dir + "/moved.SF");
  ASSERT_TRUE(g.Save(dir + "/copy.SF", nullptr));
  EXPECT_EQ(Embedded(dir + "/copy.SF"), doc);

  // A file rewritten in place (same inode and size) is a change as well.
  CSignatureFile h;
  ASSERT_TRUE(h.LoadFile(dir + "/copy.SF", nullptr));
  struct timespec later[2] = {{0, UTIME_OMIT}, {0, 0}};
  clock_gettime(CLOCK_REALTIME, &later[1]);
  later[1].tv_sec += 5;
  ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/copy.SF").c_str(), later, 0), 0);
  EXPECT_FALSE(h.IsUnchangedOnDisk(dir + "/copy.SF"));
  EXPECT_FALSE(h.IsUnchangedOnDisk(dir + "/other.SF"));
}

TEST_F(EditSafety, EditLockIsExclusiveBoundedAndLeavesNoFile) {
  const std::string sf = dir + "/a.SF";
  CEditLock a, b;
  ASSERT_TRUE(a.Acquire(sf));
  EXPECT_EQ(CEditLock::LockPathFor(sf), dir + "/.a.SF.quillora-lock");
  EXPECT_TRUE(std::filesystem::exists(dir + "/.a.SF.quillora-lock"));
  EXPECT_TRUE(
      CEditLock::HeldByThisProcess(dir + "/../" + std::filesystem::path(dir).filename().string() + "/a.SF"));
  EXPECT_FALSE(CEditLock::HeldByThisProcess(dir + "/b.SF"));

  std::string error;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(b.Acquire(sf, &error, 150));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_TRUE(b.WasBusy());
  EXPECT_NE(error.find("another program is editing"), std::string::npos) << error;

  a.Release();
  EXPECT_FALSE(std::filesystem::exists(dir + "/.a.SF.quillora-lock"));
  EXPECT_TRUE(b.Acquire(sf, &error, 0));
  b.Release();

  // A lock file left by a killed editor holds nothing.
  Put(dir + "/.a.SF.quillora-lock", {});
  EXPECT_TRUE(a.Acquire(sf, &error, 0));
  a.Release();
  EXPECT_TRUE(Names().empty());

  // No folder to put it in: a plain failure, not a wait.
  EXPECT_FALSE(a.Acquire(dir + "/no/such/a.SF", &error, 5000));
  EXPECT_FALSE(a.WasBusy());
}

// A save waits for the lock another process holds, and gives up after its wait, writing nothing.
TEST_F(EditSafety, SaveWaitsForAnotherEditorThenFails) {
  const std::string sf = dir + "/a.SF";
  CSignatureFile f;
  Prepare(f, dir + "/missing.bin", {});
  f.m_bEmbed = 0;
  ASSERT_TRUE(f.Save(sf, nullptr));
  const auto before = Slurp(sf);

  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(release[1]);
    close(ready[0]);
    CEditLock lock;
    char c = lock.Acquire(sf) ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);  // until the parent closes its end
    _exit(0);
  }
  close(release[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  SSaveOptions options;
  options.lockWaitMs = 100;
  CMemoryLog log;
  f.m_sComments = "blocked";
  EXPECT_FALSE(f.Save(sf, &log, options));
  EXPECT_EQ(f.LastSaveError(), ESaveError::kBusy);
  EXPECT_NE(log.Text().find("another program is editing"), std::string::npos);
  EXPECT_EQ(Slurp(sf), before);
  close(release[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(f.Save(sf, nullptr, options));
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.SF"}));
}

TEST_F(EditSafety, StaleTemporariesGoLiveOnesStay) {
  const std::string sf = dir + "/a.SF";
  CSignatureFile f;
  Prepare(f, dir + "/missing.bin", {});
  f.m_bEmbed = 0;
  ASSERT_TRUE(f.Save(sf, nullptr));

  Put(dir + "/.a.SF.quillora-tmp-AAAAAA", {'s', 't', 'a', 'l', 'e'});  // a save killed half way
  Put(dir + "/.a.SF.quillora-tmp-BBBBBB", {'l', 'i', 'v', 'e'});       // a save running
  Put(dir + "/.b.SF.quillora-tmp-CCCCCC", {'b'});                      // another file's
  Put(dir + "/.a.SF.1234abcd.tmp", {'?'});                             // not ours to judge
  int live = open((dir + "/.a.SF.quillora-tmp-BBBBBB").c_str(), O_RDONLY);
  ASSERT_EQ(flock(live, LOCK_EX), 0);
  ASSERT_TRUE(f.Save(sf, nullptr));
  EXPECT_EQ(Names(), (std::vector<std::string>{".a.SF.1234abcd.tmp", ".a.SF.quillora-tmp-BBBBBB",
                                               ".b.SF.quillora-tmp-CCCCCC", "a.SF"}));
  close(live);

  // A save's own temporary is named for its target and locked while it lives.
  CAtomicFileOutStream out;
  ASSERT_TRUE(out.Open(sf));
  EXPECT_EQ(out.TemporaryPath().rfind(dir + "/.a.SF.quillora-tmp-", 0), 0u);
  int probe = open(out.TemporaryPath().c_str(), O_RDONLY);
  EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0);
  close(probe);
  EXPECT_FALSE(std::filesystem::exists(dir + "/.a.SF.quillora-tmp-BBBBBB"));  // free by now: gone with Open
  EXPECT_EQ(CAtomicFileOutStream::RemoveStaleTemporaries(sf), 0);
  EXPECT_TRUE(std::filesystem::exists(out.TemporaryPath()));
  out.Abandon();
}

// A half-written file is its owner's alone; the rename gives it its final mode: the umask's for a
// new shared file, its own bits for a replaced one, never more than its owner's for a private one,
// and its owner's to run for a private program.
TEST_F(EditSafety, TemporaryIsPrivateUntilTheRenameGivesTheFinalMode) {
  struct {
    EFileAccess access;
    int before;  // the replaced file's mode, -1: none
    mode_t umask;
    unsigned want;
  } const cases[] = {
      {EFileAccess::kShared, -1, 022, 0644},       {EFileAccess::kShared, -1, 027, 0640},
      {EFileAccess::kShared, 0664, 077, 0664},     {EFileAccess::kOwnerOnly, -1, 0, 0600},
      {EFileAccess::kOwnerOnly, 0644, 022, 0600},  {EFileAccess::kOwnerOnly, 0400, 022, 0400},
      {EFileAccess::kOwnerProgram, -1, 077, 0700}, {EFileAccess::kOwnerProgram, 0755, 022, 0700},
  };
  const mode_t saved = umask(022);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(i);
    const std::string path = dir + "/f" + std::to_string(i);
    if (c.before >= 0) {
      Put(path, {'o', 'l', 'd'});
      ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.before)), 0);
    }
    umask(c.umask);
    CAtomicFileOutStream out;
    ASSERT_TRUE(out.Open(path, nullptr, c.access));
    out.Write("new", 3);
    EXPECT_EQ(ModeOf(out.TemporaryPath()), 0600u);
    ASSERT_TRUE(out.Commit());
    EXPECT_EQ(ModeOf(path), c.want);
    EXPECT_EQ(Slurp(path), (std::vector<uint8_t>{'n', 'e', 'w'}));
  }
  umask(saved);
}

// In a sticky folder that everyone may write, a link is followed only where the kernel's own rule
// would follow it: the link is the writer's or the folder owner's. A refused link is named and
// nothing is written, by any writer; elsewhere links are followed as before.
TEST_F(EditSafety, OutputsFollowLinksInSharedFoldersOnlyWhenTheKernelWould) {
  if (geteuid() != 0) GTEST_SKIP() << "links of another user can only be made as root";
  struct {
    const char* what;
    mode_t folderMode;
    uid_t folderOwner, linkOwner;
    bool followed;
  } const cases[] = {
      {"own link in a shared folder", 01777, 0, 0, true},
      {"the folder owner's link", 01777, kOtherUser, kOtherUser, true},
      {"another user's link in a shared folder", 01777, 0, kOtherUser, false},
      {"another user's link in a folder without the sticky bit", 0777, 0, kOtherUser, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string shared = dir + "/shared" + std::to_string(i);
    const std::string victim = dir + "/victim" + std::to_string(i) + ".SF", link = shared + "/out.SF";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
    ASSERT_EQ(chown(shared.c_str(), c.folderOwner, static_cast<gid_t>(-1)), 0);
    Put(victim, {'m', 'i', 'n', 'e'});
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), c.linkOwner, static_cast<gid_t>(-1)), 0);

    CSignatureFile f;
    Prepare(f, dir + "/missing.bin", {});
    f.m_bEmbed = 0;
    CMemoryLog log;
    EXPECT_EQ(f.Save(link, &log), c.followed) << log.Text();
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    std::string refusal;
    EXPECT_EQ(OutputLinkAllowed(link, &refusal), c.followed);
    if (c.followed) {
      CSignatureFile g;
      EXPECT_TRUE(g.LoadFile(victim, nullptr));
      continue;
    }
    EXPECT_EQ(f.LastSaveError(), ESaveError::kUnsafeLink);
    EXPECT_NE(log.Text().find("'" + link + "' is a symbolic link"), std::string::npos) << log.Text();
    EXPECT_NE(refusal.find(link), std::string::npos) << refusal;
    // Every writer below the save refuses it too: records, decrypted and plain exports.
    CAtomicFileOutStream out;
    std::string error;
    EXPECT_FALSE(out.Open(link, &error, EFileAccess::kOwnerOnly));
    EXPECT_TRUE(out.LinkRefused());
    EXPECT_EQ(error, refusal);
    CSignatureData r;
    FillPerson(r);
    EXPECT_FALSE(records::WriteRecordFile(link, r, nullptr));
    // The edit lock of such a name is beside the link, not beside the file it names.
    EXPECT_EQ(CEditLock::LockPathFor(link), shared + "/.out.SF.quillora-lock");
    EXPECT_EQ(Slurp(victim), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
    std::vector<std::string> there;
    for (const auto& e : std::filesystem::directory_iterator(shared)) there.push_back(e.path().filename());
    EXPECT_EQ(there, std::vector<std::string>{"out.SF"});
  }

  // A chain is judged link by link: an own link that leads to another user's link in a shared
  // folder is refused as well, and named by the refused link.
  const std::string own = dir + "/own.SF", other = dir + "/shared2/out.SF";
  ASSERT_EQ(symlink(other.c_str(), own.c_str()), 0);
  std::string refusal;
  EXPECT_FALSE(OutputLinkAllowed(own, &refusal));
  EXPECT_NE(refusal.find("'" + other + "'"), std::string::npos) << refusal;
  EXPECT_EQ(Slurp(dir + "/victim2.SF"), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
}

// A lock file is readable by everyone whatever the umask, so one left by a killed editor never
// blocks another user; a lock name taken by something that cannot serve as a lock is named.
TEST_F(EditSafety, LeftLockNeverBlocksAnotherUserAndABadLockNameIsNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's editor can only be run as root";
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  const std::string shared = dir + "/shared", sf = shared + "/a.SF";
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string lock = CEditLock::LockPathFor(sf);

  // An editor under umask 077 killed while it held the lock.
  const mode_t saved = umask(077);
  pid_t child = fork();
  if (child == 0) {
    CEditLock held;
    _exit(held.Acquire(sf, nullptr, 0) ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  umask(saved);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ModeOf(lock), 0644u);
  EXPECT_EQ(AsUser(kOtherUser,
                   [&] {
                     CEditLock next;
                     std::string error;
                     return next.Acquire(sf, &error, 0) ? std::string("taken") : error;
                   }),
            "taken");

  // Names taken by what cannot be a lock: a folder, a link, a FIFO, another user's unreadable file.
  auto acquireError = [&] {
    CEditLock next;
    std::string error;
    return next.Acquire(sf, &error, 0) ? std::string("taken") : error;
  };
  struct {
    const char* what;
    std::function<void()> make;
    bool asOther;
  } const cases[] = {
      {"a folder", [&] { ASSERT_EQ(mkdir(lock.c_str(), 0755), 0); }, false},
      {"a symbolic link", [&] { ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), lock.c_str()), 0); }, false},
      {"something that is not a plain file", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0); }, false},
      {"a file of another user that this user may not read",
       [&] {
         Put(lock, {});
         ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(lock);
    c.make();
    const std::string error = c.asOther ? AsUser(kOtherUser, acquireError) : acquireError();
    EXPECT_NE(error.find("'" + lock + "' is taken by " + c.what), std::string::npos) << error;
    EXPECT_NE(error.find("cannot serve as a lock"), std::string::npos) << error;
  }
  std::filesystem::remove(lock);
}

TEST_F(EditSafety, BytesAfterTheEndAreCountedAndAccepted) {
  for (bool embed : {false, true}) {
    SCOPED_TRACE(embed);
    const std::string sf = dir + "/a.SF", doc = dir + "/doc.bin";
    Put(doc, RandomBytes(1000, 4));
    CSignatureFile f;
    Prepare(f, doc, Slurp(doc));
    f.m_bEmbed = embed;
    ASSERT_TRUE(f.Save(sf, nullptr));
    CSignatureFile g;
    ASSERT_TRUE(g.LoadFile(sf, nullptr));
    EXPECT_EQ(g.BytesAfterEnd(), 0u);
    std::ofstream(sf, std::ios::binary | std::ios::app) << "tail!!!";
    ASSERT_TRUE(g.LoadFile(sf, nullptr));
    EXPECT_EQ(g.BytesAfterEnd(), 7u);
  }
}

// A received description can name a FIFO: the save must fail, not wait for a writer forever.
TEST_F(EditSafety, DocumentThatIsAFifoFailsAtOnce) {
  const std::string fifo = dir + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  CSignatureFile f;
  Prepare(f, fifo, {});
  CMemoryLog log;
  SSaveOptions options;
  options.documentChosen = true;
  EXPECT_FALSE(f.Save(dir + "/a.SF", &log, options));
  EXPECT_NE(log.Text().find("Error could not open file"), std::string::npos) << log.Text();
}

// A document that only the description names, with nothing at its path that can be one (no file, a
// FIFO, a device, a folder), blocks no edit: the container is written without it, the flags as
// they were, and the path is left alone.
TEST_F(EditSafety, MissingOrNoFileDocumentIsLeftWhereItIs) {
  const std::string fifo = dir + "/pipe", folder = dir + "/folder";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  for (const std::string& doc : {dir + "/gone.bin", fifo, std::string("/dev/null"), folder}) {
    SCOPED_TRACE(doc);
    const std::string target = dir + "/a.SF";
    CSignatureFile f;
    Prepare(f, doc, RandomBytes(1000, 3));
    CMemoryLog log;
    ASSERT_TRUE(f.Save(target, &log, SSaveOptions())) << log.Text();
    EXPECT_NE(log.Text().find("is not there as a file, so it is not embedded"), std::string::npos)
        << log.Text();
    CSignatureFile g;
    ASSERT_TRUE(g.LoadFile(target, nullptr));
    EXPECT_FALSE(g.HasEmbeddedFile());
    EXPECT_EQ(g.m_bEmbed, 1);
    EXPECT_EQ(g.m_sFilePath, doc);
  }
  struct stat st;
  EXPECT_TRUE(stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}

// No writer replaces what is no file (a device, a FIFO, a folder), a file that the writer may not
// write (as the shell refuses it: root may), or a file it reads in the same step under another
// name: nothing changes, and the refusal names the target.
TEST_F(EditSafety, OutputsNeverReplaceADeviceAFifoAReadOnlyFileOrAnInput) {
  const std::string fifo = dir + "/pipe", folder = dir + "/folder", device = dir + "/null",
                    input = dir + "/input.bin", link = dir + "/same.bin";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  Put(input, {'i', 'n'});
  ASSERT_EQ(::link(input.c_str(), link.c_str()), 0);
  // A device node of its own (only root can make one): /dev/null itself must never be the test.
  const bool haveDevice = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  struct Case {
    std::string target;
    std::vector<std::string> inputs;
    std::string words;
  } cases[] = {
      {fifo, {}, "is not a regular file"},
      {folder, {}, "is not a regular file"},
      {link, {input}, "is the same file as '" + input + "'"},
      {input, {input}, "is one of the files this command reads"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (haveDevice) all.push_back({device, {}, "is not a regular file"});
  for (const Case& c : all) {
    SCOPED_TRACE(c.target);
    std::string refusal;
    EXPECT_FALSE(OutputTargetAllowed(c.target, c.inputs, &refusal));
    EXPECT_NE(refusal.find("'" + c.target + "' " + c.words), std::string::npos) << refusal;
    if (c.inputs.empty()) {
      CAtomicFileOutStream out;
      EXPECT_FALSE(out.Open(c.target, &refusal));
      EXPECT_TRUE(out.TargetRefused());
      CSignatureFile f;
      Prepare(f, "", {});
      EXPECT_FALSE(f.Save(c.target, nullptr, SSaveOptions()));
      EXPECT_EQ(f.LastSaveError(), ESaveError::kRefusedTarget);
      EXPECT_NE(f.LastSaveRefusal().find(c.words), std::string::npos);
    }
  }
  EXPECT_EQ(Slurp(input), (std::vector<uint8_t>{'i', 'n'}));
  EXPECT_TRUE(OutputTargetAllowed(input, {dir + "/other.bin"}));
  EXPECT_TRUE(OutputTargetAllowed(dir + "/new.bin", {input}));

  // A read-only file: refused to its owner, replaced by root as the shell would.
  const std::string readOnly = dir + "/ro.bin";
  Put(readOnly, {'r', 'o'});
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  auto tryWrite = [&readOnly] {
    CAtomicFileOutStream out;
    std::string error;
    if (!out.Open(readOnly, &error)) return error;
    out.Write("new", 3);
    return std::string(out.Commit(&error) ? "replaced" : error);
  };
  if (geteuid() == 0) {
    ASSERT_EQ(chown(dir.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(chown(readOnly.c_str(), kOtherUser, kOtherUser), 0);
    EXPECT_EQ(AsUser(kOtherUser, tryWrite),
              "'" + readOnly + "' cannot be replaced: Permission denied; nothing was written");
    EXPECT_EQ(Slurp(readOnly), (std::vector<uint8_t>{'r', 'o'}));
    EXPECT_EQ(tryWrite(), "replaced");
  } else {
    EXPECT_NE(tryWrite().find("cannot be replaced"), std::string::npos);
    EXPECT_EQ(Slurp(readOnly), (std::vector<uint8_t>{'r', 'o'}));
  }
}

// A document is read once for its embedding: the bytes written (decrypted) are the document and the
// file hash is theirs. A document that changes while it is read, a cancel, or a write that fails
// writes nothing and leaves the previous container as it was. The document is larger than the
// embedding's ring of pieces, so the reading is still under way when the change comes.
TEST_F(EditSafety, EmbeddingInOnePassWritesTheBytesItHashedOrNothing) {
  const auto doc = RandomBytes((12u << 20) + 77, 11);
  enum EDuring { kNothing, kGrow, kRewrite, kTruncate, kCancel, kDiskFull, kOtherBytes };
  struct Case {
    const char* name;
    bool encrypt;
    EDuring during;
    const char* line;  // in the log when the save fails
  } cases[] = {
      {"plain", false, kNothing, nullptr},
      {"encrypted", true, kNothing, nullptr},
      {"document grows", true, kGrow, "was changed while it was being embedded"},
      {"document rewritten, same size", false, kRewrite, "was changed while it was being embedded"},
      {"document truncated", true, kTruncate, "unexpected end of data"},
      {"cancelled", true, kCancel, "the save was cancelled"},
      {"write fails", true, kDiskFull, "Error during Embedding file."},
      {"other bytes than the file hash", false, kOtherBytes, "is not the signed document"},
  };
  const std::vector<uint8_t> old{'o', 'l', 'd'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir + "/a.SF", docPath = dir + "/doc.bin";
    Put(target, old);
    Put(docPath, doc);
    // Timestamps a second in the past: a change within the clock's resolution still shows.
    struct timespec past[2] = {{0, UTIME_OMIT}, {0, 0}};
    clock_gettime(CLOCK_REALTIME, &past[1]);
    past[1].tv_sec -= 1;
    ASSERT_EQ(utimensat(AT_FDCWD, docPath.c_str(), past, 0), 0);
    CSignatureFile f;
    Prepare(f, docPath, c.during == kOtherBytes ? RandomBytes(1000, 12) : std::vector<uint8_t>{});
    if (c.encrypt) {
      f.m_bEncrypt = 1;
      f.SetEmbeddedPassword("pw");
    }
    SSaveOptions options;
    options.documentChosen = true;
    std::vector<uint8_t> signedHash;
    options.beforeBody = [&] {
      signedHash = f.m_pFileHash;
      return true;
    };
    bool first = true;
    options.keepRunning = [&] {
      if (!std::exchange(first, false)) return true;
      if (c.during == kGrow) std::ofstream(docPath, std::ios::binary | std::ios::app) << "more";
      if (c.during == kRewrite) {
        auto changed = doc;
        changed[changed.size() - 1] ^= 1;
        Overwrite(docPath, changed);
      }
      if (c.during == kTruncate) std::filesystem::resize_file(docPath, 1 << 20);
      return c.during != kCancel;
    };
    // The output may grow to 4 MiB only: a disk that fills up half way.
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    auto oldSignal = signal(SIGXFSZ, SIG_IGN);
    if (c.during == kDiskFull) {
      struct rlimit small = before;
      small.rlim_cur = 4u << 20;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    CMemoryLog log;
    const bool saved = f.Save(target, &log, options);
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, oldSignal);

    if (!c.line) {
      ASSERT_TRUE(saved) << log.Text();
      EXPECT_EQ(signedHash, Sha512(doc));
      EXPECT_EQ(f.m_pFileHash, Sha512(doc));
      EXPECT_EQ(Embedded(target, c.encrypt ? "pw" : ""), doc);
      continue;
    }
    EXPECT_FALSE(saved);
    EXPECT_NE(log.Text().find(c.line), std::string::npos) << log.Text();
    EXPECT_TRUE(signedHash.empty());  // never signed
    EXPECT_EQ(Slurp(target), old);
    EXPECT_FALSE(f.HasEmbeddedFile());
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.SF", "doc.bin"}));  // no temporary, no lock file
  }
}
