#include "text/ascii.h"
