// The window operations the scheduler calls; the host's window overrides them.
#include "quindle/Window.h"

namespace PubQuindle {

uint32_t Window::_GetClassId() const { return 6; }
void Window::MovePass() {}
void Window::AllocRT() {}
void Window::InternalRender() {}
void Window::SetNeedsDisplay() {}
void Window::Present() {}
void Window::CalcDevice() {}
void Window::UpdateDevice() {}
void Window::DoPreMerge() {}

}  // namespace PubQuindle
