// The program's version. A build may compile this unit again with KVO_VERSION_TEXT set and link
// that object ahead of this library, to make the same program under another version.
#include "core/settings.hpp"

#ifndef KVO_VERSION_TEXT
#define KVO_VERSION_TEXT "1.2.9"
#endif

namespace kvo {

const char* const VERSION = KVO_VERSION_TEXT;
const char* const USER_AGENT = "KVO-Hub/" KVO_VERSION_TEXT;

} // namespace kvo
