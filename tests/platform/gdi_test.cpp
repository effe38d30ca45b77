#include "platform/graphics/Gdi.h"

#include <gtest/gtest.h>
