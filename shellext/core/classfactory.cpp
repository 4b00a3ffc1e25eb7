#include "shellext/core/classfactory.h"

HRESULT ServeClassObject(const ServedClass* classes, size_t count, REFCLSID rclsid, REFIID riid,
                         void** ppv) noexcept
{
    InitModuleOnce();
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (IsEqualCLSID(rclsid, classes[i].classId))
            return classes[i].createFactory(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT QueryOfferedInterface(std::initializer_list<OfferedInterface> offered, REFIID riid,
                              void** ppv) noexcept
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    for (const OfferedInterface& entry : offered) {
        const bool identity = &entry == offered.begin() && IsEqualIID(riid, IID_IUnknown);
        if (identity || IsEqualIID(riid, entry.iid)) {
            entry.pointer->AddRef();
            *ppv = entry.pointer;
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}
