// Type library interfaces (ITypeLib, ITypeInfo) and the type-library operations.
#pragma once

#include "../oleauto.h"
