// The item database file: named records shared by several processes. Each write goes to a
// backup copy first, then replaces the main file in place; a marker in the header tells a
// complete file from a cut one, so a reader always finds one complete version. Readers hold a
// shared lock and writers an exclusive one while they work.
#ifndef TERVANE_IPM_DB_MANAGER_H
#define TERVANE_IPM_DB_MANAGER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One item: the size of the whole item (this field included, at least 68), the name, then the
// payload. Items are single malloc'd blocks.
struct tagBaseDBItem {
  uint32_t dwSize;
  char szName[64];
};
static_assert(sizeof(tagBaseDBItem) == 68, "the item header is 68 bytes");

constexpr uint32_t kDBItemHeaderSize = 68;
constexpr int kDBReadOk = 0;
constexpr int kDBReadDamaged = -208;
constexpr int kDBReadNoMemory = -207;
constexpr int kDBReadForeign = -9059;
// Copies of a damaged file kept aside beside it; older ones are removed.
constexpr size_t kDBKeptDamagedCopies = 5;

// A new item of the name and payload (null when the name does not fit 63 bytes or no memory).
tagBaseDBItem *DBItemCreate(const char *name, const void *payload, size_t payload_size);
inline uint8_t *DBItemPayload(tagBaseDBItem *item) { return reinterpret_cast<uint8_t *>(item + 1); }
inline const uint8_t *DBItemPayload(const tagBaseDBItem *item) {
  return reinterpret_cast<const uint8_t *>(item + 1);
}

// One open descriptor, -1 when none.
class FileOpenInspector {
 public:
  FileOpenInspector() = default;
  FileOpenInspector(const FileOpenInspector &) = delete;
  FileOpenInspector &operator=(const FileOpenInspector &) = delete;
  ~FileOpenInspector() { Close(); }
  // Closes what is open and opens the path; the descriptor or -1.
  int OpenAnother(const std::string &path, int flags, int mode);
  int Close();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

class CIpmDBManager {
 public:
  using ArrangeCallback = uint8_t (*)(const tagBaseDBItem *item, int32_t context);
  using ItemList = std::vector<tagBaseDBItem *>;

  // Nothing is opened. When the file (or else its backup) exists, its permission bits replace
  // the mode.
  CIpmDBManager(const std::string &path, uint32_t signature, uint32_t mode);
  CIpmDBManager(const CIpmDBManager &) = delete;
  CIpmDBManager &operator=(const CIpmDBManager &) = delete;
  ~CIpmDBManager();

  // Adds the item or replaces the first of its name; 1 when saved.
  int RegisterItem(const tagBaseDBItem *item);
  int UpdateItem(const tagBaseDBItem *item);
  int UnRegisterItem(const char *name);
  // 1 with every item (the caller's) and the shared lock held; 0 with an empty list, no lock.
  int LockAndQueryAllItems(ItemList *out);
  // 1 when found (the store keeps the item until the next query); the lock stays held.
  int LockAndQueryItemInfo(const char *name, tagBaseDBItem **out);
  int QueryItemInfo(const char *name, tagBaseDBItem **out);
  // At most one item a listed name, in file order (the caller's); 1 when any was found.
  int LockAndQueryItems(std::vector<std::string> names, ItemList *out);
  void Unlock();
  int ArrangeItem();
  void SetArrangeNotifyCallBack(ArrangeCallback callback, int32_t context);
  ArrangeCallback GetArrangeNotifyCallBack() const { return callback_; }
  static void FreeVecData(ItemList *list);

  const std::string &backup_path() const { return backup_path_; }
  // The result of the last read: 0, -208 damaged, -207 no memory, -9059 foreign signature.
  int last_read() const { return last_read_; }
  uint32_t mode() const { return mode_; }
  // Whether saves flush the backup, its folder and the main file to the disk (on by default;
  // off only to measure what the flushes cost).
  static void SetFlushForBenchmark(bool on);

 private:
  bool ExclCreateFile(const std::string &path) const;
  int ReadItems(int fd, ItemList *list, bool close_flag);
  int ReadItemsWithFallback(int fd, ItemList *list, bool close_flag);
  int ReadItemsByFD(int fd, ItemList *list) const;
  bool WriteItemsByFD(int fd, const ItemList &list) const;
  int SaveItems(int fd, const ItemList &list);
  // Opens the main file for a change (created when missing, exclusively locked).
  int OpenForChange() const;
  template <typename Change>
  int ChangeItems(bool empty_when_damaged, Change change);

  std::string path_;
  std::string backup_path_;
  tagBaseDBItem *last_queried_ = nullptr;
  uint32_t signature_;
  uint32_t mode_;
  uint8_t arrange_counter_ = 0;
  FileOpenInspector *lock_holder_ = nullptr;
  ArrangeCallback callback_ = nullptr;
  int32_t context_ = 0;
  int last_read_ = 0;
};

#endif  // TERVANE_IPM_DB_MANAGER_H
