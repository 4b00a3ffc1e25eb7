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
