/*
 * Loads a real shared object through CZeLibrary and asks the dynamic loader, not the class,
 * whether it is mapped. The mapping belongs to the process and is reference counted, so each test
 * has to give back every reference it takes or later checks for an unloaded library would fail.
 * Failures are judged by code and by text, since both are part of what callers see.
 */
#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

#include "core/FXErrorUtil.h"
#include "files/CZeLibrary.h"

namespace {

// Whether the test library is mapped in the process right now.
bool testLibraryLoaded()
{
    // RTLD_NOLOAD yields a handle only if the object is already mapped, so asking does not load
    // it. A handle obtained this way still adds a reference, which must be closed again or the
    // query itself would keep the library in memory.
    void* h = dlopen(YW_FILES_TESTLIB, RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr)
        return false;
    dlclose(h);
    return true;
}

TEST(CZeLibraryTest, LoadFindFree)
{
    CZeLibrary lib(true);
    ASSERT_FALSE(lib.Load(YW_FILES_TESTLIB, true).IsError());
    EXPECT_TRUE(testLibraryLoaded());
    void* address = reinterpret_cast<void*>(1);
    ASSERT_FALSE(lib.GetAddress("ywfilestest_answer", address).IsError());
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(reinterpret_cast<int (*)()>(address)(), 42);

    // The variable still holds the good address from the lookup above, so finding null afterwards
    // proves that a failed lookup clears it.
    CZeError missing = lib.GetAddress("no_such_symbol", address);
    EXPECT_EQ(address, nullptr);
    EXPECT_TRUE(FXErrorUtil::IsErrNo(missing, 14));
    // The low 16 bits carry the error number: 0x000E is 14.
    EXPECT_EQ(static_cast<uint32_t>(missing.GetErrorCode()), 0xECCC000Eu);
    EXPECT_NE(missing.AsString().find("Failed to get address of no_such_symbol:"), std::string::npos)
        << missing.AsString();
    EXPECT_NE(missing.AsString().find("no_such_symbol"), std::string::npos);

    EXPECT_FALSE(lib.Free().IsError());
    EXPECT_FALSE(testLibraryLoaded());
    EXPECT_FALSE(lib.Free().IsError()); // twice: nothing to do
    CZeError none = lib.GetAddress("ywfilestest_answer", address);
    // 0x80070057 is the HRESULT form of Win32 error 87, invalid parameter; 0x57 is 87.
    EXPECT_EQ(static_cast<uint32_t>(none.GetErrorCode()), 0x80070057u);
    EXPECT_NE(none.AsString().find("Module handle is NULL"), std::string::npos);
}

TEST(CZeLibraryTest, FailedLoadReleasesTheOldModule)
{
    CZeLibrary lib(true);
    ASSERT_FALSE(lib.Load(YW_FILES_TESTLIB).IsError());
    // The first module is given up even though its replacement cannot be loaded, so a caller
    // cannot fall back on the old one after a failed Load.
    CZeError err = lib.Load("/nonexistent/libnothing.so");
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, 14));
    EXPECT_NE(err.AsString().find("Failed to load module /nonexistent/libnothing.so:"), std::string::npos)
        << err.AsString();
    EXPECT_NE(err.AsString().find("libnothing.so: cannot open shared object file"), std::string::npos)
        << err.AsString();
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_FALSE(testLibraryLoaded());
    void* address = nullptr;
    EXPECT_EQ(static_cast<uint32_t>(lib.GetAddress("x", address).GetErrorCode()), 0x80070057u);
}

TEST(CZeLibraryTest, FreeOnDestroyFlag)
{
    {
        CZeLibrary kept(false);
        ASSERT_FALSE(kept.Load(YW_FILES_TESTLIB).IsError());
    }
    EXPECT_TRUE(testLibraryLoaded()); // still mapped: the handle went away without freeing
    // Drop the reference the kept handle left behind.
    void* h = dlopen(YW_FILES_TESTLIB, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    // Two closes for two references: one taken by the dlopen just above, one left by the destroyed
    // object. The loader returns the same handle for the same object, so h serves for both.
    dlclose(h);
    dlclose(h);
    EXPECT_FALSE(testLibraryLoaded());
    {
        CZeLibrary freed(false);
        // Overrides the constructor's choice, and the destructor goes by this later value.
        freed.FreeOnDestroy(true);
        ASSERT_FALSE(freed.Load(YW_FILES_TESTLIB).IsError());
    }
    EXPECT_FALSE(testLibraryLoaded());
}

TEST(CZeLibraryTest, ThirdPartyNamespace)
{
    CZeLibrary lib(true);
    // The symbol can be found and called through lib, although the same file is not visible to an
    // ordinary dlopen in the process.
    ASSERT_FALSE(lib.LoadThirdParty(YW_FILES_TESTLIB).IsError());
    void* address = nullptr;
    ASSERT_FALSE(lib.GetAddress("ywfilestest_answer", address).IsError());
    EXPECT_EQ(reinterpret_cast<int (*)()>(address)(), 42);
    EXPECT_FALSE(testLibraryLoaded()); // not in the process's own namespace
}

TEST(CZeLibraryTest, LibraryNameAndFlag)
{
    // Prefix and suffix are added blindly: an empty name, a path or a name already ending in .so
    // gets both all the same.
    EXPECT_EQ(CZeLibrary::GetLibraryNameForName("ywcl"), "libywcl.so");
    EXPECT_EQ(CZeLibrary::GetLibraryNameForName(""), "lib.so");
    EXPECT_EQ(CZeLibrary::GetLibraryNameForName("a/b.so"), "liba/b.so.so");
    // The flag is static and stays set after this test, so this check holds only if nothing
    // earlier in the process has called SetInDBExec.
    EXPECT_FALSE(CZeLibrary::m_bInDBExec);
    CZeLibrary::SetInDBExec();
    EXPECT_TRUE(CZeLibrary::m_bInDBExec);
}

} // namespace
