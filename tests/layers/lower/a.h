#pragma once

#include "upper/b.h"
