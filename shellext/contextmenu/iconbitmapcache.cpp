#include "shellext/contextmenu/iconbitmapcache.h"

#include <utility>

IconBitmapMap IconBitmapCache;
CriticalSection IconBitmapCacheLock;

namespace {

const wchar_t* SizeSuffix(bool large)
{
    return large ? L"L" : L"S";
}

}  // namespace

Gdiplus::GpBitmap* FindCachedBitmap(const std::wstring& key)
{
    const auto entry = IconBitmapCache.find(key);
    return entry == IconBitmapCache.end() ? nullptr : entry->second.get();
}

void StoreCachedBitmap(const std::wstring& key, UniqueGpBitmap bitmap)
{
    IconBitmapCache[key] = std::move(bitmap);
}

void EmptyIconBitmapCache() noexcept
{
    const CriticalSectionGuard guard(IconBitmapCacheLock);
    IconBitmapCache.clear();
}

std::wstring FadedIconCacheKey(const std::wstring& name, bool large)
{
    const size_t dot = name.rfind(L'.');
    std::wstring key = dot == std::wstring::npos ? std::wstring(L".") : name.substr(dot);
    return key + SizeSuffix(large);
}

std::wstring StatusCircleCacheKey(int32_t percent, bool large)
{
    return std::to_wstring(percent) + SizeSuffix(large);
}
