#pragma once

#include "lower/a.h"
#include "outside/c.h"
