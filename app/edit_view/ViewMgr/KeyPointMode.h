// The key-point adjustment mode as the view manager drives it: made on the first entry into the
// mode by the factory the program sets, initialised once, shown and hidden, and told when the
// current face changed or the demo was closed. Main thread only.
#ifndef LUMETTA_EDIT_VIEW_KEY_POINT_MODE_H
#define LUMETTA_EDIT_VIEW_KEY_POINT_MODE_H

#include <cstdint>

#include "quindle/Object.h"

class IKeyPointMode : public PubQuindle::IUnknown {
 public:
  virtual bool Init() = 0;
  virtual void Uninit() = 0;
  virtual void Show(bool visible, int32_t parameter) = 0;
  virtual bool IsVisible() const = 0;
  // The face boxes refresh their look after the current face changed.
  virtual void UpdateFaceRects() = 0;
  virtual void ToggleDemo() = 0;
  // Closes the demo when it is shown and stores that it stays closed.
  virtual void HideDemo() = 0;
};

#endif  // LUMETTA_EDIT_VIEW_KEY_POINT_MODE_H
