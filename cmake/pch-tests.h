// Precompiled for the test programs: the client's common headers and GoogleTest.
#pragma once
#include "cmake/pch.h"
#include <gtest/gtest.h>
