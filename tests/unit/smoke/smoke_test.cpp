/*
 * Loads the ORV32 resource module and checks that string 8000 reads back from it.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include "orvlib.h"
TEST(Smoke, ResourceModuleBesideProgram) {
    HMODULE h = LoadLocalLibrary(0, "ORV32", "", GetModuleHandleA(NULL));
    ASSERT_NE(h, nullptr);
    SetResourceModule(h);
    EXPECT_STREQ(GetResourceString(8000), "ORV Print Manager");
}
