#include "app/State.h"
