#include "shellext/contextmenu/byteunitnames.h"

#include "common/uistrings.h"

const wchar_t* UiByteSizeUnitName(ByteSizeUnit unit)
{
    static constexpr UiStringId kUnitStrings[kByteSizeUnitCount] = {
        UiStringUnitBytes, UiStringUnitKilobytes, UiStringUnitMegabytes, UiStringUnitGigabytes,
        UiStringUnitTerabytes, UiStringUnitPetabytes, UiStringUnitExabytes,
    };
    const auto index = static_cast<size_t>(unit);
    if (index >= kByteSizeUnitCount)
        return nullptr;
    return UiStringTable[kUnitStrings[index]].c_str();
}
