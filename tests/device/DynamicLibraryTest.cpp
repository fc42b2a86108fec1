/*
 * Loads the ASPI manager library through DynamicLibrary by path and checks that its six entry
 * points resolve and another symbol does not. Unload drops them. A missing path, a bare name or an
 * empty string each fail, leave the loader unloaded and set an error.
 */
#include <gtest/gtest.h>

#include "platform/DynamicLibrary.h"
#include "TestPaths.h"

TEST(DynamicLibrary, LoadsByPathAndFindsTheEntryPoints) {
  platform::DynamicLibrary lib;
  ASSERT_TRUE(lib.Load(VXO_ASPI_LIBRARY)) << lib.error();
  EXPECT_EQ(lib.path(), VXO_ASPI_LIBRARY);
  for (const char* name : {"GetASPI32SupportInfo", "SendASPI32Command", "GetASPI32Buffer",
                           "FreeASPI32Buffer", "TranslateASPI32Address", "AspiManagerAttach"})
    EXPECT_NE(lib.Symbol(name), nullptr) << name;
  // Only the entry points are exported.
  EXPECT_EQ(lib.Symbol("_ZN8platform5Clock9notifyAllEv"), nullptr);
  lib.Unload();
  EXPECT_FALSE(lib.IsLoaded());
  EXPECT_EQ(lib.Symbol("SendASPI32Command"), nullptr);
}

TEST(DynamicLibrary, MissingLibraryReportsWhy) {
  platform::DynamicLibrary lib;
  EXPECT_FALSE(lib.Load("/nonexistent/libWNASPI32.so"));
  EXPECT_FALSE(lib.error().empty());
  // A bare name with no path also fails, as does an empty string.
  EXPECT_FALSE(lib.Load("NOSUCHASPIMANAGER"));
  EXPECT_FALSE(lib.Load(""));
  EXPECT_FALSE(lib.IsLoaded());
  EXPECT_FALSE(platform::DynamicLibrary::ExecutableDir().empty());
}
