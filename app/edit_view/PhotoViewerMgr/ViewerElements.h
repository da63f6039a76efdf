// Small helpers of the photo viewer classes: typed element look-ups that keep the reference the
// look-up adds, the destroying of an element held so, and the part of a viewer that a photo
// covers.
#ifndef LUMETTA_EDIT_VIEW_VIEWER_ELEMENTS_H
#define LUMETTA_EDIT_VIEW_VIEWER_ELEMENTS_H

#include "OvaRect.h"
#include "quindle/PhotoViewer.h"
#include "zb_unknown.h"

// Takes over a reference that the framework handed out.
template <class T>
CZBAutoPtr<T> AdoptRef(T *object) {
  CZBAutoPtr<T> p(object);
  if (object) object->Release();
  return p;
}

// The element `name` under `root` when it is a T; empty otherwise.
template <class T>
CZBAutoPtr<T> FindElementAs(PubQuindle::Element *root, const char *name) {
  PubQuindle::Element *found = nullptr;
  if (!root || !name || !*name || !root->FindElement(name, &found) || !found) return CZBAutoPtr<T>();
  CZBAutoPtr<PubQuindle::Element> held = AdoptRef(found);
  return CZBAutoPtr<T>(dynamic_cast<T *>(found));
}

// Destroys the element `held` keeps, taken from its parent first when `detach`; `held` ends empty.
template <class T>
void DestroyHeldElement(CZBAutoPtr<T> &held, bool detach) {
  T *element = held;
  if (!element) return;
  if (detach) {
    if (PubQuindle::Element *parent = element->GetParentElement()) parent->RemoveChild(element);
  }
  element->AddRef();  // Destroy takes this one
  held = nullptr;
  element->Destroy();
}

// The viewer element's box (truncated) intersected with the photo's box (0, 0)-(width, height)
// mapped to the viewer's coordinates.
inline OvaRect ViewerPhotoRect(PubQuindle::PhotoViewer *viewer, int32_t width, int32_t height) {
  const OvaRect box{static_cast<int32_t>(viewer->GetActualX()), static_cast<int32_t>(viewer->GetActualY()),
                    static_cast<int32_t>(viewer->GetActualX() + viewer->GetActualWidth()),
                    static_cast<int32_t>(viewer->GetActualY() + viewer->GetActualHeight())};
  PubQuindle::POINT corners[2] = {{0, 0}, {width, height}};
  viewer->PP2MP(corners, 2);
  const OvaRect photo{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
  OvaRect out{0, 0, 0, 0};
  Ova_IntersectRect(&out, &box, &photo);
  return out;
}

#endif  // LUMETTA_EDIT_VIEW_VIEWER_ELEMENTS_H
