// The services' database library: COM-like connection, command and record-set objects over
// SQLite, handed out by MyDllGetClassObject. Positions of binds count from 0; values are read by
// column name and must have the stored type asked for. Every operation answers a negative value
// on failure.
#ifndef KSNSQBASE_KSN_SQ_BASE_H
#define KSNSQBASE_KSN_SQ_BASE_H

#include <cstdint>

#define KSNSQ_EXPORT __attribute__((visibility("default")))

struct KsnGuid {
  uint32_t data1;
  uint16_t data2, data3;
  uint8_t data4[8];
};

constexpr KsnGuid CLSID_KsnSQConnection{0x6b736e31, 0x5351, 0x4300, {0x8a, 0x11, 0x4c, 0x75, 0x6d, 0x65, 0x74, 0x01}};
constexpr KsnGuid IID_IKsnSQConnection{0x6b736e31, 0x5351, 0x4301, {0x8a, 0x11, 0x4c, 0x75, 0x6d, 0x65, 0x74, 0x02}};

constexpr int32_t kKsnFail = -1;       // bad argument or no row
constexpr int32_t kKsnNoColumn = -2;   // no column of that name
constexpr int32_t kKsnWrongType = -3;  // the stored value has another type
constexpr int32_t kKsnSqlite = -100;   // SQLite's error code is subtracted from this

namespace Kestrune {

class IKsnSQRecordSet {
 public:
  virtual void Release() = 0;
  virtual int32_t MoveNext() = 0;
  // Any integer value (used for "count").
  virtual int32_t GetValue(const char *column, int64_t *out) = 0;
  virtual int32_t GetInt(const char *column, int32_t *out) = 0;
  virtual int32_t GetInt64(const char *column, int64_t *out) = 0;
  // A blob: in the capacity, out the bytes copied; a longer value fails and copies nothing.
  virtual int32_t GetBytes(const char *column, void *buffer, uint32_t *size) = 0;
  // Nonzero when no row is current.
  virtual int32_t IsEOF() = 0;

 protected:
  virtual ~IKsnSQRecordSet() = default;
};

class IKsnSQCommand {
 public:
  virtual void Release() = 0;
  virtual int32_t Prepare(const char *statement) = 0;
  virtual int32_t BindInt(int position, int32_t value) = 0;
  virtual int32_t BindLong(int position, int32_t value) = 0;
  virtual int32_t BindInt64(int position, const int64_t &value) = 0;
  virtual int32_t BindBytes(int position, const void *data, uint32_t size) = 0;
  virtual int32_t Execute() = 0;

 protected:
  virtual ~IKsnSQCommand() = default;
};

class IKsnSQConnection {
 public:
  virtual void Release() = 0;
  // Opens the file, creating it when missing; user and password are not used.
  virtual int32_t Open(const char *path, const char *user, const char *password) = 0;
  virtual int32_t Execute(const char *statement) = 0;
  // A new record set stands on its first row.
  virtual int32_t Query(const char *statement, IKsnSQRecordSet **out) = 0;
  virtual int32_t CreateCommand(IKsnSQCommand **out) = 0;

 protected:
  virtual ~IKsnSQConnection() = default;
};

}  // namespace Kestrune

extern "C" {
// 0 with a new connection in *out, or negative with none.
KSNSQ_EXPORT int32_t MyDllGetClassObject(const KsnGuid *clsid, const KsnGuid *iid, void **out);
typedef int32_t (*KsnGetClassObjectFn)(const KsnGuid *, const KsnGuid *, void **);
}

#endif  // KSNSQBASE_KSN_SQ_BASE_H
