// PLACEHOLDER: replaced by the array-table channel module.
#include "engine/BuiltInTypes.h"
Orv_Channel* NewArrayUnique() { return nullptr; }
