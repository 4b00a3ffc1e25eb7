#pragma once
// The reference-count base of the handler objects and class factories, the class factory that
// serves every handler class, and the shape of DllGetClassObject that both DLLs follow.

#include <windows.h>
#include <unknwn.h>

#include <cstddef>
#include <initializer_list>
#include <new>

#include "shellext/core/module.h"

// The COM reference count of an object that is used only in the apartment that created it, so
// the count is a plain integer.
class RefCounter {
protected:
    RefCounter() = default;
    ~RefCounter() = default;
    RefCounter(const RefCounter&) = delete;
    RefCounter& operator=(const RefCounter&) = delete;

    ULONG AddReference() { return static_cast<ULONG>(++referenceCount); }
    // Lowers the count and deletes the object when it reaches 0; answers the new count.
    template <class Derived>
    ULONG ReleaseReference(Derived* self)
    {
        const LONG count = --referenceCount;
        if (count == 0)
            delete self;
        return static_cast<ULONG>(count);
    }

private:
    LONG referenceCount = 0;
};

// A reference count that also counts the object among the module's live objects, from the first
// step of its construction to the last step of its destruction.
class RefCountedObject : public RefCounter {
protected:
    RefCountedObject() = default;
    ~RefCountedObject() = default;

private:
    ModuleObjectRef moduleObject;
};

// An interface that an object hands out from QueryInterface: its id and the object as it.
struct OfferedInterface {
    const IID& iid;
    IUnknown* pointer;
};

// The body of a QueryInterface: the pointer offered for riid, with a reference added, or
// E_NOINTERFACE and null. The first interface offered also answers IID_IUnknown, so every request
// for the object's identity gets the same pointer.
HRESULT QueryOfferedInterface(std::initializer_list<OfferedInterface> offered, REFIID riid,
                              void** ppv) noexcept;

// Makes a new T and asks it for riid. An object that hands out no interface is destroyed at
// once, so the count of live objects comes back to where it was.
template <class T>
HRESULT CreateComObject(REFIID riid, void** ppv) noexcept
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    T* object = nullptr;
    try {
        object = new T();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
    const HRESULT hr = object->QueryInterface(riid, ppv);
    if (FAILED(hr))
        delete object;
    return hr;
}

template <class T>
class ClassFactory final : public IClassFactory, public RefCountedObject {
public:
    ClassFactory() = default;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        return QueryOfferedInterface({{IID_IClassFactory, this}}, riid, ppv);
    }

    STDMETHODIMP_(ULONG) AddRef() override { return AddReference(); }

    STDMETHODIMP_(ULONG) Release() override { return ReleaseReference(this); }

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return CreateComObject<T>(riid, ppv);
    }

    // Whether the DLL may unload depends on the count of live objects alone.
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

    virtual ~ClassFactory() = default;
};

// One class that a DLL serves: its class id and the maker of its class factory.
struct ServedClass {
    GUID classId;
    HRESULT (*createFactory)(REFIID riid, void** ppv) noexcept;
};

template <class T>
constexpr ServedClass MakeServedClass(const GUID& classId)
{
    return ServedClass{classId, &CreateComObject<ClassFactory<T>>};
}

// The body of a DLL's DllGetClassObject: the first-use initialisation, then a new class factory
// for a served class id, or CLASS_E_CLASSNOTAVAILABLE with nothing made.
HRESULT ServeClassObject(const ServedClass* classes, size_t count, REFCLSID rclsid, REFIID riid,
                         void** ppv) noexcept;

template <size_t N>
HRESULT ServeClassObject(const ServedClass (&classes)[N], REFCLSID rclsid, REFIID riid,
                         void** ppv) noexcept
{
    return ServeClassObject(classes, N, rclsid, riid, ppv);
}
