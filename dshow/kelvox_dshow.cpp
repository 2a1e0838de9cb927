// The runtime library is the sum of its areas (see CMakeLists.txt); this
// file only gives the library a translation unit of its own.
#include "wtypes.h"
