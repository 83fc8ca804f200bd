#include "app/platform.h"

namespace corvanel {

// The stand-in build runs wherever it was built, against the stand-in library of its build tree.
bool operating_system_supported() { return true; }

const char* const COREFOUNDATION_PATH = CORVANEL_STANDIN_COREFOUNDATION_PATH;

}  // namespace corvanel
