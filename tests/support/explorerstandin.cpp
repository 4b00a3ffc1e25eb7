#include "tests/support/explorerstandin.h"

#include <shlobj.h>

#include <cstring>
#include <new>

namespace {

// The data object: CF_HDROP in an HGLOBAL of a wide DROPFILES list, made anew for each request
// and owned by the caller, as the storage-medium rules say.
class DropDataObject final : public IDataObject {
public:
    DropDataObject(std::vector<std::wstring> paths, DropDataMode mode) : paths_(std::move(paths)), mode_(mode) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDataObject)) {
            *ppv = static_cast<IDataObject*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG count = --references_;
        if (count == 0)
            delete this;
        return count;
    }

    STDMETHODIMP GetData(FORMATETC* format, STGMEDIUM* medium) override
    {
        ++requests_;
        if (!format || !medium)
            return E_INVALIDARG;
        *medium = STGMEDIUM{};
        if (mode_ == DropDataMode::Fail || format->cfFormat != CF_HDROP || !(format->tymed & TYMED_HGLOBAL))
            return DV_E_FORMATETC;
        if (mode_ == DropDataMode::Stream) {
            medium->tymed = TYMED_ISTREAM;
            return CreateStreamOnHGlobal(nullptr, TRUE, &medium->pstm);
        }
        medium->tymed = TYMED_HGLOBAL;
        if (mode_ == DropDataMode::NullHandle)
            return S_OK;
        size_t units = 1;
        for (const std::wstring& path : paths_)
            units += path.size() + 1;
        HGLOBAL global = GlobalAlloc(GHND, sizeof(DROPFILES) + units * sizeof(wchar_t));
        if (!global)
            return E_OUTOFMEMORY;
        auto* drop = static_cast<DROPFILES*>(GlobalLock(global));
        drop->pFiles = sizeof(DROPFILES);
        drop->fWide = TRUE;
        auto* text = reinterpret_cast<wchar_t*>(reinterpret_cast<BYTE*>(drop) + sizeof(DROPFILES));
        for (const std::wstring& path : paths_) {
            std::memcpy(text, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
            text += path.size() + 1;
        }
        *text = L'\0';
        GlobalUnlock(global);
        medium->hGlobal = global;
        return S_OK;
    }
    STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryGetData(FORMATETC* format) override
    {
        return format && format->cfFormat == CF_HDROP ? S_OK : DV_E_FORMATETC;
    }
    STDMETHODIMP GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override
    {
        if (out)
            out->ptd = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    STDMETHODIMP DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

    size_t Requests() const { return requests_; }

private:
    ~DropDataObject() = default;

    std::vector<std::wstring> paths_;
    DropDataMode mode_;
    ULONG references_ = 1;
    size_t requests_ = 0;
};

}  // namespace

ComPtr<IDataObject> MakeDropDataObject(const std::vector<std::wstring>& paths, DropDataMode mode)
{
    // The holder takes a reference of its own (this header's Attach does too), so the one the
    // object was made with is given back.
    IDataObject* made = new DropDataObject(paths, mode);
    ComPtr<IDataObject> object(made);
    made->Release();
    return object;
}

size_t DropDataRequests(IDataObject* dataObject)
{
    return static_cast<DropDataObject*>(dataObject)->Requests();
}

std::vector<MenuItemView> ReadMenuItems(HMENU menu)
{
    std::vector<MenuItemView> items;
    const int count = GetMenuItemCount(menu);
    for (int position = 0; position < count; ++position) {
        wchar_t text[512] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_ID | MIIM_STATE | MIIM_STRING | MIIM_BITMAP;
        info.dwTypeData = text;
        info.cch = 512;
        if (!GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info))
            continue;
        MenuItemView item;
        item.id = info.wID;
        item.text = text;
        item.grayed = (info.fState & MFS_GRAYED) != 0;
        item.bitmap = info.hbmpItem;
        items.push_back(item);
    }
    return items;
}

DWORD MenuStyle(HMENU menu)
{
    MENUINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = MIM_STYLE;
    GetMenuInfo(menu, &info);
    return info.dwStyle;
}
