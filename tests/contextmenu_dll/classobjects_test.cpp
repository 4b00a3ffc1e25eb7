#include <gtest/gtest.h>

#include <windows.h>
#include <unknwn.h>

#include "shellext/core/classid.h"
#include "tests/contextmenu_dll/contextmenudll.h"
#include "tests/support/loadeddll.h"

// DllGetClassObject and DllCanUnloadNow of the built DLL, driven as Explorer drives them.

namespace {

class ContextMenuClassObjects : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dll.Loaded()) << "cannot load the built DLL (error " << GetLastError() << ")";
        ASSERT_EQ(dll.CanUnloadNow(), S_OK);
    }
    void TearDown() override
    {
        EXPECT_EQ(dll.CanUnloadNow(), S_OK) << "an object of the DLL was left alive";
    }

    LoadedDll dll{BuiltContextMenuDllPath()};
};

}  // namespace

TEST_F(ContextMenuClassObjects, ClassesOfTheOverlayDllAndUnknownIdsAreNotAvailable)
{
    const GUID unknownIds[] = {
        MakeClassId(kRWFolderOverlayClass),
        MakeClassId(kROFolderOverlayClass),
        MakeClassId(kDoneOverlayClass),
        MakeClassId(7),
        MakeClassId(0xFF),
        GUID_NULL,
        IID_IClassFactory,
    };
    for (const GUID& classId : unknownIds) {
        SCOPED_TRACE(testing::Message() << "first group " << std::hex << classId.Data1);
        for (const IID& iid : {IID_IClassFactory, IID_IUnknown, IID_IPersist}) {
            void* answer = &answer;
            EXPECT_EQ(dll.GetClassObject(classId, iid, &answer), CLASS_E_CLASSNOTAVAILABLE);
            EXPECT_EQ(answer, nullptr);
            EXPECT_EQ(dll.CanUnloadNow(), S_OK) << "something was made";
        }
    }
}
