/*
 * Tests the class factory, the interface lookup helper and the serving of class ids inside the
 * test process, without loading a DLL. A table of served classes stands behind TestGetClassObject,
 * which hands out factories, and these make small IPersist handlers. Three things are watched
 * throughout: the reference counts that AddRef and Release return, the module-wide
 * ModuleObjectCount, and TestHandler's own count of live objects. The fixture demands that both
 * object counts are zero before a test and back there afterwards, so each test has to release what
 * it obtained. Out pointers are often preset to a stale value to show that failing calls clear
 * them.
 */
#include <gtest/gtest.h>

#include <objbase.h>
#include <ocidl.h>

#include <stdexcept>

#include "shellext/core/classfactory.h"
#include "shellext/core/classid.h"
#include "tests/core/testhooks.h"

namespace {

// What the next TestHandler constructor does after its base has counted it.
enum class Construction { Succeeds, RunsOutOfMemory, Throws };

// A handler class as the DLLs build them: a COM interface (IPersist, which tells the class id
// the object stands for) and the reference-count base.
template <ClassIndex reportedClass>
class PersistHandler : public IPersist, public RefCountedObject {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        // IPersist is the only entry, and therefore also the answer for IUnknown, as the first
        // interface offered.
        return QueryOfferedInterface({{IID_IPersist, this}}, riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return AddReference(); }
    STDMETHODIMP_(ULONG) Release() override { return ReleaseReference(this); }
    STDMETHODIMP GetClassID(CLSID* id) override
    {
        *id = MakeClassId(reportedClass);
        return S_OK;
    }
    // Virtual, so that destroying the object through this base also runs ~TestHandler and brings
    // its live count down.
    virtual ~PersistHandler() = default;
};

// Adds a count of live objects and constructor failures on demand to the plain handler.
class TestHandler : public PersistHandler<kContextMenuUserClass> {
public:
    // Counts fully constructed objects only. A constructor that throws never reaches the
    // increment, and its destructor does not run, so the two stay balanced.
    static int live;
    // Stays in force until it is set again, not just for one construction; the fixture therefore
    // resets it before and after each test.
    static Construction next;

    TestHandler()
    {
        // By now the base classes are constructed, so a throw here unwinds them. That lets a test
        // check that the module count taken by the base is given back.
        if (next == Construction::RunsOutOfMemory)
            throw std::bad_alloc();
        if (next == Construction::Throws)
            throw std::runtime_error("construction failed");
        ++live;
    }
    ~TestHandler() override { --live; }
};

int TestHandler::live = 0;
Construction TestHandler::next = Construction::Succeeds;

// A second class, to tell which factory a class id was served by.
using OtherHandler = PersistHandler<kFileIconUserClass>;

// The classes served by the tests' DllGetClassObject: two ids of one class, one of another.
const ServedClass kServedClasses[] = {
    MakeServedClass<TestHandler>(MakeClassId(kContextMenuUserClass)),
    MakeServedClass<TestHandler>(MakeClassId(kContextMenuMachineClass)),
    MakeServedClass<OtherHandler>(MakeClassId(kFileIconUserClass)),
};

HRESULT TestGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    // The table pairs each id with a class; ids outside it are answered with
    // CLASS_E_CLASSNOTAVAILABLE.
    return ServeClassObject(kServedClasses, rclsid, riid, ppv);
}

// A pointer value that no call may leave behind.
void* const kStale = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5A5A5A50));

// Guards the global counters around each test, so that a leaked reference is reported in the test
// that caused it.
class ClassFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestHandler::next = Construction::Succeeds;
        countBefore = ModuleObjectCount.load();
        // Zero is required, not merely a stable number, because tests expect DllCanUnloadNow to
        // answer S_OK once their own objects are gone.
        ASSERT_EQ(countBefore, 0) << "an earlier test left an object alive";
        ASSERT_EQ(TestHandler::live, 0);
    }
    void TearDown() override
    {
        // Runs even after a failed assertion in the test body, so a chosen constructor failure
        // does not leak into the next test.
        TestHandler::next = Construction::Succeeds;
        EXPECT_EQ(ModuleObjectCount.load(), countBefore) << "an object was left alive";
        EXPECT_EQ(TestHandler::live, 0);
    }

    // A new factory of TestHandler through the DllGetClassObject shape, with a count of 1.
    IClassFactory* NewFactory()
    {
        // Starts as null, so a failed call that writes nothing still gives null, and the callers'
        // ASSERT_NE stops them. ASSERT macros cannot be used here, since the method returns a
        // value.
        void* factory = nullptr;
        EXPECT_EQ(TestGetClassObject(MakeClassId(kContextMenuUserClass), IID_IClassFactory, &factory),
                  S_OK);
        return static_cast<IClassFactory*>(factory);
    }

    // The module count at the start of the test; expectations are written as this plus the objects
    // the test holds.
    int32_t countBefore = 0;
};

}  // namespace

TEST_F(ClassFactoryTest, FactoryCountsAsLiveObjectUntilItsLastRelease)
{
    IClassFactory* factory = NewFactory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(ModuleObjectCount.load(), countBefore + 1);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    // A second reference changes the factory's own count from 1 to 2 but not the module count,
    // which counts objects. Only the release that reaches 0 takes the factory out of it.
    EXPECT_EQ(factory->AddRef(), 2u);
    EXPECT_EQ(factory->Release(), 1u);
    EXPECT_EQ(ModuleObjectCount.load(), countBefore + 1);
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(ModuleObjectCount.load(), countBefore);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

namespace {

// An interface pointer that only counts its references.
struct CountedPointer : IUnknown {
    // Starts at 0 and is not tied to the object's lifetime: the instances live on the stack, so
    // Release only subtracts and deletes nothing.
    ULONG references = 0;
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        // Refuses every interface on purpose. The lookup has to use the pointers in its list,
        // since asking this object would turn the expected S_OK into a failure.
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
    STDMETHODIMP_(ULONG) Release() override { return --references; }
    virtual ~CountedPointer() = default;
};

}  // namespace

// Runs the lookup over two distinct objects, so that both the returned address and the reference
// counts show which entry was chosen.
TEST(QueryOfferedInterface, AnswersTheOfferedPointerWithOneReferenceAndIUnknownAsTheFirst)
{
    CountedPointer first;
    CountedPointer second;
    struct Case {
        const char* name;
        const IID& iid;
        HRESULT hr;
        // Serves two checks: the pointer that must come back, and the object that must have gained
        // the single reference. Null means that neither has.
        const CountedPointer* answer;
    };
    const Case cases[] = {
        {"IUnknown", IID_IUnknown, S_OK, &first},
        {"first interface", IID_IPersist, S_OK, &first},
        {"second interface", IID_IClassFactory, S_OK, &second},
        {"not offered", IID_IMarshal, E_NOINTERFACE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both objects are shared by all cases, so their counts start afresh each time.
        first.references = 0;
        second.references = 0;
        void* answer = kStale;
        EXPECT_EQ(QueryOfferedInterface({{IID_IPersist, &first}, {IID_IClassFactory, &second}},
                                        c.iid, &answer),
                  c.hr);
        EXPECT_EQ(answer, static_cast<const IUnknown*>(c.answer));
        EXPECT_EQ(first.references, c.answer == &first ? 1u : 0u);
        EXPECT_EQ(second.references, c.answer == &second ? 1u : 0u);
    }
    // The missing out pointer is reported even though the interface itself is on offer.
    EXPECT_EQ(QueryOfferedInterface({{IID_IPersist, &first}}, IID_IUnknown, nullptr), E_POINTER);
    void* answer = kStale;
    // IUnknown is answered by the first entry, so an empty list has nothing to give even for it.
    EXPECT_EQ(QueryOfferedInterface({}, IID_IUnknown, &answer), E_NOINTERFACE);
    EXPECT_EQ(answer, nullptr);
}

TEST_F(ClassFactoryTest, QueryInterfaceForItsOwnInterfaces)
{
    IClassFactory* factory = NewFactory();
    ASSERT_NE(factory, nullptr);
    for (const IID* iid : {&IID_IClassFactory, &IID_IUnknown}) {
        void* same = kStale;
        EXPECT_EQ(factory->QueryInterface(*iid, &same), S_OK);
        // Both ids must lead to the same address; for IUnknown, COM's identity rule depends on it.
        EXPECT_EQ(same, factory);
        // The query raised the count from 1 to 2, so this release has to return 1.
        EXPECT_EQ(factory->Release(), 1u) << "QueryInterface must add one reference";
    }
    EXPECT_EQ(factory->Release(), 0u);
}

TEST_F(ClassFactoryTest, QueryInterfaceForOtherInterfacesClearsTheOutPointer)
{
    IClassFactory* factory = NewFactory();
    ASSERT_NE(factory, nullptr);
    for (const IID* iid : {&IID_IPersist, &IID_IClassFactory2, &IID_IMarshal}) {
        void* other = kStale;
        EXPECT_EQ(factory->QueryInterface(*iid, &other), E_NOINTERFACE);
        EXPECT_EQ(other, nullptr);
    }
    EXPECT_EQ(factory->QueryInterface(IID_IClassFactory, nullptr), E_POINTER);
    // A result of 0 also shows that none of the refused queries left a reference behind.
    EXPECT_EQ(factory->Release(), 0u);
}

TEST_F(ClassFactoryTest, CreateInstanceMakesIndependentObjects)
{
    IClassFactory* factory = NewFactory();
    ASSERT_NE(factory, nullptr);
    void* first = kStale;
    void* second = kStale;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPersist, &first), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &second), S_OK);
    EXPECT_NE(first, second);
    EXPECT_EQ(TestHandler::live, 2);
    // Three objects: the factory and the two handlers.
    EXPECT_EQ(ModuleObjectCount.load(), countBefore + 3);
    CLSID id = {};
    // The cast from void* is valid because this pointer was requested as IPersist; a void* may
    // only be cast to the interface it was asked for.
    EXPECT_EQ(static_cast<IPersist*>(first)->GetClassID(&id), S_OK);
    EXPECT_TRUE(IsEqualCLSID(id, MakeClassId(kContextMenuUserClass)));

    // The factory's own count is untouched by the objects it made, and they outlive it.
    EXPECT_EQ(factory->Release(), 0u);
    // The factory has gone and the two handlers remain, each with its single reference.
    EXPECT_EQ(ModuleObjectCount.load(), countBefore + 2);
    EXPECT_EQ(static_cast<IUnknown*>(first)->Release(), 0u);
    EXPECT_EQ(TestHandler::live, 1);
    EXPECT_EQ(static_cast<IUnknown*>(second)->Release(), 0u);
}

// Each row makes creation fail at a different point, and all must end alike: a null out pointer,
// no live handler and only the factory counted.
TEST_F(ClassFactoryTest, CreateInstanceFailuresLeaveNothingBehind)
{
    struct Case {
        const char* name;
        bool aggregate;
        const IID* iid;
        // Decides whether the constructor throws. The first two rows leave it working, so their
        // errors stem from the arguments alone.
        Construction construction;
        HRESULT expected;
    };
    const Case cases[] = {
        {"aggregation", true, &IID_IPersist, Construction::Succeeds, CLASS_E_NOAGGREGATION},
        {"interface not implemented", false, &IID_IClassFactory, Construction::Succeeds,
         E_NOINTERFACE},
        {"out of memory in the constructor", false, &IID_IPersist, Construction::RunsOutOfMemory,
         E_OUTOFMEMORY},
        {"constructor fails otherwise", false, &IID_IPersist, Construction::Throws, E_FAIL},
    };
    IClassFactory* factory = NewFactory();
    ASSERT_NE(factory, nullptr);
    IUnknown* outer = factory;  // any object stands in for a controlling object
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHandler::next = c.construction;
        void* object = kStale;
        EXPECT_EQ(factory->CreateInstance(c.aggregate ? outer : nullptr, *c.iid, &object),
                  c.expected);
        EXPECT_EQ(object, nullptr);
        // The one object left is the factory; a handler built and then refused must have given
        // back its count.
        EXPECT_EQ(ModuleObjectCount.load(), countBefore + 1);
        EXPECT_EQ(TestHandler::live, 0);
    }
    // The last row's Construction::Throws still applies here, so E_POINTER rather than E_FAIL
    // shows that the null out pointer takes precedence over a failing constructor.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPersist, nullptr), E_POINTER);
    EXPECT_EQ(factory->Release(), 0u);
}

TEST_F(ClassFactoryTest, LockServerDoesNotKeepTheModuleLoaded)
{
    IClassFactory* factory = NewFactory();
    ASSERT_NE(factory, nullptr);
    // The lock is accepted but adds nothing to the module count. After the factory's release the
    // module reports that it can unload, although this lock was not undone.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(ModuleObjectCount.load(), countBefore + 1);
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(ModuleObjectCount.load(), countBefore);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    // LockServer(FALSE) without a lock is just as harmless.
    factory = NewFactory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(factory->Release(), 0u);
}

TEST_F(ClassFactoryTest, GetClassObjectServesItsClassIdsOnly)
{
    struct Case {
        ClassIndex index;
        HRESULT expected;
        // Both context menu ids are served by TestHandler, which reports the user id, so the
        // machine row expects the user id too. The refused rows hold GUID_NULL, which is not
        // compared.
        CLSID madeClass;  // the class id the made object reports
    };
    const Case cases[] = {
        {kContextMenuUserClass, S_OK, MakeClassId(kContextMenuUserClass)},
        {kContextMenuMachineClass, S_OK, MakeClassId(kContextMenuUserClass)},
        {kFileIconUserClass, S_OK, MakeClassId(kFileIconUserClass)},
        {kROFolderOverlayClass, CLASS_E_CLASSNOTAVAILABLE, GUID_NULL},
        {kFileIconMachineClass, CLASS_E_CLASSNOTAVAILABLE, GUID_NULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.index));
        void* factory = kStale;
        EXPECT_EQ(TestGetClassObject(MakeClassId(c.index), IID_IClassFactory, &factory), c.expected);
        if (c.expected != S_OK) {
            EXPECT_EQ(factory, nullptr);
            EXPECT_EQ(ModuleObjectCount.load(), countBefore) << "nothing may be allocated";
            // Nothing was handed out, so there is neither an object to make nor a factory to
            // release.
            continue;
        }
        ASSERT_NE(factory, nullptr);
        auto* classFactory = static_cast<IClassFactory*>(factory);
        void* object = nullptr;
        ASSERT_EQ(classFactory->CreateInstance(nullptr, IID_IPersist, &object), S_OK);
        CLSID id = {};
        EXPECT_EQ(static_cast<IPersist*>(object)->GetClassID(&id), S_OK);
        // Tells which table entry supplied the factory, as the pointer alone cannot.
        EXPECT_TRUE(IsEqualCLSID(id, c.madeClass));
        EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 0u);
        EXPECT_EQ(classFactory->Release(), 0u);
    }
}

// A factory requested under an interface it lacks must not survive the refusal: the module count
// has to be back at its starting value at once.
TEST_F(ClassFactoryTest, GetClassObjectRefusesOtherInterfacesAndDestroysTheFactory)
{
    for (const IID* iid : {&IID_IPersist, &IID_IClassFactory2}) {
        void* factory = kStale;
        EXPECT_EQ(TestGetClassObject(MakeClassId(kContextMenuUserClass), *iid, &factory),
                  E_NOINTERFACE);
        EXPECT_EQ(factory, nullptr);
        EXPECT_EQ(ModuleObjectCount.load(), countBefore);
    }
    void* factory = nullptr;
    // IUnknown is accepted besides IClassFactory, and the caller then holds the only reference, so
    // the single release returns 0.
    EXPECT_EQ(TestGetClassObject(MakeClassId(kContextMenuUserClass), IID_IUnknown, &factory), S_OK);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(static_cast<IUnknown*>(factory)->Release(), 0u);
    EXPECT_EQ(TestGetClassObject(MakeClassId(kContextMenuUserClass), IID_IClassFactory, nullptr),
              E_POINTER);
}

TEST_F(ClassFactoryTest, EveryCallMakesANewFactory)
{
    IClassFactory* first = NewFactory();
    IClassFactory* second = NewFactory();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    // Both factories are alive together, each counted as its own object rather than as two
    // references to a shared one.
    EXPECT_EQ(ModuleObjectCount.load(), countBefore + 2);
    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(second->Release(), 0u);
}

TEST_F(ClassFactoryTest, GetClassObjectInitialisesTheModuleFirst)
{
    void* factory = nullptr;
    // Even a class id the module does not serve initialises it.
    EXPECT_EQ(TestGetClassObject(MakeClassId(kDoneOverlayClass), IID_IClassFactory, &factory),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_TRUE(ModuleInitialized.load());
    EXPECT_EQ(ModulePath, GetModuleFilePath(ModuleHandle));
    // Without this check, two empty paths would satisfy the comparison above.
    EXPECT_FALSE(ModulePath.empty());
}
