// The product's name as people know it: a setting, LAUNCHER_PRODUCT_NAME,
// built in at configure time.
#pragma once

#include "runtime/text.h"

namespace launcher {

BytesView ProductName();

} // namespace launcher
