#pragma once
// Moved to tests/support so every test program can use it.
#include "support/FatTestSupport.h"
