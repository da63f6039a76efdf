// The usage-event upload buffer: events grouped by application and version and by action type,
// and their little-endian encoding into one byte buffer.
#ifndef TERVANE_TV_UPLOAD_BUFFER_H
#define TERVANE_TV_UPLOAD_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// One application and version; word 3 holds the version's first number.
struct AEAppInfo {
  uint32_t product_id = 0;
  uint16_t version[4] = {0, 0, 0, 0};
};

// By product id, then by the 64-bit version number (word 3 on top, its top 32 bits signed).
bool AppInfoCompareLess(const AEAppInfo &a, const AEAppInfo &b);
struct AppInfoLess {
  bool operator()(const AEAppInfo &a, const AEAppInfo &b) const { return AppInfoCompareLess(a, b); }
};

// One event on its way into the collection.
struct AEDataToServerEx {
  uint32_t size = 26;
  uint32_t record_version = 1;
  uint32_t type = 0;
  uint32_t id = 0;
  uint16_t length = 0;
  uint32_t time = 0;
  const uint8_t *data = nullptr;
};

// One encoded event: id, time, length and the data bytes.
using AEDataToServerCell = std::vector<uint8_t>;

struct COLLECT_CELL {
  uint16_t count = 0;
  std::vector<AEDataToServerCell> cells;
};
struct COLLECT_IDTYPE {
  uint16_t count = 0;
  std::map<uint32_t, COLLECT_CELL> types;
};
struct COLLECT_APPDATA {
  uint16_t total = 0;
  // A count added past 0xFFFF: the collection can no longer be encoded.
  bool wrapped = false;
  std::map<AEAppInfo, COLLECT_IDTYPE, AppInfoLess> apps;
};

// A byte buffer of fixed capacity.
class AEBuffer {
 public:
  explicit AEBuffer(size_t capacity);
  AEBuffer(const AEBuffer &) = delete;
  AEBuffer &operator=(const AEBuffer &) = delete;
  int PushBuffer(const void *bytes, size_t count);
  void SetLength(size_t count);
  const uint8_t *Data() const { return storage_.get(); }
  size_t Capacity() const { return capacity_; }
  size_t Used() const { return capacity_ - free_; }
  size_t Free() const { return free_; }

 private:
  std::unique_ptr<uint8_t[]> storage_;
  size_t capacity_ = 0;
  size_t free_ = 0;
};

void InsertToMapAppData(COLLECT_APPDATA *collection, const AEDataToServerEx &event, const AEAppInfo &app);
uint16_t InsertToMapIDType(COLLECT_IDTYPE *types, const AEDataToServerEx &event);
uint16_t InsertToVectorCell(COLLECT_CELL *list, const AEDataToServerEx &event);
// 1 after appending the encoded collection (which is emptied); 0 when an argument is missing or a
// count wrapped (nothing appended, the collection still emptied).
int AddBufferFromCollectAppData(COLLECT_APPDATA *collection, AEBuffer *buffer);

#endif  // TERVANE_TV_UPLOAD_BUFFER_H
