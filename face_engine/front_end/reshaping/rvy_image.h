// The reshaping engine's image record, for the front end's translations. Internal to the face
// engine; the record itself is public (rvy.h).
#ifndef RVY_IMAGE_H
#define RVY_IMAGE_H

#include "rvy.h"

#endif  // RVY_IMAGE_H
