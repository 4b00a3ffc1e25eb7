#pragma once
// The process-wide cache of the placeholder icon's bitmaps: faded type icons, one per extension
// and size, and drawn progress rings, one per percent and size. The cache owns its bitmaps.
// IconBitmapCacheLock guards the cache and every icon build that uses it.

#include <cstdint>
#include <map>
#include <string>

#include "common/handle.h"
#include "shellext/contextmenu/gdiplussupport.h"

// Keys are ordered by their UTF-16 code units.
using IconBitmapMap = std::map<std::wstring, UniqueGpBitmap>;

extern IconBitmapMap IconBitmapCache;
extern CriticalSection IconBitmapCacheLock;

// The cached bitmap of a key, or null; the cache keeps it. Callers hold IconBitmapCacheLock.
Gdiplus::GpBitmap* FindCachedBitmap(const std::wstring& key);
// The cache takes the bitmap; an earlier bitmap under the same key is disposed. Callers hold
// IconBitmapCacheLock. Throws std::bad_alloc when the entry cannot be made (the bitmap is then
// disposed).
void StoreCachedBitmap(const std::wstring& key, UniqueGpBitmap bitmap);
// Under IconBitmapCacheLock: disposes every cached bitmap and removes all entries.
void EmptyIconBitmapCache() noexcept;

// The key of a faded type icon: the type name from its last dot on (a single dot when it has
// none), then "L" for the large icon or "S" for the small one.
std::wstring FadedIconCacheKey(const std::wstring& name, bool large);
// The key of a drawn ring: the percent in decimal, then "L" or "S".
std::wstring StatusCircleCacheKey(int32_t percent, bool large);
