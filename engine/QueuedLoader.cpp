// PLACEHOLDER: replaced by the queued loader module.
#include "engine/BuiltInTypes.h"
Orv_Channel* NewQueuedLoader() { return nullptr; }
