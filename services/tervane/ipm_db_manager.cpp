// The item database file over POSIX files and whole-file advisory locks.
#include "ipm_db_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Keeps named items in one file that several processes share under flock. A change locks the file
// exclusively, reads all items into a list, lets a callback alter it, then writes the whole list
// to a sibling backup and after that over the main file. The header marker is set first and
// cleared last, so an interrupted write reads as damaged and the reader turns to the backup.
// Queries take a shared lock, kept in lock_holder_ until Unlock or the next query. Items are
// malloc'd blocks owned by the list that holds them.
bool g_flush = true;

constexpr uint16_t kMarkerWriting = 0xFFFF;
// Bytes 0-3 hold the signature, 4-7 a constant, 8-9 the marker and 10-11 the item count.
constexpr size_t kHeaderBytes = 12;
constexpr uint32_t kMaxItems = 0xFFFF;

// Lowest byte first, whatever the machine's own order: 0x1234 is stored as 34 12 00 00.
void Put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Each byte is widened before its shift; left as a promoted int, a high p[3] would be shifted into
// the sign bit.
uint32_t Get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Reads exactly n bytes; false on a short read or an error.
bool ReadAll(int fd, void *buf, size_t n) {
  auto *p = static_cast<uint8_t *>(buf);
  while (n > 0) {
    const ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    // Zero means the file ended early, which callers treat as damage just like an error.
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Writes n bytes; the count written (short on an error).
size_t WriteAll(int fd, const void *buf, size_t n) {
  const auto *p = static_cast<const uint8_t *>(buf);
  size_t done = 0;
  while (done < n) {
    const ssize_t w = write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  return done;
}

// Waits until the lock is granted, and starts again when a signal interrupts the wait.
int LockFd(int fd, int op) {
  while (flock(fd, op) != 0) {
    if (errno != EINTR) return -1;
  }
  return 0;
}

// Opens and locks; -1 when either fails.
int OpenLocked(const std::string &path, int flags, int lock) {
  // A flock belongs to the open file, not the process, so a descriptor inherited by an executed
  // program would keep the lock after it is closed here. O_CLOEXEC prevents that.
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return -1;
  if (LockFd(fd, lock) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// "items.db" gives ".", "/items.db" gives "/", and "/a/items.db" gives "/a".
std::string FolderOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A new file's name is part of its folder, so the folder needs its own fsync for the entry to
// survive a power loss. Failure is not reported.
void SyncFolder(const std::string &path) {
  const int dfd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
}

// Copies the open file to "<path>.damaged-<time>" (a new file of its own, 0600).
bool KeepAside(int fd, const std::string &path) {
  std::string aside = path + ".damaged-" + std::to_string(time(nullptr));
  int out = open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // O_EXCL refuses to overwrite an earlier copy. A second copy within the same second gets "-1",
  // then "-2", up to "-99".
  for (int n = 1; out < 0 && errno == EEXIST && n < 100; ++n) {
    aside = path + ".damaged-" + std::to_string(time(nullptr)) + "-" + std::to_string(n);
    out = open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  // Earlier reads moved the file's offset, so it is rewound to copy from the first byte.
  if (out < 0 || lseek(fd, 0, SEEK_SET) != 0) {
    if (out >= 0) close(out);
    return false;
  }
  uint8_t buf[65536];
  bool ok = true;
  for (;;) {
    const ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ok = false;
    if (r <= 0) break;
    if (WriteAll(out, buf, static_cast<size_t>(r)) != static_cast<size_t>(r)) {
      ok = false;
      break;
    }
  }
  // The caller goes on to truncate the original, so the copy has to be on disk before success is
  // reported.
  if (ok && g_flush) ok = fsync(out) == 0;
  close(out);
  return ok;
}

// Keeps the newest copies set aside for the file (by time of change, then name) and removes the
// rest, so a file damaged again and again does not fill its folder.
void PruneAside(const std::string &path) {
  const std::string folder = FolderOf(path);
  const size_t slash = path.rfind('/');
  // The prefix holds the file's own base name, so copies kept for other files in the folder are
  // left alone.
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".damaged-";
  DIR *dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::pair<std::pair<int64_t, std::string>, std::string>> copies;
  while (const dirent *e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string full = folder + "/" + name;
    struct stat st;
    // lstat does not follow links, so a symbolic link with a matching name is skipped along with
    // folders.
    if (lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const int64_t when = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    copies.push_back({{when, name}, full});
  }
  closedir(dir);
  if (copies.size() <= kDBKeptDamagedCopies) return;
  std::sort(copies.begin(), copies.end());
  // With seven copies and five to keep, only indexes 0 and 1, the oldest, are removed. Adding on
  // the left avoids an unsigned subtraction that could wrap.
  for (size_t i = 0; i + kDBKeptDamagedCopies < copies.size(); ++i) unlink(copies[i].second.c_str());
}

}  // namespace

tagBaseDBItem *DBItemCreate(const char *name, const void *payload, size_t payload_size) {
  // The payload limit keeps header plus payload within the 32-bit dwSize.
  if (!name || std::strlen(name) > 63 || payload_size > 0xFFFFFFFFu - kDBItemHeaderSize) return nullptr;
  // calloc zeroes the rest of the name field, so no stray memory ends up in the file when the item
  // is saved.
  auto *item = static_cast<tagBaseDBItem *>(std::calloc(1, kDBItemHeaderSize + payload_size));
  if (!item) return nullptr;
  item->dwSize = static_cast<uint32_t>(kDBItemHeaderSize + payload_size);
  std::strcpy(item->szName, name);
  if (payload_size) std::memcpy(DBItemPayload(item), payload, payload_size);
  return item;
}

// --- FileOpenInspector ---

int FileOpenInspector::OpenAnother(const std::string &path, int flags, int mode) {
  // Closing the old descriptor also drops its flock, so the caller has to lock the new one itself.
  Close();
  fd_ = open(path.c_str(), flags | O_CLOEXEC, mode);
  return fd_;
}

// Gives -1 when nothing is open. fd_ is cleared whatever close returns, so a number since reused
// elsewhere is not closed twice.
int FileOpenInspector::Close() {
  if (fd_ < 0) return fd_;
  const int r = close(fd_);
  fd_ = -1;
  return r;
}

// --- the store ---

void CIpmDBManager::SetFlushForBenchmark(bool on) { g_flush = on; }

CIpmDBManager::CIpmDBManager(const std::string &path, uint32_t signature, uint32_t mode)
    : path_(path), signature_(signature), mode_(mode) {
  const size_t slash = path.rfind('/');
  // "/data/items.db" gets "/data/.backupitems.db", in the same folder as the main file.
  backup_path_ = slash == std::string::npos ? ".backup" + path
                                            : path.substr(0, slash + 1) + ".backup" + path.substr(slash + 1);
  struct stat st;
  if ((stat(path_.c_str(), &st) == 0 || stat(backup_path_.c_str(), &st) == 0) && (st.st_mode & 0777)) {
    mode_ = st.st_mode & 0777;
  }
}

// Also frees the item last handed out by a query, so such pointers must not outlive the store.
CIpmDBManager::~CIpmDBManager() {
  Unlock();
  std::free(last_queried_);
}

// Null entries are harmless because free ignores them; LockAndQueryItems relies on this for items
// it has handed over.
void CIpmDBManager::FreeVecData(ItemList *list) {
  if (!list) return;
  for (tagBaseDBItem *item : *list) std::free(item);
  list->clear();
}

bool CIpmDBManager::ExclCreateFile(const std::string &path) const {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_);
  // An existing file counts as success and keeps its permissions, since the fchmod below is
  // reached only for a file created here.
  if (fd < 0) return errno == EEXIST;
  // Exactly the mode, whatever the process mask.
  fchmod(fd, mode_);
  close(fd);
  return true;
}

// On failure the list may already hold some items, which the caller has to free.
int CIpmDBManager::ReadItemsByFD(int fd, ItemList *list) const {
  struct stat st;
  if (fstat(fd, &st) != 0 || lseek(fd, 0, SEEK_SET) != 0) return kDBReadDamaged;
  uint8_t header[kHeaderBytes];
  if (!ReadAll(fd, header, kHeaderBytes)) return kDBReadDamaged;
  const uint32_t signature = Get32(header);
  const uint16_t marker = static_cast<uint16_t>(header[8] | header[9] << 8);
  const uint16_t count = static_cast<uint16_t>(header[10] | header[11] << 8);
  // A foreign signature on a complete file is reported apart from damage, so another format's file
  // is neither replaced by the backup nor restarted.
  if (signature != signature_) return marker == 0 ? kDBReadForeign : kDBReadDamaged;
  if (marker != 0) return kDBReadDamaged;
  uint64_t left = static_cast<uint64_t>(st.st_size) - kHeaderBytes;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t size_bytes[4];
    if (left < 4 || !ReadAll(fd, size_bytes, 4)) return kDBReadDamaged;
    const uint32_t size = Get32(size_bytes);
    // A size that cannot hold its own field, or runs past the file, marks the file as damaged.
    if (size < 4 || size - 4 > left - 4) return kDBReadDamaged;
    // A record shorter than the header is padded with zeros: size 20 reads 16 bytes after its size
    // field and is stored as 68.
    const uint32_t stored = size < kDBItemHeaderSize ? kDBItemHeaderSize : size;
    auto *item = static_cast<tagBaseDBItem *>(std::calloc(1, stored));
    if (!item) return kDBReadNoMemory;
    if (!ReadAll(fd, reinterpret_cast<uint8_t *>(item) + 4, size - 4)) {
      std::free(item);
      return kDBReadDamaged;
    }
    item->dwSize = stored;
    // The name comes from the file and may lack its terminator, which later string comparisons
    // depend on.
    item->szName[63] = 0;
    list->push_back(item);
    // Counts the bytes used in the file, not the padded size in memory.
    left -= size;
  }
  return kDBReadOk;
}

int CIpmDBManager::ReadItems(int fd, ItemList *list, bool close_flag) {
  last_read_ = ReadItemsWithFallback(fd, list, close_flag);
  return last_read_;
}

int CIpmDBManager::ReadItemsWithFallback(int fd, ItemList *list, bool close_flag) {
  int r = fd >= 0 ? ReadItemsByFD(fd, list) : kDBReadDamaged;
  // Only damage leads to the backup; success, a foreign file and lack of memory are final.
  if (r != kDBReadDamaged) return r;
  FreeVecData(list);
  if (close_flag || fd >= 0) {
    // The backup is locked just for this read, while any lock the caller has on the main file
    // stays in place.
    const int bfd = OpenLocked(backup_path_, O_RDONLY, LOCK_SH);
    if (bfd < 0) return kDBReadDamaged;
    r = ReadItemsByFD(bfd, list);
    close(bfd);
    return r;
  }
  // A lock-holding read of a main file that did not open: the holder moves to the backup.
  if (!lock_holder_ || lock_holder_->OpenAnother(backup_path_, O_RDONLY, 0) < 0 ||
      LockFd(lock_holder_->fd(), LOCK_SH) != 0) {
    return kDBReadDamaged;
  }
  return ReadItemsByFD(lock_holder_->fd(), list);
}

// Expects an empty file with the offset at 0; both calls in SaveItems see to that.
bool CIpmDBManager::WriteItemsByFD(int fd, const ItemList &list) const {
  uint8_t header[kHeaderBytes];
  Put32(header, signature_);
  Put32(header + 4, 4096);
  header[8] = header[9] = 0xFF;
  // Low byte first: 300 items are written as 0x2C, 0x01. RegisterItem keeps the list within 16
  // bits.
  header[10] = static_cast<uint8_t>(list.size());
  header[11] = static_cast<uint8_t>(list.size() >> 8);
  if (WriteAll(fd, header, kHeaderBytes) != kHeaderBytes) return false;
  size_t last = 1;
  for (const tagBaseDBItem *item : list) {
    last = WriteAll(fd, item, item->dwSize);
    if (last != item->dwSize) return false;
  }
  if (last == 0) return false;
  const uint8_t done[2] = {0, 0};
  // Clearing the marker is the last step. A write that stops earlier leaves 0xFFFF there, which
  // ReadItemsByFD reports as damaged.
  return lseek(fd, 8, SEEK_SET) == 8 && WriteAll(fd, done, 2) == 2;
}

// The caller holds the main file's exclusive lock. At each step one of the two files is meant to
// be whole, so the order of writing, flushing and unlinking must stay.
int CIpmDBManager::SaveItems(int fd, const ItemList &list) {
  if (!ExclCreateFile(backup_path_)) return 0;
  const int bfd = OpenLocked(backup_path_, O_RDWR, LOCK_EX);
  if (bfd < 0) return 0;
  // A backup left by an interrupted save may be longer than the new content, so it is cut to
  // nothing first.
  bool ok = ftruncate(bfd, 0) == 0 && WriteItemsByFD(bfd, list);
  // The backup and its folder reach the disk before the main file is cut.
  if (ok && g_flush) ok = fsync(bfd) == 0;
  close(bfd);
  if (!ok) return 0;
  if (g_flush) SyncFolder(backup_path_);
  // From here until the marker is cleared the backup is the copy readers need, so every failure
  // returns without removing it.
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0 || !WriteItemsByFD(fd, list)) return 0;
  if (g_flush && fsync(fd) != 0) return 0;
  unlink(backup_path_.c_str());
  return 1;
}

// A missing file is created empty. It then reads as damaged, which sends ReadItems to a leftover
// backup and otherwise lets RegisterItem start a new store.
int CIpmDBManager::OpenForChange() const {
  if (!ExclCreateFile(path_)) return -1;
  return OpenLocked(path_, O_RDWR, LOCK_EX);
}

// The exclusive lock is held from the read to the save, so changes by other processes cannot slip
// in between and be lost. When change returns false, nothing is saved.
template <typename Change>
int CIpmDBManager::ChangeItems(bool empty_when_damaged, Change change) {
  const int fd = OpenForChange();
  if (fd < 0) return 0;
  ItemList list;
  const int r = ReadItems(fd, &list, true);
  int result = 0;
  if (r == kDBReadOk || (empty_when_damaged && r == kDBReadDamaged)) {
    if (r == kDBReadDamaged) {
      // Neither copy reads: what is there is kept aside before the store starts again empty.
      struct stat st;
      // A size of 0 is what a file just created by OpenForChange has, and there is nothing in it
      // to keep.
      if (fstat(fd, &st) == 0 && st.st_size > 0) {
        if (!KeepAside(fd, path_)) {
          FreeVecData(&list);
          close(fd);
          return 0;
        }
        PruneAside(path_);
      }
    }
    if (change(&list)) result = SaveItems(fd, list);
  }
  FreeVecData(&list);
  close(fd);
  return result;
}

namespace {
// Lists free their items, so the caller's item has to be duplicated before it goes into one.
tagBaseDBItem *CopyItem(const tagBaseDBItem *item) {
  auto *copy = static_cast<tagBaseDBItem *>(std::malloc(item->dwSize));
  if (copy) std::memcpy(copy, item, item->dwSize);
  return copy;
}
CIpmDBManager::ItemList::iterator Find(CIpmDBManager::ItemList *list, const char *name) {
  for (auto it = list->begin(); it != list->end(); ++it) {
    if (std::strncmp((*it)->szName, name, 64) == 0) return it;
  }
  return list->end();
}
// CopyItem and the writer trust dwSize for the length, and Find needs a name that ends within its
// 64 bytes.
bool ValidItem(const tagBaseDBItem *item) {
  return item && item->dwSize >= kDBItemHeaderSize && std::memchr(item->szName, 0, 64);
}
}  // namespace

int CIpmDBManager::RegisterItem(const tagBaseDBItem *item) {
  if (!ValidItem(item)) return 0;
  return ChangeItems(true, [&](ItemList *list) {
    auto it = Find(list, item->szName);
    // The 16-bit count is refused before it wraps.
    if (it == list->end() && list->size() >= kMaxItems) return false;
    // Copied before the old item is freed, so a failed allocation leaves the list intact.
    tagBaseDBItem *copy = CopyItem(item);
    if (!copy) return false;
    if (it != list->end()) {
      std::free(*it);
      *it = copy;
    } else {
      list->push_back(copy);
    }
    return true;
  });
}

int CIpmDBManager::UpdateItem(const tagBaseDBItem *item) {
  if (!ValidItem(item)) return 0;
  // An update needs an existing item, so damage is not answered by starting a new store; the file
  // is left as found.
  return ChangeItems(false, [&](ItemList *list) {
    auto it = Find(list, item->szName);
    if (it == list->end()) return false;
    tagBaseDBItem *copy = CopyItem(item);
    if (!copy) return false;
    std::free(*it);
    *it = copy;
    return true;
  });
}

int CIpmDBManager::UnRegisterItem(const char *name) {
  if (!name) return 0;
  return ChangeItems(false, [&](ItemList *list) {
    auto it = Find(list, name);
    if (it == list->end()) return false;
    std::free(*it);
    // The entry goes together with the freed item, or FreeVecData would free it a second time.
    list->erase(it);
    return true;
  });
}

void CIpmDBManager::Unlock() {
  if (!lock_holder_) return;
  // The holder's destructor closes the descriptor, and that releases the shared lock.
  delete lock_holder_;
  lock_holder_ = nullptr;
}

int CIpmDBManager::LockAndQueryAllItems(ItemList *out) {
  if (!out) return 0;
  Unlock();
  lock_holder_ = new FileOpenInspector;
  const int fd = lock_holder_->OpenAnother(path_, O_RDONLY, 0);
  // A main file that cannot be locked is treated like one that did not open, so the read moves to
  // the backup.
  if (fd >= 0 && LockFd(fd, LOCK_SH) != 0) lock_holder_->Close();
  // Frees whatever the list already holds, so a reused list must contain only items it owns.
  FreeVecData(out);
  if (ReadItems(lock_holder_->fd(), out, false) == kDBReadOk) return 1;
  FreeVecData(out);
  Unlock();
  return 0;
}

int CIpmDBManager::LockAndQueryItemInfo(const char *name, tagBaseDBItem **out) {
  if (!name) return 0;
  ItemList all;
  if (!LockAndQueryAllItems(&all)) return 0;
  auto it = Find(&all, name);
  if (it == all.end()) {
    FreeVecData(&all);
    return 0;
  }
  // The pointer given out by the previous successful query becomes invalid here.
  std::free(last_queried_);
  last_queried_ = *it;
  // Taken out of the list before it is freed, because last_queried_ owns the item now.
  all.erase(it);
  FreeVecData(&all);
  if (out) *out = last_queried_;
  return 1;
}

int CIpmDBManager::QueryItemInfo(const char *name, tagBaseDBItem **out) {
  const int found = LockAndQueryItemInfo(name, out);
  // The item found is a copy in memory, so it stays usable after the lock is gone.
  if (found) Unlock();
  return found;
}

// Items are appended and the result depends on whether out is empty, so pass in an empty list. The
// names are taken by value because matched ones are struck out.
int CIpmDBManager::LockAndQueryItems(std::vector<std::string> names, ItemList *out) {
  if (!out) return 0;
  ItemList all;
  if (!LockAndQueryAllItems(&all)) return 0;
  for (tagBaseDBItem *&item : all) {
    for (auto n = names.begin(); n != names.end(); ++n) {
      if (std::strncmp(item->szName, n->c_str(), 64) == 0) {
        out->push_back(item);
        item = nullptr;
        names.erase(n);
        break;
      }
    }
  }
  FreeVecData(&all);
  return out->empty() ? 0 : 1;
}

int CIpmDBManager::ArrangeItem() {
  const int fd = OpenForChange();
  if (fd < 0) return -1;
  // While this is above zero, SetArrangeNotifyCallBack changes nothing, so the callback cannot
  // replace itself in mid-run.
  ++arrange_counter_;
  ItemList list;
  if (ReadItems(fd, &list, true) == kDBReadOk && callback_) {
    const size_t before = list.size();
    ItemList kept;
    for (tagBaseDBItem *item : list) {
      // A nonzero answer means the item is dropped.
      if (callback_(item, context_)) {
        std::free(item);
      } else {
        kept.push_back(item);
      }
    }
    // After the swap, kept holds the old pointers, some already freed; it is simply discarded,
    // without FreeVecData.
    list.swap(kept);
    if (list.size() < before) SaveItems(fd, list);
  }
  --arrange_counter_;
  FreeVecData(&list);
  return close(fd);
}

void CIpmDBManager::SetArrangeNotifyCallBack(ArrangeCallback callback, int32_t context) {
  // The old value is 0 only when no arrange is running. Called from inside the callback it is 1,
  // and the request is ignored.
  if (arrange_counter_++ == 0) {
    callback_ = callback;
    context_ = context;
  }
  --arrange_counter_;
}
