// Basic types of the UI framework library QuindleMac: the export mark, the geometry records
// and the COM-style interface every framework object speaks.
//
// Public header. Everything the library exports carries QUINDLE_API; the rest stays hidden.
#ifndef QUINDLE_QUIBASE_H
#define QUINDLE_QUIBASE_H

#include <cstdint>

#define QUINDLE_API __attribute__((visibility("default")))

namespace PubQuindle {

typedef int32_t HRESULT;
// The answer of every QueryInterface that serves no interface.
constexpr HRESULT kQuiNotImplemented = static_cast<HRESULT>(0x80000001u);

// A 16-byte interface identifier.
struct CFUUIDBytes {
  uint8_t bytes[16];
};

// Integer rectangle: left and top inclusive, right and bottom exclusive.
struct RECT {
  int32_t left, top, right, bottom;
};

struct POINT {
  int32_t x, y;
};

struct SIZE {
  int32_t cx, cy;
};

struct DPOINT {
  double x, y;
};

struct DSize {
  double width, height;
};

// Left, top, right, bottom.
struct DRect {
  double left, top, right, bottom;
};

// The plug-in interface: reference counting and interface queries.
class QUINDLE_API IUnknown {
 public:
  virtual HRESULT QueryInterface(CFUUIDBytes iid, void **out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

}  // namespace PubQuindle

#endif
