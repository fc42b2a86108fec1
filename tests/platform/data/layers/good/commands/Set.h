#pragma once
#include "device/Executor.h"
#include "platform/Clock.h"
