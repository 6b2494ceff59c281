#ifndef LUMAKET_APP_PLATFORM_WINDOWS_MESSAGE_H_
#define LUMAKET_APP_PLATFORM_WINDOWS_MESSAGE_H_

#include <string>

// Windows only (defined in platform_win32.cc).
namespace lumaket::app::platform {

// The system's text for a Win32 error code (a DWORD), without its closing
// line break; "Windows error <code>" when the system has none.
std::string windows_message(unsigned long error);

}  // namespace lumaket::app::platform

#endif  // LUMAKET_APP_PLATFORM_WINDOWS_MESSAGE_H_
