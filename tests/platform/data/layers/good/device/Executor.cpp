#include "device/Executor.h"
#include "platform/Clock.h"
#include "Local.h"
