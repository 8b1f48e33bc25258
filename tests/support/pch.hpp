// Heavy headers of the test programs, compiled once for all of them.
#pragma once
#include "core/pch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
