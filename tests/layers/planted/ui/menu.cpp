#include "engine/interpreter.h"
