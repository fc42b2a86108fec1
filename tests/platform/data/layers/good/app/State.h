#pragma once
#include "commands/Set.h"
#include "ui/Form.h"
#include "device/Spti.h"
